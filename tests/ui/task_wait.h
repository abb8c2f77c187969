#pragma once

// Runs a task to its end in the event loop, within a bound, and gives its
// result or throws its failure (QCoro 0.8's waitFor never returns from a
// task that throws, and has no bound).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuickItem>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace nivor::ui::testing {

inline constexpr auto kTaskWait = std::chrono::seconds(20);

template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
};
template <>
struct Outcome<void> {
  std::optional<bool> value;
  std::exception_ptr error;
  bool done = false;
};

template <class T>
QCoro::Task<void> capture(QCoro::Task<T> task, Outcome<T>* outcome) {
  try {
    auto& running = task;
    if constexpr (std::is_void_v<T>) {
      co_await running;
      outcome->value = true;
    } else {
      outcome->value.emplace(co_await running);
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
}

// Runs the event loop until the task is done (at most kTaskWait); its
// value, or its exception rethrown. Fails the test on a time-out.
template <class T>
Outcome<T> run_until_done(QCoro::Task<T> task) {
  Outcome<T> outcome;
  auto runner = capture(std::move(task), &outcome);
  QElapsedTimer timer;
  timer.start();
  while (!outcome.done && timer.elapsed() < std::chrono::milliseconds(kTaskWait).count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return outcome;
}

template <class T>
auto await_task(QCoro::Task<T> task) {
  auto outcome = run_until_done(std::move(task));
  if (!outcome.done) throw std::runtime_error("the task did not end in time");
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}


// Runs the event loop until `done` holds or `ms` have passed; whether it held.
template <typename Done>
bool wait_until(Done done, int ms = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The item named `name` at or below `item` (depth first), or null.
inline QQuickItem* find_item(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = find_item(child, name)) return found;
  }
  return nullptr;
}

template <typename T>
T wait_for(QCoro::Task<T>& task) {
  return await_task(std::move(task));
}

template <typename T>
T wait_for(QCoro::Task<T>&& task) {
  return await_task(std::move(task));
}

}  // namespace nivor::ui::testing
