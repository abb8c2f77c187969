// Latency of a whole share on one computer, against its floor measured in
// the same run.
//
// Road: a private Xvfb (1920 x 1080 unless --share_width and --share_height
// say otherwise) on which a counter is drawn every
// 50 ms (--share_draw_every_ms) → the sharer's real X11 capture and ScreenShare worker (conversion,
// x264) → the running share's video sender → direct QUIC on loopback (the
// media path the sessions choose through the local rendezvous service and
// relay) → the viewer's receive task and decoder thread → the picture store.
// Share and join are the bridge's own (start, request, approve), called in
// process.
//
// The counter is 16 black or white 64 x 64 blocks and, below them, their
// complement, so a picture caught between two drawings is recognised and
// left out. It is read where the worker takes the picture off the screen,
// where it hands the converted picture to the encoder (the capture stamp:
// the worker stamps a frame just before encoding it) and in every published
// picture.
//
// Prints:
//   p50/p95_change_to_picture_ms  the drawing to the first published picture
//                                 that shows it (includes the worker's own
//                                 spacing of encodes)
//   p50_capture_to_picture_ms     the moment the worker starts taking the
//                                 picture off the screen to the published
//                                 picture
//   latency_ratio_vs_floor        p50_capture_to_picture_ms over the sum of
//                                 one frame's capture, conversion, encode and
//                                 decode, each measured alone on the same
//                                 screen in the same run (the target is at
//                                 most 1.3)
// and beside them the parts of the floor, how many drawings were shown,
// p50_encode_spacing_ms (between the worker's capture stamps) and
// p50/p95_pipeline_ms: capture stamp to published picture; the stamp comes
// after capture and conversion, so these hold neither.
// --share_timeline=1 prints when each drawing was captured, stamped and
// shown.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../bench_flags.h"
#include "../bench_stats.h"
#include "nivor/bridge/services/screen_output.h"
#include "nivor/bridge/video.h"
#include "nivor/host/color.h"
#include "nivor/host/encoder.h"
#include "nivor/host/x11.h"
#include "nivor/test_services/local_services.h"
#include "nivor/test_services/xvfb.h"
#include "nivor/viewer/decoder.h"
#include "drawn_counter.h"
#include "share_road.h"
#include "support/x_window.h"

namespace {

namespace ts = nivor::test_services;
using namespace nivor;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Time the road is given to show the last drawing.
constexpr auto kDrain = 1500ms;
// How long the floor waits for the capture to see one drawing.
constexpr auto kDamageWait = 10s;

constexpr std::uint32_t kBackground = 0x808080;

// The screen's size (--share_width, --share_height).
int g_width = 1920;
int g_height = 1080;
int g_frames = 120;
int g_draw_every_ms = 50;
int g_timeline_lines = 0;
std::string g_failure;

struct Figures {
  double capture_ms = 0;
  double convert_ms = 0;
  double encode_ms = 0;
  double decode_ms = 0;
  double p50_change = 0;
  double p95_change = 0;
  double p50_pipeline = 0;
  double p95_pipeline = 0;
  double p50_spacing = 0;
  double p50_from_capture = 0;
  std::size_t drawn = 0;
  std::size_t shown = 0;
  std::string path;
} g_figures;

double ms_between(Steady::time_point from, Steady::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

using nivor::bench::counter_of_rgba;
using nivor::bench::draw_counter;
using nivor::bench::percentile;
using nivor::bench::read_counter;

std::optional<std::uint16_t> counter_of_nv12(ByteView nv12, std::uint32_t width, std::uint32_t height) {
  if (nv12.size() < static_cast<std::size_t>(width) * height) return std::nullopt;
  return read_counter([&](int x, int y) { return nv12[static_cast<std::size_t>(y) * width + x] >= 128; });
}

// When each counter value was drawn, taken from the screen, stamped for
// encoding and published.
struct Timeline {
  std::mutex mutex;
  std::map<std::uint16_t, Steady::time_point> drawn;
  std::map<std::uint16_t, Steady::time_point> captured;
  std::map<std::uint16_t, Steady::time_point> stamped;
  std::map<std::uint16_t, Steady::time_point> published;

  void note(std::map<std::uint16_t, Steady::time_point>& at, std::uint16_t value, Steady::time_point when) {
    std::lock_guard lock(mutex);
    at.emplace(value, when);  // the first time counts
  }
} g_timeline;

// The worker's encoder with the moment of each capture stamp noted: the
// worker stamps the frame right before it calls encode.
class StampedEncoder final : public host::Encoder {
 public:
  explicit StampedEncoder(host::EncoderPtr inner) : inner_(std::move(inner)) {}
  std::uint32_t width() const override { return inner_->width(); }
  std::uint32_t height() const override { return inner_->height(); }
  std::uint32_t bit_rate() const override { return inner_->bit_rate(); }
  void set_bit_rate(std::uint32_t bits) override { inner_->set_bit_rate(bits); }
  std::expected<std::vector<Bytes>, host::HostError> encode(ByteView nv12, std::uint32_t capture_ms,
                                                             bool force_keyframe) override {
    const auto now = Steady::now();
    if (auto value = counter_of_nv12(nv12, width(), height())) g_timeline.note(g_timeline.stamped, *value, now);
    return inner_->encode(nv12, capture_ms, force_keyframe);
  }

 private:
  host::EncoderPtr inner_;
};

// The worker's capture with the moment each picture is taken from the screen
// noted (before the copy starts).
class TimedCapture final : public host::ScreenCapture {
 public:
  explicit TimedCapture(host::ScreenCapturePtr inner) : inner_(std::move(inner)) {}
  std::expected<host::NextPicture, host::HostError> next(std::chrono::milliseconds wait) override {
    return inner_->next(wait);
  }
  void wake() override { inner_->wake(); }
  std::expected<void, host::HostError> compose(host::Picture& picture) override {
    const auto now = Steady::now();
    if (auto composed = inner_->compose(picture); !composed) return composed;
    note(picture, now);
    return {};
  }
  std::expected<host::Composed, host::HostError> update(host::Picture& picture) override {
    const auto now = Steady::now();
    auto composed = inner_->update(picture);
    if (composed) note(picture, now);
    return composed;
  }
  host::DisplayArea area() const override { return inner_->area(); }

 private:
  static void note(const host::Picture& picture, Steady::time_point now) {
    if (auto value = counter_of_rgba(picture.pixels, picture.width, picture.height)) {
      g_timeline.note(g_timeline.captured, *value, now);
    }
  }

  host::ScreenCapturePtr inner_;
};

class TimedSource final : public host::CaptureSource {
 public:
  explicit TimedSource(std::shared_ptr<host::CaptureSource> inner) : inner_(std::move(inner)) {}
  std::expected<host::ScreenCapturePtr, host::HostError> open(std::optional<std::uint32_t> wanted) override {
    auto opened = inner_->open(wanted);
    if (!opened) return std::unexpected(opened.error());
    return host::ScreenCapturePtr(std::make_unique<TimedCapture>(std::move(*opened)));
  }
  std::vector<host::DisplayInfo> displays() override { return inner_->displays(); }

 private:
  std::shared_ptr<host::CaptureSource> inner_;
};

std::expected<host::EncoderPtr, host::HostError> stamped_encoder(std::uint32_t width, std::uint32_t height,
                                                                 std::uint32_t bits) {
  auto inner = host::open_x264_encoder(width, height, bits);
  if (!inner) return std::unexpected(inner.error());
  return host::EncoderPtr(std::make_unique<StampedEncoder>(std::move(*inner)));
}

// Called on the decoder thread after each publish (the picture lock is free).
void on_published(void*) {
  const auto now = Steady::now();
  static Bytes pixels;
  std::uint32_t width = 0, height = 0;
  if (!bridge::video::size(&width, &height)) return;
  pixels.resize(static_cast<std::size_t>(width) * height * 4);
  if (!bridge::video::copy(pixels.data(), pixels.size())) return;
  if (auto value = counter_of_rgba(pixels, width, height)) g_timeline.note(g_timeline.published, *value, now);
}

// Capture, conversion, encode and decode of one frame, each alone, on the
// same screen as the road.
void measure_floor(nivor::testing::TestWindow& window, const std::string& display, int frames) {
  auto source = host::x11::capture_source(display);
  auto capture = source->open(std::nullopt);
  if (!capture) throw std::runtime_error("no capture: " + capture.error().text());
  auto encoder = host::open_x264_encoder(g_width, g_height, host::bit_rate(g_width, g_height));
  auto decoder = viewer::open_video_decoder();
  if (!encoder || !decoder) throw std::runtime_error("no encoder or decoder");
  std::vector<double> capture_ms, convert_ms, encode_ms, decode_ms;
  std::vector<Bytes> units;
  host::Picture picture;
  Bytes nv12;
  // The first capture is the whole screen's first picture: not counted.
  (void)(*capture)->next(16ms);
  for (int i = 0; i <= frames; ++i) {
    draw_counter(window, static_cast<std::uint16_t>(40000 + i));
    const auto deadline = Steady::now() + kDamageWait;
    for (;;) {
      auto next = (*capture)->next(16ms);
      if (!next) throw std::runtime_error("capture failed: " + next.error().text());
      if (*next == host::NextPicture::new_picture) break;
      if (Steady::now() > deadline) throw std::runtime_error("the capture did not see the drawing");
    }
    const auto t0 = Steady::now();
    if (auto composed = (*capture)->compose(picture); !composed) {
      throw std::runtime_error("capture failed: " + composed.error().text());
    }
    const auto t1 = Steady::now();
    host::color::to_nv12(picture, nv12);
    const auto t2 = Steady::now();
    auto out = (*encoder)->encode(nv12, static_cast<std::uint32_t>(i * 50), i == 0);
    const auto t3 = Steady::now();
    if (!out) throw std::runtime_error("encoding failed: " + out.error().text());
    Bytes unit;
    for (const Bytes& u : *out) unit.insert(unit.end(), u.begin(), u.end());
    units.push_back(std::move(unit));
    if (i == 0) continue;  // the key frame is not the common case
    capture_ms.push_back(ms_between(t0, t1));
    convert_ms.push_back(ms_between(t1, t2));
    encode_ms.push_back(ms_between(t2, t3));
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto t0 = Steady::now();
    auto pictures = (*decoder)->decode(units[i]);
    const auto t1 = Steady::now();
    if (!pictures) throw std::runtime_error("decoding failed: " + pictures.error().text());
    if (i > 0) decode_ms.push_back(ms_between(t0, t1));
  }
  g_figures.capture_ms = percentile(capture_ms, 0.5);
  g_figures.convert_ms = percentile(convert_ms, 0.5);
  g_figures.encode_ms = percentile(encode_ms, 0.5);
  g_figures.decode_ms = percentile(decode_ms, 0.5);
}

void run_share(nivor::testing::TestWindow& window, int frames) {
  ts::LocalServices services(ts::shared_ca());
  nivor::bench::ShareRoad road;
  road.open(services, [] {
    host::ShareParts parts = bridge::services::video::default_share_parts();
    parts.source = std::make_shared<TimedSource>(std::move(parts.source));
    parts.encoders = stamped_encoder;
    return parts;
  });
  g_figures.path = road.path();

  bridge::video::set_listener(&on_published, nullptr);
  auto next = Steady::now();
  for (int i = 1; i <= frames; ++i) {
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(g_draw_every_ms);
    const auto value = static_cast<std::uint16_t>(i);
    g_timeline.note(g_timeline.drawn, value, Steady::now());
    draw_counter(window, value);
  }
  std::this_thread::sleep_for(kDrain);
  bridge::video::set_listener(nullptr, nullptr);
  road.close();
}

void summarise() {
  std::lock_guard lock(g_timeline.mutex);
  std::vector<double> change, pipeline, from_capture;
  for (const auto& [value, drawn] : g_timeline.drawn) {
    const auto shown = g_timeline.published.find(value);
    if (shown == g_timeline.published.end()) continue;
    change.push_back(ms_between(drawn, shown->second));
    const auto stamped = g_timeline.stamped.find(value);
    if (stamped != g_timeline.stamped.end()) pipeline.push_back(ms_between(stamped->second, shown->second));
    const auto captured = g_timeline.captured.find(value);
    if (captured != g_timeline.captured.end()) from_capture.push_back(ms_between(captured->second, shown->second));
  }
  std::vector<Steady::time_point> stamps;
  for (const auto& [value, drawn] : g_timeline.drawn) {
    const auto stamped = g_timeline.stamped.find(value);
    const auto shown = g_timeline.published.find(value);
    if (stamped != g_timeline.stamped.end()) stamps.push_back(stamped->second);
    if (g_timeline_lines) {
      // Per drawing: when it was taken off the screen, stamped and shown; -1 for never.
      const auto captured = g_timeline.captured.find(value);
      const auto after = [&](const auto& at, const auto& end) { return at == end ? -1.0 : ms_between(drawn, at->second); };
      std::printf("counter %u captured_after_ms %.1f stamped_after_ms %.1f shown_after_ms %.1f\n", value,
                  after(captured, g_timeline.captured.end()), after(stamped, g_timeline.stamped.end()),
                  after(shown, g_timeline.published.end()));
    }
  }
  std::sort(stamps.begin(), stamps.end());
  std::vector<double> spacing;
  for (std::size_t i = 1; i < stamps.size(); ++i) spacing.push_back(ms_between(stamps[i - 1], stamps[i]));
  g_figures.p50_spacing = percentile(spacing, 0.5);
  g_figures.drawn = g_timeline.drawn.size();
  g_figures.shown = change.size();
  g_figures.p50_change = percentile(change, 0.5);
  g_figures.p95_change = percentile(change, 0.95);
  g_figures.p50_pipeline = percentile(pipeline, 0.5);
  g_figures.p95_pipeline = percentile(pipeline, 0.95);
  g_figures.p50_from_capture = percentile(from_capture, 0.5);
}

void BM_ShareRoad(benchmark::State& state) {
  for (auto _ : state) {
    try {
      ts::Xvfb xvfb(ts::XvfbOptions{g_width, g_height});
      // Capture on the sharing side reads $DISPLAY.
      ::setenv("DISPLAY", xvfb.display().c_str(), 1);
      nivor::testing::TestWindow window(xvfb.display(), 0, 0, g_width, g_height, kBackground);
      measure_floor(window, xvfb.display(), std::min(g_frames, 30));
      run_share(window, g_frames);
      summarise();
    } catch (const std::exception& e) {
      g_failure = e.what();
      state.SkipWithError(g_failure.c_str());
    }
  }
  state.counters["p50_pipeline_ms"] = g_figures.p50_pipeline;
}
BENCHMARK(BM_ShareRoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  nivor::bench::take_flag(argc, argv, "--share_width", g_width, 1100);
  nivor::bench::take_flag(argc, argv, "--share_height", g_height, 320);
  nivor::bench::take_flag(argc, argv, "--share_frames", g_frames, 2);
  nivor::bench::take_flag(argc, argv, "--share_timeline", g_timeline_lines, 0);
  nivor::bench::take_flag(argc, argv, "--share_draw_every_ms", g_draw_every_ms, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_failure.empty()) {
    std::fprintf(stderr, "share_bench: %s\n", g_failure.c_str());
    return 1;
  }
  const double floor = g_figures.capture_ms + g_figures.convert_ms + g_figures.encode_ms + g_figures.decode_ms;
  std::cout << std::endl;  // ends the reporter's last colour code on its own line
  std::printf("media_path: %s\n", g_figures.path.c_str());
  std::printf("capture_ms_alone: %.3f\n", g_figures.capture_ms);
  std::printf("convert_ms_alone: %.3f\n", g_figures.convert_ms);
  std::printf("encode_ms_alone: %.3f\n", g_figures.encode_ms);
  std::printf("decode_ms_alone: %.3f\n", g_figures.decode_ms);
  std::printf("changes_drawn: %zu\n", g_figures.drawn);
  std::printf("changes_shown: %zu\n", g_figures.shown);
  std::printf("p50_encode_spacing_ms: %.3f\n", g_figures.p50_spacing);
  std::printf("p50_change_to_picture_ms: %.3f\n", g_figures.p50_change);
  std::printf("p95_change_to_picture_ms: %.3f\n", g_figures.p95_change);
  std::printf("p50_pipeline_ms: %.3f\n", g_figures.p50_pipeline);
  std::printf("p95_pipeline_ms: %.3f\n", g_figures.p95_pipeline);
  std::printf("p50_capture_to_picture_ms: %.3f\n", g_figures.p50_from_capture);
  std::printf("latency_ratio_vs_floor: %.3f\n", floor > 0 ? g_figures.p50_from_capture / floor : 0.0);
  return 0;
}
