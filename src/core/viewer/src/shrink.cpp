/*
 * Scales four-channel pictures down by area averaging, with weights in 14-bit fixed point. taps()
 * works out which source columns or rows an output covers and by how much; filter_part() applies
 * the column weights into a temporary buffer, then the row weights to that buffer. An AVX2 path,
 * chosen at run time, follows the scalar arithmetic so that both give the same bytes. refilter()
 * recomputes just the outputs that read a given source region, using the same weights as filter().
 */
#include "nivor/viewer/shrink.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#define NIVOR_HAVE_AVX2_PATH 1
#else
#define NIVOR_HAVE_AVX2_PATH 0
#endif

namespace nivor::viewer {

namespace shrink {

namespace {

// A weight of 1 is 16,384, and adding half of that before the shift rounds to nearest: 100 and 101
// at 8,192 each give 100.5, stored as 101.
constexpr std::uint32_t kOne = 16'384;
constexpr std::uint32_t kRounding = 8'192;

std::uint8_t weighted(std::uint32_t sum) {
  return static_cast<std::uint8_t>(std::min<std::uint32_t>((sum + kRounding) >> 14, 255));
}

}  // namespace

// Output i covers the sources from i * scale to (i + 1) * scale, each weighted by its covered
// share. Three sources into two outputs make scale 1.5: output 0 takes source 0 with 10,923 and
// source 1 with 5,461, and output 1 mirrors that.
std::vector<Taps> taps(std::uint32_t out_count, double scale, std::uint32_t in_count) {
  std::vector<Taps> result;
  // Written as !(scale > 0) so that NaN is caught too. An output size of zero in filter() arrives
  // here as an infinite or NaN scale.
  if (in_count == 0 || !(scale > 0) || !std::isfinite(scale)) return result;
  result.reserve(out_count);
  const double sources = in_count;
  for (std::uint32_t i = 0; i < out_count; ++i) {
    const double left = i * scale;
    const double right = std::min((i + 1.0) * scale, sources);
    Taps tap;
    tap.first = static_cast<std::uint32_t>(std::min(std::floor(left), sources - 1));
    // At least one source is taken, even where rounding in the doubles would leave none, so
    // tap.weights is never empty below.
    const double end = std::clamp(std::ceil(right), tap.first + 1.0, sources);
    std::uint64_t total = 0;
    std::size_t largest = 0;
    for (std::uint32_t j = tap.first; j < static_cast<std::uint32_t>(end); ++j) {
      const double cover = std::min(j + 1.0, right) - std::max(static_cast<double>(j), left);
      // Clamped before the cast, because converting a negative double to an unsigned type is
      // undefined.
      const double w = std::clamp(std::round(cover / scale * kOne), 0.0, 4'294'967'295.0);
      tap.weights.push_back(static_cast<std::uint32_t>(w));
      total += tap.weights.back();
      if (tap.weights.back() >= tap.weights[largest]) largest = tap.weights.size() - 1;
    }
    // Rounding can leave the sum a little off 16,384, which would change flat colours. The largest
    // weight takes the difference: three equal sources get 5,461 each, 16,383 together, so the
    // last of them becomes 5,462.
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
    // Widened to 64 bits before the rounding is added, so a sum near the 32-bit top cannot wrap
    // here.
    pixel[c] = static_cast<std::uint8_t>(std::min<std::uint64_t>((std::uint64_t{sums[c]} + rounding) >> 14, 255));
  }
  return pixel;
}

namespace {

#if NIVOR_HAVE_AVX2_PATH

// Allows AVX2 code in these functions while the rest is built for the plain target. They may run
// only after have_avx2() has said yes.
#define NIVOR_AVX2 __attribute__((target("avx2")))

bool have_avx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

// (sum + rounding) >> 14, at most 255, in 32-bit lanes: the scalar formula,
// wrapping alike.
NIVOR_AVX2 inline __m256i weighted_avx2(__m256i sums) {
  const __m256i shifted = _mm256_srli_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(kRounding)), 14);
  return _mm256_min_epu32(shifted, _mm256_set1_epi32(255));
}

// The low four bytes of each 128-bit half of eight 32-bit values below 256.
NIVOR_AVX2 inline __m256i narrow_avx2(__m256i v) {
  // The pack instructions work inside each 128-bit half, so the two pixels end up in 32-bit lanes
  // 0 and 4, which is where the callers extract them.
  const __m256i words = _mm256_packus_epi32(v, v);
  return _mm256_packus_epi16(words, words);
}

// The horizontal pass with each column's taps taken two at a time: two
// neighbouring source pixels, channels interleaved as 16-bit pairs, times
// the two weights by madd. Sums are those of the scalar pass, so the bytes
// are too, as long as weights fit a signed 16-bit lane and a column's weights
// sum to at most 65,535 (no sum comes near 32 bits). False, with nothing
// written, when they do not or the picture is one pixel wide.
NIVOR_AVX2 bool horizontal_avx2(const Picture& picture, const std::vector<Taps>& columns, Bytes& wide,
                                std::size_t i_lo, std::size_t i_hi, std::size_t r_lo, std::size_t r_hi) {
  const std::size_t src_width = picture.width;
  if (src_width < 2) return false;
  std::size_t pairs = 1;
  for (std::size_t x = i_lo; x < i_hi; ++x) {
    const Taps& tap = columns[x];
    std::uint64_t total = 0;
    for (const std::uint32_t w : tap.weights) {
      if (w > 32'767) return false;
      total += w;
    }
    if (total > 65'535) return false;
    // The column with the most taps sets the pair count for all, so that two columns can share one
    // loop: five taps need three pairs.
    pairs = std::max(pairs, (std::min(tap.weights.size(), src_width - tap.first) + 1) / 2);
  }
  // Per column and pair: the first of two neighbouring sources (both inside
  // the row) and their two weights, low and high 16 bits.
  const std::size_t count_out = i_hi - i_lo;
  std::vector<std::uint32_t> source(count_out * pairs);
  std::vector<std::uint32_t> weight(count_out * pairs);
  for (std::size_t x = i_lo; x < i_hi; ++x) {
    const Taps& tap = columns[x];
    const std::size_t count = std::min(tap.weights.size(), src_width - tap.first);
    for (std::size_t p = 0; p < pairs; ++p) {
      const std::size_t t = 2 * p;
      // Moved back by one at the right edge, since a load takes two pixels and must stay inside
      // the row.
      std::size_t s = std::min<std::size_t>(tap.first + t, src_width - 2);
      std::uint32_t w = 0;
      if (t + 1 < count) {
        w = tap.weights[t] | (tap.weights[t + 1] << 16);
      } else if (t < count) {
        // An odd last tap has one weight. If its source is the row's last pixel, `s` was moved
        // back and that pixel is the second of the pair, so the weight goes in the high half: in a
        // row of 10, source 9 is loaded as the pair 8 and 9.
        w = tap.first + t + 1 < src_width ? tap.weights[t] : tap.weights[t] << 16;
      } else {
        // Padding for columns with fewer pairs: the weight is zero, so the source need only be a
        // valid place to load from.
        s = std::min<std::size_t>(tap.first, src_width - 2);
      }
      source[(x - i_lo) * pairs + p] = static_cast<std::uint32_t>(s * 4);
      weight[(x - i_lo) * pairs + p] = w;
    }
  }
  const std::size_t row_bytes = count_out * 4;
  // Puts the same channel of both pixels side by side as 16-bit values. One madd then yields one
  // 32-bit sum per channel.
  const __m256i interleave = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,  //
                                              0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  for (std::size_t y = r_lo; y < r_hi; ++y) {
    const std::uint8_t* row = picture.pixels.data() + y * src_width * 4;
    std::uint8_t* o = wide.data() + (y - r_lo) * row_bytes;
    // Two columns go through together, one in each 128-bit half. With an odd count the last column
    // fills both halves and is stored once.
    for (std::size_t x = 0; x < count_out; x += 2) {
      const std::size_t second = std::min(x + 1, count_out - 1);
      const std::uint32_t* source_a = source.data() + x * pairs;
      const std::uint32_t* source_b = source.data() + second * pairs;
      const std::uint32_t* weight_a = weight.data() + x * pairs;
      const std::uint32_t* weight_b = weight.data() + second * pairs;
      __m256i sums = _mm256_setzero_si256();
      for (std::size_t p = 0; p < pairs; ++p) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + source_a[p]));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + source_b[p]));
        const __m256i pixels = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1), interleave);
        const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi32(static_cast<int>(weight_a[p]))),
                                                  _mm_set1_epi32(static_cast<int>(weight_b[p])), 1);
        sums = _mm256_add_epi32(sums, _mm256_madd_epi16(pixels, w));
      }
      const __m256i bytes = narrow_avx2(weighted_avx2(sums));
      const std::uint32_t first = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 0));
      std::memcpy(o + x * 4, &first, 4);
      if (second != x) {
        const std::uint32_t next = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 4));
        std::memcpy(o + second * 4, &next, 4);
      }
    }
  }
  return true;
}

// The vertical pass eight bytes at a time, in the scalar pass's 32-bit
// arithmetic.
NIVOR_AVX2 void vertical_avx2(const std::vector<Taps>& rows, const Bytes& wide, Picture& out, std::size_t i_lo,
                              std::size_t i_hi, std::size_t j_lo, std::size_t j_hi, std::size_t r_lo,
                              std::size_t src_height) {
  const std::size_t row_bytes = (i_hi - i_lo) * 4;
  for (std::size_t y = j_lo; y < j_hi; ++y) {
    const Taps& tap = rows[y];
    const std::size_t count = std::min(tap.weights.size(), src_height - tap.first);
    // `wide` starts at source row r_lo, so source row numbers are shifted by that much.
    const std::uint8_t* first = wide.data() + (tap.first - r_lo) * row_bytes;
    std::uint8_t* o = out.pixels.data() + (y * out.width + i_lo) * 4;
    std::size_t i = 0;
    // Eight bytes are two output pixels. The full 32-bit multiply needs no bound on the weights,
    // unlike madd in the horizontal pass.
    for (; i + 8 <= row_bytes; i += 8) {
      __m256i sums = _mm256_setzero_si256();
      for (std::size_t t = 0; t < count; ++t) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + t * row_bytes + i));
        const __m256i w = _mm256_set1_epi32(static_cast<int>(tap.weights[t]));
        sums = _mm256_add_epi32(sums, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(bytes), w));
      }
      const __m256i bytes = narrow_avx2(weighted_avx2(sums));
      const std::uint32_t low = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 0));
      const std::uint32_t high = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 4));
      std::memcpy(o + i, &low, 4);
      std::memcpy(o + i + 4, &high, 4);
    }
    // Rows are whole four-byte pixels, so what remains is one pixel or nothing.
    for (; i < row_bytes; ++i) {
      std::uint32_t sum = 0;
      for (std::size_t t = 0; t < count; ++t) sum += tap.weights[t] * first[t * row_bytes + i];
      o[i] = weighted(sum);
    }
  }
}

#endif

// filter()'s output columns [i_lo, i_hi) of rows [j_lo, j_hi), written into
// `out`: the horizontal pass over the source rows those rows read, then the
// vertical pass.
void filter_part(const Picture& picture, const std::vector<Taps>& columns, const std::vector<Taps>& rows,
                 Picture& out, std::size_t i_lo, std::size_t i_hi, std::size_t j_lo, std::size_t j_hi, Path path) {
  if (i_lo >= i_hi || j_lo >= j_hi) return;
  const std::size_t src_width = picture.width;
  const std::size_t src_height = picture.height;
  // Taps come in rising order of `first`, so the first output row reads the topmost source row.
  // The lowest end is searched for over all the rows.
  const std::size_t r_lo = rows[j_lo].first;
  std::size_t r_hi = r_lo;
  for (std::size_t j = j_lo; j < j_hi; ++j) {
    r_hi = std::max(r_hi, std::min(src_height, rows[j].first + rows[j].weights.size()));
  }
  const std::size_t row_bytes = (i_hi - i_lo) * 4;

  // Horizontal: the part's columns × the source rows it reads.
  Bytes wide(row_bytes * (r_hi - r_lo));
#if NIVOR_HAVE_AVX2_PATH
  // When the horizontal AVX2 pass declines, `wide` is still unwritten and the scalar passes below
  // do the whole part.
  if (path == Path::avx2 && have_avx2() && horizontal_avx2(picture, columns, wide, i_lo, i_hi, r_lo, r_hi)) {
    vertical_avx2(rows, wide, out, i_lo, i_hi, j_lo, j_hi, r_lo, src_height);
    return;
  }
#endif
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
      // Whole source rows are added one after another, so memory is read in order rather than
      // column by column.
      for (std::size_t i = 0; i < row_bytes; ++i) sums[i] += w * row[i];
    }
    std::uint8_t* o = out.pixels.data() + (y * out.width + i_lo) * 4;
    for (std::size_t i = 0; i < row_bytes; ++i) o[i] = weighted(sums[i]);
  }
}

// The outputs whose taps read any source in [from, to).
std::pair<std::size_t, std::size_t> reading(const std::vector<Taps>& taps, std::size_t from, std::size_t to) {
  // Relies on taps in rising order and returns a half-open range. At scale 2, source 3 alone (from
  // 3 to 4) is read by output 1, so the result is {1, 2}; when nothing reads the region, both ends
  // are equal.
  std::size_t lo = 0;
  while (lo < taps.size() && taps[lo].first + taps[lo].weights.size() <= from) ++lo;
  std::size_t hi = lo;
  while (hi < taps.size() && taps[hi].first < to) ++hi;
  return {lo, hi};
}

}  // namespace

// The order matters: chosen_path() takes the last entry. The scalar path is always in the list, so
// there is one to take.
std::vector<Path> paths() {
  std::vector<Path> out{Path::scalar};
#if NIVOR_HAVE_AVX2_PATH
  if (have_avx2()) out.push_back(Path::avx2);
#endif
  return out;
}

Path chosen_path() {
  static const Path chosen = paths().back();
  return chosen;
}

Picture filter(const Picture& picture, std::uint32_t width, std::uint32_t height) {
  return filter(picture, width, height, chosen_path());
}

Picture filter(const Picture& picture, std::uint32_t width, std::uint32_t height, Path path) {
  const auto columns = taps(width, static_cast<double>(picture.width) / width, picture.width);
  const auto rows = taps(height, static_cast<double>(picture.height) / height, picture.height);
  Picture result{PixelBytes(std::size_t{width} * height * 4), width, height};
  filter_part(picture, columns, rows, result, 0, width, 0, height, path);
  return result;
}

void refilter(const Picture& picture, Picture& shrunk, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
              std::uint32_t y1) {
  refilter(picture, shrunk, x0, y0, x1, y1, chosen_path());
}

// The region is in source pixels, with x1 and y1 exclusive. `shrunk` should hold an earlier
// filter() result for a picture of the same size, because pixels that read nothing from the region
// keep their old values.
void refilter(const Picture& picture, Picture& shrunk, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
              std::uint32_t y1, Path path) {
  // A buffer that does not match its stated size is left as it is, with no report to the caller.
  if (shrunk.width == 0 || shrunk.height == 0 ||
      shrunk.pixels.size() != std::uint64_t{shrunk.width} * shrunk.height * 4) {
    return;
  }
  // Weights are worked out for the full width and height, not for the region, so they equal those
  // of filter() and the redone part joins the rest without a seam.
  const auto columns = taps(shrunk.width, static_cast<double>(picture.width) / shrunk.width, picture.width);
  const auto rows = taps(shrunk.height, static_cast<double>(picture.height) / shrunk.height, picture.height);
  const auto [i_lo, i_hi] = reading(columns, x0, x1);
  const auto [j_lo, j_hi] = reading(rows, y0, y1);
  filter_part(picture, columns, rows, shrunk, i_lo, i_hi, j_lo, j_hi, path);
}

// Returns a plain copy when the target is zero, larger than the picture in either direction or the
// same size, or when the pixel buffer does not match the dimensions. The caller must therefore
// take the size from the result, not from its request.
Picture shrink(const Picture& picture, std::uint32_t width, std::uint32_t height) {
  const bool fits = width >= 1 && width <= picture.width && height >= 1 && height <= picture.height;
  const bool same = width == picture.width && height == picture.height;
  const bool whole = picture.pixels.size() == std::uint64_t{picture.width} * 4 * picture.height;
  if (!fits || same || !whole) return picture;
  return filter(picture, width, height);
}

}  // namespace shrink
}  // namespace nivor::viewer
