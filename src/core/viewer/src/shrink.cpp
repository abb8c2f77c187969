#include "nivor/viewer/shrink.h"

#include <algorithm>
#include <cmath>
#include <utility>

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

namespace {

// filter()'s output columns [i_lo, i_hi) of rows [j_lo, j_hi), written into
// `out`: the horizontal pass over the source rows those rows read, then the
// vertical pass.
void filter_part(const Picture& picture, const std::vector<Taps>& columns, const std::vector<Taps>& rows,
                 Picture& out, std::size_t i_lo, std::size_t i_hi, std::size_t j_lo, std::size_t j_hi) {
  if (i_lo >= i_hi || j_lo >= j_hi) return;
  const std::size_t src_width = picture.width;
  const std::size_t src_height = picture.height;
  const std::size_t r_lo = rows[j_lo].first;
  std::size_t r_hi = r_lo;
  for (std::size_t j = j_lo; j < j_hi; ++j) {
    r_hi = std::max(r_hi, std::min(src_height, rows[j].first + rows[j].weights.size()));
  }
  const std::size_t row_bytes = (i_hi - i_lo) * 4;

  // Horizontal: the part's columns × the source rows it reads.
  Bytes wide(row_bytes * (r_hi - r_lo));
  for (std::size_t y = r_lo; y < r_hi; ++y) {
    const std::uint8_t* row = picture.pixels.data() + y * src_width * 4;
    std::uint8_t* o = wide.data() + (y - r_lo) * row_bytes;
    for (std::size_t x = i_lo; x < i_hi; ++x) {
      const Taps& tap = columns[x];
      std::array<std::uint32_t, 4> sums{};
      const std::size_t count = std::min(tap.weights.size(), src_width - tap.first);
      for (std::size_t t = 0; t < count; ++t) {
        const std::uint8_t* px = row + (tap.first + t) * 4;
        for (std::size_t c = 0; c < 4; ++c) sums[c] += tap.weights[t] * px[c];
      }
      const auto pixel = blend(sums, kRounding);
      std::copy(pixel.begin(), pixel.end(), o + (x - i_lo) * 4);
    }
  }

  // Vertical: the part's rows.
  std::vector<std::uint32_t> sums(row_bytes);
  for (std::size_t y = j_lo; y < j_hi; ++y) {
    const Taps& tap = rows[y];
    std::fill(sums.begin(), sums.end(), 0);
    const std::size_t count = std::min(tap.weights.size(), src_height - tap.first);
    for (std::size_t t = 0; t < count; ++t) {
      const std::uint8_t* row = wide.data() + (tap.first + t - r_lo) * row_bytes;
      const std::uint32_t w = tap.weights[t];
      for (std::size_t i = 0; i < row_bytes; ++i) sums[i] += w * row[i];
    }
    std::uint8_t* o = out.pixels.data() + (y * out.width + i_lo) * 4;
    for (std::size_t i = 0; i < row_bytes; ++i) o[i] = weighted(sums[i]);
  }
}

// The outputs whose taps read any source in [from, to).
std::pair<std::size_t, std::size_t> reading(const std::vector<Taps>& taps, std::size_t from, std::size_t to) {
  std::size_t lo = 0;
  while (lo < taps.size() && taps[lo].first + taps[lo].weights.size() <= from) ++lo;
  std::size_t hi = lo;
  while (hi < taps.size() && taps[hi].first < to) ++hi;
  return {lo, hi};
}

}  // namespace

Picture filter(const Picture& picture, std::uint32_t width, std::uint32_t height) {
  const auto columns = taps(width, static_cast<double>(picture.width) / width, picture.width);
  const auto rows = taps(height, static_cast<double>(picture.height) / height, picture.height);
  Picture result{PixelBytes(std::size_t{width} * height * 4), width, height};
  filter_part(picture, columns, rows, result, 0, width, 0, height);
  return result;
}

void refilter(const Picture& picture, Picture& shrunk, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
              std::uint32_t y1) {
  if (shrunk.width == 0 || shrunk.height == 0 ||
      shrunk.pixels.size() != std::uint64_t{shrunk.width} * shrunk.height * 4) {
    return;
  }
  const auto columns = taps(shrunk.width, static_cast<double>(picture.width) / shrunk.width, picture.width);
  const auto rows = taps(shrunk.height, static_cast<double>(picture.height) / shrunk.height, picture.height);
  const auto [i_lo, i_hi] = reading(columns, x0, x1);
  const auto [j_lo, j_hi] = reading(rows, y0, y1);
  filter_part(picture, columns, rows, shrunk, i_lo, i_hi, j_lo, j_hi);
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
