/*
 * Wakes waiting tasks through a shared state that holds a queue and at most one stored permit. A
 * permit goes to the first queued wait or is stored for the next start(); finish() then completes
 * the wait or returns an unused permit.
 */
#include "nivor/sync/notify.h"

#include <boost/asio/error.hpp>

namespace nivor::sync {
namespace detail {

void NotifyState::give_permit(ReadyChain& ready) {
  if (!alive_) return;
  if (waiters_.empty()) {
    // A flag, not a count: three calls with nobody waiting still let just one later wait through.
    permit_ = true;
    return;
  }
  auto& node = static_cast<NotifyWait&>(waiters_.pop_front());
  node.holds_permit_ = true;
  ready.add(node);
}

NotifyWait::NotifyWait(std::shared_ptr<NotifyState> state) : WaitNode(state->mutex_), state_(std::move(state)) {}

NotifyWait::~NotifyWait() = default;

void NotifyWait::start(ReadyChain& ready) {
  NotifyState& s = *state_;
  if (!s.alive_) {
    cancelled_ = true;
    ready.add(*this);
  } else if (s.permit_) {
    s.permit_ = false;
    holds_permit_ = true;
    ready.add(*this);
  } else {
    s.waiters_.push_back(*this);
  }
}

std::optional<NotifyWait::Result> NotifyWait::finish() {
  ReadyChain ready;
  std::lock_guard lock(mutex_);
  phase_ = Phase::finished;
  if (cancelled_) {
    // Cancelled after being picked, so the wake-up moves to the next waiter or is stored again.
    if (holds_permit_) state_->give_permit(ready);
    holds_permit_ = false;
    return Result{boost::asio::error::operation_aborted};
  }
  return Result{boost::system::error_code()};
}

}  // namespace detail

Notify::Notify() : state_(std::make_shared<detail::NotifyState>()) {}

Notify::~Notify() {
  detail::ReadyChain ready;
  std::lock_guard lock(state_->mutex_);
  state_->alive_ = false;
  state_->waiters_.cancel_all(ready);
}

void Notify::notify_one() {
  detail::ReadyChain ready;
  std::lock_guard lock(state_->mutex_);
  state_->give_permit(ready);
}

void Notify::notify_waiters() {
  detail::ReadyChain ready;
  std::lock_guard lock(state_->mutex_);
  // These waits get no holds_permit_, so one cancelled before it finishes passes nothing on.
  state_->waiters_.wake_all(ready);
}

}  // namespace nivor::sync
