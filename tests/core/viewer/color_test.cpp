#include "nivor/viewer/color.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <utility>

namespace nivor::viewer {
namespace {

// Planes of one colour, with padding at the end of every row.
struct Planes {
  Bytes y, cb, cr;
  std::uint32_t width, height;
  std::size_t y_stride, c_stride;

  YuvSource source() const {
    return {y.data(), y.size(), y_stride, cb.data(), cb.size(), c_stride,
            cr.data(), cr.size(), c_stride, width, height};
  }
};

Planes planes(std::uint32_t width, std::uint32_t height, std::uint8_t y, std::uint8_t cb,
              std::uint8_t cr) {
  Planes p{{}, {}, {}, width, height, width + 8u, (width + 1) / 2 + 4u};
  p.y.assign(p.y_stride * height, y);
  p.cb.assign(p.c_stride * ((height + 1) / 2), cb);
  p.cr.assign(p.c_stride * ((height + 1) / 2), cr);
  return p;
}

Planes noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  Planes p = planes(width, height, 0, 0, 0);
  std::mt19937 random(seed);
  // Video range, as a decoder gives it.
  for (auto& b : p.y) b = static_cast<std::uint8_t>(16 + random() % 220);
  for (auto& b : p.cb) b = static_cast<std::uint8_t>(16 + random() % 225);
  for (auto& b : p.cr) b = static_cast<std::uint8_t>(16 + random() % 225);
  return p;
}

constexpr std::pair<Range, Matrix> kKinds[] = {
    {Range::video, Matrix::bt709}, {Range::full, Matrix::bt709}, {Range::video, Matrix::bt601}, {Range::full, Matrix::bt601}};

TEST(ToRgba, StudioRangeColoursGiveTheirRgb) {
  struct Case {
    std::uint8_t y, cb, cr;
    std::array<std::uint8_t, 4> rgba;
  };
  const Case cases[] = {
      {16, 128, 128, {0, 0, 0, 255}},
      {235, 128, 128, {255, 255, 255, 255}},
      {16, 128, 240, {201, 0, 0, 255}},
      {63, 102, 240, {255, 1, 0, 255}},  // red through NV12 and back
      {32, 240, 118, {1, 0, 255, 255}},  // blue
  };
  for (const auto& c : cases) {
    const Planes p = planes(4, 2, c.y, c.cb, c.cr);
    auto rgba = color::to_rgba(p.source());
    ASSERT_TRUE(rgba);
    ASSERT_EQ(rgba->size(), 32u);
    for (std::size_t i = 0; i < rgba->size(); i += 4) {
      EXPECT_EQ((std::array{(*rgba)[i], (*rgba)[i + 1], (*rgba)[i + 2], (*rgba)[i + 3]}), c.rgba)
          << int{c.y} << "/" << int{c.cb} << "/" << int{c.cr};
    }
  }
}

// The real-valued conversion, which the integer one must follow to within a
// level everywhere, the clamped corners of the YCbCr cube included.
std::array<double, 3> exact(std::uint8_t y, std::uint8_t cb, std::uint8_t cr, Range range, Matrix matrix) {
  const double kr = matrix == Matrix::bt709 ? 0.2126 : 0.299;
  const double kb = matrix == Matrix::bt709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  const bool video = range == Range::video;
  const double l = video ? (y - 16) * 255.0 / 219 : y;
  const double u = (cb - 128) * (video ? 255.0 / 224 : 1.0);
  const double v = (cr - 128) * (video ? 255.0 / 224 : 1.0);
  const auto clamp = [](double c) { return std::clamp(c, 0.0, 255.0); };
  return {clamp(l + 2 * (1 - kr) * v), clamp(l - 2 * kb * (1 - kb) / kg * u - 2 * kr * (1 - kr) / kg * v),
          clamp(l + 2 * (1 - kb) * u)};
}

TEST(ToRgba, EveryInputIsWithinOneLevelOfTheExactFormula) {
  // Every path this processor has; 2046 wide, so a vector path leaves a tail
  // to the narrower ones. Luma runs through all values along a row; along a
  // chroma row come eight Cb, each with 128 Cr.
  constexpr std::uint32_t kWidth = 2046;
  constexpr std::uint32_t kHeight = 8;
  Planes p = planes(kWidth, kHeight, 0, 0, 0);
  for (std::size_t row = 0; row < kHeight; ++row) {
    for (std::size_t x = 0; x < kWidth; ++x) p.y[row * p.y_stride + x] = static_cast<std::uint8_t>(x * 7 + row * 3);
  }
  for (const auto path : color::paths()) {
  for (auto [range, matrix] : kKinds) {
    double worst = 0;
    for (std::uint32_t cb = 0; cb < 256; cb += 8) {  // and the next seven along a row
      for (std::size_t row = 0; row < kHeight / 2; ++row) {
        for (std::size_t j = 0; j < (kWidth + 1) / 2; ++j) {
          p.cb[row * p.c_stride + j] = static_cast<std::uint8_t>(cb + j / 128);
          p.cr[row * p.c_stride + j] = static_cast<std::uint8_t>(j + row * 37);
        }
      }
      YuvSource source = p.source();
      source.range = range;
      source.matrix = matrix;
      const auto rgba = color::to_rgba(source, path);
      ASSERT_TRUE(rgba);
      for (std::size_t row = 0; row < kHeight; ++row) {
        for (std::size_t x = 0; x < kWidth; ++x) {
          const std::size_t c = (row / 2) * p.c_stride + x / 2;
          const auto want = exact(p.y[row * p.y_stride + x], p.cb[c], p.cr[c], range, matrix);
          const std::uint8_t* got = rgba->data() + (row * kWidth + x) * 4;
          for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(got[k] - want[k]));
          ASSERT_EQ(got[3], 255);
        }
      }
    }
    EXPECT_LE(worst, 1.0) << "path " << static_cast<int>(path) << (range == Range::full ? ", full " : ", video ")
                          << (matrix == Matrix::bt709 ? 709 : 601);
  }
  }
}

// Wider than the vector paths' strips of 2048 pixels, with a tail for the
// narrower paths and an odd last row.
TEST(ToRgba, WidePicturesGiveTheSameBytesOnEveryPath) {
  const Planes p = noise(4606, 5, 3);
  const auto scalar = color::to_rgba(p.source(), color::Path::scalar);
  ASSERT_TRUE(scalar);
  for (const auto path : color::paths()) {
    EXPECT_EQ(color::to_rgba(p.source(), path), scalar) << "path " << color::path_name(path);
  }
  // The path picked on this processor is one it has.
  const auto paths = color::paths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), color::chosen_path()), paths.end());
  EXPECT_EQ(color::to_rgba(p.source()), scalar);

  // Every byte value, in every range and matrix: the vector paths' products
  // stay exact at the extremes too.
  Planes any = noise(4606, 5, 4);
  std::mt19937 random(5);
  for (Bytes* plane : {&any.y, &any.cb, &any.cr}) {
    for (auto& b : *plane) b = static_cast<std::uint8_t>(random());
  }
  for (auto [range, matrix] : kKinds) {
    YuvSource source = any.source();
    source.range = range;
    source.matrix = matrix;
    const auto want = color::to_rgba(source, color::Path::scalar);
    for (const auto path : color::paths()) {
      EXPECT_EQ(color::to_rgba(source, path), want)
          << "path " << color::path_name(path) << (range == Range::full ? ", full " : ", video ")
          << (matrix == Matrix::bt709 ? 709 : 601);
    }
  }
}

// Widths about a vector step and its multiples, odd ones included. Planes
// are tight, with no padding after any row, so that a read past a plane's
// end shows under the sanitizer, and start one byte off alignment.
TEST(ToRgba, EveryWidthGivesTheSameBytesOnEveryPath) {
  std::mt19937 random(11);
  for (std::uint32_t width : {1u, 31u, 32u, 33u, 34u, 63u, 64u, 65u, 95u, 1366u, 1367u, 2079u}) {
    for (std::uint32_t height : {1u, 3u, 4u}) {
      const std::size_t chroma_width = (width + 1) / 2;
      const std::size_t chroma_size = chroma_width * ((height + 1) / 2);
      Bytes y(1 + std::size_t{width} * height), cb(1 + chroma_size), cr(1 + chroma_size);
      for (Bytes* plane : {&y, &cb, &cr}) {
        for (auto& b : *plane) b = static_cast<std::uint8_t>(random());
      }
      const YuvSource source{y.data() + 1, y.size() - 1, width,        cb.data() + 1, chroma_size,
                             chroma_width, cr.data() + 1, chroma_size, chroma_width,  width, height};
      const auto want = color::to_rgba(source, color::Path::scalar);
      ASSERT_TRUE(want);
      for (const auto path : color::paths()) {
        EXPECT_EQ(color::to_rgba(source, path), want) << color::path_name(path) << " " << width << "x" << height;
      }
    }
  }
}

TEST(ToRgba, OddSidesAreConverted) {
  const Planes p = noise(5, 3, 9);
  auto rgba = color::to_rgba(p.source());
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba->size(), 5u * 3 * 4);
}

TEST(ToRgba, SourcesThatDoNotFitAreRefused) {
  struct Case {
    const char* name;
    void (*change)(YuvSource&);
  };
  const Case cases[] = {
      {"zero width", [](YuvSource& s) { s.width = 0; }},
      {"width over 8192", [](YuvSource& s) { s.width = 8194; }},
      {"more pixels than 7680 x 4320", [](YuvSource& s) { s.width = 8192, s.height = 4100; }},
      {"luma rows narrower than the width", [](YuvSource& s) { s.y_stride = s.width - 1; }},
      {"chroma rows too narrow", [](YuvSource& s) { s.cb_stride = s.width / 2 - 1; }},
      {"luma one byte short", [](YuvSource& s) { s.y_length = s.y_stride * (s.height - 1) + s.width - 1; }},
      {"chroma one byte short", [](YuvSource& s) { s.cr_length = s.cr_stride * (s.height / 2 - 1) + s.width / 2 - 1; }},
      {"no chroma plane", [](YuvSource& s) { s.cb = nullptr; }},
      {"stride that overflows", [](YuvSource& s) { s.y_stride = SIZE_MAX / 2; }},
  };
  const Planes p = noise(16, 8, 1);
  for (const auto& c : cases) {
    YuvSource source = p.source();
    c.change(source);
    EXPECT_FALSE(color::source_fits(source)) << c.name;
    EXPECT_FALSE(color::to_rgba(source)) << c.name;
  }
  // Exactly long enough (no padding after the last row) is fine.
  YuvSource tight = p.source();
  tight.y_length = tight.y_stride * 7 + 16;
  tight.cb_length = tight.cb_stride * 3 + 8;
  EXPECT_TRUE(color::to_rgba(tight));
}

}  // namespace
}  // namespace nivor::viewer
