#pragma once

// Wakes tasks that wait for something to change.
//
//   nivor::sync::Notify changed;
//   co_await changed.notified();   // waits
//   changed.notify_one();          // wakes one waiter, or leaves one permit
//   changed.notify_waiters();      // wakes everyone waiting now, leaves nothing
//
// notify_one() wakes the longest waiter; with nobody waiting it stores a
// single permit (several calls still store one) that the next notified()
// takes at once. notify_waiters() wakes only the tasks already waiting and
// stores no permit. Both may be called from any thread.
//
// notified() takes any Asio completion token (default use_awaitable),
// completes on the waiter's executor, and supports per-operation
// cancellation: a cancelled wait completes with operation_aborted, and a
// notify_one() that had already picked it is handed to the next waiter (or
// kept as the permit). Destroying the Notify completes waits with
// operation_aborted. Signature: void(boost::system::error_code).

#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/sync/detail/wait.h"

namespace nivor::sync {

namespace detail {

struct NotifyState {
  // Under mutex_: wakes the first waiter with the permit, or stores it.
  void give_permit(ReadyChain& ready);

  std::mutex mutex_;
  bool permit_ = false;
  bool alive_ = true;
  WaitList waiters_;
};

class NotifyWait : public WaitNode {
 public:
  using Result = std::tuple<boost::system::error_code>;

  explicit NotifyWait(std::shared_ptr<NotifyState> state);
  ~NotifyWait() override;

  void start(ReadyChain& ready);
  std::optional<Result> finish();

  bool holds_permit_ = false;

 private:
  std::shared_ptr<NotifyState> state_;
};

}  // namespace detail

class Notify {
 public:
  Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;
  ~Notify();

  void notify_one();
  void notify_waiters();

  template <class Token = boost::asio::use_awaitable_t<>>
  auto notified(Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(Initiate{state_}, token);
  }

 private:
  struct Initiate {
    std::shared_ptr<detail::NotifyState> state;
    template <class Handler>
    void operator()(Handler&& handler) const {
      detail::start_wait<detail::NotifyWait>(state->mutex_, std::forward<Handler>(handler), state);
    }
  };

  std::shared_ptr<detail::NotifyState> state_;
};

}  // namespace nivor::sync
