#pragma once

// The sharer's screen output: the capture thread's way into the running
// share. The share opens a pipe (its frame channel and the shared video
// records), starts capture, and closes both when it ends. ToSession is the
// capture thread's view of the pipe. Pipe and capture belong to the share
// that opened them: a close or a capture thread of an earlier share never
// touches a later share's pipe.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "nivor/host/screen_share.h"
#include "nivor/session/displays.h"
#include "nivor/session/pace.h"
#include "nivor/session/running_share.h"
#include "nivor/session/video.h"
#include "nivor/sync/mpsc.h"
#include "nivor/sync/notify.h"

namespace nivor::bridge::services::video {

// Starting and stopping capture waits at most this for the capture thread.
inline constexpr std::chrono::seconds kCaptureStartLimit{10};

// The running share's records that capture works with.
using PipeParts = session::PictureRecords;

// Names the share a pipe was opened for.
using PipeOwner = std::uint64_t;

struct Opened {
  PipeOwner owner = 0;
  session::video::FrameChannel::Receiver frames;
};

// Makes the frame channel (4 frames) and a new pipe, replacing any previous
// one.
Opened open(PipeParts parts);

// What capture is made of here: the X11 screen of $DISPLAY and x264.
host::ShareParts default_share_parts();

// Starts capture for the owner's pipe on the blocking pool and waits for the
// first open, at most kCaptureStartLimit. Stores it as the running capture
// (stopping an earlier one) unless the pipe was closed or replaced meanwhile.
boost::asio::awaitable<std::expected<void, host::HostError>> start_capture(PipeOwner owner,
                                                                            host::ShareParts parts);

// Stops the owner's capture (on the blocking pool, waiting at most
// kCaptureStartLimit) and drops its pipe. Does nothing for a pipe that is
// not the owner's, or with nothing open.
boost::asio::awaitable<void> close(PipeOwner owner);

// close() for a caller that cannot wait: the pipe goes at once; the capture
// thread is joined here, or on the blocking pool when called on a thread of
// the asynchronous runtime.
void close_now(PipeOwner owner);

// This computer's displays when there are at least two, else none.
std::vector<host::DisplayInfo> displays(host::CaptureSource& source);
std::vector<host::DisplayInfo> displays();

// The capture thread's side of the owner's pipe; with no pipe of that owner
// every operation gives its neutral answer.
class ToSession final : public host::ScreenOutput {
 public:
  explicit ToSession(PipeOwner owner) : owner_(owner) {}

  void display_shown(std::uint32_t id) override;
  std::optional<host::RefineAreas> refine_wanted() override;
  double bit_rate_scale() override;
  void capture_failed(const host::HostError& error) override;
  std::optional<std::uint32_t> display_wanted() override;
  void capture_gave_up() override;
  bool keyframe_wanted() override;
  bool hold() override;
  void tile(host::RawTile tile) override;
  void frame(host::RawFrame frame) override;
  bool paused() override;
  void wake_by(std::function<void()> wake) override;

 private:
  PipeOwner owner_;
};

// Whether capture runs for the owner.
bool capturing(PipeOwner owner);
// Whether the owner's pipe is open.
bool pipe_open(PipeOwner owner);
// Capture threads of any share not yet joined.
std::size_t live_captures();

}  // namespace nivor::bridge::services::video
