/*
 * Detects a key frame by scanning for a 00 00 01 start code followed by NAL unit type 5, an IDR
 * slice.
 */
#include "nivor/host/h264.h"

namespace nivor::host::h264 {

bool is_keyframe(ByteView bytes) {
  if (bytes.size() < 4) return false;
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 0x1F) == 5) {
      return true;
    }
  }
  return false;
}

}  // namespace nivor::host::h264
