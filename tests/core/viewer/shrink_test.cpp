/*
 * Tests picture shrinking from the inside out: the weights each output pixel gives its source
 * pixels, the rounding of weighted sums to bytes, then whole pictures. Weights are fixed point,
 * with 16,384 standing for one. Later tests hold two shortcuts to exact bytes: refiltering only a
 * changed area must equal filtering everything, and each path must equal the scalar one.
 */
#include "nivor/viewer/shrink.h"

#include <gtest/gtest.h>

#include <random>

namespace nivor::viewer::shrink {
namespace {

// The generator's sequence is fixed by the C++ standard and no distribution is used, so a seed
// gives the same picture on every platform. Alpha is random too.
Picture noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  Picture p{PixelBytes(std::size_t{width} * height * 4, 0), width, height};
  for (auto& b : p.pixels) b = static_cast<std::uint8_t>(random());
  return p;
}

// Each entry is the first source index, then one weight for each source pixel from there on.
TEST(Taps, FourToTwoTakesPairsAtHalfWeight) {
  const std::vector<Taps> expected = {{0, {8192, 8192}}, {2, {8192, 8192}}};
  EXPECT_EQ(taps(2, 2.0, 4), expected);
}

// Output 0 covers sources 0 to 1.5: all of pixel 0 and half of pixel 1. That is 1 / 1.5 and 0.5 /
// 1.5 of 16,384, rounded to 10923 and 5461.
TEST(Taps, ThreeToTwoSplitsTheMiddleSourceAndSumsToOne) {
  const std::vector<Taps> expected = {{0, {10923, 5461}}, {1, {5461, 10923}}};
  EXPECT_EQ(taps(2, 1.5, 3), expected);
}

TEST(Taps, EveryOutputSumsToOneForAwkwardScales) {
  for (auto [in, out] : {std::pair{1920u, 1366u}, {1080u, 7u}, {7u, 3u}, {1000u, 999u}}) {
    const auto all = taps(out, static_cast<double>(in) / out, in);
    ASSERT_EQ(all.size(), out);
    for (const auto& tap : all) {
      std::uint64_t sum = 0;
      for (auto w : tap.weights) sum += w;
      EXPECT_EQ(sum, 16'384u);
      // No tap may reach past the last source pixel, or filtering would read outside the row or
      // column.
      EXPECT_LE(tap.first + tap.weights.size(), in);
    }
  }
  // No source pixels or a zero scale must give an empty list.
  EXPECT_TRUE(taps(2, 2.0, 0).empty());
  EXPECT_TRUE(taps(2, 0.0, 4).empty());
}

// In units of 16,384, 8191 is just under a half and gives 0, 8192 is exactly a half and gives 1,
// and 300 is held at 255.
TEST(Blend, RoundsAndSaturates) {
  EXPECT_EQ(blend({0, 8191, 8192, 16'384 * 300}, 8192), (std::array<std::uint8_t, 4>{0, 0, 1, 255}));
}

TEST(Shrink, OutOfRangeOrSameSizeReturnsAnUnchangedCopy) {
  const Picture p = noise(6, 4, 1);
  EXPECT_EQ(shrink(p, 6, 4), p);
  EXPECT_EQ(shrink(p, 7, 4), p);
  EXPECT_EQ(shrink(p, 0, 2), p);
  EXPECT_EQ(shrink(p, 3, 0), p);
  // One byte short of width × height × 4: such a picture comes back as it is, even though the
  // target size is valid.
  Picture wrong = p;
  wrong.pixels.pop_back();
  EXPECT_EQ(shrink(wrong, 3, 2), wrong);
}

TEST(Shrink, OnePixelTargetAveragesTheWholePicture) {
  Picture p{PixelBytes(3 * 2 * 4, 0), 3, 2};
  const std::uint8_t reds[6] = {0, 1, 2, 3, 4, 6};  // mean 16/6 = 2.67 -> 3
  for (std::size_t i = 0; i < 6; ++i) {
    p.pixels[i * 4] = reds[i];
    p.pixels[i * 4 + 3] = 255;
  }
  // Rounding after each pass gives 3 in either order: rows average to 1 and 4, then 2.5 rounds up;
  // columns average to 2, 3 and 4, then 3.
  EXPECT_EQ(shrink(p, 1, 1).pixels, (PixelBytes{3, 0, 0, 255}));
}

TEST(Shrink, WholeRatiosGiveTheRoundedAreaAverage) {
  const Picture p = noise(96, 60, 4);
  // Each factor divides 96 or 60 exactly, so an output covers whole source pixels and a plain mean
  // is its reference. The last pair leaves the width as it is and shrinks only the height.
  for (auto [fx, fy] : {std::pair{2u, 2u}, {3u, 3u}, {4u, 5u}, {1u, 3u}}) {
    const std::uint32_t w = 96 / fx, h = 60 / fy;
    const Picture out = shrink(p, w, h);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    ASSERT_EQ(out.pixels.size(), std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        for (std::uint32_t c = 0; c < 4; ++c) {
          std::uint32_t sum = 0;
          for (std::uint32_t j = 0; j < fy; ++j) {
            for (std::uint32_t i = 0; i < fx; ++i) sum += p.pixels[((y * fy + j) * 96 + x * fx + i) * 4 + c];
          }
          const double mean = static_cast<double>(sum) / (fx * fy);
          // Each of the two passes rounds to a byte.
          ASSERT_NEAR(out.pixels[(y * w + x) * 4 + c], mean, 1.0) << fx << "x" << fy;
        }
      }
    }
  }
}

// Weights summing to 16,384 turn a flat value v into v × 16,384, which scales back to v, even at
// ratios as uneven as 40 to 17 and 30 to 11.
TEST(Shrink, UniformPictureStaysUniform) {
  Picture p{PixelBytes(40 * 30 * 4, 0), 40, 30};
  for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
    p.pixels[i] = 10, p.pixels[i + 1] = 200, p.pixels[i + 2] = 77, p.pixels[i + 3] = 255;
  }
  const Picture out = shrink(p, 17, 11);
  ASSERT_EQ(out.pixels.size(), 17u * 11 * 4);
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
    ASSERT_EQ((Bytes{out.pixels.begin() + i, out.pixels.begin() + i + 4}), (Bytes{10, 200, 77, 255}));
  }
}

// Shrinking again only where a picture changed gives the bytes of shrinking
// all of it, for changes at edges, inside and across source pixels that
// several outputs share.
TEST(Shrink, RefilteringAChangedAreaGivesTheWholeFilter) {
  // The changed area runs from x0, y0 up to but not including x1, y1.
  struct Case {
    std::uint32_t width, height, x0, y0, x1, y1;
  };
  const Picture before = noise(97, 61, 7);
  // In the third case an output spans 97 / 40 = 2.425 columns, so changed columns 30 to 37 touch
  // outputs 12 to 15. Output 15 covers 36.375 to 38.8 and so also needs column 38, which did not
  // change.
  for (const Case c : {Case{40, 25, 0, 0, 1, 1}, Case{40, 25, 96, 60, 97, 61}, Case{40, 25, 30, 10, 38, 26},
                       Case{73, 59, 12, 5, 13, 60}, Case{1, 1, 50, 50, 51, 51}, Case{96, 61, 0, 30, 97, 31}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.x0) + "," +
                 std::to_string(c.y0));
    Picture after = before;
    const Picture other = noise(97, 61, 8);
    for (std::uint32_t y = c.y0; y < c.y1; ++y) {
      for (std::size_t i = (std::size_t{y} * 97 + c.x0) * 4; i < (std::size_t{y} * 97 + c.x1) * 4; ++i) {
        after.pixels[i] = other.pixels[i];
      }
    }
    Picture shrunk = shrink::filter(before, c.width, c.height);
    // The refilter gets the whole new picture but updates the old result in place; an output it
    // missed would keep bytes of the old picture.
    shrink::refilter(after, shrunk, c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(shrunk, shrink::filter(after, c.width, c.height));
  }
}

// Every code path gives the scalar path's bytes, whole and refiltered, for
// whole and awkward ratios, odd widths, one-pixel sides and changes at the
// edges; the noise reaches 0 and 255 in every channel.
TEST(Shrink, EveryPathGivesTheScalarBytes) {
  struct Case {
    std::uint32_t src_width, src_height, width, height, x0, y0, x1, y1;
  };
  const Case cases[] = {
      {1280, 800, 1000, 625, 0, 0, 1280, 800}, {1280, 800, 1107, 693, 600, 400, 700, 410},
      {1280, 800, 640, 400, 1270, 790, 1280, 800}, {1280, 800, 333, 211, 0, 0, 3, 800},
      {97, 61, 96, 60, 95, 0, 97, 61},           {97, 61, 1, 1, 0, 0, 1, 1},
      {97, 61, 3, 61, 40, 20, 41, 21},           {2, 5, 1, 3, 1, 4, 2, 5},
      {1, 9, 1, 4, 0, 0, 1, 9},                  {7, 1, 2, 1, 6, 0, 7, 1},
      {17, 13, 16, 12, 16, 12, 17, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.src_width) + "x" + std::to_string(c.src_height) + " to " + std::to_string(c.width) +
                 "x" + std::to_string(c.height));
    const Picture before = noise(c.src_width, c.src_height, 11);
    Picture after = before;
    const Picture other = noise(c.src_width, c.src_height, 12);
    for (std::uint32_t y = c.y0; y < c.y1; ++y) {
      for (std::size_t i = (std::size_t{y} * c.src_width + c.x0) * 4; i < (std::size_t{y} * c.src_width + c.x1) * 4;
           ++i) {
        after.pixels[i] = other.pixels[i];
      }
    }
    // The scalar result of the changed picture is the reference for both checks of each path.
    const Picture whole = filter(after, c.width, c.height, Path::scalar);
    for (const Path path : paths()) {
      SCOPED_TRACE(static_cast<int>(path));
      EXPECT_EQ(filter(after, c.width, c.height, path), whole);
      // Starting from scalar bytes mixes the two paths in one picture, so a path that rounds
      // differently shows up inside the refiltered area.
      Picture shrunk = filter(before, c.width, c.height, Path::scalar);
      refilter(after, shrunk, c.x0, c.y0, c.x1, c.y1, path);
      EXPECT_EQ(shrunk, whole);
    }
  }
}

}  // namespace
}  // namespace nivor::viewer::shrink
