/*
 * Drives InputPerformer with input events and compares the calls it makes on its sink.
 * RecordingSink turns each call into a line of text, so order and arguments are checked together
 * and no real device is touched. Time comes from a FakeClock that the tests advance. The shown
 * display is set through set_shown, outside the performer, so the fixture resets it before each
 * test.
 */
#include "nivor/host/input.h"

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nivor::host {
namespace {

// Writes every call as one line.
class RecordingSink final : public InputSink {
 public:
  // The sink only borrows the vector, which must outlive it: the performer still sends releases
  // when it is destroyed.
  explicit RecordingSink(std::vector<std::string>* calls) : calls_(calls) {}
  // The last pixel of this display is 1919, 1079, which is where position 1.0, 1.0 must land.
  std::optional<DisplayArea> main_display() override { return DisplayArea{0, 0, 1920, 1080, 1}; }
  void move(double x, double y) override { add("move " + num(x) + " " + num(y)); }
  void button(MouseButton b, bool down, std::uint32_t clicks) override {
    add("button " + std::to_string(static_cast<int>(b)) + (down ? " down " : " up ") + std::to_string(clicks));
  }
  void scroll(std::int32_t v, std::int32_t h) override { add("scroll " + std::to_string(v) + " " + std::to_string(h)); }
  void key(std::uint16_t evdev, bool down) override { add("key " + std::to_string(evdev) + (down ? " down" : " up")); }
  void text(char32_t c) override { add("text " + std::to_string(static_cast<std::uint32_t>(c))); }
  void next_input_source() override { add("next source"); }
  std::optional<std::pair<double, double>> pointer() override { return std::pair<double, double>{5, 6}; }

 private:
  // The cast drops the fraction, so 539.5 is written as 539.
  static std::string num(double v) { return std::to_string(static_cast<long>(v)); }
  void add(std::string s) { calls_->push_back(std::move(s)); }
  std::vector<std::string>* calls_;
};

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override { set_shown(std::nullopt); }
  std::vector<std::string> calls;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  // Declared after calls, so it goes first and can still record its releases. Being optional, it
  // can also be destroyed in the middle of a test.
  std::optional<InputPerformer> performer{std::in_place, std::make_unique<RecordingSink>(&calls), clock};
};

TEST_F(InputTest, ClicksCountWithinTimeAndDistance) {
  struct Step {
    MouseButton button;
    int after_ms;
    float x;
    std::uint32_t count;
  };
  // 1/1919 of the width is one pixel.
  const float px = 1.0f / 1919;
  // Steps two and three stay within 300 ms and 3 pixels and count up. Then a pause of 600 ms, a
  // change of button, the change back and a jump of 10 pixels each start again at 1.
  const Step steps[] = {
      {MouseButton::left, 0, 100 * px, 1},  {MouseButton::left, 300, 103 * px, 2},
      {MouseButton::left, 300, 100 * px, 3}, {MouseButton::left, 600, 100 * px, 1},
      {MouseButton::right, 100, 100 * px, 1}, {MouseButton::left, 100, 100 * px, 1},
      {MouseButton::left, 100, 110 * px, 1},
  };
  for (const Step& step : steps) {
    clock->advance(std::chrono::milliseconds(step.after_ms));
    performer->perform(Button{step.button, true, step.x, 0});
    EXPECT_EQ(performer->last_click_count(), step.count);
    performer->perform(Button{step.button, false, step.x, 0});
    // The release carries the count of its press, so a double click ends with 2 as well.
    EXPECT_EQ(performer->last_click_count(), step.count);
  }
}

TEST_F(InputTest, PositionsLandOnTheShownDisplayOrTheMainOne) {
  performer->perform(PointerMove{1.0f, 1.0f});
  // A position left of the display is held at its edge, so -3.0 gives 0.
  performer->perform(PointerMove{-3.0f, 0.5f});
  set_shown(DisplayArea{1920, 100, 1440, 900, 2});
  // The offset of the display is added: 1920 + 1439 = 3359, and 100 at the top. The scale of 2
  // does not change the result.
  performer->perform(PointerMove{1.0f, 0.0f});
  // The setting outlives this test's performer, so it is put back here.
  set_shown(std::nullopt);
  EXPECT_EQ(calls, (std::vector<std::string>{"move 1919 1079", "move 0 539", "move 3359 100"}));
}

TEST_F(InputTest, WheelStepsOfTwelveKeepTheirRemainders) {
  // Three times 5 is 15, which gives one step of 12 and keeps 3. The two axes keep separate
  // remainders, so the horizontal 24 gives exactly two steps and leaves that 3 alone.
  for (int i = 0; i < 3; ++i) performer->perform(Wheel{0, 5});
  performer->perform(Wheel{24, 0});
  performer->perform(Wheel{0, -16});  // 3 - 16 = -13: one step down, -1 kept
  performer->perform(Wheel{0, -11});  // -12
  EXPECT_EQ(calls, (std::vector<std::string>{"scroll 1 0", "scroll 0 2", "scroll -1 0", "scroll -1 0"}));
}

TEST_F(InputTest, KeysMapToEvdevAndOnlyKnownUsagesPass) {
  performer->perform(Key{true, 0x700E1});  // left Shift
  performer->perform(Key{true, 0x70004});  // A
  performer->perform(Key{false, 0x70004});
  performer->perform(Key{false, 0x700E1});
  performer->perform(Key{true, 0x70065});  // Application: no key
  performer->perform(Key{true, 0x80004});  // another page
  // Both usages map to evdev key 43, so a press by one is lifted by a release of the other.
  performer->perform(Key{true, 0x70032});  // non-US hash
  performer->perform(Key{false, 0x70031});  // backslash, the same key
  EXPECT_EQ(calls, (std::vector<std::string>{"key 42 down", "key 30 down", "key 30 up", "key 42 up", "key 43 down",
                                             "key 43 up"}));
  struct Usage {
    std::uint32_t usage;
    std::optional<std::uint16_t> evdev;
  };
  // Covers usages at the ends of the known ranges and their neighbours: 0x70003 and 0x700E8 lie
  // just outside, and 0x70066 is a gap between known keys.
  for (const Usage& u : {Usage{0x7003A, KEY_F1}, Usage{0x70045, KEY_F12}, Usage{0x70028, KEY_ENTER},
                         Usage{0x70062, KEY_KP0}, Usage{0x70064, KEY_102ND}, Usage{0x70067, KEY_KPEQUAL},
                         Usage{0x700E7, KEY_RIGHTMETA}, Usage{0x70066, std::nullopt}, Usage{0x70003, std::nullopt},
                         Usage{0x700E8, std::nullopt}}) {
    EXPECT_EQ(evdev_of_usage(u.usage), u.evdev) << std::hex << u.usage;
  }
}

TEST_F(InputTest, TextJoinsSurrogatesAndIgnoresHeldModifiers) {
  performer->perform(Key{true, 0x700E0});  // left Control held
  // Control is lifted before the text and pressed again after it, since with Control held the
  // character could act as a shortcut.
  performer->perform(TextUnit{u'é'});
  // A high half alone makes no call. With the low half it becomes 0x10000 + (0x3D << 10) + 0x200 =
  // 128512.
  performer->perform(TextUnit{0xD83D});
  performer->perform(TextUnit{0xDE00});
  performer->perform(TextUnit{0xDE00});  // a lone low half is dropped
  EXPECT_EQ(calls, (std::vector<std::string>{"key 29 down", "key 29 up", "text 233", "key 29 down", "key 29 up",
                                             "text 128512", "key 29 down"}));
}

TEST_F(InputTest, DroppingReleasesWhatIsHeld) {
  performer->perform(Key{true, 0x70004});
  performer->perform(Button{MouseButton::left, true, 0, 0});
  performer->perform(NextInputLanguage{});
  performer->perform(CtrlAltDel{});
  // Clears the calls made so far, so only the releases remain to compare. The keys of CtrlAltDel
  // must not show up among them, as nothing from it may stay held.
  calls.clear();
  performer.reset();
  EXPECT_EQ(calls, (std::vector<std::string>{"key 30 up", "button 0 up 1"}));
}

}  // namespace
}  // namespace nivor::host
