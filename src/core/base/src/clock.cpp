/*
 * Supplies the shared real clock and the arithmetic of the hand-driven one, which adds an atomic
 * offset to a fixed steady base and keeps wall time as a separate atomic count.
 */
#include "nivor/base/clock.h"

namespace nivor {

namespace {

class RealClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace

std::shared_ptr<const Clock> system_clock_ptr() {
  static const auto clock = std::make_shared<const RealClock>();
  return clock;
}

const Clock& system_clock() { return *system_clock_ptr(); }

FakeClock::FakeClock() : base_(std::chrono::steady_clock::now()) {
  wall_ = std::chrono::system_clock::now().time_since_epoch().count();
}

Clock::time_point FakeClock::now() const { return base_ + duration(offset_.load()); }

std::chrono::system_clock::time_point FakeClock::wall_now() const {
  return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(wall_.load()));
}

void FakeClock::advance(duration d) {
  offset_ += d.count();
  // Wall time moves by the same span, converted to its own tick.
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d).count();
}

// Leaves the steady time alone, so wall time can jump either way without now() moving.
void FakeClock::set_wall(std::chrono::system_clock::time_point t) {
  wall_ = t.time_since_epoch().count();
}

}  // namespace nivor
