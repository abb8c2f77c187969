/*
 * Checks the conversion of four-byte pixels to NV12, whole and by rows, and the halving of
 * pictures. Expected values are either worked out by hand or come from reference_nv12, a slow and
 * plain version of the same integer formulas. Noise pictures use fixed seeds, so a mismatch shows
 * up again on the next run.
 */
#include "nivor/host/color.h"

#include <gtest/gtest.h>

#include <random>

namespace nivor::host::color {
namespace {

// Pixels are stored as blue, green, red and a fourth byte, set to 255 here. The width is widened
// first so that the size is not computed in 32 bits where size_t is larger.
Picture solid(std::uint32_t width, std::uint32_t height, std::uint8_t b, std::uint8_t g,
              std::uint8_t r) {
  Picture p{Bytes(std::size_t{width} * height * 4), width, height};
  for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
    p.pixels[i] = b;
    p.pixels[i + 1] = g;
    p.pixels[i + 2] = r;
    p.pixels[i + 3] = 255;
  }
  return p;
}

Picture noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  Picture p{Bytes(std::size_t{width} * height * 4), width, height};
  for (auto& b : p.pixels) b = static_cast<std::uint8_t>(random());
  return p;
}

// The formulas written out plainly, with signed floor division.
int floor_div256(int v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); }

// Lays out w * h luma bytes, then h / 2 rows of w bytes holding Cb and Cr in turn, which makes 3/2
// of a byte per pixel. Both sides must be even, as each chroma pair covers a block of two by two.
Bytes reference_nv12(const Picture& p) {
  const std::size_t w = p.width;
  const std::size_t h = p.height;
  Bytes out(w * h * 3 / 2);
  auto at = [&](std::size_t x, std::size_t y, int c) { return int{p.pixels[(y * w + x) * 4 + c]}; };
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      // The weights add up to 220, so white gives (220 * 255 + 128) >> 8 = 219, plus 16 is 235,
      // the top of the range.
      out[y * w + x] = static_cast<std::uint8_t>(16 + ((47 * at(x, y, 2) + 157 * at(x, y, 1) + 16 * at(x, y, 0) + 128) >> 8));
    }
  }
  for (std::size_t y = 0; y < h / 2; ++y) {
    for (std::size_t k = 0; k < w / 2; ++k) {
      int avg[3];
      for (int c = 0; c < 3; ++c) {
        avg[c] = (at(2 * k, 2 * y, c) + at(2 * k + 1, 2 * y, c) + at(2 * k, 2 * y + 1, c) +
                  at(2 * k + 1, 2 * y + 1, c) + 2) >> 2;
      }
      const int b = avg[0], g = avg[1], r = avg[2];
      // Floor and truncation differ below zero. For pure red the sum is -26 * 255 + 128 = -6502,
      // which floors to -26 and gives Cb 102; truncation would give -25 and 103.
      out[w * h + y * w + 2 * k] = static_cast<std::uint8_t>(128 + floor_div256(-26 * r - 86 * g + 112 * b + 128));
      out[w * h + y * w + 2 * k + 1] = static_cast<std::uint8_t>(128 + floor_div256(112 * r - 102 * g - 10 * b + 128));
    }
  }
  return out;
}

struct ColourCase {
  const char* name;
  std::uint8_t b, g, r;
  std::uint8_t y, cb, cr;
};

TEST(ToNv12, PrimariesAndGreysGiveTheirStudioRangeValues) {
  const ColourCase cases[] = {
      {"black", 0, 0, 0, 16, 128, 128},     {"white", 255, 255, 255, 235, 128, 128},
      {"red", 0, 0, 255, 63, 102, 240},     {"green", 0, 255, 0, 172, 42, 26},
      {"blue", 255, 0, 0, 32, 240, 118},    {"grey", 128, 128, 128, 126, 128, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    to_nv12(solid(4, 2, c.b, c.g, c.r), out);
    // Four by two pixels make 8 luma bytes and two Cb/Cr pairs, 12 bytes in all.
    ASSERT_EQ(out.size(), 12u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], c.y);
    EXPECT_EQ(out[8], c.cb);
    EXPECT_EQ(out[9], c.cr);
    EXPECT_EQ(out[10], c.cb);
    EXPECT_EQ(out[11], c.cr);
  }
}

TEST(ToNv12, ChromaAveragesTheBlockBeforeConverting) {
  // One red pixel and three black ones: red averages to 64, so Cb 122, Cr 156
  // (taking any single pixel would give 102/240 or 128/128).
  Picture p = solid(2, 2, 0, 0, 0);
  p.pixels[2] = 255;
  Bytes out;
  to_nv12(p, out);
  EXPECT_EQ(out[0], 63);
  EXPECT_EQ(out[1], 16);
  // With red at 64, Cb is 128 + (-1664 + 128) / 256 = 122, and Cr is 128 plus 7296 / 256 floored
  // to 28, so 156.
  EXPECT_EQ(out[4], 122);
  EXPECT_EQ(out[5], 156);
}

TEST(ToNv12, MatchesThePlainFormulasOnEverySizeAndTail) {
  Bytes out(7, 0xAA);  // a reused buffer of the wrong size
  // Only 16 is a multiple of 16. The other widths leave 2 or 6 pixels over, so code that works on
  // wide groups must also get its tail right.
  for (std::uint32_t width : {2u, 6u, 16u, 34u, 66u, 130u}) {
    for (std::uint32_t height : {2u, 4u, 10u}) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
      // The heights stay below 31, so each size gets a seed of its own.
      const Picture p = noise(width, height, width * 31 + height);
      to_nv12(p, out);
      ASSERT_EQ(out, reference_nv12(p));
    }
  }
}

// Rows converted again over an older conversion give the conversion of the
// new picture, whatever rows the band starts and ends on.
TEST(ToNv12, ConvertingChangedRowsGivesTheWholeConversion) {
  struct Band {
    std::uint32_t first, end;
  };
  // The end row is exclusive. Band 3 to 5 changes rows 3 and 4, which lie in two different chroma
  // blocks (rows 2 and 3, rows 4 and 5), so both must be averaged again together with their
  // unchanged rows.
  for (const Band band : {Band{0, 2}, Band{3, 5}, Band{4, 10}, Band{9, 10}}) {
    SCOPED_TRACE(std::to_string(band.first) + ".." + std::to_string(band.end));
    const Picture before = noise(66, 10, 5);
    Picture after = before;
    const Picture other = noise(66, 10, 6);
    const std::size_t stride = 66 * 4;
    std::copy(other.pixels.begin() + static_cast<std::ptrdiff_t>(band.first * stride),
              other.pixels.begin() + static_cast<std::ptrdiff_t>(band.end * stride),
              after.pixels.begin() + static_cast<std::ptrdiff_t>(band.first * stride));
    Bytes out;
    // Fills the buffer with the old picture first. The rows call then has to refresh what the band
    // touches and leave the rest as it was.
    to_nv12(before, out);
    to_nv12_rows(after, out, band.first, band.end);
    ASSERT_EQ(out, reference_nv12(after));
  }
}

TEST(Halve, AveragesTwoByTwoAndDropsTheOddEdge) {
  Picture source = noise(5, 3, 7);
  // Starts with the wrong size and zero sides, so halve() has to set all three itself.
  Picture half{Bytes(3, 9), 0, 0};
  halve(source, half);
  ASSERT_EQ(half.width, 2u);
  ASSERT_EQ(half.height, 1u);
  ASSERT_EQ(half.pixels.size(), 8u);
  for (std::size_t x = 0; x < 2; ++x) {
    for (std::size_t c = 0; c < 4; ++c) {
      // The source is 5 pixels wide, so its fifth column and third row never enter an expected
      // value. The fourth byte of a pixel is averaged like the colours.
      auto s = [&](std::size_t sx, std::size_t sy) { return int{source.pixels[(sy * 5 + sx) * 4 + c]}; };
      const int expected = (s(2 * x, 0) + s(2 * x + 1, 0) + s(2 * x, 1) + s(2 * x + 1, 1) + 2) >> 2;
      EXPECT_EQ(half.pixels[x * 4 + c], expected);
    }
  }
}

TEST(Halve, RoundsHalfUp) {
  Picture source{Bytes(16), 2, 2};
  const std::uint8_t first[4] = {1, 2, 2, 2};   // average 1.75 -> 2
  const std::uint8_t second[4] = {1, 1, 1, 2};  // average 1.25 -> 1
  for (std::size_t px = 0; px < 4; ++px) {
    // Blue and green carry one series each, so a single picture tests both: (7 + 2) >> 2 = 2 and
    // (5 + 2) >> 2 = 1.
    source.pixels[px * 4] = first[px];
    source.pixels[px * 4 + 1] = second[px];
  }
  Picture half;
  halve(source, half);
  EXPECT_EQ(half.pixels[0], 2);
  EXPECT_EQ(half.pixels[1], 1);
}

}  // namespace
}  // namespace nivor::host::color
