// Screen capture as the worker does it (grab of a 1080p X11 screen with the
// cursor drawn in, then NV12) against ffmpeg's x11grab reading the same
// display into NV12, for the same number of frames in the same run. ffmpeg's
// start-up is taken out by timing it for N and for 2N frames.

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "../bench_flags.h"
#include "../bench_stats.h"
#include "nivor/host/color.h"
#include "nivor/host/screen_share.h"
#include "nivor/host/x11.h"
#include "nivor/test_services/xvfb.h"

namespace {

using namespace nivor;

int g_frames = 120;
std::unique_ptr<test_services::Xvfb> g_xvfb;
std::vector<double> g_ours;  // ms per frame, one figure per benchmark run

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Something on the screen besides the root window: a few coloured windows.
void paint_screen(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  for (int i = 0; i < 12; ++i) {
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {0x102030u * static_cast<std::uint32_t>(i + 1) & 0xFFFFFF, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(60 + i * 140),
                      static_cast<std::int16_t>(40 + i * 70), 420, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, w);
  }
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  // The windows live as long as this connection: keep it for the run.
  static std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> keep(c, xcb_disconnect);
}

void BM_Capture(benchmark::State& state) {
  auto capture = host::x11::capture_source(g_xvfb->display())->open(std::nullopt);
  if (!capture) {
    state.SkipWithError(capture.error().text().c_str());
    return;
  }
  host::Picture picture;
  Bytes nv12;
  for (auto _ : state) {
    const double start = now_ms();
    for (int i = 0; i < g_frames; ++i) {
      if (auto composed = (*capture)->compose(picture); !composed) {
        state.SkipWithError(composed.error().text().c_str());
        return;
      }
      host::crop_to_even(picture);
      host::color::to_nv12(picture, nv12);
      benchmark::DoNotOptimize(nv12.data());
    }
    g_ours.push_back((now_ms() - start) / g_frames);
  }
}

double ffmpeg_run_ms(int frames) {
  const double start = now_ms();
  // Passthrough: every grabbed picture is one output frame, none repeated
  // to fill the nominal rate.
  test_services::run_on_display(
      g_xvfb->display(),
      {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "10000", "-video_size", "1920x1080",
       "-i", g_xvfb->display(), "-fps_mode", "passthrough", "-frames:v", std::to_string(frames), "-pix_fmt", "nv12",
       "-f", "rawvideo", "-y", "/dev/null"},
      {}, 600'000);
  return now_ms() - start;
}

double ffmpeg_ms_per_frame() {
  std::vector<double> per_frame;
  for (int repeat = 0; repeat < 3; ++repeat) {
    const double once = ffmpeg_run_ms(g_frames);
    const double twice = ffmpeg_run_ms(2 * g_frames);
    const double difference = (twice - once) / g_frames;
    per_frame.push_back(difference > 0 ? difference : twice / (2 * g_frames));
  }
  std::sort(per_frame.begin(), per_frame.end());
  return per_frame[per_frame.size() / 2];
}

using nivor::bench::median;

}  // namespace

int main(int argc, char** argv) {
  nivor::bench::take_flag(argc, argv, "--capture_frames", g_frames);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_xvfb = std::make_unique<test_services::Xvfb>();
  paint_screen(g_xvfb->display());

  benchmark::RegisterBenchmark("BM_Capture", BM_Capture)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double ours = median(g_ours);
  const double ffmpeg = ffmpeg_ms_per_frame();
  std::fflush(stdout);
  std::cout << std::endl;  // ends the reporter's last colour code on its own line
  std::printf("capture_ms_per_frame: %.3f\n", ours);
  std::printf("capture_ffmpeg_ms_per_frame: %.3f\n", ffmpeg);
  std::printf("capture_ratio_vs_ffmpeg: %.3f\n", ffmpeg > 0 ? ours / ffmpeg : 0.0);
  g_xvfb.reset();
  return 0;
}
