#pragma once

// The refinement bitmap of RefineRequest: 64 x 64-pixel blocks of a picture,
// numbered row by row, block k at bit (k mod 8) of byte (k div 8), bit 0 the
// least significant. The bitmap holds exactly ceil(columns x rows / 8) bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "nivor/base/bytes.h"
#include "nivor/protocol_share/control.h"

namespace nivor::protocol_share {

inline constexpr std::uint32_t kRefineBlockSize = 64;  // pixels
inline constexpr std::uint32_t kMaxRefineSide = 8'192;  // pixels, for width and height
inline constexpr std::uint32_t kMaxRefineRun = 32;      // blocks in one rectangle

// Bytes of the bitmap of a width x height picture; nothing when either side
// lies outside 1 to 8,192.
std::optional<std::size_t> refine_bitmap_size(std::uint32_t width, std::uint32_t height);

// Builds the bitmap of one picture (the viewer's side).
class RefineBitmap {
 public:
  // Nothing when either side lies outside 1 to 8,192.
  static std::optional<RefineBitmap> create(std::uint32_t width, std::uint32_t height);

  std::uint32_t columns() const { return columns_; }
  std::uint32_t rows() const { return rows_; }
  // column < columns(), row < rows().
  void mark(std::uint32_t column, std::uint32_t row);
  bool marked(std::uint32_t column, std::uint32_t row) const;
  bool any() const;
  const Bytes& bytes() const { return bits_; }
  RefineRequest to_request() const;

 private:
  RefineBitmap(std::uint32_t width, std::uint32_t height);
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t columns_;
  std::uint32_t rows_;
  Bytes bits_;
};

// A rectangle of a picture, in pixels.
struct Area {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Area&, const Area&) = default;
};

// Whether the sharer takes the request: width and height in 1 to 8,192 and a
// bitmap of exactly the size their grid needs.
bool refine_request_valid(const RefineRequest& request);

// The sharer's rectangles for a request: per block row, left to right, one
// rectangle per run of at most 32 consecutive marked blocks, clipped to the
// picture. Empty for a request that refine_request_valid refuses.
std::vector<Area> areas_of(const RefineRequest& request);

}  // namespace nivor::protocol_share
