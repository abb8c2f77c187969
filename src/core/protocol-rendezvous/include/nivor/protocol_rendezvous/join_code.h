#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nivor/base/random.h"

// Join codes: a prefix of 4 or 5 digits issued by the service, followed by
// digits the sharer draws (9 or 12 digits in all). The drawn digits are the
// code route's pairing secret and never go to the service.
namespace nivor::protocol_rendezvous {

enum class CodeError {
  WrongPrefixShape,  // "a code prefix of the wrong shape"
};

std::string_view text(CodeError error);

struct IssuedCode {
  std::string code;    // prefix followed by the drawn digits
  std::string secret;  // the drawn digits alone

  friend bool operator==(const IssuedCode&, const IssuedCode&) = default;
};

// Completes the service's prefix: 7 digits after 5, 5 after 4. Each digit is
// one byte from `random` modulo 10; bytes 250 to 255 are drawn again so that
// no digit is favoured.
std::expected<IssuedCode, CodeError> complete_join_code(std::string_view prefix,
                                                        RandomSource& random);

struct CodeParts {
  std::string prefix;  // goes to the service in JoinByCode
  std::string secret;  // the pairing secret

  friend bool operator==(const CodeParts&, const CodeParts&) = default;
};

// Splits what a viewer typed: white space (the Unicode White_Space set) is
// removed wherever it stands, then exactly 9 or 12 ASCII digits must remain.
// Nothing for anything else.
std::optional<CodeParts> split_join_code(std::string_view typed);

}  // namespace nivor::protocol_rendezvous
