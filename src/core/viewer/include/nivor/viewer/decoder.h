#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nivor/base/bytes.h"
#include "nivor/viewer/picture.h"

namespace nivor::viewer {

// A decoding failure with one text such as "decoding a frame failed with -22".
// The decoder thread logs it and asks the sharer for a key frame.
class DecodeError {
 public:
  explicit DecodeError(std::string text) : text_(std::move(text)) {}
  static DecodeError failed(std::string_view step, std::int64_t status);

  const std::string& text() const { return text_; }
  // "the system video decoder failed: " followed by the text.
  std::string display_text() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;

 private:
  std::string text_;
};

// Most NAL units an access unit may hand the decoder (filler units, which are
// dropped, do not count). libavcodec keeps about 4 KB per unit of the largest
// unit count it has seen, so this bounds that memory to about 16 MB; a real
// picture needs a few slices (a sender cutting 1,500-byte slices reaches this
// only with 6 MB pictures). More is a decoding failure.
inline constexpr std::size_t kMaxUnitsPerAccessUnit = 4096;

// Macroblocks one byte of slice data must at least cover when a key frame
// starts a new size. The most compact encoders spend about half a bit on a
// flat macroblock (x264's 7680 × 4320 grey key frame: 8.7 KB for 129,600
// macroblocks); one byte per 64 leaves a fourfold margin, while a key frame
// of a few bytes can no longer make the decoder allocate a huge picture.
inline constexpr std::uint64_t kMacroblocksPerSliceByte = 64;

// An H.264 decoder for one viewing session, fed whole access units (Annex-B,
// 3- or 4-byte start codes). Damage that libavcodec notices is a failure,
// never a concealed picture. It keeps the newest sequence and picture
// parameter sets and restarts itself when they change, but only for a unit
// with slice data enough for the new size (kMacroblocksPerSliceByte): what
// it allocates stays in proportion to what it was sent, and never for a size
// beyond its limit_size(). A refused size leaves the session in use as it
// was, so the stream goes on once the sender is asked for a key frame. Owned
// and called by one thread.
// The widest and tallest pictures a stream may start: the sharer's announced
// displays, rounded up to whole macroblocks.
struct SizeLimit {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const SizeLimit&, const SizeLimit&) = default;
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;

  // Parameter sets for pictures wider or taller than `limit` are refused
  // from now on, before anything is allocated for them; the session in use
  // goes on. None: only kMaxPixels and the slice bytes bound a size.
  virtual void limit_size(std::optional<SizeLimit> limit) { (void)limit; }

  // Decodes and converts every picture the unit completes to RGBA. Parameter
  // sets alone, or slices before any parameter sets, give no pictures and no
  // failure.
  virtual std::expected<std::vector<Picture>, DecodeError> decode(ByteView access_unit) = 0;

  // Advances the decoder's state without converting any picture.
  virtual std::optional<DecodeError> decode_without_showing(ByteView access_unit) = 0;
};

// libavcodec's H.264 decoder; 8-bit 4:2:0 pictures in either range are
// converted with color::to_rgba, other formats are a decoding failure.
class LibavDecoder final : public VideoDecoder {
 public:
  // Fails with "no decoder came back" when libavcodec has no H.264 decoder.
  static std::expected<std::unique_ptr<LibavDecoder>, DecodeError> open();
  ~LibavDecoder() override;

  std::expected<std::vector<Picture>, DecodeError> decode(ByteView access_unit) override;
  std::optional<DecodeError> decode_without_showing(ByteView access_unit) override;
  void limit_size(std::optional<SizeLimit> limit) override;

  // How many decoder sessions were started, one per new pair of parameter sets.
  std::uint64_t sessions_made() const;

  struct State;
  explicit LibavDecoder(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

std::expected<std::unique_ptr<VideoDecoder>, DecodeError> open_video_decoder();

}  // namespace nivor::viewer
