#pragma once

// ZRLE: zlib-compressed tiles of 64 × 64 pixels, each raw, solid, packed
// palette, plain RLE or palette RLE. One zlib stream runs for the whole
// connection and is never reset.

#include <cstdint>
#include <memory>

#include "nivor/base/bytes.h"
#include "nivor/protocol_vnc/framebuffer.h"

namespace nivor::protocol_vnc::zrle {

inline constexpr std::uint32_t kTileSide = 64;
// Largest compressed payload of one rectangle.
inline constexpr std::uint32_t kMaxCompressed = 33'554'432;

class Zrle {
 public:
  Zrle();
  ~Zrle();
  Zrle(Zrle&&) noexcept;
  Zrle& operator=(Zrle&&) noexcept;

  // Inflates one rectangle's bytes and writes its pixels (alpha 255) into the
  // framebuffer; the rectangle must lie inside it. False for bad data; the
  // stream is unusable afterwards.
  bool decode(ByteView compressed, const Rect& rect, Framebuffer& fb);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace nivor::protocol_vnc::zrle
