#pragma once

// Keeps the sharer's video from flooding the media path: from the datagram
// backlog and the bytes sent each tick it estimates the drain rate and the
// queue delay, and steers the encoder's bit-rate scale, a hold on capture and
// the dropping of frames until a key frame.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "nivor/base/clock.h"

namespace nivor::session::pace {

using Instant = Clock::time_point;
using Duration = std::chrono::nanoseconds;

// Backlog below which the queue counts as drained.
inline constexpr std::uint64_t kQuietBacklog = 1200;
inline constexpr double kInitialRate = 1'000'000.0;  // bytes per second
inline constexpr double kMinRate = 16'000.0;
inline constexpr Duration kHoldOn = std::chrono::milliseconds(150);
inline constexpr Duration kCalm = std::chrono::milliseconds(50);
inline constexpr Duration kSlow = std::chrono::milliseconds(100);
inline constexpr Duration kDropFrames = std::chrono::milliseconds(400);
inline constexpr Duration kSlowFor = std::chrono::milliseconds(300);
inline constexpr Duration kLeastBetweenCuts = std::chrono::milliseconds(500);
inline constexpr double kMinScale = 0.1;

using LogSink = std::function<void(const std::string&)>;

// What the pacer shares with capture, encoding and file sending.
struct PaceInner {
  std::mutex sink_mutex;
  LogSink sink;
  std::atomic<std::uint32_t> scale{1000};  // thousandths
  std::atomic<bool> hold{false};
};

class VideoPace {
 public:
  static VideoPace make_default() { return VideoPace(std::make_shared<PaceInner>()); }

  double bit_rate_scale() const { return inner_->scale.load(std::memory_order_relaxed) / 1000.0; }
  bool hold() const { return inner_->hold.load(std::memory_order_relaxed); }
  void log_to(LogSink sink);
  // Formats and writes a line only while a sink is attached.
  template <class Make>
  void write_log(Make&& make) const {
    std::lock_guard lock(inner_->sink_mutex);
    if (inner_->sink) inner_->sink(make());
  }

  PaceInner& inner() const { return *inner_; }

 private:
  explicit VideoPace(std::shared_ptr<PaceInner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<PaceInner> inner_;
};

// Whether queued video should keep file chunks back.
bool video_waiting(const VideoPace& pace, std::uint64_t backlog);

class Pacer {
 public:
  Pacer(VideoPace pace, Instant now);

  void tick(Instant now, std::uint64_t backlog, std::uint64_t sent, Duration elapsed);
  // True: drop this frame.
  bool admit(bool keyframe);
  // True once per drop episode, when the queue has drained.
  bool take_keyframe_request();

  Duration queue_delay() const { return queue_delay_; }
  double rate() const { return rate_; }
  double scale() const { return scale_; }
  bool dropping() const { return dropping_; }
  // Nothing queued at the last tick and nothing held or dropped: ticks can
  // wait for the next frame, which starts them again where they left off.
  bool settled() const { return last_backlog_ == 0 && !dropping_ && !pace_.hold(); }

 private:
  void publish_scale(Instant now);

  Duration queue_delay_{0};
  Instant changed_at_;
  std::optional<Instant> calm_since_;
  std::optional<Instant> slow_since_;
  VideoPace pace_;
  double rate_ = kInitialRate;
  std::uint64_t last_backlog_ = 0;
  double scale_ = 1.0;
  std::uint64_t sent_since_change_ = 0;
  bool dropping_ = false;
  bool keyframe_asked_ = false;
};

}  // namespace nivor::session::pace
