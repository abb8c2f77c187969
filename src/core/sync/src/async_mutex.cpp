/*
 * Grants exclusive ownership to one waiter at a time, in arrival order. A wait either takes the
 * free lock in start() or queues; release() later passes ownership straight to the first queued
 * wait, and finish() turns it into a guard whose unlock() calls release() again. Guards and waits
 * share the state.
 */
#include "nivor/sync/async_mutex.h"

#include <boost/asio/error.hpp>

namespace nivor::sync {
namespace detail {

void MutexState::release(ReadyChain& ready) {
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // The lock changes hands while locked_ stays true, so a try_lock() made before the woken wait
  // runs still fails.
  auto& node = static_cast<MutexWait&>(waiters_.pop_front());
  node.owns_ = true;
  ready.add(node);
}

MutexWait::MutexWait(std::shared_ptr<MutexState> state) : WaitNode(state->mutex_), state_(std::move(state)) {}

MutexWait::~MutexWait() = default;

void MutexWait::start(ReadyChain& ready) {
  MutexState& s = *state_;
  if (!s.alive_) {
    // Reuses the cancelled path, so finish() reports operation_aborted.
    cancelled_ = true;
    ready.add(*this);
  } else if (!s.locked_) {
    s.locked_ = true;
    owns_ = true;
    ready.add(*this);
  } else {
    s.waiters_.push_back(*this);
  }
}

std::optional<MutexWait::Result> MutexWait::finish() {
  ReadyChain ready;
  std::lock_guard lock(mutex_);
  phase_ = Phase::finished;
  if (cancelled_) {
    // The lock had already been handed to this wait; without passing it on, later waiters would
    // stay blocked.
    if (owns_) state_->release(ready);
    owns_ = false;
    return Result{boost::asio::error::operation_aborted, AsyncMutexGuard()};
  }
  owns_ = false;
  return Result{boost::system::error_code(), MutexWaitAccess::make_guard(state_)};
}

}  // namespace detail

AsyncMutexGuard& AsyncMutexGuard::operator=(AsyncMutexGuard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AsyncMutexGuard::unlock() {
  if (!state_) return;
  {
    detail::ReadyChain ready;
    std::lock_guard lock(state_->mutex_);
    state_->release(ready);
  }
  // Dropped after the inner block, because this may be the last reference and the mutex must not
  // be destroyed while locked.
  state_.reset();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<detail::MutexState>()) {}

AsyncMutex::~AsyncMutex() {
  detail::ReadyChain ready;
  std::lock_guard lock(state_->mutex_);
  state_->alive_ = false;
  state_->waiters_.cancel_all(ready);
}

std::optional<AsyncMutexGuard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex_);
  if (state_->locked_) return std::nullopt;
  state_->locked_ = true;
  return AsyncMutexGuard(state_);
}

}  // namespace nivor::sync
