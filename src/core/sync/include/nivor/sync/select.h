#pragma once

// Waits for the first of several awaitables and cancels the others.
//
//   auto recv = rx.recv();
//   auto timeout = timer.async_wait(use_awaitable);  // locals, not temporaries, under g++ 12
//   auto r = co_await nivor::sync::select(std::move(recv), std::move(timeout));
//   if (r.index() == 0) {
//     std::optional<Msg> m = std::get<0>(std::move(r));
//   } else {
//     // timed out; the recv was cancelled and its item, if any, stays queued
//   }
//
// Each awaitable runs as its own coroutine on one strand over the caller's
// executor. When the first completes, the others get a terminal cancellation
// and select() waits until they have finished; it then gives the first one's
// value at its index (std::monostate for awaitable<void>), or rethrows the
// exception it ended with. Cancelling the caller cancels all of them (select
// then throws operation_aborted). A branch is only cancelled once it has
// started; one that had not started by then is skipped without running.
//
// Running every branch on one strand makes the hand-over exact for the
// nivor::sync primitives: their wake-ups and the cancellation cannot
// interleave, so an operation either wins or gives nothing up (a recv leaves
// its item queued, a send has not queued, a lock or permit goes to the next
// waiter). For other operations (sockets, timers) a loser that had already
// completed when the cancellation arrived has its result dropped, as with
// Asio's operator||.

#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace nivor::sync {

namespace detail {

template <class T>
struct SelectValue {
  using type = T;
};
template <>
struct SelectValue<void> {
  using type = std::monostate;
};
template <class T>
using SelectValueT = typename SelectValue<T>::type;

// The shared state of one select(). Everything but the parent's cancellation
// handler runs on `strand`.
//
// Asio's co_spawn cannot take a cancellation that arrives before the coroutine
// has first suspended (the exception escapes into the executor), so a branch
// is cancelled through its signal only once it has started; a branch that
// starts after the outcome is known returns at once.
template <class Variant, class Handler>
class SelectState {
 public:
  static constexpr std::size_t kBranches = std::variant_size_v<Variant>;
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  SelectState(Strand s, Handler handler) : strand(std::move(s)), handler_(std::move(handler)) {}

  void arm_parent_cancellation(std::weak_ptr<SelectState> self) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler_);
    if (slot.is_connected()) {
      parent_slot_ = slot;
      slot.template emplace<ParentCancel>(std::move(self));
    }
  }

  // A branch is running; false when it should return without starting its operation.
  bool start(std::size_t index) {
    started_[index] = true;
    return !cancelling_;
  }

  template <std::size_t I, class V>
  void win(V&& value) {
    if (decided_) return;  // completed although cancelled: not one of ours
    decided_ = true;
    value_.emplace(std::in_place_index<I>, std::forward<V>(value));
    cancel_branches(I);
  }

  void fail(std::size_t index, std::exception_ptr error) {
    if (decided_) return;
    decided_ = true;
    error_ = std::move(error);
    cancel_branches(index);
  }

  // Cancels every started branch but `running`, the one calling (it has not
  // necessarily suspended yet, and ends by itself).
  void cancel_branches(std::size_t running = kBranches) {
    cancelling_ = true;
    for (std::size_t i = 0; i < kBranches; ++i) {
      if (i != running && started_[i] && !done_[i]) signals[i].emit(boost::asio::cancellation_type::terminal);
    }
  }

  void branch_done(std::size_t index, std::exception_ptr error) {
    if (error) fail(index, std::move(error));
    done_[index] = true;
    if (++finished_ == kBranches) complete();
  }

  Strand strand;
  std::array<boost::asio::cancellation_signal, kBranches> signals;

 private:
  struct ParentCancel {
    std::weak_ptr<SelectState> state;
    void operator()(boost::asio::cancellation_type_t type) {
      if (type == boost::asio::cancellation_type::none) return;
      if (auto s = state.lock()) {
        auto strand = s->strand;
        boost::asio::dispatch(strand, [s] { s->cancel_branches(); });
      }
    }
  };

  void complete() {
    if (parent_slot_.is_connected()) parent_slot_.clear();
    std::exception_ptr error = error_;
    if (!decided_) {
      error = std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted));
    }
    auto executor = boost::asio::get_associated_executor(handler_, strand);
    boost::asio::dispatch(executor, [handler = std::move(handler_), error,
                                     value = std::move(value_)]() mutable { std::move(handler)(error, std::move(value)); });
  }

  Handler handler_;
  boost::asio::associated_cancellation_slot_t<Handler> parent_slot_{};
  std::array<bool, kBranches> started_{};
  std::array<bool, kBranches> done_{};
  std::size_t finished_ = 0;
  bool cancelling_ = false;
  bool decided_ = false;
  std::optional<Variant> value_;
  std::exception_ptr error_;
};

template <std::size_t I, class State, class T>
boost::asio::awaitable<void> select_branch(std::shared_ptr<State> state, boost::asio::awaitable<T> op) {
  if (!state->start(I)) co_return;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(op);
      state->template win<I>(std::monostate());
    } else {
      T value = co_await std::move(op);
      state->template win<I>(std::move(value));
    }
  } catch (...) {
    state->fail(I, std::current_exception());
  }
}

template <class State>
struct SelectBranchDone {
  std::shared_ptr<State> state;
  std::size_t index;
  void operator()(std::exception_ptr error) { state->branch_done(index, std::move(error)); }
};

template <class State, std::size_t... I, class... T>
void select_launch(const std::shared_ptr<State>& state, std::index_sequence<I...>,
                   boost::asio::awaitable<T>... ops) {
  (boost::asio::co_spawn(state->strand, select_branch<I>(state, std::move(ops)),
                         boost::asio::bind_cancellation_slot(state->signals[I].slot(),
                                                             SelectBranchDone<State>{state, I})),
   ...);
}

template <class Variant>
struct SelectInitiate {
  template <class Handler, class... T>
  void operator()(Handler&& handler, boost::asio::awaitable<T>... ops) const {
    using State = SelectState<Variant, std::decay_t<Handler>>;
    boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
    auto state = std::make_shared<State>(boost::asio::make_strand(executor), std::forward<Handler>(handler));
    state->arm_parent_cancellation(state);
    select_launch(state, std::index_sequence_for<T...>(), std::move(ops)...);
  }
};

}  // namespace detail

template <class... T>
boost::asio::awaitable<std::variant<detail::SelectValueT<T>...>> select(boost::asio::awaitable<T>... ops) {
  static_assert(sizeof...(T) >= 1, "select needs at least one awaitable");
  using Variant = std::variant<detail::SelectValueT<T>...>;
  std::optional<Variant> result =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                           void(std::exception_ptr, std::optional<Variant>)>(
          detail::SelectInitiate<Variant>(), boost::asio::use_awaitable, std::move(ops)...);
  co_return std::move(*result);
}

}  // namespace nivor::sync
