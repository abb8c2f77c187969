/*
 * Wraps another connection and drops some outgoing datagrams: each send first gets a verdict from
 * a seeded hash, and only survivors reach the inner connection, while the other operations go
 * straight through.
 */
#include "nivor/session/testing/lossy_connection.h"

#include "nivor/protocol_share/pieces.h"

namespace nivor::session::testing {

namespace {

std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

LossyConnection::LossyConnection(std::shared_ptr<channel::ChannelConnection> inner,
                                 secure::SecureSessionPtr receiver_keys, double loss_percent, std::uint64_t seed)
    : inner_(std::move(inner)),
      keys_(std::move(receiver_keys)),
      threshold_(static_cast<std::uint64_t>(loss_percent * 10'000)),
      seed_(seed) {}

bool LossyConnection::lose(ByteView datagram) const {
  std::lock_guard lock(mutex_);
  ++sent_;
  // The sequence advances for video pieces too, so the fallback key depends on a datagram's place
  // among all sends.
  std::uint64_t key = mix(seed_ ^ (sequence_++ << 1));
  auto opened = keys_->decrypt(datagram);
  if (opened && opened->plaintext.size() > 1 && opened->plaintext[0] == 2) {
    auto header = protocol_share::read_piece_header(ByteView(opened->plaintext).subspan(1));
    if (header) {
      // Post-increment yields 0 for the first sending; 0 and 1 can be lost, 2 and up pass.
      const std::uint32_t attempt = attempts_[{header->frame_id, header->piece_index}]++;
      if (attempt >= 2) return false;
      // The shifts keep attempt, piece and frame in separate bits, so distinct sendings never
      // share an input.
      key = mix(seed_ ^ (std::uint64_t{header->frame_id} << 24) ^ (std::uint64_t{header->piece_index} << 4) ^ attempt);
    }
  }
  // A loss of 2.5 percent gives threshold 25,000, so remainders 0 to 24,999 are lost.
  const bool lost = key % 1'000'000 < threshold_;
  if (lost) ++dropped_;
  return lost;
}

channel::AsyncIo<void> LossyConnection::send_unreliable(ByteView datagram) const {
  if (lose(datagram)) co_return channel::IoResult<void>{};
  co_return co_await inner_->send_unreliable(datagram);
}

std::uint64_t LossyConnection::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::uint64_t LossyConnection::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace nivor::session::testing
