#pragma once

// Video frames cut into datagram pieces, and put back together on the viewer.
//
//   std::optional<std::vector<Bytes>> datagrams = split_frame(frame, max_datagram_body);
//
//   Reassembler reassembler(/*resend_on=*/true);
//   for (EncodedFrame& f : reassembler.push(datagram, now)) decode(std::move(f));
//   Requests asks = reassembler.poll(now);  // after every push and on a 10 ms tick
//
// A piece datagram is a 13-byte header, all big-endian (frame_id u32,
// piece_index u16, piece_count u16, flags u8 with bit 0 = key frame,
// capture_ms u32), followed by the payload: the run of the frame's data that
// starts at piece_index * P and is P bytes long, P being the sender's payload
// size (the last piece may be shorter; an empty frame is one empty piece).
//
// The Reassembler reads no clock: every instant is passed in by its owner. It
// belongs to one task and takes no lock. Datagrams it cannot use are dropped
// without a report.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "nivor/base/bytes.h"
#include "nivor/base/clock.h"

namespace nivor::protocol_share {

struct EncodedFrame {
  Bytes data;
  std::uint32_t frame_id = 0;
  std::uint32_t capture_ms = 0;  // the sharer's capture time, carried unchanged
  bool keyframe = false;

  bool operator==(const EncodedFrame&) const = default;
};

inline constexpr std::size_t kPieceHeaderSize = 13;
// Most pieces split_frame cuts one frame into.
inline constexpr std::size_t kMaxPiecesPerFrame = 65535;
// Most pieces per frame the reassembler accepts.
inline constexpr std::size_t kMaxPiecesAccepted = 8192;
// Most frames held while their pieces arrive.
inline constexpr std::size_t kMaxPartialFrames = 128;
// Most payload memory held across those frames; past it the lowest frames go.
inline constexpr std::uint64_t kMaxPartialBytes = 64ull * 1024 * 1024;
// Largest distance from the next frame to the newest at which resends are asked.
inline constexpr std::uint32_t kMaxResendDistance = 63;
// Time the newest frame is given after its last new piece before it is asked for.
inline constexpr std::chrono::milliseconds kNewestFrameGrace{30};
// Least time between two asks for the same frame.
inline constexpr std::chrono::milliseconds kResendInterval{80};
// Most asks for one frame.
inline constexpr std::uint8_t kMaxAsksPerFrame = 2;
// A frame still lost this long makes the reassembler give up and want a key frame.
inline constexpr std::chrono::milliseconds kLossTimeout{300};
// Without resends: a partial frame this long without a new piece wants a key frame.
inline constexpr std::chrono::milliseconds kStallTimeout{100};
// Least time between two key-frame asks.
inline constexpr std::chrono::milliseconds kKeyframeAskInterval{250};
// The owner's tick on which poll() runs.
inline constexpr std::chrono::milliseconds kPollInterval{10};

struct PieceHeader {
  std::uint32_t frame_id = 0;
  std::uint16_t piece_index = 0;
  std::uint16_t piece_count = 0;
  std::uint8_t flags = 0;  // bit 0: key frame; other bits are ignored
  std::uint32_t capture_ms = 0;

  bool keyframe() const { return (flags & 1) != 0; }
};

// The header of a datagram; nothing when it is shorter than 13 bytes.
std::optional<PieceHeader> read_piece_header(ByteView datagram);
// Writes the 13 header bytes to `out`.
void write_piece_header(const PieceHeader& header, std::uint8_t* out);

// The datagrams of one frame in piece order, each at most `max_size` bytes and
// allocated at its exact size; nothing when max_size is 13 or less or when the
// frame would need more than 65,535 pieces.
std::optional<std::vector<Bytes>> split_frame(const EncodedFrame& frame, std::size_t max_size);

// One ask for a frame: the indices of the pieces still missing, increasing;
// an empty list asks for the whole frame.
struct Resend {
  std::uint32_t frame_id = 0;
  std::vector<std::uint16_t> pieces;

  bool operator==(const Resend&) const = default;
};

// What one poll() produces: resends in increasing frame order, and, when
// present, a key-frame ask carrying the id of the last frame released.
struct Requests {
  std::vector<Resend> resends;
  std::optional<std::uint32_t> keyframe;

  bool empty() const { return resends.empty() && !keyframe; }
};

class Reassembler {
 public:
  using Instant = Clock::time_point;

  // `resend_on`: whether missing pieces are asked for again (fixed for life);
  // without resends a gap makes the reassembler wait for a key frame.
  explicit Reassembler(bool resend_on);

  // Takes one received piece datagram; gives the frames it made releasable,
  // in increasing frame order.
  std::vector<EncodedFrame> push(ByteView datagram, Instant now);
  // The resend and key-frame asks due now.
  Requests poll(Instant now);
  // The sharer's id of the last frame it sent, from its idle notice.
  void sender_idle(std::uint32_t last_frame);
  // Stops resending: waits for a key frame and empties `resends`.
  void give_up(std::vector<Resend>& resends);

  bool keyframe_needed() const { return keyframe_needed_; }
  // Nothing more is released until a complete key frame arrives.
  void set_keyframe_needed() { keyframe_needed_ = true; }

  // Counters for the owner's log: resend asks made, frames completed after
  // being recorded as lost, times resending was given up.
  std::uint32_t asked() const { return asked_; }
  std::uint32_t recovered() const { return recovered_; }
  std::uint32_t gave_up() const { return gave_up_; }

  bool resend_on() const { return resend_on_; }
  // The next frame to release; nothing below it is accepted.
  std::uint32_t next() const { return next_; }
  std::optional<std::uint32_t> newest() const { return newest_; }
  std::uint32_t last_released() const { return last_released_; }
  std::size_t partial_count() const { return partials_.size(); }
  std::size_t loss_count() const { return losses_.size(); }
  // Payload memory held by partial frames, in bytes.
  std::uint64_t buffered_bytes() const { return buffered_; }

 private:
  // One piece slot: where its payload sits in the frame's buffer.
  struct Slot {
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::uint32_t offset = kEmpty;
    std::uint32_t size = 0;
  };

  // A frame still arriving. Payloads are appended to `data` as they arrive;
  // while they arrive in index order `data` is already the frame.
  struct Partial {
    std::vector<Slot> pieces;
    Bytes data;
    std::uint64_t held = 0;  // data's capacity as counted in buffered_
    Instant last_piece_at;
    std::uint32_t missing = 0;
    std::uint32_t capture_ms = 0;
    bool keyframe = false;
    bool in_order = true;
    std::uint32_t next_in_order = 0;
  };

  // Resend bookkeeping of one missing or incomplete frame.
  struct Loss {
    Instant first_seen;
    std::optional<Instant> last_ask;
    std::uint8_t asks = 0;
  };

  using PartialMap = std::map<std::uint32_t, Partial>;

  std::vector<EncodedFrame> release_ready();
  void ask_for_losses(Instant now, std::vector<Resend>& resends);
  // While a key frame is needed: the missing pieces of the newest key frame
  // that has started to arrive, asked for like any other loss.
  void ask_for_key_pieces(Instant now, std::vector<Resend>& resends);
  void remove_partial(PartialMap::iterator it);
  EncodedFrame join(std::uint32_t frame_id, Partial& partial);
  // Makes room for `extra` more payload bytes in `partial`, evicting the
  // lowest frames past the memory cap; false when `partial` itself went.
  bool make_room(PartialMap::iterator it, std::size_t extra);

  const bool resend_on_;
  std::optional<std::uint32_t> newest_;
  std::optional<Instant> keyframe_asked_at_;
  PartialMap partials_;
  std::map<std::uint32_t, Loss> losses_;
  // The key frame being repaired while a key frame is needed, and its asks.
  std::optional<std::pair<std::uint32_t, Loss>> key_repair_;
  std::uint32_t next_ = 0;
  std::uint32_t last_released_ = 0;
  std::uint32_t asked_ = 0;
  std::uint32_t recovered_ = 0;
  std::uint32_t gave_up_ = 0;
  bool keyframe_needed_ = true;
  // Frame 4,294,967,295 was released: every frame id is spent.
  bool exhausted_ = false;
  std::uint64_t buffered_ = 0;
};

}  // namespace nivor::protocol_share
