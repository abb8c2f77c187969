#include "x264_params.h"

#include <algorithm>
#include <thread>

namespace nivor::host::x264_settings {

int kbps(std::uint32_t bits_per_second) {
  return static_cast<int>(std::max<std::uint32_t>(1, bits_per_second / 1000));
}

void set_rate(x264_param_t& params, std::uint32_t bits_per_second) {
  const int rate = kbps(bits_per_second);
  params.rc.i_rc_method = X264_RC_ABR;
  params.rc.i_bitrate = rate;
  params.rc.i_vbv_max_bitrate = rate;
  params.rc.i_vbv_buffer_size = rate;
}

int fill(x264_param_t& params, std::uint32_t width, std::uint32_t height,
         std::uint32_t bits_per_second) {
  if (int status = x264_param_default_preset(&params, kPreset, "zerolatency"); status < 0) {
    return status;
  }
  params.i_log_level = X264_LOG_NONE;
  params.i_width = static_cast<int>(width);
  params.i_height = static_cast<int>(height);
  params.i_csp = X264_CSP_NV12;
  params.i_fps_num = kFramesPerSecond;
  params.i_fps_den = 1;
  params.b_vfr_input = 0;
  // One slice a thread; each picture wakes every thread, which costs more
  // than a small change takes to code, so fewer than x264 would pick.
  params.i_threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads));
  params.i_bframe = 0;
  params.i_keyint_max = X264_KEYINT_MAX_INFINITE;
  params.i_scenecut_threshold = 0;
  params.b_intra_refresh = 0;
  params.rc.i_qp_max = kCoarsestQp;
  params.b_repeat_headers = 1;
  params.b_annexb = 1;
  params.b_aud = 0;
  // BT.709 in video range, as our colour conversion writes it.
  params.vui.i_colorprim = 1;
  params.vui.i_transfer = 1;
  params.vui.i_colmatrix = 1;
  params.vui.b_fullrange = 0;
  set_rate(params, bits_per_second);
  return x264_param_apply_profile(&params, "baseline");
}

}  // namespace nivor::host::x264_settings
