// The bounded queues and small shared records of the video plane.

#include <gtest/gtest.h>

#include <bit>

#include "nivor/session/video.h"

namespace nivor::session::video {
namespace {

// The byte count is free of the 64×64 size, so a test can fill the budget exactly.
refine::RawTile tile_at(std::uint32_t x, std::uint32_t y, std::size_t bytes) {
  refine::RawTile t;
  t.x = x;
  t.y = y;
  t.width = t.height = 64;
  t.picture_width = 256;  // 4 blocks a row
  t.pixels.resize(bytes);
  return t;
}

TEST(TileQueue, BoundedByPixelBytesAndEmptiedByChangedBlocks) {
  TileQueue tiles;
  // Leaves room for 100 bytes: 101 are refused, and 100 then fit exactly, so the limit itself is
  // allowed.
  EXPECT_TRUE(tiles.push(tile_at(0, 0, kTileBudget - 100)));
  EXPECT_FALSE(tiles.push(tile_at(64, 0, 101)));  // over the budget: dropped
  EXPECT_TRUE(tiles.push(tile_at(64, 0, 100)));
  EXPECT_TRUE(tiles.try_next());
  // The oldest tile came out first, leaving the one of 100 bytes.
  EXPECT_EQ(tiles.bytes(), 100u);
  // Row 64 / 64 = 1 of 4 blocks, plus column 128 / 64 = 2, makes 1 × 4 + 2 = 6.
  EXPECT_TRUE(tiles.push(tile_at(128, 64, 10)));  // block 6
  tiles.drop_changed(Bytes{0x02});                 // block 1: the tile at x 64
  EXPECT_EQ(tiles.size(), 1u);
  EXPECT_EQ(tiles.bytes(), 10u);
  // Without a bitmap, every tile counts as changed.
  tiles.drop_changed(std::nullopt);
  EXPECT_EQ(tiles.size(), 0u);
  EXPECT_EQ(tiles.bytes(), 0u);
}

TEST(ResendQueue, KeepsAtMost256RequestsInOrder) {
  ResendQueue queue;
  for (std::uint32_t i = 0; i < kResendQueueLimit + 10; ++i) {
    protocol_share::VideoResend r;
    r.frame_id = i;
    queue.push(r);
  }
  auto all = queue.take_all();
  ASSERT_EQ(all.size(), kResendQueueLimit);
  EXPECT_EQ(all.front().frame_id, 0u);
  // A full queue refuses new requests and keeps the oldest, so the last ten pushed are missing.
  EXPECT_EQ(all.back().frame_id, kResendQueueLimit - 1);
  EXPECT_TRUE(queue.take_all().empty());
}

protocol_share::RefineRequest refine_request(std::uint32_t width, std::uint32_t height, Bytes blocks) {
  protocol_share::RefineRequest r;
  r.width = width;
  r.height = height;
  r.blocks = std::move(blocks);
  return r;
}

// Blocks marked in a request.
std::size_t marked(const protocol_share::RefineRequest& r) {
  std::size_t n = 0;
  for (std::uint8_t b : r.blocks) n += static_cast<std::size_t>(std::popcount(b));
  return n;
}

TEST(RefineWanted, RequestsForOneSizeMergeAndAnotherSizeReplacesThem) {
  auto clock = std::make_shared<FakeClock>();
  RefineWanted wanted(clock);
  wanted.request(refine_request(128, 64, Bytes{0x01}));
  wanted.request(refine_request(128, 64, Bytes{0x02}));
  // 128×64 is two blocks, which fit in one byte, so a bitmap of two bytes does not match.
  wanted.request(refine_request(128, 64, Bytes{0x01, 0x00}));  // off its grid: dropped
  EXPECT_EQ(wanted.take(), refine_request(128, 64, Bytes{0x03}));
  EXPECT_FALSE(wanted.take());
  // Lets the budget refill after the take above, so that only the change of size decides the next
  // result.
  clock->advance(std::chrono::seconds(1));
  wanted.request(refine_request(128, 64, Bytes{0x01}));
  wanted.request(refine_request(64, 64, Bytes{0x01}));
  EXPECT_EQ(wanted.take(), refine_request(64, 64, Bytes{0x01}));
  EXPECT_FALSE(wanted.take());
}

// A viewer asking for every block of a 1080p picture every millisecond gets
// one whole picture at once, then kRefinePicturesPerSecond a second.
TEST(RefineWanted, AFloodOfRequestsIsServedWithinTheBudget) {
  auto clock = std::make_shared<FakeClock>();
  RefineWanted wanted(clock);
  // 1920 / 64 = 30 columns and 1080 / 64 = 16.875, rounded up to 17 rows: 510 blocks. The 64 bytes
  // below hold 512 bits, enough to cover them.
  constexpr std::size_t kBlocks = 30 * 17;
  const auto all = refine_request(1920, 1080, Bytes(64, 0xFF));
  std::size_t served = 0;
  for (int ms = 0; ms < 3000; ++ms) {
    wanted.request(all);
    if (auto taken = wanted.take()) served += marked(*taken);
    clock->advance(std::chrono::milliseconds(1));
  }
  const double pictures = static_cast<double>(served) / kBlocks;
  // The last take happens at 2999 ms, so slightly less than three seconds of refill comes on top
  // of the first picture.
  EXPECT_GE(pictures, 1 + 2.9 * kRefinePicturesPerSecond);
  EXPECT_LE(pictures, 1 + 3.0 * kRefinePicturesPerSecond);
  // What was not served stays wanted and goes once the budget allows.
  clock->advance(std::chrono::seconds(1));
  auto rest = wanted.take();
  ASSERT_TRUE(rest);
  EXPECT_GT(marked(*rest), 0u);
}

TEST(KeyframeFlag, RequestsMerge) {
  KeyframeFlag flag;
  KeyframeFlag copy = flag;
  flag.request();
  flag.request();
  // Copies share one flag: the copy sees both requests as one, and taking it there clears the
  // original too.
  EXPECT_TRUE(copy.take());
  EXPECT_FALSE(flag.take());
}

// The number is big-endian, so 0, 0, 1, 2 reads as 1 × 256 + 2 = 258 with an empty bitmap, which
// is valid. Three bytes are too short for a number.
TEST(ChangedBlocksDatagram, FrameNumberThenBitmap) {
  struct Row {
    Bytes payload;
    std::optional<std::pair<std::uint32_t, Bytes>> read;
  };
  const Row rows[] = {
      {Bytes{0, 0, 1}, std::nullopt},
      {Bytes{0, 0, 1, 2}, std::pair<std::uint32_t, Bytes>{258, {}}},
      {changed_blocks_datagram(0x01020304, Bytes{9, 8}), std::pair<std::uint32_t, Bytes>{0x01020304, {9, 8}}},
  };
  for (const Row& row : rows) EXPECT_EQ(read_changed_blocks(row.payload), row.read);
}

}  // namespace
}  // namespace nivor::session::video
