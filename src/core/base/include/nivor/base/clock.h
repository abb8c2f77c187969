#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace nivor {

// Monotonic time seam. Parts that keep time take a Clock so tests can drive it.
class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Wall time, for server times given in milliseconds since the epoch.
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
};

// The real clocks. Shared, thread-safe, lives for the whole process.
const Clock& system_clock();
std::shared_ptr<const Clock> system_clock_ptr();

// A clock that moves only when told to. Thread-safe.
class FakeClock final : public Clock {
 public:
  FakeClock();
  time_point now() const override;
  std::chrono::system_clock::time_point wall_now() const override;
  void advance(duration d);
  void set_wall(std::chrono::system_clock::time_point t);

 private:
  std::atomic<duration::rep> offset_{0};
  std::atomic<std::chrono::system_clock::duration::rep> wall_{0};
  time_point base_;
};

}  // namespace nivor
