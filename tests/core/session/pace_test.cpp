#include "nivor/session/pace.h"

#include <cmath>

#include <gtest/gtest.h>

namespace nivor::session::pace {
namespace {

using std::chrono::milliseconds;

constexpr double kRate = 1'000'000.0;

// Drives a pacer row by row. Each tick's elapsed time is chosen so that the
// drain it measures equals the initial rate: the estimate then never moves
// and every delay is backlog / 1,000,000 s.
class Driver {
 public:
  Driver() : pace_(VideoPace::make_default()), start_(Instant{} + std::chrono::hours(1)), pacer_(pace_, start_) {}

  void tick(std::int64_t t_ms, std::uint64_t backlog, std::uint64_t sent) {
    const double total = static_cast<double>(sent + last_);
    const double drained = total - static_cast<double>(backlog);
    const auto elapsed = drained > 0 ? std::chrono::round<Duration>(std::chrono::duration<double>(drained / kRate))
                                     : Duration(milliseconds(50));
    pacer_.tick(start_ + milliseconds(t_ms), backlog, sent, elapsed);
    last_ = backlog;
  }

  Pacer& pacer() { return pacer_; }
  VideoPace& pace() { return pace_; }

 private:
  VideoPace pace_;
  Instant start_;
  Pacer pacer_;
  std::uint64_t last_ = 0;
};

TEST(Pacer, NothingQueuedChangesNothing) {
  Driver d;
  d.tick(0, 0, 0);
  d.tick(50, 0, 0);
  EXPECT_EQ(d.pacer().rate(), kRate);
  EXPECT_EQ(d.pacer().queue_delay(), Duration(0));
  EXPECT_FALSE(d.pace().hold());
  EXPECT_EQ(d.pace().bit_rate_scale(), 1.0);
  EXPECT_FALSE(d.pacer().admit(false));
}

struct CongestedRow {
  std::int64_t t_ms;
  std::uint64_t backlog;
  std::uint64_t sent;
  double scale;
};

TEST(Pacer, CongestionCutsTheScaleEveryHalfSecondDownToATenth) {
  // 1.3 s of queue: hold at once, every frame dropped, the first cut after
  // 300 ms of congestion and 500 ms since the last change.
  const CongestedRow rows[] = {
      {0, 1'300'000, 1000, 1.0},     {300, 1'301'000, 1000, 1.0},   {499, 1'302'000, 1000, 1.0},
      {500, 1'303'000, 1000, 0.7},   {550, 1'304'000, 1000, 0.7},   {999, 1'305'000, 1000, 0.7},
      {1000, 1'306'000, 1000, 0.49}, {1500, 1'307'000, 1000, 0.343}, {2000, 1'308'000, 1000, 0.2401},
      {2500, 1'309'000, 1000, 0.16807}, {3000, 1'310'000, 1000, 0.117649}, {3500, 1'311'000, 1000, 0.1},
      {4000, 1'312'000, 1000, 0.1},
  };
  Driver d;
  for (const auto& row : rows) {
    d.tick(row.t_ms, row.backlog, row.sent);
    EXPECT_EQ(d.pacer().queue_delay(), std::chrono::microseconds(row.backlog)) << row.t_ms;
    EXPECT_TRUE(d.pace().hold()) << row.t_ms;
    EXPECT_NEAR(d.pacer().scale(), row.scale, 1e-9) << row.t_ms;
    EXPECT_EQ(d.pace().bit_rate_scale(), std::round(row.scale * 1000) / 1000) << row.t_ms;
    EXPECT_TRUE(d.pacer().admit(true)) << row.t_ms;
  }
}

TEST(Pacer, HoldHasHysteresis) {
  struct Row {
    std::uint64_t backlog;
    bool hold;
  };
  const Row rows[] = {
      {150'000, false},  // exactly 150 ms
      {150'001, true}, {100'000, true}, {50'000, true}, {49'999, false}, {100'000, false}, {150'000, false},
  };
  Driver d;
  std::int64_t t = 0;
  for (const auto& row : rows) {
    d.tick(t += 50, row.backlog, 0);
    EXPECT_EQ(d.pace().hold(), row.hold) << row.backlog;
  }
}

TEST(Pacer, DropsUntilAKeyFrameAndAsksForOneOncePerEpisode) {
  struct Row {
    std::uint64_t backlog;  // ticked first, unless kNoTick
    const char* step;       // 'k' admit key frame, 'f' admit other frame, 'r' take key-frame request
    bool answer;
  };
  constexpr std::uint64_t kNoTick = ~0ull;
  const Row rows[] = {
      {500'000, "f", true},  {kNoTick, "k", true}, {kNoTick, "r", false},  // 500 ms queued
      {30'000, "r", true},   {kNoTick, "r", false}, {kNoTick, "f", true},  // drained: one request
      {0, "r", false},       {kNoTick, "f", true},  {kNoTick, "k", false}, {kNoTick, "f", false},
      {500'000, "f", true},  {10'000, "r", true},   {kNoTick, "k", false},  // a second episode
  };
  Driver d;
  std::int64_t t = 0;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    if (row.backlog != kNoTick) d.tick(t += 50, row.backlog, 0);
    bool answer = false;
    switch (row.step[0]) {
      case 'k': answer = d.pacer().admit(true); break;
      case 'f': answer = d.pacer().admit(false); break;
      default: answer = d.pacer().take_keyframe_request(); break;
    }
    EXPECT_EQ(answer, row.answer) << "row " << i;
  }
}

TEST(Pacer, RisesOnlyAfterCalmSecondsAtLeastBy15PercentFromTheSecond) {
  Driver d;
  d.tick(0, 1'300'000, 1000);
  d.tick(500, 1'301'000, 1000);
  ASSERT_NEAR(d.pacer().scale(), 0.7, 1e-9);
  // Calm from 550 ms on, sending 700,000 bytes/s: 0.75 x rate / send rate
  // is about 1.07, below 1.15.
  for (std::int64_t t = 550; t <= 2550; t += 50) {
    d.tick(t, 0, 35'000);
    const double expected = t < 2550 ? 0.7 : 0.805;
    EXPECT_NEAR(d.pacer().scale(), expected, 1e-9) << t;
  }
  EXPECT_FALSE(d.pace().hold());
}

TEST(Pacer, RiseIsBoundedByTheDrainRateAndOne) {
  Driver d;
  d.tick(0, 1'300'000, 1000);
  d.tick(500, 1'301'000, 1000);
  // Calm and sending little: f is capped at 2, the scale at 1.0.
  for (std::int64_t t = 550; t <= 1550; t += 50) d.tick(t, 0, 1000);
  EXPECT_NEAR(d.pacer().scale(), 1.0, 1e-9);
  EXPECT_EQ(d.pace().bit_rate_scale(), 1.0);
}

TEST(Pacer, VideoWaitingKeepsFilesBack) {
  auto pace = VideoPace::make_default();
  EXPECT_FALSE(video_waiting(pace, 1200));
  EXPECT_TRUE(video_waiting(pace, 1201));
  pace.inner().hold.store(true);
  EXPECT_TRUE(video_waiting(pace, 0));
}

}  // namespace
}  // namespace nivor::session::pace
