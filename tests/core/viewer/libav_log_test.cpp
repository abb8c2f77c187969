/*
 * Drives the log limiter with a fake clock, so the edge of a window is tested to the millisecond
 * without waiting.
 */
#include "nivor/viewer/libav_log.h"

#include <gtest/gtest.h>

namespace nivor::viewer::libav_log {
namespace {

TEST(LibavLogLimiter, WritesABurstPerWindowAndCountsTheRest) {
  FakeClock clock;
  Limiter limiter(clock);
  for (std::size_t i = 0; i < kLinesPerWindow; ++i) {
    const auto verdict = limiter.admit();
    EXPECT_TRUE(verdict.write) << i;
    EXPECT_EQ(verdict.left_out_before, 0u);
  }
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(limiter.admit().write);
  // One millisecond before the window ends the burst is still used up, so this refusal makes the
  // count 5 + 1 = 6.
  clock.advance(kWindow - std::chrono::milliseconds(1));
  EXPECT_FALSE(limiter.admit().write);

  // A new window reports the six left out once, then writes again.
  clock.advance(std::chrono::milliseconds(1));
  const auto next = limiter.admit();
  EXPECT_TRUE(next.write);
  EXPECT_EQ(next.left_out_before, 6u);
  EXPECT_EQ(limiter.admit().left_out_before, 0u);
}

}  // namespace
}  // namespace nivor::viewer::libav_log
