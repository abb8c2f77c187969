#pragma once

// Holds the first picture after a connect or a desktop resize back until
// every pixel has been drawn once, or until kFirstPictureWait has passed.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nivor/protocol_vnc/framebuffer.h"

namespace nivor::bridge::api::vnc {

inline constexpr std::chrono::seconds kFirstPictureWait{5};

class FirstPicture {
 public:
  FirstPicture(std::uint32_t width, std::uint32_t height,
               std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now());

  // Marks the rectangle's pixels (clipped to the screen) as drawn.
  void drawn(const protocol_vnc::Rect& rect);
  void update_completed() { ++updates_; }
  bool complete() const { return drawn_ >= std::uint64_t{width_} * height_; }
  std::uint64_t pixels_drawn() const { return drawn_; }
  std::chrono::steady_clock::time_point deadline() const { return start_ + kFirstPictureWait; }
  // "vnc first picture <outcome>: <w>x<h> in <ms> ms, <n> updates, <p>% drawn"
  std::string summary(std::string_view outcome,
                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const;

 private:
  std::vector<std::uint64_t> bits_;
  std::size_t words_per_row_;
  std::chrono::steady_clock::time_point start_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint64_t drawn_ = 0;
  std::uint32_t updates_ = 0;
};

}  // namespace nivor::bridge::api::vnc
