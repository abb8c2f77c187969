// The account service's answers as the UI program reads them. The first byte
// picks the record (or the stored session record); the rest is the body. A reader either gives a
// record or fails with the account failure "bad_answer" (or "network" for a
// body that is no JSON); what it read writes back to the same.

#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "../fuzz_check.h"
#include "account_api.h"
#include "account_json.h"
#include "account_session.h"

namespace aj = nivor::ui::account_json;
using nivor::ui::AccountError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 256 * 1024) return 0;
  const QByteArray body(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
  const int kind = data[0] % 11;
  try {
    if (kind == 10) {
      // The session record as the key store gives it back.
      const auto stored = nivor::ui::read_session_record(QString::fromUtf8(body));
      if (stored) {
        const auto again =
            nivor::ui::read_session_record(QString::fromUtf8(nivor::ui::session_record(stored->tokens, stored->keyPair)));
        CHECK(again && again->tokens.accessToken == stored->tokens.accessToken &&
              again->tokens.refreshToken == stored->tokens.refreshToken && again->keyPair.has_value() == stored->keyPair.has_value());
        if (again->keyPair) CHECK(again->keyPair->publicKey == stored->keyPair->publicKey);
      }
      return 0;
    }
    if (kind == 9) {
      // Times: whatever reads writes back to the same instant.
      const auto at = nivor::ui::parse_instant(QString::fromUtf8(body));
      if (at) CHECK(nivor::ui::parse_instant(nivor::ui::format_instant(*at)) == at);
      const QString text = QString::fromUtf8(body);
      CHECK(nivor::ui::percent_decode(nivor::ui::percent_encode(text)) == text);
      return 0;
    }
    aj::read_any(kind, body);
    if (kind == 0) {
      const nivor::ui::TokenPair pair = aj::read_token_pair(aj::parse_body(body));
      const nivor::ui::TokenPair again = aj::read_token_pair(aj::parse_body(pair.toJson()));
      CHECK(again.accessToken == pair.accessToken && again.refreshToken == pair.refreshToken &&
            again.accessExpiresAt == pair.accessExpiresAt);
    }
  } catch (const AccountError& error) {
    CHECK(error.code() == QLatin1String(nivor::ui::kBadAnswer) || error.code() == QLatin1String("network"));
  }
  return 0;
}
