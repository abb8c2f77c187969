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
#include "nivor/session/refine.h"

namespace nivor::bridge::join {

namespace asio = boost::asio;
namespace ps = protocol_share;
using viewer::video::Decoder;

namespace {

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
    if (!first && counters->frames_received.load() > 0) first = now;
    if (counters->decoder->picture_decoded.load() || (first && now - *first >= after)) {
      auto sending = session::send_control(control, ps::ControlMessage(ps::FirstFrameShown{}));
      (void)co_await std::move(sending);
      co_return;
    }
  }
}

asio::awaitable<void> receive_tiles(Decoder decoder, std::shared_ptr<session::channels::IncomingChannels> channels) {
  auto accepting = channels->next(secure::kRefineKind);
  auto channel = co_await std::move(accepting);
  if (!channel) co_return;
  channels.reset();
  secure::RefineReader reader = secure::refine_reader(std::move(*channel));
  session::refine::RateBudget budget = session::refine::unpack_budget();
  for (;;) {
    auto reading = reader.recv();
    auto tile = co_await std::move(reading);
    // An oversized or undecodable message ends refinement; video goes on.
    if (!tile) co_return;
    if (!budget.take(static_cast<double>(tile->width) * tile->height)) continue;
    auto unpacked = session::refine::unpack(*tile);
    if (!unpacked) continue;
    if (!decoder.tile(std::move(*unpacked))) co_return;
  }
}

// Lets the report end with the session even when no frame ever came.
asio::awaitable<void> receive_video(ReceiveParts parts, std::shared_ptr<sync::TaskSet> report) {
  auto executor = co_await asio::this_coro::executor;
  auto& receiver = parts.receiver;
  viewer::video::DecoderParts decoder_parts;
  decoder_parts.counters = parts.counters->decoder;
  decoder_parts.keyframe_wanted = receiver.keyframe_wanted();
  decoder_parts.refine = receiver.refine_asker(executor);
  decoder_parts.publish = [](viewer::video::ShownPicture shown) { video::publish(std::move(shown.picture)); };
  Decoder decoder = Decoder::start(std::move(decoder_parts));

  report->spawn(report_first_frame(parts.control, parts.counters, parts.first_frame_step, parts.first_frame_after,
                                   parts.first_frame_clock),
                "first frame report");
  report->spawn(receive_tiles(decoder, std::move(parts.channels)), "tiles");

  const auto start = system_clock().now();
  debug_log("viewer waiting for video");
  asio::steady_timer tick(executor, session::video::kReceiverTick);
  auto& reassembler = receiver.reassembler();
  std::uint32_t asked = 0, recovered = 0, gave_up = 0;
  for (;;) {
    auto next = receiver.next_event(tick);
    auto event = co_await std::move(next);
    if (!event) break;
    const auto now = system_clock().now();
    ps::Requests requests;
    bool carried = false;
    if (auto* d = std::get_if<session::video::DatagramEvent>(&*event)) {
      if (d->kind == secure::kVideoPieceKind) {
        auto frames = reassembler.push(d->payload, now);
        requests = reassembler.poll(now);
        carried = !frames.empty();
        parts.counters->frames_received.fetch_add(frames.size());
        for (auto& frame : frames) {
          debug_log("arrived frame " + std::to_string(frame.frame_id) + " key " +
                           (frame.keyframe ? "true" : "false") + " capture_ms " + std::to_string(frame.capture_ms) +
                           " at_ms " + since(start));
          parts.counters->bytes_received.fetch_add(frame.data.size());
          (void)decoder.push(std::move(frame.data), frame.frame_id, frame.capture_ms, frame.keyframe);
        }
      } else if (d->kind == secure::kChangedBlocksKind) {
        if (auto blocks = session::video::read_changed_blocks(d->payload)) {
          carried = true;
          (void)decoder.changed_blocks(blocks->first, std::move(blocks->second));
        }
      }
    } else if (auto* i = std::get_if<session::video::IdleEvent>(&*event)) {
      reassembler.sender_idle(i->frame_id);
    } else {
      tick.expires_after(session::video::kReceiverTick);
      if (receiver.keyframe_wanted().take()) reassembler.set_keyframe_needed();
      requests = reassembler.poll(now);
    }
    if (carried && (reassembler.asked() != asked || reassembler.recovered() != recovered ||
                    reassembler.gave_up() != gave_up)) {
      asked = reassembler.asked();
      recovered = reassembler.recovered();
      gave_up = reassembler.gave_up();
      debug_log("resend asked " + std::to_string(asked) + " recovered " + std::to_string(recovered) +
                       " gave_up " + std::to_string(gave_up) + " at_ms " + since(start));
    }
    auto asking = receiver.ask(requests);
    if (auto sent = co_await std::move(asking); !sent) break;
  }
  // The connection is gone: a report still waiting for a frame never comes.
  report->cancel_all();
}

}  // namespace

void start_receiving(sync::TaskSet& tasks, ReceiveParts parts) {
  auto report = std::make_shared<sync::TaskSet>(tasks.get_executor());
  tasks.spawn(receive_video(std::move(parts), report), "video");
}

}  // namespace nivor::bridge::join
