/*
 * Carries a session's video: VideoSender cuts encoded frames into datagrams, and VideoReceiver
 * turns what arrives into events. VideoSender::run is a single loop over new frames, pacing ticks,
 * resend requests and the idle deadline; it finishes one before it waits for the next, so the
 * sender's own state uses no lock. Refined tiles travel beside that loop, from TileQueue through
 * send_tiles onto a channel of their own. The queues and RefineWanted are guarded by mutexes and
 * wake their reader after unlocking. The viewer's requests for resends, keyframes and tiles go
 * back over the control link.
 */
#include "nivor/session/video.h"

#include <algorithm>
#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/base/debug_log.h"
#include "nivor/sync/select.h"
#include "nivor/sync/task_set.h"

namespace nivor::session::video {

namespace asio = boost::asio;
using protocol_share::ControlMessage;
using transport::FlowError;

// ---------------------------------------------------------------------------
// Queues

void ResendQueue::push(protocol_share::VideoResend resend) {
  {
    std::lock_guard lock(mutex_);
    // A full queue drops the newest request without a word and without a wake; those already
    // waiting keep their place.
    if (queue_.size() >= kResendQueueLimit) return;
    queue_.push_back(std::move(resend));
  }
  wake_.notify_one();
}

// Empties the whole queue in one go, since several pushes may have come before the sender loop got
// round to a single wake.
std::vector<protocol_share::VideoResend> ResendQueue::take_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(queue_, {});
}

std::size_t ResendQueue::size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Returns false, and drops the tile, when its pixels would push the total over kTileBudget; a tile
// that lands exactly on the budget is still accepted. bytes_ must stay the sum of the pixel sizes
// in tiles_.
bool TileQueue::push(refine::RawTile tile) {
  {
    std::lock_guard lock(mutex_);
    if (bytes_ + tile.pixels.size() > kTileBudget) return false;
    bytes_ += tile.pixels.size();
    tiles_.push_back(std::move(tile));
  }
  wake_.notify_one();
  return true;
}

std::optional<refine::RawTile> TileQueue::try_next() {
  std::lock_guard lock(mutex_);
  if (tiles_.empty()) return std::nullopt;
  refine::RawTile tile = std::move(tiles_.front());
  tiles_.pop_front();
  bytes_ -= tile.pixels.size();
  return tile;
}

// Looks in the queue before it waits, so tiles queued earlier need no new wake. It loops because a
// wake is no promise of a tile: drop_changed may have removed it in between.
asio::awaitable<refine::RawTile> TileQueue::next() {
  for (;;) {
    if (auto tile = try_next()) co_return std::move(*tile);
    co_await wake_.notified(asio::use_awaitable);
  }
}

// Removes the waiting tiles that the new picture has made stale. No bitmap counts as everything
// changed, so the whole queue goes.
void TileQueue::drop_changed(const std::optional<Bytes>& changed) {
  std::lock_guard lock(mutex_);
  if (!changed) {
    tiles_.clear();
  } else {
    std::erase_if(tiles_, [&](const refine::RawTile& t) { return t.touches(*changed); });
  }
  // Counted afresh from the tiles that remain, as erase_if does not tell how many bytes it
  // removed.
  bytes_ = 0;
  for (const auto& t : tiles_) bytes_ += t.pixels.size();
}

std::uint64_t TileQueue::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t TileQueue::size() const {
  std::lock_guard lock(mutex_);
  return tiles_.size();
}

// Puts the frame number in front of the bitmap as four big-endian bytes: frame 258 with a 2-byte
// bitmap gives 6 bytes that begin 00 00 01 02. read_changed_blocks is the inverse and must keep
// the same layout.
Bytes changed_blocks_datagram(std::uint32_t frame, ByteView bitmap) {
  Bytes out(4 + bitmap.size());
  put_be32(out.data(), frame);
  std::copy(bitmap.begin(), bitmap.end(), out.begin() + 4);
  return out;
}

std::optional<std::pair<std::uint32_t, Bytes>> read_changed_blocks(ByteView payload) {
  // Shorter than the frame number is malformed. Exactly four bytes passes and yields an empty
  // bitmap, so the caller still has to check its length.
  if (payload.size() < 4) return std::nullopt;
  return std::pair{get_be32(payload.data()), Bytes(payload.begin() + 4, payload.end())};
}

// ---------------------------------------------------------------------------
// VideoSender

VideoSender::VideoSender(SenderParts parts)
    : parts_(std::move(parts)), pacer_(parts_.pace, parts_.clock->now()) {}

void VideoSender::tick() {
  const auto now = parts_.clock->now();
  const std::uint64_t backlog = parts_.connection->datagram_backlog();
  // The elapsed time is held at zero when the clock has not moved past the last tick, so the pacer
  // never gets a negative span.
  pacer_.tick(now, backlog, sent_since_tick_, now > last_tick_ ? now - last_tick_ : Clock::duration(0));
  last_tick_ = now;
  sent_since_tick_ = 0;
  if (pacer_.take_keyframe_request()) parts_.keyframe.request();
}

// Sends one frame, or drops it and still returns success; an error means that the connection
// failed or the frame could not be split. A dropped frame takes no number, so the numbers sent run
// on without gaps.
AsyncFlow<void> VideoSender::send_frame(RawFrame frame) {
  if (parts_.wanted && parts_.wanted->paused()) {
    paused_ = true;
    co_return FlowResult<void>{};
  }
  if (paused_) {
    // After a pause the viewer lacks the frames that a delta frame builds on. Frames are dropped,
    // with a keyframe asked for each time, until a keyframe comes through.
    if (!frame.keyframe) {
      parts_.keyframe.request();
      co_return FlowResult<void>{};
    }
    paused_ = false;
  }
  idle_ = false;
  parts_.activity.active();
  // Set before the pacer has its say: a frame it holds back still shows that the screen is moving,
  // and puts off the idle notice.
  idle_deadline_ = parts_.clock->now() + kIdleAfter;
  // True means that the pacer wants this frame dropped.
  if (pacer_.admit(frame.keyframe)) co_return FlowResult<void>{};

  const std::uint32_t n = next_frame_++;
  const std::uint64_t max_body = parts_.connection->max_datagram_body();
  if (frame.changed) {
    Bytes blocks = changed_blocks_datagram(n, *frame.changed);
    // A bitmap too large for one datagram is left out and the frame goes without it; it is not
    // split.
    if (blocks.size() <= max_body) {
      auto sent = co_await parts_.connection->send_datagram(secure::kChangedBlocksKind, blocks);
      if (!sent) co_return fail(FlowError(sent.error()));
      sent_since_tick_ += blocks.size();
    }
  }
  // Takes over the frame's data, so nothing below may read frame.data again.
  protocol_share::EncodedFrame encoded{std::move(frame.data), n, frame.capture_ms, frame.keyframe};
  auto pieces = protocol_share::split_frame(encoded, max_body);
  if (!pieces) co_return fail(FlowError::protocol("video frame does not fit"));
  for (const Bytes& piece : *pieces) {
    auto sent = co_await parts_.connection->send_datagram(secure::kVideoPieceKind, piece);
    if (!sent) co_return fail(FlowError(sent.error()));
    sent_since_tick_ += piece.size();
  }
  // Kept under the frame number for resend(). A frame whose sending failed midway does not get
  // here.
  sent_.keep(n, std::move(*pieces), parts_.clock->now());
  co_return FlowResult<void>{};
}

AsyncFlow<void> VideoSender::resend(std::vector<protocol_share::VideoResend> requests) {
  // Judged once for the whole batch: with a long queue, resent pieces would only add to the delay.
  // Skipped requests are logged and not put back.
  const bool skip = pacer_.queue_delay() > kSkipResendsAbove;
  for (const auto& request : requests) {
    if (skip) {
      parts_.pace.write_log([&] { return "resend skipped frame " + std::to_string(request.frame_id); });
      continue;
    }
    // The number of pieces returned can be lower than the number asked for, which is why the log
    // line gives both.
    auto pieces =
        sent_.take(request.frame_id, request.pieces, parts_.connection->max_datagram_body(), parts_.clock->now());
    parts_.pace.write_log([&] {
      return "resend frame " + std::to_string(request.frame_id) + " asked " + std::to_string(request.pieces.size()) +
             " sent " + std::to_string(pieces.size());
    });
    for (const Bytes& piece : pieces) {
      auto sent = co_await parts_.connection->send_datagram(secure::kVideoPieceKind, piece);
      if (!sent) co_return fail(FlowError(sent.error()));
      sent_since_tick_ += piece.size();
    }
  }
  co_return FlowResult<void>{};
}

namespace {

// Sends the idle notice naming the last frame sent.
AsyncFlow<void> send_idle(ControlLinkPtr control, std::uint32_t last_frame) {
  protocol_share::VideoIdle idle;
  idle.last_frame = last_frame;
  ControlMessage message(idle);
  auto send = send_control(std::move(control), std::move(message));
  co_return co_await std::move(send);
}

// Drops the outcome of send_tiles, so a failed tile channel ends the tiles but not the video loop.
asio::awaitable<void> run_tiles(std::shared_ptr<TileQueue> tiles, secure::SecureConnectionPtr connection) {
  auto done = send_tiles(std::move(tiles), std::move(connection));
  (void)co_await std::move(done);
}

}  // namespace

// Starts by resetting what an earlier run left behind, so frame numbers begin at 0 and the pacer
// and resend store are new. The loop ends when the frame channel closes, which is success, or at
// the first failed send, whose error is returned.
AsyncFlow<void> VideoSender::run() {
  auto executor = co_await asio::this_coro::executor;
  const auto start = parts_.clock->now();
  next_frame_ = 0;
  idle_ = true;
  idle_deadline_ = start + kIdleAfter;
  paused_ = false;
  pacer_ = pace::Pacer(parts_.pace, start);
  last_tick_ = start;
  sent_since_tick_ = 0;
  sent_ = session::resend::SentPieces();
  sync::TaskSet children(executor);
  children.spawn(run_tiles(parts_.tiles, parts_.connection), "tile sender");

  asio::steady_timer tick_timer(executor);
  asio::steady_timer idle_timer(executor);
  auto next_tick = start;  // the first tick is due at once
  // Ticks paused on a still screen start again, with one at once, before
  // the next thing is sent.
  const auto wake_ticks = [&] {
    // time_point::max() in next_tick marks the ticks as paused; with any other value they are
    // running and there is nothing to do.
    if (next_tick != Clock::time_point::max()) return;
    tick();
    next_tick = parts_.clock->now() + kPaceTick;
  };
  FlowResult<void> result;
  for (;;) {
    // Both timers are armed again on every turn from the current state. While idle, the idle timer
    // is set to the far end of time and so does not fire.
    tick_timer.expires_at(next_tick);
    idle_timer.expires_at(idle_ ? Clock::time_point::max() : idle_deadline_);
    auto frame = parts_.frames.recv(asio::as_tuple(asio::use_awaitable));
    auto ticked = tick_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto resends = parts_.resends->wake().notified(asio::as_tuple(asio::use_awaitable));
    auto idle = idle_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto ready = co_await sync::select(std::move(frame), std::move(ticked), std::move(resends), std::move(idle));
    if (ready.index() == 0) {
      auto [ec, raw] = std::get<0>(std::move(ready));
      if (ec || !raw) break;  // the channel closed: capture has stopped
      wake_ticks();
      auto send = send_frame(std::move(*raw));
      result = co_await std::move(send);
    } else if (ready.index() == 1) {
      const auto now = parts_.clock->now();
      // The wait can also complete without the time being reached, as when it is cancelled, so the
      // clock decides.
      if (now < next_tick) continue;
      tick();
      // A late tick is not made up for. While the video is idle and the
      // pacer has nothing to watch, none is due.
      next_tick = idle_ && pacer_.settled() ? Clock::time_point::max() : now + kPaceTick;
    } else if (ready.index() == 2) {
      // Resends on a still screen need the pacer too: it has to see the backlog they cause.
      wake_ticks();
      auto send = resend(parts_.resends->take_all());
      result = co_await std::move(send);
    } else {
      // Checked against the clock for the same reason as the tick.
      if (idle_ || parts_.clock->now() < idle_deadline_) continue;
      idle_ = true;
      // With no frame sent there is none to name, and 0 - 1 would wrap round to 4294967295.
      if (next_frame_ != 0) {
        auto send = send_idle(parts_.control, next_frame_ - 1);
        result = co_await std::move(send);
      }
    }
    if (!result) break;
  }
  debug_log("video sender ended: " + (result ? std::string("Ok(())") : "Err(" + result.error().debug() + ")"));
  // Reached both after a closed channel and after a failed send, so whoever waits on it learns of
  // either end.
  if (parts_.ended) parts_.ended->notify_one();
  co_return result;
}

// Waits for the first tile before it opens the channel, so a session without tiles does not open
// one. It has no successful end: it runs until a send fails or it is cancelled.
AsyncFlow<void> send_tiles(std::shared_ptr<TileQueue> tiles, secure::SecureConnectionPtr connection) {
  refine::RawTile tile = co_await tiles->next();
  auto channel = co_await connection->open(secure::kRefineKind);
  if (!channel) co_return fail(FlowError(channel.error()));
  secure::RefineWriter writer = secure::refine_writer(std::move(*channel));
  for (;;) {
    // A tile for which pack gives nothing is passed over, and the loop goes on with the next.
    if (auto packed = refine::pack(tile)) {
      auto sent = co_await writer.send(*packed);
      if (!sent) co_return fail(FlowError(sent.error()));
    }
    tile = co_await tiles->next();
  }
}

// ---------------------------------------------------------------------------
// Viewing side

void RefineAsker::ask(protocol_share::RefineRequest request) const { (void)sender_.try_send(std::move(request)); }

VideoReceiver::VideoReceiver(secure::SecureConnectionPtr connection, ControlLinkPtr control,
                             IdleChannel::Receiver idle, KeyframeFlag keyframe_wanted, std::uint32_t sharer_minor)
    : connection_(std::move(connection)),
      control_(std::move(control)),
      idle_(std::move(idle)),
      keyframe_wanted_(std::move(keyframe_wanted)),
      reassembler_(sharer_minor != 0) {}

namespace {

// Gives nullopt when the channel has closed. Another recv on it would complete at once each time,
// and next_event would spin, so the caller passes open as false from then on.
asio::awaitable<std::optional<std::uint32_t>> idle_or_never(VideoReceiver::IdleChannel::Receiver& idle, bool open) {
  if (!open) {
    // A closed idle channel takes no further part: wait until cancelled.
    asio::steady_timer never(co_await asio::this_coro::executor, Clock::time_point::max());
    co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return std::nullopt;
  }
  auto [ec, id] = co_await idle.recv(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  co_return id;
}

}  // namespace

// Waits for whichever comes first: a datagram, an idle report or the tick. The caller owns the
// timer and must move its expiry after a TickEvent, because a wait on an expired timer completes
// at once. Only a failed datagram read ends in an error.
AsyncFlow<VideoEvent> VideoReceiver::next_event(asio::steady_timer& tick) {
  for (;;) {
    auto datagram = connection_->recv_datagram();
    auto idle = idle_or_never(idle_, idle_open_);
    auto ticked = tick.async_wait(asio::as_tuple(asio::use_awaitable));
    auto ready = co_await sync::select(std::move(datagram), std::move(idle), std::move(ticked));
    if (ready.index() == 0) {
      auto opened = std::get<0>(std::move(ready));
      if (!opened) co_return fail(FlowError(opened.error()));
      co_return VideoEvent(DatagramEvent{opened->kind, std::move(opened->payload)});
    }
    if (ready.index() == 1) {
      auto id = std::get<1>(ready);
      if (!id) {
        // A closed idle channel is not an error; datagrams and ticks go on being reported.
        idle_open_ = false;
        continue;
      }
      co_return VideoEvent(IdleEvent{*id});
    }
    auto [ec] = std::get<2>(ready);
    // The wait was cancelled, for instance by a new expiry, so no tick is due yet; wait again with
    // the timer as it now stands.
    if (ec) continue;
    co_return VideoEvent(TickEvent{Clock::time_point(std::chrono::steady_clock::now())});
  }
}

// Holds the control lock over the whole batch, so no other message sent under that lock comes
// between its parts; hence send_locked here. The first failure returns at once and leaves the rest
// unsent, the keyframe request included.
AsyncFlow<void> VideoReceiver::ask(const protocol_share::Requests& requests) {
  if (requests.empty()) co_return FlowResult<void>{};
  auto [ec, guard] = co_await control_->lock.lock(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(FlowError(IoError::from_error_code(ec)));
  for (const auto& r : requests.resends) {
    protocol_share::VideoResend resend;
    resend.frame_id = r.frame_id;
    resend.pieces.assign(r.pieces.begin(), r.pieces.end());
    ControlMessage message(std::move(resend));
    auto send = send_locked(*control_, std::move(message));
    auto sent = co_await std::move(send);
    if (!sent) co_return sent;
  }
  if (requests.keyframe) {
    protocol_share::KeyframeRequest request;
    request.last_complete_frame = *requests.keyframe;
    ControlMessage message(request);
    auto send = send_locked(*control_, std::move(message));
    auto sent = co_await std::move(send);
    if (!sent) co_return sent;
  }
  co_return FlowResult<void>{};
}

namespace {

// Passes tile requests on until the senders are gone or the control link fails. After that
// RefineAsker::ask has no reader, and its requests are silently lost.
asio::awaitable<void> ask_for_tiles(sync::mpsc<protocol_share::RefineRequest>::Receiver requests,
                                    ControlLinkPtr control) {
  for (;;) {
    auto [ec, request] = co_await requests.recv(asio::as_tuple(asio::use_awaitable));
    if (ec || !request) co_return;
    ControlMessage message(std::move(*request));
    auto send = send_control(control, std::move(message));
    auto sent = co_await std::move(send);
    if (!sent) co_return;
  }
}

}  // namespace

// Each call makes a new queue with its own detached task. That task holds its own ControlLinkPtr
// and does not refer back to this receiver.
RefineAsker VideoReceiver::refine_asker(asio::any_io_executor executor) {
  auto [tx, rx] = sync::mpsc<protocol_share::RefineRequest>::bounded(kRefineAskQueue);
  asio::co_spawn(executor, ask_for_tiles(std::move(rx), control_), asio::detached);
  return RefineAsker(std::move(tx));
}

// Merges a request into the one still waiting: block bytes 00000101 and 00000010 become 00000111.
// For another picture size the old blocks mean different places, so the new request replaces it.
void RefineWanted::request(protocol_share::RefineRequest request) {
  if (!protocol_share::refine_request_valid(request)) return;
  {
    std::lock_guard lock(mutex_);
    if (!pending_ || pending_->width != request.width || pending_->height != request.height) {
      pending_ = std::move(request);
    } else {
      // Indexes both bitmaps by the new one's length, so requests of equal width and height must
      // have bitmaps of equal length.
      for (std::size_t i = 0; i < request.blocks.size(); ++i) pending_->blocks[i] |= request.blocks[i];
    }
  }
  // Called with the mutex free, so the callback may call take() itself.
  wake_();
}

// Hands out as many waiting blocks as the budget allows, in block order. The budget counts in
// whole pictures: with 800 blocks in the picture and 0.25 available, 200 may go. What is left
// stays pending without a new wake, so the caller has to come back for it.
std::optional<protocol_share::RefineRequest> RefineWanted::take() {
  std::lock_guard lock(mutex_);
  const double pictures = budget_.available();
  if (!pending_) return std::nullopt;
  const std::size_t total = std::size_t{refine::blocks_across(pending_->width)} * refine::blocks_across(pending_->height);
  auto allowed = static_cast<std::size_t>(pictures * static_cast<double>(total));
  // Less than one block's worth is available: the request stays as it is and nothing is charged.
  if (allowed == 0) return std::nullopt;
  protocol_share::RefineRequest out;
  out.width = pending_->width;
  out.height = pending_->height;
  out.blocks.assign(pending_->blocks.size(), 0);
  std::size_t taken = 0;
  bool left = false;
  for (std::size_t n = 0; n < total; ++n) {
    if (!refine::block_marked(pending_->blocks, n)) continue;
    // Only a marked block beyond the allowance counts as left over. If exactly the allowed number
    // was marked, the request is finished.
    if (taken == allowed) {
      left = true;
      break;
    }
    // Block 10 is bit 2 of byte 1, value 4. It is set in the result and cleared in the pending
    // request, so it is not handed out twice.
    const auto bit = static_cast<std::uint8_t>(1u << (n % 8));
    out.blocks[n / 8] |= bit;
    pending_->blocks[n / 8] &= static_cast<std::uint8_t>(~bit);
    ++taken;
  }
  if (!left) pending_.reset();
  // The pending bitmap had no marks at all; it has just been discarded, and the budget is
  // untouched.
  if (taken == 0) return std::nullopt;
  // Charges for what was taken, not what was allowed: 100 of 800 blocks cost 0.125. The min keeps
  // rounding from charging more than was available.
  budget_.take(std::min(pictures, static_cast<double>(taken) / static_cast<double>(total)));
  return out;
}

}  // namespace nivor::session::video
