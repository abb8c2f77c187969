// Packets in and out: reading what the endpoint hands over, and writing
// streams, datagrams and control frames in turn until nothing more can go.

#include <algorithm>
#include <cstring>

#include <boost/asio/post.hpp>

#include "quic_core.h"

namespace nivor::transport::quic_detail {

void ConnectionCore::on_packet(const Address& from, const std::uint8_t* data, std::size_t length) {
  if (!conn_ || state_ == State::closed || state_ == State::draining) return;
  if (state_ == State::closing) {
    // The peer has not seen our close yet; say it again, a few times at most.
    if (!close_packet_.empty() && close_repeats_left_ > 0) {
      --close_repeats_left_;
      endpoint_.send_packet(*this, remote_.as_ngtcp2(), close_packet_.data(), close_packet_.size());
    }
    return;
  }
  auto self = shared_from_this();
  const ngtcp2_tstamp now = now_ns();
  // Packets that waited in the socket while this process stood still (a
  // stopped process, a suspended machine) are no sign of a live peer: once
  // the idle time-out has passed, the connection has ended.
  if (idle_passed(now)) {
    end_idle();
    return;
  }
  Address source = from;
  ngtcp2_path path{local_.as_ngtcp2(), source.as_ngtcp2(), nullptr};
  ngtcp2_pkt_info pi{};
  const bool after_silence = silent(now);
  int rv = ngtcp2_conn_read_pkt(conn_.get(), &path, &pi, data, length, now);
  if (rv == 0) {
    last_rx_ts_ = now;
    if (after_silence) force_probe(now);
    return;
  }
  switch (rv) {
    case NGTCP2_ERR_DRAINING:
      enter_draining();
      return;
    case NGTCP2_ERR_RETRY:
    case NGTCP2_ERR_DROP_CONN:
      fail(quic_error("the connection attempt was dropped"));
      finish();
      return;
    default:
      close_after_error(rv);
      return;
  }
}

void ConnectionCore::schedule_flush() {
  if (flush_scheduled_ || state_ == State::closed) return;
  flush_scheduled_ = true;
  std::weak_ptr<ConnectionCore> weak = weak_from_this();
  asio::post(strand(), [weak] {
    if (auto self = weak.lock()) self->flush();
  });
}

void ConnectionCore::apply_credits() {
  for (auto [id, amount] : stream_credits_) ngtcp2_conn_extend_max_stream_offset(conn_.get(), id, amount);
  stream_credits_.clear();
  if (connection_credit_ > 0) {
    ngtcp2_conn_extend_max_offset(conn_.get(), connection_credit_);
    connection_credit_ = 0;
  }
  if (remote_stream_credit_ > 0) {
    // Peer streams that closed make room for new ones.
    ngtcp2_conn_extend_max_streams_bidi(conn_.get(), remote_stream_credit_);
    remote_stream_credit_ = 0;
  }
  for (auto id : read_stops_) ngtcp2_conn_shutdown_stream_read(conn_.get(), id, 0);
  read_stops_.clear();
  if (retry_openers_) {
    retry_openers_ = false;
    give_openers();
  }
}

void ConnectionCore::flush() {
  flush_scheduled_ = false;
  complete_due_reads();
  if (!conn_ || (state_ != State::handshaking && state_ != State::established)) return;
  auto self = shared_from_this();
  if (endpoint_.socket_blocked()) {
    endpoint_.flush_when_writable(self);
    return;
  }
  apply_credits();
  note_window(now_ns());
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  const ngtcp2_tstamp ts = now_ns();
  // Packets go out together at the end, in one system call.
  std::size_t lengths[kPacketsPerFlush];
  std::size_t packets = 0;
  Address batch_to;
  bool sent_all = true;
  auto send_batch = [&] {
    if (packets == 0) return;
    auto to = batch_to.as_ngtcp2();
    sent_all = endpoint_.send_packets(*this, to, packet_buffer_.data(), lengths, packets);
    packets = 0;
  };
  int written_packets = 0;
  std::uint64_t in_flight = stat().bytes_in_flight;
  auto add_packet = [&](std::uint8_t* buffer, ngtcp2_ssize written) {
    ++written_packets;
    Address to = Address::from(reinterpret_cast<const sockaddr*>(ps.path.remote.addr), ps.path.remote.addrlen);
    if (packets > 0 && (to.length != batch_to.length || std::memcmp(&to.storage, &batch_to.storage, to.length) != 0)) {
      // A packet for another path: what is batched goes first.
      send_batch();
      std::memmove(packet_buffer_.data(), buffer, static_cast<std::size_t>(written));
    }
    batch_to = to;
    lengths[packets++] = static_cast<std::size_t>(written);
    // Acknowledgements alone are not counted in flight, and sent again they
    // would ask for nothing.
    const std::uint64_t now_in_flight = stat().bytes_in_flight;
    if (now_in_flight > in_flight) {
      recent_.keep(packet_buffer_.data() + (packets - 1) * kMaxPacket, static_cast<std::size_t>(written), to);
    }
    in_flight = now_in_flight;
  };
  bool datagrams_left = true;
  bool drained = false;
  while (written_packets < kPacketsPerFlush && sent_all) {
    bool have_datagram = datagrams_left && backlog_.load(std::memory_order_relaxed) > 0 &&
                         state_ == State::established && window_takes_datagram();
    bool have_stream = !sendable_.empty();
    std::uint8_t* buffer = packet_buffer_.data() + packets * kMaxPacket;
    ngtcp2_ssize written;
    if (have_datagram && (prefer_datagram_ || !have_stream)) {
      written = write_datagram(&ps.path, buffer, ts);
      if (written == kNoPacket && backlog_.load(std::memory_order_relaxed) == 0) datagrams_left = false;
    } else if (have_stream) {
      written = write_stream(&ps.path, buffer, ts);
    } else {
      written = write_control(&ps.path, buffer, ts);
    }
    if (state_ != State::handshaking && state_ != State::established) return;
    if (written == kNoPacket) continue;
    if (written == 0) {
      drained = true;
      break;
    }
    prefer_datagram_ = !prefer_datagram_;
    add_packet(buffer, written);
  }
  ngtcp2_tstamp last_ts = ts;
  const bool probe = probe_due(ts);
  if (drained && sent_all && (probe || ping_due(ts))) {
    // Later than any packet above, or ngtcp2 would not see its keep-alive due.
    last_ts = std::max(now_ns(), ts + 1);
    std::uint8_t* buffer = packet_buffer_.data() + packets * kMaxPacket;
    ngtcp2_ssize written = write_ping(&ps.path, buffer, last_ts);
    if (state_ != State::established) return;
    if (written > 0) {
      add_packet(buffer, written);
      probe_at_ = last_ts + probe_interval();
    } else if (probe) {
      probe_at_ = last_ts + NGTCP2_MILLISECONDS;  // the pacer held it back
    }
  }
  send_batch();
  ngtcp2_conn_update_pkt_tx_time(conn_.get(), last_ts);
  update_max_datagram();
  after_flush(last_ts);
  if (written_packets == kPacketsPerFlush && sent_all) schedule_flush();
  arm_timer();
}

ngtcp2_ssize ConnectionCore::write_control(ngtcp2_path* path, std::uint8_t* buffer, ngtcp2_tstamp ts) {
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize written = ngtcp2_conn_writev_stream(conn_.get(), path, &pi, buffer, kMaxPacket, nullptr,
                                                   NGTCP2_WRITE_STREAM_FLAG_NONE, -1, nullptr, 0, ts);
  if (written < 0) {
    close_after_error(static_cast<int>(written));
    return 0;
  }
  return written;
}

}  // namespace nivor::transport::quic_detail
