#pragma once

// Shared by the codec tests: encoding synthetic screens and comparing pictures.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nivor/host/color.h"
#include "nivor/host/encoder.h"
#include "nivor/viewer/picture.h"
#include "support/screen_content.h"

namespace nivor::testing {

// Slices per picture of encode_screens: fixed, so that the tests see the same
// stream on any number of processors.
inline constexpr std::uint32_t kTestSlices = 4;

// One access unit per picture; the first is a key frame, and so is every
// frame listed in `keys`.
inline std::vector<Bytes> encode_screens(std::uint32_t width, std::uint32_t height, std::uint32_t count,
                                         std::vector<std::uint32_t> keys = {}) {
  auto encoder = host::open_x264_encoder_with_slices(width, height, 4'000'000, kTestSlices);
  EXPECT_TRUE(encoder);
  std::vector<Bytes> units;
  if (!encoder) return units;
  Bytes nv12;
  for (std::uint32_t frame = 0; frame < count; ++frame) {
    host::color::to_nv12(synthetic_screen(width, height, frame), nv12);
    const bool key = std::find(keys.begin(), keys.end(), frame) != keys.end();
    auto out = (*encoder)->encode(nv12, frame * 33, key);
    EXPECT_TRUE(out);
    if (!out) break;
    EXPECT_EQ(out->size(), 1u);
    for (auto& unit : *out) units.push_back(std::move(unit));
  }
  return units;
}

// PSNR over the R, G and B channels of an RGBA picture against a BGRA one.
inline double psnr(const viewer::Picture& decoded, const host::Picture& source) {
  EXPECT_EQ(decoded.width, source.width);
  EXPECT_EQ(decoded.height, source.height);
  if (decoded.pixels.size() != source.pixels.size()) return 0;
  double error = 0;
  for (std::size_t i = 0; i < source.pixels.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      const double d = static_cast<double>(decoded.pixels[i + c]) - static_cast<double>(source.pixels[i + 2 - c]);
      error += d * d;
    }
  }
  const double mse = error / (source.pixels.size() / 4 * 3);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace nivor::testing
