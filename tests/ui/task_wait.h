#pragma once

// Runs a task to its end in a nested event loop and gives its result or
// throws its failure. QCoro 0.8's waitFor never returns from a task that
// throws, so the failure is caught inside a coroutine first.

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace nivor::ui::testing {

template <typename T>
QCoro::Task<std::optional<T>> settle(QCoro::Task<T>& task, std::exception_ptr& failure) {
  try {
    co_return co_await task;
  } catch (...) {
    failure = std::current_exception();
  }
  co_return std::nullopt;
}

template <typename T>
T wait_for(QCoro::Task<T>& task) {
  std::exception_ptr failure;
  QCoro::Task<std::optional<T>> settling = settle(task, failure);
  std::optional<T> result = QCoro::waitFor(settling);
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

template <typename T>
T wait_for(QCoro::Task<T>&& task) {
  return wait_for(task);
}

}  // namespace nivor::ui::testing
