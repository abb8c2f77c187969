#include "nivor/viewer/color.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#define NIVOR_HAVE_AVX2_PATH 1
#else
#define NIVOR_HAVE_AVX2_PATH 0
#endif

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

// Coefficients × 256: a colour is (luma × Y + offset + chroma terms) >> 8,
// where offset holds the luma bias and the rounding term 128.
struct Coefficients {
  std::int16_t luma, offset, r_cr, g_cb, g_cr, b_cb;
};

//   BT.709: Kr 0.2126, Kb 0.0722; BT.601: Kr 0.299, Kb 0.114. Full range:
//   R = Y + 2(1 - Kr) Cr, B = Y + 2(1 - Kb) Cb, G from Y = Kr R + Kg G + Kb B.
//   Video range scales luma by 255/219 after taking off 16 and chroma by 255/224.
constexpr Coefficients kBt709Video{298, -16 * 298 + 128, 459, -55, -136, 541};
constexpr Coefficients kBt709Full{256, 128, 403, -48, -120, 475};
constexpr Coefficients kBt601Video{298, -16 * 298 + 128, 409, -100, -208, 516};
constexpr Coefficients kBt601Full{256, 128, 359, -88, -183, 454};

const Coefficients& coefficients(const YuvSource& s) {
  if (s.matrix == Matrix::bt601) return s.range == Range::full ? kBt601Full : kBt601Video;
  return s.range == Range::full ? kBt709Full : kBt709Video;
}

std::uint8_t clamp_byte(std::int32_t v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

void row_scalar(const Coefficients& k, const std::uint8_t* luma, const std::uint8_t* cb_row,
                const std::uint8_t* cr_row, std::uint8_t* rgba, std::size_t from, std::size_t width) {
  for (std::size_t x = from; x < width; ++x) {
    const std::int32_t l = k.luma * static_cast<std::int32_t>(luma[x]) + k.offset;
    const std::int32_t cb = static_cast<std::int32_t>(cb_row[x / 2]) - 128;
    const std::int32_t cr = static_cast<std::int32_t>(cr_row[x / 2]) - 128;
    rgba[4 * x] = clamp_byte((l + k.r_cr * cr) >> 8);
    rgba[4 * x + 1] = clamp_byte((l + k.g_cb * cb + k.g_cr * cr) >> 8);
    rgba[4 * x + 2] = clamp_byte((l + k.b_cb * cb) >> 8);
    rgba[4 * x + 3] = 255;
  }
}

#if NIVOR_HAVE_AVX2_PATH

#define NIVOR_AVX2 __attribute__((target("avx2")))

// One channel of 16 pixels as 16-bit lanes clamped to 0..255, from the luma
// terms and the interleaved chroma pairs of both halves.
NIVOR_AVX2 inline __m256i channel(__m256i l_lo, __m256i l_hi, __m256i c_lo, __m256i c_hi, __m256i weights) {
  const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(l_lo, _mm256_madd_epi16(c_lo, weights)), 8);
  const __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(l_hi, _mm256_madd_epi16(c_hi, weights)), 8);
  return _mm256_min_epi16(_mm256_max_epi16(_mm256_packs_epi32(lo, hi), _mm256_setzero_si256()),
                          _mm256_set1_epi16(255));
}

// 16 pixels a step, the same integer formula as row_scalar: madd forms the
// luma term with its offset (Y paired with 1) and the chroma terms (Cb paired
// with Cr) in 32-bit lanes; the arithmetic shift gives the floor, and packing
// back to 16 bits undoes the unpacking's lane order.
NIVOR_AVX2 std::size_t row_avx2(const Coefficients& k, const std::uint8_t* luma, const std::uint8_t* cb_row,
                                const std::uint8_t* cr_row, std::uint8_t* rgba, std::size_t width) {
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i luma_k = _mm256_set1_epi32(static_cast<std::uint16_t>(k.luma) |
                                           (static_cast<std::uint32_t>(static_cast<std::uint16_t>(k.offset)) << 16));
  const __m256i r_k = _mm256_set1_epi32(static_cast<std::uint32_t>(static_cast<std::uint16_t>(k.r_cr)) << 16);
  const __m256i g_k = _mm256_set1_epi32(static_cast<std::uint16_t>(k.g_cb) |
                                        (static_cast<std::uint32_t>(static_cast<std::uint16_t>(k.g_cr)) << 16));
  const __m256i b_k = _mm256_set1_epi32(static_cast<std::uint16_t>(k.b_cb));
  const __m256i alpha = _mm256_set1_epi16(static_cast<std::int16_t>(0xFF00));
  std::size_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x)));
    const __m128i cb8 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb_row + x / 2)));
    const __m128i cr8 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr_row + x / 2)));
    // Each chroma sample serves two neighbouring pixels.
    const __m256i cb = _mm256_sub_epi16(
        _mm256_set_m128i(_mm_unpackhi_epi16(cb8, cb8), _mm_unpacklo_epi16(cb8, cb8)), bias);
    const __m256i cr = _mm256_sub_epi16(
        _mm256_set_m128i(_mm_unpackhi_epi16(cr8, cr8), _mm_unpacklo_epi16(cr8, cr8)), bias);

    const __m256i l_lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(y, one), luma_k);
    const __m256i l_hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(y, one), luma_k);
    const __m256i c_lo = _mm256_unpacklo_epi16(cb, cr);
    const __m256i c_hi = _mm256_unpackhi_epi16(cb, cr);
    const __m256i r = channel(l_lo, l_hi, c_lo, c_hi, r_k);
    const __m256i g = channel(l_lo, l_hi, c_lo, c_hi, g_k);
    const __m256i b = channel(l_lo, l_hi, c_lo, c_hi, b_k);
    const __m256i rg = _mm256_or_si256(r, _mm256_slli_epi16(g, 8));
    const __m256i ba = _mm256_or_si256(b, alpha);
    const __m256i lo = _mm256_unpacklo_epi16(rg, ba);  // pixels 0-3 | 8-11
    const __m256i hi = _mm256_unpackhi_epi16(rg, ba);  // pixels 4-7 | 12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rgba + 4 * x), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rgba + 4 * x + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  return x;
}

bool have_avx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

#endif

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
  const Coefficients& k = coefficients(s);
  const std::size_t width = s.width;
  Bytes out(width * s.height * 4);
  for (std::size_t y = 0; y < s.height; ++y) {
    const std::uint8_t* luma = s.y + y * s.y_stride;
    const std::uint8_t* cb_row = s.cb + (y / 2) * s.cb_stride;
    const std::uint8_t* cr_row = s.cr + (y / 2) * s.cr_stride;
    std::uint8_t* rgba = out.data() + y * width * 4;
    std::size_t done = 0;
#if NIVOR_HAVE_AVX2_PATH
    if (have_avx2()) done = row_avx2(k, luma, cb_row, cr_row, rgba, width);
#endif
    row_scalar(k, luma, cb_row, cr_row, rgba, done, width);
  }
  return out;
}

}  // namespace color
}  // namespace nivor::viewer
