/*
 * Completes a code prefix with random digits and splits a typed code back into prefix and secret.
 * There are two shapes, 4 + 5 = 9 digits and 5 + 7 = 12 digits, so the total length alone tells
 * where the secret begins. Both functions hold these numbers and have to change together.
 */
#include "nivor/protocol_rendezvous/join_code.h"

#include <algorithm>
#include <cstdint>

#include "nivor/base/unicode_space.h"

namespace nivor::protocol_rendezvous {

namespace {

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Bytes at or above this are drawn again: 250 is the largest multiple of 10
// that fits in a byte.
constexpr std::uint8_t kDigitByteLimit = 250;

// Without the redraw, digits 0 to 5 would each come from 26 byte values and 6 to 9 from only 25.
char draw_digit(RandomSource& random) {
  for (;;) {
    std::uint8_t byte = 0;
    random.fill({&byte, 1});
    if (byte < kDigitByteLimit) return static_cast<char>('0' + byte % 10);
  }
}

}  // namespace

std::string_view text(CodeError error) {
  switch (error) {
    case CodeError::WrongPrefixShape:
      return "a code prefix of the wrong shape";
  }
  return "a code prefix of the wrong shape";
}

std::expected<IssuedCode, CodeError> complete_join_code(std::string_view prefix,
                                                        RandomSource& random) {
  if ((prefix.size() != 4 && prefix.size() != 5) || !all_digits(prefix)) {
    return std::unexpected(CodeError::WrongPrefixShape);
  }
  const std::size_t count = prefix.size() == 5 ? 7 : 5;
  IssuedCode issued;
  issued.secret.reserve(count);
  for (std::size_t i = 0; i < count; ++i) issued.secret.push_back(draw_digit(random));
  issued.code.reserve(prefix.size() + count);
  issued.code.append(prefix).append(issued.secret);
  return issued;
}

std::optional<CodeParts> split_join_code(std::string_view typed) {
  std::string digits;
  while (!typed.empty()) {
    // Spaces may stand anywhere in the text; n is the length of the space in bytes, so a
    // multi-byte one is skipped whole.
    if (const std::size_t n = unicode_space_length(typed); n > 0) {
      typed.remove_prefix(n);
      continue;
    }
    const char c = typed.front();
    // Anything else than a digit makes the text no code; stop before growing
    // on a long paste.
    if (c < '0' || c > '9' || digits.size() == 12) return std::nullopt;
    digits.push_back(c);
    typed.remove_prefix(1);
  }
  if (digits.size() != 9 && digits.size() != 12) return std::nullopt;
  const std::size_t split = digits.size() == 12 ? 5 : 4;
  return CodeParts{digits.substr(0, split), digits.substr(split)};
}

}  // namespace nivor::protocol_rendezvous
