#include "nivor/bridge/entry/runtime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

#include "nivor/base/log.h"

namespace nivor::bridge {

namespace {

thread_local bool runtime_thread = false;

unsigned logical_processors() { return std::max(1u, std::thread::hardware_concurrency()); }

// Network tasks are short and mostly wait. With a thread per processor each
// frame sent woke sleeping threads dozens of times; two keep one free when a
// task runs long.
constexpr unsigned kRuntimeThreads = 2;

struct Handler {
  Handler() : io(static_cast<int>(kRuntimeThreads)), workers(logical_processors()), guard(io.get_executor()) {
    for (unsigned i = 0; i < kRuntimeThreads; ++i) {
      threads.emplace_back([this] {
        runtime_thread = true;
        for (;;) {
          try {
            io.run();
            return;
          } catch (...) {
            log::failure(log::Level::error, "a task of the bridge runtime", std::current_exception());
          }
        }
      });
    }
  }

  boost::asio::io_context io;
  boost::asio::thread_pool workers;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  Runtime view{io, workers};
  std::vector<std::thread> threads;
};

// Set once the handler exists, so that stopping never makes one.
std::atomic<Handler*> made{nullptr};

// Whether the threads have ended; kept apart from the thread that joins them,
// which may outlive the wait.
struct Joined {
  std::mutex mutex;
  std::condition_variable changed;
  bool all = false;
};

}  // namespace

Runtime& runtime() {
  // Made once and never destroyed: its threads run until stop_runtime().
  static Handler* handler = [] {
    auto* made_now = new Handler();
    made.store(made_now);
    return made_now;
  }();
  return handler->view;
}

bool runtime_started() { return made.load() != nullptr; }

bool on_runtime_thread() { return runtime_thread; }

bool stop_runtime(std::chrono::steady_clock::time_point deadline) {
  static std::atomic<bool> stopped{false};
  Handler* handler = made.load();
  if (handler == nullptr || stopped.exchange(true)) return true;
  handler->guard.reset();
  handler->io.stop();
  handler->workers.stop();
  // A job that blocks (a key store that does not answer) keeps its worker:
  // the joins run on a thread of their own, which is left behind when they
  // do not end in time.
  auto joined = std::make_shared<Joined>();
  std::thread joiner([handler, joined] {
    for (std::thread& thread : handler->threads) {
      if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }
    handler->workers.join();
    {
      std::lock_guard lock(joined->mutex);
      joined->all = true;
    }
    joined->changed.notify_all();
  });
  std::unique_lock lock(joined->mutex);
  if (!joined->changed.wait_until(lock, deadline, [&] { return joined->all; })) {
    lock.unlock();
    joiner.detach();
    log::warning("the bridge runtime did not stop in time; its threads are left running");
    return false;
  }
  lock.unlock();
  joiner.join();
  return true;
}

}  // namespace nivor::bridge
