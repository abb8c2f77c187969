#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "nivor/base/bytes.h"

namespace nivor::viewer::h264 {

// Reads bits most significant first from a byte slice; reading past the end fails.
class Bits {
 public:
  explicit Bits(ByteView data, std::size_t bit_position = 0)
      : data_(data), position_(bit_position) {}

  std::optional<std::uint32_t> bit();
  // An unsigned Exp-Golomb value, ue(v); fails on more than 31 leading zeros.
  std::optional<std::uint32_t> read_unsigned();
  // Reads over one signed Exp-Golomb value, se(v).
  bool skip_signed();
  // Reads over one scaling list of `size` entries (16 or 64).
  bool skip_scaling_list(std::uint32_t size);

  std::size_t position() const { return position_; }

 private:
  std::optional<std::int64_t> read_signed();

  ByteView data_;
  std::size_t position_;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The sizes a sequence parameter set gives: coded is what the decoder
// allocates (whole macroblocks), shown is what is left after frame cropping.
struct Sizes {
  Size coded;
  Size shown;
};

// The sizes from the first sequence parameter set in an Annex-B buffer; none
// when there is none or it cannot be read.
std::optional<Sizes> sizes(ByteView annex_b);
// sizes()'s shown size.
std::optional<Size> shown_size(ByteView annex_b);

}  // namespace nivor::viewer::h264
