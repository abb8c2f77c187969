#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "nivor/viewer/picture.h"

namespace nivor::viewer {

namespace shrink {

// The box filter of one output column or row: the first source index and the
// weights of consecutive sources, in units of 1/16,384, summing to 16,384.
struct Taps {
  std::uint32_t first = 0;
  std::vector<std::uint32_t> weights;

  friend bool operator==(const Taps&, const Taps&) = default;
};

// Taps of `out_count` outputs over `in_count` sources, `scale` sources per
// output. Empty for a zero source count or a scale that is not positive.
std::vector<Taps> taps(std::uint32_t out_count, double scale, std::uint32_t in_count);

// One RGBA pixel from four weighted channel sums: min((sum + rounding) >> 14, 255).
std::array<std::uint8_t, 4> blend(const std::array<std::uint32_t, 4>& sums, std::uint32_t rounding);

// The filter's code paths; each gives the same bytes. paths() lists those
// this processor runs, scalar first; chosen_path() is the last of them.
enum class Path { scalar, avx2 };
std::vector<Path> paths();
Path chosen_path();

// The integer two-pass box filter to width × height. The caller has checked
// 1 ≤ width ≤ picture width, 1 ≤ height ≤ picture height and the byte length.
Picture filter(const Picture& picture, std::uint32_t width, std::uint32_t height);
Picture filter(const Picture& picture, std::uint32_t width, std::uint32_t height, Path path);

// Brings `shrunk`, filter()'s result for a picture that differs from
// `picture` only in columns [x0, x1) of rows [y0, y1), up to date with
// `picture`: only the output pixels that read that area are computed again,
// giving the same bytes as filter() of the whole. `shrunk` keeps its size.
void refilter(const Picture& picture, Picture& shrunk, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
              std::uint32_t y1);
void refilter(const Picture& picture, Picture& shrunk, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
              std::uint32_t y1, Path path);

// Shrinks to width × height with filter(): every output pixel is the exact
// area average of what it covers. (libyuv's ARGB scaler is not used: away
// from 2:1 and 4:1 it samples rather than averages, which aliases text, and
// it shifts flat colours, alpha included, by about 1 %.) Returns an unchanged
// copy when a side is 0 or larger than the picture's, when the size is the
// picture's own, or when the byte length is not width × height × 4.
Picture shrink(const Picture& picture, std::uint32_t width, std::uint32_t height);

}  // namespace shrink
}  // namespace nivor::viewer
