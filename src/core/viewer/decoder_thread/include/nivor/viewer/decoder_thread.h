#pragma once

// One plain thread per viewing session that turns the received video into
// pictures: it decodes the frames the receive task hands over, decodes
// without showing the frames a later one has already overtaken, lays the
// exact pixels of refinement tiles over the pictures, publishes them, asks
// for refinement and asks for a key frame when decoding fails.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <variant>

#include "nivor/base/bytes.h"
#include "nivor/base/clock.h"
#include "nivor/session/displays.h"
#include "nivor/session/refine.h"
#include "nivor/session/video.h"
#include "nivor/viewer/decoder.h"
#include "nivor/viewer/picture.h"

namespace nivor::viewer::video {

// The thread asks for blocks to refine at most this often, waking when the
// first block becomes due.
inline constexpr std::chrono::milliseconds kWakeUp{100};
// The longest the thread sleeps with no input and nothing to ask for.
inline constexpr std::chrono::seconds kIdleWait{10};
// A picture refined by tiles is published at most this often: the tiles of
// one refresh show as one or two pictures, not one each, and a flood of tiles
// costs at most one picture per period.
inline constexpr std::chrono::milliseconds kRefinedEvery{33};
// Bytes of input waiting for the thread; an input past it is dropped and a key
// frame asked for, so a thread that falls behind cannot grow without bound.
inline constexpr std::uint64_t kMaxQueuedBytes = 64ull * 1024 * 1024;

// Changed-blocks records kept for frames not yet decoded (a frame can wait for
// resent pieces while the records of later ones arrive); past this the oldest
// goes. A record is one datagram, so this is at most about 100 KB.
inline constexpr std::size_t kKeptRecords = 64;

// A viewing session's video statistics, shared with its handle.
struct Counters {
  std::atomic<std::uint64_t> decode_failures{0};
  std::atomic<std::uint32_t> width{0};
  std::atomic<std::uint32_t> height{0};
  std::atomic<bool> picture_decoded{false};
  std::atomic<bool> off_screen{false};
};

struct FrameInput {
  Bytes data;
  std::uint32_t frame_id = 0;
  std::uint32_t capture_ms = 0;
  bool keyframe = false;
  Clock::time_point arrival;
};
struct ChangedBlocksInput {
  std::uint32_t frame = 0;
  Bytes bitmap;
};
using DecoderInput = std::variant<FrameInput, ChangedBlocksInput, session::refine::Tile>;

// A picture to show, with the sharer's capture time of what it shows: the
// decoded frame's, or the tile's for a picture refined by a tile.
struct ShownPicture {
  Picture picture;
  std::uint32_t capture_ms = 0;
  bool refined = false;
};
// Where shown pictures go: the picture store in the app.
using PictureSink = std::function<void(ShownPicture)>;
using DecoderFactory = std::function<std::expected<std::unique_ptr<VideoDecoder>, DecodeError>()>;

struct DecoderParts {
  std::shared_ptr<Counters> counters = std::make_shared<Counters>();
  session::video::KeyframeFlag keyframe_wanted;
  session::video::RefineAsker refine;
  PictureSink publish;
  DecoderFactory open_decoder = [] { return open_video_decoder(); };
  // The sharer's announced displays: no picture may be larger than the
  // largest of them. None, or an empty list: no such bound.
  std::shared_ptr<const session::displays::SharerDisplays> displays;
  std::shared_ptr<const Clock> clock = system_clock_ptr();
  // Called on the thread as its last act.
  std::function<void()> on_end;
};

// The sending end of the thread's input. Copies share one handle; the thread
// ends once every copy is gone (after what is queued), or at once when no
// decoder can be made.
class Decoder {
 public:
  static Decoder start(DecoderParts parts);

  // False once the thread has ended.
  bool push(Bytes data, std::uint32_t frame_id, std::uint32_t capture_ms, bool keyframe);
  bool changed_blocks(std::uint32_t frame, Bytes bitmap);
  bool tile(session::refine::Tile tile);
  // Whether frames handed over are not yet decoded: until then decoding may
  // still raise the key-frame wish.
  bool busy() const;

  struct Channel;

 private:
  struct Handle;
  explicit Decoder(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
  bool send(DecoderInput input);

  std::shared_ptr<Handle> handle_;
};

}  // namespace nivor::viewer::video
