// Datagrams: queued by any thread, written one per packet, received into a
// bounded queue; and the largest datagram the path takes now.

#include <algorithm>

#include <boost/asio/post.hpp>

#include "quic_core.h"

namespace nivor::transport::quic_detail {

namespace {

// A QUIC variable-length integer spends two bits of its first byte on the length, leaving 6, 14,
// 30 or 62 bits for the value. So 63 takes one byte, 64 takes two and 16384 takes four.
std::size_t varint_length(std::uint64_t value) {
  if (value < 64) return 1;
  if (value < 16384) return 2;
  if (value < (1ULL << 30)) return 4;
  return 8;
}

}  // namespace

// in_hand_ holds the one datagram being offered and survives between calls: if ngtcp2 does not
// accept it, the next call offers it again before the queue is touched. kNoPacket means no
// datagram was written, because there was none or it was dropped; 0 also follows an error that
// closes the connection.
ngtcp2_ssize ConnectionCore::write_datagram(ngtcp2_path* path, std::uint8_t* buffer, ngtcp2_tstamp ts) {
  if (in_hand_.empty()) {
    std::lock_guard lock(datagram_mutex_);
    if (tx_datagrams_.empty()) return kNoPacket;
    in_hand_ = std::move(tx_datagrams_.front());
    tx_datagrams_.pop_front();
  }
  auto drop_in_hand = [&](std::atomic<std::uint64_t>& counter) {
    std::lock_guard lock(datagram_mutex_);
    // Taking a datagram from the queue does not lower backlog_, so its bytes are still counted
    // here. The subtraction must come before clear(), which sets the size to 0.
    backlog_.fetch_sub(in_hand_.size(), std::memory_order_relaxed);
    in_hand_.clear();
    counter.fetch_add(1, std::memory_order_relaxed);
  };
  // Never hand ngtcp2 a datagram that cannot fit: it would take it nowhere
  // and hold up everything queued behind it.
  if (in_hand_.size() > max_datagram_.load(std::memory_order_relaxed)) {
    drop_in_hand(oversize_dropped_);
    return kNoPacket;
  }
  ngtcp2_vec vec{in_hand_.data(), in_hand_.size()};
  int accepted = 0;
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize written = ngtcp2_conn_writev_datagram(conn_.get(), path, &pi, buffer, kMaxPacket, &accepted,
                                                     NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0, &vec, 1, ts);
  if (written < 0) {
    // These two errors concern the datagram, not the connection, so it is dropped and counted as
    // oversize. Other negative results close the connection.
    if (written == NGTCP2_ERR_INVALID_STATE || written == NGTCP2_ERR_INVALID_ARGUMENT) {
      drop_in_hand(oversize_dropped_);
      return kNoPacket;
    }
    close_after_error(static_cast<int>(written));
    return 0;
  }
  // ngtcp2 can write a packet without the datagram in it, so a positive size alone does not show
  // that it left.
  if (accepted) {
    std::lock_guard lock(datagram_mutex_);
    backlog_.fetch_sub(in_hand_.size(), std::memory_order_relaxed);
    in_hand_.clear();
  }
  return written;
}

void ConnectionCore::update_max_datagram() {
  std::size_t value = 0;
  if (state_ == State::established && endpoint_.options().datagrams && peer_takes_datagrams_) {
    const auto* remote = ngtcp2_conn_get_remote_transport_params(conn_.get());
    const auto* crypto = ngtcp2_conn_get_crypto_ctx(conn_.get());
    std::size_t udp = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get());
    if (remote && remote->max_udp_payload_size < udp) udp = static_cast<std::size_t>(remote->max_udp_payload_size);
    // A short header with the longest packet number, and the AEAD tag.
    std::size_t overhead = 1 + ngtcp2_conn_get_dcid(conn_.get())->datalen + 4 + crypto->aead.max_overhead;
    // Keeps room at 4 or more, so the unsigned subtraction below cannot wrap.
    if (udp > overhead + 3) {
      std::size_t room = udp - overhead;
      // The frame spends one byte on its type and some on its length. With udp 1200, an 8-byte
      // connection ID and a 16-byte tag, overhead is 29, room 1171 and value 1171 - 1 - 2 = 1168.
      value = room - 1 - varint_length(room);
      if (remote) {
        // The peer's limit covers the whole frame, type and length included: 65535 leaves 65535 -
        // 1 - 4 = 65530 bytes, and 0 leaves none.
        std::uint64_t frame = remote->max_datagram_frame_size;
        std::uint64_t cap = frame > 3 ? frame - 1 - varint_length(frame) : 0;
        value = static_cast<std::size_t>(std::min<std::uint64_t>(value, cap));
      }
    }
  }
  max_datagram_.store(value, std::memory_order_relaxed);
}

int ConnectionCore::on_recv_datagram(const std::uint8_t* data, std::size_t length) {
  Bytes datagram(data, data + length);
  if (auto op = pop_live<Bytes>(datagram_readers_)) {
    op->complete(std::move(datagram));
    return 0;
  }
  std::lock_guard lock(rx_mutex_);
  rx_datagram_bytes_ += length;
  rx_datagrams_.push_back(std::move(datagram));
  // The oldest datagrams go first. One that is larger than the whole buffer ends up evicting
  // itself too.
  while (rx_datagram_bytes_ > kQuicDatagramReceiveBuffer && !rx_datagrams_.empty()) {
    rx_datagram_bytes_ -= rx_datagrams_.front().size();
    rx_datagrams_.pop_front();
    rx_dropped_.fetch_add(1, std::memory_order_relaxed);
  }
  return 0;
}

std::optional<Bytes> ConnectionCore::take_datagram() {
  std::lock_guard lock(rx_mutex_);
  if (rx_datagrams_.empty()) return std::nullopt;
  auto datagram = std::move(rx_datagrams_.front());
  rx_datagrams_.pop_front();
  rx_datagram_bytes_ -= datagram.size();
  return datagram;
}

void ConnectionCore::recv_datagram(OpPtr<Bytes> op) {
  // Buffered datagrams come before the error, so a reader can still drain what arrived before the
  // connection failed.
  if (auto datagram = take_datagram()) {
    op->complete(std::move(*datagram));
    return;
  }
  if (error_) {
    op->complete(std::unexpected(*error_));
    return;
  }
  datagram_readers_.push_back(std::move(op));
}

// ---- thread-safe queries ---------------------------------------------------

channel::IoResult<void> ConnectionCore::queue_datagram(ByteView datagram) {
  {
    std::lock_guard lock(datagram_mutex_);
    if (datagram_error_) return std::unexpected(*datagram_error_);
    if (!endpoint_.options().datagrams) return std::unexpected(quic_error("datagrams are turned off on this side"));
    if (!peer_takes_datagrams_) return std::unexpected(quic_error("the peer does not take datagrams"));
    const std::size_t size = datagram.size();
    if (size > max_datagram_.load(std::memory_order_relaxed)) {
      // Sizes from this bound up are reported to the caller; smaller ones that exceed the current
      // path limit are counted and reported as success.
      if (size >= kQuicDatagramRefusedFrom) {
        return std::unexpected(quic_error("the datagram is too large (" + std::to_string(size) + " bytes)"));
      }
      // Over what the path takes now: dropped, never queued.
      oversize_dropped_.fetch_add(1, std::memory_order_relaxed);
      return {};
    }
    // The count includes the datagram in in_hand_, which cannot be evicted here, so the loop also
    // has to stop on an empty queue. write_datagram() changes backlog_ under the same mutex, so
    // the separate load and store lose no update.
    std::size_t backlog = backlog_.load(std::memory_order_relaxed);
    while (backlog + size > kQuicDatagramSendBuffer && !tx_datagrams_.empty()) {
      backlog -= tx_datagrams_.front().size();
      tx_datagrams_.pop_front();
      overflow_dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    tx_datagrams_.emplace_back(datagram.begin(), datagram.end());
    backlog_.store(backlog + size, std::memory_order_relaxed);
  }
  // One posted flush serves all datagrams queued before it runs. The flag is cleared ahead of
  // flush(), so a datagram queued during the flush posts another one.
  if (!flush_requested_.exchange(true)) {
    std::weak_ptr<ConnectionCore> weak = weak_from_this();
    asio::post(strand(), [weak] {
      if (auto self = weak.lock()) {
        self->flush_requested_.store(false);
        self->flush();
      }
    });
  }
  return {};
}

QuicDatagramStats ConnectionCore::datagram_stats() const {
  QuicDatagramStats stats;
  stats.oversize_dropped = oversize_dropped_.load(std::memory_order_relaxed);
  stats.send_overflow_dropped = overflow_dropped_.load(std::memory_order_relaxed);
  stats.receive_overflow_dropped = rx_dropped_.load(std::memory_order_relaxed);
  return stats;
}

}  // namespace nivor::transport::quic_detail
