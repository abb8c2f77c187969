#pragma once

// A number drawn on a test window as 16 black or white 64 x 64 blocks and,
// below them, their complement, so that a picture caught between two
// drawings is recognised and left out when it is read back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "nivor/base/bytes.h"
#include "support/x_window.h"

namespace nivor::bench {

inline constexpr int kCounterBits = 16;
inline constexpr std::uint16_t kCounterBlock = 64;
inline constexpr std::int16_t kCounterRowY = 64;
inline constexpr std::int16_t kCounterComplementY = 192;

inline std::int16_t counter_block_x(int bit) { return static_cast<std::int16_t>(kCounterBlock * (bit + 1)); }

// The counter's blocks, `down` pixels below their usual place, added to
// `fills` (drawn over what is there).
inline void add_counter_fills(std::vector<testing::TestWindow::Fill>& fills, std::uint16_t value,
                              std::int16_t down = 0) {
  for (int bit = 0; bit < kCounterBits; ++bit) {
    const bool one = (value >> bit & 1) != 0;
    fills.push_back({counter_block_x(bit), static_cast<std::int16_t>(kCounterRowY + down), kCounterBlock,
                     kCounterBlock, one ? 0xffffffu : 0u});
    fills.push_back({counter_block_x(bit), static_cast<std::int16_t>(kCounterComplementY + down), kCounterBlock,
                     kCounterBlock, one ? 0u : 0xffffffu});
  }
}

inline void draw_counter(testing::TestWindow& window, std::uint16_t value) {
  std::vector<testing::TestWindow::Fill> fills;
  add_counter_fills(fills, value);
  window.fill(fills);
}

// Reads the counter through `bright(x, y)`, or none when the picture was
// caught between two drawings (a row and its complement disagree).
template <class Bright>
std::optional<std::uint16_t> read_counter(Bright bright) {
  std::uint16_t value = 0;
  for (int bit = 0; bit < kCounterBits; ++bit) {
    const int x = counter_block_x(bit) + kCounterBlock / 2;
    const bool one = bright(x, kCounterRowY + kCounterBlock / 2);
    if (one == bright(x, kCounterComplementY + kCounterBlock / 2)) return std::nullopt;
    if (one) value = static_cast<std::uint16_t>(value | 1u << bit);
  }
  return value;
}

// From an RGBA or BGRA picture: green is the second byte in both.
inline std::optional<std::uint16_t> counter_of_rgba(const Bytes& pixels, std::uint32_t width, std::uint32_t height) {
  if (pixels.size() < static_cast<std::size_t>(width) * height * 4) return std::nullopt;
  return read_counter(
      [&](int x, int y) { return pixels[(static_cast<std::size_t>(y) * width + x) * 4 + 1] >= 128; });
}

}  // namespace nivor::bench
