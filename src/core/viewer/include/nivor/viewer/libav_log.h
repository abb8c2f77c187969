#pragma once

#include <chrono>
#include <cstddef>

#include "nivor/base/clock.h"

namespace nivor::viewer::libav_log {

// libavcodec can write thousands of lines for one damaged stream: at most
// this many reach our log in each window.
inline constexpr std::size_t kLinesPerWindow = 20;
inline constexpr std::chrono::seconds kWindow{10};

// Counts lines against the limit. Not thread-safe; the log callback holds it
// under a lock.
class Limiter {
 public:
  explicit Limiter(const Clock& clock) : clock_(clock), window_start_(clock.now()) {}

  struct Verdict {
    // Lines left out in the windows before this line, to be reported first.
    std::size_t left_out_before = 0;
    bool write = false;
  };
  Verdict admit();

 private:
  const Clock& clock_;
  Clock::time_point window_start_;
  std::size_t written_ = 0;
  std::size_t left_out_ = 0;
};

// Routes libav's log lines (those at or above its own log level) into our log
// at warning level, "libavcodec: " followed by the line, rate-limited on the
// system clock. Process-wide; the first call installs it, later calls do
// nothing.
void install();

}  // namespace nivor::viewer::libav_log
