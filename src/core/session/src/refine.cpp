/*
 * Swaps still areas of a lossy video picture for exact pixels that arrive as separate tiles. On
 * the sending side pack compresses a captured tile and RateBudget meters how much may be spent
 * over time. On the receiving side unpack checks and decodes a tile, and Sharpener lays it over
 * the video. Sharpener keeps the last decoded picture, an equally sized buffer of exact pixels and
 * one record per block, all for one picture size. Each picture goes through add_decoded, request
 * then names the blocks that have been still long enough, and apply marks answered blocks exact
 * until a later change clears them.
 */
#include "nivor/session/refine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <zstd.h>

extern "C" {
#include <qoi.h>
}

namespace nivor::session::refine {

namespace {

// The QOI library hands out buffers from malloc, so they must go back through free and not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// QOI headers store numbers with the highest byte first. Building the value byte by byte works on
// any host byte order and alignment. The caller must have checked that four bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// Blocks are packed eight to a byte, lowest bit first: block 10 is bit 2 of byte 1. A block past
// the end of the bitmap counts as unmarked.
bool block_marked(ByteView bitmap, std::size_t n) {
  if (n / 8 >= bitmap.size()) return false;
  return ((bitmap[n / 8] >> (n % 8)) & 1) != 0;
}

// Widens the tile to whole blocks and looks each one up by its row-by-row number in the picture.
// One marked block is enough.
bool RawTile::touches(ByteView changed) const {
  const std::uint64_t per_row = blocks_across(picture_width);
  // Rounds up so that a partly covered last block is included. If kBlock were 16, y = 16 and
  // height = 20 would give row_end = 51 / 16 = 3, so rows 1 and 2 are tested. The sum is 64-bit so
  // that it cannot wrap.
  const std::uint64_t row_end = (std::uint64_t{y} + height + kBlock - 1) / kBlock;
  const std::uint64_t column_end = (std::uint64_t{x} + width + kBlock - 1) / kBlock;
  for (std::uint64_t r = y / kBlock; r < row_end; ++r) {
    for (std::uint64_t c = x / kBlock; c < column_end; ++c) {
      if (block_marked(changed, r * per_row + c)) return true;
    }
  }
  return false;
}

// Puts the bitmap into a request first, so that it passes the same validity check as any other
// request before areas are worked out from it.
std::optional<std::vector<Area>> areas_of(std::uint32_t width, std::uint32_t height, ByteView bitmap) {
  protocol_share::RefineRequest request;
  request.width = width;
  request.height = height;
  request.blocks.assign(bitmap.begin(), bitmap.end());
  if (!protocol_share::refine_request_valid(request)) return std::nullopt;
  return protocol_share::areas_of(request);
}

// Drops the fourth byte of each pixel, encodes the rest as QOI and compresses that with zstd.
// Gives nothing for an empty or oversized tile, for a pixel buffer that does not match the size,
// or when either encoder fails.
std::optional<protocol_share::RefineTile> pack(const RawTile& tile) {
  const std::uint64_t pixels = std::uint64_t{tile.width} * tile.height;
  // The pixel limit is tested before the buffers are allocated and before the count is narrowed to
  // the int length that QOI reports.
  if (pixels == 0 || pixels > kQoiMaxPixels || tile.pixels.size() != pixels * 4) return std::nullopt;
  Bytes rgb(pixels * 3);
  const std::uint8_t* in = tile.pixels.data();
  std::uint8_t* out = rgb.data();
  for (std::uint64_t i = 0; i < pixels; ++i, in += 4, out += 3) {
    // The input has blue first and QOI wants red first, so the outer two bytes change places.
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  }
  // Three channels and colour space 0 end up in the QOI header, where unpack insists on three
  // channels and a colour space of 0 or 1.
  qoi_desc desc{tile.width, tile.height, 3, 0};
  int qoi_length = 0;
  std::unique_ptr<void, FreeDeleter> qoi(qoi_encode(rgb.data(), &desc, &qoi_length));
  if (!qoi || qoi_length <= 0) return std::nullopt;
  // The bound is zstd's worst case for this input, so the output always has room. The resize after
  // compression cuts the buffer to what was really written.
  Bytes data(ZSTD_compressBound(static_cast<std::size_t>(qoi_length)));
  const std::size_t packed = ZSTD_compress(data.data(), data.size(), qoi.get(), static_cast<std::size_t>(qoi_length), 1);
  if (ZSTD_isError(packed)) return std::nullopt;
  data.resize(packed);
  protocol_share::RefineTile out_tile;
  out_tile.capture_ms = tile.capture_ms;
  out_tile.display = 0;
  out_tile.x = tile.x;
  out_tile.y = tile.y;
  out_tile.width = tile.width;
  out_tile.height = tile.height;
  out_tile.format = protocol_share::TileFormat::QoiZstd;
  out_tile.data = std::move(data);
  return out_tile;
}

namespace {

// Streamed output of a frame that does not declare its size grows by this
// much at a time, so its cost follows what it really holds.
constexpr std::size_t kGrowBy = 64 * 1024;

struct DctxDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The whole content of one zstd frame when it is at most `bound` bytes.
// Memory follows the content: the declared size when the frame gives one,
// else what the stream produces.
std::optional<Bytes> decompress_within(ByteView data, std::size_t bound) {
  // Reads only the frame header. The answer is a size, "unknown" for a frame that was streamed, or
  // an error for data that is no zstd frame.
  const unsigned long long declared = ZSTD_getFrameContentSize(data.data(), data.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN) {
    // The declared size is only a claim by the data, so it is held against the bound before memory
    // is set aside for it.
    if (declared > bound) return std::nullopt;
    Bytes out(static_cast<std::size_t>(declared));
    const std::size_t length = ZSTD_decompress(out.data(), out.size(), data.data(), data.size());
    // A frame that unpacks to fewer bytes than it declared is refused, or the rest of the buffer
    // would pass as content.
    if (ZSTD_isError(length) || length != out.size()) return std::nullopt;
    return out;
  }
  std::unique_ptr<ZSTD_DCtx, DctxDeleter> context(ZSTD_createDCtx());
  if (!context) return std::nullopt;
  Bytes out;
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::size_t written = 0;
  for (;;) {
    // Both are 0 at the start, so the first round allocates. With a bound of 100000 the buffer
    // grows to 65536 and then to 100000; if that fills up too and the frame is still not complete,
    // the data is refused.
    if (written == out.size()) {
      if (out.size() == bound) return std::nullopt;
      out.resize(std::min(bound, out.size() + kGrowBy));
    }
    // Built anew each round because resize may have moved the buffer. Starting at written makes
    // zstd append to the earlier output.
    ZSTD_outBuffer chunk{out.data(), out.size(), written};
    const std::size_t read_before = in.pos;
    const std::size_t left = ZSTD_decompressStream(context.get(), &chunk, &in);
    if (ZSTD_isError(left)) return std::nullopt;
    if (left == 0) {  // the frame is complete
      written = chunk.pos;
      break;
    }
    // Cut short, or stuck: neither input taken nor output made.
    if (chunk.pos < chunk.size && (in.pos == in.size || (in.pos == read_before && chunk.pos == written))) {
      return std::nullopt;
    }
    written = chunk.pos;
  }
  // Bytes left after the end of the frame are refused: the input must be one frame and nothing
  // else.
  if (in.pos != in.size) return std::nullopt;
  // Cuts off the unused part of the last growth step.
  out.resize(written);
  return out;
}

}  // namespace

// The checks run from cheap to costly: format, area, bounded decompression, QOI header, end marker
// and only then the decoding. The result is RGBA, while pack takes its input with blue first.
std::optional<Tile> unpack(const protocol_share::RefineTile& tile) {
  if (tile.format != protocol_share::TileFormat::QoiZstd) return std::nullopt;
  const std::uint64_t pixels = std::uint64_t{tile.width} * tile.height;
  // Limits the area before it is used to size anything. A three-channel QOI pixel takes at most
  // four bytes, a tag and three colours, which is where the factor of 4 in the bound below comes
  // from; kQoiFrame leaves room for the rest.
  if (pixels < 1 || pixels > protocol_share::kMaxTilePixels) return std::nullopt;
  // Nothing larger than the area can need is ever allocated, whatever the
  // zstd frame or the QOI header claim.
  std::optional<Bytes> decompressed = decompress_within(tile.data, pixels * 4 + kQoiFrame);
  if (!decompressed) return std::nullopt;
  const Bytes& qoi = *decompressed;
  const std::size_t length = qoi.size();
  // Must come before the header fields and the last eight bytes are read.
  if (length < kQoiFrame) return std::nullopt;
  const std::uint8_t* header = qoi.data();
  // The decoder sizes its output from the header, so the header has to agree with the tile before
  // the decoder sees it. Width is at byte 4, height at byte 8, channels at byte 12 and colour
  // space at byte 13.
  if (std::memcmp(header, "qoif", 4) != 0 || be32(header + 4) != tile.width || be32(header + 8) != tile.height ||
      header[12] != 3 || header[13] > 1) {
    return std::nullopt;
  }
  // A stream cut short would otherwise decode with its last pixel repeated.
  static constexpr std::uint8_t kEnd[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(qoi.data() + length - 8, kEnd, 8) != 0) return std::nullopt;
  qoi_desc desc{};
  // Asking for three channels fixes the output at three bytes per pixel, which is what the loop
  // below steps through.
  std::unique_ptr<void, FreeDeleter> rgb(qoi_decode(qoi.data(), static_cast<int>(length), &desc, 3));
  if (!rgb || desc.width != tile.width || desc.height != tile.height || desc.channels != 3) return std::nullopt;
  Tile out;
  out.pixels.resize(pixels * 4);
  const auto* in = static_cast<const std::uint8_t*>(rgb.get());
  std::uint8_t* px = out.pixels.data();
  for (std::uint64_t i = 0; i < pixels; ++i, in += 3, px += 4) {
    px[0] = in[0];
    px[1] = in[1];
    px[2] = in[2];
    // The tile carries no alpha, so every pixel is made opaque.
    px[3] = 255;
  }
  out.x = tile.x;
  out.y = tile.y;
  out.width = tile.width;
  out.height = tile.height;
  out.capture_ms = tile.capture_ms;
  return out;
}

// Refills on demand from the time passed since the last call, so no timer is needed. With a
// capacity of 100, 50 units per second and 20 left, one second gives 70 and two seconds give 100,
// not 120. The first call only starts the clock.
double RateBudget::available() {
  const Instant now = clock_->now();
  if (refilled_at_) {
    // A clock that went backwards adds nothing instead of taking units away.
    const double seconds = std::max(0.0, std::chrono::duration<double>(now - *refilled_at_).count());
    left_ = std::min(capacity_, left_ + seconds * per_second_);
  }
  // Moved forward on every call, or the same stretch of time would be credited twice.
  refilled_at_ = now;
  return left_;
}

// All or nothing: a refusal leaves the units where they are, to be saved up for a later try.
bool RateBudget::take(double units) {
  if (units > available()) return false;
  left_ -= units;
  return true;
}

// ---------------------------------------------------------------------------
// Sharpener

namespace {

// Where a block's pixel rows lie in an RGBA picture of width x height: the
// first row's byte offset, the bytes from row to row, the rows and the bytes
// of each.
struct BlockRows {
  std::uint64_t first = 0;
  std::uint64_t stride = 0;
  std::uint64_t count = 0;
  std::uint64_t span = 0;
};

// Clips blocks at the right and bottom edges. If kBlock were 16, column 2 of a picture 40 wide
// would start at x = 32 and have a span of 8 * 4 = 32 bytes. Row and column must lie inside the
// picture, or the unsigned subtractions wrap.
BlockRows block_rows(std::uint32_t width, std::uint32_t height, std::uint32_t row, std::uint32_t column) {
  const std::uint64_t x0 = std::uint64_t{column} * kBlock;
  const std::uint64_t y0 = std::uint64_t{row} * kBlock;
  return BlockRows{(y0 * width + x0) * 4, std::uint64_t{width} * 4, std::min<std::uint64_t>(height, y0 + kBlock) - y0,
                   (std::min<std::uint64_t>(width, x0 + kBlock) - x0) * 4};
}

}  // namespace

bool Sharpener::exact(std::uint32_t column, std::uint32_t row) const {
  const std::size_t n = std::size_t{row} * blocks_across(width_) + column;
  return n < blocks_.size() && blocks_[n].exact;
}

// Ten blocks need (10 + 7) / 8 = 2 bytes. A missing bitmap does not fit either, which sends the
// callers to comparing pixels instead.
bool Sharpener::fits_grid(const std::optional<Bytes>& bitmap) const {
  return bitmap && bitmap->size() == (blocks_.size() + 7) / 8;
}

// A fresh record restarts the wait for stillness, forgets any earlier request, shows video again
// and makes apply refuse tiles captured before this frame.
void Sharpener::mark_changed(std::uint32_t capture_ms, const Bytes& bitmap, Instant now) {
  for (std::size_t n = 0; n < blocks_.size(); ++n) {
    if (block_marked(bitmap, n)) blocks_[n] = Block{now, std::nullopt, capture_ms, false};
  }
}

// Finds changes by pixels when the bitmap cannot tell. It must run while picture_ still holds the
// previous picture.
void Sharpener::mark_differing(const PixelBytes& pixels, std::uint32_t capture_ms, Instant now) {
  const std::uint32_t columns = blocks_across(width_);
  for (std::size_t n = 0; n < blocks_.size(); ++n) {
    const auto row = static_cast<std::uint32_t>(n / columns);
    const auto column = static_cast<std::uint32_t>(n % columns);
    // An exact block is judged with some tolerance, so that small encoder refinements do not throw
    // it away. Any other block counts as changed on a single differing byte.
    const bool changed = blocks_[n].exact ? moved_from_exact(pixels, row, column)
                                          : block_differs(pixels, picture_, row, column);
    if (changed) blocks_[n] = Block{now, std::nullopt, capture_ms, false};
  }
}

bool Sharpener::block_differs(const PixelBytes& a, const PixelBytes& b, std::uint32_t row, std::uint32_t column) const {
  const BlockRows rows = block_rows(width_, height_, row, column);
  for (std::uint64_t k = 0; k < rows.count; ++k) {
    const std::uint64_t offset = rows.first + k * rows.stride;
    // Rows outside either buffer count as a difference, which at worst costs another request.
    if (offset + rows.span > a.size() || offset + rows.span > b.size()) return true;
    if (std::memcmp(a.data() + offset, b.data() + offset, rows.span) != 0) return true;
  }
  return false;
}

bool Sharpener::moved_from_exact(const PixelBytes& pixels, std::uint32_t row, std::uint32_t column) const {
  // The encoder keeps refining still areas, so consecutive pictures of an
  // unchanged block differ, but each pixel stays about as close to the exact
  // one as before (usually closer). A change of content takes pixels far
  // from the exact ones: a glyph, a cursor or a new colour.
  const BlockRows rows = block_rows(width_, height_, row, column);
  std::uint32_t moved = 0;
  for (std::uint64_t k = 0; k < rows.count; ++k) {
    const std::uint64_t offset = rows.first + k * rows.stride;
    if (offset + rows.span > pixels.size() || offset + rows.span > picture_.size() ||
        offset + rows.span > exact_.size()) {
      return true;
    }
    const std::uint8_t* now = pixels.data() + offset;
    const std::uint8_t* before = picture_.data() + offset;
    const std::uint8_t* exact = exact_.data() + offset;
    for (std::uint64_t i = 0; i < rows.span; i += 4) {
      int away_now = 0;
      int away_before = 0;
      // Only the three colours are compared; alpha is skipped.
      for (std::uint64_t c = 0; c < 3; ++c) {
        away_now += std::abs(int{now[i + c]} - int{exact[i + c]});
        away_before += std::abs(int{before[i + c]} - int{exact[i + c]});
      }
      // If a pixel was 12 away from the exact one and is now 9 away, it does not count. If it is
      // now 300 away, it counts as long as kMovedBy is below 288. Several such pixels are needed
      // before the block is given up.
      if (away_now > away_before + kMovedBy && ++moved >= kMovedPixels) return true;
    }
  }
  return false;
}

// On entry pixels holds the decoded frame, on return the picture to show. Changes are marked
// before the swap because the comparison needs the old picture, and composing comes last because
// it needs both the new marks and the new picture.
void Sharpener::add_decoded(std::uint32_t width, std::uint32_t height, PixelBytes& pixels, std::uint32_t capture_ms,
                            const std::optional<Bytes>& bitmap, Instant now) {
  // A new size invalidates the block grid, so all exact blocks are dropped and start over as
  // video.
  if (width != width_ || height != height_ || pixels.size() != picture_.size()) {
    width_ = width;
    height_ = height;
    picture_.assign(pixels.size(), 0);
    exact_.assign(pixels.size(), 0);
    // Every block starts changed, with this frame's capture time.
    blocks_.assign(std::size_t{blocks_across(width)} * blocks_across(height),
                   Block{now, std::nullopt, capture_ms, false});
  } else {
    if (fits_grid(bitmap)) mark_changed(capture_ms, *bitmap, now);
    // Even a good bitmap is not enough after an unshown frame without one, since it does not cover
    // what changed in that frame.
    if (!fits_grid(bitmap) || compare_next_) mark_differing(pixels, capture_ms, now);
  }
  compare_next_ = false;
  // The decoded buffer becomes the kept picture and the old one, already
  // paged in, is filled with what is shown: one pass over the picture
  // instead of a copy and then the exact blocks laid over it.
  std::swap(picture_, pixels);
  pixels.resize(picture_.size());
  compose_shown(pixels);
}

// A frame that is not shown may still have changed blocks. Without a usable bitmap the next
// decoded picture is compared instead. Before the first picture there is nothing to mark, as that
// picture starts every block as changed.
void Sharpener::add_unshown(std::uint32_t capture_ms, const std::optional<Bytes>& bitmap, Instant now) {
  if (blocks_.empty()) return;
  if (fits_grid(bitmap)) {
    mark_changed(capture_ms, *bitmap, now);
  } else {
    compare_next_ = true;
  }
}

void Sharpener::copy_block(const PixelBytes& from, PixelBytes& to, std::uint32_t row, std::uint32_t column) const {
  const BlockRows rows = block_rows(width_, height_, row, column);
  for (std::uint64_t k = 0; k < rows.count; ++k) {
    const std::uint64_t offset = rows.first + k * rows.stride;
    if (offset + rows.span > from.size() || offset + rows.span > to.size()) return;
    std::memcpy(to.data() + offset, from.data() + offset, rows.span);
  }
}

void Sharpener::put_back_exact_blocks(PixelBytes& pixels) const {
  if (pixels.size() != exact_.size()) return;
  const std::uint32_t columns = blocks_across(width_);
  for (std::size_t n = 0; n < blocks_.size(); ++n) {
    if (!blocks_[n].exact) continue;
    copy_block(exact_, pixels, static_cast<std::uint32_t>(n / columns), static_cast<std::uint32_t>(n % columns));
  }
}

// Copies the tile's blocks into exact_ and returns true if at least one was taken. They become
// visible the next time a picture is composed.
bool Sharpener::apply(const Tile& tile) {
  if (blocks_.empty()) return false;
  const std::uint64_t area = std::uint64_t{width_} * height_ * 4;
  if (area == 0 || tile.pixels.size() != std::uint64_t{tile.width} * tile.height * 4) return false;
  const std::uint64_t right = std::uint64_t{tile.x} + tile.width;
  const std::uint64_t bottom = std::uint64_t{tile.y} + tile.height;
  if (right > width_ || bottom > height_) return false;
  // Exactness is kept per block, so a tile must cover its blocks fully. If kBlock were 16 and the
  // picture 40 wide, a right edge of 32 or 40 would do, but 36 would leave a block half filled.
  if (tile.x % kBlock != 0 || tile.y % kBlock != 0) return false;
  if (right % kBlock != 0 && right != width_) return false;
  if (bottom % kBlock != 0 && bottom != height_) return false;
  const std::uint32_t columns = blocks_across(width_);
  bool taken = false;
  for (std::uint64_t r = tile.y / kBlock; r < (bottom + kBlock - 1) / kBlock; ++r) {
    for (std::uint64_t c = tile.x / kBlock; c < (right + kBlock - 1) / kBlock; ++c) {
      Block& block = blocks_[r * columns + c];
      // A block that changed after the tile was captured keeps its video.
      if (tile.capture_ms < block.capture_ms) continue;
      const std::uint64_t x0 = c * kBlock;
      const std::uint64_t y0 = r * kBlock;
      const std::uint64_t span = (std::min<std::uint64_t>(width_, x0 + kBlock) - x0) * 4;
      for (std::uint64_t k = y0; k < std::min<std::uint64_t>(height_, y0 + kBlock); ++k) {
        // The source offset counts in the tile's own rows. For a tile at x = 16, y = 16 and 32
        // wide, picture row 17 of the block at x0 = 32 starts at (1 * 32 + 16) * 4 = 192.
        const std::uint64_t from = ((k - tile.y) * tile.width + (x0 - tile.x)) * 4;
        std::memcpy(exact_.data() + (k * width_ + x0) * 4, tile.pixels.data() + from, span);
      }
      block.exact = true;
      taken = true;
    }
  }
  return taken;
}

void Sharpener::compose_shown(PixelBytes& out) const {
  const std::uint64_t stride = std::uint64_t{width_} * 4;
  // When the sizes do not agree, falls back to copying the whole picture and laying exact blocks
  // over it with a bounds check on each row.
  if (out.size() != picture_.size() || exact_.size() != picture_.size() || stride * height_ != picture_.size()) {
    out = picture_;
    put_back_exact_blocks(out);
    return;
  }
  const std::uint32_t columns = blocks_across(width_);
  for (std::uint32_t y = 0; y < height_; ++y) {
    const std::size_t first_block = std::size_t{y / kBlock} * columns;
    const std::uint64_t row = y * stride;
    // Runs of neighbouring blocks with the same source go in one copy.
    std::uint32_t c = 0;
    while (c < columns) {
      const bool exact = blocks_[first_block + c].exact;
      std::uint32_t end = c + 1;
      while (end < columns && blocks_[first_block + end].exact == exact) ++end;
      const std::uint64_t from = row + std::uint64_t{c} * kBlock * 4;
      // The last block may reach past the row. If kBlock were 16, three blocks would span 192
      // bytes, but a row 40 wide ends at 160.
      const std::uint64_t to = std::min<std::uint64_t>(row + std::uint64_t{end} * kBlock * 4, row + stride);
      std::memcpy(out.data() + from, (exact ? exact_ : picture_).data() + from, to - from);
      c = end;
    }
  }
}

PixelBytes Sharpener::shown() const {
  PixelBytes out(picture_.size());
  compose_shown(out);
  return out;
}

// Changes state: each block put in the request is stamped as asked, so an immediate second call
// leaves it out. Returns nothing when no block is due.
std::optional<protocol_share::RefineRequest> Sharpener::request(Instant now) {
  if (blocks_.empty()) return std::nullopt;
  Bytes bitmap((blocks_.size() + 7) / 8, 0);
  bool any = false;
  for (std::size_t n = 0; n < blocks_.size(); ++n) {
    Block& block = blocks_[n];
    if (block.exact || now - block.changed_at < kStillFor) continue;
    // Asks again after kAskAgain if no tile has made the block exact by then.
    if (block.asked_at && now - *block.asked_at < kAskAgain) continue;
    block.asked_at = now;
    // Same bit order as block_marked reads: block 10 sets the value 4 in byte 1.
    bitmap[n / 8] = static_cast<std::uint8_t>(bitmap[n / 8] | (1u << (n % 8)));
    any = true;
  }
  if (!any) return std::nullopt;
  protocol_share::RefineRequest request;
  request.width = width_;
  request.height = height_;
  request.blocks = std::move(bitmap);
  return request;
}

// Tells when request will next have something to ask for, which may already be past. Empty when
// there are no blocks or all are exact.
std::optional<Instant> Sharpener::next_ask() const {
  std::optional<Instant> earliest;
  for (const Block& block : blocks_) {
    if (block.exact) continue;
    // Mirrors the two waits in request and must change with them, or a caller would wake too early
    // or too late.
    const Instant due = block.asked_at ? *block.asked_at + kAskAgain : block.changed_at + kStillFor;
    if (!earliest || due < *earliest) earliest = due;
  }
  return earliest;
}

}  // namespace nivor::session::refine
