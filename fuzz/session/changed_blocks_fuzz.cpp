// The changed-blocks datagram as the viewer reads it, and the bitmap used
// the ways it is used: marking the sharpener's blocks, matching tiles and
// cutting a refinement request into areas. Nothing may read past the bitmap,
// and areas stay inside their picture.
//
// Input: picture width and height (2 bytes each), then the datagram payload.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "../fuzz_check.h"
#include "nivor/session/refine.h"
#include "nivor/session/video.h"

namespace {

using namespace nivor::session;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t width = (static_cast<std::uint32_t>(data[0] << 8 | data[1]) % 2048) + 1;
  const std::uint32_t height = (static_cast<std::uint32_t>(data[2] << 8 | data[3]) % 1200) + 1;
  const nivor::ByteView payload(data + 4, size - 4);
  auto blocks = video::read_changed_blocks(payload);
  if (payload.size() < 4) {
    CHECK(!blocks);
    return 0;
  }
  CHECK(blocks && blocks->second.size() == payload.size() - 4);
  const nivor::Bytes& bitmap = blocks->second;

  refine::Sharpener sharpener;
  nivor::PixelBytes picture(std::size_t{width} * height * 4, 1);
  const auto now = nivor::Clock::time_point{};
  sharpener.add_decoded(width, height, picture, 1, std::nullopt, now);
  sharpener.add_unshown(2, bitmap, now);
  nivor::PixelBytes next(picture.size(), 2);
  sharpener.add_decoded(width, height, next, 3, bitmap, now);

  refine::RawTile tile;
  tile.x = (blocks->first % width) & ~63u;
  tile.y = ((blocks->first >> 16) % height) & ~63u;
  tile.width = std::min<std::uint32_t>(width - tile.x, 128);
  tile.height = std::min<std::uint32_t>(height - tile.y, 64);
  tile.picture_width = width;
  (void)tile.touches(bitmap);

  if (auto areas = refine::areas_of(width, height, bitmap)) {
    for (const auto& a : *areas) {
      CHECK(a.width > 0 && a.height > 0);
      CHECK(std::uint64_t{a.x} + a.width <= width && std::uint64_t{a.y} + a.height <= height);
      CHECK(a.width <= 2048 && a.height <= 64);
    }
  }
  return 0;
}
