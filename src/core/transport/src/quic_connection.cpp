/*
 * Creates a QUIC connection on ngtcp2 and GnuTLS, routes the library's C callbacks to its
 * ConnectionCore, and ends it. init_client() or init_server() builds the ngtcp2 object, attaches
 * TLS and registers connection ids with the endpoint; on_handshake_completed() then hands a
 * QuicConnection to whoever waits. Every ending goes through fail(), which records the first error
 * and completes the waiting operations, and finish(), which makes the endpoint forget the
 * connection. All of this runs on the endpoint's strand. The public QuicConnection methods post to
 * that strand or use the thread-safe members of the core.
 */
#include <algorithm>
#include <cstring>

#include <boost/asio/post.hpp>

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "nivor/base/log.h"
#include "nivor/base/random.h"
#include "quic_core.h"

namespace nivor::transport::quic_detail {

namespace {

// The length must fit ngtcp2's fixed id array, which holds 20 bytes; our own ids use 18.
ngtcp2_cid random_cid(std::size_t length) {
  ngtcp2_cid cid{};
  cid.datalen = length;
  system_random().fill(std::span<std::uint8_t>(cid.data, length));
  return cid;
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
    // The exception ends here as a log line and an error code. ngtcp2 then fails the call that was
    // running with the same code, which close_after_error() can turn into a close.
    log::error(std::string("quic: callback failed: ") + e.what());
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
}

// user_data is the `this` that init_client() and init_server() gave to ngtcp2 when creating the
// connection.
ConnectionCore* self_of(void* user_data) { return static_cast<ConnectionCore*>(user_data); }

int cb_recv_crypto_data(ngtcp2_conn*, ngtcp2_crypto_level level, std::uint64_t offset, const std::uint8_t* data,
                        std::size_t length, void* user_data) {
  return guarded([&] { return self_of(user_data)->on_recv_crypto_data(level, offset, data, length); });
}

int cb_handshake_completed(ngtcp2_conn*, void* user_data) {
  return guarded([&] { return self_of(user_data)->on_handshake_completed(); });
}

// The stream offset is left out because ngtcp2 delivers a stream's data in order, without gaps.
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

// The addresses are copied into members because the ngtcp2 paths built from them point into their
// storage. The packet buffer has one kMaxPacket slot for each packet of a flush. The endpoint is
// held by reference and has to outlive the connection.
ConnectionCore::ConnectionCore(EndpointCore& endpoint, bool server, const Address& remote)
    : endpoint_(endpoint),
      server_(server),
      local_(endpoint.local()),
      remote_(remote),
      remote_udp_(remote.to_udp()),
      packet_buffer_(kPacketsPerFlush * kMaxPacket),
      timer_(endpoint.strand()) {}

// Members go in reverse order of declaration, so conn_ is deleted before tls_session_, whose raw
// handle it holds.
ConnectionCore::~ConnectionCore() = default;

// The TLS glue knows only the GnuTLS session; the reference stored there by setup_tls() leads it
// back to the ngtcp2 connection.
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
  // The first flight differs by role: a server derives its keys from the client's Initial packet,
  // while a client starts the handshake itself and may be sent a Retry.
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
  // Must come from the same clock as the timestamps of later ngtcp2 calls, or its time-outs would
  // be computed from unrelated times.
  settings.initial_ts = now_ns();
  settings.handshake_timeout = to_ngtcp2(options.handshake_timeout);
  settings.max_window = kMaxConnectionWindow;
  settings.max_stream_window = kMaxStreamWindow;
  settings.cc_algo = options.congestion == QuicCongestion::bbr ? NGTCP2_CC_ALGO_BBR : NGTCP2_CC_ALGO_CUBIC;

  // ngtcp2 leaves every limit at 0: a peer could open nothing and send
  // nothing without these.
  ngtcp2_transport_params_default(&params);
  // These windows limit what the peer may send to us. Local and remote refer to who opened the
  // stream, and both kinds get the same room. The connection window is four stream windows: 4 *
  // 1,250,000 = 5,000,000 bytes. Unidirectional streams are refused by leaving both their limits
  // at 0.
  params.initial_max_stream_data_bidi_local = kStreamWindow;
  params.initial_max_stream_data_bidi_remote = kStreamWindow;
  params.initial_max_stream_data_uni = 0;
  params.initial_max_data = kConnectionWindow;
  params.initial_max_streams_bidi = kQuicPeerStreamLimit;
  params.initial_max_streams_uni = 0;
  params.max_idle_timeout = to_ngtcp2(options.idle_timeout);
  // 0 tells the peer that we take no DATAGRAM frames.
  params.max_datagram_frame_size = options.datagrams ? kMaxDatagramFrame : 0;
  params.max_udp_payload_size = kMaxPacket;
}

// Links the GnuTLS session and the ngtcp2 connection in both directions. conn_ must already be
// set. The session keeps a pointer to conn_ref_, so this object must stay at its address while the
// session lives.
channel::IoResult<void> ConnectionCore::setup_tls(GnutlsSession session) {
  conn_ref_.get_conn = &ConnectionCore::get_conn;
  conn_ref_.user_data = this;
  gnutls_session_set_ptr(session.get(), &conn_ref_);
  int rv = server_ ? ngtcp2_crypto_gnutls_configure_server_session(session.get())
                   : ngtcp2_crypto_gnutls_configure_client_session(session.get());
  if (rv != 0) return std::unexpected(quic_error("setting up TLS for QUIC failed"));
  ngtcp2_conn_set_tls_native_handle(conn_.get(), session.get());
  // conn_ has only the raw handle, so ownership of the session has to stay with this object.
  tls_session_ = std::move(session);
  return {};
}

// The object must already be owned by a shared_ptr, because shared_from_this() is used. On failure
// nothing has been registered with the endpoint, since the id is added as the last step that
// touches it.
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
  // The peer addresses its packets to scid, so this entry is what leads them here. The random dcid
  // is only a first destination, which the server replaces with an id of its own.
  endpoint_.add_cid(scid, shared_from_this());
  cids_.push_back(scid);
  // Server-opened bidirectional streams have the ids 1, 5, 9 and so on; client-opened ones have 0,
  // 4, 8.
  next_remote_stream_ = 1;  // the accepting side's bidirectional streams
  return {};
}

// Answers a client's first packet, whose header supplies the QUIC version and the peer's id. As in
// init_client(), ids are registered only after TLS is set up.
channel::IoResult<void> ConnectionCore::init_server(const ngtcp2_pkt_hd& hd) {
  ngtcp2_cid scid = random_cid(kCidLength);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  fill_settings(settings, params);
  // The client compares this with the id it first sent to and gives up the handshake when they
  // differ.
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

// ---- connection end --------------------------------------------------------

void ConnectionCore::fail(const IoError& error) {
  // The first error is the one that stays; later calls do nothing. Setting it before completing
  // operations means that code run from here already sees the connection as failed. The state is
  // left for the caller to change.
  if (error_) return;
  error_ = error;
  log::debug("quic: connection with " + format_socket_address(remote_udp_) + " ended: " + error.text());
  {
    // Senders on other threads use these members under the same mutex, so they see the error and
    // the emptied queue together. backlog_ covers both the queue and the datagram in hand, hence
    // 0. Datagrams already received are not dropped here.
    std::lock_guard lock(datagram_mutex_);
    datagram_error_ = error;
    tx_datagrams_.clear();
    in_hand_.clear();
    backlog_.store(0, std::memory_order_relaxed);
  }
  if (handshake_op_) {
    auto op = std::move(handshake_op_);
    handshake_ref_.reset();
    op->complete(std::unexpected(error));
  }
  while (!stream_acceptors_.empty()) {
    // An operation that was cancelled may still be queued. That does no harm, as complete()
    // ignores one that is done.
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
  // Writers are failed directly, readers through fill_reader(), which runs with error_ already
  // set.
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

// Ends a live connection from our side: waiters fail first, then the peer is sent a close packet.
// In the closing, draining and closed states it does nothing, so a second close can't replace the
// first.
void ConnectionCore::close_with(const ngtcp2_connection_close_error& ccerr, const IoError& error) {
  if (state_ != State::handshaking && state_ != State::established) return;
  // finish() makes the endpoint drop its references, and the last one could go while this method
  // is still running.
  auto self = shared_from_this();
  fail(error);
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize written = ngtcp2_conn_write_connection_close(conn_.get(), &ps.path, &pi, packet_buffer_.data(),
                                                            kMaxPacket, &ccerr, now_ns());
  // With no close packet to send there is nothing to repeat to the peer, so the closing period is
  // skipped.
  if (written <= 0) {
    finish();
    return;
  }
  state_ = State::closing;
  // Kept as a copy because packet_buffer_ is shared with other writes, and the same close may have
  // to be sent again while the peer keeps sending.
  close_packet_.assign(packet_buffer_.begin(), packet_buffer_.begin() + written);
  endpoint_.send_packet(*this, remote_.as_ngtcp2(), close_packet_.data(), close_packet_.size());
  // The connection stays for three probe time-outs, the period QUIC asks for, so that late packets
  // still find it. With a probe time-out of 50 ms that is 150 ms.
  close_deadline_ = now_ns() + 3 * ngtcp2_conn_get_pto(conn_.get());
  timer_armed_ = false;
  arm_timer();
}

// Turns an ngtcp2 error code into two reports: a close code for the peer and a text for the local
// waiters. For a TLS failure both carry the alert.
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
    // A callback can only return a bare failure code, so a more exact reason, such as the missing
    // application protocol, travels in callback_error_.
    if (liberr == NGTCP2_ERR_CALLBACK_FAILURE && callback_error_) error = *callback_error_;
  }
  close_with(ccerr, error);
}

IoError ConnectionCore::peer_close_error() const {
  // Checked first because a stateless reset carries no close frame to read a reason from.
  if (stateless_reset_) return quic_error("the peer reset the connection");
  ngtcp2_connection_close_error ccerr;
  ngtcp2_conn_get_connection_close_error(conn_.get(), &ccerr);
  switch (ccerr.type) {
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION:
      // Code 0 is what close_by_application() and abort() send, so it reads as an ordinary close.
      if (ccerr.error_code == 0) return quic_error("the peer closed the connection");
      return quic_error("the peer closed the connection with code " + std::to_string(ccerr.error_code));
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_VERSION_NEGOTIATION:
      return quic_error("the peer speaks no QUIC version of ours");
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE:
      return quic_idle_close_error();
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT:
    default:
      if (ccerr.error_code == NGTCP2_NO_ERROR) return quic_error("the peer closed the connection");
      // TLS alerts occupy the codes 0x100 to 0x1ff with the alert in the low byte: 0x128 gives
      // alert 40.
      if ((ccerr.error_code & ~0xffULL) == NGTCP2_CRYPTO_ERROR) return quic_error(alert_text(ccerr.error_code & 0xff));
      return quic_error("the peer ended the connection with QUIC error " + std::to_string(ccerr.error_code));
  }
}

// Used when the peer has ended the connection. Unlike close_with() it sends nothing, but it also
// keeps the connection for three probe time-outs so that stray packets are still matched to it.
void ConnectionCore::enter_draining() {
  auto self = shared_from_this();
  fail(peer_close_error());
  state_ = State::draining;
  close_deadline_ = now_ns() + 3 * ngtcp2_conn_get_pto(conn_.get());
  timer_armed_ = false;
  arm_timer();
}

// The final step of every ending, and harmless to repeat. Operations still waiting are failed with
// a general error if no earlier one was recorded.
void ConnectionCore::finish() {
  if (state_ == State::closed) return;
  auto self = shared_from_this();
  if (!error_) fail(quic_error("the connection was closed"));
  state_ = State::closed;
  // cancel() can't call back a timer handler that is already queued; the new generation number
  // marks such a handler as stale.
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
    // close_with() may leave the connection in its closing period, but finish() below ends that at
    // once. The peer gets the close packet a single time, and the fail() that follows has no
    // effect because the error is already set.
    close_with(ccerr, error);
  }
  fail(error);
  finish();
}

// Waiters still fail, through finish(), with the general closed error.
void ConnectionCore::discard() { finish(); }

// Also covers a handshake still under way. On a connection that is already ending it does nothing,
// so the posted call from a dropped handle may come late.
void ConnectionCore::close_by_application() {
  if (state_ != State::handshaking && state_ != State::established) return;
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
  close_with(ccerr, quic_error("the connection was closed"));
}

void ConnectionCore::abandon() { close_by_application(); }

// Completes at once when the outcome is already known, otherwise keeps the operation until
// on_handshake_completed() or fail(). There is room for one waiter. The reference held with it
// keeps the endpoint open meanwhile.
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

// Dropping the handle closes the connection, so a handle nobody receives also ends it.
QuicConnectionPtr ConnectionCore::make_handle(EndpointRefPtr ref) {
  return QuicConnectionPtr(new QuicConnection(shared_from_this(), std::move(ref)));
}

// ---- callbacks -------------------------------------------------------------

int ConnectionCore::on_recv_crypto_data(ngtcp2_crypto_level level, std::uint64_t offset, const std::uint8_t* data,
                                        std::size_t length) {
  // Set before the TLS helper runs, so it holds even when the data turns out to be bad.
  got_crypto_ = true;
  return ngtcp2_crypto_recv_crypto_data_cb(conn_.get(), level, offset, data, length, nullptr);
}

int ConnectionCore::on_handshake_completed() {
  // The handshake can succeed without an agreed application protocol. Failing the callback makes
  // ngtcp2 report an error, and the reason is kept for close_after_error().
  if (!endpoint_.tls().alpn_accepted(tls_session_.get())) {
    callback_error_ = quic_error("the peer offered no application protocol of ours");
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  state_ = State::established;
  // Stored before the handle is given out, so peer_certificate() can read it from other threads
  // without a lock. On the accepting side it is not filled in here.
  if (!server_) peer_certificate_ = peer_certificate_der(tls_session_.get());
  const auto* remote = ngtcp2_conn_get_remote_transport_params(conn_.get());
  {
    std::lock_guard lock(datagram_mutex_);
    // A peer that announces no size, or 0, accepts no DATAGRAM frames.
    peer_takes_datagrams_ = remote && remote->max_datagram_frame_size > 0;
  }
  set_keep_alive(to_ngtcp2(endpoint_.options().keep_alive_interval));
  update_max_datagram();
  // There may be no waiter yet; await_handshake() then finds the established state and completes
  // directly.
  if (handshake_op_) {
    auto op = std::move(handshake_op_);
    auto ref = std::move(handshake_ref_);
    op->complete(make_handle(std::move(ref)));
  }
  return 0;
}

int ConnectionCore::on_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t length) {
  *cid = random_cid(length);
  system_random().fill(std::span<std::uint8_t>(token, NGTCP2_STATELESS_RESET_TOKENLEN));
  // Registered before the id is announced, because the peer may switch to it as soon as it learns
  // of it.
  endpoint_.add_cid(*cid, shared_from_this());
  cids_.push_back(*cid);
  return 0;
}

int ConnectionCore::on_remove_cid(const ngtcp2_cid* cid) {
  // From here on, packets addressed to this id no longer lead to this connection.
  endpoint_.remove_cid(*cid);
  return 0;
}

int ConnectionCore::on_stateless_reset() {
  // Only the cause is noted; peer_close_error() uses it when the connection ends.
  stateless_reset_ = true;
  return 0;
}

Bytes ConnectionCore::peer_certificate() const { return peer_certificate_; }

}  // namespace nivor::transport::quic_detail

namespace nivor::transport {

using quic_detail::OpPtr;
using quic_detail::start_op;

QuicConnection::QuicConnection(std::shared_ptr<quic_detail::ConnectionCore> core,
                               std::shared_ptr<quic_detail::EndpointRef> endpoint)
    : core_(std::move(core)), endpoint_(std::move(endpoint)) {}

QuicConnection::~QuicConnection() {
  // Copied before the post because core_ is moved into the handler, and reading the strand through
  // it in the same call could come after the move.
  quic_detail::Strand strand = core_->strand();
  // The destructor may run on any thread, so the close is posted. The handler owns the core and
  // the endpoint reference, which keeps both until it has run.
  boost::asio::post(strand, [core = std::move(core_), ref = std::move(endpoint_)] { core->close_by_application(); });
}

channel::AsyncIo<channel::ByteStreamPtr> QuicConnection::open_reliable() const {
  // The operation captures copies and not `this`, so it remains valid when the handle is dropped
  // while it waits. Nothing starts until the result is awaited.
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
  // Runs on the caller's thread without the strand. Success means the datagram was queued, not
  // that it was sent. The view must stay valid until the call has been awaited.
  co_return core_->queue_datagram(datagram);
}

channel::AsyncIo<Bytes> QuicConnection::recv_unreliable() const {
  // Datagrams already here are taken without a trip to the strand.
  if (auto datagram = core_->take_datagram()) co_return std::move(*datagram);
  // ref is not used inside, but holding it keeps the endpoint open for as long as the read waits.
  auto waiting = start_op<Bytes>(core_->strand(), [core = core_, ref = endpoint_](OpPtr<Bytes> op) {
    core->recv_datagram(std::move(op));
  });
  co_return co_await std::move(waiting);
}

std::size_t QuicConnection::max_unreliable_size() const { return core_->max_datagram(); }

std::size_t QuicConnection::unreliable_backlog() const {
  // The count includes the datagram taken out of the queue for sending, so it may pass the buffer
  // size; callers get a value within it.
  return std::min(core_->datagram_backlog(), kQuicDatagramSendBuffer);
}

UdpAddress QuicConnection::remote_address() const { return core_->remote_address(); }

Bytes QuicConnection::peer_certificate() const { return core_->peer_certificate(); }

QuicDatagramStats QuicConnection::datagram_stats() const { return core_->datagram_stats(); }

}  // namespace nivor::transport
