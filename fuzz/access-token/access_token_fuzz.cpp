// Feeds bytes to the token verifier and, as a body, to the strict readers.
// Whatever the strict reader accepts as an object must also be valid JSON to
// the library's ordinary parser and carry the same values there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nivor/access_token/base64url.h"
#include "nivor/access_token/body.h"
#include "nivor/access_token/verifier.h"

namespace {

using namespace nivor::access_token;

// The first key of RFC 8032, so signed seeds pass the signature check.
const Verifier& verifier() {
  static const Verifier instance = *Verifier::from_text("11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo");
  return instance;
}

void check(bool condition) {
  if (!condition) std::abort();
}

void compare_with_parser(nivor::ByteView bytes, const Body& body) {
  auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  check(!parsed.is_discarded());
  if (parsed.is_array()) {
    check(parsed.size() == 6 && parsed[2] == body.sub && parsed[5] == body.exp);
  } else {
    check(parsed.is_object() && parsed["iss"] == body.iss && parsed["did"] == body.did && parsed["iat"] == body.iat &&
          parsed["exp"] == body.exp);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nivor::ByteView bytes(data, size);
  std::string_view text(reinterpret_cast<const char*>(data), size);

  const Verifier& v = verifier();
  auto signed_body = v.signed_body(text);
  auto access = v.verify(text, 1'700'000'000);
  v.verify_ticket(text, 1'700'000'000);
  v.verify_staff_badge(text, 1'700'000'000);
  // The checks agree on the form and signature faults.
  if (!signed_body) check(!access && access.error() == signed_body.error());

  if (auto body = read_body(bytes)) compare_with_parser(bytes, *body);
  read_ticket_body(bytes);
  read_staff_body(bytes);

  // Strict Base64url: whatever decodes encodes back to the same text.
  if (auto decoded = base64url_decode(text)) check(base64url_encode(*decoded) == text);
  Verifier::from_text(text);
  return 0;
}
