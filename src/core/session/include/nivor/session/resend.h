#pragma once

// The pieces the video sender sent during the last half second, kept so that
// pieces the viewer reports missing can be sent again (each at most twice).

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "nivor/base/bytes.h"
#include "nivor/base/clock.h"

namespace nivor::session::resend {

inline constexpr std::chrono::milliseconds kKeepFor{500};
inline constexpr std::uint64_t kMaxKeptBytes = 1'048'576;
inline constexpr std::uint8_t kMaxResends = 2;

class SentPieces {
 public:
  using Instant = Clock::time_point;

  void keep(std::uint32_t frame_id, std::vector<Bytes> pieces, Instant now);
  // Copies of the pieces to send again; an empty `wanted` means every piece.
  std::vector<Bytes> take(std::uint32_t frame_id, const std::vector<std::uint32_t>& wanted,
                          std::uint64_t max_body, Instant now);
  void forget_old(Instant now);

  std::size_t frames() const { return frames_.size(); }
  std::uint64_t total_bytes() const { return total_; }

 private:
  struct SentFrame {
    std::vector<Bytes> pieces;
    Bytes resent;
    Instant sent_at;
    std::uint32_t frame_id = 0;
  };
  std::deque<SentFrame> frames_;
  std::uint64_t total_ = 0;
};

}  // namespace nivor::session::resend
