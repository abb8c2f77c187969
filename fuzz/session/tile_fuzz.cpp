// The tile decoder and the sharpener as a sharer can drive them: an arbitrary
// RefineTile is unpacked and, when it decodes, applied over a tracked picture.
// Whatever arrives, a decoded tile has exactly its area's pixels with full
// alpha, and a picture given back keeps the tracked size.
//
// Input: width (2 bytes), height (2 bytes), x and y in blocks (1 byte each),
// format (1 byte), capture time (1 byte), then the tile data.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "../fuzz_check.h"
#include "nivor/session/refine.h"

namespace {

using namespace nivor::session::refine;

constexpr std::uint32_t kPictureW = 200, kPictureH = 130;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  nivor::protocol_share::RefineTile wire;
  wire.width = static_cast<std::uint32_t>(data[0] << 8 | data[1]);
  wire.height = static_cast<std::uint32_t>(data[2] << 8 | data[3]);
  wire.x = data[4] * 64u;
  wire.y = data[5] * 64u;
  wire.format = static_cast<nivor::protocol_share::TileFormat>(data[6]);
  wire.capture_ms = data[7];
  wire.data.assign(data + 8, data + size);
  auto tile = unpack(wire);
  if (!tile) return 0;
  CHECK(tile->pixels.size() == std::size_t{tile->width} * tile->height * 4);
  CHECK(tile->width == wire.width && tile->height == wire.height);
  for (std::size_t i = 3; i < tile->pixels.size(); i += 4) CHECK(tile->pixels[i] == 255);

  Sharpener sharpener;
  nivor::PixelBytes picture(std::size_t{kPictureW} * kPictureH * 4, 1);
  const auto now = nivor::Clock::time_point{};
  sharpener.add_decoded(kPictureW, kPictureH, picture, 100, std::nullopt, now);
  if (sharpener.apply(*tile)) CHECK(sharpener.shown().size() == picture.size());
  nivor::PixelBytes next(picture.size(), 2);
  sharpener.add_decoded(kPictureW, kPictureH, next, 200, nivor::Bytes{0x02, 0x00}, now);
  CHECK(next.size() == picture.size());
  return 0;
}
