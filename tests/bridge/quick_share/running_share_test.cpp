// The running share through the share handle: a viewer of the joining side
// sees this (private X) screen after approval, its input arrives, and every
// end of the share gives its answer and leaves no capture, pipe, input
// delivery, announcer or video sender behind.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "join_fixture.h"
#include "nivor/bridge/api/quick_share/operations.h"
#include "nivor/bridge/api/quick_share/running_share.h"
#include "nivor/bridge/api/quick_share/share_handle.h"
#include "nivor/bridge/entry/runtime.h"
#include "nivor/bridge/services/input_delivery.h"
#include "nivor/bridge/services/screen_output.h"
#include "nivor/bridge/video.h"
#include "nivor/host/x11.h"
#include "nivor/sync/oneshot.h"
#include "nivor/test_services/xvfb.h"
#include "support/x_window.h"
#include "nivor/test_services/co_require.h"

namespace nivor::bridge::testing {

using namespace asio::experimental::awaitable_operators;

// A capture of the X screen that the test can break: its captures then fail
// and it opens no more.
struct Breaker {
  // Read only when a capture is opened, so setting it before a share starts makes the very first
  // open fail, while a capture that is already open carries on.
  std::atomic<bool> open_fails{false};
  // Read by open, next and compose alike: the capture in use fails and no replacement can be
  // opened, so retrying can't recover.
  std::atomic<bool> broken{false};
  // While set, capture's next call does not return: a capture slow to stop.
  std::atomic<bool> hold{false};
  std::atomic<bool> held{false};  // capture is inside the held call
};

// How long a held capture call waits at most, should the test fail to
// let it go.
constexpr auto kHoldGuard = 60s;

// Passes each call to the real X capture but looks at the shared flags first. The flags are
// atomics behind a shared pointer, so the test can flip them while capture is running and they
// outlive whichever side goes first.
class BreakableCapture final : public host::ScreenCapture {
 public:
  BreakableCapture(host::ScreenCapturePtr inner, std::shared_ptr<Breaker> breaker)
      : inner_(std::move(inner)), breaker_(std::move(breaker)) {}
  std::expected<host::NextPicture, host::HostError> next(std::chrono::milliseconds wait) override {
    // The hold comes before the check of broken, so a test that sets both sees the call wait first
    // and fail once it is let go.
    if (breaker_->hold) {
      breaker_->held = true;
      // The deadline is taken on the real steady clock, not on HurriedClock, so the pushes between
      // retries can't shorten the hold.
      const auto guard = std::chrono::steady_clock::now() + kHoldGuard;
      while (breaker_->hold && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(10ms);
      breaker_->held = false;
    }
    if (breaker_->broken) return std::unexpected(host::HostError("the screen went away"));
    return inner_->next(wait);
  }
  // Reaches the inner capture only. The hold loop in next does not look at it, so waking a held
  // capture does not cut the hold short; that is what makes it slow to stop.
  void wake() override { inner_->wake(); }
  std::expected<void, host::HostError> compose(host::Picture& picture) override {
    if (breaker_->broken) return std::unexpected(host::HostError("the screen went away"));
    return inner_->compose(picture);
  }
  host::DisplayArea area() const override { return inner_->area(); }

 private:
  host::ScreenCapturePtr inner_;
  std::shared_ptr<Breaker> breaker_;
};

// Hands out captures that share one Breaker, so flags set by the test reach the capture now
// running as well as later attempts to open one.
class BreakableSource final : public host::CaptureSource {
 public:
  BreakableSource(std::shared_ptr<host::CaptureSource> inner, std::shared_ptr<Breaker> breaker)
      : inner_(std::move(inner)), breaker_(std::move(breaker)) {}
  std::expected<host::ScreenCapturePtr, host::HostError> open(std::optional<std::uint32_t> wanted) override {
    // Checking broken here too matters: otherwise a retry after a failed next would open a fresh
    // capture, and the failure would never become final.
    if (breaker_->open_fails || breaker_->broken) return std::unexpected(host::HostError("no screen to capture"));
    auto opened = inner_->open(wanted);
    if (!opened) return std::unexpected(opened.error());
    return std::make_unique<BreakableCapture>(std::move(*opened), breaker_);
  }
  std::vector<host::DisplayInfo> displays() override { return inner_->displays(); }

 private:
  std::shared_ptr<host::CaptureSource> inner_;
  std::shared_ptr<Breaker> breaker_;
};

// Real time, pushed ahead by each of capture's pauses between retries, so a
// broken capture gives up at its second failure instead of after seconds.
class HurriedClock final : public Clock {
 public:
  // Shifted time keeps running at real speed between pushes and never jumps back, because the
  // shift only grows with the positive pauses pushed here.
  time_point now() const override { return std::chrono::steady_clock::now() + duration(shift_.load()); }
  // Wall time is left unshifted; a push changes measured intervals only.
  std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
  void push(duration d) { shift_ += d.count(); }

 private:
  // Holds a plain tick count in the clock's own duration unit, because push and now may be called
  // from different threads and an atomic integer can be added to in one step.
  std::atomic<duration::rep> shift_{0};
};

// Sets the size of the virtual screen and is also the picture size shows_the_screen expects, so
// the two can't drift apart.
inline constexpr std::uint32_t kScreenWidth = 640;
inline constexpr std::uint32_t kScreenHeight = 480;

PeerInfo me() {
  PeerInfo info;
  info.typed_name = "Sharer";
  info.device_kind = "laptop";
  info.operating_system = "Linux";
  info.app_version = "1.0.4";
  return info;
}

// A share approved for a viewer of the joining side.
struct Shared {
  // Null when the share did not start, so each body checks it with CO_REQUIRE before touching it.
  std::shared_ptr<ShareHandle> share;
  JoinHandle::Ptr viewer;
  // Starts as a failure, as does granted below: a default-made expected would hold a value, and an
  // early return would then look like a successful approval.
  std::expected<ConnectionPath, ShareFailure> path = std::unexpected(ShareFailure::unexpected);
  JoinHandle::Answer<bool> granted = std::unexpected(ShareFailure::unexpected);
};

// The sharer's half of the handshake. It can only finish once a viewer asks, so it has to run side
// by side with the joining half; awaited on its own before the join, it would wait for a request
// nobody has sent yet.
asio::awaitable<std::expected<ConnectionPath, ShareFailure>> answer_and_approve(std::shared_ptr<ShareHandle> share,
                                                                                 bool control) {
  auto waiting = ShareHandle::wait_for_request(share);
  auto request = co_await std::move(waiting);
  if (!request) co_return std::unexpected(request.error());
  auto approving = ShareHandle::approve(share, control, true);
  co_return co_await std::move(approving);
}

// One virtual X screen serves the whole suite, while the breaker, the recorder and the QUIC
// override are members and so start fresh for each test. A broken capture in one test therefore
// can't leak into the next.
class RunningShareTest : public JoinFixture {
 public:
  static void SetUpTestSuite() {
    xvfb_ = new test_services::Xvfb(test_services::XvfbOptions{static_cast<int>(kScreenWidth),
                                                                static_cast<int>(kScreenHeight), 24, {}});
    // Paints the root in the colour shows_the_screen looks for around the window; both places must
    // name the same value.
    test_services::run_on_display(xvfb_->display(), {"xsetroot", "-solid", "#c03020"});
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  // Builds the options from the fixture's state at the time of the call, so a test that wants its
  // own QUIC options has to set quic_ before it starts the share.
  ShareOptions share_options() const {
    ShareOptions options;
    options.media = session::testing::media_options(setup());
    if (quic_) options.media.quic = *quic_;
    // Captures copies of the breaker pointer and the display rather than the fixture itself, so
    // the factory stays valid wherever the share keeps it. Each call makes a new clock, so pushes
    // from one share don't age another.
    options.capture = [breaker = breaker_, display = xvfb_->display()] {
      auto clock = std::make_shared<HurriedClock>();
      host::ShareParts parts;
      parts.source = std::make_shared<BreakableSource>(host::x11::capture_source(display), breaker);
      parts.clock = clock;
      // Each pause moves the clock on by the whole give-up span and then really sleeps for d.
      // After a first failure at time t, the retry happens at t + kGiveUpAfter + d or later, which
      // is past the limit.
      parts.sleep = [clock](Clock::duration d) {
        clock->push(host::kGiveUpAfter);
        std::this_thread::sleep_for(d);
      };
      return parts;
    };
    options.displays = [] { return std::vector<host::DisplayInfo>{}; };
    // Input goes to the recorder instead of the X screen, so a test can read back exactly what was
    // delivered.
    options.input = recording(recorder_);
    return options;
  }

  // Starts a share, lets a viewer join by its link and approves it.
  asio::awaitable<Shared> share_with_viewer(bool control) {
    auto sharing = share_with_viewer_using(control, setup().bounds, options());
    co_return co_await std::move(sharing);
  }
  // Takes the sharer's bounds and the viewer's options separately, so a test can make one side
  // impatient or silent and leave the other as it was.
  asio::awaitable<Shared> share_with_viewer_using(bool control, session::flow::FlowBounds sharer_bounds,
                                                  join::JoinOptions viewer_options) {
    Shared shared;
    ShareBounds bounds;
    bounds.flow = sharer_bounds;
    auto starting = api::start_share_with(session::testing::connect_setting(setup()), me(), std::nullopt, bounds,
                                          share_options());
    auto started = co_await std::move(starting);
    // Returns the half-filled Shared instead of throwing; its null share makes the caller's own
    // check stop the body.
    if (!started) {
      ADD_FAILURE() << "the share did not start";
      co_return shared;
    }
    shared.share = *started;
    // A slot filled by join_and_ask. The joined awaitables hand back only their return values, so
    // the viewer's handle needs this second way out.
    auto viewer = std::make_shared<JoinHandle::Ptr>();
    // Runs both halves at once and resumes when both are done. A refused or failed half comes back
    // as a value, not an exception, so it does not cancel the other half.
    auto both = answer_and_approve(shared.share, control) &&
                join_and_ask(setup(), shared.share->link(), std::move(viewer_options), viewer);
    auto [path, granted] = co_await std::move(both);
    shared.path = path;
    shared.granted = granted;
    shared.viewer = *viewer;
    co_return shared;
  }

  // Nothing of any running share is left.
  static asio::awaitable<void> nothing_left(services::video::PipeOwner owner) {
    // Polls because the parts end on their own time after the share has given its answer. The
    // task, input and capture counts are process-wide, so they reach zero only if no other share
    // is running; the two owner checks then cover this share's pipe.
    auto gone = eventually([owner] {
      return share_tasks_running() == 0 && services::InputDelivery::running() == 0 &&
             services::video::live_captures() == 0 && !services::video::pipe_open(owner) &&
             !services::video::capturing(owner);
    });
    const bool all_gone = co_await std::move(gone);
    EXPECT_TRUE(all_gone)
        << "tasks " << share_tasks_running() << ", input deliveries " << services::InputDelivery::running()
        << ", captures " << services::video::live_captures() << ", pipe " << services::video::pipe_open(owner);
  }

  // The service ends the session at the sharer.
  void terminate(const std::string& join_id, protocol_rendezvous::TerminateReason reason) {
    protocol_rendezvous::SessionTerminate terminate;
    terminate.join_id = join_id;
    terminate.reason = reason;
    service_->inject_to(join_id, local_services::Side::sharer, std::move(terminate));
  }

  // Nothing passes the relay any more, either way.
  void black_hole() { test_services::knobs(relays_.udp()).set_loss(1.0); }

  // How many bodies of type B the service received.
  template <class B>
  std::size_t received() const {
    return service_->count_received<B>();
  }

  // Static because the suite shares it, and public because the test bodies are free coroutines
  // that need its display name.
  static inline test_services::Xvfb* xvfb_ = nullptr;

 protected:
  std::shared_ptr<Breaker> breaker_ = std::make_shared<Breaker>();
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  // The sharer's QUIC options when not the product's.
  std::optional<transport::QuicOptions> quic_;
};

// Allows 24 steps per colour channel, since encoded video does not return exact values. For 0xc0
// (192) that accepts 168 to 216, far from the window's red of 0x20 (32), which accepts 8 to 56, so
// the two colours can't be mistaken for each other.
bool near(std::uint8_t value, int expected) { return std::abs(static_cast<int>(value) - expected) <= 24; }

// The screen: a root of one colour (#c03020) with a window of another
// (#2040c0) at (64, 96), 192 x 128.
constexpr std::uint32_t kWindowColour = 0x2040c0;

// The viewer's shown picture is the X screen: its size, the root's colour
// around the window and the window's colour where it stands.
bool shows_the_screen() {
  auto picture = video::picture_on_show();
  // The size is checked before any pixel is read; the fixed sample points below lie inside 640 x
  // 480 and depend on it.
  if (!picture || picture->width != kScreenWidth || picture->height != kScreenHeight) return false;
  const auto is = [&](std::uint32_t x, std::uint32_t y, std::uint32_t rgb) {
    // Rows follow one another with four bytes per pixel, red first. Pixel (10, 10) is at (10 * 640
    // + 10) * 4 = 25640.
    const std::uint8_t* px = picture->pixels.data() + (static_cast<std::size_t>(y) * picture->width + x) * 4;
    return near(px[0], (rgb >> 16) & 0xff) && near(px[1], (rgb >> 8) & 0xff) && near(px[2], rgb & 0xff);
  };
  // The window covers x 64 to 255 and y 96 to 223. The points (40, 150) and (280, 150) lie about
  // 24 pixels outside its left and right edges, and (80, 110) and (240, 210) lie 13 to 16 pixels
  // inside its corners, so blurring at the edges does not matter but a shifted or scaled picture
  // is noticed.
  return is(10, 10, 0xc03020) && is(100, 400, 0xc03020) && is(630, 470, 0xc03020) && is(40, 150, 0xc03020) &&
         is(280, 150, 0xc03020) && is(80, 110, kWindowColour) && is(240, 210, kWindowColour);
}

// Text for the failure message only: the size and the first pixel's four bytes. A correct picture
// starts near "640x480 192 48 32".
std::string describe_shown() {
  auto picture = video::picture_on_show();
  if (!picture) return "no picture";
  std::string text = std::to_string(picture->width) + "x" + std::to_string(picture->height);
  if (picture->pixels.size() >= 4) {
    for (int i = 0; i < 4; ++i) text += " " + std::to_string(picture->pixels[i]);
  }
  return text;
}

asio::awaitable<void> approve_body(RunningShareTest* test, std::shared_ptr<Recorder> recorder) {
  // Drops any picture left by an earlier share in this process, which could otherwise satisfy the
  // check before this one has shown anything.
  video::clear_picture();
  // Opened before the share starts and kept by the coroutine until its end, so the window is on
  // the screen for the whole time pictures are compared.
  const nivor::testing::TestWindow window(RunningShareTest::xvfb_->display(), 64, 96, 192, 128, kWindowColour);
  auto sharing = test->share_with_viewer(true);
  Shared shared = co_await std::move(sharing);
  CO_REQUIRE(shared.share && shared.viewer);
  CO_REQUIRE(shared.path.has_value());
  EXPECT_NE(*shared.path, ConnectionPath::unknown);
  CO_REQUIRE(shared.granted && *shared.granted);
  EXPECT_TRUE(std::holds_alternative<ShareHandle::Sharing>(shared.share->state()));
  // Copied out while the share is running, because the clean-up check needs it after the share has
  // ended.
  const auto owner = *shared.share->side_channels()->pipe;
  EXPECT_TRUE(services::video::capturing(owner));

  auto first = ShareHandle::wait_for_first_frame(shared.share);
  const auto confirmed = co_await std::move(first);
  EXPECT_TRUE(confirmed.has_value());
  // A confirmed first frame says that a picture arrived, not that it has the right content, so the
  // content is polled for separately.
  auto showing = eventually(&shows_the_screen);
  const bool shown = co_await std::move(showing);
  EXPECT_TRUE(shown) << describe_shown();

  // The viewer's input reaches the injector of this screen.
  shared.viewer->outbox().send_mouse_move(0.5f, 0.25f);
  auto moving = eventually([recorder] { return recorder->size() >= 1; });
  const bool moved = co_await std::move(moving);
  EXPECT_TRUE(moved);
  // Both values are exact in binary, so two decimals show them without rounding.
  EXPECT_EQ(recorder->copy().front(), "move 0.50 0.25");

  // Approving again ends the running share.
  auto approving = ShareHandle::approve(shared.share, true, true);
  const auto again = co_await std::move(approving);
  EXPECT_EQ(again, std::unexpected(ShareFailure::unexpected));
  EXPECT_TRUE(std::holds_alternative<ShareHandle::Ended>(shared.share->state()));
  auto left = RunningShareTest::nothing_left(owner);
  co_await std::move(left);
  // Waits for the viewer's session to finish before the body returns, but does not judge its
  // answer, which is not the subject here.
  auto viewer_end = JoinHandle::wait_until_ended(shared.viewer);
  (void)co_await std::move(viewer_end);
}

TEST_F(RunningShareTest, ApprovalShowsTheScreenAndTakesInput) { run(approve_body(this, recorder_)); }

asio::awaitable<void> capture_never_starts_body(RunningShareTest* test, std::shared_ptr<Breaker> breaker) {
  // Set before the share starts, so the handshake succeeds and only the opening of the screen
  // fails.
  breaker->open_fails = true;
  auto sharing = test->share_with_viewer(false);
  Shared shared = co_await std::move(sharing);
  CO_REQUIRE(shared.share && shared.viewer);
  // The failure comes back as the answer to approve itself; no separate wait is needed to learn of
  // it.
  EXPECT_EQ(shared.path, std::unexpected(ShareFailure::capture_failed));
  EXPECT_TRUE(std::holds_alternative<ShareHandle::Ended>(shared.share->state()));
  const auto owner = *shared.share->side_channels()->pipe;
  auto left = RunningShareTest::nothing_left(owner);
  co_await std::move(left);
  // The viewer was told why: Close{CaptureFailed}, which it takes as an
  // ordinary end.
  auto viewer_end = JoinHandle::wait_until_ended(shared.viewer);
  const auto viewer_ended = co_await std::move(viewer_end);
  EXPECT_TRUE(viewer_ended.has_value());
  // Asking for the first frame after the end gives an answer at once in kind: the general failure,
  // not a time-out or the earlier capture error.
  auto first = ShareHandle::wait_for_first_frame(shared.share);
  const auto confirmed = co_await std::move(first);
  EXPECT_EQ(confirmed, std::unexpected(ShareFailure::unexpected));
}

TEST_F(RunningShareTest, CaptureThatDoesNotStartEndsTheApprovedSession) {
  run(capture_never_starts_body(this, breaker_));
  // Counted after run has returned, when the share has ended, so a second report during the
  // clean-up would be noticed too.
  EXPECT_EQ(received<protocol_rendezvous::SessionEnded>(), 1u);
}

// A viewer that never confirms its first picture: the sharer's wait gives
// up at its bound, lets the service release the reservation, and the share
// still ends cleanly.
asio::awaitable<void> first_frame_timeout_body(RunningShareTest* test, session::flow::FlowBounds bounds,
                                               join::JoinOptions silent) {
  auto sharing = test->share_with_viewer_using(false, bounds, std::move(silent));
  Shared shared = co_await std::move(sharing);
  CO_REQUIRE(shared.share && shared.viewer);
  CO_REQUIRE(shared.path.has_value());
  const auto owner = *shared.share->side_channels()->pipe;
  auto first = ShareHandle::wait_for_first_frame(shared.share);
  const auto confirmed = co_await std::move(first);
  EXPECT_EQ(confirmed, std::unexpected(ShareFailure::first_frame_timeout));
  // Running out of time for the first frame does not end the share by itself, which is why the
  // body still has to stop it.
  EXPECT_TRUE(std::holds_alternative<ShareHandle::Sharing>(shared.share->state()));
  auto stopping = ShareHandle::stop(shared.share);
  const auto stopped = co_await std::move(stopping);
  EXPECT_TRUE(stopped.has_value());
  auto left = RunningShareTest::nothing_left(owner);
  co_await std::move(left);
  auto viewer_end = JoinHandle::wait_until_ended(shared.viewer);
  (void)co_await std::move(viewer_end);
}

TEST_F(RunningShareTest, AFirstFrameNeverConfirmedTimesOut) {
  join::JoinOptions silent = options();
  // Puts the viewer's first-frame step far beyond the length of the test, so it stays silent while
  // the rest of its session works normally.
  silent.first_frame_step = std::chrono::hours(1);
  session::flow::FlowBounds bounds = setup().bounds;
  // Changes a copy that goes to the sharer only; the viewer keeps its own bounds. One second keeps
  // the test short.
  bounds.first_frame = 1s;
  run(first_frame_timeout_body(this, bounds, std::move(silent)));
  EXPECT_EQ(received<protocol_rendezvous::ReleaseReservation>(), 1u);
  EXPECT_EQ(received<protocol_rendezvous::ReportFirstFrame>(), 0u);
}

// The path to the viewer goes black for longer than the idle time-out: the
// sharer's session ends as a broken connection, not as a normal end.
asio::awaitable<void> lost_path_body(RunningShareTest* test, session::flow::FlowBounds bounds,
                                     join::JoinOptions viewer) {
  auto sharing = test->share_with_viewer_using(false, bounds, std::move(viewer));
  Shared shared = co_await std::move(sharing);
  CO_REQUIRE(shared.share && shared.viewer && shared.path && shared.granted);
  // black_hole cuts the UDP relay alone, so a session on the WSS relay would survive it and the
  // wait below would not end as expected.
  EXPECT_NE(*shared.path, ConnectionPath::wss_relay);
  const auto owner = *shared.share->side_channels()->pipe;
  // Makes sure the session is truly carrying pictures before the path is cut, so the end that
  // follows is a lost connection and not a failed start.
  auto first = ShareHandle::wait_for_first_frame(shared.share);
  const auto confirmed = co_await std::move(first);
  EXPECT_TRUE(confirmed.has_value());

  test->black_hole();
  auto waiting = ShareHandle::wait_until_ended(shared.share);
  const auto ended = co_await std::move(waiting);
  EXPECT_EQ(ended, std::unexpected(ShareFailure::network));
  EXPECT_TRUE(std::holds_alternative<ShareHandle::Ended>(shared.share->state()));
  auto left = RunningShareTest::nothing_left(owner);
  co_await std::move(left);
  auto viewer_end = JoinHandle::wait_until_ended(shared.viewer);
  (void)co_await std::move(viewer_end);
}

TEST_F(RunningShareTest, APathThatGoesBlackEndsTheShareAsABrokenConnection) {
  // Only the QUIC relay can carry the session, with a short idle time-out.
  test_services::drop_candidates(*service_, true);
  relays_.wss().stop();
  transport::QuicOptions quic = setup().quic;
  // Both ends get the same values. Four keep-alives of 500 ms fit into the 2 s time-out, so a
  // working path is not taken for idle, yet a dead one is noticed soon.
  quic.idle_timeout = 2s;
  quic.keep_alive_interval = 500ms;
  quic_ = quic;
  join::JoinOptions viewer = options();
  viewer.media.quic = quic;
  run(lost_path_body(this, setup().bounds, std::move(viewer)));
}

// Stopping a share whose capture is slow to let go: the viewer hears the
// Close while the share's parts are still ending, not after them.
asio::awaitable<void> close_before_capture_body(RunningShareTest* test, std::shared_ptr<Breaker> breaker) {
  auto sharing = test->share_with_viewer(false);
  Shared shared = co_await std::move(sharing);
  CO_REQUIRE(shared.share && shared.viewer && shared.path && shared.granted);
  const auto owner = *shared.share->side_channels()->pipe;
  breaker->hold = true;
  // Setting hold is not enough: capture may be between calls. Only once held is seen is it certain
  // that stop will meet a capture that does not return.
  auto holding = eventually([breaker] { return breaker->held.load(); });
  CO_REQUIRE(co_await std::move(holding));

  auto executor = co_await asio::this_coro::executor;
  auto [sender, receiver] = sync::oneshot<JoinHandle::Answer<void>>::channel();
  // The waiter runs on its own, so its answer can arrive while stop is still pending. The lambda
  // captures nothing and takes its values as parameters, which live in the coroutine; captures
  // would die with the temporary lambda.
  boost::asio::co_spawn(
      executor,
      [](JoinHandle::Ptr viewer, sync::OneshotSender<JoinHandle::Answer<void>> out) -> asio::awaitable<void> {
        auto waiting = JoinHandle::wait_until_ended(std::move(viewer));
        (void)out.send(co_await std::move(waiting));
      }(shared.viewer, std::move(sender)),
      boost::asio::detached);
  auto [stop_sender, stop_receiver] = sync::oneshot<std::expected<void, ShareFailure>>::channel();
  // Stop is spawned rather than awaited here, because it would wait for the held capture, and this
  // coroutine is the one that has to let capture go.
  boost::asio::co_spawn(
      executor,
      [](std::shared_ptr<ShareHandle> share,
         sync::OneshotSender<std::expected<void, ShareFailure>> out) -> asio::awaitable<void> {
        auto stopping = ShareHandle::stop(std::move(share));
        (void)out.send(co_await std::move(stopping));
      }(shared.share, std::move(stop_sender)),
      boost::asio::detached);

  auto viewer_waiting = receiver.recv();
  auto viewer_ended = co_await std::move(viewer_waiting);
  // Ending the parts waits for capture (within its own bound) and only then
  // closes the picture pipe.
  EXPECT_TRUE(services::video::pipe_open(owner)) << "the Close came only after the share's parts ended";
  // Let go only after the pipe has been checked, and before waiting for stop; in the other order
  // stop would sit out its whole bound for capture.
  breaker->hold = false;
  // There are two layers: the outer one says that the channel delivered something, the inner one
  // is the session's own answer.
  CO_REQUIRE(viewer_ended.has_value());
  EXPECT_TRUE(viewer_ended->has_value());
  auto stop_waiting = stop_receiver.recv();
  auto stopped = co_await std::move(stop_waiting);
  CO_REQUIRE(stopped.has_value());
  EXPECT_TRUE(stopped->has_value());
  auto left = RunningShareTest::nothing_left(owner);
  co_await std::move(left);
}

TEST_F(RunningShareTest, StoppingSendsTheCloseBeforeCaptureLetsGo) {
  run(close_before_capture_body(this, breaker_));
}

// ---- Every end of a running share

enum class End {
  stop,
  update,
  capture_gave_up,
  viewer_left,
  viewer_away,
  service_not_me,
  service_ended,
  handle_released,
  released_by_bridge
};

// One row per way of ending: what to trigger, what the sharer's waiter must hear and what the
// viewer must hear.
struct EndCase {
  const char* name;
  End end;
  // wait_until_ended's answer; nothing waits when the handle is released.
  std::expected<void, ShareFailure> wait;
  // The viewer's own wait_until_ended afterwards; none when it ended itself.
  std::optional<JoinHandle::Answer<void>> viewer;
};

class RunningShareEnds : public RunningShareTest, public ::testing::WithParamInterface<EndCase> {};

using Ended = std::expected<void, ShareFailure>;

// Keeps its own reference to the share while it waits. That is why the cases which release the
// handle don't start it: the waiter would keep the share alive.
asio::awaitable<void> wait_until_ended_into(std::shared_ptr<ShareHandle> share, sync::OneshotSender<Ended> out) {
  auto waiting = ShareHandle::wait_until_ended(std::move(share));
  auto ended = co_await std::move(waiting);
  (void)out.send(std::move(ended));
}

// Brings a share up to its first confirmed frame, ends it in the way the case names, then checks
// the sharer's answer, the clean-up and the viewer's answer in that order.
asio::awaitable<void> end_body(RunningShareTest* test, EndCase c, std::shared_ptr<Breaker> breaker) {
  auto sharing = test->share_with_viewer(true);
  Shared shared = co_await std::move(sharing);
  CO_REQUIRE(shared.share && shared.viewer && shared.path && shared.granted);
  const auto owner = *shared.share->side_channels()->pipe;
  auto first = ShareHandle::wait_for_first_frame(shared.share);
  const auto confirmed = co_await std::move(first);
  EXPECT_TRUE(confirmed.has_value());

  if (c.end == End::handle_released) {
    // No stop is called: dropping the test's reference must be enough to end the share.
    shared.share.reset();
  } else if (c.end == End::released_by_bridge) {
    // The bridge lets go of handles on its runtime's threads, where nothing
    // may wait for capture to stop.
    asio::post(runtime().io, [share = std::move(shared.share)]() mutable { share.reset(); });
  } else {
    auto [sender, receiver] = sync::oneshot<Ended>::channel();
    auto executor = co_await asio::this_coro::executor;
    boost::asio::co_spawn(executor, wait_until_ended_into(shared.share, std::move(sender)), boost::asio::detached);
    // Gives the spawned waiter time to be waiting already when the end comes, rather than asking
    // afterwards.
    auto pause = sleep_for(200ms);
    co_await std::move(pause);
    switch (c.end) {
      case End::stop: {
        auto stopping = ShareHandle::stop(shared.share);
        const auto stopped = co_await std::move(stopping);
        EXPECT_TRUE(stopped.has_value());
        break;
      }
      case End::update: {
        auto ending = ShareHandle::end_for_update(shared.share);
        const auto ended = co_await std::move(ending);
        EXPECT_TRUE(ended.has_value());
        break;
      }
      // Nothing to await: the running capture fails at its next call, can't be reopened, and gives
      // up at the second failure thanks to the pushed clock.
      case End::capture_gave_up: breaker->broken = true; break;
      case End::service_not_me:
        test->terminate(shared.viewer->join_id(), protocol_rendezvous::TerminateReason::NotMe);
        break;
      case End::service_ended:
        test->terminate(shared.viewer->join_id(), protocol_rendezvous::TerminateReason::Unspecified);
        break;
      case End::viewer_left:
      case End::viewer_away: {
        // Both viewer cases make the same call; the flag alone decides whether the sharer hears a
        // normal end or peer_away_too_long.
        auto leaving = JoinHandle::end(shared.viewer, c.end == End::viewer_away);
        const auto left = co_await std::move(leaving);
        EXPECT_TRUE(left.has_value());
        break;
      }
      // Handled before the switch; listed so that it names each value of End.
      case End::handle_released:
      case End::released_by_bridge: break;
    }
    auto waited = receiver.recv();
    auto result = co_await std::move(waited);
    CO_REQUIRE(result.has_value());
    EXPECT_EQ(*result, c.wait);
    // For stop any state is accepted; each other end handled in this branch must already show
    // Ended when the waiter is answered.
    EXPECT_TRUE(std::holds_alternative<ShareHandle::Ended>(shared.share->state()) || c.end == End::stop);
  }
  // Uses the saved owner, since in the two release cases the test no longer has a share to ask.
  auto left = RunningShareTest::nothing_left(owner);
  co_await std::move(left);
  if (c.viewer) {
    auto viewer_end = JoinHandle::wait_until_ended(shared.viewer);
    const auto viewer_ended = co_await std::move(viewer_end);
    EXPECT_EQ(viewer_ended, *c.viewer);
  }
}

// Found by GoogleTest through the parameter's namespace, so a failing case is reported by name and
// not as raw bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

TEST_P(RunningShareEnds, GivesItsAnswerAndLeavesNothingRunning) { run(end_body(this, GetParam(), breaker_)); }

// With an empty prefix the tests are named by suite, test and case alone, as in
// RunningShareEnds.GivesItsAnswerAndLeavesNothingRunning/Stop. Case names must therefore be unique
// and hold only letters, digits or underscores. The two answers may differ: EndForUpdate gives the
// sharer updating and the viewer peer_updating.
INSTANTIATE_TEST_SUITE_P(
    , RunningShareEnds,
    ::testing::Values(
        EndCase{"Stop", End::stop, std::unexpected(ShareFailure::cancelled), JoinHandle::Answer<void>{}},
        EndCase{"EndForUpdate", End::update, std::unexpected(ShareFailure::updating),
                std::unexpected(ShareFailure::peer_updating)},
        EndCase{"CaptureGaveUp", End::capture_gave_up, std::unexpected(ShareFailure::capture_failed),
                JoinHandle::Answer<void>{}},
        EndCase{"ViewerClosed", End::viewer_left, std::expected<void, ShareFailure>{}, std::nullopt},
        EndCase{"ViewerAwayTooLong", End::viewer_away, std::unexpected(ShareFailure::peer_away_too_long),
                std::nullopt},
        EndCase{"ServiceSaysNotMe", End::service_not_me, std::unexpected(ShareFailure::not_me),
                JoinHandle::Answer<void>{}},
        EndCase{"ServiceEnded", End::service_ended, std::unexpected(ShareFailure::not_available),
                JoinHandle::Answer<void>{}},
        EndCase{"HandleReleased", End::handle_released, std::expected<void, ShareFailure>{},
                JoinHandle::Answer<void>{}},
        EndCase{"HandleReleasedByTheBridge", End::released_by_bridge, std::expected<void, ShareFailure>{},
                JoinHandle::Answer<void>{}}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace nivor::bridge::testing
