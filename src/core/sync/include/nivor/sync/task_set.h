#pragma once

// Owns a group of coroutines and cancels them when it goes away.
//
//   nivor::sync::TaskSet tasks(io.get_executor());
//   tasks.spawn(read_loop(conn), "read loop");
//   ...  // ~TaskSet() or cancel_all() cancels every task still running
//
// Each task runs on its own strand of the set's executor. Cancelling a task
// emits a terminal cancellation on that strand: the operation it awaits
// completes with operation_aborted (the nivor::sync primitives, Asio's I/O
// and timers), which ends the task by exception unless it handles it, and
// its next co_await throws. Neither cancel_all() nor the destructor waits:
// tasks finish on their executor afterwards, so they must own or share what
// they use. A task that ends with an exception other than cancellation is
// logged with its name. All members are thread-safe.

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace nivor::sync {

namespace detail {
struct TaskSetShared;
}

class TaskSet {
 public:
  explicit TaskSet(boost::asio::any_io_executor executor);
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet();

  void spawn(boost::asio::awaitable<void> task, std::string name = "task");
  // Cancels the tasks running now; the set stays usable.
  void cancel_all();
  // Tasks spawned and not yet finished.
  std::size_t size() const;

  const boost::asio::any_io_executor& get_executor() const noexcept { return executor_; }

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<detail::TaskSetShared> shared_;
};

}  // namespace nivor::sync
