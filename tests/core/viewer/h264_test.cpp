/*
 * Checks how a picture's size is read from an H.264 sequence parameter set, first through the
 * Exp-Golomb reader alone, then through shown_size on whole byte streams. Valid sets come from the
 * Sps writer: a test changes some fields and unit() turns them into an escaped NAL unit. Input
 * that cannot be read must give no value instead of a wrong one.
 */
#include "nivor/viewer/h264.h"

#include <gtest/gtest.h>

#include <array>

#include "sps_writer.h"

namespace nivor::viewer::h264 {
namespace {

using testing::Sps;

TEST(Bits, ReadsExpGolombCodes) {
  struct Case {
    Bytes bytes;
    std::optional<std::uint32_t> value;
  };
  // A code is n zeros, a one and n more bits, worth 2^n - 1 plus those bits: 0x20 begins 00100, so
  // 3 + 0 = 3. In 0x04 five zeros and a one leave only two of the five bits due.
  const Case cases[] = {
      {{0x80}, 0u},
      {{0x40}, 1u},
      {{0x60}, 2u},
      {{0x20}, 3u},
      {{0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE}, 0xFFFFFFFEu},  // 31 zeros: the largest
      {{0x00, 0x00, 0x00, 0x00, 0x80}, std::nullopt},                    // 32 zeros
      {{0x00, 0x00}, std::nullopt},                                      // runs out
      {{0x04}, std::nullopt},                                            // tail cut off
  };
  for (const auto& c : cases) {
    Bits bits(c.bytes);
    EXPECT_EQ(bits.read_unsigned(), c.value) << to_hex(c.bytes);
  }
}

TEST(ShownSize, ReadsTheCroppedSizeOfAFullHdStream) {
  // The defaults are 120 × 16 = 1920 columns and 68 × 16 = 1088 rows; the bottom crop of 4 units
  // of 2 rows leaves 1080.
  EXPECT_EQ(shown_size(Sps{}.unit()), (Size{1920, 1080}));
}

TEST(ShownSize, EmulationPreventionBytesAreRemovedBeforeReading) {
  // Level 0 and id 63 put 00 00 02 into the payload, which must be escaped.
  Sps sps;
  sps.level = 0;
  // 63 is coded as six zeros, a one and six zeros, so its first byte is 02, right after the zero
  // constraint and level bytes.
  sps.id = 63;
  const Bytes unit = sps.unit();
  const Bytes escaped = {0x00, 0x00, 0x03, 0x02};
  // Without an escape in the unit, the size check below would prove nothing about removing it.
  ASSERT_NE(std::search(unit.begin(), unit.end(), escaped.begin(), escaped.end()), unit.end());
  EXPECT_EQ(shown_size(unit), (Size{1920, 1080}));
}

TEST(ShownSize, HighProfileFieldsAndCropUnitsAreFollowed) {
  struct Case {
    const char* name;
    Sps sps;
    Size size;
  };
  Sps interlaced;
  interlaced.profile = 100;
  interlaced.scaling = true;
  interlaced.poc_type = 1;
  interlaced.poc_cycle = 3;
  // Without frame_mbs_only each unit is 32 rows: 34 × 32 = 1088, less 2 × 4 cropped, is 1080.
  interlaced.height_units = 34;
  interlaced.frame_mbs_only = false;
  interlaced.crop = {0, 0, 0, 2};  // unit y is 4 for interlaced 4:2:0
  Sps four_four_four;
  four_four_four.profile = 244;
  four_four_four.chroma_format = 3;
  four_four_four.scaling = true;
  four_four_four.poc_type = 2;
  four_four_four.width_mbs = 10;
  four_four_four.height_units = 10;
  // 160 × 160 less 2 + 3 columns and 1 row is 155 × 159.
  four_four_four.crop = {2, 3, 1, 0};  // unit 1 in both directions
  Sps monochrome = four_four_four;
  monochrome.chroma_format = 0;
  monochrome.scaling = false;
  const Case cases[] = {
      {"interlaced high", interlaced, {1920, 1080}},
      {"4:4:4", four_four_four, {155, 159}},
      {"4:0:0", monochrome, {155, 159}},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_size(c.sps.unit()), c.size) << c.name;
}

TEST(ShownSize, UnreadableOrImpossibleSetsGiveNoSize) {
  Sps long_cycle;
  long_cycle.poc_type = 1;
  // The standard allows at most 255 offsets in the cycle.
  long_cycle.poc_cycle = 256;
  Sps big_crop;
  big_crop.crop = {0, 0, 0, 544};  // 2 × 544 = 1088 rows: nothing left
  Sps too_wide;
  too_wide.width_mbs = 1025;
  const Bytes whole = Sps{}.unit();
  // Nine bytes hold the start code, the header and four payload bytes, which end before the width.
  const Bytes truncated(whole.begin(), whole.begin() + 9);
  const std::pair<const char*, Bytes> cases[] = {
      {"no parameter set", {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80}},
      {"payload of three bytes", {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x28}},
      {"empty payload", {0, 0, 1, 0x67, 0, 0, 1, 0x68}},
      {"256 cycle offsets", long_cycle.unit()},
      {"crop larger than the picture", big_crop.unit()},
      {"over 1024 macroblocks", too_wide.unit()},
      {"cut short", truncated},
  };
  for (const auto& [name, bytes] : cases) EXPECT_EQ(shown_size(bytes), std::nullopt) << name;
}

TEST(ShownSize, StopsAtTheNextStartCode) {
  Bytes unit = Sps{}.unit();
  // Its type is 8, not 7, so the copy in front must be skipped; the copy behind must end the set.
  const Bytes pps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
  Bytes both = pps;
  both.insert(both.end(), unit.begin(), unit.end());
  both.insert(both.end(), pps.begin(), pps.end());
  EXPECT_EQ(shown_size(both), (Size{1920, 1080}));
}

}  // namespace
}  // namespace nivor::viewer::h264
