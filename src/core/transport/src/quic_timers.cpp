// The connection's one timer: ngtcp2's expiries (loss detection,
// acknowledgements, keep-alive, idle), the closing period, and our own loss
// recovery where datagrams are concerned.

#include <algorithm>

#include <boost/asio/post.hpp>

#include "quic_core.h"

namespace nivor::transport::quic_detail {

void ConnectionCore::arm_timer() {
  if (state_ == State::closed || !conn_) return;
  ngtcp2_tstamp expiry;
  if (state_ == State::closing || state_ == State::draining) {
    expiry = close_deadline_;
  } else {
    expiry = ngtcp2_conn_get_expiry(conn_.get());
    if (hold_step_at_ != 0) expiry = std::min(expiry, hold_step_at_);
    if (window_shut_since_ != 0) expiry = std::min(expiry, window_shut_deadline());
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
  note_window(now);
  if (window_shut_since_ != 0 && now >= window_shut_deadline()) {
    // Nothing can leave and nothing will open the window again, while the
    // peer's keep-alives hold off the idle time-out: end it as idle.
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
    close_with(ccerr, quic_error("the connection timed out"));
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

// ---- loss recovery ---------------------------------------------------------
//
// ngtcp2 0.12 arms no probe time-out for a packet that holds only a DATAGRAM
// frame. Should such packets fill the congestion window and all be lost,
// nothing more could leave (no stream data, no PING), no loss would ever be
// declared, and the peer's keep-alives would keep the connection from idling
// out: frozen for good. So datagrams leave room in the window for a packet
// that does arm it, and while they are held back a PING goes out soon; its
// acknowledgement declares the lost packets lost and frees the window.

bool ConnectionCore::window_takes_datagram() const {
  const std::uint64_t packet = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get());
  return ngtcp2_conn_get_cwnd_left(conn_.get()) >= kDatagramWindowReserve * packet;
}

void ConnectionCore::after_flush(ngtcp2_tstamp now) {
  if (state_ != State::established) return;
  const bool holding = backlog_.load(std::memory_order_relaxed) > 0 && !window_takes_datagram();
  const ngtcp2_duration normal = to_ngtcp2(endpoint_.options().keep_alive_interval);
  if (!holding) {
    hold_step_at_ = 0;
    set_keep_alive(normal);
    note_window(now);
    return;
  }
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn_.get(), &stat);
  // Bytes in flight fall when packets are acknowledged or declared lost:
  // the last PING was answered.
  const bool answered = stat.bytes_in_flight < hold_in_flight_;
  if (hold_step_at_ == 0 || answered) {
    // A PING one probe time-out from now...
    hold_keep_alive_ = std::max(std::min(ngtcp2_conn_get_pto(conn_.get()), normal), NGTCP2_MILLISECONDS);
    hold_step_at_ = now + hold_keep_alive_;
    set_keep_alive(hold_keep_alive_);
  } else if (now >= hold_step_at_) {
    // ...and each one unanswered waits twice as long for the next.
    hold_keep_alive_ = std::min(2 * hold_keep_alive_, std::max(normal, hold_keep_alive_));
    hold_step_at_ = now + hold_keep_alive_;
    set_keep_alive(hold_keep_alive_);
  }
  hold_in_flight_ = stat.bytes_in_flight;
  note_window(now);
}

void ConnectionCore::set_keep_alive(ngtcp2_duration timeout) {
  // Setting it again restarts its count: only a change is passed on, or a
  // PING due would never leave.
  if (timeout == keep_alive_) return;
  keep_alive_ = timeout;
  ngtcp2_conn_set_keep_alive_timeout(conn_.get(), timeout);
}

void ConnectionCore::note_window(ngtcp2_tstamp now) {
  if (state_ != State::established || ngtcp2_conn_get_cwnd_left(conn_.get()) > 0) {
    window_shut_since_ = 0;
  } else if (window_shut_since_ == 0) {
    window_shut_since_ = now;
  }
}

ngtcp2_tstamp ConnectionCore::window_shut_deadline() const {
  return window_shut_since_ + to_ngtcp2(endpoint_.options().idle_timeout);
}

}  // namespace nivor::transport::quic_detail
