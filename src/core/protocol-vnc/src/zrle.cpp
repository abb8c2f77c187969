/*
 * Decodes ZRLE rectangles by inflating their bytes and painting the resulting tiles into the
 * framebuffer as RGBA. One zlib stream lives in State across decode() calls, and later data may
 * refer back to earlier data, so rectangles must come in arrival order. A rectangle is inflated
 * whole; then one TileReader runs through its tiles, left to right and top to bottom, while
 * decode_tile() picks the layout from each tile's first byte and writes through a TileTarget.
 * After a failure sets broken, later calls return false, and tiles painted before it stay.
 */
#include "nivor/protocol_vnc/zrle.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace nivor::protocol_vnc::zrle {

namespace {

constexpr std::size_t kGrowBy = 256 * 1024;
constexpr std::size_t kLeastFree = 16 * 1024;

// Reads tiles from the inflated bytes; every read is checked.
struct TileReader {
  const std::uint8_t* at;
  const std::uint8_t* end;

  // Compares the remaining distance, since forming a pointer far past the end would itself be
  // undefined.
  bool has(std::size_t n) const { return static_cast<std::size_t>(end - at) >= n; }
  bool byte(std::uint8_t& out) {
    if (at == end) return false;
    out = *at++;
    return true;
  }
  // A CPIXEL (red, green, blue) as RGBA bytes in memory order.
  bool pixel(std::uint32_t& out) {
    if (!has(3)) return false;
    const std::uint8_t rgba[4] = {at[0], at[1], at[2], 255};
    std::memcpy(&out, rgba, 4);
    at += 3;
    return true;
  }
  // 1 plus the following bytes up to and including the first that is not 255.
  bool run_length(std::size_t& out) {
    // The bytes 255, 255, 10 give 1 + 255 + 255 + 10 = 521, and a single 0 gives 1. A run is thus
    // at least one pixel, which keeps the loops in decode_tile() moving.
    std::size_t length = 1;
    std::uint8_t b = 0;
    do {
      if (!byte(b)) return false;
      length += b;
    } while (b == 255);
    out = length;
    return true;
  }
};

// Where a tile's pixels go: rows of `width` pixels, `stride` bytes apart.
struct TileTarget {
  std::uint8_t* origin;
  std::size_t stride;
  std::uint32_t width;
  std::uint32_t height;

  std::uint8_t* row(std::uint32_t y) const { return origin + y * stride; }
  void put(std::size_t index, std::uint32_t pixel) const {
    std::memcpy(row(static_cast<std::uint32_t>(index / width)) + (index % width) * 4, &pixel, 4);
  }
  // `count` pixels from `index` on, in reading order.
  void fill(std::size_t index, std::size_t count, std::uint32_t pixel) const {
    // Splits a run at row ends: with width 64, index 60 and count 10, it writes 4 pixels, then 6
    // on the next row. The caller must keep the run inside the tile, as nothing is checked here.
    while (count > 0) {
      const auto y = static_cast<std::uint32_t>(index / width);
      const auto x = static_cast<std::uint32_t>(index % width);
      const std::size_t span = std::min<std::size_t>(count, width - x);
      std::uint8_t* out = row(y) + std::size_t{x} * 4;
      for (std::size_t i = 0; i < span; ++i) std::memcpy(out + i * 4, &pixel, 4);
      index += span;
      count -= span;
    }
  }
};

bool read_palette(TileReader& in, std::uint32_t* palette, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (!in.pixel(palette[i])) return false;
  }
  return true;
}

bool decode_tile(TileReader& in, const TileTarget& tile) {
  std::uint8_t sub = 0;
  if (!in.byte(sub)) return false;
  const std::size_t pixels = std::size_t{tile.width} * tile.height;
  std::uint32_t palette[128];

  if (sub == 0) {
    // One check covers the unchecked reads in the loops; a 64 by 64 tile needs 12288 bytes.
    if (!in.has(pixels * 3)) return false;
    for (std::uint32_t y = 0; y < tile.height; ++y) {
      std::uint8_t* out = tile.row(y);
      for (std::uint32_t x = 0; x < tile.width; ++x, out += 4, in.at += 3) {
        out[0] = in.at[0];
        out[1] = in.at[1];
        out[2] = in.at[2];
        out[3] = 255;
      }
    }
    return true;
  }
  if (sub == 1) {
    std::uint32_t pixel = 0;
    if (!in.pixel(pixel)) return false;
    tile.fill(0, pixels, pixel);
    return true;
  }
  if (sub <= 16) {
    const std::size_t size = sub;
    if (!read_palette(in, palette, size)) return false;
    // Two colours take 1 bit per pixel, three or four take 2, and five to sixteen take 4. Each row
    // starts on a fresh byte, so 10 pixels of 2 bits occupy 3 bytes.
    const unsigned bits = size == 2 ? 1 : size <= 4 ? 2 : 4;
    const std::size_t row_bytes = (std::size_t{tile.width} * bits + 7) / 8;
    if (!in.has(row_bytes * tile.height)) return false;
    const unsigned mask = (1u << bits) - 1;
    for (std::uint32_t y = 0; y < tile.height; ++y) {
      const std::uint8_t* packed = in.at;
      std::uint8_t* out = tile.row(y);
      for (std::uint32_t x = 0; x < tile.width; ++x) {
        const std::size_t bit = std::size_t{x} * bits;
        // Pixels are packed from the high bits down: with 2 bits each, x = 1 starts at bit 2 and
        // is shifted right by 4.
        const unsigned index = (packed[bit / 8] >> (8 - bits - bit % 8)) & mask;
        // The bits can express more than the palette holds, such as index 3 with three colours.
        if (index >= size) return false;
        std::memcpy(out + std::size_t{x} * 4, &palette[index], 4);
      }
      in.at += row_bytes;
    }
    return true;
  }
  if (sub == 128) {
    std::size_t index = 0;
    while (index < pixels) {
      std::uint32_t pixel = 0;
      std::size_t run = 0;
      // A run may cross rows but not the end of the tile; index is below pixels here, so the
      // subtraction can't wrap.
      if (!in.pixel(pixel) || !in.run_length(run) || run > pixels - index) return false;
      tile.fill(index, run, pixel);
      index += run;
    }
    return true;
  }
  if (sub >= 130) {
    // Values 130 to 255 give 2 to 127 colours, which fit the 128-entry palette.
    const std::size_t size = sub - 128u;
    if (!read_palette(in, palette, size)) return false;
    std::size_t index = 0;
    while (index < pixels) {
      std::uint8_t entry = 0;
      if (!in.byte(entry)) return false;
      const std::size_t colour = entry & 0x7F;
      if (colour >= size) return false;
      // A clear top bit means one pixel; a set one means a run length follows. The bytes 0x83, 4
      // paint five pixels in colour 3.
      if ((entry & 0x80) == 0) {
        tile.put(index++, palette[colour]);
        continue;
      }
      std::size_t run = 0;
      if (!in.run_length(run) || run > pixels - index) return false;
      tile.fill(index, run, palette[colour]);
      index += run;
    }
    return true;
  }
  return false;  // 17 to 127 and 129 are not sub-encodings
}

}  // namespace

struct Zrle::State {
  // Zeroed fields make zlib use its default allocators.
  z_stream stream{};
  bool ready = false;
  bool broken = false;
  Bytes inflated;  // reused from rectangle to rectangle

  State() { ready = inflateInit(&stream) == Z_OK; }
  ~State() {
    if (ready) inflateEnd(&stream);
  }
};

// zlib's internal state points back at its z_stream, so State stays at one heap address and moving
// a Zrle moves only the pointer. A moved-from object has no State and must not decode.
Zrle::Zrle() : state_(std::make_unique<State>()) {}
Zrle::~Zrle() = default;
Zrle::Zrle(Zrle&&) noexcept = default;
Zrle& Zrle::operator=(Zrle&&) noexcept = default;

bool Zrle::decode(ByteView compressed, const Rect& rect, Framebuffer& fb) {
  State& s = *state_;
  if (!s.ready || s.broken || !inside(rect, fb)) return false;
  const std::size_t tiles_across = (rect.width + kTileSide - 1) / kTileSide;
  const std::size_t tiles_down = (rect.height + kTileSide - 1) / kTileSide;
  // Four bytes per pixel covers the costliest plain run, one pixel with 3 colour bytes and a
  // length byte; each tile adds its type byte, and the rest is slack. This bounds how far a small
  // input can expand.
  const std::size_t limit = 4 * std::size_t{rect.width} * rect.height + tiles_across * tiles_down + 1024;

  // Inflate everything, growing the buffer while little room is left.
  s.stream.next_in = const_cast<Bytef*>(compressed.data());
  s.stream.avail_in = static_cast<uInt>(compressed.size());
  std::size_t produced = 0;
  for (;;) {
    // Resizing may move the storage, so next_out is computed again on each pass.
    if (s.inflated.size() - produced < kLeastFree) s.inflated.resize(s.inflated.size() + kGrowBy);
    const std::size_t room = s.inflated.size() - produced;
    s.stream.next_out = s.inflated.data() + produced;
    s.stream.avail_out = static_cast<uInt>(room);
    const int status = inflate(&s.stream, Z_SYNC_FLUSH);
    produced += room - s.stream.avail_out;
    // The zlib stream has to continue into later rectangles, so even a regular end counts as
    // failure.
    if (produced > limit || status == Z_STREAM_END || (status != Z_OK && status != Z_BUF_ERROR)) {
      s.broken = true;
      return false;
    }
    // Used-up input alone isn't enough, because zlib may still hold output that didn't fit; free
    // room shows that it has handed over everything. This test must precede the next one, as a
    // call with no input left can report Z_BUF_ERROR too.
    if (s.stream.avail_in == 0 && s.stream.avail_out > 0) break;
    if (status == Z_BUF_ERROR && s.stream.avail_out > 0) {
      s.broken = true;  // no progress with input and room left
      return false;
    }
  }

  // The reader ends at produced, not at the buffer's size, because the tail may hold bytes of
  // earlier rectangles.
  TileReader in{s.inflated.data(), s.inflated.data() + produced};
  const std::size_t stride = std::size_t{fb.width} * 4;
  for (std::uint32_t ty = 0; ty < rect.height; ty += kTileSide) {
    for (std::uint32_t tx = 0; tx < rect.width; tx += kTileSide) {
      // Tiles at the right and bottom edges are cut to what remains: with a side of 64, a width of
      // 100 leaves a second tile of 36. The stride is the framebuffer's, so rows land below each
      // other on screen.
      const TileTarget tile{fb.at(rect.x + tx, rect.y + ty), stride, std::min(kTileSide, rect.width - tx),
                            std::min(kTileSide, rect.height - ty)};
      if (!decode_tile(in, tile)) {
        s.broken = true;
        return false;
      }
    }
  }
  return true;  // bytes after the last tile are ignored
}

}  // namespace nivor::protocol_vnc::zrle
