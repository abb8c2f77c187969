// Feeds a peer's bytes to the sequence parameter set reader and the bit
// reader. A size must be within what the reader's limits allow; the bit reader
// must stop at the end of its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "nivor/viewer/h264.h"

namespace {

using namespace nivor;
using namespace nivor::viewer::h264;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  if (const auto shown = shown_size(bytes)) {
    // 1024 macroblocks (or map units of two field rows) per side at most.
    check(shown->width >= 1 && shown->width <= 16 * 1024);
    check(shown->height >= 1 && shown->height <= 32 * 1024);
  }

  // Every reading consumes at least one bit or fails at the end.
  const std::size_t bits = size * 8;
  for (std::uint32_t list : {16u, 64u}) {
    Bits reader(bytes);
    while (reader.read_unsigned()) check(reader.position() <= bits);
    check(reader.position() <= bits);
    Bits lists(bytes);
    while (lists.skip_scaling_list(list) && lists.skip_signed()) check(lists.position() <= bits);
  }
  return 0;
}
