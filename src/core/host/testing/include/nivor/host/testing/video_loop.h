#pragma once

// The pieces around the video plane that the running sessions provide, in
// their simplest form, for tests and benchmarks: the two ends of the control
// stream routing video messages, and a capture that makes real H.264 from
// synthetic pictures.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "nivor/host/color.h"
#include "nivor/host/encoder.h"
#include "nivor/secure/streams.h"
#include "nivor/session/video.h"

namespace nivor::session::testing {

// The sharer's end: VideoResend into the resend queue, KeyframeRequest into
// the key-frame flag, RefineRequest into the refinement wish, ShowDisplay and
// PauseVideo into the display wishes. Ends with the stream.
boost::asio::awaitable<void> serve_sharer_control(secure::ControlReader reader,
                                                  std::shared_ptr<video::ResendQueue> resends,
                                                  video::KeyframeFlag keyframe,
                                                  std::shared_ptr<video::RefineWanted> refine,
                                                  std::shared_ptr<displays::DisplayWanted> wanted);

// The viewer's end: VideoIdle into the idle channel. Every message is also
// handed to `seen` when given. Ends with the stream.
boost::asio::awaitable<void> serve_viewer_control(secure::ControlReader reader,
                                                  video::VideoReceiver::IdleChannel::Sender idle,
                                                  std::function<void(const protocol_share::ControlBody&)> seen = {});

// Synthetic screen pictures encoded with x264: a still pattern with a square
// moving over it. Answers key-frame requests and refinement wishes the way
// the sharer's screen output does.
class SyntheticCapture {
 public:
  static std::optional<SyntheticCapture> open(std::uint32_t width, std::uint32_t height, std::uint32_t bit_rate,
                                              video::KeyframeFlag keyframe,
                                              std::shared_ptr<video::RefineWanted> refine,
                                              std::shared_ptr<video::TileQueue> tiles);

  // Draws and encodes the next picture; nothing when the encoder kept it back.
  std::optional<video::RawFrame> next(std::uint32_t capture_ms);
  // The screen changes: draws the next picture.
  void draw_next();
  // Captures what is drawn: its changed blocks, conversion and encoding, and
  // the answer to a pending refinement wish.
  std::optional<video::RawFrame> capture(std::uint32_t capture_ms);
  const host::Picture& picture() const { return picture_; }
  const Bytes& nv12() const { return nv12_; }
  host::Encoder& encoder() { return *encoder_; }

 private:
  SyntheticCapture() = default;
  Bytes changed_blocks() const;
  void answer_refinement(std::uint32_t capture_ms);

  host::EncoderPtr encoder_;
  video::KeyframeFlag keyframe_;
  std::shared_ptr<video::RefineWanted> refine_;
  std::shared_ptr<video::TileQueue> tiles_;
  host::Picture picture_;
  host::Picture previous_;
  Bytes nv12_;
  std::uint32_t frame_ = 0;
  bool first_ = true;
};

}  // namespace nivor::session::testing
