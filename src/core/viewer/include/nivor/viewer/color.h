#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "nivor/base/bytes.h"

namespace nivor::viewer {

// A decoded 4:2:0 picture in BT.709 video range as the decoder hands it over:
// three planes (Y, Cb, Cr), each with its length and bytes per row. Nothing is
// owned; the planes outlive the conversion.
struct YuvSource {
  const std::uint8_t* y = nullptr;
  std::size_t y_length = 0;
  std::size_t y_stride = 0;
  const std::uint8_t* cb = nullptr;
  std::size_t cb_length = 0;
  std::size_t cb_stride = 0;
  const std::uint8_t* cr = nullptr;
  std::size_t cr_length = 0;
  std::size_t cr_stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Largest picture converted: 8192 per side and 7680 × 4320 pixels, which
// bounds one RGBA picture to about 133 MB.
inline constexpr std::uint32_t kMaxSide = 8192;
inline constexpr std::uint64_t kMaxPixels = 33'177'600;

namespace color {

// True when the source's sides are within the limits and every plane holds
// the rows and bytes per row its sides need (64-bit arithmetic, no overflow).
bool source_fits(const YuvSource& source);

// Integer BT.709 video-range conversion to RGBA (alpha 255); works for odd
// sides. None when the source does not fit.
std::optional<Bytes> to_rgba(const YuvSource& source);

}  // namespace color

namespace yuv {

// The same conversion through libyuv. None when the source does not fit, a
// side is odd, or libyuv refuses; the caller then uses color::to_rgba.
std::optional<Bytes> to_rgba(const YuvSource& source);

}  // namespace yuv
}  // namespace nivor::viewer
