#pragma once

#include <string_view>

namespace nivor::transport {

// `text` without the Unicode white space (U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at
// either end. Bytes that are not well-formed UTF-8 count as other characters.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace nivor::transport
