#include "nivor/bridge/video_exports.h"

#include "nivor/bridge/video.h"

// noexcept: an internal failure terminates the process rather than unwinding
// into C.

extern "C" {

NIVOR_EXPORT void nivor_video_set_listener(nivor_video_listener callback, void* context) noexcept {
  nivor::bridge::video::set_listener(callback, context);
}

NIVOR_EXPORT bool nivor_video_size(uint32_t* width, uint32_t* height) noexcept {
  return nivor::bridge::video::size(width, height);
}

NIVOR_EXPORT bool nivor_video_copy(uint8_t* destination, size_t length) noexcept {
  return nivor::bridge::video::copy(destination, length);
}

NIVOR_EXPORT bool nivor_video_copy_changes(uint8_t* destination, size_t length, bool whole, nivor_video_rect* areas,
                                           size_t capacity, size_t* count) noexcept {
  static_assert(sizeof(nivor_video_rect) == sizeof(nivor::bridge::video::Rect));
  if (areas == nullptr || capacity == 0 || count == nullptr) return false;
  // At most this many areas are taken at once; more are copied as the whole.
  constexpr size_t kMost = 64;
  nivor::bridge::video::Rect taken[kMost];
  size_t n = 0;
  if (!nivor::bridge::video::copy_changes(destination, length, whole, taken, capacity < kMost ? capacity : kMost, &n)) {
    return false;
  }
  for (size_t i = 0; i < n; ++i) areas[i] = nivor_video_rect{taken[i].x, taken[i].y, taken[i].width, taken[i].height};
  *count = n;
  return true;
}

}  // extern "C"
