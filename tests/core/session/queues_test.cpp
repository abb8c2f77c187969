// The bounded queues and small shared records of the video plane.

#include <gtest/gtest.h>

#include "nivor/session/video.h"

namespace nivor::session::video {
namespace {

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
  EXPECT_TRUE(tiles.push(tile_at(0, 0, kTileBudget - 100)));
  EXPECT_FALSE(tiles.push(tile_at(64, 0, 101)));  // over the budget: dropped
  EXPECT_TRUE(tiles.push(tile_at(64, 0, 100)));
  EXPECT_TRUE(tiles.try_next());
  EXPECT_EQ(tiles.bytes(), 100u);
  EXPECT_TRUE(tiles.push(tile_at(128, 64, 10)));  // block 6
  tiles.drop_changed(Bytes{0x02});                 // block 1: the tile at x 64
  EXPECT_EQ(tiles.size(), 1u);
  EXPECT_EQ(tiles.bytes(), 10u);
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
  EXPECT_EQ(all.back().frame_id, kResendQueueLimit - 1);
  EXPECT_TRUE(queue.take_all().empty());
}

TEST(VideoRecords, LatestRefinementWishAndKeyFrameRequestsMerge) {
  RefineWanted wanted;
  protocol_share::RefineRequest a, b;
  a.width = 1;
  b.width = 2;
  wanted.request(a);
  wanted.request(b);
  EXPECT_EQ(wanted.take()->width, 2u);
  EXPECT_FALSE(wanted.take());

  KeyframeFlag flag;
  KeyframeFlag copy = flag;
  flag.request();
  flag.request();
  EXPECT_TRUE(copy.take());
  EXPECT_FALSE(flag.take());
}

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
