#include "nivor/test_services/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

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
  // xclip's owner takes the selection in a child it forks: on a busy machine
  // the first read may come before it has.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string text;
  for (;;) {
    try {
      text = run_on_display(x.display(), {"xclip", "-selection", "clipboard", "-o"});
    } catch (const std::runtime_error&) {
      if (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      throw;
    }
    break;
  }
  EXPECT_EQ(text, "hello");
}

// (Not by killing the server: its display number is free again at once and
// another test's server may take it.)
TEST(Xvfb, FailingOrHangingClientIsReported) {
  Xvfb x;
  EXPECT_THROW(run_on_display(x.display(), {"false"}), std::runtime_error);
  EXPECT_THROW(run_on_display(x.display(), {"sleep", "5"}, {}, 200), std::runtime_error);
}

}  // namespace
}  // namespace nivor::test_services
