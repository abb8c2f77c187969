#pragma once

// One result, settled once, that any number of coroutines can wait for: a
// value or a ShareFailure. Waiters suspended before it settles are resumed
// in the call that settles it; later waiters go on at once. Copies share the
// result. GUI thread only.
//
//   Settled<QString> code;
//   auto waiter = code.waiter();
//   QString text = co_await waiter;   // throws the ShareFailure
//   ...
//   code.succeed(QStringLiteral("123456789012"));
//
// A waiter whose result never settles stays suspended: whoever makes a
// Settled settles it in every path.

#include <coroutine>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "nivor/bridge/entry/values.h"

namespace nivor::ui {

using nivor::bridge::ShareFailure;
// The value of a result that carries none.
using Nothing = std::monostate;

template <class T>
class Settled {
  struct Cell {
    std::optional<std::expected<T, ShareFailure>> result;
    std::vector<std::coroutine_handle<>> waiting;
  };

 public:
  class Waiter {
   public:
    explicit Waiter(std::shared_ptr<Cell> cell) : cell_(std::move(cell)) {}
    bool await_ready() const noexcept { return cell_->result.has_value(); }
    void await_suspend(std::coroutine_handle<> waiting) { cell_->waiting.push_back(waiting); }
    T await_resume() const {
      const std::expected<T, ShareFailure>& result = *cell_->result;
      if (!result) throw result.error();
      return *result;
    }

   private:
    std::shared_ptr<Cell> cell_;
  };

  Settled() : cell_(std::make_shared<Cell>()) {}

  bool done() const { return cell_->result.has_value(); }
  // Later settlements of a settled result are ignored.
  void succeed(T value = T{}) { settle(std::expected<T, ShareFailure>(std::move(value))); }
  void fail(ShareFailure failure) { settle(std::unexpected(failure)); }
  // Awaited as an lvalue: `auto w = s.waiter(); co_await w;`.
  Waiter waiter() const { return Waiter(cell_); }

 private:
  void settle(std::expected<T, ShareFailure> result) {
    if (cell_->result) return;
    std::shared_ptr<Cell> keep = cell_;  // a resumed waiter may drop every other copy
    keep->result = std::move(result);
    const std::vector<std::coroutine_handle<>> waiting = std::exchange(keep->waiting, {});
    for (std::coroutine_handle<> handle : waiting) handle.resume();
  }

  std::shared_ptr<Cell> cell_;
};

}  // namespace nivor::ui
