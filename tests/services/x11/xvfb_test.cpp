#include "nivor/test_services/xvfb.h"

#include <gtest/gtest.h>

#include "nivor/test_services/x_window.h"

namespace nivor::test_services {
namespace {

TEST(Xvfb, TwoServersRunSideBySideAndClientsReachThem) {
  Xvfb a;
  Xvfb b({.width = 640, .height = 480});
  EXPECT_NE(a.display(), b.display());
  auto geometry = run_on_display(b.display(), {"xdotool", "getdisplaygeometry"});
  EXPECT_EQ(geometry, "640 480\n");
}

TEST(Xvfb, ClipboardTextRoundTripsThroughXclip) {
  Xvfb x;
  run_on_display(x.display(), {"xclip", "-selection", "clipboard", "-i"}, "hello");
  EXPECT_EQ(run_on_display(x.display(), {"xclip", "-selection", "clipboard", "-o"}), "hello");
}

// (Not by killing the server: its display number is free again at once and
// another test's server may take it.)
TEST(Xvfb, FailingOrHangingClientIsReported) {
  Xvfb x;
  EXPECT_THROW(run_on_display(x.display(), {"false"}), std::runtime_error);
  EXPECT_THROW(run_on_display(x.display(), {"sleep", "5"}, {}, 200), std::runtime_error);
}

// A key typed on the display reaches the test window once it has the focus
// ("a" is keycode 38 under Xvfb's map).
TEST(Xvfb, TestWindowReadsTheKeysTypedOnItsDisplay) {
  Xvfb x({.width = 320, .height = 200});
  XWindow window(x.display(), XRect{0, 0, 320, 200}, 0x0000ff);
  window.fill({{XRect{0, 0, 10, 10}, 0xff0000}});
  window.focus();
  EXPECT_FALSE(window.next_key_press(std::chrono::milliseconds(50)));
  run_on_display(x.display(), {"xdotool", "key", "a"});
  EXPECT_EQ(window.next_key_press(std::chrono::seconds(10)), std::optional<std::uint8_t>(38));
}

}  // namespace
}  // namespace nivor::test_services
