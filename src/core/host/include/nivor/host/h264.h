#pragma once

#include "nivor/base/bytes.h"

namespace nivor::host::h264 {

// True when the Annex-B bytes hold an IDR slice: 00 00 01 followed by a NAL
// header whose type (low five bits) is 5. A four-byte start code matches at
// its last three bytes.
bool is_keyframe(ByteView bytes);

}  // namespace nivor::host::h264
