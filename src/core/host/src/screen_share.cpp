#include "nivor/host/screen_share.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include "nivor/host/h264.h"

namespace nivor::host {

struct ScreenShare::Control {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  ScreenCapture* capture = nullptr;  // guarded by mutex
  // A wake came while no capture was open: the next one starts woken.
  bool missed = false;  // guarded by mutex

  void wake() {
    std::lock_guard lock(mutex);
    if (capture) capture->wake();
    else missed = true;
  }
  void set_capture(ScreenCapture* now) {
    std::lock_guard lock(mutex);
    capture = now;
    if (capture && std::exchange(missed, false)) capture->wake();
  }
};

namespace {

using Control = ScreenShare::Control;

std::mutex shown_mutex;
std::optional<DisplayArea> shown;

using Instant = Clock::time_point;

// The thread's side of the start handshake.
using StartResult = std::expected<void, HostError>;

// changed_blocks of the two pictures on a thread of its own, so that it runs
// while x264 encodes (both only read); in this thread when none can start.
// The pictures must stay unchanged until the result is taken.
std::future<std::optional<Bytes>> find_changed_blocks(const Picture& current, const Picture& previous) {
  try {
    return std::async(std::launch::async, [&current, &previous] { return changed_blocks(current, previous); });
  } catch (const std::system_error&) {
    std::promise<std::optional<Bytes>> found;
    found.set_value(changed_blocks(current, previous));
    return found.get_future();
  }
}

// The row ranges [top, bottom) that cover the areas, joined where they
// overlap or touch, for a conversion by rows.
std::vector<std::pair<std::uint32_t, std::uint32_t>> row_bands(const std::vector<PixelRect>& areas,
                                                               std::uint32_t height) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bands;
  for (const PixelRect& a : areas) {
    if (a.width == 0 || a.height == 0) continue;
    const std::uint32_t bottom = std::min(height, (a.y + a.height + 1) & ~1u);
    bands.emplace_back(a.y & ~1u, bottom);
  }
  std::sort(bands.begin(), bands.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> joined;
  for (const auto& band : bands) {
    if (!joined.empty() && band.first <= joined.back().second) {
      joined.back().second = std::max(joined.back().second, band.second);
    } else {
      joined.push_back(band);
    }
  }
  return joined;
}

// Copies one area between two pictures of the same size.
void copy_rect(const Picture& from, Picture& to, const PixelRect& area) {
  const std::size_t stride = std::size_t{from.width} * 4;
  const std::size_t bytes = std::size_t{area.width} * 4;
  for (std::uint32_t row = area.y; row < area.y + area.height; ++row) {
    const std::size_t at = row * stride + std::size_t{area.x} * 4;
    std::memcpy(to.pixels.data() + at, from.pixels.data() + at, bytes);
  }
}

class Worker {
 public:
  Worker(std::unique_ptr<ScreenOutput> output, ShareParts parts, std::shared_ptr<Control> control)
      : output_(std::move(output)), parts_(std::move(parts)), control_(std::move(control)) {
    started_ = parts_.clock->now();
    output_->wake_by([control = std::weak_ptr<Control>(control_)] {
      if (auto held = control.lock()) held->wake();
    });
  }

  ~Worker() { control_->set_capture(nullptr); }

  StartResult first_open() { return open(output_->display_wanted()); }

  void run() {
    reset_flags();
    while (!control_->stop.load()) {
      if (!pass()) return;
    }
  }

 private:
  // One pass; false when the thread is to end.
  bool pass() {
    if (output_->paused()) {
      close_capture();
      force_key_ = true;
      parts_.sleep(kPausedSleep);
      return true;
    }
    const std::optional<std::uint32_t> wanted = output_->display_wanted();
    const bool reopen = !capture_ || (!wanted && opened_for_) || (wanted && opened_for_ != wanted);
    if (reopen) {
      if (reopen_delay_) parts_.sleep(kRetryAfter);
      if (auto opened = open(wanted); !opened) return failure(opened.error());
      reopen_delay_ = false;
      force_key_ = true;
      return true;
    }
    auto next = capture_->next(wait_limit());
    if (!next) return failure(next.error());
    if (*next == NextPicture::stopped) {
      close_capture();
      reopen_delay_ = true;
      return true;
    }
    if (*next == NextPicture::new_picture) {
      new_picture_ = true;
      has_picture_ = true;
    }
    const bool keyframe = output_->keyframe_wanted();
    const Instant now = parts_.clock->now();
    bool due = true;
    if (last_encode_ && now - *last_encode_ < kEncodeEvery) due = false;
    else due = has_picture_ && !output_->hold();
    if (refine()) refine_until_ = now + kRefineWatch;
    if (keyframe) force_key_ = true;
    if (due && (new_picture_ || force_key_)) return encode();
    return true;
  }

  // How long the next wait may last: until the worker has something to do
  // that no picture or wake announces.
  std::chrono::milliseconds wait_limit() const {
    const Instant now = parts_.clock->now();
    std::chrono::milliseconds limit = kIdleWait;
    if (refine_until_ && now < *refine_until_) limit = kCaptureWait;
    if (has_picture_ && (new_picture_ || force_key_)) {
      // A picture waits for its encode: until the pacing allows it, or a
      // short while when the session holds video back.
      Clock::duration left = kCaptureWait;
      if (last_encode_ && now - *last_encode_ < kEncodeEvery) left = *last_encode_ + kEncodeEvery - now;
      limit = std::min(limit, std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    return limit;
  }

  StartResult open(std::optional<std::uint32_t> wanted) {
    control_->set_capture(nullptr);
    capture_.reset();
    opened_for_ = wanted;
    auto capture = parts_.source->open(wanted);
    if (!capture) return std::unexpected(capture.error());
    capture_ = std::move(*capture);
    control_->set_capture(capture_.get());
    has_picture_ = false;
    encoded_matches_screen_ = false;
    const DisplayArea area = capture_->area();
    set_shown(area);
    output_->display_shown(area.id);
    return {};
  }

  void close_capture() {
    control_->set_capture(nullptr);
    capture_.reset();
    opened_for_.reset();
    has_picture_ = false;
    encoded_matches_screen_ = false;
  }

  void reset_flags() {
    last_encode_.reset();
    force_key_ = true;
    reopen_delay_ = false;
    new_picture_ = false;
  }

  // Whether a request was taken.
  bool refine() {
    std::optional<RefineAreas> request = output_->refine_wanted();
    if (!request) return false;
    if (!encoded_once_) return true;
    // Tiles come from the picture last encoded, the one the peer has.
    if (request->width != previous_.width || request->height != previous_.height) return true;
    for (const Area& area : request->areas) {
      std::optional<Bytes> pixels = copy_area(previous_, area);
      if (!pixels) continue;
      RawTile tile;
      tile.pixels = std::move(*pixels);
      tile.x = area.x;
      tile.y = area.y;
      tile.width = area.width;
      tile.height = area.height;
      tile.capture_ms = last_capture_ms_;
      tile.picture_width = request->width;
      output_->tile(std::move(tile));
    }
    return true;
  }

  // The picture to encode: the capture's own when it needs no halving or
  // cropping (then an update can stay partial), else a shrunk copy of it.
  const Picture& to_encode(bool& whole) {
    const bool direct = screen_.width % 2 == 0 && screen_.height % 2 == 0 &&
                        std::max(screen_.width, screen_.height) <= kLongestSide;
    if (direct) return screen_;
    whole = true;
    current_.width = screen_.width;
    current_.height = screen_.height;
    current_.pixels.assign(screen_.pixels.begin(), screen_.pixels.end());
    while (std::max(current_.width, current_.height) > kLongestSide && current_.width >= 2 && current_.height >= 2) {
      color::halve(current_, scratch_);
      std::swap(current_, scratch_);
    }
    crop_to_even(current_);
    return current_;
  }

  bool encode() {
    // Encodes are spaced from start to start: were the spacing counted from
    // the end, every picture's own capture and coding time would be added to
    // it and the pace would fall as the screen got harder to code.
    const Instant began = parts_.clock->now();
    // A failed compose left nothing new to send: re-encoding the last
    // picture would pass it off as new.
    auto composed = capture_->update(screen_);
    if (!composed) {
      encoded_matches_screen_ = false;
      return failure(composed.error());
    }
    // A partial update is only worth as much as the pictures it patches:
    // the one encoded last must be the screen before this update.
    bool whole = composed->whole || !encoded_matches_screen_;
    if (!whole && composed->areas.empty() && !force_key_) {
      // The damage behind this picture came with the last update, which is
      // already coded: the screen is as it was encoded.
      new_picture_ = false;
      return true;
    }
    encoded_matches_screen_ = false;
    const Picture& picture = to_encode(whole);
    const std::uint32_t width = picture.width;
    const std::uint32_t height = picture.height;
    // Conversion and encoding need at least 2 × 2 pixels; an empty compose is
    // tried again at the next picture.
    if (width < 2 || height < 2 || picture.pixels.size() < static_cast<std::uint64_t>(width) * height * 4) {
      new_picture_ = false;
      return true;
    }
    if (width != previous_.width || height != previous_.height) whole = true;
    const auto inside = [&](const PixelRect& a) {
      return std::uint64_t{a.x} + a.width <= width && std::uint64_t{a.y} + a.height <= height;
    };
    if (!std::all_of(composed->areas.begin(), composed->areas.end(), inside)) whole = true;
    std::future<std::optional<Bytes>> finding;
    if (whole) {
      color::to_nv12(picture, nv12_);
      finding = find_changed_blocks(picture, previous_);
    } else {
      for (const auto& [top, bottom] : row_bands(composed->areas, height)) {
        color::to_nv12_rows(picture, nv12_, top, bottom);
      }
    }
    // The picture being encoded becomes the previous one: wholly, or where
    // the update wrote.
    const auto retire_picture = [&] {
      std::optional<Bytes> changed;
      if (whole) {
        changed = finding.get();
        previous_.width = width;
        previous_.height = height;
        previous_.pixels.assign(picture.pixels.begin(), picture.pixels.end());
      } else {
        changed = changed_blocks(picture, previous_, composed->areas);
        for (const PixelRect& area : composed->areas) copy_rect(picture, previous_, area);
      }
      return changed;
    };

    const std::uint32_t base = bit_rate(width, height);
    if (!encoder_ || encoder_->width() != width || encoder_->height() != height) {
      auto made = parts_.encoders(width, height, base);
      if (!made) {
        (void)retire_picture();
        return failure(made.error());
      }
      encoder_ = std::move(*made);
      force_key_ = true;
    }
    const double scaled = std::clamp(static_cast<double>(base) * output_->bit_rate_scale(), 0.0, 4294967295.0);
    encoder_->set_bit_rate(std::isnan(scaled) ? base : static_cast<std::uint32_t>(scaled));

    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(parts_.clock->now() - started_);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const std::uint64_t ms = static_cast<std::uint64_t>(seconds.count()) * 1000 +
                             static_cast<std::uint64_t>((since - seconds).count()) / 1'000'000;
    const auto capture_ms = static_cast<std::uint32_t>(ms);

    auto units = encoder_->encode(nv12_, capture_ms, force_key_);
    std::optional<Bytes> changed = retire_picture();
    encoded_matches_screen_ = &picture == &screen_;
    if (!units) return failure(units.error());
    // A request raised while a key frame was being made is answered by it:
    // the viewer asked before this picture could reach it (its first request,
    // made before any video came, lands here). Taken before the frame goes
    // out, so a request for this frame's own loss is still served.
    const auto is_key = [](const Bytes& unit) { return h264::is_keyframe(unit); };
    if (std::any_of(units->begin(), units->end(), is_key)) (void)output_->keyframe_wanted();
    for (Bytes& unit : *units) {
      RawFrame frame;
      frame.keyframe = h264::is_keyframe(unit);
      frame.data = std::move(unit);
      frame.changed = changed;
      frame.capture_ms = capture_ms;
      output_->frame(std::move(frame));
    }
    encoded_once_ = true;
    last_capture_ms_ = capture_ms;
    failing_since_.reset();
    last_encode_ = began;
    force_key_ = false;
    new_picture_ = false;
    return true;
  }

  bool failure(const HostError& error) {
    output_->capture_failed(error);
    const Instant now = parts_.clock->now();
    if (!failing_since_) failing_since_ = now;
    if (now - *failing_since_ >= kGiveUpAfter) {
      output_->capture_gave_up();
      return false;
    }
    close_capture();
    encoder_.reset();
    parts_.sleep(kRetryAfter);
    reset_flags();
    return true;
  }

  std::unique_ptr<ScreenOutput> output_;
  ShareParts parts_;
  std::shared_ptr<Control> control_;
  Instant started_;

  ScreenCapturePtr capture_;
  std::optional<std::uint32_t> opened_for_;
  bool has_picture_ = false;
  // The capture's picture, kept from update to update.
  Picture screen_;
  // Whether previous_ is screen_ as it was after the last update.
  bool encoded_matches_screen_ = false;
  // screen_ halved or cropped, when it must be.
  Picture current_;
  Picture previous_;
  Picture scratch_;
  Bytes nv12_;
  EncoderPtr encoder_;
  std::optional<Instant> failing_since_;
  bool encoded_once_ = false;
  std::uint32_t last_capture_ms_ = 0;

  std::optional<Instant> last_encode_;
  std::optional<Instant> refine_until_;
  bool force_key_ = true;
  bool reopen_delay_ = false;
  bool new_picture_ = false;
};

void run_worker(std::unique_ptr<ScreenOutput> output, ShareParts parts, std::shared_ptr<Control> control,
                std::promise<StartResult> started) {
  std::optional<Worker> worker;
  worker.emplace(std::move(output), std::move(parts), std::move(control));
  StartResult first = worker->first_open();
  const bool ok = first.has_value();
  started.set_value(std::move(first));
  if (ok) worker->run();
}

}  // namespace

std::optional<DisplayArea> shown_area() {
  std::lock_guard lock(shown_mutex);
  return shown;
}

void set_shown(std::optional<DisplayArea> area) {
  std::lock_guard lock(shown_mutex);
  shown = area;
}

std::expected<ScreenShare, HostError> ScreenShare::start(std::unique_ptr<ScreenOutput> output, ShareParts parts) {
  auto control = std::make_shared<Control>();
  std::promise<StartResult> promise;
  std::future<StartResult> result = promise.get_future();
  std::thread thread;
  try {
    thread = std::thread(run_worker, std::move(output), std::move(parts), control, std::move(promise));
  } catch (const std::system_error& e) {
    return std::unexpected(HostError("starting the capture thread failed with " + std::to_string(e.code().value())));
  }
  StartResult first = std::unexpected(HostError("the capture thread stopped"));
  try {
    first = result.get();
  } catch (const std::future_error&) {
  }
  if (!first) {
    thread.join();
    return std::unexpected(first.error());
  }
  return ScreenShare(std::move(control), std::move(thread));
}

ScreenShare& ScreenShare::operator=(ScreenShare&& other) noexcept {
  if (this != &other) {
    stop();
    control_ = std::move(other.control_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

ScreenShare::~ScreenShare() { stop(); }

void ScreenShare::stop() {
  if (!thread_.joinable()) return;
  control_->stop.store(true);
  control_->wake();
  thread_.join();
  set_shown(std::nullopt);
}

void crop_to_even(Picture& picture) {
  const std::uint32_t width = picture.width & ~1u;
  const std::uint32_t height = picture.height & ~1u;
  if (width == picture.width && height == picture.height) return;
  const std::size_t old_stride = static_cast<std::size_t>(picture.width) * 4;
  const std::size_t new_stride = static_cast<std::size_t>(width) * 4;
  std::uint8_t* base = picture.pixels.data();
  for (std::uint32_t row = 1; row < height; ++row) {
    std::memmove(base + row * new_stride, base + row * old_stride, new_stride);
  }
  picture.pixels.resize(new_stride * height);
  picture.width = width;
  picture.height = height;
}

std::optional<Bytes> changed_blocks(const Picture& current, const Picture& previous) {
  if (current.width != previous.width || current.height != previous.height || current.pixels.empty()) {
    return std::nullopt;
  }
  const std::uint32_t across = (current.width + kChangedBlock - 1) / kChangedBlock;
  const std::uint32_t down = (current.height + kChangedBlock - 1) / kChangedBlock;
  Bytes bitmap((static_cast<std::size_t>(across) * down + 7) / 8, 0);
  const std::size_t stride = static_cast<std::size_t>(current.width) * 4;
  if (current.pixels.size() < stride * current.height || previous.pixels.size() < stride * current.height) {
    return std::nullopt;
  }
  for (std::uint32_t by = 0; by < down; ++by) {
    const std::uint32_t y0 = by * kChangedBlock;
    const std::uint32_t y1 = std::min(current.height, y0 + kChangedBlock);
    for (std::uint32_t bx = 0; bx < across; ++bx) {
      const std::size_t x0 = static_cast<std::size_t>(bx) * kChangedBlock * 4;
      const std::size_t span = std::min<std::size_t>(stride - x0, kChangedBlock * 4);
      for (std::uint32_t y = y0; y < y1; ++y) {
        const std::size_t at = y * stride + x0;
        if (std::memcmp(current.pixels.data() + at, previous.pixels.data() + at, span) != 0) {
          const std::size_t i = static_cast<std::size_t>(by) * across + bx;
          bitmap[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
          break;
        }
      }
    }
  }
  return bitmap;
}

std::optional<Bytes> changed_blocks(const Picture& current, const Picture& previous,
                                    const std::vector<PixelRect>& areas) {
  if (current.width != previous.width || current.height != previous.height || current.pixels.empty()) {
    return std::nullopt;
  }
  const std::size_t stride = static_cast<std::size_t>(current.width) * 4;
  if (current.pixels.size() < stride * current.height || previous.pixels.size() < stride * current.height) {
    return std::nullopt;
  }
  const std::uint32_t across = (current.width + kChangedBlock - 1) / kChangedBlock;
  const std::uint32_t down = (current.height + kChangedBlock - 1) / kChangedBlock;
  Bytes bitmap((static_cast<std::size_t>(across) * down + 7) / 8, 0);
  for (const PixelRect& area : areas) {
    if (area.width == 0 || area.height == 0) continue;
    const std::uint32_t last_x = std::min(area.x + area.width, current.width) - 1;
    const std::uint32_t last_y = std::min(area.y + area.height, current.height) - 1;
    for (std::uint32_t by = area.y / kChangedBlock; by <= last_y / kChangedBlock; ++by) {
      const std::uint32_t y0 = by * kChangedBlock;
      const std::uint32_t y1 = std::min(current.height, y0 + kChangedBlock);
      for (std::uint32_t bx = area.x / kChangedBlock; bx <= last_x / kChangedBlock; ++bx) {
        const std::size_t i = static_cast<std::size_t>(by) * across + bx;
        if (bitmap[i / 8] & (1u << (i % 8))) continue;
        const std::size_t x0 = static_cast<std::size_t>(bx) * kChangedBlock * 4;
        const std::size_t span = std::min<std::size_t>(stride - x0, kChangedBlock * 4);
        for (std::uint32_t y = y0; y < y1; ++y) {
          const std::size_t at = y * stride + x0;
          if (std::memcmp(current.pixels.data() + at, previous.pixels.data() + at, span) != 0) {
            bitmap[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
            break;
          }
        }
      }
    }
  }
  return bitmap;
}

std::uint32_t bit_rate(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t rate = static_cast<std::uint64_t>(width) * height * 4'000'000 / 2'073'600;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rate, 4'000'000, 8'000'000));
}

std::optional<Bytes> copy_area(const Picture& picture, const Area& area) {
  // 64-bit sums: the area comes from the peer.
  if (static_cast<std::uint64_t>(area.x) + area.width > picture.width ||
      static_cast<std::uint64_t>(area.y) + area.height > picture.height) {
    return std::nullopt;
  }
  const std::size_t row_bytes = static_cast<std::size_t>(area.width) * 4;
  if (picture.pixels.size() < static_cast<std::size_t>(picture.width) * picture.height * 4) return std::nullopt;
  Bytes out(row_bytes * area.height);
  for (std::uint32_t row = 0; row < area.height; ++row) {
    const std::size_t from = ((static_cast<std::size_t>(area.y) + row) * picture.width + area.x) * 4;
    if (row_bytes > 0) std::memcpy(out.data() + row * row_bytes, picture.pixels.data() + from, row_bytes);
  }
  return out;
}

}  // namespace nivor::host
