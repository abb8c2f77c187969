/*
 * Performs input through an InputPerformer on a real X server and checks what another client of
 * that server sees. The fixture focuses a window that records key and button events, then opens
 * the performer on the same display. Tests read back through the window's own connection, either
 * as recorded events or as server state: pointer, keys held down and locked layout group.
 */
#include <signal.h>
#include <xcb/xcb.h>
// xkb.h names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "nivor/host/input.h"
#include "nivor/host/x11.h"
#include "nivor/test_services/xvfb.h"
#include "support/x_window.h"
#include "support/xlib_reader.h"

namespace nivor::host {
namespace {

using test_services::Xvfb;
using testing::TestWindow;
using Event = TestWindow::Event;

// Pointer motion is left out, so a test can count events exactly; moves are checked by asking the
// server instead.
constexpr std::uint32_t kRecorded =
    XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;

xcb_query_pointer_reply_t pointer_of(TestWindow& w) {
  auto* r = xcb_query_pointer_reply(w.connection(), xcb_query_pointer(w.connection(), w.root()), nullptr);
  xcb_query_pointer_reply_t copy = *r;
  std::free(r);
  return copy;
}

bool key_is_down(TestWindow& w, std::uint8_t keycode) {
  auto* r = xcb_query_keymap_reply(w.connection(), xcb_query_keymap(w.connection()), nullptr);
  // The reply holds one bit per keycode, lowest bit first: keycode 38 is bit 6 of byte 4.
  const bool down = (r->keys[keycode / 8] >> (keycode % 8)) & 1;
  std::free(r);
  return down;
}

std::vector<std::uint8_t> of_type(const std::vector<Event>& events, std::uint8_t type) {
  std::vector<std::uint8_t> out;
  for (const Event& e : events) {
    if (e.type == type) out.push_back(e.detail);
  }
  return out;
}

// Members are destroyed in reverse order, so the performer and the window go before the server
// they talk to. The optional lets a test drop the performer early and look at what it leaves
// behind.
class InputX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    window.focus();
    auto sink = x11::open_input(x.display());
    ASSERT_TRUE(sink.has_value()) << sink.error().text();
    performer.emplace(std::move(*sink));
  }
  Xvfb x;
  TestWindow window{x.display(), 0, 0, 1920, 1080, 0x202020, kRecorded};
  std::optional<InputPerformer> performer;
};

TEST_F(InputX11, PointerKeysButtonsAndWheelArriveAsXEvents) {
  performer->perform(PointerMove{1.0f, 0.25f});
  const auto at = pointer_of(window);
  EXPECT_EQ(at.root_x, 1919);
  EXPECT_EQ(at.root_y, 270);  // 0.25 × 1079 rounded

  // Shift + A: X keycodes are evdev codes + 8.
  performer->perform(Key{true, 0x700E1});
  performer->perform(Key{true, 0x70004});
  performer->perform(Key{false, 0x70004});
  performer->perform(Key{false, 0x700E1});
  std::vector<Event> events = window.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].type, XCB_KEY_PRESS);
  // Shift is evdev code 42 and A is 30, hence 50 and 38.
  EXPECT_EQ(events[0].detail, 50);
  EXPECT_EQ(events[1].type, XCB_KEY_PRESS);
  EXPECT_EQ(events[1].detail, 38);
  EXPECT_TRUE(events[1].state & XCB_MOD_MASK_SHIFT);
  EXPECT_EQ(events[3].detail, 50);

  performer->perform(Button{MouseButton::right, true, 0.5f, 0.5f});
  performer->perform(Button{MouseButton::right, false, 0.5f, 0.5f});
  performer->perform(Button{MouseButton::middle, true, 0.5f, 0.5f});
  performer->perform(Button{MouseButton::middle, false, 0.5f, 0.5f});
  // Three movements of 5 make one click of button 4, so small ones have to add up instead of each
  // being dropped or rounded up. The sideways -24 makes two clicks of button 6.
  for (int i = 0; i < 3; ++i) performer->perform(Wheel{0, 5});
  performer->perform(Wheel{-24, 0});
  events = window.events();
  EXPECT_EQ(of_type(events, XCB_BUTTON_PRESS), (std::vector<std::uint8_t>{3, 2, 4, 6, 6}));
  EXPECT_EQ(of_type(events, XCB_BUTTON_RELEASE), (std::vector<std::uint8_t>{3, 2, 4, 6, 6}));
}

TEST_F(InputX11, TextMissingFromTheKeymapIsTypedThroughSpareKeycodes) {
  performer->perform(TextUnit{u'a'});
  performer->perform(TextUnit{u'é'});
  // The two UTF-16 halves of U+1F600 make a single press: four units, three presses.
  performer->perform(TextUnit{0xD83D});
  performer->perform(TextUnit{0xDE00});
  const std::vector<std::uint8_t> pressed = of_type(window.events(), XCB_KEY_PRESS);
  ASSERT_EQ(pressed.size(), 3u);
  EXPECT_EQ(window.keysym_of(pressed[0]), 'a');
  EXPECT_EQ(window.keysym_of(pressed[1]), 0xE9u);
  EXPECT_EQ(window.keysym_of(pressed[2]), 0x0101F600u);
  // The spare keycodes are given back when the performer goes.
  performer.reset();
  EXPECT_EQ(window.keysym_of(pressed[1]), 0u);
}

// Typed text as an Xlib client reads it, as applications read keys.
std::u32string typed_through_xlib(const Xvfb& x, const TestWindow& window, InputPerformer& performer,
                                  const std::u32string& text) {
  return testing::xlib_text_typed(x.display(), window.window(), text.size(), [&] {
    for (const char32_t ch : text) {
      if (ch < 0x10000) {
        performer.perform(TextUnit{static_cast<char16_t>(ch)});
      } else {
        // For U+1F600, 0xF600 >> 10 is 0x3D and the low ten bits are 0x200, which gives 0xD83D and
        // 0xDE00.
        performer.perform(TextUnit{static_cast<char16_t>(0xD800 + ((ch - 0x10000) >> 10))});
        performer.perform(TextUnit{static_cast<char16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF))});
      }
    }
  });
}

// A remapped spare must reach the reader before the press that needs it,
// whichever spare and however fresh: more characters the keymap lacks than
// there are spare keycodes, with repeats, spaces and two outside the basic
// plane, the first ones on spares never used before.
TEST_F(InputX11, TextOfManyCharactersMissingFromTheKeymapArrivesExactly) {
  const std::u32string text = U"éàüöñçßøåæ ภาษาไทย ພາສາລາວ😀👍";
  // The same performer types all runs, so only the first can start on unused spares.
  for (int run = 0; run < 20; ++run) ASSERT_EQ(typed_through_xlib(x, window, *performer, text), text) << "run " << run;
}

// A long body of Thai and Lao: every spare is used again and again.
TEST_F(InputX11, ALongThaiAndLaoBodyArrivesExactly) {
  const std::u32string words[] = {U"ภาษาไทย", U"สวัสดีครับ", U"ພາສາລາວ", U"ສະບາຍດີ", U"ขอบคุณ", U"ຂອບໃຈ"};
  std::u32string text;
  // 7 leaves 1 when divided by 6, so the words simply follow each other in listed order.
  for (std::size_t i = 0; text.size() < 1000; ++i) text += words[(i * 7) % 6] + U" ";
  text.resize(1000);
  EXPECT_EQ(typed_through_xlib(x, window, *performer, text), text);
}

TEST_F(InputX11, HeldInputIsReleasedOnDrop) {
  performer->perform(Button{MouseButton::left, true, 0.5f, 0.5f});
  performer->perform(Key{true, 0x70004});
  // Both must be seen down first, or the checks after the drop would prove nothing.
  EXPECT_TRUE(pointer_of(window).mask & XCB_KEY_BUT_MASK_BUTTON_1);
  EXPECT_TRUE(key_is_down(window, 38));
  performer.reset();
  EXPECT_FALSE(pointer_of(window).mask & XCB_KEY_BUT_MASK_BUTTON_1);
  EXPECT_FALSE(key_is_down(window, 38));
}

TEST_F(InputX11, AFrozenServerCostsOneWaitAndLaterInputIsDropped) {
  // A stopped process keeps its sockets open, so the performer meets silence and not a closed
  // connection.
  ASSERT_EQ(::kill(x.pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    performer->perform(Key{true, 0x70004});
    performer->perform(Key{false, 0x70004});
  }
  // One round trip's limit, not one per event.
  EXPECT_LT(std::chrono::steady_clock::now() - start, x11::kReplyTimeout * 3);
  // The time check above does not return on failure, so even after a slow run the server is
  // continued before its events are read.
  ASSERT_EQ(::kill(x.pid(), SIGCONT), 0);
  // Only the first press had been sent; once the server has handled it (and
  // answered), input goes through again.
  const std::vector<Event> thawed = window.events();
  EXPECT_EQ(of_type(thawed, XCB_KEY_PRESS), (std::vector<std::uint8_t>{38}));
  EXPECT_TRUE(of_type(thawed, XCB_KEY_RELEASE).empty());
  // The earlier releases were dropped, so the server still holds the key down until this one.
  performer->perform(Key{false, 0x70004});
  EXPECT_EQ(of_type(window.events(), XCB_KEY_RELEASE), (std::vector<std::uint8_t>{38}));
}

TEST_F(InputX11, NextInputSourceLocksTheNextLayoutGroup) {
  test_services::run_on_display(x.display(), {"setxkbmap", "-layout", "us,de"});
  xcb_connection_t* c = window.connection();
  // The server refuses other XKB requests on a connection until this one has been made.
  std::free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
  auto group = [&] {
    auto* r = xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
    const int g = r ? r->lockedGroup : -1;
    std::free(r);
    return g;
  };
  EXPECT_EQ(group(), 0);
  performer->perform(NextInputLanguage{});
  EXPECT_EQ(group(), 1);
  // Two layouts give groups 0 and 1, so the next after 1 wraps to 0.
  performer->perform(NextInputLanguage{});
  EXPECT_EQ(group(), 0);
}

}  // namespace
}  // namespace nivor::host
