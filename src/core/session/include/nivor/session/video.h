#pragma once

// The video plane of a session. Sharing side: VideoSender numbers the encoded
// frames capture hands over, cuts them into datagram pieces, keeps them for
// resends, tells the viewer when video went quiet and paces itself; the tile
// sender carries refinement tiles on their own channel. Viewing side:
// VideoReceiver waits for datagrams, idle notices and its driver's tick, and
// sends repair and refinement requests back.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "nivor/base/clock.h"
#include "nivor/protocol_share/pieces.h"
#include "nivor/session/control_link.h"
#include "nivor/session/displays.h"
#include "nivor/session/pace.h"
#include "nivor/session/refine.h"
#include "nivor/session/resend.h"
#include "nivor/session/wake_hook.h"
#include "nivor/sync/mpsc.h"
#include "nivor/sync/notify.h"
#include "nivor/transport/activity.h"

namespace nivor::session::video {

// Encoded frames waiting between capture and the sender; capture never waits
// for room (a full channel drops the frame).
inline constexpr std::size_t kFrameChannelSize = 4;
inline constexpr std::size_t kResendQueueLimit = 256;
inline constexpr std::uint64_t kTileBudget = 64ull * 1024 * 1024;  // pixel bytes
inline constexpr std::chrono::milliseconds kPaceTick{50};
inline constexpr std::chrono::milliseconds kIdleAfter{300};
// Resends are skipped while the pacer's queue delay is above this.
inline constexpr std::chrono::milliseconds kSkipResendsAbove{400};
// The viewer's driver tick.
inline constexpr std::chrono::milliseconds kReceiverTick{10};

// One encoded frame from capture.
struct RawFrame {
  Bytes data;
  std::optional<Bytes> changed;  // changed-block bitmap, when capture gives one
  std::uint32_t capture_ms = 0;
  bool keyframe = false;
};

using FrameChannel = sync::mpsc<RawFrame>;

// A request for a key frame; any number of requests before the encoder looks
// make one key frame.
class KeyframeFlag {
 public:
  KeyframeFlag() : flag_(std::make_shared<std::atomic<bool>>(false)), wake_(std::make_shared<WakeHook>()) {}
  void request() const {
    flag_->store(true);
    (*wake_)();
  }
  bool take() const { return flag_->exchange(false); }
  bool is_set() const { return flag_->load(); }
  // Called after every request.
  WakeHook& wake() const { return *wake_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  std::shared_ptr<WakeHook> wake_;
};

// The viewer's resend requests, bounded; a push into a full queue is dropped.
class ResendQueue {
 public:
  void push(protocol_share::VideoResend resend);
  // Every queued request in order; empty when none is queued.
  std::vector<protocol_share::VideoResend> take_all();
  // Woken (one permit kept) by every push.
  sync::Notify& wake() { return wake_; }
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<protocol_share::VideoResend> queue_;
  sync::Notify wake_;
};

// Refinement tiles waiting for the tile sender, bounded by their pixel bytes.
class TileQueue {
 public:
  // False when the tile would take the queue over its budget (it is dropped).
  bool push(refine::RawTile tile);
  std::optional<refine::RawTile> try_next();
  // The oldest tile, waiting until there is one.
  boost::asio::awaitable<refine::RawTile> next();
  // Removes the tiles a new frame overtakes: every tile without a bitmap, the
  // tiles it touches with one.
  void drop_changed(const std::optional<Bytes>& changed);
  std::uint64_t bytes() const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<refine::RawTile> tiles_;
  std::uint64_t bytes_ = 0;
  sync::Notify wake_;
};

// The changed-blocks datagram: frame number, big-endian, then the bitmap.
Bytes changed_blocks_datagram(std::uint32_t frame, ByteView bitmap);
std::optional<std::pair<std::uint32_t, Bytes>> read_changed_blocks(ByteView payload);

// What the sender works with, all shared with the rest of the session.
struct SenderParts {
  FrameChannel::Receiver frames;
  secure::SecureConnectionPtr connection;
  ControlLinkPtr control;
  KeyframeFlag keyframe;
  std::shared_ptr<displays::DisplayWanted> wanted;
  transport::Activity activity;
  std::shared_ptr<ResendQueue> resends;
  std::shared_ptr<TileQueue> tiles;
  pace::VideoPace pace = pace::VideoPace::make_default();
  // Notified once when run() ends.
  std::shared_ptr<sync::Notify> ended;
  std::shared_ptr<const Clock> clock = system_clock_ptr();
};

class VideoSender {
 public:
  explicit VideoSender(SenderParts parts);

  // Until the frame channel closes (success) or a send fails.
  AsyncFlow<void> run();
  // Frames numbered so far; read it from the sender's task or after run().
  std::uint32_t frames_sent() const { return next_frame_; }

 private:
  AsyncFlow<void> send_frame(RawFrame frame);
  AsyncFlow<void> resend(std::vector<protocol_share::VideoResend> requests);
  void tick();

  SenderParts parts_;
  pace::Pacer pacer_;
  session::resend::SentPieces sent_;
  std::uint32_t next_frame_ = 0;
  bool idle_ = true;
  Clock::time_point idle_deadline_;
  bool paused_ = false;
  Clock::time_point last_tick_;
  std::uint64_t sent_since_tick_ = 0;
};

// The tile sender: opens the refinement channel at the first tile.
AsyncFlow<void> send_tiles(std::shared_ptr<TileQueue> tiles, secure::SecureConnectionPtr connection);

// ---------------------------------------------------------------------------
// Viewing side

struct DatagramEvent {
  secure::Kind kind = 0;
  Bytes payload;
};
struct IdleEvent {
  std::uint32_t frame_id = 0;
};
struct TickEvent {
  Clock::time_point at;
};
using VideoEvent = std::variant<DatagramEvent, IdleEvent, TickEvent>;

// Refinement requests waiting for the control stream. A sharer that stops
// reading would otherwise grow this without end; a dropped request is asked
// again by the next refinement pass.
inline constexpr std::size_t kRefineAskQueue = 4;

// Carries refinement requests from the decoder thread to the sharer; never
// blocks, and drops requests while its queue is full or once its task has
// ended.
class RefineAsker {
 public:
  RefineAsker() = default;
  explicit RefineAsker(sync::mpsc<protocol_share::RefineRequest>::Sender sender) : sender_(std::move(sender)) {}
  void ask(protocol_share::RefineRequest request) const;

 private:
  mutable sync::mpsc<protocol_share::RefineRequest>::Sender sender_;
};

class VideoReceiver {
 public:
  using IdleChannel = sync::mpsc<std::uint32_t>;

  // Resends are asked for only from sharers of protocol minor version 1 on.
  VideoReceiver(secure::SecureConnectionPtr connection, ControlLinkPtr control, IdleChannel::Receiver idle,
                KeyframeFlag keyframe_wanted, std::uint32_t sharer_minor);

  AsyncFlow<VideoEvent> next_event(boost::asio::steady_timer& tick);
  // VideoResend per resend, then KeyframeRequest, under one hold of the lock.
  AsyncFlow<void> ask(const protocol_share::Requests& requests);
  // Starts the task that sends refinement requests.
  RefineAsker refine_asker(boost::asio::any_io_executor executor);

  protocol_share::Reassembler& reassembler() { return reassembler_; }
  const KeyframeFlag& keyframe_wanted() const { return keyframe_wanted_; }

 private:
  secure::SecureConnectionPtr connection_;
  ControlLinkPtr control_;
  IdleChannel::Receiver idle_;
  bool idle_open_ = true;
  KeyframeFlag keyframe_wanted_;
  protocol_share::Reassembler reassembler_;
};

// Whole pictures of tiles the sharer copies and packs a second at most, however
// often the viewer asks; one whole picture may go at once.
inline constexpr double kRefinePicturesPerSecond = 2.0;

// The sharer's pending refinement. Requests for the same picture size merge
// (a block asked for stays wanted until it is taken); one for another size
// replaces them; one that does not match its block grid is dropped. take()
// hands out only as many blocks as the budget allows, which refills at
// kRefinePicturesPerSecond, so a flood of requests costs the capture thread
// no more than that; the rest stays pending.
class RefineWanted {
 public:
  explicit RefineWanted(std::shared_ptr<const Clock> clock = system_clock_ptr())
      : budget_(kRefinePicturesPerSecond, 1.0, std::move(clock)) {}

  void request(protocol_share::RefineRequest request);
  std::optional<protocol_share::RefineRequest> take();
  // Called after every request taken.
  WakeHook& wake() { return wake_; }

 private:
  WakeHook wake_;
  std::mutex mutex_;
  std::optional<protocol_share::RefineRequest> pending_;
  // In whole pictures.
  refine::RateBudget budget_;
};

}  // namespace nivor::session::video
