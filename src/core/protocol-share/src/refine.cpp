/*
 * Marks screen blocks to refine in a bitmap and turns a received bitmap back into pixel areas.
 * RefineBitmap collects marks and to_request copies them out with the screen size; areas_of checks
 * such a request and joins neighbouring marked blocks of a row. Both ends derive the grid from the
 * pixel size, so they must agree on block size and bit order.
 */
#include "nivor/protocol_share/refine.h"

#include <algorithm>

namespace nivor::protocol_share {
namespace {

constexpr std::uint32_t blocks_across(std::uint32_t pixels) {
  return (pixels + kRefineBlockSize - 1) / kRefineBlockSize;
}

// The upper bound also keeps the rounding in blocks_across and the grid size small.
bool side_ok(std::uint32_t pixels) { return pixels >= 1 && pixels <= kMaxRefineSide; }

}  // namespace

std::optional<std::size_t> refine_bitmap_size(std::uint32_t width, std::uint32_t height) {
  if (!side_ok(width) || !side_ok(height)) return std::nullopt;
  const std::uint64_t blocks = std::uint64_t{blocks_across(width)} * blocks_across(height);
  return static_cast<std::size_t>((blocks + 7) / 8);
}

std::optional<RefineBitmap> RefineBitmap::create(std::uint32_t width, std::uint32_t height) {
  if (!refine_bitmap_size(width, height)) return std::nullopt;
  return RefineBitmap(width, height);
}

// Dereferences the size unchecked, so the sides must have passed the test in create.
RefineBitmap::RefineBitmap(std::uint32_t width, std::uint32_t height)
    : width_(width),
      height_(height),
      columns_(blocks_across(width)),
      rows_(blocks_across(height)),
      bits_(*refine_bitmap_size(width, height), 0) {}

void RefineBitmap::mark(std::uint32_t column, std::uint32_t row) {
  if (column >= columns_ || row >= rows_) return;
  // Blocks are numbered row by row, lowest bit first: with 10 columns, column 3 of row 2 is block
  // 23, which is bit 7 of byte 2.
  const std::size_t k = std::size_t{row} * columns_ + column;
  bits_[k / 8] = static_cast<std::uint8_t>(bits_[k / 8] | (1u << (k % 8)));
}

bool RefineBitmap::marked(std::uint32_t column, std::uint32_t row) const {
  if (column >= columns_ || row >= rows_) return false;
  const std::size_t k = std::size_t{row} * columns_ + column;
  return (bits_[k / 8] >> (k % 8)) & 1;
}

// Testing whole bytes is enough, since mark sets no bit outside the grid.
bool RefineBitmap::any() const {
  return std::any_of(bits_.begin(), bits_.end(), [](std::uint8_t b) { return b != 0; });
}

RefineRequest RefineBitmap::to_request() const {
  RefineRequest request;
  request.width = width_;
  request.height = height_;
  request.blocks = bits_;
  return request;
}

bool refine_request_valid(const RefineRequest& request) {
  const auto size = refine_bitmap_size(request.width, request.height);
  return size && *size == request.blocks.size();
}

std::vector<Area> areas_of(const RefineRequest& request) {
  std::vector<Area> areas;
  // The size check bounds the grid (at most 128 x 128 blocks) before any work.
  if (!refine_request_valid(request)) return areas;
  const std::uint32_t columns = blocks_across(request.width);
  const std::uint32_t rows = blocks_across(request.height);
  auto marked = [&](std::uint32_t c, std::uint32_t r) {
    const std::size_t k = std::size_t{r} * columns + c;
    return ((request.blocks[k / 8] >> (k % 8)) & 1) != 0;
  };
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint32_t y = r * kRefineBlockSize;
    // The last row and column may be partial blocks, so height here and width below are cut at the
    // screen edge.
    const std::uint32_t h = std::min(kRefineBlockSize, request.height - y);
    std::uint32_t c = 0;
    while (c < columns) {
      if (!marked(c, r)) {
        ++c;
        continue;
      }
      // A run ends at an unmarked block, the row's end or kMaxRefineRun; the outer loop goes on
      // from there, so a longer stretch becomes several adjoining areas.
      const std::uint32_t first = c;
      while (c < columns && c - first < kMaxRefineRun && marked(c, r)) ++c;
      const std::uint32_t x = first * kRefineBlockSize;
      const std::uint32_t w = std::min((c - first) * kRefineBlockSize, request.width - x);
      areas.push_back(Area{x, y, w, h});
    }
  }
  return areas;
}

}  // namespace nivor::protocol_share
