#pragma once

// Synthetic desktop pictures for media tests and benchmarks: a gradient
// background, windows with flat title bars, lines of dark "text" on white,
// and per-frame changes (text being typed, a moving pointer, a scrolling list).

#include <algorithm>
#include <cstdint>

#include "nivor/host/color.h"

namespace nivor::testing {

inline void fill_rect(host::Picture& p, std::int64_t x0, std::int64_t y0, std::int64_t w,
                      std::int64_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::int64_t x1 = std::min<std::int64_t>(x0 + w, p.width);
  const std::int64_t y1 = std::min<std::int64_t>(y0 + h, p.height);
  for (std::int64_t y = std::max<std::int64_t>(y0, 0); y < y1; ++y) {
    std::uint8_t* row = p.pixels.data() + static_cast<std::size_t>(y) * p.width * 4;
    for (std::int64_t x = std::max<std::int64_t>(x0, 0); x < x1; ++x) {
      row[x * 4] = b;
      row[x * 4 + 1] = g;
      row[x * 4 + 2] = r;
      row[x * 4 + 3] = 255;
    }
  }
}

// Glyph-like marks along a line; `count` of them, widths from a fixed sequence.
inline void text_line(host::Picture& p, std::int64_t x, std::int64_t y, std::int64_t count,
                      std::uint32_t seed) {
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::int64_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    const std::int64_t width = 3 + (state >> 28);
    if ((state >> 8) % 7 != 0) fill_rect(p, x, y + (state >> 20) % 3, width, 9 - (state >> 20) % 3, 30, 30, 30);
    x += width + 2;
  }
}

inline host::Picture synthetic_screen(std::uint32_t width, std::uint32_t height, std::uint32_t frame) {
  host::Picture p{Bytes(std::size_t{width} * height * 4), width, height};
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = p.pixels.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      row[x * 4] = static_cast<std::uint8_t>(120 + 100 * y / height);
      row[x * 4 + 1] = static_cast<std::uint8_t>(70 + 60 * x / width);
      row[x * 4 + 2] = static_cast<std::uint8_t>(40 + 40 * (x + y) / (width + height));
      row[x * 4 + 3] = 255;
    }
  }
  const std::int64_t w = width;
  const std::int64_t h = height;
  // An editor window with text, the last line being typed.
  const std::int64_t ex = w / 16, ey = h / 12, ew = w * 9 / 16, eh = h * 3 / 4;
  fill_rect(p, ex, ey, ew, 24, 60, 90, 160);
  fill_rect(p, ex, ey + 24, ew, eh - 24, 250, 250, 250);
  const std::int64_t lines = (eh - 40) / 16;
  for (std::int64_t line = 0; line < lines; ++line) {
    const std::int64_t marks = line + 1 == lines ? (frame % 40) : 20 + (line * 7) % (ew / 12);
    text_line(p, ex + 8, ey + 32 + line * 16, std::min<std::int64_t>(marks, (ew - 16) / 12), static_cast<std::uint32_t>(line));
  }
  // A list that scrolls by two pixels a frame.
  const std::int64_t lx = w * 11 / 16, ly = h / 8, lw = w / 4, lh = h / 2;
  fill_rect(p, lx, ly, lw, 24, 180, 60, 60);
  fill_rect(p, lx, ly + 24, lw, lh - 24, 235, 240, 245);
  const std::int64_t offset = (2 * frame) % 20;
  for (std::int64_t y = ly + 28 - offset; y + 12 < ly + lh; y += 20) {
    if (y < ly + 28) continue;
    text_line(p, lx + 6, y, (lw - 12) / 12, static_cast<std::uint32_t>((y + 2 * frame) / 20));
  }
  // The pointer.
  fill_rect(p, (frame * 13) % w, h * 3 / 4 + (frame * 7) % (h / 8), 12, 18, 255, 255, 255);
  return p;
}

}  // namespace nivor::testing
