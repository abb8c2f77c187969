// Server messages and framebuffer decoding, fed from fixed bytes.

#include <gtest/gtest.h>

#include "nivor/protocol_vnc/client.h"
#include "support/scripted_server.h"

namespace nivor::protocol_vnc {
namespace {

using namespace testing;

// What is left once a reader has stopped: the events in order, the error that stopped it, and the
// picture, cursor and packed size at that moment.
struct Outcome {
  std::vector<ReaderEvent> events;
  std::optional<VncError> error;
  Framebuffer framebuffer;
  std::optional<Cursor> cursor;
  std::uint32_t size = 0;
};

// The input is taken by value so that the coroutine owns its bytes for as long as it runs,
// whatever the caller does with its own.
boost::asio::awaitable<Outcome> read_all(Bytes input, std::uint16_t width, std::uint16_t height, std::size_t chunk) {
  auto stream = std::make_shared<FixedStream>(std::move(input), chunk);
  // The reader and this function share one atomic size, which is how a desktop resize becomes
  // visible in the outcome.
  auto size = std::make_shared<std::atomic<std::uint32_t>>(pack_size(width, height));
  client::Reader reader(InputStream(stream), Framebuffer::zeroed(width, height), size);
  Outcome out;
  // The loop has no exit but an error, so the outcome's error is set whenever this function
  // returns, even for well-formed input.
  for (;;) {
    auto op = reader.next_event();
    auto event = co_await std::move(op);
    if (!event) {
      out.error = event.error();
      break;
    }
    out.events.push_back(std::move(*event));
  }
  // The state is taken after a failure as well, so a test can look at what was drawn before the
  // input ran out.
  out.framebuffer = reader.framebuffer();
  out.cursor = reader.cursor();
  out.size = size->load();
  co_return out;
}

// Reads until the input ends; the end itself is an I/O error.
Outcome feed(const Bytes& input, std::uint16_t width = 8, std::uint16_t height = 8, std::size_t chunk = 1 << 20) {
  return run(read_all(input, width, height, chunk));
}

// An I/O error means that the reader ran out of bytes without objecting to any of them; a
// malformed message shows up as a protocol error instead.
bool ended_cleanly(const Outcome& o) { return o.error && o.error->kind == VncErrorKind::io; }

// The fallback text lets a comparison fail with a readable message when there is no error or one
// of another kind, instead of reading an empty optional.
std::string protocol_detail(const Outcome& o) {
  return o.error && o.error->kind == VncErrorKind::protocol ? o.error->detail : "(no protocol failure)";
}

template <class E>
bool is(const ReaderEvent& e) {
  return std::holds_alternative<E>(e);
}

// Pixel i is {base + i, i, 7, 0}. The fourth byte is 0 on purpose for the checks: an alpha of 255
// in the framebuffer must then come from the reader and not from the input.
Bytes raw_pixels(std::size_t count, std::uint8_t base) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    out.insert(out.end(), {static_cast<std::uint8_t>(base + i), static_cast<std::uint8_t>(i), 7, 0});
  }
  return out;
}

TEST(Reader, EmptyUpdateCompletesAtOnce) {
  const auto o = feed(update_header(0));
  ASSERT_TRUE(ended_cleanly(o));
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_TRUE(is<event::UpdateComplete>(o.events[0]));
}

TEST(Reader, RawRectangleAtTheEdgesAndOnePixelBeyond) {
  // Bottom-right 3 × 2 of an 8 × 8 screen, read in 5-byte pieces.
  const auto o = feed(cat({update_header(1), rect_header(5, 6, 3, 2, 0), raw_pixels(6, 10)}), 8, 8, 5);
  ASSERT_TRUE(ended_cleanly(o));
  // One event is for the rectangle and one for the end of the update.
  ASSERT_EQ(o.events.size(), 2u);
  EXPECT_EQ(std::get<event::Drawn>(o.events[0]).rect, (Rect{5, 6, 3, 2}));
  // Pixel (7, 7) starts at byte (7 * 8 + 7) * 4 = 252 and is the sixth one sent, hence {10 + 5, 5,
  // 7} with alpha 255. Since pieces of 5 bytes do not line up with 4-byte pixels, some pixels
  // arrive split over two reads.
  const std::uint8_t* last = o.framebuffer.pixels.data() + (7 * 8 + 7) * 4;
  EXPECT_EQ(Bytes(last, last + 4), (Bytes{15, 5, 7, 255}));
  EXPECT_EQ(o.framebuffer.pixels[(5 * 8 + 5) * 4 + 3], 0);  // outside the rectangle

  // Column 5 plus width 4 is 9, one more than the screen has. In the next case 0xFFFF + 2 would
  // wrap to 1 in 16 bits and seem to fit, so the sum has to be made in a wider type.
  EXPECT_EQ(protocol_detail(feed(cat({update_header(1), rect_header(5, 6, 4, 2, 0)}))), "rectangle outside the screen");
  EXPECT_EQ(protocol_detail(feed(cat({update_header(1), rect_header(0xFFFF, 0, 2, 1, 0)}))),
            "rectangle outside the screen");
}

TEST(Reader, FullWidthRawRowsAndAlpha) {
  const auto o = feed(cat({update_header(1), rect_header(0, 2, 8, 3, 0), raw_pixels(24, 0)}));
  ASSERT_TRUE(ended_cleanly(o));
  for (std::size_t i = 0; i < 24; ++i) {
    // Row 2 of a screen 8 pixels wide starts at pixel 16, and full rows follow each other without
    // a gap, so pixel i of the rectangle is pixel 16 + i of the screen.
    const std::uint8_t* p = o.framebuffer.pixels.data() + (16 + i) * 4;
    ASSERT_EQ(p[0], i);
    ASSERT_EQ(p[3], 255);
  }
}

TEST(Reader, CopyRectOverlapsInBothDirections) {
  // Column x of row y holds the value 10 * y + x in red.
  Bytes picture;
  for (std::uint8_t y = 0; y < 4; ++y) {
    for (std::uint8_t x = 0; x < 4; ++x) picture.insert(picture.end(), {static_cast<std::uint8_t>(10 * y + x), 0, 0, 0});
  }
  // Keeps the first of every four bytes, which leaves one number per pixel to compare.
  const auto red_rows = [](const Framebuffer& fb) {
    std::vector<int> out;
    for (std::size_t i = 0; i < fb.pixels.size(); i += 4) out.push_back(fb.pixels[i]);
    return out;
  };
  // Rows 0..2 down by one (bottom-up), and rows 1..3 up by one (top-down).
  const auto down = feed(cat({update_header(2), rect_header(0, 0, 4, 4, 0), picture, rect_header(0, 1, 4, 3, 1),
                              be16(0), be16(0)}),
                         4, 4);
  // Copying top-down would overwrite row 1 before it was read and leave 0, 1, 2, 3 in all four
  // rows.
  EXPECT_EQ(red_rows(down.framebuffer), (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}));
  const auto up = feed(cat({update_header(2), rect_header(0, 0, 4, 4, 0), picture, rect_header(0, 0, 4, 3, 1),
                            be16(0), be16(1)}),
                       4, 4);
  // Here the danger is the reverse: a bottom-up copy would spread row 3 over the whole picture.
  EXPECT_EQ(red_rows(up.framebuffer), (std::vector<int>{10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33, 30, 31, 32, 33}));
  // The target fits but the source does not: column 3 plus width 2 is 5 on a screen 4 wide. Both
  // ends of a copy need the check.
  EXPECT_EQ(protocol_detail(feed(cat({update_header(1), rect_header(0, 0, 2, 2, 1), be16(3), be16(0)}), 4, 4)),
            "rectangle outside the screen");
  // A rectangle of height 0 still carries its four bytes of source position. They have to be
  // consumed, or the next message would start in the wrong place.
  const auto nothing = feed(cat({update_header(1), rect_header(1, 1, 2, 0, 1), be16(0), be16(0)}), 4, 4);
  EXPECT_TRUE(ended_cleanly(nothing));
}

TEST(Reader, CursorShapes) {
  // 2 × 2 cursor, mask rows 10000000 and 01000000, hot spot (40, 40).
  const auto o = feed(cat({update_header(1), rect_header(40, 40, 2, 2, -239), raw_pixels(4, 1), Bytes{0x80, 0x40}}));
  ASSERT_TRUE(o.cursor);
  // For a cursor the rectangle's position is the hot spot, so (40, 40) is not refused as lying
  // outside the screen. It is brought back to the last pixel of the 2 × 2 shape, (1, 1).
  EXPECT_EQ(o.cursor->hot_x, 1);
  EXPECT_EQ(o.cursor->hot_y, 1);
  // Alpha comes from the mask, highest bit first, with each row starting a new byte. 0x80 makes
  // pixel 0 opaque and 0x40 in the second row makes pixel 3 opaque, so alpha bytes 3 and 15 are
  // 255 while 7 and 11 are 0.
  EXPECT_EQ(o.cursor->pixels[3], 255);
  EXPECT_EQ(o.cursor->pixels[7], 0);
  EXPECT_EQ(o.cursor->pixels[11], 0);
  EXPECT_EQ(o.cursor->pixels[15], 255);
  EXPECT_TRUE(is<event::CursorChanged>(o.events[0]));

  const auto removed = feed(cat({update_header(2), rect_header(0, 0, 1, 1, -239), raw_pixels(1, 1), Bytes{0x80},
                                 rect_header(0, 0, 0, 0, -239)}));
  // A cursor of size 0 × 0 takes away the one set just before it. The three events are one for
  // each rectangle and one for the end of the update.
  EXPECT_FALSE(removed.cursor);
  EXPECT_EQ(removed.events.size(), 3u);
  // No pixels follow this header, so getting this error and not an I/O error shows that the size
  // is refused before any cursor data is read.
  EXPECT_EQ(protocol_detail(feed(cat({update_header(1), rect_header(0, 0, 513, 1, -239)}))), "cursor too large");
  // A 32-wide cursor takes whole mask bytes per row; 9 wide takes two.
  const auto wide = feed(cat({update_header(1), rect_header(0, 0, 9, 1, -239), raw_pixels(9, 0), Bytes{0, 0x80}}));
  ASSERT_TRUE(wide.cursor);
  // Nine mask bits need two bytes. Pixel 8 is the top bit of the second byte, 0x80, and its alpha
  // is at 8 * 4 + 3 = 35.
  EXPECT_EQ(wide.cursor->pixels[8 * 4 + 3], 255);
}

TEST(Reader, DesktopSizeReplacesTheFramebuffer) {
  // Encoding -223 uses the rectangle's width and height as the new screen size. The row drawn
  // first makes sure that the old buffer holds something, so the zeroed pixel below must come from
  // a new one.
  const auto o = feed(cat({update_header(2), rect_header(0, 0, 8, 1, 0), raw_pixels(8, 1), rect_header(0, 0, 1, 1, -223)}));
  ASSERT_TRUE(ended_cleanly(o));
  EXPECT_TRUE(is<event::DesktopResized>(o.events[1]));
  EXPECT_EQ(o.framebuffer.pixels, Bytes(4, 0));
  EXPECT_EQ(o.size, pack_size(1, 1));
  // These are an empty side, a side one past 16,384, and a size whose sides are each well below
  // that but whose area is one column more than 7680 × 4320.
  for (const auto& [w, h] : {std::pair{0, 1}, {16385, 1}, {7681, 4320}}) {
    EXPECT_EQ(protocol_detail(feed(cat({update_header(1), rect_header(0, 0, static_cast<std::uint16_t>(w),
                                                                        static_cast<std::uint16_t>(h), -223)}))),
              "screen size out of range");
  }
}

TEST(Reader, ServerCutTextLimit) {
  const Bytes limit(1'048'576, 'x');
  // The message is type 3, three bytes of padding, a 32-bit length and the text. The byte 2 after
  // it is read as a message of its own only if exactly the announced length was consumed.
  const auto o = feed(cat({Bytes{3, 0, 0, 0}, be32(static_cast<std::uint32_t>(limit.size())), limit, Bytes{2}}));
  ASSERT_TRUE(ended_cleanly(o));
  ASSERT_EQ(o.events.size(), 2u);
  EXPECT_EQ(std::get<event::ServerClipboard>(o.events[0]).text.size(), limit.size());
  EXPECT_TRUE(is<event::Other>(o.events[1]));  // Bell
  // Only the length is sent, so the refusal has to come before the reader waits for the text.
  EXPECT_EQ(protocol_detail(feed(cat({Bytes{3, 0, 0, 0}, be32(1'048'577)}))), "clipboard text too long");
}

TEST(Reader, MessagesWeDoNotAccept) {
  EXPECT_EQ(protocol_detail(feed(Bytes{1, 0, 0, 0, 0, 0})), "colour map sent for true colour");
  EXPECT_EQ(protocol_detail(feed(Bytes{9})), "unknown message from server");
  EXPECT_EQ(protocol_detail(feed(cat({update_header(1), rect_header(0, 0, 1, 1, 5)}))), "encoding we did not ask for");
  // 33,554,433 is 32 MiB plus one byte. No payload follows, so the announced length alone must
  // cause the failure.
  EXPECT_EQ(protocol_detail(feed(cat({update_header(1), rect_header(0, 0, 1, 1, 16), be32(33'554'433)}))),
            "ZRLE data too long");
}

// ---- ZRLE

Bytes cpixel(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b}; }
// Compressed pixels carry three bytes in these tests, so the expected alpha of 255 is added by the
// reader.
Bytes rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }

// The expected RGBA of a tile-sized area, filled by a function of the index.
struct Expect {
  std::uint16_t x, y, w, h;
  std::function<Bytes(std::size_t)> pixel;
};

// The index runs row by row: in an area 4 wide, i = 6 is column 2 of row 1. A mismatch ends this
// function at the first wrong pixel, but the calling test goes on.
void expect_area(const Framebuffer& fb, const Expect& e) {
  for (std::size_t i = 0; i < std::size_t{e.w} * e.h; ++i) {
    const std::size_t px = e.x + i % e.w, py = e.y + i / e.w;
    const std::uint8_t* at = fb.pixels.data() + (py * fb.width + px) * 4;
    ASSERT_EQ(Bytes(at, at + 4), e.pixel(i)) << "pixel " << i << " of the area at " << e.x << "," << e.y;
  }
}

// Each call continues the encoder's deflate stream, so updates made with one encoder must reach
// one reader, in the order in which they were made.
Bytes zrle_update(ZrleEncoder& encoder, Rect rect, const std::vector<Tile>& tiles) {
  const Bytes compressed = encoder.compress(tiles_bytes(tiles));
  return cat({update_header(1), rect_header(rect.x, rect.y, rect.width, rect.height, 16),
              be32(static_cast<std::uint32_t>(compressed.size())), compressed});
}

// A run is stored as its length minus one, in bytes that add up, and the first byte below 255 ends
// it. 10 gives {9}, and 256 gives {255, 0}, where the 0 is needed as the end mark. The length must
// be at least 1, as the subtraction is unsigned.
Bytes run_length(std::size_t length) {
  Bytes out;
  std::size_t left = length - 1;
  while (left >= 255) {
    out.push_back(255);
    left -= 255;
  }
  out.push_back(static_cast<std::uint8_t>(left));
  return out;
}

TEST(Zrle, EverySubEncodingThroughOneStream) {
  ZrleEncoder encoder;
  Bytes input;
  std::vector<Expect> expects;
  std::uint16_t x = 0;
  // Each case: a 4 × 3 tile at its own place of a 64 × 3 screen.
  const auto add = [&](Tile tile, std::function<Bytes(std::size_t)> pixel) {
    const Rect rect{x, 0, 4, 3};
    // Compressing here, once per tile and in screen order, keeps the deflate stream in step with
    // the input that is joined up on the next line.
    const Bytes update = zrle_update(encoder, rect, {std::move(tile)});
    input.insert(input.end(), update.begin(), update.end());
    expects.push_back({x, 0, 4, 3, std::move(pixel)});
    // The nine tiles added below use columns 0 to 35, so they do not overlap and stay within the
    // 64 columns.
    x = static_cast<std::uint16_t>(x + 4);
  };
  Bytes raw;
  for (std::uint8_t i = 0; i < 12; ++i) raw = cat({raw, cpixel(i, static_cast<std::uint8_t>(2 * i), 9)});
  add({0, raw}, [](std::size_t i) { return rgba(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i), 9); });
  add({1, cpixel(1, 2, 3)}, [](std::size_t) { return rgba(1, 2, 3); });
  // Packed palettes of 2 (1 bit), 3 and 4 (2 bits), 5 and 16 (4 bits).
  for (const std::uint8_t size : {2, 3, 4, 5, 16}) {
    Bytes body;
    // The palette comes before the indices. Colour c has c as its red value, so a wrong index
    // shows directly in the picture.
    for (std::uint8_t c = 0; c < size; ++c) body = cat({body, cpixel(c, 100, 200)});
    const unsigned bits = size == 2 ? 1 : size <= 4 ? 2 : 4;
    for (std::size_t row = 0; row < 3; ++row) {
      // The bits start afresh for each row because packed rows are padded to whole bytes.
      unsigned acc = 0, filled = 0;
      for (std::size_t col = 0; col < 4; ++col) {
        const unsigned index = static_cast<unsigned>(row * 4 + col) % size;
        acc = (acc << bits) | index;
        filled += bits;
      }
      const std::size_t bytes = (4 * bits + 7) / 8;
      // Moves the indices up against the high end of the row's bytes. With a palette of 2, the row
      // 0, 1, 0, 1 fills 4 bits and becomes 0x50; with 5 colours, 0, 1, 2, 3 fills both bytes as
      // 0x01 0x23 and nothing is shifted.
      acc <<= bytes * 8 - filled;
      for (std::size_t k = bytes; k-- > 0;) body.push_back(static_cast<std::uint8_t>(acc >> (8 * k)));
    }
    // The size is captured by value because the function is kept and called only after this loop
    // has ended.
    add({size, body}, [size](std::size_t i) { return rgba(static_cast<std::uint8_t>(i % size), 100, 200); });
  }
  // Plain RLE: runs of 5 and 7.
  add({128, cat({cpixel(9, 9, 9), run_length(5), cpixel(8, 8, 8), run_length(7)})},
      [](std::size_t i) { return i < 5 ? rgba(9, 9, 9) : rgba(8, 8, 8); });
  // Palette RLE: one single pixel, a run of 10, one single.
  add({130, cat({cpixel(1, 1, 1), cpixel(2, 2, 2), Bytes{0x00, 0x81}, run_length(10), Bytes{0x00}})},
      [](std::size_t i) { return i == 0 || i == 11 ? rgba(1, 1, 1) : rgba(2, 2, 2); });

  // All nine updates go through one reader, so this also checks that its inflate state lives on
  // from one rectangle to the next.
  const auto o = feed(input, 64, 3);
  ASSERT_TRUE(ended_cleanly(o)) << protocol_detail(o);
  for (const auto& e : expects) expect_area(o.framebuffer, e);
}

TEST(Zrle, TilingOfA65By65Rectangle) {
  // Four tiles: 64 × 64, 1 × 64, 64 × 1 and 1 × 1, each solid.
  ZrleEncoder encoder;
  // Tiles come left to right and then top to bottom, with what is left over at the right and
  // bottom edges. A different red for each shows a swapped or misplaced tile.
  const auto o = feed(zrle_update(encoder, {0, 0, 65, 65},
                                  {{1, cpixel(1, 0, 0)}, {1, cpixel(2, 0, 0)}, {1, cpixel(3, 0, 0)}, {1, cpixel(4, 0, 0)}}),
                      65, 65);
  ASSERT_TRUE(ended_cleanly(o)) << protocol_detail(o);
  expect_area(o.framebuffer, {0, 0, 64, 64, [](std::size_t) { return rgba(1, 0, 0); }});
  expect_area(o.framebuffer, {64, 0, 1, 64, [](std::size_t) { return rgba(2, 0, 0); }});
  expect_area(o.framebuffer, {0, 64, 64, 1, [](std::size_t) { return rgba(3, 0, 0); }});
  expect_area(o.framebuffer, {64, 64, 1, 1, [](std::size_t) { return rgba(4, 0, 0); }});
}

TEST(Zrle, RunLengthsAcrossRowsOfAFullTile) {
  // 255, 255, 3 is a run of 514; the tile's 4,096 pixels are 514 + 3,582.
  ZrleEncoder encoder;
  // 255 + 255 + 3 is 513, one less than the run. 514 pixels are 8 rows of 64 and 2 more, so the
  // colour changes in the middle of a row.
  const Bytes body = cat({cpixel(5, 5, 5), Bytes{255, 255, 3}, cpixel(6, 6, 6), run_length(4096 - 514)});
  const auto o = feed(zrle_update(encoder, {0, 0, 64, 64}, {{128, body}}), 64, 64);
  ASSERT_TRUE(ended_cleanly(o)) << protocol_detail(o);
  expect_area(o.framebuffer, {0, 0, 64, 64, [](std::size_t i) { return i < 514 ? rgba(5, 5, 5) : rgba(6, 6, 6); }});
}

TEST(Zrle, BadDataFails) {
  // Each case describes a tile of 4 × 3, which is 12 pixels. A run of 13 is thus one too many, raw
  // data would need 36 bytes, and a palette of 2 still needs one index byte for each of the 3
  // rows. 0xC0 starts with the bits 11, index 3, where the palette ends at 2.
  const std::vector<std::vector<Tile>> bad = {
      {{17, {}}},
      {{129, {}}},
      {{127, {}}},
      {{2, cat({cpixel(0, 0, 0), cpixel(1, 1, 1)})}},                       // indices missing
      {{3, cat({cpixel(0, 0, 0), cpixel(1, 1, 1), cpixel(2, 2, 2), Bytes{0xC0, 0, 0}})}},  // index 3 of 3
      {{128, cat({cpixel(0, 0, 0), run_length(13)})}},                        // run beyond the tile
      {{130, cat({cpixel(0, 0, 0), cpixel(1, 1, 1), Bytes{0x02}})}},          // palette index 2 of 2
      {{0, Bytes(5, 0)}},                                                     // raw, short
  };
  for (const auto& tiles : bad) {
    // Each case has a new reader, which expects a stream from its beginning, so the encoder has to
    // be new as well.
    ZrleEncoder encoder;
    EXPECT_EQ(protocol_detail(feed(zrle_update(encoder, {0, 0, 4, 3}, tiles))), "bad ZRLE data") << int(tiles[0].sub);
  }
  // A stream that ends, and bytes that are not zlib at all.
  ZrleEncoder encoder;
  // The tile itself is complete and valid; the failure comes from the stream having ended, where a
  // connection's stream must stay open for later rectangles.
  const Bytes finished = encoder.finish(tiles_bytes({{1, cpixel(0, 0, 0)}}));
  EXPECT_EQ(protocol_detail(feed(cat({update_header(1), rect_header(0, 0, 4, 3, 16),
                                      be32(static_cast<std::uint32_t>(finished.size())), finished}))),
            "bad ZRLE data");
  EXPECT_EQ(protocol_detail(feed(cat({update_header(1), rect_header(0, 0, 4, 3, 16), be32(4), Bytes{1, 2, 3, 4}}))),
            "bad ZRLE data");
}

TEST(Zrle, InflatedBeyondTheRectangleBoundFails) {
  // 1 × 1 allows 4 + 1 + 1,024 inflated bytes.
  ZrleEncoder encoder;
  Bytes tiles = tiles_bytes({{1, cpixel(1, 1, 1)}});
  // The zeros compress to very little, so the compressed length gives no hint of the 2,000 bytes.
  // The bound of 1,029 has to be applied while inflating.
  tiles.resize(2000, 0);
  const Bytes compressed = encoder.compress(tiles);
  EXPECT_EQ(protocol_detail(feed(cat({update_header(1), rect_header(0, 0, 1, 1, 16),
                                      be32(static_cast<std::uint32_t>(compressed.size())), compressed}))),
            "bad ZRLE data");
  // Trailing bytes within the bound are ignored.
  ZrleEncoder again;
  tiles.resize(500);
  // The tile takes the first 4 of these 500 bytes, which leaves 496 that no tile uses.
  const Bytes fine = again.compress(tiles);
  EXPECT_TRUE(ended_cleanly(feed(cat({update_header(1), rect_header(0, 0, 1, 1, 16),
                                      be32(static_cast<std::uint32_t>(fine.size())), fine}))));
}

TEST(Zrle, LargeRectangleNeedsTheBufferToGrow) {
  // 256 × 256 of raw tiles: 196,608 inflated bytes plus sub-encodings.
  ZrleEncoder encoder;
  std::vector<Tile> tiles;
  // The 16 tiles form a 4 × 4 grid, each with 64 * 64 * 3 bytes of pixels and one byte for the
  // sub-encoding, 196,624 bytes in all.
  for (int t = 0; t < 16; ++t) {
    Bytes body;
    for (int i = 0; i < 64 * 64; ++i) body = cat({body, cpixel(static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i), 1)});
    tiles.push_back({0, body});
  }
  const auto o = feed(zrle_update(encoder, {0, 0, 256, 256}, tiles), 256, 256, 1000);
  ASSERT_TRUE(ended_cleanly(o)) << protocol_detail(o);
  // This is the second tile in the order sent, so red is 1. Green is the pixel index cut to 8 bits
  // and repeats every 256 pixels, or four rows.
  expect_area(o.framebuffer, {64, 0, 64, 64, [](std::size_t i) { return rgba(1, static_cast<std::uint8_t>(i), 1); }});
}

}  // namespace
}  // namespace nivor::protocol_vnc
