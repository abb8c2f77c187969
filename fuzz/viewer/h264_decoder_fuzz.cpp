// Feeds a peer's stream to the H.264 decoder, cut into access units at each
// access unit delimiter, every other unit decoded without showing. Pictures
// must have the size they claim and no more than the stream's shown size.
// Inputs are kept small in bytes, units and picture size, so each runs in a
// bounded time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "nivor/viewer/decoder.h"
#include "nivor/viewer/h264.h"

namespace {

using namespace nivor;
using namespace nivor::viewer;

constexpr std::size_t kMaxInput = 64 * 1024;
constexpr std::size_t kMaxAccessUnits = 8;
constexpr std::uint32_t kMaxSide = 256;

void check(bool condition) {
  if (!condition) std::abort();
}

bool starts_unit(ByteView bytes, std::size_t i, int type) {
  return i + 4 <= bytes.size() && bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 &&
         (bytes[i + 3] & 0x1F) == type;
}

// Every sequence parameter set must be readable and small: a large picture
// costs time, not insight. (libavcodec's own pixel limit bounds the rest.)
bool small_pictures(ByteView bytes) {
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (!starts_unit(bytes, i, 7)) continue;
    const auto size = h264::shown_size(bytes.subspan(i));
    if (!size || size->width > kMaxSide || size->height > kMaxSide) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const ByteView bytes(data, size);
  if (!small_pictures(bytes)) return 0;

  std::vector<std::size_t> starts{0};
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    if (starts_unit(bytes, i, 9)) starts.push_back(i);
  }
  if (starts.size() > kMaxAccessUnits) return 0;
  starts.push_back(bytes.size());

  auto decoder = LibavDecoder::open();
  check(decoder.has_value());
  for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
    const ByteView unit = bytes.subspan(starts[k], starts[k + 1] - starts[k]);
    if (k % 2 == 1) {
      (void)(*decoder)->decode_without_showing(unit);
      continue;
    }
    auto pictures = (*decoder)->decode(unit);
    if (!pictures) {
      check(!pictures.error().text().empty());
      continue;
    }
    for (const auto& picture : *pictures) {
      check(picture.width >= 1 && picture.width <= kMaxSide);
      check(picture.height >= 1 && picture.height <= kMaxSide);
      check(picture.pixels.size() == std::size_t{picture.width} * picture.height * 4);
    }
  }
  return 0;
}
