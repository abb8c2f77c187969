// Per-frame cost of our sharing and viewing media paths against baselines
// that call the same libraries directly with the same settings:
//   encode: our BGRA -> NV12 conversion and Encoder, against libyuv's
//           ARGBToNV12 and x264_encoder_encode;
//   decode: our VideoDecoder (unit parsing, libavcodec, RGBA conversion),
//           against libavcodec with the same settings fed the raw unit plus
//           libyuv's conversion; also libavcodec with slice threads, which
//           we do not use because they hide damage;
//   convert: our exact I420 -> RGBA conversion (on the path it takes, named
//           as convert_path, and on 256-bit vectors by name) against
//           libyuv's I420ToARGBMatrix with its approximate BT.709 constants;
//   shrink: the viewer's shrink of a 1280x800 picture to a 1000x625 window
//           (on the path it takes, as shrink_path) against its scalar path.
// Both sides hand out a fresh picture buffer per frame, as a decoder must,
// and neither clears it first: each is written whole.
// Prints ms per frame and our ratio to the baseline (lower is better):
// medians over every frame of --media_repeats runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <x264.h>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include "../bench_flags.h"
#include "../bench_stats.h"
#include "nivor/host/color.h"
#include "nivor/host/encoder.h"
#include "nivor/viewer/color.h"
#include "nivor/viewer/decoder.h"
#include "nivor/viewer/shrink.h"
#include "support/screen_content.h"
#include "x264_params.h"

namespace {

using namespace nivor;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::uint32_t kBitRate = 4'000'000;

int g_frames = 30;
int g_repeats = 3;

const std::vector<host::Picture>& screens() {
  static const auto all = [] {
    std::vector<host::Picture> out;
    for (int i = 0; i < g_frames; ++i) out.push_back(testing::synthetic_screen(kWidth, kHeight, i));
    return out;
  }();
  return all;
}

// The stream both decoders read: our encoder's units, the first a key frame.
const std::vector<Bytes>& units() {
  static const auto all = [] {
    std::vector<Bytes> out;
    auto encoder = host::open_x264_encoder(kWidth, kHeight, kBitRate);
    if (!encoder) return out;
    Bytes nv12;
    for (const auto& screen : screens()) {
      host::color::to_nv12(screen, nv12);
      auto encoded = (*encoder)->encode(nv12, 0, false);
      if (encoded) {
        for (auto& unit : *encoded) out.push_back(std::move(unit));
      }
    }
    return out;
  }();
  return all;
}

// Per-frame samples, milliseconds. Ours and the baseline run alternately on
// the same frame, so load from elsewhere on the machine hits both alike; the
// figures are medians.
// In decoding and conversion, which side goes first turns with each frame:
// the first after the other's run finds the caches and the allocator in a
// different state.
struct Samples {
  std::vector<double> ours;
  std::vector<double> baseline;
};
Samples g_encode;
Samples g_decode;
std::vector<double> g_decode_slice_threads;
Samples g_convert;
std::vector<double> g_convert_avx2;
Samples g_shrink;

template <class F>
double time_ms(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs the steps once each, starting with step `first` (modulo their count).
template <class... Steps>
void in_turn(std::size_t first, Steps&&... steps) {
  const std::function<void()> all[] = {std::forward<Steps>(steps)...};
  for (std::size_t k = 0; k < sizeof...(Steps); ++k) all[(first + k) % sizeof...(Steps)]();
}

struct X264Closer {
  void operator()(x264_t* encoder) const { x264_encoder_close(encoder); }
};

// x264 with our settings, fed libyuv's NV12 (libyuv's "ARGB" is B, G, R, A in
// memory: our capture layout).
class BaselineEncoder {
 public:
  bool open() {
    x264_param_t params;
    if (host::x264_settings::fill(params, kWidth, kHeight) < 0) return false;
    encoder_.reset(x264_encoder_open(&params));
    x264_param_cleanup(&params);
    nv12_.resize(std::size_t{kWidth} * kHeight * 3 / 2);
    return encoder_ != nullptr;
  }
  void encode(const host::Picture& screen, std::int64_t pts) {
    std::uint8_t* y = nv12_.data();
    std::uint8_t* uv = y + std::size_t{kWidth} * kHeight;
    libyuv::ARGBToNV12(screen.pixels.data(), kWidth * 4, y, kWidth, uv, kWidth, kWidth, kHeight);
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    in.img.plane[0] = y;
    in.img.i_stride[0] = kWidth;
    in.img.plane[1] = uv;
    in.img.i_stride[1] = kWidth;
    in.i_pts = pts;
    in.i_qpplus1 = rate_.choose(y, static_cast<std::uint32_t>(pts), false) + 1;
    in.prop.mb_info = rate_.block_info();
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(encoder_.get(), &nals, &count, &in, &out);
    benchmark::DoNotOptimize(size);
    if (size > 0) rate_.coded(static_cast<std::size_t>(size), out.b_keyframe != 0);
  }

 private:
  std::unique_ptr<x264_t, X264Closer> encoder_;
  host::x264_settings::RateKeeper rate_{kWidth, kHeight, kBitRate};
  Bytes nv12_;
};

// libavcodec with our decoder's settings, fed the raw unit, converted by libyuv
// into a fresh RGBA buffer (not cleared, like ours).
class BaselineDecoder {
 public:
  explicit BaselineDecoder(bool slice_threads) : slice_threads_(slice_threads) {}
  ~BaselineDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  bool open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (context_ == nullptr) return false;
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context_->err_recognition |= AV_EF_EXPLODE;
    if (slice_threads_) {
      context_->thread_type = FF_THREAD_SLICE;
      context_->thread_count = 0;
    } else {
      context_->thread_count = 1;
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    return avcodec_open2(context_, codec, nullptr) == 0 && packet_ && frame_;
  }
  void decode(const Bytes& unit) {
    av_new_packet(packet_, static_cast<int>(unit.size()));
    std::memcpy(packet_->data, unit.data(), unit.size());
    avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    while (avcodec_receive_frame(context_, frame_) == 0) {
      PixelBytes rgba(static_cast<std::size_t>(frame_->width) * frame_->height * 4);
      libyuv::I420ToARGBMatrix(frame_->data[0], frame_->linesize[0], frame_->data[2], frame_->linesize[2],
                               frame_->data[1], frame_->linesize[1], rgba.data(), frame_->width * 4,
                               &libyuv::kYvuH709Constants, frame_->width, frame_->height);
      benchmark::DoNotOptimize(rgba.data());
      av_frame_unref(frame_);
    }
  }

 private:
  bool slice_threads_;
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

void BM_Encode(benchmark::State& state) {
  auto ours = host::open_x264_encoder(kWidth, kHeight, kBitRate);
  BaselineEncoder baseline;
  if (!ours || !baseline.open()) {
    state.SkipWithError("an encoder did not open");
    return;
  }
  Bytes nv12;
  std::size_t i = 0;
  for (auto _ : state) {
    const host::Picture& screen = screens()[i % screens().size()];
    g_encode.ours.push_back(time_ms([&] {
      host::color::to_nv12(screen, nv12);
      auto out = (*ours)->encode(nv12, static_cast<std::uint32_t>(i), false);
      benchmark::DoNotOptimize(out);
    }));
    g_encode.baseline.push_back(time_ms([&] { baseline.encode(screen, static_cast<std::int64_t>(i)); }));
    ++i;
  }
}

void BM_Decode(benchmark::State& state) {
  auto ours = viewer::LibavDecoder::open();
  BaselineDecoder baseline(false);
  BaselineDecoder threaded(true);
  if (!ours || !baseline.open() || !threaded.open() || units().empty()) {
    state.SkipWithError("no decoder or no stream");
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const Bytes& unit = units()[i % units().size()];
    in_turn(
        i,
        [&] {
          g_decode.ours.push_back(time_ms([&] {
            auto pictures = (*ours)->decode(unit);
            if (!pictures || pictures->size() != 1) state.SkipWithError("decoding failed");
            benchmark::DoNotOptimize(pictures);
          }));
        },
        [&] { g_decode.baseline.push_back(time_ms([&] { baseline.decode(unit); })); });
    // Outside the turn: taking turns with it, ours came after its threads
    // twice as often as the baseline did.
    g_decode_slice_threads.push_back(time_ms([&] { threaded.decode(unit); }));
    ++i;
  }
}

// I420 planes of a screen, as the decoder hands them over.
struct I420 {
  Bytes y, cb, cr;
};

I420 planes_of(const host::Picture& screen) {
  Bytes nv12;
  host::color::to_nv12(screen, nv12);
  const std::size_t luma = std::size_t{kWidth} * kHeight;
  I420 out{Bytes(nv12.begin(), nv12.begin() + luma), Bytes(luma / 4), Bytes(luma / 4)};
  for (std::size_t i = 0; i < luma / 4; ++i) {
    out.cb[i] = nv12[luma + 2 * i];
    out.cr[i] = nv12[luma + 2 * i + 1];
  }
  return out;
}

void BM_Convert(benchmark::State& state) {
  std::vector<I420> frames;
  for (const auto& screen : screens()) frames.push_back(planes_of(screen));
  std::size_t i = 0;
  for (auto _ : state) {
    const I420& f = frames[i % frames.size()];
    const viewer::YuvSource source{f.y.data(), f.y.size(), kWidth, f.cb.data(), f.cb.size(), kWidth / 2,
                                   f.cr.data(), f.cr.size(), kWidth / 2, kWidth, kHeight};
    in_turn(
        i,
        [&] {
          g_convert.ours.push_back(time_ms([&] {
            auto rgba = viewer::color::to_rgba(source);
            benchmark::DoNotOptimize(rgba);
          }));
        },
        [&] {
          g_convert_avx2.push_back(time_ms([&] {
            auto rgba = viewer::color::to_rgba(source, viewer::color::Path::avx2);
            benchmark::DoNotOptimize(rgba);
          }));
        },
        [&] {
          g_convert.baseline.push_back(time_ms([&] {
            // libyuv's "ARGB" is B, G, R, A in memory: Cr for Cb and the
            // swapped constants give R, G, B, A.
            PixelBytes rgba(std::size_t{kWidth} * kHeight * 4);
            libyuv::I420ToARGBMatrix(f.y.data(), kWidth, f.cr.data(), kWidth / 2, f.cb.data(), kWidth / 2,
                                     rgba.data(), kWidth * 4, &libyuv::kYvuH709Constants, kWidth, kHeight);
            benchmark::DoNotOptimize(rgba.data());
          }));
        });
    ++i;
  }
}

void BM_Shrink(benchmark::State& state) {
  constexpr std::uint32_t kSourceWidth = 1280, kSourceHeight = 800, kShrunkWidth = 1000, kShrunkHeight = 625;
  std::vector<viewer::Picture> pictures;
  for (int i = 0; i < g_frames; ++i) {
    const host::Picture screen = testing::synthetic_screen(kSourceWidth, kSourceHeight, i);
    pictures.push_back(
        viewer::Picture{PixelBytes(screen.pixels.begin(), screen.pixels.end()), kSourceWidth, kSourceHeight});
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const viewer::Picture& picture = pictures[i % pictures.size()];
    in_turn(
        i,
        [&] {
          g_shrink.ours.push_back(time_ms([&] {
            auto shrunk = viewer::shrink::filter(picture, kShrunkWidth, kShrunkHeight);
            benchmark::DoNotOptimize(shrunk.pixels.data());
          }));
        },
        [&] {
          g_shrink.baseline.push_back(time_ms([&] {
            auto shrunk = viewer::shrink::filter(picture, kShrunkWidth, kShrunkHeight, viewer::shrink::Path::scalar);
            benchmark::DoNotOptimize(shrunk.pixels.data());
          }));
        });
    ++i;
  }
}

using nivor::bench::median;

double ratio(double ours, double baseline) { return baseline > 0 ? ours / baseline : 0.0; }

}  // namespace

int main(int argc, char** argv) {
  nivor::bench::take_flag(argc, argv, "--media_frames", g_frames);
  nivor::bench::take_flag(argc, argv, "--media_repeats", g_repeats);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  screens();
  units();
  benchmark::RegisterBenchmark("BM_Encode", BM_Encode)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(g_repeats);
  benchmark::RegisterBenchmark("BM_Decode", BM_Decode)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(g_repeats);
  benchmark::RegisterBenchmark("BM_Convert", BM_Convert)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(g_repeats);
  benchmark::RegisterBenchmark("BM_Shrink", BM_Shrink)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(g_repeats);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double encode = median(g_encode.ours);
  const double decode = median(g_decode.ours);
  std::fflush(stdout);
  std::cout << std::endl;  // ends the reporter's last colour code on its own line
  std::printf("encode_ms_per_frame: %.3f\n", encode);
  std::printf("encode_ratio_vs_baseline: %.3f\n", ratio(encode, median(g_encode.baseline)));
  std::printf("decode_ms_per_frame: %.3f\n", decode);
  std::printf("decode_ratio_vs_baseline: %.3f\n", ratio(decode, median(g_decode.baseline)));
  std::printf("decode_slice_threads_ms_per_frame: %.3f\n", median(g_decode_slice_threads));
  const double convert = median(g_convert.ours);
  std::printf("convert_ms_per_frame: %.3f\n", convert);
  std::printf("convert_libyuv_ms_per_frame: %.3f\n", median(g_convert.baseline));
  // The 256-bit path named, whichever path is chosen.
  std::printf("convert_avx2_ms_per_frame: %.3f\n", median(g_convert_avx2));
  std::printf("convert_path: %s\n", viewer::color::path_name(viewer::color::chosen_path()));
  std::printf("convert_ratio_vs_libyuv: %.3f\n", ratio(convert, median(g_convert.baseline)));
  const double shrunk = median(g_shrink.ours);
  std::printf("shrink_ms_per_frame: %.3f\n", shrunk);
  std::printf("shrink_scalar_ms_per_frame: %.3f\n", median(g_shrink.baseline));
  std::printf("shrink_path: %s\n",
              viewer::shrink::chosen_path() == viewer::shrink::Path::avx2 ? "avx2" : "scalar");
  std::printf("shrink_ratio_vs_scalar: %.3f\n", ratio(shrunk, median(g_shrink.baseline)));
  return 0;
}
