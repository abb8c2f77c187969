/*
 * Session tasks queue encoded frames, changed-blocks records and refinement tiles through a shared
 * handle, and one detached thread takes the whole queue at a time and works on it unlocked. In a
 * batch, the last frame is shown and earlier ones are decoded without showing. Between batches the
 * thread asks for refinement and publishes tile-refined pictures, each at its own limited pace.
 * The mutex guards the queue; the pending-frame count is atomic so that the receive loop can poll
 * it. The thread ends when the last handle is gone and the queue is empty.
 */
#include "nivor/viewer/decoder_thread.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nivor/base/debug_log.h"

namespace nivor::viewer::video {

namespace {

// Counts payload bytes, not the size of the structs; send holds the sum against kMaxQueuedBytes.
std::uint64_t size_of(const DecoderInput& input) {
  if (const auto* f = std::get_if<FrameInput>(&input)) return f->data.size();
  if (const auto* b = std::get_if<ChangedBlocksInput>(&input)) return b->bitmap.size();
  return std::get<session::refine::Tile>(input).pixels.size();
}

long long whole_ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

// The queue between the session's tasks and the thread.
struct Decoder::Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<DecoderInput> queue;
  // Payload bytes in the queue alone: the thread zeroes it on taking a batch, so a batch being
  // decoded no longer counts.
  std::uint64_t bytes = 0;
  bool senders_gone = false;
  bool thread_gone = false;
  // Frames queued or being decoded; read without the mutex.
  std::atomic<std::uint32_t> frames_pending{0};
};

struct Decoder::Handle {
  std::shared_ptr<Channel> channel;
  session::video::KeyframeFlag keyframe_wanted;
  std::shared_ptr<const Clock> clock;
  ~Handle() {
    {
      // Set under the mutex so that the change cannot fall between the thread's check of its wait
      // condition and its sleep, which would lose the wake-up.
      std::lock_guard lock(channel->mutex);
      channel->senders_gone = true;
    }
    channel->ready.notify_all();
  }
};

namespace {

class Body {
 public:
  Body(DecoderParts parts, std::shared_ptr<Decoder::Channel> channel)
      : parts_(std::move(parts)), channel_(std::move(channel)) {}

  void run() {
    // Declared before Ended and so destroyed after it: on_end runs first, then the channel is
    // marked gone. Both also run on the early return when no decoder opens. Zeroing frames_pending
    // keeps busy() from staying true for frames nobody will decode.
    struct Gone {
      Decoder::Channel& c;
      ~Gone() {
        std::lock_guard lock(c.mutex);
        c.thread_gone = true;
        c.queue.clear();
        c.bytes = 0;
        c.frames_pending.store(0);
      }
    } gone{*channel_};
    struct Ended {
      const std::function<void()>& on_end;
      ~Ended() {
        if (on_end) on_end();
      }
    } ended{parts_.on_end};
    auto decoder = parts_.open_decoder();
    if (!decoder) {
      debug_log("decoder could not start: " + decoder.error().text());
      return;
    }
    decoder_ = std::move(*decoder);
    last_request_ = now();
    for (;;) {
      if (now() - last_request_ >= kWakeUp) {
        const auto due = sharpener_.next_ask();
        if (due && *due <= now()) {
          // Moved even when request() yields nothing, so the next try is also at least kWakeUp
          // away.
          last_request_ = now();
          if (auto request = sharpener_.request(last_request_)) parts_.refine.ask(std::move(*request));
        }
      }
      publish_refined_when_due();
      std::vector<DecoderInput> batch;
      {
        std::unique_lock lock(channel_->mutex);
        channel_->ready.wait_for(lock, wait_time(),
                                 [&] { return !channel_->queue.empty() || channel_->senders_gone; });
        // senders_gone counts only once the queue is empty, so input queued before the last handle
        // went is still handled. A plain timeout goes round again for the timed work above.
        if (channel_->queue.empty()) {
          if (channel_->senders_gone) return;
          continue;
        }
        batch.reserve(channel_->queue.size());
        for (auto& input : channel_->queue) batch.push_back(std::move(input));
        channel_->queue.clear();
        channel_->bytes = 0;
      }
      handle(batch);
    }
  }

 private:
  Clock::time_point now() const { return parts_.clock->now(); }

  void handle(std::vector<DecoderInput>& batch) {
    // Index of the batch's last frame. For frame 7, tile, frame 8, tile it is 2: frame 7 is
    // skipped, the first tile waits for frame 8's picture, and the second marks a refined picture
    // to publish.
    std::optional<std::size_t> last_frame;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (std::holds_alternative<FrameInput>(batch[i])) last_frame = i;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const bool overtaken = last_frame && i < *last_frame;
      if (auto* blocks = std::get_if<ChangedBlocksInput>(&batch[i])) {
        keep_record(std::move(*blocks));
      } else if (auto* tile = std::get_if<session::refine::Tile>(&batch[i])) {
        // An overtaken tile shows in the later frame's picture.
        if (sharpener_.apply(*tile) && !overtaken) refined_ = tile->capture_ms;
      } else {
        auto& frame = std::get<FrameInput>(batch[i]);
        std::optional<Bytes> bitmap = take_record(frame.frame_id);
        // The record is taken before this, so a key frame still uses up its own record and clears
        // older ones, but is decoded without a bitmap.
        if (frame.keyframe) bitmap.reset();
        if (overtaken) {
          skip_frame(frame, bitmap);
        } else {
          show_frame(frame, bitmap);
        }
        // After any key-frame wish the frame raised.
        channel_->frames_pending.fetch_sub(1);
      }
    }
  }

  void keep_record(ChangedBlocksInput record) {
    // A repeated record replaces the earlier one, so take_record finds at most one per frame.
    std::erase_if(records_, [&](const ChangedBlocksInput& r) { return r.frame == record.frame; });
    records_.push_back(std::move(record));
    if (records_.size() > kKeptRecords) records_.pop_front();
  }

  // The frame's own record, used up; the records of earlier frames go with
  // it, those of later frames stay.
  std::optional<Bytes> take_record(std::uint32_t frame) {
    std::optional<Bytes> bitmap;
    std::erase_if(records_, [&](ChangedBlocksInput& r) {
      // The signed difference keeps the order across the wrap of the 32-bit id: record 2 against
      // frame 4294967295 gives 3, so it is later and stays; record 5 against frame 7 gives -2 and
      // goes.
      const auto ahead = static_cast<std::int32_t>(r.frame - frame);
      if (ahead == 0) bitmap = std::move(r.bitmap);
      return ahead <= 0;
    });
    return bitmap;
  }

  // Publishes the picture refined since the last one once kRefinedEvery has
  // passed since that one.
  void publish_refined_when_due() {
    // The first refined picture goes out at once. After one at 100 ms, a tile applied at 110 ms
    // waits until 133 ms.
    if (!refined_ || (last_refined_ && now() - *last_refined_ < kRefinedEvery)) return;
    last_refined_ = now();
    // Cleared before the off-screen check: off screen the mark is used up without a picture, so it
    // does not keep waking the thread.
    const std::uint32_t capture_ms = *std::exchange(refined_, std::nullopt);
    if (parts_.counters->off_screen.load()) return;
    publish(ShownPicture{Picture{sharpener_.shown(), sharpener_.width(), sharpener_.height()}, capture_ms, true});
  }

  // Until the refined picture or the next ask is due, or kIdleWait.
  Clock::duration wait_time() const {
    const auto t = now();
    Clock::duration wait = kIdleWait;
    if (refined_ && last_refined_) wait = std::min<Clock::duration>(wait, *last_refined_ + kRefinedEvery - t);
    if (const auto due = sharpener_.next_ask()) {
      // An ask waits for both its due time and the pace limit. At 1000 ms, with a block due at 980
      // and the last request at 950, the wait is 50 ms.
      wait = std::min<Clock::duration>(wait, std::max(*due, last_request_ + kWakeUp) - t);
    }
    // A deadline may already have passed; zero makes the wait return at once and the loop act on
    // it.
    return std::max(wait, Clock::duration::zero());
  }

  void failed(const DecodeError& error, std::size_t length) {
    debug_log("decode failed: " + error.text() + ", " + std::to_string(length) + " bytes");
    parts_.counters->decode_failures.fetch_add(1);
    parts_.keyframe_wanted.request();
  }

  // A picture size the sharer did not announce is refused like a damaged
  // frame: the decoder keeps its session and a key frame is asked for.
  void limit_to_announced() {
    if (!parts_.displays) return;
    const session::displays::DisplayList list = parts_.displays->list();
    std::optional<SizeLimit> limit;
    for (const auto& display : list.displays) {
      if (!limit) limit.emplace();
      // Width and height are maximised separately: displays of 1920x1080 and 1080x1920 together
      // allow 1920x1920.
      limit->width = std::max(limit->width, display.width);
      limit->height = std::max(limit->height, display.height);
    }
    decoder_->limit_size(limit);
  }

  void skip_frame(const FrameInput& frame, const std::optional<Bytes>& bitmap) {
    limit_to_announced();
    const auto t0 = now();
    if (auto error = decoder_->decode_without_showing(frame.data)) {
      failed(*error, frame.data.size());
      return;
    }
    // Reached only after a successful decode. It keeps the sharpener in step with a frame whose
    // picture is never published.
    sharpener_.add_unshown(frame.capture_ms, bitmap, now());
    debug_log("skipped frame " + std::to_string(frame.frame_id) + " queued_ms " +
              std::to_string(whole_ms(t0 - frame.arrival)) + " decode_ms " + std::to_string(whole_ms(now() - t0)));
  }

  void show_frame(const FrameInput& frame, const std::optional<Bytes>& bitmap) {
    limit_to_announced();
    const auto t0 = now();
    auto pictures = decoder_->decode(frame.data);
    if (!pictures) {
      failed(pictures.error(), frame.data.size());
      return;
    }
    debug_log("decoded " + std::to_string(frame.data.size()) + " bytes into " + std::to_string(pictures->size()) +
              " pictures queued_ms " + std::to_string(whole_ms(t0 - frame.arrival)) + " decode_ms " +
              std::to_string(whole_ms(now() - t0)));
    show_decoded(*pictures, frame.capture_ms, bitmap);
    debug_log("shown frame " + std::to_string(frame.frame_id) + " total_ms " + std::to_string(whole_ms(now() - t0)));
  }

  void show_decoded(std::vector<Picture>& pictures, std::uint32_t capture_ms, const std::optional<Bytes>& bitmap) {
    for (Picture& picture : pictures) {
      parts_.counters->width.store(picture.width);
      parts_.counters->height.store(picture.height);
      parts_.counters->picture_decoded.store(true);
      // Must come before the picture is moved into publish below. It runs off screen too, so the
      // sharpener follows the video while nothing is shown.
      sharpener_.add_decoded(picture.width, picture.height, picture.pixels, capture_ms, bitmap, now());
      refined_.reset();  // this picture shows every exact block
      if (!parts_.counters->off_screen.load()) publish(ShownPicture{std::move(picture), capture_ms, false});
    }
  }

  void publish(ShownPicture shown) {
    if (parts_.publish) parts_.publish(std::move(shown));
  }

  DecoderParts parts_;
  std::shared_ptr<Decoder::Channel> channel_;
  std::unique_ptr<VideoDecoder> decoder_;
  session::refine::Sharpener sharpener_;
  // By arrival, at most kKeptRecords.
  std::deque<ChangedBlocksInput> records_;
  // The capture time of the newest tile not yet shown in a published picture.
  std::optional<std::uint32_t> refined_;
  // When a refined picture was last due; decoded pictures do not move it.
  std::optional<Clock::time_point> last_refined_;
  Clock::time_point last_request_;
};

}  // namespace

Decoder Decoder::start(DecoderParts parts) {
  auto channel = std::make_shared<Channel>();
  auto handle = std::make_shared<Handle>();
  handle->channel = channel;
  // Copied here because parts is moved into the thread's body below. The body gets the channel but
  // not the handle: holding the handle would keep its destructor from running, and the thread
  // would never end.
  handle->keyframe_wanted = parts.keyframe_wanted;
  handle->clock = parts.clock;
  // Nobody joins the thread: it owns what it uses and ends with its input.
  std::thread([body = std::make_shared<Body>(std::move(parts), channel)] { body->run(); }).detach();
  return Decoder(std::move(handle));
}

// False means the thread has ended. Input dropped for lack of room still returns true, so callers
// carry on.
bool Decoder::send(DecoderInput input) {
  Channel& c = *handle_->channel;
  {
    std::lock_guard lock(c.mutex);
    if (c.thread_gone) return false;
    const std::uint64_t size = size_of(input);
    // Filling the limit exactly is allowed: with 60 MiB queued, 4 MiB more fits and 5 MiB is
    // dropped.
    if (c.bytes + size > kMaxQueuedBytes) {
      // Dropped: later frames may not decode without it, so ask for a key frame.
      handle_->keyframe_wanted.request();
      return true;
    }
    c.bytes += size;
    // Raised under the mutex before the frame can be taken, so the thread's decrement cannot come
    // first and wrap the count.
    if (std::holds_alternative<FrameInput>(input)) c.frames_pending.fetch_add(1);
    c.queue.push_back(std::move(input));
  }
  c.ready.notify_one();
  return true;
}

bool Decoder::push(Bytes data, std::uint32_t frame_id, std::uint32_t capture_ms, bool keyframe) {
  auto arrival = handle_->clock->now();
  return send(FrameInput{std::move(data), frame_id, capture_ms, keyframe, arrival});
}

bool Decoder::changed_blocks(std::uint32_t frame, Bytes bitmap) {
  return send(ChangedBlocksInput{frame, std::move(bitmap)});
}

bool Decoder::tile(session::refine::Tile tile) { return send(std::move(tile)); }

bool Decoder::busy() const { return handle_->channel->frames_pending.load() != 0; }

}  // namespace nivor::viewer::video
