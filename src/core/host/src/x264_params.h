#pragma once

// Private: the encoder settings, shared with the benchmark's baseline so both
// run x264 the same way.

#include <cstdint>
#include <stdint.h>  // x264.h needs it first

#include <x264.h>

namespace nivor::host::x264_settings {

inline constexpr const char* kPreset = "veryfast";
inline constexpr int kFramesPerSecond = 30;

// x264 works in kbit/s; at least 1.
int kbps(std::uint32_t bits_per_second);

// Real time without reordering, baseline profile, average bit rate with a one
// second buffer, key frames only on request, parameter sets before every key
// frame, BT.709 video range in the VUI, NV12 input. Returns 0 or the status of
// the x264 call that refused.
int fill(x264_param_t& params, std::uint32_t width, std::uint32_t height,
         std::uint32_t bits_per_second);

// Sets the rate fields of `params` for a new average bit rate.
void set_rate(x264_param_t& params, std::uint32_t bits_per_second);

}  // namespace nivor::host::x264_settings
