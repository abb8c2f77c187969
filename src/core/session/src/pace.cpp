/*
 * Measures how fast the video queue drains and turns the resulting wait into a hold flag and a
 * scale, both published as atomics through VideoPace. Each tick takes the backlog and the bytes
 * sent, updates the rate and the queue delay, and decides both values from that delay. The
 * frame-dropping methods go by the delay the last tick left. Once dropping starts, it lasts until
 * a keyframe arrives at an acceptable delay.
 */
#include "nivor/session/pace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace nivor::session::pace {

namespace {

// Durations between instants never go negative.
Duration since(Instant now, Instant then) { return now > then ? Duration(now - then) : Duration(0); }

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void VideoPace::log_to(LogSink sink) {
  std::lock_guard lock(inner_->sink_mutex);
  inner_->sink = std::move(sink);
}

bool video_waiting(const VideoPace& pace, std::uint64_t backlog) { return backlog > kQuietBacklog || pace.hold(); }

Pacer::Pacer(VideoPace pace, Instant now) : changed_at_(now), pace_(std::move(pace)) {}

void Pacer::tick(Instant now, std::uint64_t backlog, std::uint64_t sent, Duration elapsed) {
  // With 50000 bytes queued before, 20000 sent and 40000 left, 30000 were drained; over half a
  // second that makes 60000 bytes a second.
  const std::uint64_t previous = last_backlog_;
  const double total = static_cast<double>(sent) + static_cast<double>(previous);
  const double drained = std::max(total - static_cast<double>(backlog), 0.0) /
                         std::max(seconds(elapsed), std::numeric_limits<double>::epsilon());
  bool update = false;
  if (previous > kQuietBacklog && backlog > kQuietBacklog) {
    update = static_cast<double>(backlog) < total;
  } else {
    // The queue ran empty: the measure is a lower bound, taken only upwards.
    update = previous > kQuietBacklog && drained > rate_;
  }
  if (update) rate_ = std::max(0.2 * drained + 0.8 * rate_, kMinRate);
  last_backlog_ = backlog;
  queue_delay_ = std::chrono::round<Duration>(std::chrono::duration<double>(static_cast<double>(backlog) / rate_));
  sent_since_change_ += sent;

  // Between kCalm and kHoldOn the former hold stands, so small swings of the delay do not toggle
  // it.
  bool hold = pace_.hold();
  if (queue_delay_ > kHoldOn) {
    hold = true;
  } else if (queue_delay_ < kCalm) {
    hold = false;
  }
  pace_.inner().hold.store(hold, std::memory_order_relaxed);

  if (queue_delay_ > kSlow || hold) {
    calm_since_.reset();
    if (!slow_since_) slow_since_ = now;
    // The slowness must last, and bytes must have gone out at the present scale, before another
    // cut: 1.0 becomes 0.7, then 0.49, down to kMinScale.
    if (since(now, *slow_since_) >= kSlowFor && sent_since_change_ != 0 &&
        since(now, changed_at_) >= kLeastBetweenCuts && scale_ > kMinScale) {
      scale_ = std::max(scale_ * 0.7, kMinScale);
      publish_scale(now);
    }
  } else {
    slow_since_.reset();
    if (queue_delay_ >= kCalm) {
      calm_since_.reset();
    } else {
      if (!calm_since_) calm_since_ = now;
      if (sent_since_change_ != 0 && scale_ < 1.0) {
        const Duration changed = since(now, changed_at_);
        const Duration calm = since(now, *calm_since_);
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(std::min(changed, calm)).count();
        if (whole >= 1) {
          // At least one whole second has passed here, so the divisor is not zero. A rate of
          // 400000 against 200000 sent a second gives f = 1.5.
          const double send_rate = static_cast<double>(sent_since_change_) / seconds(changed);
          double f = std::min(0.75 * rate_ / send_rate, 2.0);
          bool change = true;
          if (f < 1.15) {
            // A small gain waits for the second calm second, then is raised to a step of 1.15.
            if (whole == 1) {
              change = false;
            } else {
              f = 1.15;
            }
          }
          if (change) {
            scale_ = std::min(scale_ * f, 1.0);
            publish_scale(now);
          }
        }
      }
    }
  }
  pace_.write_log([&] {
    char line[160];
    std::snprintf(line, sizeof line, "pace backlog %llu sent %llu rate_kbps %.0f wait_ms %lld scale %.2f hold %s",
                  static_cast<unsigned long long>(backlog), static_cast<unsigned long long>(sent), rate_ * 8 / 1000,
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(queue_delay_).count()),
                  scale_, hold ? "true" : "false");
    return std::string(line);
  });
}

void Pacer::publish_scale(Instant now) {
  changed_at_ = now;
  sent_since_change_ = 0;
  const double thousandths = std::round(scale_ * 1000.0);
  // Converting a double outside the range of uint32_t is undefined, hence the clamp before the
  // cast.
  const double clamped = std::clamp(thousandths, 0.0, 4'294'967'295.0);
  pace_.inner().scale.store(static_cast<std::uint32_t>(clamped), std::memory_order_relaxed);
}

bool Pacer::admit(bool keyframe) {
  // True means the frame is dropped. Above kDropFrames even a keyframe is, and a new request
  // becomes possible.
  if (queue_delay_ > kDropFrames) {
    dropping_ = true;
    keyframe_asked_ = false;
    pace_.write_log([&] { return std::string("pace dropped keyframe ") + (keyframe ? "true" : "false"); });
    return true;
  }
  if (dropping_ && !keyframe) return true;
  dropping_ = false;
  return false;
}

// Gives true once per run of drops, and only when the queue is calm enough for a keyframe.
bool Pacer::take_keyframe_request() {
  if (dropping_ && !keyframe_asked_ && queue_delay_ < kCalm) {
    keyframe_asked_ = true;
    pace_.write_log([] { return std::string("pace asked for a keyframe"); });
    return true;
  }
  return false;
}

}  // namespace nivor::session::pace
