#pragma once

// The viewer's receive loop: video pieces into the reassembler, whole frames
// and changed-blocks records out, the reassembler's resend and key-frame
// requests and the refinement asks to the sharer, the sharer's idle notices,
// the 10 ms tick and the decoder's key-frame wish. The tick runs while
// anything can come of it: a frame still arriving or lost, a key frame
// wanted, or frames the decoder has not yet decoded; otherwise the loop
// waits for the next datagram, looking again every kQuietTick.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "nivor/base/bytes.h"
#include "nivor/protocol_share/pieces.h"
#include "nivor/session/channels.h"
#include "nivor/session/control_link.h"
#include "nivor/session/video.h"
#include "nivor/viewer/decoder_thread.h"

namespace nivor::viewer::video {

// The tick while the reassembler has nothing pending and the decoder is idle.
inline constexpr std::chrono::seconds kQuietTick{1};

struct ReceiveSinks {
  std::function<void(protocol_share::EncodedFrame)> frame;
  // Optional.
  std::function<void(std::uint32_t, Bytes)> changed_blocks;
  // Optional; checked after every event: true ends the loop.
  std::function<bool()> done;
  // Optional: true while frames handed to `frame` may still raise the
  // key-frame wish. Without it the tick never rests.
  std::function<bool()> busy;
};

// Runs until `sinks.done` says so (success) or the session's connection or
// control stream fails (that error).
session::AsyncFlow<void> receive_video(session::video::VideoReceiver& receiver, ReceiveSinks sinks);

// Sinks that hand frames and changed-blocks records to the decoder thread;
// `arrived`, when given, sees each frame before the thread gets it.
ReceiveSinks to_decoder(Decoder decoder, std::function<void(const protocol_share::EncodedFrame&)> arrived = {});

// Refinement tiles into the decoder thread: waits for the sharer's refinement
// stream, then unpacks each tile within the unpacking budget. An oversized or
// undecodable message ends refinement; video goes on.
boost::asio::awaitable<void> receive_tiles(Decoder decoder, std::shared_ptr<session::channels::IncomingChannels> channels);

}  // namespace nivor::viewer::video
