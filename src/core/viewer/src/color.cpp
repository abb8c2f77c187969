#include "nivor/viewer/color.h"

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <limits>

namespace nivor::viewer {

namespace {

// rows × stride + row bytes, or none on overflow.
std::optional<std::size_t> plane_need(std::size_t row_bytes, std::size_t stride, std::size_t rows) {
  std::size_t span = 0;
  if (__builtin_mul_overflow(stride, rows - 1, &span)) return std::nullopt;
  if (__builtin_add_overflow(span, row_bytes, &span)) return std::nullopt;
  return span;
}

bool plane_fits(const std::uint8_t* data, std::size_t length, std::size_t stride,
                std::size_t row_bytes, std::size_t rows) {
  if (data == nullptr || stride < row_bytes) return false;
  auto need = plane_need(row_bytes, stride, rows);
  return need && length >= *need;
}

std::uint8_t clamp_byte(std::int32_t v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

namespace color {

bool source_fits(const YuvSource& s) {
  if (s.width < 1 || s.width > kMaxSide || s.height < 1 || s.height > kMaxSide) return false;
  if (std::uint64_t{s.width} * s.height > kMaxPixels) return false;
  const std::size_t chroma_width = (std::size_t{s.width} + 1) / 2;
  const std::size_t chroma_rows = (std::size_t{s.height} + 1) / 2;
  return plane_fits(s.y, s.y_length, s.y_stride, s.width, s.height) &&
         plane_fits(s.cb, s.cb_length, s.cb_stride, chroma_width, chroma_rows) &&
         plane_fits(s.cr, s.cr_length, s.cr_stride, chroma_width, chroma_rows);
}

std::optional<Bytes> to_rgba(const YuvSource& s) {
  if (!source_fits(s)) return std::nullopt;
  const std::size_t width = s.width;
  Bytes out(width * s.height * 4);
  for (std::size_t y = 0; y < s.height; ++y) {
    const std::uint8_t* luma = s.y + y * s.y_stride;
    const std::uint8_t* cb_row = s.cb + (y / 2) * s.cb_stride;
    const std::uint8_t* cr_row = s.cr + (y / 2) * s.cr_stride;
    std::uint8_t* rgba = out.data() + y * width * 4;
    for (std::size_t x = 0; x < width; ++x) {
      const std::int32_t l = 298 * static_cast<std::int32_t>(luma[x]) - 4640;
      const std::int32_t cb = static_cast<std::int32_t>(cb_row[x / 2]) - 128;
      const std::int32_t cr = static_cast<std::int32_t>(cr_row[x / 2]) - 128;
      rgba[4 * x] = clamp_byte((l + 459 * cr) >> 8);
      rgba[4 * x + 1] = clamp_byte((l - 55 * cb - 136 * cr) >> 8);
      rgba[4 * x + 2] = clamp_byte((l + 541 * cb) >> 8);
      rgba[4 * x + 3] = 255;
    }
  }
  return out;
}

}  // namespace color

namespace yuv {

std::optional<Bytes> to_rgba(const YuvSource& s) {
  if (!color::source_fits(s) || s.width % 2 != 0 || s.height % 2 != 0) return std::nullopt;
  constexpr std::size_t kIntMax = static_cast<std::size_t>(std::numeric_limits<int>::max());
  if (s.y_stride > kIntMax || s.cb_stride > kIntMax || s.cr_stride > kIntMax) return std::nullopt;
  const std::size_t width = s.width;
  Bytes out(width * s.height * 4);
  // libyuv's "ARGB" is B, G, R, A in memory; handing it Cr for Cb with the
  // swapped BT.709 constants yields R, G, B, A.
  const int status = libyuv::I420ToARGBMatrix(
      s.y, static_cast<int>(s.y_stride), s.cr, static_cast<int>(s.cr_stride), s.cb,
      static_cast<int>(s.cb_stride), out.data(), static_cast<int>(width * 4),
      &libyuv::kYvuH709Constants, static_cast<int>(s.width), static_cast<int>(s.height));
  if (status != 0) return std::nullopt;
  return out;
}

}  // namespace yuv
}  // namespace nivor::viewer
