/*
 * Tracks which screen pixels have been drawn, using one bit per pixel in rows of 64-bit words.
 * drawn() sets the bits of a rectangle and adds only the newly set ones to a running count.
 * Completion and the summary's percentage both read that count, so neither scans the bitmap.
 */
#include "nivor/bridge/api/vnc/first_picture.h"

#include <algorithm>
#include <bit>

namespace nivor::bridge::api::vnc {

// Rounds up to whole words: a width of 65 takes 2 words per row.
FirstPicture::FirstPicture(std::uint32_t width, std::uint32_t height, std::chrono::steady_clock::time_point start)
    : words_per_row_((width + 63) / 64), start_(start), width_(width), height_(height) {
  bits_.assign(words_per_row_ * height, 0);
}

void FirstPicture::drawn(const protocol_vnc::Rect& rect) {
  const std::uint32_t x0 = std::min<std::uint32_t>(rect.x, width_);
  const std::uint32_t x1 = std::min<std::uint32_t>(std::uint32_t{rect.x} + rect.width, width_);
  const std::uint32_t y1 = std::min<std::uint32_t>(std::uint32_t{rect.y} + rect.height, height_);
  if (x0 >= x1) return;
  for (std::uint32_t y = rect.y; y < y1; ++y) {
    std::uint64_t* row = bits_.data() + std::size_t{y} * words_per_row_;
    std::uint32_t x = x0;
    while (x < x1) {
      const std::uint32_t word = x / 64, bit = x % 64;
      const std::uint32_t span = std::min<std::uint32_t>(64 - bit, x1 - x);
      // A shift by 64 is undefined, so a full word gets its own case. For x0 = 60 and x1 = 70, the
      // first pass sets bits 60 to 63 of word 0, the second bits 0 to 5 of word 1.
      const std::uint64_t mask = (span == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << span) - 1)) << bit;
      drawn_ += static_cast<std::uint64_t>(std::popcount(mask & ~row[word]));
      row[word] |= mask;
      x += span;
    }
  }
}

std::string FirstPicture::summary(std::string_view outcome, std::chrono::steady_clock::time_point now) const {
  const std::uint64_t pixels = std::uint64_t{width_} * height_;
  // An empty screen counts as fully drawn, which also avoids dividing by zero.
  const std::uint64_t percent = pixels == 0 ? 100 : drawn_ * 100 / pixels;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
  return "vnc first picture " + std::string(outcome) + ": " + std::to_string(width_) + "x" + std::to_string(height_) +
         " in " + std::to_string(elapsed) + " ms, " + std::to_string(updates_) + " updates, " +
         std::to_string(percent) + "% drawn";
}

}  // namespace nivor::bridge::api::vnc
