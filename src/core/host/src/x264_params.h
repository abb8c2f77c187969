#pragma once

// Private: the encoder settings, shared with the benchmark's baseline so both
// run x264 the same way.

#include <cstddef>
#include <cstdint>
#include <stdint.h>  // x264.h needs it first
#include <vector>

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
// No picture is coded finer than this: below it the bits grow fast and the
// picture hardly changes; refinement makes still areas exact anyway.
inline constexpr int kFinestQp = 12;
// Slice threads at most: one per processor and per kPixelsPerThread of
// picture, up to this.
inline constexpr unsigned kMostThreads = 4;
inline constexpr std::uint64_t kPixelsPerThread = 1280 * 800;

// Real time without reordering, baseline profile, slice threads by
// processors and picture size up to kMostThreads, key frames only on
// request, parameter sets before every key frame, BT.709 video range in the
// VUI, NV12 input. The quantiser of every picture is given with it
// (RateKeeper), from 0 to kCoarsestQp. Returns 0 or the status of the x264 call that refused.
int fill(x264_param_t& params, std::uint32_t width, std::uint32_t height);

// Keeps the average bit rate by choosing each picture's quantiser.
//
// x264's own rate control looks at a half-size copy of the whole picture
// before every frame, several times what a typed character takes to code.
// Here a picture's size is predicted from the 16 × 16 blocks that changed
// since the last picture, plus the blocks last coded much coarser
// than the quantiser tried (x264 codes them again to bring them up to it),
// each at the bits such blocks took lately; the quantiser is the finest whose
// prediction fits a one second buffer drained at the rate.
class RateKeeper {
 public:
  RateKeeper(std::uint32_t width, std::uint32_t height, std::uint32_t bits_per_second);

  void set_rate(std::uint32_t bits_per_second);

  // The quantiser for the next picture (kFinestQp … kCoarsestQp). `nv12`
  // holds width × height bytes of luma, then width × height / 2 of
  // interleaved chroma. Pictures come capture_ms apart (it may wrap).
  int choose(const std::uint8_t* nv12, std::uint32_t capture_ms, bool keyframe);

  // What the picture last chosen for took.
  void coded(std::size_t bytes, bool keyframe);

  // The picture last chosen for was not coded: the next one is compared
  // with nothing.
  void forget();

  // Blocks that differed in the last choose (all for the first picture).
  std::uint32_t changed_blocks() const { return changed_; }

  // x264's macroblock info for the picture last chosen for, one byte per
  // block: X264_MBINFO_CONSTANT where luma and chroma equal the previous
  // picture's, so that x264 skips such blocks without searching them unless
  // they still need bringing up to the picture's quantiser. Valid until the
  // next choose.
  std::uint8_t* block_info() { return block_info_.data(); }

 private:
  void find_changes(const std::uint8_t* nv12);
  // Blocks that a picture at `qp` codes: the changed ones, and half of those
  // last coded more than a little coarser (most, not all, need it).
  double blocks_at(int qp) const;

  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t across_;
  std::uint32_t blocks_;
  double rate_;
  // Bits sent and not yet drained at the rate.
  double fullness_ = 0;
  std::uint32_t last_ms_ = 0;
  bool started_ = false;
  bool keyframe_ = false;
  // The picture last seen, to find the blocks that changed.
  std::vector<std::uint8_t> seen_;
  std::vector<std::uint8_t> changed_marks_;
  std::vector<std::uint8_t> block_info_;
  std::uint32_t changed_ = 0;
  // The quantiser each block was last coded at, and how many blocks have each.
  std::vector<std::uint8_t> block_qp_;
  std::vector<std::uint32_t> blocks_by_qp_;
  int qp_ = kCoarsestQp;
  // Bits a coded block takes at the reference quantiser, lately.
  double block_bits_ = 0;
  double key_block_bits_ = 0;
};

}  // namespace nivor::host::x264_settings
