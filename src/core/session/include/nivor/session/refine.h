#pragma once

// Refinement: exact pixels laid over the decoded video wherever the sharer's
// screen has stood still. The sharer packs areas of its capture as QOI images
// compressed with zstd; the viewer's Sharpener tracks each 64 x 64 block and
// asks for the blocks that have been still for a while.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "nivor/base/bytes.h"
#include "nivor/base/clock.h"
#include "nivor/protocol_share/control.h"
#include "nivor/protocol_share/refine.h"
#include "nivor/protocol_share/side_messages.h"

namespace nivor::session::refine {

using protocol_share::Area;
using Instant = Clock::time_point;

inline constexpr std::uint32_t kBlock = protocol_share::kRefineBlockSize;
// A block still this long is asked for; an unanswered ask is repeated after kAskAgain.
inline constexpr std::chrono::milliseconds kStillFor{300};
inline constexpr std::chrono::seconds kAskAgain{10};
// The largest picture QOI takes.
inline constexpr std::uint64_t kQoiMaxPixels = 400'000'000;
// QOI's header and end marker around the chunks.
inline constexpr std::size_t kQoiHeaderSize = 14;
inline constexpr std::size_t kQoiFrame = 22;

// One area of the sharer's capture waiting to be sent: BGRA, rows packed.
struct RawTile {
  Bytes pixels;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t capture_ms = 0;
  std::uint32_t picture_width = 0;

  // Whether any block the tile overlaps is marked in `changed`.
  bool touches(ByteView changed) const;
};

// One tile as the viewer applies it: RGBA, alpha 255.
struct Tile {
  Bytes pixels;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t capture_ms = 0;
};

// The areas a request asks for; none for a request that does not match its
// picture's block grid.
std::optional<std::vector<Area>> areas_of(std::uint32_t width, std::uint32_t height, ByteView bitmap);

std::optional<protocol_share::RefineTile> pack(const RawTile& tile);
// Checks every size the data claims against the tile's area before
// allocating for it.
std::optional<Tile> unpack(const protocol_share::RefineTile& tile);

// A budget that refills at `per_second` units a second up to `capacity`, which
// it starts with; time comes from the clock. Used by one thread at a time.
class RateBudget {
 public:
  RateBudget(double per_second, double capacity, std::shared_ptr<const Clock> clock = system_clock_ptr())
      : per_second_(per_second), capacity_(capacity), left_(capacity), clock_(std::move(clock)) {}

  // The units available now.
  double available();
  // Takes `units` when that many are available; false (nothing taken) when not.
  bool take(double units);

 private:
  double per_second_;
  double capacity_;
  double left_;
  std::shared_ptr<const Clock> clock_;
  std::optional<Instant> refilled_at_;
};

// Pixels of tiles the viewer unpacks a second at most, one second's worth at
// once; a tile past it is dropped unread and its blocks are asked for again
// later. A tile of a few dozen bytes can unpack to the largest area (about
// 1.5 ms of work), so a flood of them would take whole cores; sharers serve
// two pictures a second, and this leaves room for four of 2560 x 1440.
inline constexpr double kUnpackPixelsPerSecond = 16'000'000;

inline RateBudget unpack_budget(std::shared_ptr<const Clock> clock = system_clock_ptr()) {
  return RateBudget(kUnpackPixelsPerSecond, kUnpackPixelsPerSecond, std::move(clock));
}

// Blocks of a side in pixels.
constexpr std::uint32_t blocks_across(std::uint32_t pixels) { return (pixels + kBlock - 1) / kBlock; }
// Whether block n is marked; bits past the bitmap's end are not.
bool block_marked(ByteView bitmap, std::size_t n);

// A frame without its changed-blocks record leaves an exact block exact
// unless kMovedPixels of its pixels are farther from their exact values than
// in the picture before, by more than kMovedBy (summed over R, G and B).
inline constexpr int kMovedBy = 96;
inline constexpr std::uint32_t kMovedPixels = 3;

class Sharpener {
 public:
  // Marks the blocks the frame's bitmap names as changed. Without a bitmap
  // of the picture's grid (its record was lost, or the frame is a key frame)
  // the changed blocks are found by comparing the picture with the previous
  // one block by block, so blocks the frame left alone stay exact: an exact
  // block changed when the picture moved away from its exact pixels, any
  // other when a pixel differs. Then lays the exact blocks over `pixels`.
  void add_decoded(std::uint32_t width, std::uint32_t height, PixelBytes& pixels, std::uint32_t capture_ms,
                   const std::optional<Bytes>& bitmap, Instant now);
  // A frame decoded but not shown: marks its bitmap's blocks; without one, the
  // next decoded picture is compared even if it has a bitmap of its own.
  void add_unshown(std::uint32_t capture_ms, const std::optional<Bytes>& bitmap, Instant now);
  void put_back_exact_blocks(PixelBytes& pixels) const;
  // Keeps the tile's pixels for every block it covers that did not change
  // after the tile was captured; true when it took any. Only the tile's own
  // pixels are copied: shown() makes the picture, once for any number of
  // tiles.
  bool apply(const Tile& tile);
  // The last decoded picture with every exact block laid over it.
  PixelBytes shown() const;
  std::optional<protocol_share::RefineRequest> request(Instant now);
  // The earliest time request() may find a block to ask for; none while
  // every block is exact (only a new picture changes that).
  std::optional<Instant> next_ask() const;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool exact(std::uint32_t column, std::uint32_t row) const;

 private:
  struct Block {
    Instant changed_at;
    std::optional<Instant> asked_at;
    std::uint32_t capture_ms = 0;
    bool exact = false;
  };
  bool fits_grid(const std::optional<Bytes>& bitmap) const;
  void mark_changed(std::uint32_t capture_ms, const Bytes& bitmap, Instant now);
  void mark_differing(const PixelBytes& pixels, std::uint32_t capture_ms, Instant now);
  bool block_differs(const PixelBytes& a, const PixelBytes& b, std::uint32_t row, std::uint32_t column) const;
  // Whether an exact block's new picture strayed from its exact pixels by
  // more than the codec's refinement of still content does.
  bool moved_from_exact(const PixelBytes& pixels, std::uint32_t row, std::uint32_t column) const;
  void copy_block(const PixelBytes& from, PixelBytes& to, std::uint32_t row, std::uint32_t column) const;
  // Fills `out` with the decoded picture and every exact block over it.
  void compose_shown(PixelBytes& out) const;

  PixelBytes picture_;
  PixelBytes exact_;
  std::vector<Block> blocks_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  // A frame without a bitmap was not shown: its changes show only against
  // the next decoded picture.
  bool compare_next_ = false;
};

}  // namespace nivor::session::refine
