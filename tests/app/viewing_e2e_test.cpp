#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "support/x_window.h"
#include "two_copies.h"
#include "xdnd_source.h"

namespace nivor::app_testing {
namespace {

// The shared screen to reach the viewer's window: the share's start, the
// first key frame and its way through the encoder and decoder.
constexpr std::chrono::milliseconds kPictureWait{30000};
// A key or click from the viewer to arrive on the shared display.
constexpr std::chrono::milliseconds kInputWait{10000};
// An accepted file of 100 kB to be whole in the sharer's Downloads.
constexpr std::chrono::milliseconds kFileWait{30000};

std::pair<int, int> pointer_on(const std::string& display) {
  const std::string out = test_services::run_on_display(display, {"xdotool", "getmouselocation", "--shell"});
  int x = -1, y = -1;
  std::sscanf(out.c_str(), "X=%d\nY=%d", &x, &y);
  return {x, y};
}

class ViewingE2e : public ::testing::Test {
 protected:
  ViewingE2e()
      : services_(scratch_.path / "services"),
        sharer_(scratch_.path / "a", services_.ca_file()),
        viewer_(scratch_.path / "b", services_.ca_file()) {}

  ScratchDir scratch_;
  LocalServices services_;
  Copy sharer_;
  Copy viewer_;
};

TEST_F(ViewingE2e, TheViewerShowsTheSharedScreenItsInputArrivesTabsSwitchAndADropSendsAFile) {
  ASSERT_NO_THROW(share_and_join(sharer_, viewer_));
  int picture_x = 0, picture_y = 0;
  {
    // Over A's own window once the share runs: A's screen is the pattern.
    nivor::testing::TestWindow pattern(sharer_.display(), 0, 0, kScreenWidth, kScreenHeight, kBottomRight,
                                       XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS);
    pattern.fill({{0, 0, kScreenWidth / 2, kScreenHeight / 2, kTopLeft},
                  {kScreenWidth / 2, 0, kScreenWidth / 2, kScreenHeight / 2, kTopRight},
                  {0, kScreenHeight / 2, kScreenWidth / 2, kScreenHeight / 2, kBottomLeft}});
    pattern.focus();

    // Shown, and in the same place twice: the picture box may still be
    // finding its size when the first picture arrives.
    std::optional<Quadrants> shown, before;
    const auto same_place = [](const Region& a, const Region& b) {
      return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    ASSERT_TRUE(wait_until(
        [&] {
          shown = shown_quadrants(grab_screen(viewer_.display()));
          const bool settled = shown && before && same_place(shown->top_left, before->top_left) &&
                               same_place(shown->bottom_right, before->bottom_right);
          before = shown;
          return settled;
        },
        kPictureWait, kSettleStep))
        << "B's window does not show A's screen";

    {
      SCOPED_TRACE("a click on the picture's top-right quadrant lands there on A, and the pointer follows");
      // The control right may follow the first picture by a moment: clicked
      // until a click arrives.
      const auto click_at = [this](const Region& r) {
        test_services::run_on_display(
            viewer_.display(), {"xdotool", "mousemove", std::to_string(r.cx()), std::to_string(r.cy()), "click", "1"});
      };
      const auto started = std::chrono::steady_clock::now();
      int clicks = 0;
      const bool clicked = wait_until(
          [&] {
            click_at(shown->top_right);
            ++clicks;
            for (const auto& e : pattern.events()) {
              if (e.type == XCB_BUTTON_PRESS && e.detail == 1) return true;
            }
            return false;
          },
          kInputWait, 0ms);
      ASSERT_TRUE(clicked);
      std::cout
          << "a click arrived after " << clicks << " click(s), "
          << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
          << " ms\n";
      const auto [ax, ay] = pointer_on(sharer_.display());
      EXPECT_GT(ax, kScreenWidth / 2);
      EXPECT_LT(ay, kScreenHeight / 2);
      // A move alone, without a button, moves A's pointer too.
      const Region& to = shown->bottom_left;
      test_services::run_on_display(viewer_.display(),
                                    {"xdotool", "mousemove", std::to_string(to.cx()), std::to_string(to.cy())});
      EXPECT_TRUE(wait_until(
          [&] {
            const auto [mx, my] = pointer_on(sharer_.display());
            return mx < kScreenWidth / 2 && my > kScreenHeight / 2;
          },
          kInputWait))
          << "A's pointer stays at " << pointer_on(sharer_.display()).first << ","
          << pointer_on(sharer_.display()).second;
    }
    {
      SCOPED_TRACE("keys typed in B's window reach A's focused window");
      test_services::run_on_display(viewer_.display(), {"xdotool", "key", "--delay", "50", "n", "i", "v"});
      std::vector<std::uint32_t> typed;
      const auto deadline = std::chrono::steady_clock::now() + kInputWait;
      while (typed.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        for (const auto& e : pattern.events()) {
          if (e.type == XCB_KEY_PRESS) typed.push_back(pattern.keysym_of(e.detail));
        }
      }
      EXPECT_EQ(typed, (std::vector<std::uint32_t>{'n', 'i', 'v'}));
    }
    {
      SCOPED_TRACE("the strip's home tab hides the picture, the session's tab shows it again");
      viewer_.click("remote-tab-home");
      EXPECT_TRUE(wait_until([&] { return !shown_quadrants(grab_screen(viewer_.display())); }, kPictureWait));
      viewer_.click("remote-tab-0");
      EXPECT_TRUE(
          wait_until([&] { return shown_quadrants(grab_screen(viewer_.display())).has_value(); }, kPictureWait));
    }
    picture_x = (shown->top_left.cx() + shown->bottom_right.cx()) / 2;
    picture_y = (shown->top_left.cy() + shown->bottom_right.cy()) / 2;
  }  // A's own window shows again

  SCOPED_TRACE("a file dropped on the viewer's window arrives in A's Downloads once A accepts");
  std::string content;
  for (int i = 0; i < 100'000; ++i) content += static_cast<char>('a' + i * 7 % 26);
  const fs::path sent = scratch_.path / "notes.txt";
  std::ofstream(sent, std::ios::binary) << content;
  XdndSource source(viewer_.display());
  const xcb_window_t target = source.aware_window(viewer_.windows());
  ASSERT_NE(target, 0u) << "B's window takes no drops";
  EXPECT_TRUE(source.drop(target, picture_x, picture_y, {"file://" + sent.string()}));
  ASSERT_NO_THROW(sharer_.click("accept-files")) << what_shows(sharer_);
  const fs::path arrived = sharer_.downloads() / "notes.txt";
  const auto whole = [&] {
    std::ifstream in(arrived, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {}) == content;
  };
  EXPECT_TRUE(wait_until(whole, kFileWait)) << "A's Downloads hold: " << [&] {
    std::string names;
    for (const auto& e : fs::directory_iterator(sharer_.downloads())) names += e.path().filename().string() + " ";
    return names;
  }();
}

}  // namespace
}  // namespace nivor::app_testing
