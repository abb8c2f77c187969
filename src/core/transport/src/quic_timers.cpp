// The connection's one timer: ngtcp2's expiries (loss detection, acknowledgements,
// keep-alive, idle) and the closing period.

#include <algorithm>

#include "quic_core.h"

namespace nivor::transport::quic_detail {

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

}  // namespace nivor::transport::quic_detail
