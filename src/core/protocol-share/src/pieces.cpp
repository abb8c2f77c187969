/*
 * Cuts encoded frames into datagrams and rebuilds them on the other side. Reassembler::push stores
 * each piece in a partial frame keyed by id, then release_ready hands out complete frames in id
 * order, starting at next_. poll is to be called regularly: it turns gaps and stalls into
 * requests, for lost pieces when resend_on_ is set, or for a new key frame. While keyframe_needed_
 * is set, nothing is released until a key frame is complete, and that frame discards whatever came
 * before it.
 */
#include "nivor/protocol_share/pieces.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace nivor::protocol_share {
namespace {

// Time from `earlier` to `now`; 0 when the clock reads earlier than `earlier`.
std::chrono::nanoseconds elapsed(Reassembler::Instant now, Reassembler::Instant earlier) {
  return now > earlier ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - earlier)
                       : std::chrono::nanoseconds::zero();
}

// A frame's first piece reserves room for all its pieces at that size, up to this.
constexpr std::uint64_t kFirstReserveLimit = 16ull * 1024 * 1024;

}  // namespace

// Big-endian layout: id at byte 0, piece index at 4, piece count at 6, flags at 8, capture time at
// 9. write_piece_header must keep the same offsets.
std::optional<PieceHeader> read_piece_header(ByteView datagram) {
  if (datagram.size() < kPieceHeaderSize) return std::nullopt;
  const std::uint8_t* p = datagram.data();
  PieceHeader header;
  header.frame_id = get_be32(p);
  header.piece_index = get_be16(p + 4);
  header.piece_count = get_be16(p + 6);
  header.flags = p[8];
  header.capture_ms = get_be32(p + 9);
  return header;
}

void write_piece_header(const PieceHeader& header, std::uint8_t* out) {
  put_be32(out, header.frame_id);
  put_be16(out + 4, header.piece_index);
  put_be16(out + 6, header.piece_count);
  out[8] = header.flags;
  put_be32(out + 9, header.capture_ms);
}

std::optional<std::vector<Bytes>> split_frame(const EncodedFrame& frame, std::size_t max_size) {
  if (max_size <= kPieceHeaderSize) return std::nullopt;
  const std::uint64_t payload = max_size - kPieceHeaderSize;
  const std::uint64_t size = frame.data.size();
  // Rounds up: 2500 bytes at 1000 per piece give 3 pieces of 1000, 1000 and 500. An empty frame
  // still gets one piece, so the receiver learns of its id.
  std::uint64_t count = size / payload + (size % payload != 0 ? 1 : 0);
  if (count > kMaxPiecesPerFrame) return std::nullopt;
  if (count == 0) count = 1;

  std::vector<Bytes> datagrams;
  datagrams.reserve(count);
  PieceHeader header;
  header.frame_id = frame.frame_id;
  header.piece_count = static_cast<std::uint16_t>(count);
  header.flags = frame.keyframe ? 1 : 0;
  header.capture_ms = frame.capture_ms;
  std::uint8_t head[kPieceHeaderSize];
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t offset = i * payload;
    const std::uint64_t length = std::min(payload, size - offset);
    header.piece_index = static_cast<std::uint16_t>(i);
    write_piece_header(header, head);
    Bytes datagram;
    datagram.reserve(kPieceHeaderSize + length);
    datagram.insert(datagram.end(), head, head + kPieceHeaderSize);
    datagram.insert(datagram.end(), frame.data.begin() + static_cast<std::ptrdiff_t>(offset),
                    frame.data.begin() + static_cast<std::ptrdiff_t>(offset + length));
    datagrams.push_back(std::move(datagram));
  }
  return datagrams;
}

Reassembler::Reassembler(bool resend_on) : resend_on_(resend_on) {}

std::vector<EncodedFrame> Reassembler::push(ByteView datagram, Instant now) {
  const std::optional<PieceHeader> header = read_piece_header(datagram);
  if (!header) return {};
  // The index test also rejects a piece count of 0, since no index is below it.
  if (header->piece_count > kMaxPiecesAccepted || header->piece_index >= header->piece_count) return {};
  // Once the last possible id is released every id lies below `next`.
  if (exhausted_ || header->frame_id < next_) return {};

  const std::uint32_t id = header->frame_id;
  // Noted before the piece is stored, so poll can see the gap up to this id even if the piece
  // finds no room.
  if (!newest_ || *newest_ < id) newest_ = id;

  auto it = partials_.find(id);
  if (it == partials_.end()) {
    if (partials_.size() >= kMaxPartialFrames) remove_partial(partials_.begin());
    Partial partial;
    partial.pieces.resize(header->piece_count);
    partial.missing = header->piece_count;
    partial.last_piece_at = now;
    partial.capture_ms = header->capture_ms;
    partial.keyframe = header->keyframe();
    it = partials_.emplace(id, std::move(partial)).first;
  } else if (it->second.pieces.size() != header->piece_count) {
    return {};
  }

  // A duplicate piece finds its slot filled and changes nothing.
  if (it->second.pieces[header->piece_index].offset == Slot::kEmpty) {
    const ByteView payload = datagram.subspan(kPieceHeaderSize);
    // On false this very frame has been evicted and `it` is no longer valid.
    if (!make_room(it, payload.size())) return {};
    Partial& partial = it->second;
    Slot& slot = partial.pieces[header->piece_index];
    slot.offset = static_cast<std::uint32_t>(partial.data.size());
    slot.size = static_cast<std::uint32_t>(payload.size());
    partial.data.insert(partial.data.end(), payload.begin(), payload.end());
    // Holds while pieces come as 0, 1, 2 and so on; a single one out of turn clears it for good,
    // and join must then copy by slot.
    if (partial.in_order && header->piece_index == partial.next_in_order) {
      ++partial.next_in_order;
    } else {
      partial.in_order = false;
    }
    --partial.missing;
    partial.last_piece_at = now;
    if (partial.missing == 0 && losses_.erase(id) > 0) ++recovered_;
  }
  return release_ready();
}

// Makes space for `extra` more bytes, keeping buffered_ equal to the sum of the `held` capacities.
// With 10 pieces and a first one of 1000 bytes it reserves 10,000 at once; later growth doubles.
// Over the limit it evicts from the lowest id up, so a frame is not favoured over newer ones: if
// it is the lowest itself, it goes and the result is false.
bool Reassembler::make_room(PartialMap::iterator it, std::size_t extra) {
  const std::uint32_t id = it->first;
  Partial* partial = &it->second;
  const std::uint64_t size = partial->data.size();
  const std::uint64_t capacity = partial->held;
  const std::uint64_t needed = size + extra;
  if (needed <= capacity) return true;

  std::uint64_t wanted = size == 0 ? std::min<std::uint64_t>(partial->pieces.size() * extra, kFirstReserveLimit)
                                   : std::min<std::uint64_t>(capacity * 2, kMaxPartialBytes);
  wanted = std::max(wanted, needed);
  while (buffered_ - capacity + wanted > kMaxPartialBytes) {
    auto lowest = partials_.begin();
    const bool self = lowest->first == id;
    remove_partial(lowest);
    if (self) return false;
  }
  partial->data.reserve(wanted);
  // Counts the real capacity, which reserve may make larger than `wanted`.
  buffered_ = buffered_ - partial->held + partial->data.capacity();
  partial->held = partial->data.capacity();
  return true;
}

void Reassembler::remove_partial(PartialMap::iterator it) {
  // Uses `held` and not the buffer's capacity, because join may have moved the buffer out already.
  buffered_ -= it->second.held;
  partials_.erase(it);
}

EncodedFrame Reassembler::join(std::uint32_t frame_id, Partial& partial) {
  EncodedFrame frame;
  frame.frame_id = frame_id;
  frame.capture_ms = partial.capture_ms;
  frame.keyframe = partial.keyframe;
  if (partial.in_order) {
    frame.data = std::move(partial.data);  // arrived in order: no second copy
  } else {
    frame.data.reserve(partial.data.size());
    for (const Slot& slot : partial.pieces) {
      const auto* begin = partial.data.data() + slot.offset;
      frame.data.insert(frame.data.end(), begin, begin + slot.size);
    }
  }
  return frame;
}

std::vector<EncodedFrame> Reassembler::release_ready() {
  std::vector<EncodedFrame> released;

  // Searches from the highest id, so the newest complete key frame wins and the frames before it
  // are skipped.
  std::optional<std::uint32_t> key;
  for (auto it = partials_.rbegin(); it != partials_.rend(); ++it) {
    if (it->second.keyframe && it->second.missing == 0) {
      key = it->first;
      break;
    }
  }
  if (key) {
    while (!partials_.empty() && partials_.begin()->first < *key) remove_partial(partials_.begin());
    losses_.erase(losses_.begin(), losses_.lower_bound(*key));
    next_ = *key;
    keyframe_needed_ = false;
    keyframe_asked_at_.reset();
  } else if (keyframe_needed_) {
    return released;
  }

  for (;;) {
    auto it = partials_.find(next_);
    if (it == partials_.end() || it->second.missing != 0) break;
    released.push_back(join(next_, it->second));
    remove_partial(it);
    last_released_ = next_;
    // Ids do not wrap: after the largest one next_ stays put and exhausted_ makes push refuse
    // further pieces.
    if (next_ == std::numeric_limits<std::uint32_t>::max()) {
      exhausted_ = true;
      break;
    }
    ++next_;
  }

  if (exhausted_) {
    losses_.clear();
  } else {
    losses_.erase(losses_.begin(), losses_.lower_bound(next_));
  }

  // Without resends a gap cannot be filled: if frame 5 lacks a piece and frame 6 is complete, a
  // key frame is needed.
  if (!resend_on_) {
    for (const auto& [id, partial] : partials_) {
      if (id > next_ && partial.missing == 0) {
        keyframe_needed_ = true;
        break;
      }
    }
  }
  return released;
}

Requests Reassembler::poll(Instant now) {
  Requests requests;
  // The order matters: giving up on losses sets keyframe_needed_, and the steps below then act on
  // it in the same call. The test against next_ also keeps the subtraction from wrapping.
  if (!keyframe_needed_ && resend_on_ && !exhausted_ && newest_ && *newest_ >= next_) {
    if (*newest_ - next_ > kMaxResendDistance) {
      give_up(requests.resends);
    } else {
      ask_for_losses(now, requests.resends);
    }
  }
  if (!keyframe_needed_ && !resend_on_) {
    for (const auto& [id, partial] : partials_) {
      if (elapsed(now, partial.last_piece_at) >= kStallTimeout) {
        keyframe_needed_ = true;
        break;
      }
    }
  }
  if (keyframe_needed_ && resend_on_ && !exhausted_) ask_for_key_pieces(now, requests.resends);
  if (keyframe_needed_) {
    losses_.clear();
    // Asks at once the first time, then once per interval. release_ready resets the time when a
    // key frame completes.
    if (!keyframe_asked_at_ || elapsed(now, *keyframe_asked_at_) >= kKeyframeAskInterval) {
      keyframe_asked_at_ = now;
      requests.keyframe = last_released_;
    }
  }
  return requests;
}

void Reassembler::ask_for_losses(Instant now, std::vector<Resend>& resends) {
  const std::uint32_t newest = *newest_;
  // Counts in 64 bits, because a 32-bit counter would wrap and never end when the newest id is the
  // largest possible.
  for (std::uint64_t i = next_; i <= newest; ++i) {
    const auto id = static_cast<std::uint32_t>(i);
    std::vector<std::uint16_t> missing;
    auto partial = partials_.find(id);
    if (partial != partials_.end()) {
      const Partial& p = partial->second;
      if (p.missing == 0) continue;
      // The rest of the newest frame may still be on its way, so it gets a short grace.
      if (id == newest && elapsed(now, p.last_piece_at) < kNewestFrameGrace) continue;
      missing.reserve(p.missing);
      for (std::size_t index = 0; index < p.pieces.size(); ++index) {
        if (p.pieces[index].offset == Slot::kEmpty) missing.push_back(static_cast<std::uint16_t>(index));
      }
    }
    // Keeps the first_seen of a known loss, so the timeout runs from its discovery. An empty
    // `missing` list here means that no piece of the frame is held.
    Loss& loss = losses_.try_emplace(id, Loss{now, std::nullopt, 0}).first->second;
    if (elapsed(now, loss.first_seen) >= kLossTimeout) {
      give_up(resends);
      return;
    }
    if (!loss.last_ask || (loss.asks < kMaxAsksPerFrame && elapsed(now, *loss.last_ask) >= kResendInterval)) {
      ++loss.asks;
      loss.last_ask = now;
      ++asked_;
      resends.push_back(Resend{id, std::move(missing)});
    }
  }
}

void Reassembler::ask_for_key_pieces(Instant now, std::vector<Resend>& resends) {
  // Without this a key frame that lost a piece could never complete, and on
  // a lossy path every large key frame would only be replaced by the next.
  auto key = partials_.end();
  for (auto it = partials_.begin(); it != partials_.end(); ++it) {
    if (it->second.keyframe && it->second.missing != 0) key = it;
  }
  if (key == partials_.end()) return;
  const std::uint32_t id = key->first;
  const Partial& p = key->second;
  if (newest_ && id == *newest_ && elapsed(now, p.last_piece_at) < kNewestFrameGrace) return;
  // Kept apart from losses_, which poll clears while a key frame is needed; a different key frame
  // starts a fresh count.
  if (!key_repair_ || key_repair_->first != id) key_repair_.emplace(id, Loss{now, std::nullopt, 0});
  Loss& loss = key_repair_->second;
  if (loss.last_ask && (loss.asks >= kMaxAsksPerFrame || elapsed(now, *loss.last_ask) < kResendInterval)) return;
  ++loss.asks;
  loss.last_ask = now;
  ++asked_;
  std::vector<std::uint16_t> missing;
  missing.reserve(p.missing);
  for (std::size_t index = 0; index < p.pieces.size(); ++index) {
    if (p.pieces[index].offset == Slot::kEmpty) missing.push_back(static_cast<std::uint16_t>(index));
  }
  resends.push_back(Resend{id, std::move(missing)});
}

void Reassembler::give_up(std::vector<Resend>& resends) {
  keyframe_needed_ = true;
  ++gave_up_;
  // Drops the resends gathered so far in this poll, as the coming key frame replaces those frames.
  resends.clear();
}

// Reveals losses at the end of a burst, where no later frame would show the gap. With next_ 8,
// newest_ 7 and last_frame 9, newest_ becomes 9 and poll asks for 8 and 9.
void Reassembler::sender_idle(std::uint32_t last_frame) {
  if (exhausted_ || last_frame < next_) return;
  if (resend_on_) {
    if (!newest_ || *newest_ < last_frame) newest_ = last_frame;
  } else {
    keyframe_needed_ = true;
  }
}

}  // namespace nivor::protocol_share
