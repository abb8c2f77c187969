#pragma once

// A mutex that coroutines hold across co_await.
//
//   nivor::sync::AsyncMutex writer_lock;
//   {
//     nivor::sync::AsyncMutexGuard guard = co_await writer_lock.lock();
//     co_await write_message(...);
//   }  // unlocked here; the next waiter gets the lock
//
// Waiters get the lock in arrival order; unlocking hands it straight to the
// next waiter, so nobody can barge in between. lock() takes any Asio
// completion token (default use_awaitable), completes on the waiter's
// executor, and supports per-operation cancellation: a cancelled lock()
// completes with operation_aborted and an empty guard, and a lock that had
// already been handed to it goes to the next waiter. Destroying the mutex
// completes waiting lock() calls with operation_aborted; a guard may outlive
// its mutex. Signature: void(boost::system::error_code, AsyncMutexGuard).

#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/sync/detail/wait.h"

namespace nivor::sync {

namespace detail {

class MutexWaitAccess;

struct MutexState {
  // Under mutex_: hands the lock to the first waiter, or unlocks.
  void release(ReadyChain& ready);

  std::mutex mutex_;
  bool locked_ = false;
  bool alive_ = true;
  WaitList waiters_;
};

}  // namespace detail

// Holds the lock of an AsyncMutex while it lives. Movable; empty after a move,
// after unlock(), or when default-constructed.
class AsyncMutexGuard {
 public:
  AsyncMutexGuard() = default;
  AsyncMutexGuard(AsyncMutexGuard&& other) noexcept = default;
  AsyncMutexGuard& operator=(AsyncMutexGuard&& other) noexcept;
  AsyncMutexGuard(const AsyncMutexGuard&) = delete;
  AsyncMutexGuard& operator=(const AsyncMutexGuard&) = delete;
  ~AsyncMutexGuard() { unlock(); }

  void unlock();
  bool owns_lock() const noexcept { return state_ != nullptr; }
  explicit operator bool() const noexcept { return owns_lock(); }

 private:
  friend class AsyncMutex;
  friend class detail::MutexWaitAccess;

  explicit AsyncMutexGuard(std::shared_ptr<detail::MutexState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::MutexState> state_;
};

namespace detail {

class MutexWaitAccess {
 public:
  static AsyncMutexGuard make_guard(std::shared_ptr<MutexState> state) { return AsyncMutexGuard(std::move(state)); }
};

class MutexWait : public WaitNode {
 public:
  using Result = std::tuple<boost::system::error_code, AsyncMutexGuard>;

  explicit MutexWait(std::shared_ptr<MutexState> state);
  ~MutexWait() override;

  void start(ReadyChain& ready);
  std::optional<Result> finish();

  bool owns_ = false;

 private:
  std::shared_ptr<MutexState> state_;
};

}  // namespace detail

class AsyncMutex {
 public:
  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  ~AsyncMutex();

  template <class Token = boost::asio::use_awaitable_t<>>
  auto lock(Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, AsyncMutexGuard)>(Initiate{state_},
                                                                                                 token);
  }

  // The lock if it is free and nobody waits for it; never waits.
  std::optional<AsyncMutexGuard> try_lock();

 private:
  struct Initiate {
    std::shared_ptr<detail::MutexState> state;
    template <class Handler>
    void operator()(Handler&& handler) const {
      detail::start_wait<detail::MutexWait>(state->mutex_, std::forward<Handler>(handler), state);
    }
  };

  std::shared_ptr<detail::MutexState> state_;
};

}  // namespace nivor::sync
