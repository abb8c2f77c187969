#pragma once

// The sharing side's capture-and-encode thread. ScreenShare owns one thread
// per running share; the thread opens a capture of one display, takes the
// newest picture, shrinks and crops it, converts it to NV12, encodes it and
// hands frames and refinement tiles to the session through ScreenOutput. The
// thread knows nothing of sessions.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "nivor/base/bytes.h"
#include "nivor/base/clock.h"
#include "nivor/host/color.h"
#include "nivor/host/encoder.h"
#include "nivor/host/host_error.h"
#include "nivor/protocol_share/refine.h"
#include "nivor/session/displays.h"
#include "nivor/session/refine.h"
#include "nivor/session/video.h"

namespace nivor::host {

using DisplayInfo = session::displays::DisplayInfo;
using Area = protocol_share::Area;
using RawFrame = session::video::RawFrame;
using RawTile = session::refine::RawTile;

// The display area being shown, in the window system's global coordinates.
struct DisplayArea {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::uint32_t id = 0;
  friend bool operator==(const DisplayArea&, const DisplayArea&) = default;
};

// What the worker waits at most for a picture while a picture waits to be
// encoded and the session holds it back, or while refinement is served.
inline constexpr std::chrono::milliseconds kCaptureWait{16};
// What it waits at most with nothing to do: every request wakes it earlier.
inline constexpr std::chrono::milliseconds kIdleWait{1000};
// Refinement is looked for this long after tiles were last cut: a request
// the rate budget held back leaves no wake behind.
inline constexpr std::chrono::milliseconds kRefineWatch{1000};
// Least time between two encodes.
inline constexpr std::chrono::milliseconds kEncodeEvery{33};
inline constexpr std::chrono::milliseconds kPausedSleep{50};
inline constexpr std::chrono::milliseconds kRetryAfter{250};
inline constexpr std::chrono::seconds kGiveUpAfter{10};
// Pictures whose longer side exceeds this are halved until it does not.
inline constexpr std::uint32_t kLongestSide = 2560;
inline constexpr std::uint32_t kChangedBlock = 64;

// A refinement request as the worker takes it: areas of a picture of
// width × height.
struct RefineAreas {
  std::vector<Area> areas;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The session side of the worker. Every call comes from the worker thread;
// none may block for long.
class ScreenOutput {
 public:
  virtual ~ScreenOutput() = default;
  virtual void display_shown(std::uint32_t id) = 0;
  virtual std::optional<RefineAreas> refine_wanted() = 0;
  virtual double bit_rate_scale() = 0;
  virtual void capture_failed(const HostError& error) = 0;
  virtual std::optional<std::uint32_t> display_wanted() = 0;
  // Capture ended for good; the thread ends after this call.
  virtual void capture_gave_up() = 0;
  // Takes the request: true once per request.
  virtual bool keyframe_wanted() = 0;
  virtual bool hold() = 0;
  virtual void tile(RawTile tile) = 0;
  virtual void frame(RawFrame frame) = 0;
  virtual bool paused() = 0;
  // Called once before the first pass: `wake` (callable from any thread,
  // also after the thread ended) ends the worker's current wait, so that a
  // request left for it is taken at once.
  virtual void wake_by(std::function<void()> wake) { (void)wake; }
};

enum class NextPicture { new_picture, timed_out, stopped };

// A rectangle of a picture, in pixels.
struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// What an update wrote: every pixel, or only `areas` (inside the picture;
// every other pixel is as the previous compose or update left it).
struct Composed {
  bool whole = true;
  std::vector<PixelRect> areas;
};

// One open capture of one display. Used by the worker thread only; dropping
// it stops the capture and releases the display-awake hold.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Waits at most `wait` for a new picture; a wake() ends the wait early
  // ("timed_out"). "stopped": the display configuration changed and the
  // capture must be opened again. An error: the window system is gone or
  // refused.
  virtual std::expected<NextPicture, HostError> next(std::chrono::milliseconds wait) = 0;
  // Ends the current or next wait of next(); any thread.
  virtual void wake() {}
  // Copies the newest picture into `picture` (BGRA, rows packed), replacing
  // its size and every pixel. An error: the picture could not be read;
  // `picture` then holds nothing new and must not be sent.
  virtual std::expected<void, HostError> compose(Picture& picture) = 0;
  // The same for a picture that holds this capture's previous compose or
  // update, unchanged since: a capture that knows where the screen changed
  // copies only there and says where. By default the whole picture is
  // composed again.
  virtual std::expected<Composed, HostError> update(Picture& picture) {
    if (auto composed = compose(picture); !composed) return std::unexpected(composed.error());
    return Composed{};
  }
  // The display's bounds and id.
  virtual DisplayArea area() const = 0;
};

using ScreenCapturePtr = std::unique_ptr<ScreenCapture>;

// Opens captures and lists displays; thread-safe.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // The wanted display when it is listed, else the main display.
  virtual std::expected<ScreenCapturePtr, HostError> open(std::optional<std::uint32_t> wanted) = 0;
  // This computer's displays, the main display first, mirrors left out.
  virtual std::vector<DisplayInfo> displays() = 0;
};

// What the worker is built from; tests substitute clock, sleep, capture and
// encoder.
struct ShareParts {
  std::shared_ptr<CaptureSource> source;
  EncoderFactory encoders = open_x264_encoder;
  std::shared_ptr<const Clock> clock = system_clock_ptr();
  std::function<void(Clock::duration)> sleep = [](Clock::duration d) { std::this_thread::sleep_for(d); };
};

class ScreenShare {
 public:
  // Starts the thread and returns once the first open succeeded or failed.
  // "the capture thread stopped" when the thread ended without saying.
  static std::expected<ScreenShare, HostError> start(std::unique_ptr<ScreenOutput> output, ShareParts parts);

  ScreenShare(ScreenShare&&) noexcept = default;
  ScreenShare& operator=(ScreenShare&& other) noexcept;
  // Stops the thread, waits for it and clears the shown area.
  ~ScreenShare();

  // The thread's stop flag and the wake of its current capture.
  struct Control;

 private:
  ScreenShare(std::shared_ptr<Control> control, std::thread thread)
      : control_(std::move(control)), thread_(std::move(thread)) {}
  void stop();

  std::shared_ptr<Control> control_;
  std::thread thread_;
};

// The area being shown; none while no share captures.
std::optional<DisplayArea> shown_area();
void set_shown(std::optional<DisplayArea> area);

// Drops an odd last column and row in place.
void crop_to_even(Picture& picture);
// One bit per 64 × 64 block (row by row, least significant bit first), set
// where the pictures differ; none when their sizes differ or `current` is
// empty.
std::optional<Bytes> changed_blocks(const Picture& current, const Picture& previous);
// The same when the pictures can differ only inside `areas`: only the blocks
// the areas touch are compared.
std::optional<Bytes> changed_blocks(const Picture& current, const Picture& previous,
                                    const std::vector<PixelRect>& areas);
// 4 Mbit/s at 1920 × 1080, proportional to the pixels, within 4 to 8 Mbit/s.
std::uint32_t bit_rate(std::uint32_t width, std::uint32_t height);
// The area's pixels, rows packed; none when it does not lie inside.
std::optional<Bytes> copy_area(const Picture& picture, const Area& area);

}  // namespace nivor::host
