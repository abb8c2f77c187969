#include "nivor/viewer/decoder_thread.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "nivor/viewer/testing/recording_decoder.h"

namespace nivor::viewer::video {
namespace {

using testing::DecodeRecord;
using namespace std::chrono_literals;

constexpr std::uint32_t kW = 128, kH = 64;  // two blocks

// Runs a decoder thread over a recording decoder. Publishing can be held so
// that inputs pile up and reach the thread as one batch.
class DecoderThreadTest : public ::testing::Test {
 protected:
  DecoderThreadTest() {
    DecoderParts parts;
    parts.counters = counters_;
    parts.keyframe_wanted = keyframe_;
    auto [tx, rx] = sync::mpsc<protocol_share::RefineRequest>::unbounded();
    asks_ = std::move(rx);
    parts.refine = session::video::RefineAsker(std::move(tx));
    parts.open_decoder = DecodeRecord::factory(record_);
    parts.displays = displays_;
    parts.publish = [this](ShownPicture p) {
      std::unique_lock lock(mutex_);
      published_.push_back(std::move(p.picture));
      changed_.notify_all();
      changed_.wait(lock, [this] { return !hold_; });
    };
    parts.on_end = [this] { ended_.set_value(); };
    decoder_.emplace(Decoder::start(std::move(parts)));
  }

  ~DecoderThreadTest() override {
    release();
    decoder_.reset();
    EXPECT_EQ(ended_.get_future().wait_for(60s), std::future_status::ready);
  }

  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  // Waits until `count` pictures were published.
  std::vector<Picture> published(std::size_t count) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 60s, [&] { return published_.size() >= count; }));
    return published_;
  }
  // The value of a picture's pixel in block 0 and in block 1.
  static std::pair<int, int> blocks(const Picture& p) { return {p.pixels[0], p.pixels[(64 + 1) * 4]}; }

  session::refine::Tile tile(std::uint32_t capture_ms, std::uint8_t value) {
    return {Bytes(64 * 64 * 4, value), 0, 0, 64, 64, capture_ms};
  }
  void push(std::uint8_t value, std::uint32_t id, std::uint32_t capture_ms, bool key = false) {
    EXPECT_TRUE(decoder_->push(Bytes(10, value), id, capture_ms, key));
  }
  // A frame whose picture holds `first` in block 0 and `second` in block 1.
  void push_blocks(std::uint8_t first, std::uint8_t second, std::uint32_t id, std::uint32_t capture_ms) {
    EXPECT_TRUE(decoder_->push(Bytes{first, second}, id, capture_ms, false));
  }
  std::size_t published_size() {
    std::lock_guard lock(mutex_);
    return published_.size();
  }

  std::shared_ptr<DecodeRecord> record_ = std::make_shared<DecodeRecord>(kW, kH);
  std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
  std::shared_ptr<session::displays::SharerDisplays> displays_ = std::make_shared<session::displays::SharerDisplays>();
  session::video::KeyframeFlag keyframe_;
  sync::mpsc<protocol_share::RefineRequest>::Receiver asks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Picture> published_;
  bool hold_ = false;
  std::promise<void> ended_;
  std::optional<Decoder> decoder_;
};

TEST_F(DecoderThreadTest, OvertakenFramesAreDecodedButOnlyTheNewestShown) {
  hold();
  push(1, 0, 100, true);
  published(1);  // the thread now waits in publish
  push(2, 1, 116);
  push(3, 2, 132);
  push(4, 3, 148);
  release();
  auto pictures = published(2);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[1].pixels[0], 4);
  auto entries = record_->entries();
  ASSERT_EQ(entries.size(), 4u);
  const bool shown[] = {true, false, false, true};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].unit[0], i + 1);
    EXPECT_EQ(entries[i].shown, shown[i]) << i;
  }
  EXPECT_EQ(counters_->width.load(), kW);
  EXPECT_TRUE(counters_->picture_decoded.load());
}

TEST_F(DecoderThreadTest, TileBeforeAFrameInOneBatchShowsInThatFramesPicture) {
  hold();
  push(1, 0, 100, true);
  published(1);
  EXPECT_TRUE(decoder_->tile(tile(100, 9)));
  EXPECT_TRUE(decoder_->changed_blocks(1, Bytes{0x02}));  // frame 1 changes block 1 only
  push(5, 1, 116);
  release();
  auto pictures = published(2);
  ASSERT_EQ(pictures.size(), 2u);  // the tile itself was not published
  EXPECT_EQ(blocks(pictures[1]), std::make_pair(9, 5));
}

// The pictures of these tests are flat; a tile's exact pixels are close to
// the picture it refines, as the codec's are, and a change moves far.
TEST_F(DecoderThreadTest, ChangedBlocksApplyOnlyToTheirOwnFrameAndNeverToKeyFrames) {
  push(10, 0, 100, true);
  published(1);
  EXPECT_TRUE(decoder_->tile(tile(100, 12)));
  auto after_tile = published(2);
  EXPECT_EQ(blocks(after_tile[1]), std::make_pair(12, 10));
  struct Row {
    std::uint32_t record_for, frame;
    std::uint8_t value;
    std::pair<int, int> expected;
  };
  // Block 0 stays exact only while the frame's own record leaves it unchanged.
  const Row rows[] = {
      {1, 1, 11, {12, 11}},
      {7, 2, 200, {200, 200}},  // a record for another frame: the pictures are compared
  };
  std::size_t count = 2;
  for (const Row& row : rows) {
    EXPECT_TRUE(decoder_->changed_blocks(row.record_for, Bytes{0x02}));
    push(row.value, row.frame, 200);
    EXPECT_EQ(blocks(published(++count).back()), row.expected) << row.frame;
  }
  EXPECT_TRUE(decoder_->tile(tile(300, 201)));
  EXPECT_EQ(blocks(published(++count).back()), std::make_pair(201, 200));
  EXPECT_TRUE(decoder_->changed_blocks(3, Bytes{0x02}));
  push(60, 3, 400, true);  // a key frame ignores its record
  EXPECT_EQ(blocks(published(++count).back()), std::make_pair(60, 60));
}

// Records arrive before their frames, and a frame can wait for resent pieces
// while later records come; a lost record must not cost the blocks the frame
// left alone their exact pixels.
TEST_F(DecoderThreadTest, RecordsWaitForTheirFramesAndMissingOnesAreFoundByComparing) {
  push(1, 0, 100, true);
  published(1);
  EXPECT_TRUE(decoder_->tile(tile(100, 9)));
  std::size_t count = 2;
  EXPECT_EQ(blocks(published(count).back()), std::make_pair(9, 1));
  EXPECT_TRUE(decoder_->changed_blocks(1, Bytes{0x02}));
  EXPECT_TRUE(decoder_->changed_blocks(2, Bytes{0x02}));
  struct Row {
    std::uint8_t first, second;
    std::pair<int, int> expected;
  };
  const Row rows[] = {
      {1, 5, {9, 5}},  // frame 1 with its record
      {1, 6, {9, 6}},  // frame 2 with its record
      {1, 7, {9, 7}},      // frame 3 without one: block 0 did not change
      {100, 7, {100, 7}},  // frame 4 without one: block 0 changed
  };
  std::uint32_t id = 1;
  for (const Row& row : rows) {
    push_blocks(row.first, row.second, id, 200 + id);
    EXPECT_EQ(blocks(published(++count).back()), row.expected) << "frame " << id;
    ++id;
  }

  // A frame decoded without showing and without a record: its change shows
  // against the next picture, whatever that one's own record says.
  EXPECT_TRUE(decoder_->tile(tile(300, 8)));
  EXPECT_EQ(blocks(published(++count).back()), std::make_pair(8, 7));
  hold();
  EXPECT_TRUE(decoder_->tile(tile(300, 8)));
  published(++count);
  push_blocks(200, 7, 5, 400);
  EXPECT_TRUE(decoder_->changed_blocks(6, Bytes{0x00}));
  push_blocks(200, 7, 6, 416);
  release();
  EXPECT_EQ(blocks(published(++count).back()), std::make_pair(200, 7));
}

// A full-screen refresh reaching the thread together costs one picture, not
// one per tile.
TEST_F(DecoderThreadTest, TilesArrivingTogetherShowAsOnePicture) {
  push(1, 0, 100, true);
  published(1);
  hold();
  EXPECT_TRUE(decoder_->tile(tile(100, 9)));
  published(2);  // the thread now waits in publish
  for (std::uint8_t value = 10; value < 26; ++value) {
    session::refine::Tile t = tile(100, value);
    t.x = value % 2 == 0 ? 0 : 64;
    EXPECT_TRUE(decoder_->tile(std::move(t)));
  }
  release();
  EXPECT_EQ(blocks(published(3).back()), std::make_pair(24, 25));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(published_size(), 3u);
}

// Every frame is decoded within the sharer's displays as announced then.
TEST_F(DecoderThreadTest, FramesAreDecodedWithinTheAnnouncedDisplays) {
  push(1, 0, 100, true);
  published(1);
  displays_->set({{{1, 1920, 1080}, {2, 1280, 1440}}, 1});
  push(2, 1, 116);
  published(2);
  displays_->set({{}, 1});
  push(3, 2, 132);
  published(3);
  const auto entries = record_->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].limit, std::nullopt);
  EXPECT_EQ(entries[1].limit, (SizeLimit{1920, 1440}));
  EXPECT_EQ(entries[2].limit, std::nullopt);
}

TEST_F(DecoderThreadTest, DecodeFailureAsksForAKeyFrame) {
  push(DecodeRecord::kFailByte, 0, 100);
  push(1, 1, 116, true);
  published(1);
  EXPECT_EQ(counters_->decode_failures.load(), 1u);
  EXPECT_TRUE(keyframe_.take());
}

// The receive loop rests its tick only once no frame it handed over can
// still raise the key-frame wish.
TEST_F(DecoderThreadTest, BusyUntilEveryFrameHandedOverIsDecoded) {
  EXPECT_FALSE(decoder_->busy());
  hold();
  push(1, 0, 100, true);
  published(1);
  EXPECT_TRUE(decoder_->busy()) << "a frame being shown";
  push(DecodeRecord::kFailByte, 1, 116);
  release();
  for (int i = 0; i < 6000 && decoder_->busy(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(decoder_->busy());
  EXPECT_TRUE(keyframe_.is_set()) << "the wish is raised before the frame counts as done";
}

TEST_F(DecoderThreadTest, OffScreenUpdatesTheStateButPublishesNothing) {
  counters_->off_screen.store(true);
  push(1, 0, 100, true);
  EXPECT_TRUE(decoder_->tile(tile(100, 9)));
  push(2, 1, 116);
  for (int i = 0; i < 6000 && record_->entries().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  for (int i = 0; i < 6000 && !counters_->picture_decoded.load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(counters_->height.load(), kH);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(published_size(), 0u);
}

TEST_F(DecoderThreadTest, StillBlocksAreAskedForWithoutFurtherInput) {
  push(1, 0, 100, true);
  published(1);
  std::optional<protocol_share::RefineRequest> ask;
  for (int i = 0; i < 600 && !ask; ++i) {
    std::this_thread::sleep_for(10ms);
    if (auto got = asks_.try_recv()) ask = std::move(*got);
  }
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->width, kW);
  EXPECT_EQ(ask->blocks, Bytes{0x03});
}

}  // namespace
}  // namespace nivor::viewer::video
