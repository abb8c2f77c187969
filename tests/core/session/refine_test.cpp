/*
 * Exercises the way exact picture tiles travel: a bitmap of 64-pixel blocks becomes rectangles, a
 * rectangle's BGRA pixels are packed as QOI inside zstd, and unpacking gives RGBA that is laid
 * over decoded pictures. Damaged and oversized tiles must be refused, and a budget bounds how many
 * pixels may be unpacked. The Sharpener cases first feed in a decoded picture, because a tile is
 * refused until a size is tracked. Time is passed in as instants or moved by a fake clock, so the
 * limits of seconds need no waiting.
 */
#include "nivor/session/refine.h"

#include <zstd.h>

#include <gtest/gtest.h>

namespace nivor::session::refine {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Bit n of the bitmap, lowest bit first, is block n counted row by row. At 100x70 there are 2x2
// blocks, so 0x0F marks them all, and the second row is clipped to 70 - 64 = 6 pixels. 0x0D sets
// bits 0, 2 and 3, which gives one area at x 0 and one of 128 pixels at x 128. A width of 8193
// makes 129 columns, for which 17 bytes is the right length, so that row fails on its width alone.
TEST(AreasOf, Table) {
  struct Row {
    const char* name;
    std::uint32_t width, height;
    Bytes bitmap;
    // Empty optional: the input is refused. Empty list: the input is well formed but marks no
    // block.
    std::optional<std::vector<Area>> areas;
  };
  const Row rows[] = {
      {"2x2 blocks, clipped", 100, 70, Bytes{0x0F}, std::vector<Area>{{0, 0, 100, 64}, {0, 64, 100, 6}}},
      {"run of 40 split at 32", 2560, 64, Bytes(5, 0xFF),
       std::vector<Area>{{0, 0, 2048, 64}, {2048, 0, 512, 64}}},
      {"gaps make separate runs", 256, 64, Bytes{0x0D}, std::vector<Area>{{0, 0, 64, 64}, {128, 0, 128, 64}}},
      {"nothing marked", 100, 70, Bytes{0x00}, std::vector<Area>{}},
      {"too wide", 8193, 64, Bytes(17, 0xFF), std::nullopt},
      {"bitmap one byte too long", 100, 70, Bytes{0x0F, 0x00}, std::nullopt},
      {"zero height", 100, 0, Bytes{}, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(areas_of(row.width, row.height, row.bitmap), row.areas) << row.name;
}

// Blue is the pixel's index modulo 256 and green rises by one every 64 pixels, so pixel 300 has
// blue 44 and green 4; swapped channels or shifted pixels therefore show up. Alpha is 7, so a
// result of 255 must have been set by unpack and not copied.
RawTile bgra_tile(std::uint32_t w, std::uint32_t h, std::uint32_t x = 0, std::uint32_t y = 0) {
  RawTile t;
  t.x = x;
  t.y = y;
  t.width = w;
  t.height = h;
  t.capture_ms = 1234;
  t.picture_width = 1920;
  t.pixels.resize(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < t.pixels.size(); i += 4) {
    t.pixels[i] = static_cast<std::uint8_t>(i / 4);        // B
    t.pixels[i + 1] = static_cast<std::uint8_t>(i / 256);  // G
    t.pixels[i + 2] = 200;                                  // R
    t.pixels[i + 3] = 7;
  }
  return t;
}

TEST(Tiles, PackThenUnpackGivesRgbaWithFullAlpha) {
  const RawTile raw = bgra_tile(100, 64, 64, 128);
  auto packed = pack(raw);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->format, protocol_share::TileFormat::QoiZstd);
  EXPECT_EQ(packed->capture_ms, 1234u);
  auto tile = unpack(*packed);
  ASSERT_TRUE(tile);
  ASSERT_EQ(tile->pixels.size(), raw.pixels.size());
  for (std::size_t i = 0; i < raw.pixels.size(); i += 4) {
    // Red and blue change places between the BGRA input and the RGBA output.
    ASSERT_EQ(tile->pixels[i], raw.pixels[i + 2]);
    ASSERT_EQ(tile->pixels[i + 1], raw.pixels[i + 1]);
    ASSERT_EQ(tile->pixels[i + 2], raw.pixels[i]);
    ASSERT_EQ(tile->pixels[i + 3], 255);
  }
  EXPECT_EQ(tile->x, 64u);
  EXPECT_EQ(tile->y, 128u);
  // pack must compare the pixel length with width x height x 4. A zero width is refused as well,
  // although its empty pixel buffer has the matching length.
  RawTile short_pixels = raw;
  short_pixels.pixels.pop_back();
  EXPECT_FALSE(pack(short_pixels));
  EXPECT_FALSE(pack(bgra_tile(0, 64)));
}

// Makes a single zstd frame whose header does or does not state the content length. A stated
// length can be checked before decompressing; an unstated one shows itself only as the content is
// read.
Bytes zstd(const Bytes& content, bool declare_size) {
  Bytes out(ZSTD_compressBound(content.size()) + 64);
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, declare_size ? 1 : 0);
  const std::size_t n = ZSTD_compress2(ctx, out.data(), out.size(), content.data(), content.size());
  ZSTD_freeCCtx(ctx);
  out.resize(n);
  return out;
}

TEST(Tiles, ForgedInputsAreRefusedBeforeAnyLargeAllocation) {
  const auto good = *pack(bgra_tile(64, 64));
  // Recovers the plain QOI bytes so that single header fields can be forged. The buffer holds the
  // worst case for three-channel QOI: 4 bytes a pixel, a 14-byte header and an 8-byte end mark.
  const Bytes qoi = [&] {
    Bytes q(64 * 64 * 4 + 22);
    q.resize(ZSTD_decompress(q.data(), q.size(), good.data.data(), good.data.size()));
    return q;
  }();
  // Works on a copy of the good tile, so each row differs from it only by its own change.
  auto with = [&](auto change) {
    protocol_share::RefineTile t = good;
    change(t);
    return t;
  };
  // Compresses again after changing one QOI byte: the zstd layer stays valid and the refusal has
  // to come from the QOI checks.
  auto header = [&](std::size_t at, std::uint8_t value) {
    Bytes q = qoi;
    q[at] = value;
    return zstd(q, true);
  };
  struct Row {
    const char* name;
    protocol_share::RefineTile tile;
  };
  // 512 x 257 is 131,584 pixels, just one row over the limit. Byte 4 is the top byte of the
  // big-endian width, so 0x7F turns 64 into 2,130,706,496. Byte 12 is the channel count.
  const Row rows[] = {
      {"unknown format", with([](auto& t) { t.format = protocol_share::TileFormat::Unspecified; })},
      {"more than 131,072 pixels", with([](auto& t) { t.width = 512, t.height = 257; })},
      {"empty area", with([](auto& t) { t.width = 0; })},
      {"area smaller than the header says", with([](auto& t) { t.width = 32; })},
      {"not zstd", with([](auto& t) { t.data = Bytes(100, 0xAB); })},
      {"declared content far beyond the area", with([](auto& t) { t.data = zstd(Bytes(10'000'000, 0), true); })},
      {"undeclared content beyond the area", with([](auto& t) { t.data = zstd(Bytes(10'000'000, 0), false); })},
      {"bad magic", with([&](auto& t) { t.data = header(0, 'x'); })},
      {"header width forged large", with([&](auto& t) { t.data = header(4, 0x7F); })},
      {"four channels", with([&](auto& t) { t.data = header(12, 4); })},
      {"truncated chunks", with([&](auto& t) {
         // Keeps the 14-byte header and 16 bytes of chunks, far too few for 4096 pixels of this
         // pattern.
         Bytes q(qoi.begin(), qoi.begin() + 30);
         t.data = zstd(q, true);
       })},
  };
  for (const Row& row : rows) EXPECT_FALSE(unpack(row.tile)) << row.name;
  // The unchanged tile must still unpack; otherwise the rows above could be failing for a reason
  // they all share.
  EXPECT_TRUE(unpack(good));
}

// A frame that does not declare its size is read in steps; it unpacks as the
// same frame with its size declared does.
TEST(Tiles, ContentOfUndeclaredSizeUnpacksAlike) {
  RawTile raw = bgra_tile(512, 256);
  // Scrambled bytes keep QOI from shrinking the picture, which the size check below depends on.
  for (std::size_t i = 0; i < raw.pixels.size(); ++i) raw.pixels[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  const auto packed = *pack(raw);
  Bytes qoi(512 * 256 * 4 + 22);
  qoi.resize(ZSTD_decompress(qoi.data(), qoi.size(), packed.data.data(), packed.data.size()));
  // 128 KiB is also the largest zstd block, so the content cannot arrive as a single block.
  ASSERT_GT(qoi.size(), 128u * 1024);  // several steps
  protocol_share::RefineTile undeclared = packed;
  undeclared.data = zstd(qoi, false);
  auto a = unpack(packed);
  auto b = unpack(undeclared);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->pixels, b->pixels);
  // Without its last bytes the frame never reaches its end, and the part already read must not be
  // passed off as a tile.
  undeclared.data.resize(undeclared.data.size() - 10);  // cut short
  EXPECT_FALSE(unpack(undeclared));
}

// A flood of tiles each claiming the largest area: one second's worth goes at
// once, then kUnpackPixelsPerSecond; a refused tile takes nothing.
TEST(UnpackBudget, BoundsThePixelsUnpackedASecond) {
  auto clock = std::make_shared<FakeClock>();
  RateBudget budget = unpack_budget(clock);
  constexpr double kTile = protocol_share::kMaxTilePixels;
  double taken = 0;
  for (int ms = 0; ms < 3000; ++ms) {
    // Five claims of 131,072 pixels each millisecond ask for about 655 million pixels a second.
    for (int i = 0; i < 5; ++i) {
      if (budget.take(kTile)) taken += kTile;
    }
    clock->advance(milliseconds(1));
  }
  // One second's worth at the start plus three seconds of refill makes 4.0 times the rate. The
  // lower bound allows for a remainder too small for a whole tile.
  EXPECT_GE(taken, 3.9 * kUnpackPixelsPerSecond - kTile);
  EXPECT_LE(taken, 4.0 * kUnpackPixelsPerSecond);
  // The impossible claim must leave the balance as it was, so that one pixel can still be taken
  // afterwards.
  EXPECT_FALSE(budget.take(1e20));
  EXPECT_TRUE(budget.take(1));
}

TEST(RawTile, TouchesTheBlocksItOverlaps) {
  RawTile t = bgra_tile(10, 10, 60, 60);  // overlaps blocks (0,0), (1,0), (0,1), (1,1)
  // The picture's width, not the tile's, gives the row length for block numbers: the tile touches
  // blocks 0, 1, 4 and 5.
  t.picture_width = 256;                  // 4 blocks a row
  EXPECT_TRUE(t.touches(Bytes{0x20}));    // block 5 = row 1, column 1
  EXPECT_FALSE(t.touches(Bytes{0x04}));   // block 2
  // A bitmap too short to hold a block's bit counts as not marking it.
  EXPECT_FALSE(t.touches(Bytes{}));
}

class SharpenerTest : public ::testing::Test {
 protected:
  // The last column is 8 pixels wide and the last row 2 pixels high, so the edge blocks are
  // partial. Twelve blocks need a two-byte bitmap.
  static constexpr std::uint32_t kW = 200, kH = 130;  // 4 x 3 blocks

  PixelBytes picture(std::uint8_t value) { return PixelBytes(std::size_t{kW} * kH * 4, value); }
  Tile tile(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t capture,
            std::uint8_t value) {
    return Tile{Bytes(std::size_t{w} * h * 4, value), x, y, w, h, capture};
  }
  // One byte is enough to identify the source, since the pictures and tiles made here have the
  // same value in all four bytes of a pixel.
  std::uint8_t at(const PixelBytes& p, std::uint32_t x, std::uint32_t y) { return p[(std::size_t{y} * kW + x) * 4]; }

  Instant t0_ = Instant{} + std::chrono::hours(1);
  Sharpener s_;
};

TEST_F(SharpenerTest, TileIsLaidOverLaterPicturesUntilItsBlockChanges) {
  PixelBytes p = picture(1);
  s_.add_decoded(kW, kH, p, 1000, std::nullopt, t0_);
  // Covers blocks 6 and 7. A width of 72 is no multiple of 64 and is accepted because 128 + 72 is
  // the picture's width.
  ASSERT_TRUE(s_.apply(tile(128, 64, 72, 64, 1000, 9)));  // right edge = picture edge
  const PixelBytes shown = s_.shown();
  EXPECT_EQ(at(shown, 130, 70), 9);
  EXPECT_EQ(at(shown, 10, 10), 1);
  PixelBytes next = picture(2);
  // add_decoded writes the kept tiles into the picture it is given, so `next` is both input and
  // result.
  s_.add_decoded(kW, kH, next, 1100, Bytes{0x01, 0x00}, t0_);  // block 0 changed
  EXPECT_EQ(at(next, 199, 127), 9);
  EXPECT_EQ(at(next, 10, 10), 2);
  PixelBytes again = picture(200);
  s_.add_decoded(kW, kH, again, 1200, std::nullopt, t0_);  // no bitmap: the pictures differ everywhere
  EXPECT_EQ(at(again, 130, 70), 200);
}

// Exact and decoded blocks alternate along rows and down columns, with the
// narrow last column among them: every pixel must come from its own block's
// source, in the picture handed back and in shown().
TEST_F(SharpenerTest, EveryPixelComesFromItsBlocksSource) {
  PixelBytes p = picture(1);
  s_.add_decoded(kW, kH, p, 1000, std::nullopt, t0_);
  struct Area {
    std::uint32_t x, y, w, h;
  };
  // These are blocks 0, 5, 2 and 7, then 8 and 9 from one tile that is two blocks wide.
  for (const Area& a : {Area{0, 0, 64, 64}, Area{64, 64, 64, 64}, Area{128, 0, 64, 64}, Area{192, 64, 8, 64},
                        Area{0, 128, 128, 2}}) {
    ASSERT_TRUE(s_.apply(tile(a.x, a.y, a.w, a.h, 1000, 9)));
  }
  PixelBytes next = picture(2);
  // With a bitmap given, its clear bits decide: the blocks stay exact although the decoded value
  // went from 1 to 2.
  s_.add_decoded(kW, kH, next, 1100, Bytes{0x00, 0x00}, t0_);
  const PixelBytes shown = s_.shown();
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      const bool exact = s_.exact(x / 64, y / 64);
      ASSERT_EQ(at(next, x, y), exact ? 9 : 2) << x << "," << y;
      ASSERT_EQ(at(shown, x, y), exact ? 9 : 2) << x << "," << y;
    }
  }
  // Blocks 0, 2, 5, 7, 8 and 9.
  int exact = 0;
  for (std::uint32_t n = 0; n < 12; ++n) exact += s_.exact(n % 4, n / 4) ? 1 : 0;
  // Without this count, a sharpener that kept no tile at all would pass the loop above.
  EXPECT_EQ(exact, 6);
}

TEST_F(SharpenerTest, RefusedTiles) {
  PixelBytes p = picture(1);
  EXPECT_FALSE(s_.apply(tile(0, 0, 64, 64, 5, 9)));  // nothing tracked yet
  s_.add_decoded(kW, kH, p, 1200, std::nullopt, t0_);
  struct Row {
    const char* name;
    Tile tile;
  };
  // The picture was captured at 1200, so only the first row is too old; the others use 1300 and
  // must fail on their geometry or length. A right edge of 128 + 62 = 190 is neither a multiple of
  // 64 nor the picture's 200.
  const Row rows[] = {
      {"stale: captured before the block changed", tile(0, 0, 64, 64, 1000, 9)},
      {"right edge short of the picture and off the grid", tile(128, 0, 62, 64, 1300, 9)},
      {"beyond the picture", tile(192, 0, 64, 64, 1300, 9)},
      {"off the grid", tile(32, 0, 64, 64, 1300, 9)},
      {"pixels of the wrong length", Tile{Bytes(10, 9), 0, 0, 64, 64, 1300}},
  };
  for (const Row& row : rows) EXPECT_FALSE(s_.apply(row.tile)) << row.name;
}

TEST_F(SharpenerTest, AsksForStillBlocksAndNotAgainForTenSeconds) {
  PixelBytes p = picture(1);
  s_.add_decoded(kW, kH, p, 1000, std::nullopt, t0_);
  EXPECT_FALSE(s_.request(t0_ + milliseconds(299)));
  auto first = s_.request(t0_ + milliseconds(300));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, kW);
  EXPECT_EQ(first->blocks, (Bytes{0xFF, 0x0F}));
  // Only 9.7 seconds have passed since the request at 300 ms.
  EXPECT_FALSE(s_.request(t0_ + seconds(10)));
  // One block changes, one arrives exact.
  s_.add_unshown(1100, Bytes{0x02, 0x00}, t0_ + seconds(5));
  ASSERT_TRUE(s_.apply(tile(0, 0, 64, 64, 1100, 9)));
  // Block 1 changed at 5 s, which ends its ten-second wait; it only has to be still for 300 ms
  // again.
  auto changed = s_.request(t0_ + seconds(5) + milliseconds(300));
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->blocks, (Bytes{0x02, 0x00}));
  auto repeat = s_.request(t0_ + milliseconds(300) + seconds(10));
  ASSERT_TRUE(repeat);
  // Block 0 is exact and block 1 was asked for five seconds ago, which leaves blocks 2 to 11.
  EXPECT_EQ(repeat->blocks, (Bytes{0xFC, 0x0F}));
}

TEST_F(SharpenerTest, SizeChangeStartsAfresh) {
  PixelBytes p = picture(1);
  s_.add_decoded(kW, kH, p, 1000, std::nullopt, t0_);
  ASSERT_TRUE(s_.apply(tile(0, 0, 64, 64, 1000, 9)));
  PixelBytes small(64 * 64 * 4, 4);
  // The capture time is the same as before, so it is the new size that must drop the old tile.
  s_.add_decoded(64, 64, small, 1000, std::nullopt, t0_);
  EXPECT_EQ(small[0], 4);
  EXPECT_FALSE(s_.exact(0, 0));
}

}  // namespace
}  // namespace nivor::session::refine
