#pragma once

// Writes sequence parameter sets field by field, for tests that need sizes
// and profiles no encoder of ours produces.

#include <array>
#include <cstdint>
#include <vector>

#include "nivor/base/bytes.h"

namespace nivor::viewer::h264::testing {

class BitWriter {
 public:
  void put(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
  }
  void ue(std::uint32_t value) {
    const std::uint64_t code = std::uint64_t{value} + 1;
    int length = 0;
    while ((code >> length) > 1) ++length;
    put(0, length);
    for (int i = length; i >= 0; --i) bits_.push_back((code >> i) & 1);
  }
  void se(std::int32_t value) { ue(value > 0 ? 2u * value - 1 : 2u * static_cast<std::uint32_t>(-value)); }
  Bytes rbsp() const {
    auto bits = bits_;
    bits.push_back(true);  // stop bit
    while (bits.size() % 8 != 0) bits.push_back(false);
    Bytes out(bits.size() / 8);
    for (std::size_t i = 0; i < bits.size(); ++i) out[i / 8] |= static_cast<std::uint8_t>(bits[i] << (7 - i % 8));
    return out;
  }

 private:
  std::vector<bool> bits_;
};

// Adds emulation prevention bytes and the start code and NAL header.
inline Bytes nal_unit(std::uint8_t header, const Bytes& rbsp) {
  Bytes out = {0, 0, 0, 1, header};
  int zeros = 0;
  for (std::uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

struct Sps {
  std::uint8_t profile = 66;
  std::uint8_t level = 40;
  std::uint32_t id = 0;
  std::uint32_t chroma_format = 1;
  bool scaling = false;
  std::uint32_t poc_type = 0;
  std::uint32_t poc_cycle = 0;
  std::uint32_t width_mbs = 120;
  std::uint32_t height_units = 68;
  bool frame_mbs_only = true;
  std::array<std::uint32_t, 4> crop = {0, 0, 0, 4};  // left, right, top, bottom

  Bytes rbsp() const {
    BitWriter w;
    w.put(profile, 8);
    w.put(0, 8);
    w.put(level, 8);
    w.ue(id);
    if (profile == 100 || profile == 244) {
      w.ue(chroma_format);
      if (chroma_format == 3) w.put(0, 1);
      w.ue(0);
      w.ue(0);
      w.put(0, 1);
      w.put(scaling, 1);
      if (scaling) {
        for (int i = 0; i < (chroma_format == 3 ? 12 : 8); ++i) {
          const bool present = i % 3 == 0;
          w.put(present, 1);
          if (!present) continue;
          // A few deltas then a jump to 0, which ends the list early.
          w.se(5);
          w.se(-3);
          w.se(-10);
        }
      }
    }
    w.ue(0);  // log2_max_frame_num_minus4
    w.ue(poc_type);
    if (poc_type == 0) w.ue(2);
    if (poc_type == 1) {
      w.put(0, 1);
      w.se(-2);
      w.se(1);
      w.ue(poc_cycle);
      for (std::uint32_t i = 0; i < poc_cycle; ++i) w.se(static_cast<std::int32_t>(i) - 1);
    }
    w.ue(1);
    w.put(0, 1);
    w.ue(width_mbs - 1);
    w.ue(height_units - 1);
    w.put(frame_mbs_only, 1);
    if (!frame_mbs_only) w.put(1, 1);
    w.put(1, 1);
    const bool cropping = crop != std::array<std::uint32_t, 4>{};
    w.put(cropping, 1);
    if (cropping) {
      for (auto c : crop) w.ue(c);
    }
    w.put(0, 1);  // no VUI
    return w.rbsp();
  }
  Bytes unit() const { return nal_unit(0x67, rbsp()); }
};

// A key frame of the SPS's size in a few dozen bytes: the SPS (its defaults
// otherwise), a CAVLC picture parameter set and one IDR slice whose header
// is followed by `data_bytes` bytes of macroblock data.
inline Bytes small_key_frame(Sps sps, std::size_t data_bytes) {
  sps.poc_type = 0;
  BitWriter pps;
  pps.ue(0);     // pic_parameter_set_id
  pps.ue(sps.id);
  pps.put(0, 2);  // CAVLC, bottom_field_pic_order_in_frame_present_flag
  pps.ue(0);      // num_slice_groups_minus1
  pps.ue(0);
  pps.ue(0);
  pps.put(0, 3);  // no weighted prediction
  pps.se(0);
  pps.se(0);
  pps.se(0);
  pps.put(0, 3);
  BitWriter slice;
  slice.ue(0);     // first_mb_in_slice
  slice.ue(7);     // I slice
  slice.ue(0);     // pic_parameter_set_id
  slice.put(0, 4);  // frame_num
  slice.ue(0);     // idr_pic_id
  slice.put(0, 6);  // pic_order_cnt_lsb
  slice.put(0, 2);  // dec_ref_pic_marking
  slice.se(0);     // slice_qp_delta
  for (std::size_t i = 0; i < data_bytes; ++i) slice.put(0x5A, 8);
  Bytes out = sps.unit();
  for (const Bytes& unit : {nal_unit(0x68, pps.rbsp()), nal_unit(0x65, slice.rbsp())}) {
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

}  // namespace nivor::viewer::h264::testing
