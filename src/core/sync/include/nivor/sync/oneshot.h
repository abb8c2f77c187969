#pragma once

// A single value handed from one task to another.
//
//   auto [tx, rx] = nivor::sync::oneshot<Reply>::channel();
//   tx.send(reply);                                  // any thread; never waits
//   std::optional<Reply> r = co_await rx.recv();     // nullopt: sender gone unsent
//
// recv() takes any Asio completion token (default use_awaitable), completes on
// the waiter's executor, and supports per-operation cancellation: a cancelled
// recv() completes with operation_aborted and leaves the value for the next
// recv(). Destroying the Receiver while a recv() waits completes it with
// operation_aborted, unless the value had already been handed to it: a value
// that arrives for a waiting recv() is its own, delivered when it runs, and
// goes back to the channel (for the next recv()) only if that recv() is
// cancelled or destroyed first. Both ends are movable, not copyable.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/sync/detail/wait.h"
#include "nivor/sync/error.h"

namespace nivor::sync {

namespace detail {

template <class T>
class OneshotWait;

template <class T>
class OneshotState {
 public:
  // Nothing more will come: no value here or on its way to a recv().
  bool finished() const { return !value_ && !handed_ && !sender_alive_; }
  void wake_all(ReadyChain& ready) { waiters_.wake_all(ready); }
  // Hands the value to the first waiting recv().
  void hand_value(ReadyChain& ready);

  std::mutex mutex_;
  std::optional<T> value_;
  bool handed_ = false;       // the value is with a recv() that has not run yet
  bool sender_alive_ = true;  // false once sent or dropped
  bool receiver_alive_ = true;
  WaitList waiters_;
};

template <class T>
class OneshotWait : public WaitNode {
 public:
  using Result = std::tuple<boost::system::error_code, std::optional<T>>;

  explicit OneshotWait(std::shared_ptr<OneshotState<T>> state)
      : WaitNode(state->mutex_), state_(std::move(state)) {}

  void start(ReadyChain& ready) {
    OneshotState<T>& s = *state_;
    if (s.value_) {
      take_value();
      ready.add(*this);
    } else if (s.finished()) {
      ready.add(*this);
    } else {
      s.waiters_.push_back(*this);
    }
  }

  std::optional<Result> finish() {
    std::optional<T> dropped;  // destroyed after the lock is released
    ReadyChain ready;
    std::lock_guard lock(mutex_);
    OneshotState<T>& s = *state_;
    if (cancelled_) {
      if (value_) {
        // Back to the channel for the next recv(), unless the receiver is gone.
        s.handed_ = false;
        if (s.receiver_alive_) {
          s.value_ = std::move(value_);
        } else {
          dropped = std::move(value_);
        }
        value_.reset();
      }
      s.hand_value(ready);
      if (s.finished()) s.wake_all(ready);
      phase_ = Phase::finished;
      return Result{boost::asio::error::operation_aborted, std::nullopt};
    }
    if (!value_ && s.value_) take_value();
    if (value_) {
      s.handed_ = false;
      Result result{boost::system::error_code(), std::move(value_)};
      value_.reset();
      s.wake_all(ready);  // any other recv() gets nothing now
      phase_ = Phase::finished;
      return result;
    }
    if (s.finished()) {
      phase_ = Phase::finished;
      return Result{boost::system::error_code(), std::nullopt};
    }
    s.waiters_.push_front(*this);
    return std::nullopt;
  }

  // Takes the value for this wait. Under the lock; the value is there.
  void take_value() {
    OneshotState<T>& s = *state_;
    value_ = std::move(s.value_);
    s.value_.reset();
    s.handed_ = true;
  }

 private:
  std::shared_ptr<OneshotState<T>> state_;
  std::optional<T> value_;  // handed to this wait, guarded by the mutex
};

template <class T>
void OneshotState<T>::hand_value(ReadyChain& ready) {
  if (!value_ || waiters_.empty()) return;
  auto& node = static_cast<OneshotWait<T>&>(waiters_.pop_front());
  node.take_value();
  ready.add(node);
}

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { reset(); }

  // Hands the value over and spends this sender. Gives the value back when
  // the receiver is gone (or this sender was already spent).
  std::expected<void, T> send(T value) {
    if (!state_) return std::unexpected(std::move(value));
    std::shared_ptr<detail::OneshotState<T>> state = std::move(state_);
    detail::ReadyChain ready;
    std::lock_guard lock(state->mutex_);
    state->sender_alive_ = false;
    if (!state->receiver_alive_) {
      return std::unexpected(std::move(value));
    }
    state->value_.emplace(std::move(value));
    state->hand_value(ready);
    return {};
  }

  // True once the receiver is gone.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex_);
    return !state_->receiver_alive_;
  }

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  template <class>
  friend struct oneshot;

  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  void reset() {
    if (!state_) return;
    {
      detail::ReadyChain ready;
      std::lock_guard lock(state_->mutex_);
      state_->sender_alive_ = false;
      state_->wake_all(ready);
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { reset(); }

  // The value; std::nullopt when the sender went away without sending (or the
  // value was already taken). Signature:
  // void(boost::system::error_code, std::optional<T>).
  template <class Token = boost::asio::use_awaitable_t<>>
  auto recv(Token&& token = {}) {
    std::shared_ptr<detail::OneshotState<T>> state = state_;
    if (!state) {
      state = std::make_shared<detail::OneshotState<T>>();
      state->sender_alive_ = false;
    }
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::optional<T>)>(
        Initiate{std::move(state)}, token);
  }

  // The value if it has arrived; SyncError::empty while the sender may still
  // send, SyncError::closed when it never will.
  std::expected<T, SyncError> try_recv() {
    if (!state_) return std::unexpected(SyncError::closed);
    std::lock_guard lock(state_->mutex_);
    if (state_->value_) {
      std::expected<T, SyncError> value(std::move(*state_->value_));
      state_->value_.reset();
      return value;
    }
    return std::unexpected(state_->finished() ? SyncError::closed : SyncError::empty);
  }

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  template <class>
  friend struct oneshot;

  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  void reset() {
    if (!state_) return;
    std::optional<T> dropped;  // destroyed after the lock is released
    {
      detail::ReadyChain ready;
      std::lock_guard lock(state_->mutex_);
      state_->receiver_alive_ = false;
      dropped.swap(state_->value_);
      state_->waiters_.cancel_all(ready);
    }
    state_.reset();
  }

  struct Initiate {
    std::shared_ptr<detail::OneshotState<T>> state;
    template <class Handler>
    void operator()(Handler&& handler) const {
      detail::start_wait<detail::OneshotWait<T>>(state->mutex_, std::forward<Handler>(handler), state);
    }
  };

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
struct oneshot {
  using Sender = OneshotSender<T>;
  using Receiver = OneshotReceiver<T>;

  static std::pair<Sender, Receiver> channel() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace nivor::sync
