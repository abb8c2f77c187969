#include "x264_params.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace nivor::host::x264_settings {

namespace {

constexpr std::uint32_t kBlock = 16;
// The quantiser the bits per block are counted at; 6 steps up halve them.
constexpr double kReferenceQp = 24;
constexpr double kStartBlockBits = 600;
constexpr double kStartKeyBlockBits = 900;
// Slice headers and the runs of skipped blocks.
constexpr double kFrameBits = 400;
// Fewer coded blocks than this say more about the headers than the blocks.
constexpr double kLearnFrom = 8;
// A block last coded within this many steps of a picture's quantiser is left
// alone by it.
constexpr int kClose = 3;

}  // namespace

int fill(x264_param_t& params, std::uint32_t width, std::uint32_t height) {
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
  // One slice a thread. Each picture wakes every thread, which costs more
  // than a small change takes to code: a thread for each kPixelsPerThread,
  // enough to code a whole changed screen within the frame time, and no more.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const auto by_size = static_cast<unsigned>((pixels + kPixelsPerThread - 1) / kPixelsPerThread);
  params.i_threads =
      static_cast<int>(std::clamp(std::min(std::thread::hardware_concurrency(), by_size), 1u, kMostThreads));
  params.i_bframe = 0;
  params.i_keyint_max = X264_KEYINT_MAX_INFINITE;
  params.i_scenecut_threshold = 0;
  params.b_intra_refresh = 0;
  // Constant quantiser, so x264 makes no look-ahead copy; each picture brings
  // its own. x264 keeps a given quantiser between those of its key and other
  // frames: key frames at 0, the others at kCoarsestQp.
  params.rc.i_rc_method = X264_RC_CQP;
  params.rc.i_qp_constant = kCoarsestQp;
  params.rc.f_ip_factor = static_cast<float>(std::exp2(kCoarsestQp / 6.0));
  params.rc.f_pb_factor = 1.0f;
  // Blocks the caller marks unchanged are skipped without a search.
  params.analyse.b_mb_info = 1;
  params.b_repeat_headers = 1;
  params.b_annexb = 1;
  params.b_aud = 0;
  // BT.709 in video range, as our colour conversion writes it.
  params.vui.i_colorprim = 1;
  params.vui.i_transfer = 1;
  params.vui.i_colmatrix = 1;
  params.vui.b_fullrange = 0;
  return x264_param_apply_profile(&params, "baseline");
}

RateKeeper::RateKeeper(std::uint32_t width, std::uint32_t height, std::uint32_t bits_per_second)
    : width_(width),
      height_(height),
      across_((width + kBlock - 1) / kBlock),
      blocks_(across_ * ((height + kBlock - 1) / kBlock)),
      rate_(std::max<std::uint32_t>(bits_per_second, 1000)),
      changed_marks_(blocks_, 1),
      block_info_(blocks_, 0),
      block_qp_(blocks_, kCoarsestQp),
      blocks_by_qp_(kCoarsestQp + 1, 0),
      block_bits_(kStartBlockBits),
      key_block_bits_(kStartKeyBlockBits) {
  blocks_by_qp_[kCoarsestQp] = blocks_;
}

void RateKeeper::set_rate(std::uint32_t bits_per_second) {
  rate_ = std::max<std::uint32_t>(bits_per_second, 1000);
}

void RateKeeper::find_changes(const std::uint8_t* nv12) {
  const std::size_t luma = std::size_t{width_} * height_;
  const std::size_t size = luma + std::size_t{width_} * (height_ / 2);
  if (seen_.size() != size) {
    seen_.assign(nv12, nv12 + size);
    std::fill(changed_marks_.begin(), changed_marks_.end(), 1);
    changed_ = blocks_;
  } else {
    std::fill(changed_marks_.begin(), changed_marks_.end(), 0);
    changed_ = 0;
    // A block is kBlock luma rows and half as many chroma rows of kBlock
    // bytes (U and V interleaved).
    const auto compare_row = [&](std::size_t at, std::uint8_t* marks) {
      const std::uint8_t* now = nv12 + at;
      std::uint8_t* was = seen_.data() + at;
      if (std::memcmp(now, was, width_) == 0) return;
      for (std::uint32_t bx = 0; bx < across_; ++bx) {
        if (marks[bx]) continue;
        const std::uint32_t left = bx * kBlock;
        if (std::memcmp(now + left, was + left, std::min(kBlock, width_ - left)) != 0) {
          marks[bx] = 1;
          ++changed_;
        }
      }
      std::memcpy(was, now, width_);
    };
    for (std::uint32_t top = 0, by = 0; top < height_; top += kBlock, ++by) {
      std::uint8_t* marks = changed_marks_.data() + std::size_t{by} * across_;
      for (std::uint32_t y = top; y < std::min(height_, top + kBlock); ++y) {
        compare_row(std::size_t{y} * width_, marks);
      }
      for (std::uint32_t y = top / 2; y < std::min(height_ / 2, (top + kBlock) / 2); ++y) {
        compare_row(luma + std::size_t{y} * width_, marks);
      }
    }
  }
  for (std::uint32_t b = 0; b < blocks_; ++b) {
    block_info_[b] = changed_marks_[b] ? 0 : X264_MBINFO_CONSTANT;
  }
}

void RateKeeper::forget() { seen_.clear(); }

double RateKeeper::blocks_at(int qp) const {
  if (keyframe_) return blocks_;
  std::uint32_t coarser = 0;
  for (int q = qp + kClose + 1; q <= kCoarsestQp; ++q) coarser += blocks_by_qp_[static_cast<std::size_t>(q)];
  return changed_ + 0.5 * coarser;
}

int RateKeeper::choose(const std::uint8_t* nv12, std::uint32_t capture_ms, bool keyframe) {
  find_changes(nv12);
  keyframe_ = keyframe || !started_;
  if (started_) {
    const std::uint32_t elapsed = std::min<std::uint32_t>(capture_ms - last_ms_, 1000);
    fullness_ = std::max(0.0, fullness_ - rate_ * elapsed / 1000.0);
  }
  started_ = true;
  last_ms_ = capture_ms;
  // A frame's share of the rate, and a third of what the one second buffer
  // has left: a change after a quiet while may come sharper.
  const double room = rate_ - fullness_;
  const double target = std::max(rate_ / kFramesPerSecond + room / 3, rate_ / (4.0 * kFramesPerSecond));
  const double per_block = keyframe_ ? key_block_bits_ : block_bits_;
  qp_ = kFinestQp;
  while (qp_ < kCoarsestQp &&
         kFrameBits + blocks_at(qp_) * per_block * std::exp2((kReferenceQp - qp_) / 6) > target) {
    ++qp_;
  }
  return qp_;
}

void RateKeeper::coded(std::size_t bytes, bool keyframe) {
  const double bits = static_cast<double>(bytes) * 8;
  fullness_ += bits;
  const double blocks = blocks_at(qp_);
  if (blocks >= kLearnFrom) {
    const double seen = std::max(bits - kFrameBits, 0.0) / (blocks * std::exp2((kReferenceQp - qp_) / 6));
    double& per_block = keyframe ? key_block_bits_ : block_bits_;
    per_block = std::clamp((per_block + seen) / 2, 8.0, 50'000.0);
  }
  // What this picture coded is now at its quantiser.
  const bool all = keyframe_ || keyframe;
  for (std::uint32_t b = 0; b < blocks_; ++b) {
    const int was = block_qp_[b];
    if (all || changed_marks_[b] || was > qp_ + kClose) {
      --blocks_by_qp_[static_cast<std::size_t>(was)];
      ++blocks_by_qp_[static_cast<std::size_t>(qp_)];
      block_qp_[b] = static_cast<std::uint8_t>(qp_);
    }
  }
}

}  // namespace nivor::host::x264_settings
