#pragma once

// Multi-producer, single-consumer queues for coroutines.
//
//   auto [tx, rx] = nivor::sync::mpsc<Event>::bounded(64);  // or ::unbounded()
//   tx.try_send(event);                      // any thread; never waits
//   co_await tx.send(std::move(event));      // waits for room (bounded only)
//   while (std::optional<Event> e = co_await rx.recv()) { ... }
//
// The channel closes when the last Sender (and the last send still waiting)
// is gone; recv() still gives every buffered item, then std::nullopt.
// Dropping the Receiver, or calling close(), makes sends fail with
// SyncError::closed.
//
// send() and recv() take any Asio completion token (default use_awaitable),
// may be awaited from any executor or thread, and complete on the waiter's
// executor (a plain callback with none bound runs on Asio's system
// executor). They support per-operation cancellation (terminal, partial and
// total all apply): a cancelled recv() completes with operation_aborted and
// leaves its item queued; a cancelled send() completes with operation_aborted
// and has not queued its item. So a branch that loses a select() takes nothing
// with it. Senders are copyable and thread-safe; the Receiver is movable and
// meant for one task.
//
// An item that arrives for a waiting recv() is handed to it at once. If that
// recv() is cancelled, or its handler is destroyed before it runs, the item
// goes back to the front of the queue (or to the next waiting recv()); if it
// runs, it completes with the item even when the Receiver was dropped in the
// meantime. An item whose send succeeded is thus received, or still queued,
// until the Receiver is gone.

#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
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

template <class T>
class MpscSender;
template <class T>
class MpscReceiver;

// An item that could not be queued, handed back with the reason.
template <class T>
struct SendFailure {
  SyncError error;
  T item;
};

namespace detail {

template <class T>
class MpscSendWait;

template <class T>
class MpscState {
 public:
  explicit MpscState(std::size_t capacity) : capacity_(capacity) {}

  bool has_room() const { return queue_.size() + handed_ + reserved_ < capacity_; }
  // Nothing more will arrive and nothing is left: recv() gives nullopt. An
  // item handed to a recv() that has not run yet may still come back.
  bool drained() const { return queue_.empty() && handed_ == 0 && (senders_ == 0 || closed_); }

  // Hands the front item to the first waiting recv().
  void wake_receiver(ReadyChain& ready);
  void wake_all_receivers(ReadyChain& ready) { receivers_.wake_all(ready); }
  // Hands free room to waiting senders, first come first served.
  void wake_senders(ReadyChain& ready);
  void wake_all_senders(ReadyChain& ready) { senders_waiting_.wake_all(ready); }
  void sender_gone(ReadyChain& ready) {
    if (--senders_ == 0) wake_all_receivers(ready);
  }

  std::mutex mutex_;
  std::deque<T> queue_;
  const std::size_t capacity_;
  std::size_t handed_ = 0;    // items handed to recv()s that have not run yet
  std::size_t reserved_ = 0;  // room promised to woken senders
  std::size_t senders_ = 1;   // Sender handles plus sends in flight
  bool closed_ = false;       // the receiver closed or went away
  bool receiver_alive_ = true;
  WaitList receivers_;
  WaitList senders_waiting_;
};

template <class T>
class MpscRecvWait : public WaitNode {
 public:
  using Result = std::tuple<boost::system::error_code, std::optional<T>>;

  explicit MpscRecvWait(std::shared_ptr<MpscState<T>> state)
      : WaitNode(state->mutex_), state_(std::move(state)) {}

  void start(ReadyChain& ready) {
    MpscState<T>& s = *state_;
    if (!s.queue_.empty()) {
      take_front();
      ready.add(*this);
    } else if (s.drained()) {
      ready.add(*this);
    } else {
      s.receivers_.push_back(*this);
    }
  }

  std::optional<Result> finish() {
    std::optional<T> dropped;  // destroyed after the lock is released
    ReadyChain ready;
    std::lock_guard lock(mutex_);
    MpscState<T>& s = *state_;
    if (cancelled_) {
      if (item_) {
        // Back to the front, in its place; nobody is left to take it once
        // the receiver is gone.
        --s.handed_;
        if (s.receiver_alive_) {
          s.queue_.push_front(std::move(*item_));
        } else {
          dropped = std::move(item_);
        }
        item_.reset();
      }
      // An item, or a wake-up, that this wait did not use goes to the next one.
      if (!s.queue_.empty()) s.wake_receiver(ready);
      if (s.drained()) s.wake_all_receivers(ready);
      phase_ = Phase::finished;
      return Result{boost::asio::error::operation_aborted, std::nullopt};
    }
    if (!item_ && !s.queue_.empty()) take_front();
    if (item_) {
      --s.handed_;
      Result result{boost::system::error_code(), std::move(item_)};
      item_.reset();
      s.wake_senders(ready);
      if (s.drained()) s.wake_all_receivers(ready);
      phase_ = Phase::finished;
      return result;
    }
    if (s.drained()) {
      phase_ = Phase::finished;
      return Result{boost::system::error_code(), std::nullopt};
    }
    s.receivers_.push_front(*this);
    return std::nullopt;
  }

  // Takes the front item for this wait. Under the lock; the queue is not empty.
  void take_front() {
    MpscState<T>& s = *state_;
    item_.emplace(std::move(s.queue_.front()));
    s.queue_.pop_front();
    ++s.handed_;
  }

 private:
  std::shared_ptr<MpscState<T>> state_;
  std::optional<T> item_;  // handed to this wait, guarded by the mutex
};

template <class T>
class MpscSendWait : public WaitNode {
 public:
  using Result = std::tuple<boost::system::error_code>;

  MpscSendWait(std::shared_ptr<MpscState<T>> state, T item)
      : WaitNode(state->mutex_), state_(std::move(state)), item_(std::move(item)) {}

  void start(ReadyChain& ready) {
    MpscState<T>& s = *state_;
    ++s.senders_;  // a send in flight holds the channel open
    if (s.closed_) {
      ready.add(*this);
    } else if (s.senders_waiting_.empty() && s.has_room()) {
      reserve();
      ready.add(*this);
    } else {
      s.senders_waiting_.push_back(*this);
    }
  }

  std::optional<Result> finish() {
    ReadyChain ready;
    std::lock_guard lock(mutex_);
    MpscState<T>& s = *state_;
    const bool had_room = reserved_;
    if (reserved_) {
      reserved_ = false;
      --s.reserved_;
    }
    boost::system::error_code ec;
    if (cancelled_) {
      ec = boost::asio::error::operation_aborted;
    } else if (s.closed_) {
      ec = SyncError::closed;
    } else if (!had_room) {
      s.senders_waiting_.push_front(*this);
      return std::nullopt;
    } else {
      s.queue_.push_back(std::move(item_));
      s.wake_receiver(ready);
    }
    s.wake_senders(ready);  // room this send did not use goes to the next one
    s.sender_gone(ready);
    phase_ = Phase::finished;
    return Result{ec};
  }

  void reserve() {
    reserved_ = true;
    ++state_->reserved_;
  }

 private:
  std::shared_ptr<MpscState<T>> state_;
  T item_;
  bool reserved_ = false;
};

template <class T>
void MpscState<T>::wake_receiver(ReadyChain& ready) {
  if (receivers_.empty() || queue_.empty()) return;
  auto& node = static_cast<MpscRecvWait<T>&>(receivers_.pop_front());
  node.take_front();
  ready.add(node);
}

template <class T>
void MpscState<T>::wake_senders(ReadyChain& ready) {
  while (has_room() && !senders_waiting_.empty()) {
    auto& node = static_cast<MpscSendWait<T>&>(senders_waiting_.pop_front());
    node.reserve();
    ready.add(node);
  }
}

// A channel that is closed and empty, for operations on moved-from handles.
template <class T>
std::shared_ptr<MpscState<T>> closed_mpsc_state() {
  auto state = std::make_shared<MpscState<T>>(1);
  state->senders_ = 0;
  state->closed_ = true;
  state->receiver_alive_ = false;
  return state;
}

}  // namespace detail

template <class T>
class MpscSender {
 public:
  MpscSender() = default;
  MpscSender(const MpscSender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex_);
      ++state_->senders_;
    }
  }
  MpscSender(MpscSender&& other) noexcept = default;
  MpscSender& operator=(MpscSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~MpscSender() { reset(); }

  // Queues the item if there is room and the receiver is there; otherwise
  // gives it back with SyncError::full or SyncError::closed. Never waits.
  std::expected<void, SendFailure<T>> try_send(T item) {
    if (!state_) return std::unexpected(SendFailure<T>{SyncError::closed, std::move(item)});
    detail::ReadyChain ready;
    std::lock_guard lock(state_->mutex_);
    auto& s = *state_;
    if (s.closed_) return std::unexpected(SendFailure<T>{SyncError::closed, std::move(item)});
    if (!s.senders_waiting_.empty() || !s.has_room()) {
      return std::unexpected(SendFailure<T>{SyncError::full, std::move(item)});
    }
    s.queue_.push_back(std::move(item));
    s.wake_receiver(ready);
    return {};
  }

  // Queues the item, waiting for room. Completes with no error once queued,
  // SyncError::closed when the receiver is gone or closed (the item is
  // dropped), operation_aborted when cancelled (the item was not queued).
  // Signature: void(boost::system::error_code).
  template <class Token = boost::asio::use_awaitable_t<>>
  auto send(T item, Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        Initiate{state_ ? state_ : detail::closed_mpsc_state<T>()}, token, std::move(item));
  }

  // Items queued now.
  std::size_t size() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex_);
    return state_->queue_.size();
  }

  // True once the receiver is gone or closed.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex_);
    return state_->closed_;
  }

  explicit operator bool() const noexcept { return state_ != nullptr; }

  // Drops this handle; the channel closes when it was the last.
  void reset() {
    if (!state_) return;
    {
      detail::ReadyChain ready;
      std::lock_guard lock(state_->mutex_);
      state_->sender_gone(ready);
    }
    state_.reset();
  }

 private:
  template <class>
  friend struct mpsc;

  explicit MpscSender(std::shared_ptr<detail::MpscState<T>> state) : state_(std::move(state)) {}

  struct Initiate {
    std::shared_ptr<detail::MpscState<T>> state;
    template <class Handler>
    void operator()(Handler&& handler, T item) const {
      detail::start_wait<detail::MpscSendWait<T>>(state->mutex_, std::forward<Handler>(handler), state,
                                                  std::move(item));
    }
  };

  std::shared_ptr<detail::MpscState<T>> state_;
};

template <class T>
class MpscReceiver {
 public:
  MpscReceiver() = default;
  MpscReceiver(MpscReceiver&& other) noexcept = default;
  MpscReceiver& operator=(MpscReceiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  MpscReceiver(const MpscReceiver&) = delete;
  MpscReceiver& operator=(const MpscReceiver&) = delete;
  ~MpscReceiver() { reset(); }

  // The next item; std::nullopt once the channel is closed and empty.
  // operation_aborted when cancelled, or when this receiver is destroyed
  // while the recv() waits with no item handed to it yet. Signature:
  // void(boost::system::error_code, std::optional<T>).
  template <class Token = boost::asio::use_awaitable_t<>>
  auto recv(Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::optional<T>)>(
        Initiate{state_ ? state_ : detail::closed_mpsc_state<T>()}, token);
  }

  // The next item if one is queued; SyncError::empty or SyncError::closed.
  std::expected<T, SyncError> try_recv() {
    if (!state_) return std::unexpected(SyncError::closed);
    detail::ReadyChain ready;
    std::lock_guard lock(state_->mutex_);
    auto& s = *state_;
    if (s.queue_.empty()) return std::unexpected(s.drained() ? SyncError::closed : SyncError::empty);
    std::expected<T, SyncError> item(std::move(s.queue_.front()));
    s.queue_.pop_front();
    s.wake_senders(ready);
    return item;
  }

  // Refuses further sends (waiting ones fail with SyncError::closed); items
  // already queued can still be received.
  void close() {
    if (!state_) return;
    detail::ReadyChain ready;
    std::lock_guard lock(state_->mutex_);
    auto& s = *state_;
    s.closed_ = true;
    s.wake_all_senders(ready);
    if (s.drained()) s.wake_all_receivers(ready);
  }

  // Items queued now.
  std::size_t size() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex_);
    return state_->queue_.size();
  }

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  template <class>
  friend struct mpsc;

  explicit MpscReceiver(std::shared_ptr<detail::MpscState<T>> state) : state_(std::move(state)) {}

  void reset() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed after the lock is released
    {
      detail::ReadyChain ready;
      std::lock_guard lock(state_->mutex_);
      auto& s = *state_;
      s.closed_ = true;
      s.receiver_alive_ = false;
      dropped.swap(s.queue_);
      s.wake_all_senders(ready);
      s.receivers_.cancel_all(ready);
    }
    state_.reset();
  }

  struct Initiate {
    std::shared_ptr<detail::MpscState<T>> state;
    template <class Handler>
    void operator()(Handler&& handler) const {
      detail::start_wait<detail::MpscRecvWait<T>>(state->mutex_, std::forward<Handler>(handler), state);
    }
  };

  std::shared_ptr<detail::MpscState<T>> state_;
};

// The channel's two ends: mpsc<T>::bounded(n) holds at most n items (n >= 1;
// 0 is taken as 1), mpsc<T>::unbounded() any number.
template <class T>
struct mpsc {
  using Sender = MpscSender<T>;
  using Receiver = MpscReceiver<T>;

  static std::pair<Sender, Receiver> bounded(std::size_t capacity) {
    auto state = std::make_shared<detail::MpscState<T>>(capacity == 0 ? 1 : capacity);
    return {Sender(state), Receiver(state)};
  }

  static std::pair<Sender, Receiver> unbounded() {
    auto state = std::make_shared<detail::MpscState<T>>(std::numeric_limits<std::size_t>::max());
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace nivor::sync
