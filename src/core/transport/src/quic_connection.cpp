#include <algorithm>
#include <cstring>

#include <boost/asio/post.hpp>

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "nivor/base/log.h"
#include "nivor/base/random.h"
#include "quic_core.h"

namespace nivor::transport::quic_detail {

namespace {

ngtcp2_duration to_ngtcp2(std::chrono::milliseconds value) {
  return static_cast<ngtcp2_duration>(value.count()) * NGTCP2_MILLISECONDS;
}

std::size_t varint_length(std::uint64_t value) {
  if (value < 64) return 1;
  if (value < 16384) return 2;
  if (value < (1ULL << 30)) return 4;
  return 8;
}

ngtcp2_cid random_cid(std::size_t length) {
  ngtcp2_cid cid{};
  cid.datalen = length;
  system_random().fill(std::span<std::uint8_t>(cid.data, length));
  return cid;
}

IoError stream_reset_error() { return IoError(IoErrorKind::connection_reset, "the peer reset the stream"); }
IoError stream_stopped_error() {
  return IoError(IoErrorKind::connection_reset, "the peer stopped reading the stream");
}
IoError stream_shut_error() {
  return IoError(IoErrorKind::broken_pipe, "the stream's sending side was shut down");
}

std::string alert_text(std::uint64_t alert) {
  return "the TLS handshake failed (alert " + std::to_string(alert) + ")";
}

// ngtcp2 calls back into C; nothing may escape as an exception.
template <class F>
int guarded(F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    log::error(std::string("quic: callback failed: ") + e.what());
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
}

ConnectionCore* self_of(void* user_data) { return static_cast<ConnectionCore*>(user_data); }

int cb_recv_crypto_data(ngtcp2_conn*, ngtcp2_crypto_level level, std::uint64_t offset, const std::uint8_t* data,
                        std::size_t length, void* user_data) {
  return guarded([&] { return self_of(user_data)->on_recv_crypto_data(level, offset, data, length); });
}

int cb_handshake_completed(ngtcp2_conn*, void* user_data) {
  return guarded([&] { return self_of(user_data)->on_handshake_completed(); });
}

int cb_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                        std::size_t length, void* user_data, void*) {
  return guarded([&] { return self_of(user_data)->on_recv_stream_data(flags, id, data, length); });
}

int cb_acked_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t length, void* user_data,
                         void*) {
  return guarded([&] { return self_of(user_data)->on_acked_stream_data(id, offset, length); });
}

int cb_stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) {
  return guarded([&] { return self_of(user_data)->on_stream_open(id); });
}

int cb_stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t app_error, void* user_data,
                    void*) {
  return guarded([&] { return self_of(user_data)->on_stream_close(flags, id, app_error); });
}

int cb_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t app_error, void* user_data, void*) {
  return guarded([&] { return self_of(user_data)->on_stream_reset(id, app_error); });
}

int cb_extend_max_local_streams_bidi(ngtcp2_conn*, std::uint64_t, void* user_data) {
  return guarded([&] { return self_of(user_data)->on_extend_max_local_streams(); });
}

int cb_extend_max_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* user_data, void*) {
  return guarded([&] { return self_of(user_data)->on_extend_max_stream_data(id); });
}

int cb_recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t length, void* user_data) {
  return guarded([&] { return self_of(user_data)->on_recv_datagram(data, length); });
}

int cb_get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length,
                             void* user_data) {
  return guarded([&] { return self_of(user_data)->on_new_cid(cid, token, length); });
}

int cb_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
  return guarded([&] { return self_of(user_data)->on_remove_cid(cid); });
}

int cb_recv_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user_data) {
  return guarded([&] { return self_of(user_data)->on_stateless_reset(); });
}

void cb_rand(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
  system_random().fill(std::span<std::uint8_t>(dest, length));
}

}  // namespace

ConnectionCore::ConnectionCore(EndpointCore& endpoint, bool server, const Address& remote)
    : endpoint_(endpoint),
      server_(server),
      local_(endpoint.local()),
      remote_(remote),
      remote_udp_(remote.to_udp()),
      packet_buffer_(kPacketsPerFlush * kMaxPacket),
      timer_(endpoint.strand()) {}

ConnectionCore::~ConnectionCore() = default;

ngtcp2_conn* ConnectionCore::get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<ConnectionCore*>(ref->user_data)->conn_.get();
}

ngtcp2_callbacks ConnectionCore::callbacks() const {
  ngtcp2_callbacks cb{};
  cb.recv_crypto_data = cb_recv_crypto_data;
  cb.handshake_completed = cb_handshake_completed;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_stream_data = cb_recv_stream_data;
  cb.acked_stream_data_offset = cb_acked_stream_data;
  cb.stream_open = cb_stream_open;
  cb.stream_close = cb_stream_close;
  cb.recv_stateless_reset = cb_recv_stateless_reset;
  cb.extend_max_local_streams_bidi = cb_extend_max_local_streams_bidi;
  cb.rand = cb_rand;
  cb.get_new_connection_id = cb_get_new_connection_id;
  cb.remove_connection_id = cb_remove_connection_id;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.stream_reset = cb_stream_reset;
  cb.extend_max_stream_data = cb_extend_max_stream_data;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.recv_datagram = cb_recv_datagram;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  if (server_) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  return cb;
}

void ConnectionCore::fill_settings(ngtcp2_settings& settings, ngtcp2_transport_params& params) {
  const auto& options = endpoint_.options();
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ns();
  settings.handshake_timeout = to_ngtcp2(options.handshake_timeout);
  settings.max_window = kMaxConnectionWindow;
  settings.max_stream_window = kMaxStreamWindow;

  // ngtcp2 leaves every limit at 0: a peer could open nothing and send
  // nothing without these.
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = kStreamWindow;
  params.initial_max_stream_data_bidi_remote = kStreamWindow;
  params.initial_max_stream_data_uni = 0;
  params.initial_max_data = kConnectionWindow;
  params.initial_max_streams_bidi = kQuicPeerStreamLimit;
  params.initial_max_streams_uni = 0;
  params.max_idle_timeout = to_ngtcp2(options.idle_timeout);
  params.max_datagram_frame_size = options.datagrams ? kMaxDatagramFrame : 0;
  params.max_udp_payload_size = kMaxPacket;
}

channel::IoResult<void> ConnectionCore::setup_tls(GnutlsSession session) {
  conn_ref_.get_conn = &ConnectionCore::get_conn;
  conn_ref_.user_data = this;
  gnutls_session_set_ptr(session.get(), &conn_ref_);
  int rv = server_ ? ngtcp2_crypto_gnutls_configure_server_session(session.get())
                   : ngtcp2_crypto_gnutls_configure_client_session(session.get());
  if (rv != 0) return std::unexpected(quic_error("setting up TLS for QUIC failed"));
  ngtcp2_conn_set_tls_native_handle(conn_.get(), session.get());
  tls_session_ = std::move(session);
  return {};
}

channel::IoResult<void> ConnectionCore::init_client(std::string_view server_name) {
  ngtcp2_cid dcid = random_cid(kCidLength);
  ngtcp2_cid scid = random_cid(kCidLength);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  fill_settings(settings, params);
  auto cb = callbacks();
  ngtcp2_path path{local_.as_ngtcp2(), remote_.as_ngtcp2(), nullptr};
  ngtcp2_conn* raw = nullptr;
  int rv = ngtcp2_conn_client_new(&raw, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params, nullptr,
                                  this);
  if (rv != 0) return std::unexpected(quic_error(std::string("creating a QUIC connection failed: ") + ngtcp2_strerror(rv)));
  conn_.reset(raw);
  auto session = endpoint_.tls().client_session(server_name);
  if (!session) return std::unexpected(session.error());
  if (auto set = setup_tls(std::move(*session)); !set) return set;
  endpoint_.add_cid(scid, shared_from_this());
  cids_.push_back(scid);
  next_remote_stream_ = 1;  // the accepting side's bidirectional streams
  return {};
}

channel::IoResult<void> ConnectionCore::init_server(const ngtcp2_pkt_hd& hd) {
  ngtcp2_cid scid = random_cid(kCidLength);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  fill_settings(settings, params);
  params.original_dcid = hd.dcid;
  auto cb = callbacks();
  ngtcp2_path path{local_.as_ngtcp2(), remote_.as_ngtcp2(), nullptr};
  ngtcp2_conn* raw = nullptr;
  int rv = ngtcp2_conn_server_new(&raw, &hd.scid, &scid, &path, hd.version, &cb, &settings, &params, nullptr, this);
  if (rv != 0) return std::unexpected(quic_error(std::string("creating a QUIC connection failed: ") + ngtcp2_strerror(rv)));
  conn_.reset(raw);
  auto session = endpoint_.tls().server_session();
  if (!session) return std::unexpected(session.error());
  if (auto set = setup_tls(std::move(*session)); !set) return set;
  auto self = shared_from_this();
  endpoint_.add_cid(scid, self);
  cids_.push_back(scid);
  // The client keeps using its own choice until it hears from us.
  endpoint_.add_cid(hd.dcid, self);
  cids_.push_back(hd.dcid);
  next_remote_stream_ = 0;  // the dialing side's bidirectional streams
  return {};
}

// ---- packets, timers, flushing ---------------------------------------------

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
  Address source = from;
  ngtcp2_path path{local_.as_ngtcp2(), source.as_ngtcp2(), nullptr};
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(conn_.get(), &path, &pi, data, length, now_ns());
  if (rv == 0) return;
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
  if (!conn_ || (state_ != State::handshaking && state_ != State::established)) return;
  auto self = shared_from_this();
  if (endpoint_.socket_blocked()) {
    endpoint_.flush_when_writable(self);
    return;
  }
  apply_credits();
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
  bool datagrams_left = true;
  int written_packets = 0;
  while (written_packets < kPacketsPerFlush && sent_all) {
    bool have_datagram = datagrams_left && backlog_.load(std::memory_order_relaxed) > 0 &&
                         state_ == State::established;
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
    if (written == 0) break;
    ++written_packets;
    prefer_datagram_ = !prefer_datagram_;
    Address to = Address::from(reinterpret_cast<const sockaddr*>(ps.path.remote.addr), ps.path.remote.addrlen);
    if (packets > 0 && (to.length != batch_to.length || std::memcmp(&to.storage, &batch_to.storage, to.length) != 0)) {
      // A packet for another path: what is batched goes first.
      send_batch();
      std::memmove(packet_buffer_.data(), buffer, static_cast<std::size_t>(written));
    }
    batch_to = to;
    lengths[packets++] = static_cast<std::size_t>(written);
  }
  send_batch();
  ngtcp2_conn_update_pkt_tx_time(conn_.get(), ts);
  update_max_datagram();
  if (written_packets == kPacketsPerFlush && sent_all) schedule_flush();
  arm_timer();
}

ngtcp2_ssize ConnectionCore::write_datagram(ngtcp2_path* path, std::uint8_t* buffer, ngtcp2_tstamp ts) {
  if (in_hand_.empty()) {
    std::lock_guard lock(datagram_mutex_);
    if (tx_datagrams_.empty()) return kNoPacket;
    in_hand_ = std::move(tx_datagrams_.front());
    tx_datagrams_.pop_front();
  }
  auto drop_in_hand = [&](std::atomic<std::uint64_t>& counter) {
    std::lock_guard lock(datagram_mutex_);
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
    if (written == NGTCP2_ERR_INVALID_STATE || written == NGTCP2_ERR_INVALID_ARGUMENT) {
      drop_in_hand(oversize_dropped_);
      return kNoPacket;
    }
    close_after_error(static_cast<int>(written));
    return 0;
  }
  if (accepted) {
    std::lock_guard lock(datagram_mutex_);
    backlog_.fetch_sub(in_hand_.size(), std::memory_order_relaxed);
    in_hand_.clear();
  }
  return written;
}

ngtcp2_ssize ConnectionCore::write_stream(ngtcp2_path* path, std::uint8_t* buffer, ngtcp2_tstamp ts) {
  while (!sendable_.empty()) {
    auto& front = *sendable_.front();
    if (!front.closed && front.known && !front.flow_blocked && !front.send_error && front.has_unsent()) break;
    front.in_sendable = false;
    sendable_.pop_front();
  }
  if (sendable_.empty()) return kNoPacket;
  auto stream = sendable_.front();
  sendable_.pop_front();
  stream->in_sendable = false;

  constexpr std::size_t kMaxVecs = 16;
  ngtcp2_vec vecs[kMaxVecs];
  std::size_t count = 0;
  std::uint64_t offset = stream->sent - stream->chunk_base;
  std::uint64_t total = 0;
  for (auto& chunk : stream->chunks) {
    if (count == kMaxVecs) break;
    if (offset >= chunk.size()) {
      offset -= chunk.size();
      continue;
    }
    vecs[count].base = chunk.data() + offset;
    vecs[count].len = chunk.size() - offset;
    total += vecs[count].len;
    ++count;
    offset = 0;
  }
  std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
  if (stream->fin_requested && stream->sent + total == stream->written) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
  ngtcp2_ssize taken = -1;
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize written = ngtcp2_conn_writev_stream(conn_.get(), path, &pi, buffer, kMaxPacket, &taken, flags,
                                                   stream->id, vecs, count, ts);
  if (written < 0) {
    switch (written) {
      case NGTCP2_ERR_STREAM_DATA_BLOCKED:
        stream->flow_blocked = true;
        return kNoPacket;
      case NGTCP2_ERR_STREAM_SHUT_WR:
      case NGTCP2_ERR_STREAM_NOT_FOUND:
        stream->send_error = stream_stopped_error();
        if (stream->writer) {
          auto op = std::move(stream->writer);
          op->complete(std::unexpected(*stream->send_error));
        }
        return kNoPacket;
      default:
        close_after_error(static_cast<int>(written));
        return 0;
    }
  }
  if (taken >= 0) {
    stream->sent += static_cast<std::uint64_t>(taken);
    if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && stream->sent == stream->written) stream->fin_sent = true;
  }
  make_sendable(stream);
  return written;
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

void ConnectionCore::update_max_datagram() {
  std::size_t value = 0;
  if (state_ == State::established && endpoint_.options().datagrams && peer_takes_datagrams_) {
    const auto* remote = ngtcp2_conn_get_remote_transport_params(conn_.get());
    const auto* crypto = ngtcp2_conn_get_crypto_ctx(conn_.get());
    std::size_t udp = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get());
    if (remote && remote->max_udp_payload_size < udp) udp = static_cast<std::size_t>(remote->max_udp_payload_size);
    // A short header with the longest packet number, and the AEAD tag.
    std::size_t overhead = 1 + ngtcp2_conn_get_dcid(conn_.get())->datalen + 4 + crypto->aead.max_overhead;
    if (udp > overhead + 3) {
      std::size_t room = udp - overhead;
      value = room - 1 - varint_length(room);
      if (remote) {
        std::uint64_t frame = remote->max_datagram_frame_size;
        std::uint64_t cap = frame > 3 ? frame - 1 - varint_length(frame) : 0;
        value = static_cast<std::size_t>(std::min<std::uint64_t>(value, cap));
      }
    }
  }
  max_datagram_.store(value, std::memory_order_relaxed);
}

void ConnectionCore::arm_timer() {
  if (state_ == State::closed || !conn_) return;
  ngtcp2_tstamp expiry = (state_ == State::closing || state_ == State::draining)
                             ? close_deadline_
                             : ngtcp2_conn_get_expiry(conn_.get());
  if (expiry == UINT64_MAX) return;
  // A timer already due earlier re-arms itself when it fires.
  if (timer_armed_ && expiry >= timer_at_) return;
  timer_armed_ = true;
  timer_at_ = expiry;
  std::uint64_t generation = ++timer_generation_;
  timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry)));
  std::weak_ptr<ConnectionCore> weak = weak_from_this();
  timer_.async_wait([weak, generation](boost::system::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_timer(generation);
  });
}

void ConnectionCore::on_timer(std::uint64_t generation) {
  if (generation != timer_generation_) return;
  timer_armed_ = false;
  if (state_ == State::closed) return;
  auto self = shared_from_this();
  const ngtcp2_tstamp now = now_ns();
  if (state_ == State::closing || state_ == State::draining) {
    if (now >= close_deadline_) {
      finish();
    } else {
      arm_timer();
    }
    return;
  }
  if (now >= ngtcp2_conn_get_expiry(conn_.get())) {
    int rv = ngtcp2_conn_handle_expiry(conn_.get(), now);
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
      fail(quic_error("the connection timed out"));
      finish();
      return;
    }
    if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
      fail(IoError(IoErrorKind::timed_out, "the QUIC handshake did not finish in time"));
      finish();
      return;
    }
    if (rv != 0) {
      close_after_error(rv);
      return;
    }
  }
  flush();
  arm_timer();
}

// ---- connection end --------------------------------------------------------

void ConnectionCore::fail(const IoError& error) {
  if (error_) return;
  error_ = error;
  log::debug("quic: connection with " + format_socket_address(remote_udp_) + " ended: " + error.text());
  {
    std::lock_guard lock(datagram_mutex_);
    datagram_error_ = error;
    tx_datagrams_.clear();
    in_hand_.clear();
    backlog_.store(0, std::memory_order_relaxed);
  }
  max_datagram_.store(0, std::memory_order_relaxed);
  if (handshake_op_) {
    auto op = std::move(handshake_op_);
    handshake_ref_.reset();
    op->complete(std::unexpected(error));
  }
  while (!stream_acceptors_.empty()) {
    auto op = std::move(stream_acceptors_.front().first);
    stream_acceptors_.pop_front();
    op->complete(std::unexpected(error));
  }
  while (!openers_.empty()) {
    auto op = std::move(openers_.front().first);
    openers_.pop_front();
    op->complete(std::unexpected(error));
  }
  while (auto op = pop_live<Bytes>(datagram_readers_)) op->complete(std::unexpected(error));
  for (auto& [id, stream] : streams_) {
    if (stream->writer) {
      auto op = std::move(stream->writer);
      op->complete(std::unexpected(error));
    }
    fill_reader(stream);
  }
  sendable_.clear();
  incoming_streams_.clear();
}

void ConnectionCore::close_with(const ngtcp2_connection_close_error& ccerr, const IoError& error) {
  if (state_ != State::handshaking && state_ != State::established) return;
  auto self = shared_from_this();
  fail(error);
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize written = ngtcp2_conn_write_connection_close(conn_.get(), &ps.path, &pi, packet_buffer_.data(),
                                                            kMaxPacket, &ccerr, now_ns());
  if (written <= 0) {
    finish();
    return;
  }
  state_ = State::closing;
  close_packet_.assign(packet_buffer_.begin(), packet_buffer_.begin() + written);
  endpoint_.send_packet(*this, remote_.as_ngtcp2(), close_packet_.data(), close_packet_.size());
  close_deadline_ = now_ns() + 3 * ngtcp2_conn_get_pto(conn_.get());
  timer_armed_ = false;
  arm_timer();
}

void ConnectionCore::close_after_error(int liberr) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  IoError error = quic_error(std::string("QUIC error: ") + ngtcp2_strerror(liberr));
  if (liberr == NGTCP2_ERR_CRYPTO) {
    std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_.get());
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
    error = quic_error(alert_text(alert));
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
    if (liberr == NGTCP2_ERR_CALLBACK_FAILURE && callback_error_) error = *callback_error_;
  }
  close_with(ccerr, error);
}

IoError ConnectionCore::peer_close_error() const {
  if (stateless_reset_) return quic_error("the peer reset the connection");
  ngtcp2_connection_close_error ccerr;
  ngtcp2_conn_get_connection_close_error(conn_.get(), &ccerr);
  switch (ccerr.type) {
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION:
      if (ccerr.error_code == 0) return quic_error("the peer closed the connection");
      return quic_error("the peer closed the connection with code " + std::to_string(ccerr.error_code));
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_VERSION_NEGOTIATION:
      return quic_error("the peer speaks no QUIC version of ours");
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE:
      return quic_error("the connection timed out");
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT:
    default:
      if (ccerr.error_code == NGTCP2_NO_ERROR) return quic_error("the peer closed the connection");
      if ((ccerr.error_code & ~0xffULL) == NGTCP2_CRYPTO_ERROR) return quic_error(alert_text(ccerr.error_code & 0xff));
      return quic_error("the peer ended the connection with QUIC error " + std::to_string(ccerr.error_code));
  }
}

void ConnectionCore::enter_draining() {
  auto self = shared_from_this();
  fail(peer_close_error());
  state_ = State::draining;
  close_deadline_ = now_ns() + 3 * ngtcp2_conn_get_pto(conn_.get());
  timer_armed_ = false;
  arm_timer();
}

void ConnectionCore::finish() {
  if (state_ == State::closed) return;
  auto self = shared_from_this();
  if (!error_) fail(quic_error("the connection was closed"));
  state_ = State::closed;
  ++timer_generation_;
  timer_.cancel();
  endpoint_.forget(*this);
}

void ConnectionCore::abort(const IoError& error) {
  auto self = shared_from_this();
  if (state_ == State::handshaking || state_ == State::established) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
    close_with(ccerr, error);
  }
  fail(error);
  finish();
}

void ConnectionCore::discard() { finish(); }

void ConnectionCore::close_by_application() {
  if (state_ != State::handshaking && state_ != State::established) return;
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
  close_with(ccerr, quic_error("the connection was closed"));
}

void ConnectionCore::abandon() { close_by_application(); }

void ConnectionCore::await_handshake(OpPtr<QuicConnectionPtr> op, EndpointRefPtr ref) {
  if (error_) {
    op->complete(std::unexpected(*error_));
    return;
  }
  if (state_ == State::established) {
    op->complete(make_handle(std::move(ref)));
    return;
  }
  handshake_op_ = std::move(op);
  handshake_ref_ = std::move(ref);
}

QuicConnectionPtr ConnectionCore::make_handle(EndpointRefPtr ref) {
  return QuicConnectionPtr(new QuicConnection(shared_from_this(), std::move(ref)));
}

// ---- callbacks -------------------------------------------------------------

int ConnectionCore::on_recv_crypto_data(ngtcp2_crypto_level level, std::uint64_t offset, const std::uint8_t* data,
                                        std::size_t length) {
  got_crypto_ = true;
  return ngtcp2_crypto_recv_crypto_data_cb(conn_.get(), level, offset, data, length, nullptr);
}

int ConnectionCore::on_handshake_completed() {
  if (!endpoint_.tls().alpn_accepted(tls_session_.get())) {
    callback_error_ = quic_error("the peer offered no application protocol of ours");
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  state_ = State::established;
  if (!server_) peer_certificate_ = peer_certificate_der(tls_session_.get());
  const auto* remote = ngtcp2_conn_get_remote_transport_params(conn_.get());
  {
    std::lock_guard lock(datagram_mutex_);
    peer_takes_datagrams_ = remote && remote->max_datagram_frame_size > 0;
  }
  ngtcp2_conn_set_keep_alive_timeout(conn_.get(), to_ngtcp2(endpoint_.options().keep_alive_interval));
  update_max_datagram();
  if (handshake_op_) {
    auto op = std::move(handshake_op_);
    auto ref = std::move(handshake_ref_);
    op->complete(make_handle(std::move(ref)));
  }
  return 0;
}

int ConnectionCore::on_recv_stream_data(std::uint32_t flags, std::int64_t id, const std::uint8_t* data,
                                        std::size_t length) {
  auto stream = remote_stream(id);
  if (!stream) return 0;
  stream->known = true;
  if (length > 0) {
    if (stream->read_stopped) {
      connection_credit_ += length;
    } else {
      stream->rx.emplace_back(data, data + length);
      stream->rx_bytes += length;
    }
  }
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) stream->fin_received = true;
  fill_reader(stream);
  return 0;
}

int ConnectionCore::on_acked_stream_data(std::int64_t id, std::uint64_t offset, std::uint64_t length) {
  auto stream = find_stream(id);
  if (!stream) return 0;
  stream->acked = std::max(stream->acked, offset + length);
  while (!stream->chunks.empty() && stream->chunk_base + stream->chunks.front().size() <= stream->acked) {
    stream->chunk_base += stream->chunks.front().size();
    stream->chunks.pop_front();
  }
  fill_writer(stream);
  return 0;
}

int ConnectionCore::on_stream_open(std::int64_t id) {
  auto stream = remote_stream(id);
  if (!stream) return 0;
  if (!stream->known) {
    stream->known = true;
    if (stream->read_stopped) read_stops_.push_back(id);
    make_sendable(stream);
    schedule_flush();
  }
  return 0;
}

int ConnectionCore::on_stream_close(std::uint32_t, std::int64_t id, std::uint64_t) {
  if (auto stream = find_stream(id)) {
    stream->closed = true;
    if (!stream->fin_received && !stream->recv_error) stream->recv_error = stream_reset_error();
    if (!stream->fin_sent && !stream->send_error) stream->send_error = stream_stopped_error();
    if (stream->writer) {
      auto op = std::move(stream->writer);
      op->complete(std::unexpected(*stream->send_error));
    }
    stream->chunks.clear();
    fill_reader(stream);
    streams_.erase(id);
  }
  if (!ngtcp2_conn_is_local_stream(conn_.get(), id) && ngtcp2_is_bidi_stream(id)) {
    ++remote_stream_credit_;
    schedule_flush();
  }
  return 0;
}

int ConnectionCore::on_stream_reset(std::int64_t id, std::uint64_t) {
  auto stream = find_stream(id);
  if (!stream) return 0;
  stream->recv_error = stream_reset_error();
  connection_credit_ += stream->rx_bytes;
  stream->rx.clear();
  stream->rx_bytes = 0;
  stream->rx_skip = 0;
  fill_reader(stream);
  schedule_flush();
  return 0;
}

int ConnectionCore::on_extend_max_local_streams() {
  retry_openers_ = true;
  schedule_flush();
  return 0;
}

int ConnectionCore::on_extend_max_stream_data(std::int64_t id) {
  auto stream = find_stream(id);
  if (!stream) return 0;
  stream->flow_blocked = false;
  make_sendable(stream);
  schedule_flush();
  return 0;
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
  while (rx_datagram_bytes_ > kQuicDatagramReceiveBuffer && !rx_datagrams_.empty()) {
    rx_datagram_bytes_ -= rx_datagrams_.front().size();
    rx_datagrams_.pop_front();
    rx_dropped_.fetch_add(1, std::memory_order_relaxed);
  }
  return 0;
}

int ConnectionCore::on_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t length) {
  *cid = random_cid(length);
  system_random().fill(std::span<std::uint8_t>(token, NGTCP2_STATELESS_RESET_TOKENLEN));
  endpoint_.add_cid(*cid, shared_from_this());
  cids_.push_back(*cid);
  return 0;
}

int ConnectionCore::on_remove_cid(const ngtcp2_cid* cid) {
  endpoint_.remove_cid(*cid);
  return 0;
}

int ConnectionCore::on_stateless_reset() {
  stateless_reset_ = true;
  return 0;
}

// ---- streams ---------------------------------------------------------------

StreamPtr ConnectionCore::find_stream(std::int64_t id) const {
  auto found = streams_.find(id);
  return found == streams_.end() ? nullptr : found->second;
}

StreamPtr ConnectionCore::remote_stream(std::int64_t id) {
  if (ngtcp2_conn_is_local_stream(conn_.get(), id) || !ngtcp2_is_bidi_stream(id) || id < next_remote_stream_) {
    return find_stream(id);
  }
  // Opening a stream opens every lower one of its kind: hand them out in
  // order, so the peer's first stream is the first one accepted here.
  for (std::int64_t next = next_remote_stream_; next <= id; next += 4) {
    auto stream = std::make_shared<StreamState>(next);
    stream->known = false;
    streams_[next] = stream;
    if (!error_) incoming_streams_.push_back(stream);
  }
  next_remote_stream_ = id + 4;
  give_streams();
  return find_stream(id);
}

void ConnectionCore::make_sendable(const StreamPtr& stream) {
  if (stream->in_sendable || stream->closed || !stream->known || stream->flow_blocked || stream->send_error ||
      !stream->has_unsent()) {
    return;
  }
  stream->in_sendable = true;
  sendable_.push_back(stream);
}

void ConnectionCore::fill_writer(const StreamPtr& stream) {
  if (!stream->writer || stream->writer->done()) {
    stream->writer.reset();
    return;
  }
  std::size_t space = kStreamSendBuffer - std::min(kStreamSendBuffer, stream->held());
  if (space == 0) return;
  ByteView bytes = stream->writer_bytes.first(std::min(space, stream->writer_bytes.size()));
  auto& chunks = stream->chunks;
  if (!chunks.empty() && chunks.back().capacity() - chunks.back().size() >= bytes.size()) {
    // Within capacity the chunk does not move, so bytes handed to ngtcp2
    // stay where they are.
    chunks.back().insert(chunks.back().end(), bytes.begin(), bytes.end());
  } else {
    Bytes chunk;
    chunk.reserve(std::max(kStreamChunk, bytes.size()));
    chunk.assign(bytes.begin(), bytes.end());
    if (chunks.empty()) stream->chunk_base = stream->written;
    chunks.push_back(std::move(chunk));
  }
  stream->written += bytes.size();
  auto op = std::move(stream->writer);
  stream->writer_bytes = {};
  op->complete(bytes.size());
  make_sendable(stream);
  schedule_flush();
}

std::size_t ConnectionCore::copy_out(StreamState& stream, MutableByteView buffer) {
  std::size_t copied = 0;
  while (copied < buffer.size() && !stream.rx.empty()) {
    auto& front = stream.rx.front();
    std::size_t take = std::min(buffer.size() - copied, front.size() - stream.rx_skip);
    std::memcpy(buffer.data() + copied, front.data() + stream.rx_skip, take);
    copied += take;
    stream.rx_skip += take;
    if (stream.rx_skip == front.size()) {
      stream.rx.pop_front();
      stream.rx_skip = 0;
    }
  }
  stream.rx_bytes -= copied;
  // Reading makes room: give the peer that much more to send.
  if (copied > 0) {
    stream_credits_.emplace_back(stream.id, copied);
    connection_credit_ += copied;
    schedule_flush();
  }
  return copied;
}

void ConnectionCore::fill_reader(const StreamPtr& stream) {
  if (!stream->reader) return;
  if (stream->reader->done()) {
    stream->reader.reset();
    return;
  }
  channel::IoResult<std::size_t> result;
  if (stream->rx_bytes > 0) {
    result = copy_out(*stream, stream->reader_buffer);
  } else if (stream->fin_received) {
    result = std::size_t{0};
  } else if (stream->recv_error) {
    result = std::unexpected(*stream->recv_error);
  } else if (error_) {
    result = std::unexpected(*error_);
  } else {
    return;
  }
  auto op = std::move(stream->reader);
  stream->reader_buffer = {};
  op->complete(std::move(result));
}

void ConnectionCore::give_streams() {
  while (!incoming_streams_.empty() && !stream_acceptors_.empty()) {
    auto [op, ref] = std::move(stream_acceptors_.front());
    stream_acceptors_.pop_front();
    if (op->done()) continue;
    auto stream = std::move(incoming_streams_.front());
    incoming_streams_.pop_front();
    op->complete(make_stream_handle(stream, std::move(ref)));
  }
}

void ConnectionCore::give_openers() {
  while (!openers_.empty()) {
    auto& [op, ref] = openers_.front();
    if (op->done()) {
      openers_.pop_front();
      continue;
    }
    std::int64_t id = -1;
    int rv = ngtcp2_conn_open_bidi_stream(conn_.get(), &id, nullptr);
    if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return;
    auto waiting = std::move(op);
    auto waiting_ref = std::move(ref);
    openers_.pop_front();
    if (rv != 0) {
      waiting->complete(std::unexpected(quic_error(std::string("opening a stream failed: ") + ngtcp2_strerror(rv))));
      continue;
    }
    auto stream = std::make_shared<StreamState>(id);
    streams_[id] = stream;
    waiting->complete(make_stream_handle(stream, std::move(waiting_ref)));
  }
}

channel::ByteStreamPtr ConnectionCore::make_stream_handle(const StreamPtr& stream, EndpointRefPtr ref) {
  return std::make_unique<QuicStream>(shared_from_this(), std::move(ref), stream);
}

// ---- operations ------------------------------------------------------------

void ConnectionCore::open_stream(OpPtr<channel::ByteStreamPtr> op, EndpointRefPtr ref) {
  if (error_) {
    op->complete(std::unexpected(*error_));
    return;
  }
  openers_.emplace_back(std::move(op), std::move(ref));
  give_openers();
}

void ConnectionCore::accept_stream(OpPtr<channel::ByteStreamPtr> op, EndpointRefPtr ref) {
  if (incoming_streams_.empty() && error_) {
    op->complete(std::unexpected(*error_));
    return;
  }
  stream_acceptors_.emplace_back(std::move(op), std::move(ref));
  give_streams();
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

void ConnectionCore::stream_read(const StreamPtr& stream, MutableByteView buffer, OpPtr<std::size_t> op) {
  if (buffer.empty()) {
    op->complete(std::size_t{0});
    return;
  }
  if (stream->reader && !stream->reader->done()) {
    op->complete(std::unexpected(IoError(IoErrorKind::invalid_input, "a read is already waiting on this stream")));
    return;
  }
  stream->reader = std::move(op);
  stream->reader_buffer = buffer;
  fill_reader(stream);
}

void ConnectionCore::stream_write(const StreamPtr& stream, ByteView bytes, OpPtr<std::size_t> op) {
  if (stream->writer && !stream->writer->done()) {
    op->complete(std::unexpected(IoError(IoErrorKind::invalid_input, "a write is already waiting on this stream")));
    return;
  }
  if (stream->send_error) {
    op->complete(std::unexpected(*stream->send_error));
  } else if (stream->fin_requested) {
    op->complete(std::unexpected(stream_shut_error()));
  } else if (error_) {
    op->complete(std::unexpected(*error_));
  } else if (bytes.empty()) {
    op->complete(std::size_t{0});
  } else {
    stream->writer = std::move(op);
    stream->writer_bytes = bytes;
    fill_writer(stream);
  }
}

void ConnectionCore::stream_shutdown(const StreamPtr& stream, OpPtr<void> op) {
  if (stream->send_error) {
    op->complete(std::unexpected(*stream->send_error));
    return;
  }
  if (error_ && !stream->fin_requested) {
    op->complete(std::unexpected(*error_));
    return;
  }
  stream->fin_requested = true;
  make_sendable(stream);
  schedule_flush();
  op->complete({});
}

void ConnectionCore::stream_detach(const StreamPtr& stream) {
  stream->detached = true;
  if (stream->closed || error_) return;
  // A dropped stream ends its sending side in order, like a shutdown.
  if (!stream->fin_requested && !stream->send_error) {
    stream->fin_requested = true;
    make_sendable(stream);
  }
  // And stops the peer's sending side: nobody will read it.
  if (!stream->fin_received && !stream->recv_error && !stream->read_stopped) {
    stream->read_stopped = true;
    connection_credit_ += stream->rx_bytes;
    stream->rx.clear();
    stream->rx_bytes = 0;
    stream->rx_skip = 0;
    if (stream->known) read_stops_.push_back(stream->id);
  }
  schedule_flush();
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
      if (size >= kQuicDatagramRefusedFrom) {
        return std::unexpected(quic_error("the datagram is too large (" + std::to_string(size) + " bytes)"));
      }
      // Over what the path takes now: dropped, never queued.
      oversize_dropped_.fetch_add(1, std::memory_order_relaxed);
      return {};
    }
    std::size_t backlog = backlog_.load(std::memory_order_relaxed);
    while (backlog + size > kQuicDatagramSendBuffer && !tx_datagrams_.empty()) {
      backlog -= tx_datagrams_.front().size();
      tx_datagrams_.pop_front();
      overflow_dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    tx_datagrams_.emplace_back(datagram.begin(), datagram.end());
    backlog_.store(backlog + size, std::memory_order_relaxed);
  }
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

Bytes ConnectionCore::peer_certificate() const { return peer_certificate_; }

// ---- handles ---------------------------------------------------------------

QuicStream::~QuicStream() {
  Strand strand = core_->strand();
  asio::post(strand, [core = std::move(core_), ref = std::move(ref_), stream = std::move(stream_)] {
    core->stream_detach(stream);
  });
}

channel::AsyncIo<std::size_t> QuicStream::read(MutableByteView buffer) {
  return start_op<std::size_t>(core_->strand(),
                               [core = core_, ref = ref_, stream = stream_, buffer](OpPtr<std::size_t> op) {
                                 core->stream_read(stream, buffer, std::move(op));
                               });
}

channel::AsyncIo<std::size_t> QuicStream::write(ByteView bytes) {
  return start_op<std::size_t>(core_->strand(),
                               [core = core_, ref = ref_, stream = stream_, bytes](OpPtr<std::size_t> op) {
                                 core->stream_write(stream, bytes, std::move(op));
                               });
}

channel::AsyncIo<void> QuicStream::flush() { co_return channel::IoResult<void>{}; }

channel::AsyncIo<void> QuicStream::shutdown() {
  return start_op<void>(core_->strand(), [core = core_, ref = ref_, stream = stream_](OpPtr<void> op) {
    core->stream_shutdown(stream, std::move(op));
  });
}

channel::AsyncIo<std::size_t> QuicStream::write_vectored(std::span<const ByteView> buffers) {
  for (const auto& buffer : buffers) {
    if (!buffer.empty()) return write(buffer);
  }
  return write(ByteView{});
}

}  // namespace nivor::transport::quic_detail

namespace nivor::transport {

using quic_detail::OpPtr;
using quic_detail::start_op;

QuicConnection::QuicConnection(std::shared_ptr<quic_detail::ConnectionCore> core,
                               std::shared_ptr<quic_detail::EndpointRef> endpoint)
    : core_(std::move(core)), endpoint_(std::move(endpoint)) {}

QuicConnection::~QuicConnection() {
  quic_detail::Strand strand = core_->strand();
  boost::asio::post(strand, [core = std::move(core_), ref = std::move(endpoint_)] { core->close_by_application(); });
}

channel::AsyncIo<channel::ByteStreamPtr> QuicConnection::open_reliable() const {
  return start_op<channel::ByteStreamPtr>(core_->strand(), [core = core_, ref = endpoint_](OpPtr<channel::ByteStreamPtr> op) {
    core->open_stream(std::move(op), ref);
  });
}

channel::AsyncIo<channel::ByteStreamPtr> QuicConnection::accept_reliable() const {
  return start_op<channel::ByteStreamPtr>(core_->strand(), [core = core_, ref = endpoint_](OpPtr<channel::ByteStreamPtr> op) {
    core->accept_stream(std::move(op), ref);
  });
}

channel::AsyncIo<void> QuicConnection::send_unreliable(ByteView datagram) const {
  co_return core_->queue_datagram(datagram);
}

channel::AsyncIo<Bytes> QuicConnection::recv_unreliable() const {
  // Datagrams already here are taken without a trip to the strand.
  if (auto datagram = core_->take_datagram()) co_return std::move(*datagram);
  auto waiting = start_op<Bytes>(core_->strand(), [core = core_, ref = endpoint_](OpPtr<Bytes> op) {
    core->recv_datagram(std::move(op));
  });
  co_return co_await std::move(waiting);
}

std::size_t QuicConnection::max_unreliable_size() const { return core_->max_datagram(); }

std::size_t QuicConnection::unreliable_backlog() const {
  return std::min(core_->datagram_backlog(), kQuicDatagramSendBuffer);
}

UdpAddress QuicConnection::remote_address() const { return core_->remote_address(); }

Bytes QuicConnection::peer_certificate() const { return core_->peer_certificate(); }

QuicDatagramStats QuicConnection::datagram_stats() const { return core_->datagram_stats(); }

}  // namespace nivor::transport
