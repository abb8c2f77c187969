#include "nivor/viewer/shrink.h"

#include <algorithm>
#include <cmath>

namespace nivor::viewer {

namespace shrink {

namespace {

constexpr std::uint32_t kOne = 16'384;
constexpr std::uint32_t kRounding = 8'192;

std::uint8_t weighted(std::uint32_t sum) {
  return static_cast<std::uint8_t>(std::min<std::uint32_t>((sum + kRounding) >> 14, 255));
}

}  // namespace

std::vector<Taps> taps(std::uint32_t out_count, double scale, std::uint32_t in_count) {
  std::vector<Taps> result;
  if (in_count == 0 || !(scale > 0) || !std::isfinite(scale)) return result;
  result.reserve(out_count);
  const double sources = in_count;
  for (std::uint32_t i = 0; i < out_count; ++i) {
    const double left = i * scale;
    const double right = std::min((i + 1.0) * scale, sources);
    Taps tap;
    tap.first = static_cast<std::uint32_t>(std::min(std::floor(left), sources - 1));
    const double end = std::clamp(std::ceil(right), tap.first + 1.0, sources);
    std::uint64_t total = 0;
    std::size_t largest = 0;
    for (std::uint32_t j = tap.first; j < static_cast<std::uint32_t>(end); ++j) {
      const double cover = std::min(j + 1.0, right) - std::max(static_cast<double>(j), left);
      const double w = std::clamp(std::round(cover / scale * kOne), 0.0, 4'294'967'295.0);
      tap.weights.push_back(static_cast<std::uint32_t>(w));
      total += tap.weights.back();
      if (tap.weights.back() >= tap.weights[largest]) largest = tap.weights.size() - 1;
    }
    const std::int64_t adjusted =
        static_cast<std::int64_t>(tap.weights[largest]) + kOne - static_cast<std::int64_t>(total);
    tap.weights[largest] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(adjusted, 0, kOne * 2));
    result.push_back(std::move(tap));
  }
  return result;
}

std::array<std::uint8_t, 4> blend(const std::array<std::uint32_t, 4>& sums, std::uint32_t rounding) {
  std::array<std::uint8_t, 4> pixel{};
  for (std::size_t c = 0; c < 4; ++c) {
    pixel[c] = static_cast<std::uint8_t>(std::min<std::uint64_t>((std::uint64_t{sums[c]} + rounding) >> 14, 255));
  }
  return pixel;
}

Picture filter(const Picture& picture, std::uint32_t width, std::uint32_t height) {
  const std::size_t src_width = picture.width;
  const std::size_t src_height = picture.height;

  // Horizontal: width columns × source rows.
  const auto columns = taps(width, static_cast<double>(src_width) / width, picture.width);
  Bytes wide(std::size_t{width} * src_height * 4);
  for (std::size_t y = 0; y < src_height; ++y) {
    const std::uint8_t* row = picture.pixels.data() + y * src_width * 4;
    std::uint8_t* out = wide.data() + y * width * 4;
    for (std::size_t x = 0; x < width; ++x) {
      const Taps& tap = columns[x];
      std::array<std::uint32_t, 4> sums{};
      const std::size_t count = std::min(tap.weights.size(), src_width - tap.first);
      for (std::size_t t = 0; t < count; ++t) {
        const std::uint8_t* px = row + (tap.first + t) * 4;
        for (std::size_t c = 0; c < 4; ++c) sums[c] += tap.weights[t] * px[c];
      }
      const auto pixel = blend(sums, kRounding);
      std::copy(pixel.begin(), pixel.end(), out + x * 4);
    }
  }

  // Vertical: height rows of width columns.
  const auto rows = taps(height, static_cast<double>(src_height) / height, picture.height);
  const std::size_t row_bytes = std::size_t{width} * 4;
  Picture result{Bytes(row_bytes * height), width, height};
  std::vector<std::uint32_t> sums(row_bytes);
  for (std::size_t y = 0; y < height; ++y) {
    const Taps& tap = rows[y];
    std::fill(sums.begin(), sums.end(), 0);
    const std::size_t count = std::min(tap.weights.size(), src_height - tap.first);
    for (std::size_t t = 0; t < count; ++t) {
      const std::uint8_t* row = wide.data() + (tap.first + t) * row_bytes;
      const std::uint32_t w = tap.weights[t];
      for (std::size_t i = 0; i < row_bytes; ++i) sums[i] += w * row[i];
    }
    std::uint8_t* out = result.pixels.data() + y * row_bytes;
    for (std::size_t i = 0; i < row_bytes; ++i) out[i] = weighted(sums[i]);
  }
  return result;
}

Picture shrink(const Picture& picture, std::uint32_t width, std::uint32_t height) {
  const bool fits = width >= 1 && width <= picture.width && height >= 1 && height <= picture.height;
  const bool same = width == picture.width && height == picture.height;
  const bool whole = picture.pixels.size() == std::uint64_t{picture.width} * 4 * picture.height;
  if (!fits || same || !whole) return picture;
  return filter(picture, width, height);
}

}  // namespace shrink
}  // namespace nivor::viewer
