#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "nivor/base/bytes.h"
#include "nivor/host/host_error.h"

namespace nivor::host {

// H.264 encoder for one picture size; the worker replaces it when the size
// changes. Every call comes from the worker thread.
//
// Each access unit is an Annex-B byte stream with 4-byte start codes. A key
// frame starts with the sequence and then the picture parameter set, so a
// viewer can start decoding at any key frame. Key frames come only when asked.
class Encoder {
 public:
  virtual ~Encoder() = default;

  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // The bit rate last set successfully, bits per second.
  virtual std::uint32_t bit_rate() const = 0;

  // Changes the average bit rate unless it is within 5 % of the current one.
  // A refused change is silent; the next call tries again.
  virtual void set_bit_rate(std::uint32_t bits_per_second) = 0;

  // Encodes one NV12 picture of width() × height() (luma plane, then
  // height / 2 rows of interleaved Cb, Cr). Returns the access units that are
  // ready: usually one, none when the encoder dropped the picture.
  virtual std::expected<std::vector<Bytes>, HostError> encode(
      ByteView nv12, std::uint32_t capture_ms, bool force_keyframe) = 0;
};

using EncoderPtr = std::unique_ptr<Encoder>;

// How the worker makes encoders (width, height, bits per second); tests
// substitute their own.
using EncoderFactory =
    std::function<std::expected<EncoderPtr, HostError>(std::uint32_t, std::uint32_t, std::uint32_t)>;

// The libx264 encoder: real time, no reordering, baseline profile, average
// bit rate, BT.709 video range signalled in the stream. No picture is coded
// coarser than quantiser 36 (about 32 dB on screen content), even when that
// takes more than the rate: a key frame after loss must be readable.
std::expected<EncoderPtr, HostError> open_x264_encoder(std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t bits_per_second);

// The same with every picture cut into `slices` slices (1 to 16, one thread
// each) whatever the number of processors; pictures of few block rows may get
// fewer (x264 caps the threads; 16 rows take at most 4). open_x264_encoder
// cuts one per processor, at most 4. Other counts fail like a refused size.
std::expected<EncoderPtr, HostError> open_x264_encoder_with_slices(std::uint32_t width, std::uint32_t height,
                                                                    std::uint32_t bits_per_second,
                                                                    std::uint32_t slices);

}  // namespace nivor::host
