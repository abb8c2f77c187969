#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "nivor/base/bytes.h"

namespace nivor::viewer {

// How luma and chroma map to RGB: video range is luma 16..235 and chroma
// 16..240, full range uses all of 0..255.
enum class Range { video, full };
enum class Matrix { bt709, bt601 };

// A decoded 4:2:0 picture as the decoder hands it over: three planes (Y, Cb,
// Cr), each with its length and bytes per row, BT.709 video range unless the
// stream says otherwise. Nothing is owned; the planes outlive the conversion.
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
  Range range = Range::video;
  Matrix matrix = Matrix::bt709;
};

// Largest picture converted: 8192 per side and 7680 × 4320 pixels, which
// bounds one RGBA picture to about 133 MB.
inline constexpr std::uint32_t kMaxSide = 8192;
inline constexpr std::uint64_t kMaxPixels = 33'177'600;

namespace color {

// True when the source's sides are within the limits and every plane holds
// the rows and bytes per row its sides need (64-bit arithmetic, no overflow).
bool source_fits(const YuvSource& source);

// Conversion to RGBA (alpha 255) in integer arithmetic, within one level of
// the exact formula for every input; works for odd sides. For BT.709 video
// range, per pixel with Cb and Cr less 128 and an arithmetic shift:
//   R = (298 Y + 459 Cr - 4640) >> 8, G = (298 Y - 55 Cb - 136 Cr - 4640) >> 8,
//   B = (298 Y + 541 Cb - 4640) >> 8, each clamped to 0..255;
// the other ranges and matrices use their own coefficients × 256 the same
// way, on chosen_path(), giving the same bytes on every path. None when the
// source does not fit.
std::optional<PixelBytes> to_rgba(const YuvSource& source);

// The ways of computing it, all giving the same bytes: plain code, 256-bit
// vectors where the processor has them, and the same with AVX-512's byte and
// word permutes (still in 256-bit registers) where it has those. (A 512-bit
// path measured from twice to twenty times slower than the 256-bit one on a
// processor that has both, the wide registers costing more than they give.)
enum class Path { scalar, avx2, avx2_vbmi };
std::vector<Path> paths();
std::optional<PixelBytes> to_rgba(const YuvSource& source, Path path);
// The path to_rgba takes: the last of paths(), the fastest this processor has.
Path chosen_path();
const char* path_name(Path path);

}  // namespace color
}  // namespace nivor::viewer
