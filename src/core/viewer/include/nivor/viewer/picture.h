#pragma once

#include <cstdint>

#include "nivor/base/bytes.h"

namespace nivor::viewer {

// A picture for display: R, G, B, A bytes per pixel, rows packed top to bottom
// with no padding, so pixels.size() == width × height × 4. Passed by value;
// its buffer is not cleared when made, as it is written whole.
struct Picture {
  PixelBytes pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const Picture&, const Picture&) = default;
};

}  // namespace nivor::viewer
