#include "nivor/viewer/color.h"

#include <gtest/gtest.h>

#include <random>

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

TEST(ToRgba, LibyuvGivesTheNamedColoursAndStaysCloseElsewhere) {
  const Planes red = planes(4, 2, 16, 128, 240);
  auto rgba = yuv::to_rgba(red.source());
  ASSERT_TRUE(rgba);
  EXPECT_EQ((Bytes{rgba->begin(), rgba->begin() + 4}), (Bytes{201, 0, 0, 255}));
  for (std::uint8_t y : {16, 235}) {
    const std::uint8_t level = y == 16 ? 0 : 255;
    auto grey = yuv::to_rgba(planes(2, 2, y, 128, 128).source());
    ASSERT_TRUE(grey);
    EXPECT_EQ((Bytes{grey->begin(), grey->begin() + 4}), (Bytes{level, level, level, 255}));
  }

  // Colours that came from RGB; libyuv's fixed point differs from the exact
  // formula by a few levels, most in saturated blue.
  std::mt19937 random(5);
  Planes p = planes(64, 2, 0, 0, 0);
  for (std::size_t k = 0; k < 32; ++k) {
    const int r = random() % 256, g = random() % 256, b = random() % 256;
    const auto luma = static_cast<std::uint8_t>(16 + ((47 * r + 157 * g + 16 * b + 128) >> 8));
    for (std::size_t row = 0; row < 2; ++row) {
      p.y[row * p.y_stride + 2 * k] = luma;
      p.y[row * p.y_stride + 2 * k + 1] = luma;
    }
    p.cb[k] = static_cast<std::uint8_t>(128 + ((-26 * r - 86 * g + 112 * b + 128) >> 8));
    p.cr[k] = static_cast<std::uint8_t>(128 + ((112 * r - 102 * g - 10 * b + 128) >> 8));
  }
  auto fast = yuv::to_rgba(p.source());
  auto exact = color::to_rgba(p.source());
  ASSERT_TRUE(fast);
  ASSERT_TRUE(exact);
  ASSERT_EQ(fast->size(), exact->size());
  double total = 0;
  for (std::size_t i = 0; i < fast->size(); ++i) {
    const int d = std::abs(int{(*fast)[i]} - int{(*exact)[i]});
    EXPECT_LE(d, 16) << i;
    total += d;
  }
  EXPECT_LT(total / fast->size(), 4.0);
  for (std::size_t i = 3; i < fast->size(); i += 4) ASSERT_EQ((*fast)[i], 255);
}

TEST(ToRgba, OddSidesFallBackToTheIntegerConversion) {
  const Planes p = noise(5, 3, 9);
  EXPECT_FALSE(yuv::to_rgba(p.source()));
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
    EXPECT_FALSE(yuv::to_rgba(source)) << c.name;
  }
  // Exactly long enough (no padding after the last row) is fine.
  YuvSource tight = p.source();
  tight.y_length = tight.y_stride * 7 + 16;
  tight.cb_length = tight.cb_stride * 3 + 8;
  EXPECT_TRUE(color::to_rgba(tight));
}

}  // namespace
}  // namespace nivor::viewer
