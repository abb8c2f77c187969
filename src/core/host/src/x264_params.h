#pragma once

// Private: the encoder settings, shared with the benchmark's baseline so both
// run x264 the same way.

#include <cstdint>
#include <stdint.h>  // x264.h needs it first

#include <x264.h>

namespace nivor::host::x264_settings {

inline constexpr const char* kPreset = "veryfast";
inline constexpr int kFramesPerSecond = 30;
// No picture is coded coarser than this, whatever the rate and buffer allow:
// about 32 dB on screen content, where a key frame squeezed into what is left
// of the buffer after the previous one came out at 10 to 18 dB. A frame that
// needs more bits than the rate gives is sent late, and pacing holds back
// the frames after it, rather than sent unreadable.
inline constexpr int kCoarsestQp = 36;
// Slice threads at most: one per processor up to this.
inline constexpr unsigned kMostThreads = 4;

// x264 works in kbit/s; at least 1.
int kbps(std::uint32_t bits_per_second);

// Real time without reordering, baseline profile, average bit rate with a one
// second buffer, quantiser at most kCoarsestQp, one slice thread per
// processor up to kMostThreads, key frames only on request,
// parameter sets before every key frame, BT.709 video range in the VUI, NV12
// input. Returns 0 or the status of the x264 call that refused.
int fill(x264_param_t& params, std::uint32_t width, std::uint32_t height,
         std::uint32_t bits_per_second);

// Sets the rate fields of `params` for a new average bit rate.
void set_rate(x264_param_t& params, std::uint32_t bits_per_second);

}  // namespace nivor::host::x264_settings
