/*
 * Checks how key presses on a viewer's keyboard become key changes for the sharer's system, and
 * which input bodies are within limits. Each table case feeds its steps to one translator and
 * compares the full output list after every step, because the result depends on the keys already
 * held. Further tests cover releasing held keys, choosing a translator by system name and turning
 * outputs into input bodies. The last one probes the validity limits directly, without a
 * translator.
 */
#include "nivor/protocol_share/keymap.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace nivor::protocol_share::keymap {
namespace {

constexpr std::uint32_t kC = 0x70006;
constexpr std::uint32_t kA = 0x70004;

KeyOutput down(std::uint32_t k) { return KeyChange{k, true}; }
KeyOutput up(std::uint32_t k) { return KeyChange{k, false}; }
// A language switch is one event with no press or release, so it has no down and up pair.
const KeyOutput kLang = NextInputLanguage{};

using Outputs = std::vector<KeyOutput>;

struct Step {
  std::uint32_t key;
  bool down;
  Outputs expected;
};

struct Case {
  const char* name;
  bool viewer_mac;
  bool sharer_mac;
  std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name; without it, a
// failure would print the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class KeyTable : public ::testing::TestWithParam<Case> {};

TEST_P(KeyTable, Translates) {
  const Case& c = GetParam();
  // One translator serves the whole case and a new one starts the next, so held keys carry over
  // between steps but never between cases.
  KeyTranslator t(c.viewer_mac, c.sharer_mac);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    EXPECT_EQ(t.translate(s.key, s.down), s.expected) << c.name << " step " << i;
  }
}

// With a Mac viewer and another sharer, Gui is sent as Control until Tab arrives: Control is
// lifted, Alt goes down, and releasing Gui then lifts Alt, the key actually held. A language chord
// lifts its modifier before the switch, then swallows repeats and both releases, so the sharer
// never sees an unmatched release. Alt with Shift fires on the release of Shift, not on its press,
// and Alt stays down until its own release.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyTable,
    ::testing::Values(
        Case{"MacToMacCopy", true, true,
             {{kLeftGui, true, {down(kLeftGui)}},
              {kC, true, {down(kC)}},
              {kC, false, {up(kC)}},
              {kLeftGui, false, {up(kLeftGui)}}}},
        Case{"MacToMacLanguageChordIsSwallowed", true, true,
             {{kLeftControl, true, {down(kLeftControl)}},
              {kSpace, true, {up(kLeftControl), kLang}},
              {kSpace, true, {}},
              {kSpace, false, {}},
              {kLeftControl, false, {}},
              {kSpace, true, {down(kSpace)}}}},
        Case{"MacToOtherSwapsAndSwitches", true, false,
             {{kLeftGui, true, {down(kLeftControl)}},
              {kTab, true, {up(kLeftControl), down(kLeftAlt), down(kTab)}},
              {kTab, false, {up(kTab)}},
              {kTab, true, {down(kTab)}},
              {kLeftGui, false, {up(kLeftAlt)}},
              {kLeftGui, true, {down(kLeftControl)}},
              {kLeftGui, false, {up(kLeftControl)}}}},
        Case{"ThisComputerToMacSwapsAndSwitches", false, true,
             {{kLeftControl, true, {down(kLeftGui)}},
              {kLeftControl, false, {up(kLeftGui)}},
              {kLeftAlt, true, {down(kLeftAlt)}},
              {kTab, true, {up(kLeftAlt), down(kLeftGui), down(kTab)}},
              {kLeftAlt, false, {up(kLeftGui)}}}},
        Case{"ThisComputerToMacAltShiftChord", false, true,
             {{kLeftAlt, true, {down(kLeftAlt)}},
              {kLeftShift, true, {down(kLeftShift)}},
              {kLeftShift, false, {up(kLeftShift), kLang}},
              {kLeftAlt, false, {up(kLeftAlt)}}}},
        Case{"ThisComputerLanguageChordUsesTheGuiKey", false, false,
             {{kRightGui, true, {down(kRightGui)}},
              {kSpace, true, {up(kRightGui), kLang}},
              {kRightGui, false, {}}}},
        Case{"RepeatedPressIsSentAgain", false, false,
             {{kA, true, {down(kA)}}, {kA, true, {down(kA)}}, {kA, false, {up(kA)}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The second press of A is a repeat and adds no second release. Releasing also clears the held
// keys, so calling it again yields nothing.
TEST(KeyTranslator, ReleaseAllInPressOrderOnce) {
  KeyTranslator t(false, false);
  t.translate(kLeftShift, true);
  t.translate(kA, true);
  t.translate(kA, true);
  EXPECT_TRUE(t.is_held(kA, kA));
  EXPECT_EQ(t.release_all(), (Outputs{up(kLeftShift), up(kA)}));
  EXPECT_TRUE(t.release_all().empty());
  EXPECT_FALSE(t.is_held(kLeftShift, kA));
}

// Both Apple names select the swap of Control to Gui, while Windows leaves Control as it is.
TEST(KeyTranslator, TowardsNamesTheSharersSystem) {
  EXPECT_EQ(KeyTranslator::towards("macOS").translate(kLeftControl, true), Outputs{down(kLeftGui)});
  EXPECT_EQ(KeyTranslator::towards("iOS").translate(kLeftControl, true), Outputs{down(kLeftGui)});
  EXPECT_EQ(KeyTranslator::towards("Windows").translate(kLeftControl, true), Outputs{down(kLeftControl)});
}

TEST(KeyTranslator, OutputsBecomeInputBodies) {
  // std::get throws if the body holds another kind, which fails the test before any field is read.
  auto key = std::get<protocol_share::Key>(to_input(down(kA)));
  EXPECT_EQ(key.usb_hid, kA);
  EXPECT_TRUE(key.down);
  auto action = std::get<protocol_share::GlobalAction>(to_input(kLang));
  EXPECT_EQ(action.key, protocol_share::GlobalActionKey::NextInputLanguage);
}

// All limits are inclusive: 12,000 either way for the wheel, 0 to 1 for mouse coordinates, 1000
// x's for text. Three rows catch tempting shortcuts. The smallest int32 has no positive
// counterpart, so taking its absolute value overflows. NaN compares false with both bounds, so
// testing only for "below 0 or above 1" would let it in. The bytes C2 85 encode the control
// character U+0085, which a check for ASCII controls alone would miss.
TEST(InputCheck, Limits) {
  using namespace protocol_share;
  auto wheel = [](std::int32_t x, std::int32_t y) {
    Wheel w;
    w.delta_x = x;
    w.delta_y = y;
    return InputBody(w);
  };
  auto mouse = [](float x, float y) {
    Mouse m;
    m.x = x;
    m.y = y;
    return InputBody(m);
  };
  auto text = [](std::string s) {
    Text t;
    t.text = std::move(s);
    return InputBody(t);
  };
  struct Row {
    InputBody body;
    bool valid;
  };
  const Row rows[] = {
      {wheel(-12'000, 12'000), true},
      {wheel(12'001, 0), false},
      {wheel(0, std::numeric_limits<std::int32_t>::min()), false},
      {mouse(1.0f, 0.0f), true},
      {mouse(1.0001f, 0.5f), false},
      {mouse(0.5f, -0.0001f), false},
      {mouse(std::nanf(""), 0.5f), false},
      {text(std::string(1000, 'x')), true},
      {text(std::string(1001, 'x')), false},
      {text("a\tb"), false},
      {text("a\nb"), false},
      {text(""), true},
      {text("\xc2\x85"), false},
      {InputBody(Key{}), true},
      {InputBody(GlobalAction{}), true},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(input::is_valid(rows[i].body), rows[i].valid) << i;
}

}  // namespace
}  // namespace nivor::protocol_share::keymap
