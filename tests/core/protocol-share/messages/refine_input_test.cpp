// The pure helpers around the messages: the refinement bitmap with the
// sharer's rectangles, and the sharer's input acceptance checks.

#include <gtest/gtest.h>

#include <limits>

#include "nivor/protocol_share/input.h"
#include "nivor/protocol_share/refine.h"

namespace nivor::protocol_share {

// Lets gtest print an area readably when a comparison fails. It stands outside the unnamed
// namespace because gtest finds it by argument-dependent lookup, which does not search there.
void PrintTo(const Area& a, std::ostream* os) {
  *os << "(" << a.x << ", " << a.y << ", " << a.width << " x " << a.height << ")";
}

namespace {

// Performs no checks, so tests can also build requests whose bitmap does not fit the size.
RefineRequest request(std::uint32_t w, std::uint32_t h, Bytes blocks) {
  RefineRequest r;
  r.width = w;
  r.height = h;
  r.blocks = std::move(blocks);
  return r;
}

TEST(RefineBitmap, BuildsTheBitmapTheSharerReads) {
  auto bitmap = RefineBitmap::create(100, 70);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->columns(), 2u);
  EXPECT_EQ(bitmap->rows(), 2u);
  EXPECT_FALSE(bitmap->any());
  bitmap->mark(0, 0);
  bitmap->mark(1, 1);
  bitmap->mark(2, 0);  // outside the grid: ignored
  EXPECT_TRUE(bitmap->marked(1, 1));
  EXPECT_FALSE(bitmap->marked(1, 0));
  const RefineRequest r = bitmap->to_request();
  // Blocks are 64 pixels wide and high, and bits count row by row from the lowest. With two
  // columns, block (1, 1) is bit 1 * 2 + 1 = 3, so bits 0 and 3 give 0x09.
  EXPECT_EQ(r.blocks, Bytes{0x09});
  EXPECT_EQ(to_hex(ControlMessage(r).encode_to_vec()), "72070864104"
                                                        "61a0109");
  // Blocks at the right and bottom edges are clipped to the picture: 100 - 64 leaves 36 and 70 -
  // 64 leaves 6.
  EXPECT_EQ(areas_of(r), (std::vector<Area>{{0, 0, 64, 64}, {64, 64, 36, 6}}));

  EXPECT_FALSE(RefineBitmap::create(0, 10));
  EXPECT_FALSE(RefineBitmap::create(8'193, 10));
  EXPECT_EQ(RefineBitmap::create(8'192, 8'192)->bytes().size(), 128u * 128u / 8u);
}

TEST(RefineBitmap, RunsAreCutAtThirtyTwoBlocks) {
  // 2560 pixels make 40 columns, all marked. The first 32 form one area of 2048 pixels and the
  // other 8 one of 512.
  EXPECT_EQ(areas_of(request(2'560, 64, Bytes(5, 0xFF))),
            (std::vector<Area>{{0, 0, 2'048, 64}, {2'048, 0, 512, 64}}));
  // Gaps split runs; each row is walked on its own.
  EXPECT_EQ(areas_of(request(64 * 5, 128, {0b01101101, 0b11})),
            (std::vector<Area>{{0, 0, 64, 64}, {128, 0, 128, 64}, {0, 64, 128, 64}, {192, 64, 128, 64}}));
}

TEST(RefineBitmap, InvalidRequestsAreDropped) {
  const RefineRequest dropped[] = {
      request(100, 70, {0x09, 0x00}),  // one byte too many
      request(100, 70, {}),            // too short
      request(0, 70, {0x09}),
      request(8'193, 70, Bytes(65, 0xFF)),
      request(100, 0, {}),
      request(std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max(), {}),
  };
  for (const auto& r : dropped) {
    EXPECT_FALSE(refine_request_valid(r)) << r.debug_text();
    EXPECT_TRUE(areas_of(r).empty());
  }
  // The largest width is still allowed, and a bitmap without any mark is valid. 128 columns in one
  // row need exactly 16 bytes.
  EXPECT_TRUE(refine_request_valid(request(8'192, 1, Bytes(16, 0))));
}

TEST(InputChecks, Positions) {
  struct Case {
    float x, y;
    bool accepted;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0.0f, 0.0f, true},   {1.0f, 1.0f, true},     {0.5f, 0.25f, true},  {-0.0f, 0.5f, true},
      {1.0001f, 0.5f, false}, {0.5f, -0.01f, false}, {nan, 0.5f, false},   {0.5f, nan, false},
      {std::numeric_limits<float>::infinity(), 0.5f, false},
  };
  // Runs each position through the bare check and through both body types that carry one, so Mouse
  // and Touch cannot drift apart. Both ends of the range count as inside, and NaN is refused on
  // either axis.
  for (const auto& c : cases) {
    EXPECT_EQ(position_accepted(c.x, c.y), c.accepted) << c.x << "," << c.y;
    Mouse m;
    m.x = c.x;
    m.y = c.y;
    EXPECT_EQ(input_accepted(InputBody(m)), c.accepted);
    Touch t;
    t.x = c.x;
    t.y = c.y;
    EXPECT_EQ(input_accepted(InputBody(t)), c.accepted);
  }
}

TEST(InputChecks, WheelTextAndOthers) {
  Wheel w;
  w.delta_y = -12'000;
  EXPECT_TRUE(input_accepted(InputBody(w)));
  w.delta_y = -12'001;
  EXPECT_FALSE(input_accepted(InputBody(w)));
  w.delta_y = 0;
  // The smallest int32 has no positive counterpart, so a limit check that negates the delta in 32
  // bits would overflow on it.
  w.delta_x = std::numeric_limits<std::int32_t>::min();
  EXPECT_FALSE(wheel_accepted(w));

  EXPECT_TRUE(text_accepted(std::string(1'000, 'a')));
  EXPECT_FALSE(text_accepted(std::string(1'001, 'a')));
  std::string thai;
  // Each character takes three bytes, so the text is 3000 bytes long but exactly at the limit of
  // 1000 characters.
  for (int i = 0; i < 1'000; ++i) thai += "\xE0\xB8\x81";  // counted as characters, not bytes
  EXPECT_TRUE(text_accepted(thai));
  EXPECT_FALSE(text_accepted("a\tb"));
  EXPECT_FALSE(text_accepted("line\n"));
  EXPECT_FALSE(text_accepted("\x7f"));
  EXPECT_FALSE(text_accepted("\xC2\x85"));  // U+0085, a C1 control
  EXPECT_TRUE(text_accepted("\xC2\xA0"));   // U+00A0 is printable
  EXPECT_FALSE(text_accepted("\xFF"));
  EXPECT_TRUE(text_accepted(""));

  EXPECT_TRUE(input_accepted(InputBody(Key{})));
  EXPECT_TRUE(input_accepted(InputBody(GlobalAction{})));
  EXPECT_FALSE(input_accepted(InputBody{}));

  EXPECT_TRUE(is_typed_key_usage(0x00070004));
  EXPECT_TRUE(is_typed_key_usage(0x000700E7));
  EXPECT_FALSE(is_typed_key_usage(0x000700E8));
  EXPECT_FALSE(is_typed_key_usage(0x00070003));
  // The low half lies within the accepted range but the upper half is not 0x0007, so both halves
  // must be checked.
  EXPECT_FALSE(is_typed_key_usage(0x000C0004));
}

TEST(InputChecks, PlacementScalesByDisplaySizeLessOne) {
  EXPECT_EQ(place_on_display(0.0f, 0.0f, 1'920, 1'080).x, 0);
  const auto corner = place_on_display(1.0f, 1.0f, 1'920, 1'080);
  EXPECT_EQ(corner.x, 1'919);
  EXPECT_EQ(corner.y, 1'079);
  // Odd sizes make the product exact: 0.5 * 1920 is 960 and 0.5 * 1080 is 540, so the result does
  // not depend on rounding. Scaling by the full size would put a position of 1.0 one pixel off the
  // display.
  const auto middle = place_on_display(0.5f, 0.5f, 1'921, 1'081);
  EXPECT_EQ(middle.x, 960);
  EXPECT_EQ(middle.y, 540);
}

}  // namespace
}  // namespace nivor::protocol_share
