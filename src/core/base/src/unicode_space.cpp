/*
 * Recognises and trims Unicode white space by decoding UTF-8 one character at a time; bytes that
 * do not decode count as text, so trimming keeps them.
 */
#include "nivor/base/unicode_space.h"

#include <utility>

namespace nivor {

namespace {

// The code point at `text[i]` and its length in bytes; length 0 when the bytes
// there are not a well-formed sequence.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = lead >= 0xf8 ? 0 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
  if (length == 0 || i + length > text.size()) return {0, 0};
  // The mask keeps the payload bits of the lead byte. For E2 80 83 it leaves 0x2, and the loop
  // goes on to 0x80 and 0x2003, a white-space character.
  char32_t c = lead & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return {0, 0};
    c = (c << 6) | (byte(i + k) & 0x3f);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms: C0 A0 would decode to 0x20 and pass for a space.
  if (c < kSmallest[length]) return {0, 0};
  return {c, length};
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

std::size_t unicode_space_length(std::string_view text) {
  if (text.empty()) return 0;
  auto [c, length] = decode_at(text, 0);
  return length != 0 && is_unicode_space(c) ? length : 0;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    auto [c, length] = decode_at(text, i);
    // Steps over a single undecodable byte, so decoding can resume at the next one.
    std::size_t step = length == 0 ? 1 : length;
    if (length == 0 || !is_unicode_space(c)) {
      if (!seen) begin = i;
      seen = true;
      end = i + step;
    }
    i += step;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace nivor
