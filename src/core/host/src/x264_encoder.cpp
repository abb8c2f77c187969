#include <cstdint>
#include <cstring>
#include <limits>

#include <x264.h>

#include "nivor/base/result.h"
#include "nivor/host/encoder.h"
#include "x264_params.h"

namespace nivor::host {

namespace {

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

struct X264Deleter {
  void operator()(x264_t* handle) const { x264_encoder_close(handle); }
};
using X264Handle = std::unique_ptr<x264_t, X264Deleter>;

// A NAL unit of x264's Annex-B output without its 3- or 4-byte start code.
ByteView nal_body(const x264_nal_t& nal) {
  ByteView payload(nal.p_payload, static_cast<std::size_t>(nal.i_payload));
  std::size_t i = 0;
  while (i < payload.size() && payload[i] == 0) ++i;
  if (i >= 2 && i < payload.size() && payload[i] == 1) return payload.subspan(i + 1);
  return payload;
}

void append_unit(Bytes& out, ByteView body) {
  out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
  out.insert(out.end(), body.begin(), body.end());
}

class X264Encoder final : public Encoder {
 public:
  X264Encoder(X264Handle handle, std::uint32_t width, std::uint32_t height, std::uint32_t bit_rate,
              Bytes sps, Bytes pps)
      : handle_(std::move(handle)),
        rate_(width, height, bit_rate),
        width_(width),
        height_(height),
        bit_rate_(bit_rate),
        sps_(std::move(sps)),
        pps_(std::move(pps)) {}

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  std::uint32_t bit_rate() const override { return bit_rate_; }

  void set_bit_rate(std::uint32_t rate) override {
    const double current = bit_rate_ == 0 ? 1.0 : static_cast<double>(bit_rate_);
    const double ratio = static_cast<double>(rate) / current;
    if (ratio >= 0.95 && ratio <= 1.05) return;
    rate_.set_rate(rate);
    bit_rate_ = rate;
  }

  std::expected<std::vector<Bytes>, HostError> encode(ByteView nv12, std::uint32_t capture_ms,
                                                      bool force_keyframe) override {
    const std::size_t luma = std::size_t{width_} * height_;
    const std::size_t chroma = std::size_t{width_} * (height_ / 2);
    if (nv12.size() < luma) return fail(HostError::failed("filling a picture buffer", 0));
    const std::uint8_t* planes = nv12.data();
    if (nv12.size() < luma + chroma) {
      // Rows the caller did not supply read as neutral grey.
      padded_.assign(luma + chroma, 128);
      std::memcpy(padded_.data(), nv12.data(), nv12.size());
      planes = padded_.data();
    }

    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    in.img.plane[0] = const_cast<std::uint8_t*>(planes);
    in.img.i_stride[0] = static_cast<int>(width_);
    in.img.plane[1] = const_cast<std::uint8_t*>(planes + luma);
    in.img.i_stride[1] = static_cast<int>(width_);
    in.i_type = force_keyframe ? X264_TYPE_IDR : X264_TYPE_AUTO;
    in.i_pts = static_cast<std::int64_t>(submitted_++);
    in.i_qpplus1 = rate_.choose(planes, capture_ms, force_keyframe) + 1;
    // Ours, and left without a free call: x264's last slice thread clears its
    // pointer on that call while the other slices may still read it.
    in.prop.mb_info = rate_.block_info();

    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(handle_.get(), &nals, &count, &in, &out);
    if (size < 0) {
      rate_.forget();
      return fail(HostError::failed("encoding", size));
    }
    rate_.coded(static_cast<std::size_t>(size), out.b_keyframe != 0);

    std::vector<Bytes> units;
    if (size == 0 || count <= 0) return units;  // dropped or held back: not a failure
    units.push_back(build_unit(std::span(nals, static_cast<std::size_t>(count)),
                               static_cast<std::size_t>(size)));
    return units;
  }

 private:
  // x264 puts an SEI between the parameter sets and the slice and uses 3-byte
  // start codes for slices; the unit is rebuilt in our own order and framing.
  Bytes build_unit(std::span<const x264_nal_t> nals, std::size_t size) {
    bool keyframe = false;
    ByteView sps(sps_);
    ByteView pps(pps_);
    for (const auto& nal : nals) {
      if (nal.i_type == NAL_SLICE_IDR) keyframe = true;
      if (nal.i_type == NAL_SPS) sps = nal_body(nal);
      if (nal.i_type == NAL_PPS) pps = nal_body(nal);
    }
    Bytes unit;
    unit.reserve(size + sps.size() + pps.size() + 64);
    if (keyframe) {
      append_unit(unit, sps);
      append_unit(unit, pps);
    }
    for (const auto& nal : nals) {
      switch (nal.i_type) {
        case NAL_SPS:
        case NAL_PPS:
        case NAL_SEI:
        case NAL_AUD:
          break;
        default:
          append_unit(unit, nal_body(nal));
      }
    }
    return unit;
  }

  X264Handle handle_;
  x264_settings::RateKeeper rate_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t bit_rate_;
  std::uint64_t submitted_ = 0;
  Bytes sps_;
  Bytes pps_;
  Bytes padded_;
};

constexpr std::uint32_t kMaxSlices = 16;

// `threads` 0 lets x264 pick; with sliced threads each thread cuts one slice.
std::expected<EncoderPtr, HostError> open_encoder(std::uint32_t width, std::uint32_t height,
                                                  std::uint32_t bits_per_second, std::uint32_t threads) {
  // Sizes x264 would refuse are refused here: it takes the sides as int, 4:2:0
  // needs them even, and a refused open leaks the strings of its own copy.
  constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || width % 2 != 0 ||
      height % 2 != 0) {
    return fail(HostError::failed("starting the encoder", 0));
  }
  x264_param_t params;
  if (int status = x264_settings::fill(params, width, height); status < 0) {
    x264_param_cleanup(&params);
    return fail(HostError::failed("setting up the encoder", status));
  }
  if (threads != 0) params.i_threads = static_cast<int>(threads);
  X264Handle handle(x264_encoder_open(&params));
  // The encoder keeps its own copy; free what the setup calls allocated in ours.
  x264_param_cleanup(&params);
  if (!handle) return fail(HostError::failed("starting the encoder", 0));

  x264_nal_t* nals = nullptr;
  int count = 0;
  if (int status = x264_encoder_headers(handle.get(), &nals, &count); status < 0) {
    return fail(HostError::failed("preparing the encoder", status));
  }
  Bytes sps;
  Bytes pps;
  for (int i = 0; i < count; ++i) {
    ByteView body = nal_body(nals[i]);
    if (nals[i].i_type == NAL_SPS) sps.assign(body.begin(), body.end());
    if (nals[i].i_type == NAL_PPS) pps.assign(body.begin(), body.end());
  }
  if (sps.empty() || pps.empty()) return fail(HostError::failed("preparing the encoder", 0));
  return std::make_unique<X264Encoder>(std::move(handle), width, height, bits_per_second, std::move(sps),
                                       std::move(pps));
}

}  // namespace

std::expected<EncoderPtr, HostError> open_x264_encoder(std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t bits_per_second) {
  return open_encoder(width, height, bits_per_second, 0);
}

std::expected<EncoderPtr, HostError> open_x264_encoder_with_slices(std::uint32_t width, std::uint32_t height,
                                                                    std::uint32_t bits_per_second,
                                                                    std::uint32_t slices) {
  if (slices == 0 || slices > kMaxSlices) return fail(HostError::failed("starting the encoder", 0));
  return open_encoder(width, height, bits_per_second, slices);
}

}  // namespace nivor::host
