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

}  // extern "C"
