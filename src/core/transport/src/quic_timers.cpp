// The connection's one timer: ngtcp2's expiries (loss detection,
// acknowledgements, keep-alive, idle), the closing period, and our own loss
// recovery where datagrams are concerned.

#include <algorithm>

#include <boost/asio/post.hpp>

#include "quic_core.h"

namespace nivor::transport::quic_detail {

namespace {

// The pace of PINGs while datagrams are held: a probe time-out, within the
// keep-alive interval.
ngtcp2_duration hold_ping_interval(ngtcp2_conn* conn, std::chrono::milliseconds keep_alive) {
  return std::max(std::min(ngtcp2_conn_get_pto(conn), to_ngtcp2(keep_alive)), NGTCP2_MILLISECONDS);
}

}  // namespace

void ConnectionCore::arm_timer() {
  if (state_ == State::closed || !conn_) return;
  ngtcp2_tstamp expiry;
  if (state_ == State::closing || state_ == State::draining) {
    expiry = close_deadline_;
  } else {
    expiry = ngtcp2_conn_get_expiry(conn_.get());
    // A PING can leave only with room in the window and in the socket; the
    // window opening or the socket draining flushes anyway. While the peer
    // is silent none goes (ping_due): counted here, it would wake this timer
    // over and over for nothing.
    if (ngtcp2_conn_get_cwnd_left(conn_.get()) > 0 && !endpoint_.socket_blocked()) {
      if (hold_ping_at_ != 0 && !silent(now_ns())) expiry = std::min(expiry, hold_ping_at_);
    }
    // With the window shut the probe is ngtcp2's own, brought forward.
    if (probe_at_ != 0 && !endpoint_.socket_blocked()) expiry = std::min(expiry, probe_at_);
    if (state_ == State::established && last_rx_ts_ != 0) {
      expiry = std::min(expiry, last_rx_ts_ + to_ngtcp2(endpoint_.options().idle_timeout));
    }
    if (window_shut_since_ != 0) expiry = std::min(expiry, window_shut_deadline());
    if (stuck_resend_at_ != 0 && !endpoint_.socket_blocked()) expiry = std::min(expiry, stuck_resend_at_);
  }
  if (expiry == UINT64_MAX) return;
  // A timer already due earlier re-arms itself when it fires.
  if (timer_armed_ && expiry >= timer_at_) return;
  timer_armed_ = true;
  timer_at_ = expiry;
  std::uint64_t generation = ++timer_generation_;
  std::weak_ptr<ConnectionCore> weak = weak_from_this();
  // Under load most deadlines are due at once (a pacing step, say): those
  // run on the strand's next turn without a system timer, but not twice in a
  // row, so one that stays due cannot spin.
  if (expiry <= now_ns() + kDueSlack && !ran_due_) {
    ran_due_ = true;
    timer_.cancel();
    asio::post(strand(), [weak, generation] {
      if (auto self = weak.lock()) self->on_timer(generation);
    });
    return;
  }
  ran_due_ = false;
  timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry)));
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
  if (idle_passed(now)) {
    end_idle();
    return;
  }
  note_window(now);
  if (window_shut_since_ != 0 && now >= window_shut_deadline()) {
    // Nothing can leave and nothing will open the window again, while the
    // peer's keep-alives hold off the idle time-out: end it as idle.
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
    close_with(ccerr, quic_idle_close_error());
    return;
  }
  if (probe_at_ != 0 && now + kDueSlack >= probe_at_ && ngtcp2_conn_get_cwnd_left(conn_.get()) == 0 &&
      unanswered()) {
    // No room for a PING: the last packet the path lost goes again.
    send_recent_again(0);
    probe_at_ = now + probe_interval();
  }
  if (stuck_resend_at_ != 0 && now + kDueSlack >= stuck_resend_at_) {
    // Into a silence only the newest goes, as with the probes below.
    send_recent_again(silent(now) ? 0 : stat().bytes_in_flight);
    // Each time twice as long, up to the pace of the probes.
    ++stuck_resends_;
    const ngtcp2_duration first = hold_ping_interval(conn_.get(), endpoint_.options().keep_alive_interval);
    stuck_resend_at_ = now + std::min(first << std::min(stuck_resends_, 10), probe_interval());
  }
  if (now >= ngtcp2_conn_get_expiry(conn_.get())) {
    int rv = ngtcp2_conn_handle_expiry(conn_.get(), now);
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
      fail(quic_idle_close_error());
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

// ---- loss recovery ---------------------------------------------------------
//
// ngtcp2 0.12 arms no probe time-out for a packet that holds only a DATAGRAM
// frame, nor for one that holds only a PING. Should such packets fill the
// congestion window and all be lost, nothing more could leave (no stream
// data, no PING), no loss would ever be declared, and the peer's traffic
// would keep the connection from idling out: frozen for good. So datagrams
// leave room in the window, and while they are held back a PING goes out of
// that room every probe time-out; the first one acknowledged declares the
// lost packets lost and frees the window. A cut of the window below what is
// already in flight can still shut it with no timer left; such a connection
// ends after the idle time-out (on_timer).
//
// ngtcp2's keep-alive cannot carry that PING: it counts from the last packet
// sent or received, so it never fires while the peer keeps sending. The PING
// is asked for directly instead, and at the same pace for as long as
// datagrams are held: under steady loss each PING and its acknowledgement
// get through only about half the time, and a growing interval held the
// window shut for seconds.

bool ConnectionCore::window_takes_datagram() const {
  const std::uint64_t packet = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get());
  return ngtcp2_conn_get_cwnd_left(conn_.get()) >= kDatagramWindowReserve * packet;
}

bool ConnectionCore::holding_datagrams() const {
  return state_ == State::established && backlog_.load(std::memory_order_relaxed) > 0 &&
         !window_takes_datagram();
}

bool ConnectionCore::ping_due(ngtcp2_tstamp now) const {
  // While nothing arrives the probes below take over, at their slower pace:
  // a PING every probe time-out would use up the room kept in the window
  // long before a path that went away came back.
  return hold_ping_at_ != 0 && now + kDueSlack >= hold_ping_at_ && ngtcp2_conn_get_cwnd_left(conn_.get()) > 0 &&
         holding_datagrams() && !silent(now);
}

ngtcp2_ssize ConnectionCore::write_ping(ngtcp2_path* path, std::uint8_t* buffer, ngtcp2_tstamp ts) {
  // ngtcp2 0.12 has no call that sends a PING. Its keep-alive puts one into
  // an otherwise empty packet once the time-out has passed since the last
  // packet: a time-out of 1 ns, for this one write, asks for it now. The
  // caller passes a time later than its last packet's.
  ngtcp2_conn_set_keep_alive_timeout(conn_.get(), 1);
  ngtcp2_ssize written = write_control(path, buffer, ts);
  ngtcp2_conn_set_keep_alive_timeout(conn_.get(), keep_alive_);
  // A PING the pacer held back is tried again soon.
  hold_ping_at_ = ts + (written > 0 ? hold_ping_interval(conn_.get(), endpoint_.options().keep_alive_interval)
                                    : NGTCP2_MILLISECONDS);
  return written;
}

void ConnectionCore::after_flush(ngtcp2_tstamp now) {
  if (state_ != State::established) return;
  if (!unanswered()) {
    probe_at_ = 0;
  } else if (probe_at_ == 0) {
    probe_at_ = now + probe_interval();
  }
  if (!holding_datagrams()) {
    hold_ping_at_ = 0;
  } else if (hold_ping_at_ == 0) {
    // What is in flight may still be acknowledged: the first PING waits a
    // probe time-out.
    hold_ping_at_ = now + hold_ping_interval(conn_.get(), endpoint_.options().keep_alive_interval);
  }
  note_window(now);
}

// ---- a path that comes back ----------------------------------------------
//
// While the path is gone, ngtcp2's probe time-out doubles with every probe
// that goes unanswered: after ten seconds of silence the next probe may be
// eight seconds away, past the idle time-out, so a path that came back
// would never hear from us in time. While probes go unanswered a PING goes
// out at a bounded interval as well; the first one answered declares the
// lost packets lost and resets the probe time-out.
//
// A PING needs room in the congestion window, and the probes that went
// unanswered may have filled it. Then the last packet sent into the silence
// goes again as it was: the path lost it, so a peer that hears it takes it
// as new and answers. As soon as the peer is heard again after a silence,
// ngtcp2's next probe, which the window does not hold back, is brought
// forward (its expiry handled ahead of time): our own packets were lost as
// well, and the answer to the probe lets them be sent again at once rather
// than when the doubled time-out comes.

ngtcp2_conn_stat ConnectionCore::stat() const {
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn_.get(), &stat);
  return stat;
}

bool ConnectionCore::unanswered() const { return stat().pto_count > 0; }

bool ConnectionCore::probe_due(ngtcp2_tstamp now) const {
  return state_ == State::established && probe_at_ != 0 && now + kDueSlack >= probe_at_ &&
         ngtcp2_conn_get_cwnd_left(conn_.get()) > 0 && unanswered();
}

ngtcp2_duration ConnectionCore::probe_interval() const {
  const auto& options = endpoint_.options();
  return std::max(std::min(to_ngtcp2(kUnansweredProbeInterval), to_ngtcp2(options.idle_timeout) / 8),
                  NGTCP2_MILLISECONDS);
}

bool ConnectionCore::idle_passed(ngtcp2_tstamp now) const {
  return state_ == State::established && last_rx_ts_ != 0 &&
         now >= last_rx_ts_ + to_ngtcp2(endpoint_.options().idle_timeout);
}

bool ConnectionCore::silent(ngtcp2_tstamp now) const {
  return last_rx_ts_ != 0 && now >= last_rx_ts_ + probe_interval();
}

void ConnectionCore::force_probe(ngtcp2_tstamp now) {
  if (state_ != State::established || !unanswered()) return;
  const ngtcp2_tstamp at = stat().loss_detection_timer;
  if (at == UINT64_MAX || at <= now) return;  // due anyway
  // ngtcp2 checks the idle time-out against the time it is given.
  if (at + probe_interval() >= last_rx_ts_ + to_ngtcp2(endpoint_.options().idle_timeout)) return;
  const int rv = ngtcp2_conn_handle_expiry(conn_.get(), at);
  if (rv == NGTCP2_ERR_IDLE_CLOSE) return;  // checked before anything changed; the timer decides
  if (rv != 0) {
    close_after_error(rv);
    return;
  }
  schedule_flush();
}

void ConnectionCore::end_idle() {
  auto self = shared_from_this();
  fail(quic_idle_close_error());
  finish();
}

void ConnectionCore::set_keep_alive(ngtcp2_duration timeout) {
  keep_alive_ = timeout;
  ngtcp2_conn_set_keep_alive_timeout(conn_.get(), timeout);
}

void ConnectionCore::note_window(ngtcp2_tstamp now) {
  if (state_ != State::established || ngtcp2_conn_get_cwnd_left(conn_.get()) > 0) {
    window_shut_since_ = 0;
  } else if (window_shut_since_ == 0) {
    window_shut_since_ = now;
  }
  if (window_shut_since_ == 0 || !window_stuck()) {
    stuck_resend_at_ = 0;
    stuck_resends_ = 0;
  } else if (stuck_resend_at_ == 0) {
    stuck_resend_at_ = now + hold_ping_interval(conn_.get(), endpoint_.options().keep_alive_interval);
  }
}

// The window is shut by packets in flight that nothing will declare lost:
// ngtcp2 arms no probe time-out for packets of datagrams and PINGs alone,
// and with the window shut no later packet can leave to be acknowledged.
// Either the path lost them, or it lost the peer's acknowledgements, which
// the peer sends again only when something new arrives. The packets still
// in flight go again: any of them new to the peer draws an acknowledgement
// of all it has, which frees the window. When the peer has them all, nothing
// we may send draws one, and the window's deadline ends the connection.
bool ConnectionCore::window_stuck() const {
  const ngtcp2_conn_stat current = stat();
  return current.bytes_in_flight > 0 && current.loss_detection_timer == UINT64_MAX;
}

void ConnectionCore::send_recent_again(std::uint64_t bytes) {
  recent_.newest(bytes, [this](const std::uint8_t* data, std::size_t length, Address to) {
    endpoint_.send_packet(*this, to.as_ngtcp2(), data, length);
  });
}

void RecentPackets::keep(const std::uint8_t* packet, std::size_t length, const Address& to) {
  if (data_.empty()) data_.resize(kKept * kMaxPacket);
  std::copy_n(packet, length, data_.begin() + static_cast<std::ptrdiff_t>(next_ * kMaxPacket));
  lengths_[next_] = length;
  next_ = (next_ + 1) % kKept;
  count_ = std::min(count_ + 1, kKept);
  to_ = to;
}

ngtcp2_tstamp ConnectionCore::window_shut_deadline() const {
  return window_shut_since_ + to_ngtcp2(endpoint_.options().idle_timeout);
}

}  // namespace nivor::transport::quic_detail
