/*
 * Runs each spawned coroutine on its own strand and keeps an entry for it in a shared map until it
 * ends. spawn() registers the entry, TaskDone erases it on completion, and cancel_all() posts a
 * cancellation to each registered task's strand. The mutex guards the map, while an entry's signal
 * and done flag rely on its strand.
 */
#include "nivor/sync/task_set.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "nivor/base/log.h"

namespace nivor::sync {
namespace detail {

// One task. The signal must outlive the coroutine, whose cancellation state
// lives in it, so the task's completion handler shares ownership.
struct TaskEntry {
  TaskEntry(boost::asio::strand<boost::asio::any_io_executor> s, std::string n)
      : strand(std::move(s)), name(std::move(n)) {}

  boost::asio::strand<boost::asio::any_io_executor> strand;
  boost::asio::cancellation_signal signal;
  std::string name;
  bool done = false;  // touched on the strand only
};

struct TaskSetShared {
  mutable std::mutex mutex;
  std::unordered_map<std::uint64_t, std::shared_ptr<TaskEntry>> tasks;
  std::uint64_t next_id = 0;
};

namespace {

// Runs on the task's strand when the coroutine ends.
struct TaskDone {
  // Weak, so a task that outlives the set does not keep the map alive; its completion then skips
  // the erase.
  std::weak_ptr<TaskSetShared> shared;
  std::shared_ptr<TaskEntry> entry;
  std::uint64_t id;

  void operator()(std::exception_ptr error) {
    entry->done = true;
    if (error) log::failure(log::Level::warning, "task \"" + entry->name + "\"", error);
    if (auto set = shared.lock()) {
      std::lock_guard lock(set->mutex);
      set->tasks.erase(id);
    }
  }
};

}  // namespace
}  // namespace detail

TaskSet::TaskSet(boost::asio::any_io_executor executor)
    : executor_(std::move(executor)), shared_(std::make_shared<detail::TaskSetShared>()) {}

TaskSet::~TaskSet() { cancel_all(); }

void TaskSet::spawn(boost::asio::awaitable<void> task, std::string name) {
  auto entry = std::make_shared<detail::TaskEntry>(boost::asio::make_strand(executor_), std::move(name));
  std::uint64_t id = 0;
  {
    std::lock_guard lock(shared_->mutex);
    id = shared_->next_id++;
    // Registered before the coroutine is launched, so TaskDone finds the entry even if the task
    // ends at once.
    shared_->tasks.emplace(id, entry);
  }
  auto slot = entry->signal.slot();
  // Slot and strand are taken out first because the call below moves entry away, and argument
  // evaluation order is unspecified.
  auto strand = entry->strand;
  boost::asio::co_spawn(strand, std::move(task),
                        boost::asio::bind_cancellation_slot(slot, detail::TaskDone{shared_, std::move(entry), id}));
}

void TaskSet::cancel_all() {
  // Copying the pointers keeps the mutex hold short and keeps entries alive if their tasks finish
  // and erase themselves meanwhile.
  std::vector<std::shared_ptr<detail::TaskEntry>> entries;
  {
    std::lock_guard lock(shared_->mutex);
    entries.reserve(shared_->tasks.size());
    for (const auto& [id, entry] : shared_->tasks) entries.push_back(entry);
  }
  for (auto& entry : entries) {
    auto strand = entry->strand;
    boost::asio::post(strand, [entry = std::move(entry)] {
      // The task may have ended between the post and this run. Checking on the strand cannot race
      // with TaskDone setting the flag.
      if (!entry->done) entry->signal.emit(boost::asio::cancellation_type::terminal);
    });
  }
}

std::size_t TaskSet::size() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->tasks.size();
}

}  // namespace nivor::sync
