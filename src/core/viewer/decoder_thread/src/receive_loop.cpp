/*
 * One coroutine waits for a datagram, an idle notice or a tick, feeds it to the reassembler,
 * passes whole frames and records to the sinks and sends the resulting requests before it waits
 * again. The tick also carries the decoder's key-frame wish to the reassembler, and slows down
 * when nothing is pending. A second coroutine feeds refinement tiles to the same decoder thread
 * through its own handle copy.
 */
#include "nivor/viewer/receive_loop.h"

#include <string>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "nivor/base/clock.h"
#include "nivor/base/debug_log.h"
#include "nivor/secure/streams.h"
#include "nivor/session/refine.h"

namespace nivor::viewer::video {

namespace asio = boost::asio;
namespace ps = protocol_share;
namespace plane = session::video;

namespace {

// Whether poll can give nothing until another piece or notice arrives:
// nothing released is awaited, nothing lost, no key frame wanted.
bool settled(const ps::Reassembler& r) {
  if (r.keyframe_needed() || r.partial_count() != 0 || r.loss_count() != 0) return false;
  // With newest 41 and next 42 nothing is outstanding; with newest 42 the tick must go on.
  return !r.newest() || *r.newest() < r.next();
}

}  // namespace

session::AsyncFlow<void> receive_video(plane::VideoReceiver& receiver, ReceiveSinks sinks) {
  asio::steady_timer tick(co_await asio::this_coro::executor, plane::kReceiverTick);
  auto& reassembler = receiver.reassembler();
  const auto start = system_clock().now();
  std::uint32_t asked = 0, recovered = 0, gave_up = 0;
  while (!sinks.done || !sinks.done()) {
    auto next = receiver.next_event(tick);
    auto event = co_await std::move(next);
    if (!event) co_return std::unexpected(event.error());
    const auto now = system_clock().now();
    ps::Requests requests;
    bool carried = false;
    bool ticked = false;
    if (auto* d = std::get_if<plane::DatagramEvent>(&*event)) {
      if (d->kind == secure::kVideoPieceKind) {
        // Pushed before polling, so that the requests take this piece into account.
        auto frames = reassembler.push(d->payload, now);
        requests = reassembler.poll(now);
        carried = !frames.empty();
        for (auto& frame : frames) sinks.frame(std::move(frame));
      } else if (d->kind == secure::kChangedBlocksKind) {
        if (auto blocks = plane::read_changed_blocks(d->payload)) {
          carried = true;
          if (sinks.changed_blocks) sinks.changed_blocks(blocks->first, std::move(blocks->second));
        }
      }
    } else if (auto* i = std::get_if<plane::IdleEvent>(&*event)) {
      // Nothing is polled here. If the notice leaves the reassembler unsettled, the tick is
      // brought forward below and polls then.
      reassembler.sender_idle(i->frame_id);
    } else {
      ticked = true;
      // Handed over before the poll, so the wish can go out with this tick's requests.
      if (receiver.keyframe_wanted().take()) reassembler.set_keyframe_needed();
      requests = reassembler.poll(now);
    }
    // The tick runs at its pace while anything can come of it and rests
    // otherwise; a datagram that leaves work brings it back at once.
    const bool rest = sinks.busy && !sinks.busy() && !receiver.keyframe_wanted().is_set() && settled(reassembler);
    if (ticked) {
      // Only a later expiry is pulled in. Re-arming on each datagram would let a steady stream
      // push the tick back for ever.
      tick.expires_after(rest ? std::chrono::milliseconds(kQuietTick) : plane::kReceiverTick);
    } else if (!rest && tick.expiry() > asio::steady_timer::clock_type::now() + plane::kReceiverTick) {
      tick.expires_after(plane::kReceiverTick);
    }
    // Logs when a frame or record came through and a count changed, not for each piece.
    if (carried && (reassembler.asked() != asked || reassembler.recovered() != recovered ||
                    reassembler.gave_up() != gave_up)) {
      asked = reassembler.asked();
      recovered = reassembler.recovered();
      gave_up = reassembler.gave_up();
      debug_log("resend asked " + std::to_string(asked) + " recovered " + std::to_string(recovered) + " gave_up " +
                std::to_string(gave_up) + " at_ms " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()));
    }
    auto asking = receiver.ask(requests);
    if (auto sent = co_await std::move(asking); !sent) co_return sent;
  }
  co_return session::FlowResult<void>{};
}

ReceiveSinks to_decoder(Decoder decoder, std::function<void(const ps::EncodedFrame&)> arrived) {
  ReceiveSinks sinks;
  // Each closure holds its own Decoder copy, so the thread's input stays open as long as any of
  // them lives.
  sinks.frame = [decoder, arrived = std::move(arrived)](ps::EncodedFrame frame) mutable {
    // Has to run before push, which moves the frame's data away.
    if (arrived) arrived(frame);
    (void)decoder.push(std::move(frame.data), frame.frame_id, frame.capture_ms, frame.keyframe);
  };
  sinks.changed_blocks = [decoder](std::uint32_t frame, Bytes bitmap) mutable {
    (void)decoder.changed_blocks(frame, std::move(bitmap));
  };
  sinks.busy = [decoder] { return decoder.busy(); };
  return sinks;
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
    if (!tile) co_return;
    // Charged by pixels before unpacking, so a tile over budget costs no unpacking: 64x64 takes
    // 4096. Converting to double first avoids integer overflow in the product.
    if (!budget.take(static_cast<double>(tile->width) * tile->height)) continue;
    auto unpacked = session::refine::unpack(*tile);
    if (!unpacked) continue;
    // False means the thread has ended; a tile dropped from a full queue returns true and reading
    // goes on.
    if (!decoder.tile(std::move(*unpacked))) co_return;
  }
}

}  // namespace nivor::viewer::video
