/*
 * Converts BGRA pictures to NV12, a full-size luma plane followed by rows of interleaved Cb, Cr
 * pairs at half size, and shrinks pictures by averaging 2 × 2 pixels. Each row passes through a
 * dispatcher: where the CPU has AVX2, the vector loop takes as many groups of 32 pixels as fit and
 * reports how far it got, and the scalar loop finishes the row. Both loops must therefore give
 * identical bytes, or a seam would show inside a row. The whole-picture conversion sizes the
 * output buffer; after that, ranges of rows can be refreshed in place.
 */
#include "nivor/host/color.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#define NIVOR_HAVE_AVX2_PATH 1
#else
#define NIVOR_HAVE_AVX2_PATH 0
#endif

namespace nivor::host::color {

namespace {

// Rows that are really there, so a short buffer never reads out of bounds.
std::size_t whole_rows(const Picture& picture) {
  const std::size_t row = std::size_t{picture.width} * 4;
  // A zero width would make the division below fail. With width 4 a row is 16 bytes, so a buffer
  // of 40 bytes counts as at most 2 rows.
  if (row == 0) return 0;
  return std::min<std::size_t>(picture.height, picture.pixels.size() / row);
}

// The sum stays below 65,536, so the vectoriser can use 16-bit lanes.
void luma_row(const std::uint8_t* __restrict bgra, std::uint8_t* __restrict y, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint16_t b = bgra[4 * x];
    const std::uint16_t g = bgra[4 * x + 1];
    const std::uint16_t r = bgra[4 * x + 2];
    // White gives 220 × 255 + 128 = 56,228, whose high byte 219 makes a luma of 235; black gives
    // 16.
    const std::uint16_t sum = static_cast<std::uint16_t>(47 * r + 157 * g + 16 * b + 128);
    y[x] = static_cast<std::uint8_t>(16 + (sum >> 8));
  }
}

// One row of Cb, Cr pairs from two rows of pixels; the sums are taken modulo
// 65,536 and bits 8..15 kept, which equals the floor division of the signed sum.
void chroma_row(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom,
                std::uint8_t* __restrict uv, std::size_t pairs) {
  for (std::size_t k = 0; k < pairs; ++k) {
    const std::uint8_t* a = top + 8 * k;
    const std::uint8_t* b = bottom + 8 * k;
    const std::uint16_t blue = static_cast<std::uint16_t>((a[0] + a[4] + b[0] + b[4] + 2) >> 2);
    const std::uint16_t green = static_cast<std::uint16_t>((a[1] + a[5] + b[1] + b[5] + 2) >> 2);
    const std::uint16_t red = static_cast<std::uint16_t>((a[2] + a[6] + b[2] + b[6] + 2) >> 2);
    // The large factors are negative weights modulo 65,536: 65,510 is -26 and 65,450 is -86. Full
    // yellow gives -112 × 255 + 128 = -28,432, held as 37,104; its high byte 144 plus 128 wraps to
    // 16.
    const std::uint16_t cb =
        static_cast<std::uint16_t>(65510u * red + 65450u * green + 112u * blue + 128u);
    const std::uint16_t cr =
        static_cast<std::uint16_t>(112u * red + 65434u * green + 65526u * blue + 128u);
    uv[2 * k] = static_cast<std::uint8_t>((cb >> 8) + 128);
    uv[2 * k + 1] = static_cast<std::uint8_t>((cr >> 8) + 128);
  }
}

#if NIVOR_HAVE_AVX2_PATH

// Allows AVX2 instructions in the marked functions alone, so the rest of the file still runs on
// CPUs without them. Call such a function only after have_avx2() returned true.
#define NIVOR_AVX2 __attribute__((target("avx2")))

// Luma of 8 pixels as 32-bit lanes in pixel order: madd forms 16 × B + 157 × G
// and 47 × R, hadd joins them.
NIVOR_AVX2 inline __m256i luma8(const std::uint8_t* px) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i weights = _mm256_setr_epi16(16, 157, 47, 0, 16, 157, 47, 0, 16, 157, 47, 0, 16, 157, 47, 0);
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(v, zero), weights);
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(v, zero), weights);
  // The unpacks work within 128-bit halves, so lo holds pixels 0, 1, 4, 5 and hi holds 2, 3, 6, 7;
  // hadd works on the same halves and restores the order 0 to 7.
  const __m256i sum = _mm256_add_epi32(_mm256_hadd_epi32(lo, hi), _mm256_set1_epi32(128));
  return _mm256_add_epi32(_mm256_srli_epi32(sum, 8), _mm256_set1_epi32(16));
}

NIVOR_AVX2 std::size_t luma_row_avx2(const std::uint8_t* bgra, std::uint8_t* y, std::size_t width) {
  // The packs also stay within 128-bit halves and leave the groups of four pixels in the order 0,
  // 2, 4, 6, 1, 3, 5, 7; this permutation puts them back in sequence.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::size_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i a = _mm256_packs_epi32(luma8(bgra + 4 * x), luma8(bgra + 4 * x + 32));
    const __m256i b = _mm256_packs_epi32(luma8(bgra + 4 * x + 64), luma8(bgra + 4 * x + 96));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), bytes);
  }
  return x;
}

// Four blocks (8 pixels of each row) -> Cb0 Cr0 Cb1 Cr1 | Cb2 Cr2 Cb3 Cr3 as
// 32-bit lanes, exact: block sums averaged in 16-bit lanes, madd forms the
// signed products, an arithmetic shift gives the floor.
NIVOR_AVX2 inline __m256i chroma4(const std::uint8_t* top, const std::uint8_t* bottom) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cb_weights = _mm256_setr_epi16(112, -86, -26, 0, 112, -86, -26, 0, 112, -86, -26, 0, 112, -86, -26, 0);
  const __m256i cr_weights = _mm256_setr_epi16(-10, -102, 112, 0, -10, -102, 112, 0, -10, -102, 112, 0, -10, -102, 112, 0);
  const __m256i rounding = _mm256_set1_epi32(128);
  const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom));
  const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(t, zero), _mm256_unpacklo_epi8(b, zero));
  const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(t, zero), _mm256_unpackhi_epi8(b, zero));
  // The shift lays the second pixel of a block over the first, so the low four lanes of each half
  // hold the sums over 2 × 2 pixels, at most 1,020 each.
  const __m256i lo_pairs = _mm256_add_epi16(lo, _mm256_srli_si256(lo, 8));
  const __m256i hi_pairs = _mm256_add_epi16(hi, _mm256_srli_si256(hi, 8));
  const __m256i sums = _mm256_unpacklo_epi64(lo_pairs, hi_pairs);
  const __m256i mean = _mm256_srli_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(2)), 2);
  const __m256i both = _mm256_hadd_epi32(_mm256_madd_epi16(mean, cb_weights), _mm256_madd_epi16(mean, cr_weights));
  const __m256i shifted = _mm256_srai_epi32(_mm256_add_epi32(both, rounding), 8);
  // hadd leaves two Cb and then two Cr in each half, so the shuffle interleaves them. The 128 that
  // rounded the sums serves here as the chroma offset.
  return _mm256_add_epi32(_mm256_shuffle_epi32(shifted, _MM_SHUFFLE(3, 1, 2, 0)), rounding);
}

// Takes 16 pairs at a time, 128 bytes of each row into 32 bytes of output, and returns the pairs
// done so that the caller can finish the rest.
NIVOR_AVX2 std::size_t chroma_row_avx2(const std::uint8_t* top, const std::uint8_t* bottom,
                                       std::uint8_t* uv, std::size_t pairs) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::size_t k = 0;
  for (; k + 16 <= pairs; k += 16) {
    const __m256i a = _mm256_packs_epi32(chroma4(top + 8 * k, bottom + 8 * k),
                                         chroma4(top + 8 * k + 32, bottom + 8 * k + 32));
    const __m256i b = _mm256_packs_epi32(chroma4(top + 8 * k + 64, bottom + 8 * k + 64),
                                         chroma4(top + 8 * k + 96, bottom + 8 * k + 96));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + 2 * k), bytes);
  }
  return k;
}

bool have_avx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

#endif

// For a width of 70 the AVX2 loop does 64 pixels and the scalar loop the last 6; without AVX2,
// done stays 0 and the scalar loop does the whole row.
void luma(const std::uint8_t* bgra, std::uint8_t* y, std::size_t width) {
  std::size_t done = 0;
#if NIVOR_HAVE_AVX2_PATH
  if (have_avx2()) done = luma_row_avx2(bgra, y, width);
#endif
  luma_row(bgra + 4 * done, y + done, width - done);
}

void chroma(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* uv, std::size_t pairs) {
  std::size_t done = 0;
#if NIVOR_HAVE_AVX2_PATH
  if (have_avx2()) done = chroma_row_avx2(top, bottom, uv, pairs);
#endif
  // A pair covers two pixels, 8 bytes in each source row, but yields only 2 bytes of output.
  chroma_row(top + 8 * done, bottom + 8 * done, uv + 2 * done, pairs - done);
}

}  // namespace

// The two pictures must be different objects, as destination is resized before source is read. An
// odd last column or row is dropped: 5 × 3 becomes 2 × 1.
void halve(const Picture& source, Picture& destination) {
  const std::size_t width = source.width / 2;
  const std::size_t height = std::min<std::size_t>(source.height, whole_rows(source)) / 2;
  destination.width = source.width / 2;
  destination.height = source.height / 2;
  destination.pixels.resize(std::size_t{destination.width} * destination.height * 4);
  const std::size_t stride = std::size_t{source.width} * 4;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* top = source.pixels.data() + 2 * y * stride;
    const std::uint8_t* bottom = top + stride;
    std::uint8_t* out = destination.pixels.data() + y * width * 4;
    for (std::size_t i = 0; i < width * 4; ++i) {
      // Output byte 6 is the red of pixel 1, so s = 8 + 2 = 10, the red of source pixel 2; s + 4
      // is that of pixel 3.
      const std::size_t s = (i / 4) * 8 + (i % 4);
      out[i] = static_cast<std::uint8_t>((top[s] + top[s + 4] + bottom[s] + bottom[s + 4] + 2) >> 2);
    }
  }
}

void to_nv12(const Picture& picture, Bytes& out) {
  out.resize(std::size_t{picture.width} * picture.height * 3 / 2);
  to_nv12_rows(picture, out, 0, picture.height);
}

void to_nv12_rows(const Picture& picture, Bytes& out, std::uint32_t first_row, std::uint32_t end_row) {
  const std::size_t width = picture.width;
  const std::size_t height = picture.height;
  // The buffer must already have its full size from to_nv12(), since rows outside the range keep
  // what they hold.
  if (out.size() < width * height * 3 / 2) return;
  // Widened to whole chroma pairs.
  const std::size_t end = (std::size_t{end_row} + 1) & ~std::size_t{1};
  const std::size_t rows = std::min<std::size_t>(whole_rows(picture), end);
  // Chroma is shared by two rows, so both ends move outward to even rows: 3 to 5 becomes 2 to 6.
  const std::size_t first = first_row & ~1u;
  const std::size_t stride = width * 4;
  const std::uint8_t* bgra = picture.pixels.data();
  std::uint8_t* y = out.data();
  std::uint8_t* uv = out.data() + width * height;
  for (std::size_t row = first; row < rows; ++row) {
    luma(bgra + row * stride, y + row * width, width);
  }
  // A last row without a partner gets luma but no chroma.
  for (std::size_t row = first; row + 1 < rows; row += 2) {
    chroma(bgra + row * stride, bgra + (row + 1) * stride, uv + (row / 2) * width, width / 2);
  }
}

}  // namespace nivor::host::color
