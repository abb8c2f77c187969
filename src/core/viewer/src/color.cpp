#include "nivor/viewer/color.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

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

// Pixels of a run in rows_scalar.
inline constexpr std::size_t kRunPixels = 64;

// The same arithmetic in a shape the compiler turns into vector code of its
// own: a run's chroma terms (with the offset) are made once for both rows,
// each sample's written for both of its pixels, and each row is written as
// whole RGBA words. The rest of a row, past the last whole run, goes pixel
// by pixel.
void rows_scalar(const Coefficients& k, const std::uint8_t* const luma[2], std::size_t rows,
                 const std::uint8_t* cb_row, const std::uint8_t* cr_row, std::uint8_t* const rgba[2],
                 std::size_t from, std::size_t width) {
  std::size_t x0 = from;
  if constexpr (std::endian::native == std::endian::little) {
    const std::int32_t luma_factor = k.luma;
    for (; x0 + kRunPixels <= width; x0 += kRunPixels) {
      std::array<std::int32_t, kRunPixels> red, green, blue;
      for (std::size_t i = 0; i < kRunPixels; ++i) {
        const std::int32_t cb = static_cast<std::int32_t>(cb_row[(x0 + i) / 2]) - 128;
        const std::int32_t cr = static_cast<std::int32_t>(cr_row[(x0 + i) / 2]) - 128;
        red[i] = k.r_cr * cr + k.offset;
        green[i] = k.g_cb * cb + k.g_cr * cr + k.offset;
        blue[i] = k.b_cb * cb + k.offset;
      }
      for (std::size_t row = 0; row < rows; ++row) {
        const std::uint8_t* __restrict y = luma[row] + x0;
        std::array<std::uint32_t, kRunPixels> words;
        for (std::size_t i = 0; i < kRunPixels; ++i) {
          const std::int32_t l = luma_factor * y[i];
          const auto byte = [](std::int32_t v) { return static_cast<std::uint32_t>(std::clamp(v >> 8, 0, 255)); };
          words[i] = byte(l + red[i]) | byte(l + green[i]) << 8 | byte(l + blue[i]) << 16 | 0xFF000000u;
        }
        std::memcpy(rgba[row] + 4 * x0, words.data(), sizeof words);
      }
    }
  }
  for (std::size_t row = 0; row < rows; ++row) row_scalar(k, luma[row], cb_row, cr_row, rgba[row], x0, width);
}

#if NIVOR_HAVE_AVX2_PATH

#define NIVOR_AVX2 __attribute__((target("avx2")))

// The same formula in 16-bit lanes. Each coefficient c × 256 is split as
// 256 a + b with small b, and 298 Y as 256 Y + 42 Y, so that
//   (luma Y + offset + c1 C1 + c2 C2) >> 8
//     = Y + a1 C1 + a2 C2 + ((ly Y + offset + b1 C1 + b2 C2) >> 8)
// exactly (the parts dropped are multiples of 256), and the bracket fits
// in 16 bits.
struct Split {
  std::int16_t a1, b1, a2, b2;
};

constexpr Split split(std::int16_t c1, std::int16_t c2) {
  const auto whole = [](int c) { return static_cast<std::int16_t>(c >= 0 ? (c + 128) / 256 : -((-c + 128) / 256)); };
  return {whole(c1), static_cast<std::int16_t>(c1 - 256 * whole(c1)), whole(c2),
          static_cast<std::int16_t>(c2 - 256 * whole(c2))};
}

// Chroma less 128 lies in -128..127 and the luma product is not negative.
constexpr bool fits_16_bits(const Coefficients& k) {
  const auto bound = [&](Split s) {
    const int chroma = 128 * ((s.b1 < 0 ? -s.b1 : s.b1) + (s.b2 < 0 ? -s.b2 : s.b2));
    return (k.luma - 256) * 255 + k.offset + chroma <= 32'767 && k.offset - chroma >= -32'768;
  };
  return k.luma >= 256 && bound(split(0, k.r_cr)) && bound(split(k.g_cb, k.g_cr)) && bound(split(k.b_cb, 0));
}
static_assert(fits_16_bits(kBt709Video) && fits_16_bits(kBt709Full) && fits_16_bits(kBt601Video) &&
              fits_16_bits(kBt601Full));

// The products are multiply-adds of unsigned bytes with signed bytes, which
// took a fifth off the whole conversion against 16-bit multiplies; every
// factor must then be a signed byte.
constexpr bool byte_factors(const Coefficients& k) {
  const auto byte = [](int f) { return f >= -128 && f <= 127; };
  const auto parts = [&](Split s) { return byte(s.a1) && byte(s.b1) && byte(s.a2) && byte(s.b2); };
  return byte(k.luma - 256) && parts(split(0, k.r_cr)) && parts(split(k.g_cb, k.g_cr)) && parts(split(k.b_cb, 0));
}
static_assert(byte_factors(kBt709Video) && byte_factors(kBt709Full) && byte_factors(kBt601Video) &&
              byte_factors(kBt601Full));

// One channel's chroma parts for 16 pixels: the whole part and the bracket's
// chroma and offset part.
struct ChromaParts {
  __m256i whole, bracket;
};

// factor × C for chroma bytes C held in 16-bit lanes (the high byte zero);
// exact, as 255 times a signed byte fits.
NIVOR_AVX2 inline __m256i times(__m256i c, std::int16_t factor) {
  return _mm256_maddubs_epi16(c, _mm256_set1_epi16(static_cast<std::int16_t>(factor & 0xFF)));
}

// The parts take C - 128: the factor × 128 goes into the added constant.
// R and B take one chroma component, G both.
NIVOR_AVX2 inline ChromaParts one_part(__m256i c, std::int16_t whole, std::int16_t bracket, std::int16_t offset) {
  return {_mm256_add_epi16(times(c, whole), _mm256_set1_epi16(static_cast<std::int16_t>(-128 * whole))),
          _mm256_add_epi16(times(c, bracket), _mm256_set1_epi16(static_cast<std::int16_t>(offset - 128 * bracket)))};
}

NIVOR_AVX2 inline ChromaParts two_parts(__m256i cb, __m256i cr, Split s, std::int16_t offset) {
  const auto whole_bias = static_cast<std::int16_t>(-128 * (s.a1 + s.a2));
  const auto bracket_bias = static_cast<std::int16_t>(offset - 128 * (s.b1 + s.b2));
  return {_mm256_add_epi16(_mm256_add_epi16(times(cb, s.a1), times(cr, s.a2)), _mm256_set1_epi16(whole_bias)),
          _mm256_add_epi16(_mm256_add_epi16(times(cb, s.b1), times(cr, s.b2)), _mm256_set1_epi16(bracket_bias))};
}

// 16-bit values of one channel, not yet clamped.
NIVOR_AVX2 inline __m256i channel16(__m256i y, __m256i y_bracket, const ChromaParts& parts) {
  return _mm256_add_epi16(_mm256_add_epi16(y, parts.whole),
                          _mm256_srai_epi16(_mm256_add_epi16(y_bracket, parts.bracket), 8));
}

// Pixels of a strip whose chroma parts are kept between its rows: 12 KB, so
// they stay in the first-level cache.
inline constexpr std::size_t kStripPixels = 2048;

// The constants of a conversion in 16-bit lanes.
struct Avx2Constants {
  Split r, g, b;
  std::int16_t offset;
  __m256i ly_even, ly_odd, low_bytes, opaque, in_order;
};

NIVOR_AVX2 inline Avx2Constants avx2_constants(const Coefficients& k) {
  // The luma bracket's factor as the even and as the odd byte of each lane;
  // per lane, even pixels are bytes 0-7 after packing, odd ones 8-15.
  return {split(0, k.r_cr), split(k.g_cb, k.g_cr), split(k.b_cb, 0), k.offset,
          _mm256_set1_epi16(static_cast<std::int16_t>(k.luma - 256)),
          _mm256_set1_epi16(static_cast<std::int16_t>((k.luma - 256) << 8)),
          _mm256_set1_epi16(0x00FF),
          _mm256_set1_epi8(static_cast<char>(0xFF)),
          _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,
                           0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15)};
}

using BlockParts = std::array<ChromaParts, 3>;

// The chroma parts of the 32 pixels from x (even) on.
NIVOR_AVX2 inline BlockParts block_parts(const Avx2Constants& c, const std::uint8_t* cb_row,
                                         const std::uint8_t* cr_row, std::size_t x) {
  const __m256i cb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb_row + x / 2)));
  const __m256i cr = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr_row + x / 2)));
  return {one_part(cr, c.r.a2, c.r.b2, c.offset), two_parts(cb, cr, c.g, c.offset),
          one_part(cb, c.b.a1, c.b.b1, c.offset)};
}

// 32 pixels of a row from x (even) on. The 32 luma bytes read as 16-bit
// lanes split into even and odd pixels with a mask and a shift, and lane i of
// each then shares chroma sample i, so the chroma parts serve four pixels.
// Packing even and odd with unsigned saturation clamps to 0..255; a byte
// shuffle puts the pixels back in order.
NIVOR_AVX2 inline void block_avx2(const Avx2Constants& c, const BlockParts& parts, const std::uint8_t* luma,
                                  std::uint8_t* rgba) {
  const auto& [red, green, blue] = parts;
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma));
  const __m256i even = _mm256_and_si256(bytes, c.low_bytes);
  const __m256i odd = _mm256_srli_epi16(bytes, 8);
  const __m256i even_bracket = _mm256_maddubs_epi16(bytes, c.ly_even);
  const __m256i odd_bracket = _mm256_maddubs_epi16(bytes, c.ly_odd);
  const auto bytes_of = [&](const ChromaParts& channel) NIVOR_AVX2 {
    return _mm256_shuffle_epi8(_mm256_packus_epi16(channel16(even, even_bracket, channel),
                                                   channel16(odd, odd_bracket, channel)),
                               c.in_order);
  };
  const __m256i r = bytes_of(red);  // pixels 0-15 | 16-31
  const __m256i g = bytes_of(green);
  const __m256i b = bytes_of(blue);
  const __m256i rg_lo = _mm256_unpacklo_epi8(r, g);  // pixels 0-7 | 16-23
  const __m256i rg_hi = _mm256_unpackhi_epi8(r, g);  // pixels 8-15 | 24-31
  const __m256i ba_lo = _mm256_unpacklo_epi8(b, c.opaque);
  const __m256i ba_hi = _mm256_unpackhi_epi8(b, c.opaque);
  const __m256i p0 = _mm256_unpacklo_epi16(rg_lo, ba_lo);  // 0-3 | 16-19
  const __m256i p1 = _mm256_unpackhi_epi16(rg_lo, ba_lo);  // 4-7 | 20-23
  const __m256i p2 = _mm256_unpacklo_epi16(rg_hi, ba_hi);  // 8-11 | 24-27
  const __m256i p3 = _mm256_unpackhi_epi16(rg_hi, ba_hi);  // 12-15 | 28-31
  auto* dst = reinterpret_cast<__m256i*>(rgba);
  _mm256_storeu_si256(dst, _mm256_permute2x128_si256(p0, p1, 0x20));
  _mm256_storeu_si256(dst + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
  _mm256_storeu_si256(dst + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
  _mm256_storeu_si256(dst + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
}

// Rows sharing a chroma row (one or two), 32 pixels a step. The parts of a
// strip are made first and each row is then written in one run: writing both
// rows 128 bytes at a time was slower on 1080p pictures, whose output does
// not stay in the cache. The rest of a row past the last whole step is
// written by one more step ending at the row's end, overlapping the one
// before: pixel by pixel it made a 1366-wide picture a quarter slower. Rows
// narrower than a step are left to the plain path. Returns how many pixels
// from the start of each row it wrote.
NIVOR_AVX2 std::size_t rows_avx2(const Coefficients& k, const std::uint8_t* const luma[2], std::size_t rows,
                                 const std::uint8_t* cb_row, const std::uint8_t* cr_row, std::uint8_t* const rgba[2],
                                 std::size_t width) {
  if (width < 32) return 0;
  const Avx2Constants c = avx2_constants(k);
  const std::size_t whole = width / 32 * 32;
  for (std::size_t strip = 0; strip < whole; strip += kStripPixels) {
    const std::size_t end = std::min(whole, strip + kStripPixels);
    std::array<BlockParts, kStripPixels / 32> strip_parts;
    for (std::size_t x = strip; x < end; x += 32) strip_parts[(x - strip) / 32] = block_parts(c, cb_row, cr_row, x);
    for (std::size_t row = 0; row < rows; ++row) {
      for (std::size_t x = strip; x < end; x += 32) {
        block_avx2(c, strip_parts[(x - strip) / 32], luma[row] + x, rgba[row] + 4 * x);
      }
    }
  }
  if (whole == width) return width;
  // Even, so that pixel pairs keep their chroma sample: an odd row's last
  // pixel is left over.
  const std::size_t x = (width - 32) & ~std::size_t{1};
  const BlockParts parts = block_parts(c, cb_row, cr_row, x);
  for (std::size_t row = 0; row < rows; ++row) block_avx2(c, parts, luma[row] + x, rgba[row] + 4 * x);
  return x + 32;
}

#define NIVOR_VBMI __attribute__((target("avx2,avx512vl,avx512bw,avx512vbmi")))

// Byte p of the packed channel bytes of pixel p of a step: per lane, even
// pixels first (see block_avx2).
constexpr std::uint8_t packed_at(int p) {
  const int lane = p / 16, q = p % 16;
  return static_cast<std::uint8_t>(16 * lane + (q % 2 == 0 ? q / 2 : 8 + q / 2));
}

// Indices taking pixels first..first+15 from the packed bytes of two
// channels, one byte of each per pixel.
constexpr std::array<std::uint8_t, 32> pair_table(int first) {
  std::array<std::uint8_t, 32> t{};
  for (int k = 0; k < 16; ++k) {
    t[2 * k] = packed_at(first + k);
    t[2 * k + 1] = static_cast<std::uint8_t>(32 + packed_at(first + k));
  }
  return t;
}

// Indices taking words first..first+7 of two vectors in turn.
constexpr std::array<std::uint16_t, 16> word_table(int first) {
  std::array<std::uint16_t, 16> t{};
  for (int i = 0; i < 8; ++i) {
    t[2 * i] = static_cast<std::uint16_t>(first + i);
    t[2 * i + 1] = static_cast<std::uint16_t>(16 + first + i);
  }
  return t;
}

alignas(32) constexpr std::array<std::uint8_t, 32> kPairsLow = pair_table(0);
alignas(32) constexpr std::array<std::uint8_t, 32> kPairsHigh = pair_table(16);
alignas(32) constexpr std::array<std::uint16_t, 16> kWordsLow = word_table(0);
alignas(32) constexpr std::array<std::uint16_t, 16> kWordsHigh = word_table(8);

struct PermuteTables {
  __m256i pairs_low, pairs_high, words_low, words_high;
};

NIVOR_VBMI inline PermuteTables permute_tables() {
  return {_mm256_load_si256(reinterpret_cast<const __m256i*>(kPairsLow.data())),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairsHigh.data())),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(kWordsLow.data())),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(kWordsHigh.data()))};
}

// block_avx2 with two-source byte and word permutes for the interleaving:
// eleven shuffles a step instead of eighteen, where the processor has them
// (in 256-bit registers, so no wider units are woken).
NIVOR_VBMI inline void block_vbmi(const Avx2Constants& c, const PermuteTables& t, const BlockParts& parts,
                                  const std::uint8_t* luma, std::uint8_t* rgba) {
  const auto& [red, green, blue] = parts;
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma));
  const __m256i even = _mm256_and_si256(bytes, c.low_bytes);
  const __m256i odd = _mm256_srli_epi16(bytes, 8);
  const __m256i even_bracket = _mm256_maddubs_epi16(bytes, c.ly_even);
  const __m256i odd_bracket = _mm256_maddubs_epi16(bytes, c.ly_odd);
  const auto packed = [&](const ChromaParts& channel) NIVOR_VBMI {
    return _mm256_packus_epi16(channel16(even, even_bracket, channel), channel16(odd, odd_bracket, channel));
  };
  const __m256i r = packed(red);
  const __m256i g = packed(green);
  const __m256i b = packed(blue);
  const __m256i rg_low = _mm256_permutex2var_epi8(r, t.pairs_low, g);  // pixels 0-15
  const __m256i rg_high = _mm256_permutex2var_epi8(r, t.pairs_high, g);  // 16-31
  const __m256i ba_low = _mm256_permutex2var_epi8(b, t.pairs_low, c.opaque);
  const __m256i ba_high = _mm256_permutex2var_epi8(b, t.pairs_high, c.opaque);
  auto* dst = reinterpret_cast<__m256i*>(rgba);
  _mm256_storeu_si256(dst, _mm256_permutex2var_epi16(rg_low, t.words_low, ba_low));
  _mm256_storeu_si256(dst + 1, _mm256_permutex2var_epi16(rg_low, t.words_high, ba_low));
  _mm256_storeu_si256(dst + 2, _mm256_permutex2var_epi16(rg_high, t.words_low, ba_high));
  _mm256_storeu_si256(dst + 3, _mm256_permutex2var_epi16(rg_high, t.words_high, ba_high));
}

// rows_avx2 step for step, with block_vbmi.
NIVOR_VBMI std::size_t rows_vbmi(const Coefficients& k, const std::uint8_t* const luma[2], std::size_t rows,
                                 const std::uint8_t* cb_row, const std::uint8_t* cr_row, std::uint8_t* const rgba[2],
                                 std::size_t width) {
  if (width < 32) return 0;
  const Avx2Constants c = avx2_constants(k);
  const PermuteTables t = permute_tables();
  const std::size_t whole = width / 32 * 32;
  for (std::size_t strip = 0; strip < whole; strip += kStripPixels) {
    const std::size_t end = std::min(whole, strip + kStripPixels);
    std::array<BlockParts, kStripPixels / 32> strip_parts;
    for (std::size_t x = strip; x < end; x += 32) strip_parts[(x - strip) / 32] = block_parts(c, cb_row, cr_row, x);
    for (std::size_t row = 0; row < rows; ++row) {
      for (std::size_t x = strip; x < end; x += 32) {
        block_vbmi(c, t, strip_parts[(x - strip) / 32], luma[row] + x, rgba[row] + 4 * x);
      }
    }
  }
  if (whole == width) return width;
  const std::size_t x = (width - 32) & ~std::size_t{1};
  const BlockParts parts = block_parts(c, cb_row, cr_row, x);
  for (std::size_t row = 0; row < rows; ++row) block_vbmi(c, t, parts, luma[row] + x, rgba[row] + 4 * x);
  return x + 32;
}

bool have_vbmi() {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512vl") &&
                                __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  return available;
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

std::vector<Path> paths() {
  std::vector<Path> out{Path::scalar};
#if NIVOR_HAVE_AVX2_PATH
  if (have_avx2()) out.push_back(Path::avx2);
  if (have_vbmi()) out.push_back(Path::avx2_vbmi);
#endif
  return out;
}

std::optional<PixelBytes> to_rgba(const YuvSource& s, Path path) {
  if (!source_fits(s)) return std::nullopt;
  const Coefficients& k = coefficients(s);
  const std::size_t width = s.width;
  PixelBytes out(width * s.height * 4);
  for (std::size_t y = 0; y < s.height; y += 2) {
    const std::uint8_t* cb_row = s.cb + (y / 2) * s.cb_stride;
    const std::uint8_t* cr_row = s.cr + (y / 2) * s.cr_stride;
    const std::size_t rows = std::min<std::size_t>(2, s.height - y);
    const std::uint8_t* const luma[2] = {s.y + y * s.y_stride, s.y + (y + rows - 1) * s.y_stride};
    std::uint8_t* const rgba[2] = {out.data() + y * width * 4, out.data() + (y + rows - 1) * width * 4};
    std::size_t done = 0;
#if NIVOR_HAVE_AVX2_PATH
    if (path == Path::avx2 && have_avx2()) done = rows_avx2(k, luma, rows, cb_row, cr_row, rgba, width);
    if (path == Path::avx2_vbmi && have_vbmi()) done = rows_vbmi(k, luma, rows, cb_row, cr_row, rgba, width);
#endif
    rows_scalar(k, luma, rows, cb_row, cr_row, rgba, done, width);
  }
  return out;
}

Path chosen_path() {
  static const Path chosen = paths().back();
  return chosen;
}

const char* path_name(Path path) {
  switch (path) {
    case Path::scalar: return "scalar";
    case Path::avx2: return "avx2";
    case Path::avx2_vbmi: return "avx2+vbmi";
  }
  return "scalar";
}

std::optional<PixelBytes> to_rgba(const YuvSource& s) { return to_rgba(s, chosen_path()); }

}  // namespace color
}  // namespace nivor::viewer
