// The stored texts of entry without approval, as a changed or damaged key
// store could hold them: the password record and the used-ticket list. The
// first byte picks the reader; what is read must write back to the same.
// The password rules run on the same bytes (they see what the UI program
// sends while the owner types).

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>
#include <string_view>

#include "../fuzz_check.h"
#include "nivor/bridge/services/tickets.h"
#include "nivor/bridge/services/unattended.h"

namespace unattended = nivor::bridge::services::unattended;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 64 * 1024) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto record = unattended::Stored::from_text(text);
      if (record) {
        CHECK(record->verifier.find('\n') == std::string::npos);
        const auto again = unattended::Stored::from_text(record->to_text());
        CHECK(again.has_value() && *again == *record);
      }
      break;
    }
    case 1: {
      const auto used = unattended::read_used_tickets(text);
      for (const auto& [id, expiry] : used) CHECK(id.find('\n') == std::string::npos);
      CHECK(unattended::read_used_tickets(unattended::write_used_tickets(used)) == used);
      break;
    }
    default: {
      const std::string password(text.substr(0, text.find('\n')));
      const std::string personal(text.substr(std::min(text.size(), password.size() + 1)));
      const auto problem = unattended::validate(password, {personal});
      if (!problem) CHECK(password.size() >= unattended::kMinPasswordBytes &&
                          password.size() <= unattended::kMaxPasswordBytes);
      for (const auto& part : unattended::personal_parts({personal})) CHECK(part.size() >= 4);
      break;
    }
  }
  return 0;
}
