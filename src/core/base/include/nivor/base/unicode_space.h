#pragma once

// The Unicode White_Space set (U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), as text
// pasted from elsewhere may carry it around codes, keys and addresses.

#include <cstddef>
#include <string_view>

namespace nivor {

bool is_unicode_space(char32_t c);

// Bytes of the white-space character at the start of `text`, or 0 (also for
// empty text and for bytes that are not well-formed UTF-8).
std::size_t unicode_space_length(std::string_view text);

// `text` without white space at either end. Bytes that are not well-formed
// UTF-8 count as other characters.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace nivor
