#pragma once

#include <string_view>
#include <system_error>

namespace nivor::access_token {

// Every fault of a token. The reason inside the JSON reader or the Base64
// decoder is deliberately not kept.
enum class TokenError {
  Malformed = 1,
  BadSignature,
  WrongIssuerOrAudience,
  Expired,
};

// The fixed display text of each error ("malformed token", ...).
std::string_view text(TokenError error);

const std::error_category& token_error_category();
std::error_code make_error_code(TokenError error);

}  // namespace nivor::access_token

template <>
struct std::is_error_code_enum<nivor::access_token::TokenError> : std::true_type {};
