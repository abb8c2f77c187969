#pragma once

#include <cstdint>
#include <optional>

#include "nivor/base/bytes.h"

namespace nivor::bridge::services {

// Qualities tried in order until the picture fits.
inline constexpr int kJpegQualities[] = {85, 75, 65, 55, 45, 35};

// RGBA pixels (alpha ignored) as a JPEG of at most `largest` bytes at the
// highest quality of the list that fits; none for a side outside 1..65535, a
// byte count other than width × height × 4, or a picture that does not fit.
std::optional<Bytes> encode_jpeg(ByteView rgba, std::uint32_t width, std::uint32_t height, std::uint32_t largest);

}  // namespace nivor::bridge::services
