#include "nivor/test_services/xvfb.h"

#include <gtest/gtest.h>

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

TEST(Xvfb, FailingClientIsReported) {
  Xvfb x;
  x.kill();
  EXPECT_THROW(run_on_display(x.display(), {"xdotool", "getdisplaygeometry"}), std::runtime_error);
}

}  // namespace
}  // namespace nivor::test_services
