// The running session's video on the joining side, with the sharer's video
// sender driven through the engine: the one first-frame report (after frames
// that are never shown, once a picture is shown, and its end with the
// session), and the sharer's video pausing and resuming as the session goes
// off and on screen.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "join_fixture.h"
#include "nivor/base/clock.h"
#include "nivor/bridge/video.h"
#include "nivor/host/testing/video_loop.h"
#include "nivor/sync/task_set.h"
#include "nivor/test_services/co_require.h"
#include "nivor/test_services/debug_log.h"

namespace nivor::bridge::testing {
namespace {

namespace ps = protocol_share;
namespace video_plane = session::video;
using namespace asio::experimental::awaitable_operators;
using session::testing::kSyntheticFrameInterval;
using session::testing::SharerVideo;
using session::testing::start_synthetic_capture;
using session::testing::start_video;

// The report's step; the wait after the first frame is the product's 3 s.
constexpr std::chrono::milliseconds kStep{100};
constexpr std::chrono::milliseconds kAfter{3000};

struct FirstFrame {
  bool done = false;
  bool ok = false;
};

// The sharer's wait for FirstFrameShown; control messages are acted on
// meanwhile.
asio::awaitable<bool> sharer_first_frame(flow::SharerSession* session, std::shared_ptr<FirstFrame> seen) {
  auto waiting = session->wait_for_first_frame();
  auto result = co_await std::move(waiting);
  if (!result) ADD_FAILURE() << "first frame: " << result.error().text();
  seen->ok = result.has_value();
  seen->done = true;
  co_return result.has_value();
}

// ---- The first-frame report ----------------------------------------------------

// Frames arrive but none can be shown: the report waits 3 s by the report's
// clock from the step that found the first frame, and not a moment less.
asio::awaitable<bool> never_shown(JoinHandle::Ptr handle, std::shared_ptr<FakeClock> clock,
                                  std::shared_ptr<FirstFrame> seen) {
  auto counters = handle->counters();
  auto arrived = eventually([counters] { return counters->frames_received.load() > 0; });
  if (!co_await std::move(arrived)) {
    ADD_FAILURE() << "no frame arrived";
    co_return false;
  }
  // The report notes the first frame at its next step; the clock stands
  // still meanwhile, so the noted instant is now.
  co_await sleep_for(5 * kStep);
  clock->advance(kAfter - std::chrono::milliseconds(1));
  co_await sleep_for(5 * kStep);
  EXPECT_FALSE(seen->done) << "reported before 3 s had passed";
  clock->advance(std::chrono::milliseconds(1));
  auto reported = eventually([seen] { return seen->done; });
  EXPECT_TRUE(co_await std::move(reported));
  EXPECT_FALSE(counters->decoder->picture_decoded.load());
  co_return true;
}

// A picture is shown: the report goes at the next step although the clock
// never moves.
asio::awaitable<bool> shown(JoinHandle::Ptr handle, std::shared_ptr<FirstFrame> seen) {
  auto reported = eventually([seen] { return seen->done; });
  EXPECT_TRUE(co_await std::move(reported));
  EXPECT_TRUE(handle->counters()->decoder->picture_decoded.load());
  co_return true;
}

asio::awaitable<void> first_frame_body(ScenarioSetup setup, join::JoinOptions options,
                                       std::shared_ptr<FakeClock> clock, bool decodable) {
  auto joining = join_by_link(setup, options, false);
  auto joined = co_await std::move(joining);
  CO_REQUIRE(joined);
  auto& sharer = *joined->sharer;
  sync::TaskSet tasks(co_await asio::this_coro::executor);
  auto video = start_video(sharer, tasks);
  if (decodable) {
    CO_REQUIRE(start_synthetic_capture(sharer, video, tasks));
  } else {
    // Frames no decoder can show.
    for (std::uint32_t i = 0; i < 3; ++i) {
      video_plane::RawFrame frame;
      frame.data = Bytes(400, 0xAB);
      frame.capture_ms = i * 33;
      frame.keyframe = true;
      EXPECT_TRUE(video.frames.try_send(std::move(frame)));
    }
  }
  auto seen = std::make_shared<FirstFrame>();
  auto viewing = decodable ? shown(joined->handle, seen) : never_shown(joined->handle, clock, seen);
  auto both = sharer_first_frame(&sharer, seen) && std::move(viewing);
  auto [reported, checked] = co_await std::move(both);
  EXPECT_TRUE(reported);
  EXPECT_TRUE(checked);
  tasks.cancel_all();
  auto stopping = JoinHandle::end(joined->handle, false);
  EXPECT_TRUE(co_await std::move(stopping));
}

class JoinVideo : public JoinFixture {
 protected:
  JoinVideo() { video::reset_for_test(); }
  ~JoinVideo() override { video::reset_for_test(); }

  join::JoinOptions clocked() const {
    auto o = options();
    o.first_frame_step = kStep;
    o.first_frame_after = kAfter;
    o.first_frame_clock = clock_;
    return o;
  }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

TEST_F(JoinVideo, FirstFrameReportThreeSecondsAfterFramesThatAreNeverShown) {
  run(first_frame_body(setup(), clocked(), clock_, false));
}

TEST_F(JoinVideo, FirstFrameReportAtTheNextStepOnceAPictureIsShown) {
  run(first_frame_body(setup(), clocked(), clock_, true));
}

enum class Ending { viewer_stops, sharer_ends };

// No frame ever comes: the report would wait for ever, but it ends with the
// session, whichever side ends it.
asio::awaitable<void> report_end_body(ScenarioSetup setup, join::JoinOptions options,
                                      std::shared_ptr<FakeClock> clock, Ending ending) {
  auto joining = join_by_link(setup, options, false);
  auto joined = co_await std::move(joining);
  CO_REQUIRE(joined);
  // The handle, the video task and the report each hold the counters while
  // they run.
  std::weak_ptr<join::JoinCounters> counters = joined->handle->counters();
  co_await sleep_for(3 * kStep);
  EXPECT_GE(counters.use_count(), 3);
  clock->advance(10 * kAfter);
  co_await sleep_for(3 * kStep);
  if (ending == Ending::viewer_stops) {
    auto stopping = JoinHandle::end(joined->handle, false);
    EXPECT_TRUE(co_await std::move(stopping));
  } else {
    // Only the connection ends; the viewer's handle is not told.
    auto ending_session = flow::SharerSession::end_because(std::move(*joined->sharer), ps::CloseReason::Unspecified);
    EXPECT_TRUE(co_await std::move(ending_session));
  }
  auto released = eventually([counters] { return counters.use_count() == 1; });
  EXPECT_TRUE(co_await std::move(released)) << counters.use_count() << " holders left";
  EXPECT_EQ(joined->handle->video_stats().frames_received, 0u);
  auto stopping = JoinHandle::end(joined->handle, false);
  (void)co_await std::move(stopping);
}

class FirstFrameReportEnds : public JoinVideo, public ::testing::WithParamInterface<Ending> {};

TEST_P(FirstFrameReportEnds, WithTheSession) { run(report_end_body(setup(), clocked(), clock_, GetParam())); }

INSTANTIATE_TEST_SUITE_P(Cases, FirstFrameReportEnds, ::testing::Values(Ending::viewer_stops, Ending::sharer_ends),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           return std::string(info.param == Ending::viewer_stops ? "ViewerStops" : "SharerEnds");
                         });

// ---- Pause and resume ---------------------------------------------------------------

// The frame id and key flag of the first "arrived frame" line at or past
// `from` in the debug log whose frame id is at least `first_id`.
std::optional<std::pair<std::uint32_t, bool>> arrival(const std::filesystem::path& log, std::streamoff from,
                                                       std::uint32_t first_id) {
  std::ifstream in(log);
  in.seekg(from);
  std::string line;
  while (std::getline(in, line)) {
    const auto at = line.find(" arrived frame ");
    if (at == std::string::npos) continue;
    unsigned id = 0;
    char key[8] = {};
    if (std::sscanf(line.c_str() + at, " arrived frame %u key %7s", &id, key) != 2) continue;
    if (id >= first_id) return std::pair{static_cast<std::uint32_t>(id), std::string(key) == "true"};
  }
  return std::nullopt;
}

std::streamoff log_size(const std::filesystem::path& log) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(log, ec);
  return ec ? 0 : static_cast<std::streamoff>(size);
}

// The sharer reads control messages for the whole session: PauseVideo lands
// in its display wishes, which its video sender follows.
asio::awaitable<bool> sharer_follows(flow::SharerSession* session, std::shared_ptr<FirstFrame> seen) {
  auto first = sharer_first_frame(session, seen);
  if (!co_await std::move(first)) co_return false;
  auto waiting = session->wait_for_end();
  (void)co_await std::move(waiting);
  co_return true;
}

asio::awaitable<bool> viewer_pauses(JoinHandle::Ptr handle, std::shared_ptr<video_plane::VideoSender> sender,
                                    std::shared_ptr<session::displays::DisplayWanted> wanted,
                                    std::filesystem::path log) {
  auto counters = handle->counters();
  auto showing = eventually([counters] { return counters->decoder->picture_decoded.load(); });
  EXPECT_TRUE(co_await std::move(showing));

  auto leaving = JoinHandle::set_on_screen(handle, false);
  EXPECT_TRUE(co_await std::move(leaving));
  auto paused = eventually([wanted] { return wanted->paused(); });
  EXPECT_TRUE(co_await std::move(paused)) << "the sharer never saw PauseVideo{true}";
  // The sender numbers no frame while paused (the sender and this test share
  // one thread, so nothing is sent between the check and the count).
  const std::uint32_t sent = sender->frames_sent();
  co_await sleep_for(20 * kSyntheticFrameInterval);
  EXPECT_EQ(sender->frames_sent(), sent);

  const auto mark = log_size(log);
  auto coming = JoinHandle::set_on_screen(handle, true);
  EXPECT_TRUE(co_await std::move(coming));
  auto resumed = eventually([wanted] { return !wanted->paused(); });
  EXPECT_TRUE(co_await std::move(resumed)) << "the sharer never saw PauseVideo{false}";
  auto flowing = eventually([&log, mark, sent] { return arrival(log, mark, sent).has_value(); });
  EXPECT_TRUE(co_await std::move(flowing)) << "no frame arrived after resuming";
  const auto first = arrival(log, mark, sent);
  if (first) {
    EXPECT_TRUE(first->second) << "frame " << first->first << " after resuming is not a key frame";
  }

  auto stopping = JoinHandle::end(handle, false);
  EXPECT_TRUE(co_await std::move(stopping));
  co_return true;
}

asio::awaitable<void> pause_body(ScenarioSetup setup, join::JoinOptions options, std::filesystem::path log) {
  auto joining = join_by_link(setup, options, false);
  auto joined = co_await std::move(joining);
  CO_REQUIRE(joined);
  auto& sharer = *joined->sharer;
  sync::TaskSet tasks(co_await asio::this_coro::executor);
  auto video = start_video(sharer, tasks);
  CO_REQUIRE(start_synthetic_capture(sharer, video, tasks));
  auto both = sharer_follows(&sharer, std::make_shared<FirstFrame>()) &&
              viewer_pauses(joined->handle, video.sender, sharer.core().events.wanted, log);
  auto [followed, paused] = co_await std::move(both);
  EXPECT_TRUE(followed);
  EXPECT_TRUE(paused);
  tasks.cancel_all();
}

class JoinPause : public JoinVideo {
 protected:
  test_services::ScopedDebugLog log_{"join-pause"};
};

TEST_F(JoinPause, OffScreenPausesTheSharersVideoAndOnScreenResumesWithAKeyFrame) {
  run(pause_body(setup(), options(), log_.path()));
}

}  // namespace
}  // namespace nivor::bridge::testing
