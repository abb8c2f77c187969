/*
 * Drives the path from screen capture to session: frames and tiles go into a ToSession, which
 * looks up the pipe of its owner and feeds that pipe's frame channel and tile store. Some tests
 * push frames by hand; others start capture over a fake screen and source and watch what arrives
 * at the receiving end. Opening a pipe replaces the one before it, so much of the checking is
 * about calls made with an owner whose pipe is gone. The debug log is read back as evidence, and
 * each pipe opened through the fixture is closed after the test.
 */
#include "nivor/bridge/services/screen_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "nivor/test_services/debug_log.h"
#include "support/fake_share.h"

namespace nivor::bridge::services::video {
namespace {

namespace asio = boost::asio;

// The context is private to the call, so run() returns once the coroutine and its handlers have
// finished, and get() then hands over the result or rethrows its exception.
template <class T>
T run(asio::awaitable<T> work) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  return done.get();
}

// Six bytes of data, which is the size the log line is expected to show. Leaving `changed` unset
// means a frame without a bitmap.
host::RawFrame frame_of(std::uint8_t tag, std::optional<Bytes> changed = std::nullopt) {
  host::RawFrame frame;
  frame.data = Bytes{0, 0, 0, 1, 0x41, tag};
  frame.changed = std::move(changed);
  return frame;
}

host::RawTile tile_at(std::uint32_t x) {
  host::RawTile tile;
  tile.x = x;
  tile.width = 64;
  tile.height = 64;
  tile.pixels.assign(64 * 64 * 4, 1);
  return tile;
}

class ScreenOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen->resize(128, 128);
    screen->real_waits = true;
  }
  // Closes pipes the test may have closed already, so close must accept a repeated owner. This
  // runs before the fixture's members go, while the source and screen still exist.
  void TearDown() override {
    for (PipeOwner owner : owners) run(close(owner));
  }

  Opened open_pipe(PipeParts parts = {}) {
    Opened opened = open(std::move(parts));
    owners.push_back(opened.owner);
    return opened;
  }

  host::ShareParts share_parts() {
    host::ShareParts parts;
    parts.source = source;
    parts.encoders = testing::fake_encoders(std::make_shared<testing::EncoderLog>());
    return parts;
  }

  // Cuts each line after its first space. A line without a space stays whole, because npos + 1
  // wraps to 0.
  std::vector<std::string> log_lines() {
    std::istringstream in(debug_log.text());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }

  // Declared first: set until every other member is gone.
  test_services::ScopedDebugLog debug_log{"screen_output"};
  std::vector<PipeOwner> owners;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<testing::FakeScreen> screen = std::make_shared<testing::FakeScreen>();
  // Built from screen and clock, so it must stay declared after both.
  std::shared_ptr<testing::FakeSource> source = std::make_shared<testing::FakeSource>(screen, clock);
};

TEST_F(ScreenOutputTest, WithoutAPipeEveryAnswerIsNeutral) {
  ToSession output(987654);
  EXPECT_EQ(output.bit_rate_scale(), 1.0);
  EXPECT_FALSE(output.hold());
  EXPECT_FALSE(output.paused());
  EXPECT_FALSE(output.keyframe_wanted());
  EXPECT_FALSE(output.display_wanted());
  EXPECT_FALSE(output.refine_wanted());
  output.tile(tile_at(0));
  output.frame(frame_of(1));
  output.display_shown(3);
  output.capture_gave_up();
  EXPECT_EQ(log_lines().back(), "capture gave up");
}

TEST_F(ScreenOutputTest, AFullChannelDropsTheFrameAndAsksForAKeyFrameOnce) {
  PipeParts parts;
  // Copied before the parts are moved into the pipe, so that the test can watch the same tile
  // store afterwards.
  auto tiles = parts.tiles;
  Opened opened = open_pipe(std::move(parts));
  ToSession output(opened.owner);
  // Four frames fill the channel and the fifth is dropped. The drop raises a key frame request
  // that the first keyframe_wanted() takes, so the second says no.
  for (std::uint8_t i = 0; i < 5; ++i) output.frame(frame_of(i));
  EXPECT_EQ(opened.frames.size(), 4u);
  std::vector<std::string> lines = log_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "sent frame 6 bytes key false capture_ms 0 changed false");
  EXPECT_EQ(lines.back(), "frame queue full, dropped");
  EXPECT_TRUE(output.keyframe_wanted());
  EXPECT_FALSE(output.keyframe_wanted());
  lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "keyframe asked"), 1);

  // A frame without a bitmap takes every waiting tile with it; one with a
  // bitmap only the tiles it touches.
  ASSERT_TRUE(opened.frames.try_recv());
  output.tile(tile_at(0));
  output.tile(tile_at(64));
  // 0x02 has one bit set, so one of the two waiting tiles goes and the other stays. The try_recv
  // before each frame frees the one slot it needs in the full channel.
  output.frame(frame_of(9, Bytes{0x02}));
  EXPECT_EQ(tiles->size(), 1u);
  ASSERT_TRUE(opened.frames.try_recv());
  output.frame(frame_of(10));
  EXPECT_EQ(tiles->size(), 0u);
}

TEST_F(ScreenOutputTest, CaptureFeedsItsOwnPipeAndAStaleCloseLeavesTheNextShareAlone) {
  auto [shown_sender, shown] = sync::mpsc<std::uint32_t>::unbounded();
  PipeParts parts;
  parts.display_shown = shown_sender;
  Opened first = open_pipe(std::move(parts));
  ASSERT_TRUE(run(start_capture(first.owner, share_parts())).has_value());
  EXPECT_TRUE(capturing(first.owner));
  EXPECT_EQ(shown.try_recv().value_or(0), 7u);
  // Frames come from the capture's own thread, so this polls, for 3000 sleeps of 1 ms at least,
  // before the test gives up.
  for (int i = 0; i < 3000 && first.frames.size() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(first.frames.size(), 1u);

  // The next share replaces the pipe; the first share's close comes late.
  Opened second = open_pipe();
  // The late close is tried both before and after the second capture starts; neither may stop it.
  run(close(first.owner));
  ASSERT_TRUE(run(start_capture(second.owner, share_parts())).has_value());
  run(close(first.owner));
  EXPECT_TRUE(capturing(second.owner));
  for (int i = 0; i < 3000 && second.frames.size() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(second.frames.size(), 1u);
  // The first share's capture thread, were it still running, finds no pipe.
  ToSession stale(first.owner);
  const std::size_t before = second.frames.size();
  stale.frame(frame_of(1));
  EXPECT_EQ(second.frames.size(), before);

  // One line for the first frame after each start.
  const std::vector<std::string> lines = log_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("first frame "); }),
            2);

  run(close(second.owner));
  run(close(second.owner));  // twice is harmless
  EXPECT_FALSE(capturing(second.owner));
  EXPECT_FALSE(host::shown_area().has_value());
}

TEST_F(ScreenOutputTest, AFailedStartStoresNothingAndGivingUpWakesTheShare) {
  Opened opened = open_pipe();
  screen->fail_open = true;
  auto started = run(start_capture(opened.owner, share_parts()));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().text(), "screen recording is not allowed");
  EXPECT_FALSE(capturing(opened.owner));

  PipeParts parts;
  auto ended = parts.capture_ended;
  Opened next = open_pipe(std::move(parts));
  // Given up before anyone waits: the signal has to be kept for the waiter that comes below.
  ToSession(next.owner).capture_gave_up();
  asio::io_context io;
  auto woke = asio::co_spawn(io, ended->notified(asio::use_awaitable), asio::use_future);
  // Bounded, so a lost signal fails the check below instead of hanging the test.
  io.run_for(std::chrono::seconds(5));
  EXPECT_EQ(woke.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

TEST_F(ScreenOutputTest, DisplaysAreListedOnlyWhenThereAreSeveral) {
  // A single display yields an empty list, not a list of one; with the second, both are returned.
  source->listed = {host::DisplayInfo{1, 1920, 1080}};
  EXPECT_TRUE(displays(*source).empty());
  source->listed.push_back(host::DisplayInfo{2, 1280, 1024});
  EXPECT_EQ(displays(*source).size(), 2u);
}

}  // namespace
}  // namespace nivor::bridge::services::video
