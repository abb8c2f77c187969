/*
 * Reads the picture size from the first H.264 sequence parameter set in Annex-B data. The unit is
 * located, its emulation-prevention bytes are removed, and its fields are read in order through
 * Reader on top of Bits; many are read only to reach those behind them, because their lengths
 * vary. The result is the coded size in whole macroblocks and the shown size after cropping, or
 * nothing when the data is cut short or out of range.
 */
#include "nivor/viewer/h264.h"

#include <algorithm>

namespace nivor::viewer::h264 {

// Bits come from the highest of each byte down. At the end of the data the position stays put, so
// further reads fail too.
std::optional<std::uint32_t> Bits::bit() {
  if (position_ / 8 >= data_.size()) return std::nullopt;
  const std::uint32_t value = (data_[position_ / 8] >> (7 - position_ % 8)) & 1u;
  ++position_;
  return value;
}

// Exp-Golomb code: count the zeros before the first 1, then read as many bits again. For 00101
// that is two zeros and a tail of 01, so 3 + 1 = 4.
std::optional<std::uint32_t> Bits::read_unsigned() {
  std::uint32_t zeros = 0;
  for (;;) {
    auto b = bit();
    if (!b) return std::nullopt;
    if (*b == 1) break;
    // With at most 31 zeros the largest value is 2^32 - 2, which still fits the result.
    if (++zeros > 31) return std::nullopt;
  }
  std::uint64_t tail = 0;
  for (std::uint32_t i = 0; i < zeros; ++i) {
    auto b = bit();
    if (!b) return std::nullopt;
    tail = (tail << 1) | *b;
  }
  return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + tail);
}

// Codes alternate in sign: 1, 2, 3, 4 become 1, -1, 2, -2.
std::optional<std::int64_t> Bits::read_signed() {
  auto code = read_unsigned();
  if (!code) return std::nullopt;
  const std::int64_t k = *code;
  return (k % 2 == 1) ? (k + 1) / 2 : -(k / 2);
}

bool Bits::skip_signed() { return read_signed().has_value(); }

// The list's values are not kept, but they must be followed: once `next` is 0, no further deltas
// are in the stream. A first delta of -8 gives 8 - 8 = 0 and ends the reading there.
bool Bits::skip_scaling_list(std::uint32_t size) {
  std::int64_t last = 8;
  std::int64_t next = 8;
  for (std::uint32_t i = 0; i < size; ++i) {
    if (next != 0) {
      auto delta = read_signed();
      if (!delta) return false;
      // The second modulo brings negative sums into 0 to 255: 8 - 10 = -2 becomes 254.
      next = ((last + *delta) % 256 + 256) % 256;
    }
    if (next != 0) last = next;
  }
  return true;
}

namespace {

// Only these profiles carry the chroma and bit depth fields. A wrong answer would shift the
// reading of all fields after them.
bool has_chroma_info(std::uint8_t profile) {
  switch (profile) {
    case 44: case 83: case 86: case 100: case 110: case 118: case 122:
    case 128: case 134: case 135: case 138: case 139: case 244:
      return true;
    default:
      return false;
  }
}

// The payload with every 03 that follows two or more zero bytes removed.
Bytes without_emulation(ByteView payload) {
  Bytes out;
  out.reserve(payload.size());
  std::size_t zeros = 0;
  for (std::uint8_t b : payload) {
    if (zeros >= 2 && b == 3) {
      // Counting starts afresh after a removed byte, so 00 00 03 03 keeps its second 03.
      zeros = 0;
      continue;
    }
    zeros = (b == 0) ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

// Lets sizes() read many fields and check once: a failed read gives 0 and clears `ok`, which is
// never set again.
struct Reader {
  Bits bits;
  bool ok = true;

  std::uint32_t ue() {
    auto v = bits.read_unsigned();
    if (!v) ok = false;
    return v.value_or(0);
  }
  std::uint32_t flag() {
    auto v = bits.bit();
    if (!v) ok = false;
    return v.value_or(0);
  }
  void se() {
    if (!bits.skip_signed()) ok = false;
  }
  void scaling_list(std::uint32_t size) {
    if (!bits.skip_scaling_list(size)) ok = false;
  }
};

}  // namespace

std::optional<Sizes> sizes(ByteView bytes) {
  std::size_t m = bytes.size();
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 0x1F) == 7) {
      m = i;
      break;
    }
  }
  if (m == bytes.size()) return std::nullopt;
  // Skips the three start code bytes and the unit's header byte.
  const std::size_t start = m + 4;
  std::size_t end = bytes.size();
  for (std::size_t i = start; i + 3 <= bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      end = i;
      break;
    }
  }
  if (end <= start) return std::nullopt;
  const Bytes rbsp = without_emulation(bytes.subspan(start, end - start));
  // Profile, constraint flags and level take three bytes; the bit reader starts behind them, at
  // bit 24.
  if (rbsp.size() <= 3) return std::nullopt;

  const std::uint8_t profile = rbsp[0];
  Reader r{Bits(rbsp, 24)};
  r.ue();  // seq_parameter_set_id
  std::uint32_t chroma_format = 1;
  std::uint32_t separate_planes = 0;
  if (has_chroma_info(profile)) {
    chroma_format = r.ue();
    if (chroma_format == 3) separate_planes = r.flag();
    r.ue();    // bit_depth_luma_minus8
    r.ue();    // bit_depth_chroma_minus8
    r.flag();  // qpprime_y_zero_transform_bypass_flag
    if (r.flag()) {  // seq_scaling_matrix_present_flag
      const int lists = chroma_format == 3 ? 12 : 8;
      for (int i = 0; i < lists && r.ok; ++i) {
        // The first six lists have 16 entries, the others 64.
        if (r.flag()) r.scaling_list(i < 6 ? 16 : 64);
      }
    }
  }
  r.ue();  // log2_max_frame_num_minus4
  const std::uint32_t poc_type = r.ue();
  if (poc_type == 0) {
    r.ue();
  } else if (poc_type == 1) {
    r.flag();
    r.se();
    r.se();
    const std::uint32_t cycle = r.ue();
    if (!r.ok || cycle >= 256) return std::nullopt;
    for (std::uint32_t i = 0; i < cycle && r.ok; ++i) r.se();
  }
  r.ue();    // max_num_ref_frames
  r.flag();  // gaps_in_frame_num_value_allowed_flag
  const std::uint32_t width_mbs = r.ue() + 1;
  const std::uint32_t height_units = r.ue() + 1;
  const std::uint32_t frame_mbs_only = r.flag();
  if (frame_mbs_only == 0) r.flag();  // mb_adaptive_frame_field_flag
  r.flag();                           // direct_8x8_inference_flag
  std::uint32_t crop[4] = {0, 0, 0, 0};
  if (r.flag()) {
    for (auto& c : crop) c = r.ue();
  }
  if (!r.ok || width_mbs == 0 || height_units == 0) return std::nullopt;

  // Crop values count in units that depend on chroma format and field coding. For 4:2:0 frames
  // unit_y is 2, so 68 macroblock rows with a bottom crop of 4 give 1088 - 8 = 1080.
  std::int64_t unit_x = 1;
  std::int64_t unit_y = 2 - frame_mbs_only;
  if (separate_planes == 0 && chroma_format == 1) {
    unit_x = 2;
    unit_y = 2 * (2 - std::int64_t{frame_mbs_only});
  } else if (separate_planes == 0 && chroma_format == 2) {
    unit_x = 2;
    unit_y = 2 - std::int64_t{frame_mbs_only};
  }
  if (std::any_of(std::begin(crop), std::end(crop), [](std::uint32_t c) { return c > 16'384; }) ||
      width_mbs > 1024 || height_units > 1024) {
    return std::nullopt;
  }
  const std::int64_t full_width = 16 * std::int64_t{width_mbs};
  // Without frame_mbs_only a height unit covers two macroblock rows, so 34 units also give 1088.
  const std::int64_t full_height = 16 * std::int64_t{height_units} * (2 - frame_mbs_only);
  const std::int64_t cut_x = unit_x * (std::int64_t{crop[0]} + crop[1]);
  const std::int64_t cut_y = unit_y * (std::int64_t{crop[2]} + crop[3]);
  // A crop that leaves nothing is refused, so both shown dimensions are at least 1.
  if (cut_x >= full_width || cut_y >= full_height) return std::nullopt;
  return Sizes{Size{static_cast<std::uint32_t>(full_width), static_cast<std::uint32_t>(full_height)},
               Size{static_cast<std::uint32_t>(full_width - cut_x), static_cast<std::uint32_t>(full_height - cut_y)}};
}

std::optional<Size> shown_size(ByteView annex_b) {
  auto both = sizes(annex_b);
  if (!both) return std::nullopt;
  return both->shown;
}

}  // namespace nivor::viewer::h264
