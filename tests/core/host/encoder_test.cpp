/*
 * Checks the x264 encoder by the bytes it puts out. Pictures are made as synthetic screens or
 * noise, turned into NV12 and passed to encode() with a time in milliseconds and a flag that
 * forces a key frame. The units that come back are then searched for NAL types, tested with
 * is_keyframe or simply measured. One encoder serves a whole sequence, as later pictures depend on
 * those before them.
 */
#include "nivor/host/encoder.h"

#include <gtest/gtest.h>

#include <random>

#include "nivor/host/color.h"
#include "nivor/host/h264.h"
#include "support/screen_content.h"

namespace nivor::host {
namespace {

Bytes nv12_of(const Picture& picture) {
  Bytes out;
  color::to_nv12(picture, out);
  return out;
}

Bytes nv12_frame(std::uint32_t width, std::uint32_t height, std::uint32_t frame) {
  return nv12_of(testing::synthetic_screen(width, height, frame));
}

// NAL types of a unit; fails the test unless every unit follows a 4-byte start code.
std::vector<int> nal_types(ByteView unit) {
  std::vector<int> types;
  EXPECT_GE(unit.size(), 5u);
  // Stops while a header byte still follows the start code. The low five bits of that byte are the
  // type, so 0x65 gives 5. Skipping 3 more bytes moves the search past the header.
  for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      EXPECT_TRUE(i >= 1 && unit[i - 1] == 0) << "3-byte start code at " << i;
      types.push_back(unit[i + 3] & 0x1F);
      i += 3;
    }
  }
  // The loop would accept stray bytes ahead of the first start code, so the beginning of the unit
  // is checked on its own.
  EXPECT_TRUE(unit.size() >= 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1);
  return types;
}

TEST(IsKeyframe, FindsAnIdrSliceAfterAnyStartCode) {
  struct Case {
    Bytes bytes;
    bool key;
  };
  // Type 5 marks an IDR slice: 0x65 and 0x25 both end in those five bits, while 0x41 is type 1. A
  // start code with no byte after it, empty input and 0x65 without a start code must all give
  // false.
  const Case cases[] = {
      {{0, 0, 0, 1, 0x65}, true},
      {{0, 0, 1, 0x65}, true},
      {{0, 0, 0, 1, 0x41}, false},
      {{0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x25}, true},  // ref_idc 1, type 5
      {{0, 0, 1}, false},
      {{}, false},
      {{0x65, 0x65, 0x65, 0x65}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(h264::is_keyframe(c.bytes), c.key) << to_hex(c.bytes);
}

TEST(X264Encoder, ForcedKeyFrameIsSpsPpsThenIdrWithFourByteStartCodes) {
  auto encoder = open_x264_encoder(320, 240, 4'000'000);
  ASSERT_TRUE(encoder) << encoder.error().text();
  for (std::uint32_t frame = 0; frame < 3; ++frame) {
    auto units = (*encoder)->encode(nv12_frame(320, 240, frame), frame * 33, frame == 2);
    ASSERT_TRUE(units) << units.error().text();
    // Each call must return its own picture as one unit, with nothing held back for a later call.
    ASSERT_EQ(units->size(), 1u);
    const Bytes& unit = units->front();
    const auto types = nal_types(unit);
    const bool key = frame != 1;  // the first picture and the forced one
    EXPECT_EQ(h264::is_keyframe(unit), key) << "frame " << frame;
    if (key) {
      ASSERT_GE(types.size(), 3u);
      // Types 7 and 8 are the SPS and PPS, which a decoder needs before the IDR slices. The number
      // of slices is left open, so the loop takes all that follow.
      EXPECT_EQ(types[0], 7);
      EXPECT_EQ(types[1], 8);
      for (std::size_t i = 2; i < types.size(); ++i) EXPECT_EQ(types[i], 5) << "unit " << i;
    } else {
      // A picture between key frames holds plain slices only, without a repeated SPS or PPS.
      for (int type : types) EXPECT_EQ(type, 1);
    }
  }
}

TEST(X264Encoder, AskedSliceCountHoldsOnAnyProcessorCount) {
  for (std::uint32_t slices : {1u, 3u, 4u}) {
    auto encoder = open_x264_encoder_with_slices(320, 256, 4'000'000, slices);
    ASSERT_TRUE(encoder) << slices;
    auto units = (*encoder)->encode(nv12_frame(320, 256, 0), 0, false);
    ASSERT_TRUE(units);
    ASSERT_EQ(units->size(), 1u);
    const auto types = nal_types(units->front());
    // The first picture is a key frame, so each of its slices has type 5 and counting those gives
    // the slice count.
    EXPECT_EQ(std::count(types.begin(), types.end(), 5), slices) << slices;
  }
  EXPECT_FALSE(open_x264_encoder_with_slices(320, 256, 4'000'000, 0));
  EXPECT_FALSE(open_x264_encoder_with_slices(320, 256, 4'000'000, 17));
}

TEST(X264Encoder, NoKeyFrameUnlessAskedEvenOnSceneChanges) {
  auto encoder = open_x264_encoder(160, 96, 4'000'000);
  ASSERT_TRUE(encoder);
  std::mt19937 random(3);
  for (std::uint32_t frame = 0; frame < 12; ++frame) {
    Picture noise{Bytes(160 * 96 * 4), 160, 96};
    // One generator runs on through all pictures, so each is unrelated to the last, as in a scene
    // change. Even so, only frame 0 may be a key frame.
    for (auto& b : noise.pixels) b = static_cast<std::uint8_t>(random());
    auto units = (*encoder)->encode(nv12_of(noise), frame, false);
    ASSERT_TRUE(units);
    for (const auto& unit : *units) EXPECT_EQ(h264::is_keyframe(unit), frame == 0) << frame;
  }
}

TEST(X264Encoder, BitRateChangesWithinFivePercentAreIgnored) {
  auto encoder = open_x264_encoder(320, 240, 4'000'000);
  ASSERT_TRUE(encoder);
  Encoder& e = **encoder;
  EXPECT_EQ(e.bit_rate(), 4'000'000u);
  e.set_bit_rate(4'100'000);  // ratio 1.025
  EXPECT_EQ(e.bit_rate(), 4'000'000u);
  // Measured against the 4,000,000 still in force, not the ignored 4,100,000: against that the
  // ratio would be about 0.93 and the change would be taken.
  e.set_bit_rate(3'810'000);  // ratio 0.9525
  EXPECT_EQ(e.bit_rate(), 4'000'000u);
  // The ratio is 1.075, beyond five percent, so this rate takes effect and becomes the base for
  // the next comparison.
  e.set_bit_rate(4'300'000);
  EXPECT_EQ(e.bit_rate(), 4'300'000u);
  e.set_bit_rate(2'000'000);
  EXPECT_EQ(e.bit_rate(), 2'000'000u);
  auto units = e.encode(nv12_frame(320, 240, 0), 0, false);
  EXPECT_TRUE(units);
}

// Pictures that change everywhere stay within the rate and its one second
// buffer; afterwards, once the coarse pictures are brought up, a small change
// costs a few hundred bytes rather than a share of the rate.
TEST(X264Encoder, KeepsItsRateAndCodesSmallChangesSmall) {
  constexpr std::uint32_t kWidth = 640;
  constexpr std::uint32_t kHeight = 480;
  constexpr std::uint64_t kRate = 3'000'000;
  auto encoder = open_x264_encoder(kWidth, kHeight, kRate);
  ASSERT_TRUE(encoder);
  std::uint32_t ms = 0;
  std::uint64_t bits = 0;
  Picture picture;
  // 60 pictures 33 ms apart last just under two seconds.
  for (std::uint32_t frame = 0; frame < 60; ++frame, ms += 33) {
    picture = testing::synthetic_screen(kWidth, kHeight, frame);
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
      // The shift in green grows by 7 with each frame and wraps within the byte, so areas that
      // would stand still change as well.
      picture.pixels[i + 1] = static_cast<std::uint8_t>(picture.pixels[i + 1] + frame * 7);
    }
    auto units = (*encoder)->encode(nv12_of(picture), ms, false);
    ASSERT_TRUE(units);
    for (const auto& unit : *units) bits += unit.size() * 8;
  }
  // At 3,000,000 bits a second the upper bound is 9,000,000: two seconds of pictures and one
  // second of buffer. The lower bound catches an encoder that leaves most of its rate unused.
  EXPECT_LE(bits, kRate * 3) << "two seconds of pictures and the buffer";
  EXPECT_GE(bits, kRate) << "the rate is used";

  // The last picture and the running time carry over, so the encoder sees a still screen on which
  // one small rectangle is added per step.
  for (std::uint32_t step = 0; step < 30; ++step, ms += 100) {
    testing::fill_rect(picture, 100 + step * 12, 200, 10, 12, 30, 30, 30);
    auto units = (*encoder)->encode(nv12_of(picture), ms, false);
    ASSERT_TRUE(units);
    std::size_t size = 0;
    for (const auto& unit : *units) size += unit.size();
    // The first 15 steps are not measured, as they may still spend bits on sharpening the coarse
    // pictures from before.
    if (step >= 15) {
      EXPECT_LT(size, 1000u) << "step " << step;
    }
  }
}

TEST(X264Encoder, FailuresCarryTheStepAndStatus) {
  auto empty = open_x264_encoder(0, 240, 4'000'000);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "starting the encoder failed with 0");
  EXPECT_EQ(empty.error().display_text(),
            "the system capture or encoder failed: starting the encoder failed with 0");
  EXPECT_FALSE(open_x264_encoder(321, 240, 4'000'000));  // 4:2:0 needs even sides

  auto encoder = open_x264_encoder(64, 64, 4'000'000);
  ASSERT_TRUE(encoder);
  // The luma plane of 64 by 64 needs 4096 bytes, and one byte less is an error. The call further
  // down has all the luma and only 10 of the 2048 chroma bytes, and that is accepted.
  auto short_input = (*encoder)->encode(Bytes(64 * 64 - 1), 0, false);
  ASSERT_FALSE(short_input);
  EXPECT_EQ(short_input.error().text(), "filling a picture buffer failed with 0");
  // Missing chroma rows read as grey rather than past the buffer.
  EXPECT_TRUE((*encoder)->encode(Bytes(64 * 64 + 10, 16), 0, false));
}

}  // namespace
}  // namespace nivor::host
