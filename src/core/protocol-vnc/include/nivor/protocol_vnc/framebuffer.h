#pragma once

#include <cstdint>

#include "nivor/base/bytes.h"

namespace nivor::protocol_vnc {

// The client's copy of the remote screen: RGBA, rows packed at width × 4.
struct Framebuffer {
  Bytes pixels;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  // All zero bytes.
  static Framebuffer zeroed(std::uint16_t width, std::uint16_t height) {
    return {Bytes(std::size_t{width} * height * 4, 0), width, height};
  }
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return pixels.data() + (std::size_t{y} * width + x) * 4; }
};

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Whether `rect` lies inside the framebuffer (sums taken without overflow).
inline bool inside(const Rect& rect, const Framebuffer& fb) {
  return std::uint32_t{rect.x} + rect.width <= fb.width && std::uint32_t{rect.y} + rect.height <= fb.height;
}

}  // namespace nivor::protocol_vnc
