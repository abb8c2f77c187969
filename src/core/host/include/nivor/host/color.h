#pragma once

#include <cstdint>

#include "nivor/base/bytes.h"

namespace nivor::host {

// A captured screen picture: B, G, R, A bytes per pixel, rows packed at
// width × 4 bytes. The worker keeps its pictures and reuses their buffers.
struct Picture {
  Bytes pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

namespace color {

// Halves both sides (rounded down) by averaging 2 × 2 pixels with rounding;
// an odd last column or row is ignored. The source must be at least 2 × 2 and
// hold width × height × 4 bytes. The destination's buffer is resized and
// overwritten; no allocation when it already has the size.
void halve(const Picture& source, Picture& destination);

// BT.709 video-range NV12 in integer arithmetic: width × height luma bytes,
// then height / 2 rows of width bytes of Cb, Cr pairs. The picture's sides are
// even and at least 2 (the caller crops). `out` is resized to
// width × height × 3 / 2 and overwritten.
void to_nv12(const Picture& picture, Bytes& out);

// The same for rows first_row up to end_row (exclusive), widened to the row
// pairs they touch, of a picture whose NV12 form `out` already holds at full
// size: only those rows and their chroma rows are written.
void to_nv12_rows(const Picture& picture, Bytes& out, std::uint32_t first_row, std::uint32_t end_row);

}  // namespace color
}  // namespace nivor::host
