/*
 * Exercises screen capture, input, the clipboard connection, monitor choice and the display-awake
 * hold. Most tests start their own Xvfb server and change its screen from outside the code under
 * test, through a TestWindow or a command-line tool. The capture tests then wait for a new
 * picture, compose or update a Picture and look at its pixels. Other tests kill or freeze the
 * server and expect an error within a bounded number of waits. The connection test replaces the
 * server with a slow fake one, and monitor ordering is checked on plain data with no server at
 * all.
 */
#include "nivor/host/x11.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>
#include <thread>

#include "nivor/test_services/xvfb.h"
#include "support/fake_share.h"
#include "support/x_window.h"

namespace nivor::host {
namespace {

using test_services::run_on_display;
using test_services::Xvfb;
using testing::TestWindow;

// Given to the window as 0xRRGGBB; in a Picture it reads back as the bytes 0, 0, 255, since blue
// comes first.
constexpr std::uint32_t kRed = 0xFF0000;

std::array<std::uint8_t, 3> bgr_at(const Picture& p, std::uint32_t x, std::uint32_t y) {
  // Four bytes a pixel, rows without padding: (100, 200) in a picture 1920 wide starts at byte
  // (200 * 1920 + 100) * 4 = 1536400. Nothing checks the range, so x and y must lie inside a
  // picture that has been filled.
  const std::uint8_t* px = p.pixels.data() + (static_cast<std::size_t>(y) * p.width + x) * 4;
  return {px[0], px[1], px[2]};
}

// Moves the pointer as a program does, without a device.
void warp_pointer(const std::string& display, std::int16_t x, std::int16_t y) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // With the root as destination window, x and y are absolute screen coordinates; no source window
  // means the move is unconditional.
  xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, x, y);
  // Requests are buffered. Waiting for a reply sends them and shows that the server has handled
  // the warp before the connection closes.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

// Waits for the next new picture, within a generous bound.
bool wait_new_picture(ScreenCapture& capture) {
  // A timed-out or stopped result goes round again, up to 200 waits of kCaptureWait; an error ends
  // the wait at once.
  for (int i = 0; i < 200; ++i) {
    auto next = capture.next(kCaptureWait);
    if (!next) return false;
    if (*next == NextPicture::new_picture) return true;
  }
  return false;
}

// The parameter becomes CaptureOptions::shared_memory, so the same expectations hold for both ways
// of fetching pixels.
class CaptureTest : public ::testing::TestWithParam<bool> {};

TEST_P(CaptureTest, ADrawnRectangleAppearsInThePicture) {
  Xvfb x;
  // The cursor is drawn into the picture here, so it is parked in the bottom right corner, away
  // from the pixels looked at below.
  run_on_display(x.display(), {"xdotool", "mousemove", "1910", "1070"});
  TestWindow window(x.display(), 100, 200, 300, 150, kRed);
  auto source = x11::capture_source(x.display(), x11::CaptureOptions{.shared_memory = GetParam(), .cursor = true});
  auto capture = source->open(std::nullopt);
  ASSERT_TRUE(capture.has_value()) << capture.error().text();
  // The id is chosen by the server side, so it is compared with itself and only the geometry is
  // really tested.
  EXPECT_EQ((*capture)->area(), (DisplayArea{0, 0, 1920, 1080, (*capture)->area().id}));
  ASSERT_TRUE(wait_new_picture(**capture));
  Picture picture;
  ASSERT_TRUE((*capture)->compose(picture).has_value());
  ASSERT_EQ(picture.width, 1920u);
  ASSERT_EQ(picture.height, 1080u);
  // The window covers x 100..399 and y 200..349. Its first and last pixels must be red and the
  // neighbours at x 99 and x 400 must not, which catches a picture shifted or scaled by one pixel.
  EXPECT_EQ(bgr_at(picture, 100, 200), (std::array<std::uint8_t, 3>{0, 0, 255}));
  EXPECT_EQ(bgr_at(picture, 399, 349), (std::array<std::uint8_t, 3>{0, 0, 255}));
  EXPECT_NE(bgr_at(picture, 99, 200), (std::array<std::uint8_t, 3>{0, 0, 255}));
  EXPECT_NE(bgr_at(picture, 400, 349), (std::array<std::uint8_t, 3>{0, 0, 255}));

  // A still screen brings no new picture; a newly drawn window does.
  for (int i = 0; i < 10; ++i) EXPECT_EQ((*capture)->next(kCaptureWait).value_or(NextPicture::stopped), NextPicture::timed_out);
  // A wake ends a long wait on it, whether it came before the wait or from
  // another thread during it.
  (*capture)->wake();
  // The hour is far longer than a test may run, so a lost wake shows as a hang. A wake reports
  // timed_out; an error would turn into stopped and fail the comparison.
  EXPECT_EQ((*capture)->next(std::chrono::hours(1)).value_or(NextPicture::stopped), NextPicture::timed_out);
  std::thread waker([&] { (*capture)->wake(); });
  EXPECT_EQ((*capture)->next(std::chrono::hours(1)).value_or(NextPicture::stopped), NextPicture::timed_out);
  waker.join();
  // Drawn after the wakes, to show that they leave the capture able to report real changes.
  TestWindow green(x.display(), 500, 500, 10, 10, 0x00FF00);
  ASSERT_TRUE(wait_new_picture(**capture));
  ASSERT_TRUE((*capture)->compose(picture).has_value());
  EXPECT_EQ(bgr_at(picture, 505, 505), (std::array<std::uint8_t, 3>{0, 255, 0}));
}

// An update grabs what changed (and where the pointer was and is) and
// leaves the picture as a whole grab would.
TEST_P(CaptureTest, AnUpdateGrabsOnlyWhatChangedAndMatchesAWholeGrab) {
  Xvfb x;
  run_on_display(x.display(), {"xdotool", "mousemove", "600", "300"});
  TestWindow ground(x.display(), 0, 0, 1920, 1080, 0x336699);
  auto source = x11::capture_source(x.display(), x11::CaptureOptions{.shared_memory = GetParam(), .cursor = true});
  auto capture = source->open(std::nullopt);
  ASSERT_TRUE(capture.has_value()) << capture.error().text();
  ASSERT_TRUE(wait_new_picture(**capture));
  Picture picture;
  ASSERT_TRUE((*capture)->compose(picture).has_value());
  // A second capture has no earlier picture to build on, so its compose is the reference. The
  // result is also false when opening or composing fails.
  const auto matches_a_whole_grab = [&] {
    auto other = source->open(std::nullopt);
    Picture whole;
    return other && (*other)->compose(whole).has_value() && whole.pixels == picture.pixels;
  };

  // `covered` is the least that one grabbed area must contain. Pointer steps ask for one pixel at
  // the new position, so that the cursor's size and hot spot need not be known.
  struct Step {
    const char* what;
    std::function<void()> act;
    PixelRect covered;
  };
  // Kept outside the step: destroying the window closes its connection and removes it from the
  // screen, which would be a further change during the later steps.
  std::unique_ptr<TestWindow> glyph;
  const std::vector<Step> steps{
      {"a character drawn", [&] { glyph = std::make_unique<TestWindow>(x.display(), 700, 400, 8, 16, kRed); },
       {700, 400, 8, 16}},
      {"the pointer moved", [&] { run_on_display(x.display(), {"xdotool", "mousemove", "900", "650"}); },
       {900, 650, 1, 1}},
      {"the pointer moved by injected input",
       [&] {
         auto sink = x11::open_input(x.display());
         ASSERT_TRUE(sink.has_value());
         (*sink)->move(1200, 500);
       },
       {1200, 500, 1, 1}},
      // A warp moves no device, so nothing announces it.
      {"the pointer placed by a program", [&] { warp_pointer(x.display(), 300, 800); }, {300, 800, 1, 1}},
  };
  // The steps share one capture and one picture. Each update builds on the pixels the step before
  // left, so an area missed once also spoils later comparisons.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    ASSERT_TRUE(wait_new_picture(**capture));
    auto updated = (*capture)->update(picture);
    ASSERT_TRUE(updated.has_value()) << updated.error().text();
    // A whole grab would make the picture right as well, so the partial way has to be asked for
    // explicitly.
    EXPECT_FALSE(updated->whole);
    std::uint64_t grabbed = 0;
    bool covers = false;
    for (const PixelRect& a : updated->areas) {
      grabbed += std::uint64_t{a.width} * a.height;
      // One area has to contain the rectangle by itself; two areas that cover it only together do
      // not count.
      covers |= a.x <= step.covered.x && a.y <= step.covered.y && a.x + a.width >= step.covered.x + step.covered.width &&
                a.y + a.height >= step.covered.y + step.covered.height;
    }
    EXPECT_TRUE(covers);
    // The full screen has 1920 * 1080 = 2073600 pixels, so this limit is below one percent of it.
    // Overlapping areas count twice in the sum.
    EXPECT_LT(grabbed, 20'000u);
    EXPECT_TRUE(matches_a_whole_grab());
  }
}

// Bool() yields false and true, so each CaptureTest runs once without and once with shared memory.
INSTANTIATE_TEST_SUITE_P(SharedMemoryAndGetImage, CaptureTest, ::testing::Bool());

TEST(CaptureX11, TheCursorIsDrawnIn) {
  Xvfb x;
  TestWindow white(x.display(), 0, 0, 400, 400, 0xFFFFFF);
  run_on_display(x.display(), {"xdotool", "mousemove", "200", "200"});
  auto capture = x11::capture_source(x.display())->open(std::nullopt);
  ASSERT_TRUE(capture.has_value());
  ASSERT_TRUE(wait_new_picture(**capture));
  Picture picture;
  ASSERT_TRUE((*capture)->compose(picture).has_value());
  // The window is pure white around the pointer, so a pixel with blue below 128 in this 30 by 30
  // square can only come from the cursor. Its exact shape is left open.
  int dark = 0;
  for (std::uint32_t y = 185; y < 215; ++y) {
    for (std::uint32_t x0 = 185; x0 < 215; ++x0) dark += bgr_at(picture, x0, y)[0] < 128;
  }
  EXPECT_GT(dark, 0);
}

TEST(CaptureX11, ADeadServerIsAFailureNotAHang) {
  Xvfb x;
  auto capture = x11::capture_source(x.display())->open(std::nullopt);
  ASSERT_TRUE(capture.has_value());
  // Killed after the open, so the capture holds a connection that was good and now breaks under
  // it.
  x.kill();
  bool failed = false;
  // The loss need not show in the first wait, but it has to show within 100 of them.
  for (int i = 0; i < 100 && !failed; ++i) failed = !(*capture)->next(kCaptureWait).has_value();
  EXPECT_TRUE(failed);
  Picture picture;
  auto composed = (*capture)->compose(picture);
  ASSERT_FALSE(composed.has_value());
  EXPECT_EQ(composed.error().text(), "the X server connection was lost");
  // A failed compose leaves the picture as it was: still without a size.
  EXPECT_EQ(picture.width, 0u);
  // Only while no other test's server has taken the number over.
  if (x.holds_dead_display()) {
    EXPECT_FALSE(x11::capture_source(x.display())->open(std::nullopt).has_value());
  }
}

TEST(CaptureX11, AFrozenServerIsAFailureNotAHang) {
  Xvfb x;
  auto capture = x11::capture_source(x.display())->open(std::nullopt);
  ASSERT_TRUE(capture.has_value());
  // A stopped process keeps its sockets open, so the connection does not break; the requests just
  // stay unanswered. Only a time limit on the client's side can end the wait, hence the other
  // error text than for a dead server.
  ASSERT_EQ(::kill(x.pid(), SIGSTOP), 0);
  bool failed = false;
  for (int i = 0; i < 20 && !failed; ++i) failed = !(*capture)->next(kCaptureWait).has_value();
  EXPECT_TRUE(failed);
  Picture picture;
  auto composed = (*capture)->compose(picture);
  EXPECT_FALSE(composed.has_value());
  if (!composed) {
    EXPECT_EQ(composed.error().text(), "the X server did not answer");
  }
  EXPECT_EQ(picture.width, 0u);
  // The kernel can still complete a connect to a listening socket whose process is stopped, so
  // opening needs a time limit of its own.
  auto again = x11::capture_source(x.display())->open(std::nullopt);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "the X server did not answer");
  ::kill(x.pid(), SIGCONT);
}

TEST(CaptureX11, TheWorkerEncodesOnlyChangesWithTheirBlocks) {
  Xvfb x;
  run_on_display(x.display(), {"xdotool", "mousemove", "1910", "1070"});
  auto log = std::make_shared<testing::OutputLog>();
  ShareParts parts;
  parts.source = x11::capture_source(x.display());
  auto share = ScreenShare::start(std::make_unique<testing::RecordingOutput>(log), std::move(parts));
  ASSERT_TRUE(share.has_value()) << share.error().text();
  ASSERT_TRUE(log->wait([&] { return !log->frames.empty(); }));
  // Time for unwanted frames to turn up: on a still screen the count must stay at the one
  // keyframe.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_EQ(log->frame_count(), 1u);
  {
    // The share's worker appends to the log from its own thread, so the frames are read under the
    // mutex.
    std::lock_guard lock(log->mutex);
    EXPECT_TRUE(log->frames[0].keyframe);
  }
  // 300..363 × 200..263 covers blocks 4 and 5 of rows 3 and 4 (30 across).
  TestWindow window(x.display(), 300, 200, 64, 64, kRed);
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 2; }));
  // Held to the end of the test because `frame` refers into the vector, which the worker could
  // otherwise grow and move.
  std::lock_guard lock(log->mutex);
  const RawFrame& frame = log->frames[1];
  EXPECT_FALSE(frame.keyframe);
  ASSERT_TRUE(frame.changed.has_value());
  // Blocks are 64 pixels square: 1920 / 64 = 30 across and 1080 / 64 rounded up = 17 down. The 510
  // bits take 64 bytes.
  ASSERT_EQ(frame.changed->size(), (30u * 17 + 7) / 8);
  std::vector<std::size_t> set;
  for (std::size_t i = 0; i < 30 * 17; ++i) {
    // Bits run from the lowest up: block 94 is bit 6 of byte 11.
    if (((*frame.changed)[i / 8] >> (i % 8)) & 1) set.push_back(i);
  }
  // The index is row * 30 + column: 3 * 30 + 4 = 94 and 4 * 30 + 4 = 124, each with its right-hand
  // neighbour.
  EXPECT_EQ(set, (std::vector<std::size_t>{94, 95, 124, 125}));
}

// A display that takes its time over every connection set-up and then
// refuses it, counting how many set-ups it had in hand at once.
class SlowDisplay {
 public:
  SlowDisplay() {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // An abstract name, the first place xcb looks; a free number is found by
    // trying.
    for (int n = 900; n < 1000 && display_.empty(); ++n) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      std::memcpy(address.sun_path + 1, path.data(), path.size());
      // The first byte of sun_path stays zero, which marks an abstract name. All bytes within the
      // length belong to such a name, so the length stops right after the text and counts no
      // terminator.
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0) display_ = ":" + std::to_string(n);
    }
    if (display_.empty() || ::listen(listener_, 16) != 0) throw std::runtime_error("no display number");
    // Started last, when the socket listens and all members, handlers_ included, have been
    // constructed.
    thread_ = std::thread([this] { accept_all(); });
  }
  // The order matters: once the accepting thread has ended, nothing adds to handlers_ any more and
  // it can be walked without a lock. The listener is closed after its last user is gone.
  ~SlowDisplay() {
    stop_ = true;
    thread_.join();
    for (std::thread& t : handlers_) t.join();
    ::close(listener_);
  }
  const std::string& display() const { return display_; }
  int most_at_once() const { return most_.load(); }
  int set_ups() const { return set_ups_.load(); }

 private:
  void accept_all() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The short timeout lets the loop see stop_ within about 50 ms even when nobody connects.
      if (::poll(&p, 1, 50) != 1) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A thread per connection, so that clients arriving together really are in hand together;
      // served in turn here, they would never count as more than one.
      if (fd >= 0) handlers_.emplace_back([this, fd] { refuse(fd); });
    }
  }
  void refuse(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Counted only once the client has sent something; a connection silent for two seconds is
    // closed without an answer.
    if (::poll(&p, 1, 2000) == 1) {
      char request[256];
      [[maybe_unused]] const auto got = ::read(fd, request, sizeof request);
      const int now = ++in_hand_;
      // Raises the maximum without a lock. A failed exchange reloads `most` and the condition is
      // tested again, so a larger value stored by another handler is never lowered.
      for (int most = most_.load(); now > most && !most_.compare_exchange_weak(most, now);) {
      }
      ++set_ups_;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // Lowered before the refusal is sent: a client that starts the next set-up as soon as it
      // reads the answer must not look like an overlap.
      --in_hand_;
      // Failed, a 4-byte reason, protocol 11.0, one more 4-byte unit.
      const std::uint8_t failed[12] = {0, 4, 11, 0, 0, 0, 1, 0, 'n', 'o', 'p', 'e'};
      // The client may have gone already; without MSG_NOSIGNAL the SIGPIPE would end the whole
      // test program.
      [[maybe_unused]] const auto sent = ::send(fd, failed, sizeof failed, MSG_NOSIGNAL);
    }
    ::close(fd);
  }

  int listener_ = -1;
  std::string display_;
  std::atomic<bool> stop_{false};
  std::atomic<int> in_hand_{0}, most_{0}, set_ups_{0};
  std::thread thread_;
  std::vector<std::thread> handlers_;  // the accepting thread's
};

TEST(ConnectX11, ConnectionsOpenedAtOnceAreOpenedOneAfterTheOther) {
  // Opening a connection reads the authority file through libXau, which
  // keeps its state in globals.
  SlowDisplay display;
  // Two kinds of opener are mixed, so the one-at-a-time rule has to hold across input and
  // clipboard, not just within each.
  std::vector<std::thread> openers;
  for (int i = 0; i < 2; ++i) {
    openers.emplace_back([&] { EXPECT_FALSE(x11::open_input(display.display()).has_value()); });
    openers.emplace_back([&] { EXPECT_FALSE(x11::open_clipboard(display.display()).has_value()); });
  }
  for (std::thread& t : openers) t.join();
  // Four openers, each reaching the display at least once; an opener may try again. With set-ups
  // held for 200 ms, openers running side by side would push the maximum above 1.
  EXPECT_GE(display.set_ups(), 4);
  EXPECT_EQ(display.most_at_once(), 1);
}

TEST(DisplayList, MonitorsAreOrderedWithoutMirrors) {
  using x11::Monitor;
  // The fields are id, x, y, width, height and a flag for the monitor that is preferred.
  const std::vector<Monitor> monitors = {
      {10, 0, 0, 1920, 1080, false},
      {11, 1920, 0, 2560, 1440, true},
      {12, 0, 0, 1920, 1080, false},  // mirrors the first
      {13, 0, 1080, 0, 0, false},     // off
  };
  // The flagged monitor 11 comes first although it is second in the input. Monitor 12 has the same
  // rectangle as 10, and 13 has no size, so neither is listed.
  EXPECT_EQ(x11::displays_of(monitors), (std::vector<DisplayInfo>{{11, 2560, 1440}, {10, 1920, 1080}}));
  EXPECT_EQ(x11::choose_monitor(monitors, 10)->id, 10u);
  EXPECT_EQ(x11::choose_monitor(monitors, 12)->id, 11u);  // a mirror is not offered
  EXPECT_EQ(x11::choose_monitor(monitors, std::nullopt)->id, 11u);
  // An unknown id falls back to a monitor that exists, here one without the flag.
  EXPECT_EQ(x11::choose_monitor({{1, 0, 0, 800, 600, false}}, 99)->id, 1u);
  EXPECT_FALSE(x11::choose_monitor({}, std::nullopt));
}

TEST(DisplayListX11, XvfbHasOneDisplay) {
  Xvfb x;
  const std::vector<DisplayInfo> displays = x11::capture_source(x.display())->displays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].width, 1920u);
  EXPECT_EQ(displays[0].height, 1080u);
}

TEST(DisplayAwakeX11, HoldsAndReleases) {
  Xvfb x;
  // Each object is released at the end of its round, so the later rounds show that the hold can be
  // taken again.
  for (int i = 0; i < 3; ++i) {
    auto awake = x11::begin_display_awake(x.display());
    EXPECT_TRUE(awake->held());
  }
  // Without a server there is still an object to ask; it just does not hold anything.
  EXPECT_FALSE(x11::begin_display_awake(":98765")->held());
}

}  // namespace
}  // namespace nivor::host

namespace nivor::host {
namespace {

TEST(CaptureX11, MonitorsAreListedAndARemovedOneStopsItsCapture) {
  test_services::Xvfb x;
  // The geometry reads width/millimetres x height/millimetres + x + y: a second monitor of 960 by
  // 1080 pixels over the right half of the screen, tied to no output.
  test_services::run_on_display(x.display(), {"xrandr", "--setmonitor", "half", "960/254x1080/286+960+0", "none"});
  const std::vector<DisplayInfo> displays = x11::capture_source(x.display())->displays();
  ASSERT_EQ(displays.size(), 2u);
  // Found by its width, because the id is not known beforehand.
  const auto narrow = std::find_if(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.width == 960; });
  ASSERT_NE(narrow, displays.end());
  auto half = x11::capture_source(x.display())->open(narrow->id);
  ASSERT_TRUE(half.has_value());
  EXPECT_EQ((*half)->area(), (DisplayArea{960, 0, 960, 1080, narrow->id}));

  test_services::run_on_display(x.display(), {"xrandr", "--delmonitor", "half"});
  bool stopped = false;
  for (int i = 0; i < 300 && !stopped; ++i) {
    // An error is turned into timed_out, so only a real `stopped` ends the loop: removing the
    // monitor must not show up as a failure.
    stopped = (*half)->next(kCaptureWait).value_or(NextPicture::timed_out) == NextPicture::stopped;
  }
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace nivor::host
