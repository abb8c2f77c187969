/*
 * Receives the sharer's video and keeps the counters that the join handle reports.
 * start_receiving() spawns one video task, which starts the decoder and puts the first frame
 * report and the tile receiver into a second task set. Frames are counted on arrival and passed to
 * the decoder, which publishes finished pictures. When the video loop returns, that second set is
 * cancelled.
 */
#include "receive.h"

#include <string>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/base/clock.h"
#include "nivor/base/debug_log.h"
#include "nivor/bridge/video.h"
#include "nivor/secure/streams.h"
#include "nivor/viewer/receive_loop.h"

namespace nivor::bridge::join {

namespace asio = boost::asio;
namespace ps = protocol_share;
using viewer::video::Decoder;

namespace {

// Elapsed milliseconds, used only in the log lines.
std::string since(Clock::time_point start) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(system_clock().now() - start).count());
}

// Sends FirstFrameShown once: at the first step that finds a picture shown,
// or `after` past the step that first found a frame received.
asio::awaitable<void> report_first_frame(session::ControlLinkPtr control, std::shared_ptr<JoinCounters> counters,
                                         std::chrono::milliseconds step, std::chrono::milliseconds after,
                                         std::shared_ptr<const Clock> clock) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::optional<Clock::time_point> first;
  for (;;) {
    timer.expires_after(step);
    co_await timer.async_wait(asio::use_awaitable);
    const auto now = clock->now();
    // The wait is measured from the step that notices a frame, not from its arrival. With a step
    // of 200 ms and after at 500 ms, a frame noticed at 200 is due at 700 and reported at the 800
    // step, unless a decoded picture comes sooner.
    if (!first && counters->frames_received.load() > 0) first = now;
    if (counters->decoder->picture_decoded.load() || (first && now - *first >= after)) {
      auto sending = session::send_control(control, ps::ControlMessage(ps::FirstFrameShown{}));
      (void)co_await std::move(sending);
      co_return;
    }
  }
}

// Lets the report end with the session even when no frame ever came.
asio::awaitable<void> run_video(ReceiveParts parts, std::shared_ptr<sync::TaskSet> report) {
  auto executor = co_await asio::this_coro::executor;
  auto& receiver = parts.receiver;
  viewer::video::DecoderParts decoder_parts;
  decoder_parts.counters = parts.counters->decoder;
  decoder_parts.keyframe_wanted = receiver.keyframe_wanted();
  decoder_parts.refine = receiver.refine_asker(executor);
  decoder_parts.displays = parts.displays;
  decoder_parts.publish = [](viewer::video::ShownPicture shown) { video::publish(std::move(shown.picture)); };
  Decoder decoder = Decoder::start(std::move(decoder_parts));

  // control and counters are copied because parts is still needed below.
  report->spawn(report_first_frame(parts.control, parts.counters, parts.first_frame_step, parts.first_frame_after,
                                   parts.first_frame_clock),
                "first frame report");
  report->spawn(viewer::video::receive_tiles(decoder, std::move(parts.channels)), "tiles");

  const auto start = system_clock().now();
  debug_log("viewer waiting for video");
  auto counters = parts.counters;
  // Counts each frame as it arrives, before decoding, so frames that fail to decode are included
  // in the totals.
  auto arrived = [counters, start](const ps::EncodedFrame& frame) {
    counters->frames_received.fetch_add(1);
    debug_log("arrived frame " + std::to_string(frame.frame_id) + " key " + (frame.keyframe ? "true" : "false") +
              " capture_ms " + std::to_string(frame.capture_ms) + " at_ms " + since(start));
    counters->bytes_received.fetch_add(frame.data.size());
  };
  auto receiving = viewer::video::receive_video(receiver, viewer::video::to_decoder(std::move(decoder), arrived));
  (void)co_await std::move(receiving);
  // The connection is gone: a report still waiting for a frame never comes.
  report->cancel_all();
}

}  // namespace

void start_receiving(sync::TaskSet& tasks, ReceiveParts parts) {
  // The set is shared with the video task, which needs it to outlive this call and cancels it at
  // the end.
  auto report = std::make_shared<sync::TaskSet>(tasks.get_executor());
  tasks.spawn(run_video(std::move(parts), report), "video");
}

}  // namespace nivor::bridge::join
