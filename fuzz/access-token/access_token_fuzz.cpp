// Feeds bytes to the token verifier and, as a body, to the strict readers.
// Whatever the strict reader accepts as an object must also be valid JSON to
// the library's ordinary parser and carry the same values there. That parser
// stops at a NUL byte as the strict reader's own does, so the bytes of every
// accepted body are also scanned here: one object or array, then nothing but
// JSON white space.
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

bool is_white_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the bytes are white space, one bracketed value (strings skipped, with
// their escapes) and white space to the very last byte. A leading UTF-8 byte
// order mark is passed over, as the parser does.
bool one_value_then_white_space(nivor::ByteView bytes) {
  std::size_t i = 0;
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
  while (i < bytes.size() && is_white_space(bytes[i])) ++i;
  if (i == bytes.size() || (bytes[i] != '{' && bytes[i] != '[')) return false;
  std::size_t depth = 0;
  bool in_string = false;
  for (; i < bytes.size(); ++i) {
    const std::uint8_t c = bytes[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      break;
    }
  }
  if (i >= bytes.size()) return false;
  for (++i; i < bytes.size(); ++i) {
    if (!is_white_space(bytes[i])) return false;
  }
  return true;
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

  if (auto body = read_body(bytes)) {
    check(one_value_then_white_space(bytes));
    compare_with_parser(bytes, *body);
  }
  if (read_ticket_body(bytes)) check(one_value_then_white_space(bytes));
  if (read_staff_body(bytes)) check(one_value_then_white_space(bytes));

  // Strict Base64url: whatever decodes encodes back to the same text.
  if (auto decoded = base64url_decode(text)) check(base64url_encode(*decoded) == text);
  Verifier::from_text(text);
  return 0;
}
