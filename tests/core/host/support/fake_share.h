/*
 * Lets a test script what a ScreenShare worker sees and read what it did. The test and the fakes
 * share FakeScreen, EncoderLog and OutputLog, each with its own mutex because the worker runs on
 * another thread. A change to the FakeScreen is reported by the capture's next(), copied out by
 * compose() or update(), passed to the encoder, and ends as a frame in the OutputLog, which wakes
 * a test waiting there. The state is held by shared_ptr, so it can still be read after the worker
 * is gone.
 */
#pragma once

// Doubles for the worker: a scripted capture whose picture the test paints,
// an encoder that marks key frames and counts its makings, and an output that
// records what the worker hands over. The capture's waits move a fake clock,
// so the worker's timings run on virtual time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "nivor/host/screen_share.h"

namespace nivor::testing {

// fail_open and fail_next hold until the test clears them, while changed, stop_once and woken are
// used up by the pass that acts on them.
struct FakeScreen {
  std::mutex mutex;
  host::Picture picture;
  bool changed = true;
  std::uint32_t id = 7;
  // The counts of opens, passes and composes include failed attempts; a partial update counts as a
  // compose too.
  int opens = 0;
  int passes = 0;
  int composes = 0;
  bool fail_open = false;
  bool fail_next = false;
  // The next this many composes fail.
  int fail_composes = 0;
  bool stop_once = false;
  // Waits take real time (for tests on the real clock).
  bool real_waits = false;
  // Waits at least this long last until a wake (at most a minute), without
  // moving the clock.
  std::optional<std::chrono::milliseconds> block_from;
  // A wake not yet taken by a wait; wakes taken.
  bool woken = false;
  int wakes = 0;
  std::condition_variable woke;
  // Updates copy only what was painted since the last one and say where.
  bool partial = false;
  int partial_updates = 0;
  std::vector<host::PixelRect> painted;

  // Takes the mutex itself and does no clipping, so the rect must lie inside the picture. Without
  // announce the rect only waits in painted, which lets several rects arrive as one change.
  void paint(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint8_t value,
             bool announce = true) {
    std::lock_guard lock(mutex);
    for (std::uint32_t row = y; row < y + h; ++row) {
      for (std::uint32_t col = x; col < x + w; ++col) {
        // Four bytes a pixel, rows without padding: (70, 10) in a picture 256 wide starts at byte
        // (10 × 256 + 70) × 4 = 10520.
        std::uint8_t* px = picture.pixels.data() + (static_cast<std::size_t>(row) * picture.width + col) * 4;
        px[0] = px[1] = px[2] = value;
      }
    }
    painted.push_back(host::PixelRect{x, y, w, h});
    if (announce) changed = true;
  }
  void resize(std::uint32_t width, std::uint32_t height) {
    std::lock_guard lock(mutex);
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(static_cast<std::size_t>(width) * height * 4, 40);
    changed = true;
  }
};

class FakeCapture final : public host::ScreenCapture {
 public:
  FakeCapture(std::shared_ptr<FakeScreen> screen, std::shared_ptr<FakeClock> clock)
      : screen_(std::move(screen)), clock_(std::move(clock)) {}
  std::expected<host::NextPicture, host::HostError> next(std::chrono::milliseconds wait) override {
    std::unique_lock lock(screen_->mutex);
    ++screen_->passes;
    // The order of these checks matters: a failure leaves the other flags alone, and a stop leaves
    // a pending change for a later pass.
    if (screen_->fail_next) return std::unexpected(host::HostError("the screen went away"));
    if (std::exchange(screen_->stop_once, false)) return host::NextPicture::stopped;
    if (std::exchange(screen_->changed, false)) return host::NextPicture::new_picture;
    const auto woken = [&] { return screen_->woken; };
    if (screen_->block_from && wait >= *screen_->block_from) {
      // The wait gives up the mutex, so the test can paint meanwhile. Painting does not notify; it
      // takes a wake() to end this early, and one that came before ends it at once.
      screen_->woke.wait_for(lock, std::chrono::minutes(1), woken);
    } else if (screen_->real_waits) {
      screen_->woke.wait_for(lock, wait, woken);
    } else if (!screen_->woken) {
      // The pass returns at once with the clock moved by the whole wait; a pending wake leaves the
      // clock alone.
      clock_->advance(wait);
    }
    // Wakes that pile up before a wait count as one. The result is still timed_out, so the caller
    // has to look for the reason itself.
    if (std::exchange(screen_->woken, false)) ++screen_->wakes;
    return host::NextPicture::timed_out;
  }
  void wake() override {
    {
      std::lock_guard lock(screen_->mutex);
      // Set under the lock so a wake cannot fall between a waiter's check and its sleep.
      screen_->woken = true;
    }
    screen_->woke.notify_all();
  }
  std::expected<void, host::HostError> compose(host::Picture& picture) override {
    std::lock_guard lock(screen_->mutex);
    ++screen_->composes;
    if (screen_->fail_composes > 0) {
      --screen_->fail_composes;
      return std::unexpected(host::HostError("grabbing the screen failed with 8"));
    }
    picture.width = screen_->picture.width;
    picture.height = screen_->picture.height;
    picture.pixels = screen_->picture.pixels;
    screen_->painted.clear();
    return {};
  }
  std::expected<host::Composed, host::HostError> update(host::Picture& picture) override {
    {
      std::lock_guard lock(screen_->mutex);
      const host::Picture& from = screen_->picture;
      // Copying rects alone works only on a picture that already has this size. Otherwise, or when
      // a compose is due to fail, compose() below does the work and the counting.
      if (screen_->partial && screen_->fail_composes == 0 && picture.width == from.width &&
          picture.height == from.height && picture.pixels.size() == from.pixels.size()) {
        ++screen_->composes;
        ++screen_->partial_updates;
        // Taking the rects empties painted, so a notice with nothing painted since then gives no
        // areas.
        host::Composed out{false, std::exchange(screen_->painted, {})};
        for (const host::PixelRect& a : out.areas) {
          for (std::uint32_t row = a.y; row < a.y + a.height; ++row) {
            const std::size_t at = (static_cast<std::size_t>(row) * from.width + a.x) * 4;
            std::copy_n(from.pixels.begin() + static_cast<std::ptrdiff_t>(at), a.width * 4,
                        picture.pixels.begin() + static_cast<std::ptrdiff_t>(at));
          }
        }
        return out;
      }
    }
    // The lock is released before this call because compose() takes the same mutex, which cannot
    // be locked twice.
    if (auto composed = compose(picture); !composed) return std::unexpected(composed.error());
    return host::Composed{};
  }
  host::DisplayArea area() const override {
    std::lock_guard lock(screen_->mutex);
    return host::DisplayArea{0, 0, static_cast<double>(screen_->picture.width),
                             static_cast<double>(screen_->picture.height), screen_->id};
  }

 private:
  std::shared_ptr<FakeScreen> screen_;
  std::shared_ptr<FakeClock> clock_;
};

class FakeSource final : public host::CaptureSource {
 public:
  FakeSource(std::shared_ptr<FakeScreen> screen, std::shared_ptr<FakeClock> clock)
      : screen_(std::move(screen)), clock_(std::move(clock)) {}
  std::expected<host::ScreenCapturePtr, host::HostError> open(std::optional<std::uint32_t>) override {
    std::lock_guard lock(screen_->mutex);
    ++screen_->opens;
    if (screen_->fail_open) return std::unexpected(host::HostError("screen recording is not allowed"));
    // A newly opened capture has a picture to report even if the screen is unchanged. The display
    // asked for is ignored.
    screen_->changed = true;
    return std::make_unique<FakeCapture>(screen_, clock_);
  }
  std::vector<host::DisplayInfo> displays() override { return listed; }
  std::vector<host::DisplayInfo> listed;

 private:
  std::shared_ptr<FakeScreen> screen_;
  std::shared_ptr<FakeClock> clock_;
};

struct EncoderLog {
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> made;
  // Holds rates set through set_bit_rate(); the rate an encoder is made with is not logged here.
  std::vector<std::uint32_t> rates;
  // Called in every encode with whether a key frame is made.
  std::function<void(bool)> on_encode;
  // The picture of the last encode.
  Bytes last_nv12;
};

class FakeEncoder final : public host::Encoder {
 public:
  FakeEncoder(std::uint32_t w, std::uint32_t h, std::uint32_t rate, std::shared_ptr<EncoderLog> log)
      : w_(w), h_(h), rate_(rate), log_(std::move(log)) {}
  std::uint32_t width() const override { return w_; }
  std::uint32_t height() const override { return h_; }
  std::uint32_t bit_rate() const override { return rate_; }
  void set_bit_rate(std::uint32_t rate) override {
    rate_ = rate;
    std::lock_guard lock(log_->mutex);
    log_->rates.push_back(rate);
  }
  std::expected<std::vector<Bytes>, host::HostError> encode(ByteView nv12, std::uint32_t, bool key) override {
    // NV12 takes 1.5 bytes a pixel, so 256 × 256 needs 98304.
    if (nv12.size() != static_cast<std::size_t>(w_) * h_ * 3 / 2) return std::unexpected(host::HostError("size"));
    std::function<void(bool)> hook;
    {
      std::lock_guard lock(log_->mutex);
      // Copied here and called after the unlock: hooks lock other state, and tests take this mutex
      // while holding the OutputLog's, so calling it locked could deadlock.
      hook = log_->on_encode;
      log_->last_nv12.assign(nv12.begin(), nv12.end());
    }
    if (hook) hook(key);
    return std::vector<Bytes>{Bytes{0, 0, 0, 1, static_cast<std::uint8_t>(key ? 0x65 : 0x41), 0x88}};
  }

 private:
  std::uint32_t w_, h_, rate_;
  std::shared_ptr<EncoderLog> log_;
};

inline host::EncoderFactory fake_encoders(std::shared_ptr<EncoderLog> log) {
  return [log](std::uint32_t w, std::uint32_t h, std::uint32_t rate)
             -> std::expected<host::EncoderPtr, host::HostError> {
    {
      std::lock_guard lock(log->mutex);
      log->made.emplace_back(w, h);
    }
    return std::make_unique<FakeEncoder>(w, h, rate, log);
  };
}

// What the worker handed over, and what it is told.
struct OutputLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<host::RawFrame> frames;
  std::vector<host::RawTile> tiles;
  std::vector<std::string> failures;
  std::vector<std::uint32_t> shown;
  int gave_up = 0;
  // keyframe and refine are used up when the worker reads them; paused, hold, scale and wanted
  // stay until the test changes them.
  bool keyframe = false;
  bool paused = false;
  int pauses_seen = 0;  // passes that found the output paused
  bool hold = false;
  double scale = 1.0;
  std::optional<std::uint32_t> wanted;
  std::optional<host::RefineAreas> refine;
  // The worker's wake.
  std::function<void()> wake;

  // Leaves a key frame request as the session does: flag, then wake.
  void request_keyframe() {
    std::function<void()> w;
    {
      std::lock_guard lock(mutex);
      keyframe = true;
      w = wake;
    }
    // The flag is already set, since a worker woken first could find no request and wait again.
    // Until a wake has been registered, the flag alone is left.
    if (w) w();
  }

  // Waits (real time, generously) until `done` holds under the lock.
  bool wait(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex);
    // done runs with the mutex held, so it must read the fields directly and not call
    // frame_count(). It is checked again when the output notifies, so it should depend on what the
    // worker reports.
    return changed.wait_for(lock, bound, done);
  }
  std::size_t frame_count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
};

class RecordingOutput final : public host::ScreenOutput {
 public:
  explicit RecordingOutput(std::shared_ptr<OutputLog> log) : log_(std::move(log)) {}
  void display_shown(std::uint32_t id) override { change([&] { log_->shown.push_back(id); }); }
  std::optional<host::RefineAreas> refine_wanted() override {
    std::lock_guard lock(log_->mutex);
    return std::exchange(log_->refine, std::nullopt);
  }
  double bit_rate_scale() override {
    std::lock_guard lock(log_->mutex);
    return log_->scale;
  }
  void capture_failed(const host::HostError& e) override { change([&] { log_->failures.push_back(e.text()); }); }
  std::optional<std::uint32_t> display_wanted() override {
    std::lock_guard lock(log_->mutex);
    return log_->wanted;
  }
  void capture_gave_up() override { change([&] { ++log_->gave_up; }); }
  bool keyframe_wanted() override {
    std::lock_guard lock(log_->mutex);
    return std::exchange(log_->keyframe, false);
  }
  bool hold() override {
    std::lock_guard lock(log_->mutex);
    return log_->hold;
  }
  void tile(host::RawTile tile) override { change([&] { log_->tiles.push_back(std::move(tile)); }); }
  void frame(host::RawFrame frame) override { change([&] { log_->frames.push_back(std::move(frame)); }); }
  bool paused() override {
    {
      std::lock_guard lock(log_->mutex);
      if (!log_->paused) return false;
      // Counted and then notified, so a test can wait until the worker has seen the pause before
      // lifting it.
      ++log_->pauses_seen;
    }
    log_->changed.notify_all();
    return true;
  }
  void wake_by(std::function<void()> wake) override {
    std::lock_guard lock(log_->mutex);
    log_->wake = std::move(wake);
  }

 private:
  template <class F>
  void change(F f) {
    {
      // The lock ends before the notice, so a waiting test does not wake only to block on the
      // mutex.
      std::lock_guard lock(log_->mutex);
      f();
    }
    log_->changed.notify_all();
  }
  std::shared_ptr<OutputLog> log_;
};

}  // namespace nivor::testing
