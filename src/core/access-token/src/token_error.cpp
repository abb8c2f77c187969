/*
 * Gives each token fault its fixed text and carries it in a std::error_code, whose category maps
 * the number back to that text.
 */
#include "nivor/access_token/token_error.h"

#include <string>

namespace nivor::access_token {

std::string_view text(TokenError error) {
  switch (error) {
    case TokenError::Malformed: return "malformed token";
    case TokenError::BadSignature: return "bad signature";
    case TokenError::WrongIssuerOrAudience: return "wrong issuer or audience";
    case TokenError::Expired: return "expired";
  }
  // Reached for numbers outside the enum, such as 0 or 5, which message() casts unchecked.
  return "malformed token";
}

namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "access_token"; }
  std::string message(int value) const override {
    return std::string(text(static_cast<TokenError>(value)));
  }
};

}  // namespace

const std::error_category& token_error_category() {
  // Error categories compare by address, so every code must share this one instance.
  static const Category category;
  return category;
}

std::error_code make_error_code(TokenError error) {
  return {static_cast<int>(error), token_error_category()};
}

}  // namespace nivor::access_token
