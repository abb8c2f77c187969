/*
 * Runs the core's shutdown once, in a fixed order: posting is closed, the registered steps supply
 * coroutines that run on the runtime, then the runtime is stopped. Both deadlines count from the
 * same start, so time spent in one stage is taken from the next.
 */
#include "nivor/bridge/entry/shutdown.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "nivor/base/log.h"
#include "nivor/bridge/entry/reply.h"
#include "nivor/bridge/entry/runtime.h"

namespace nivor::bridge {

namespace {

struct Steps {
  std::mutex mutex;
  std::vector<ShutdownStep> all;
};
Steps& steps() {
  // Never destroyed, so it can still be used while the process exits.
  static auto* registered = new Steps();
  return *registered;
}

// The ends still running; shared with their completions, which may come
// after the wait gave up.
struct Left {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t count = 0;
};

// Runs every end on the runtime; true when all finished by `deadline`.
bool end_everything(std::chrono::steady_clock::time_point deadline) {
  // Copied so that the steps run without the lock; one that registers another step would otherwise
  // deadlock.
  std::vector<ShutdownStep> registered;
  {
    std::lock_guard lock(steps().mutex);
    registered = steps().all;
  }
  auto left = std::make_shared<Left>();
  std::vector<boost::asio::awaitable<void>> ends;
  for (const ShutdownStep step : registered) {
    try {
      for (auto& end : step()) ends.push_back(std::move(end));
    } catch (...) {
      log::failure(log::Level::warning, "a shutdown step", std::current_exception());
    }
  }
  // Set before the first spawn, because a completion may lower it at once on a runtime thread.
  left->count = ends.size();
  for (auto& end : ends) {
    boost::asio::co_spawn(runtime().io, std::move(end), [left](std::exception_ptr error) {
      log::failure(log::Level::warning, "an end at shutdown", error);
      {
        std::lock_guard lock(left->mutex);
        --left->count;
      }
      left->changed.notify_all();
    });
  }
  std::unique_lock lock(left->mutex);
  // With no ends the count is already 0, and this returns true without waiting.
  return left->changed.wait_until(lock, deadline, [&] { return left->count == 0; });
}

}  // namespace

void on_shutdown(ShutdownStep step) {
  std::lock_guard lock(steps().mutex);
  if (std::find(steps().all.begin(), steps().all.end(), step) == steps().all.end()) steps().all.push_back(step);
}

bool shut_down() noexcept {
  static std::atomic<bool> started{false};
  // Later calls return true at once, even while the first is still at work.
  if (started.exchange(true)) return true;
  const auto now = std::chrono::steady_clock::now();
  const auto limit = now + kShutdownLimit;
  bool in_time = close_posting(limit);
  if (!runtime_started()) return in_time;
  try {
    // The sessions' wait ends 3 s after the start and the limit is 5 s, so about 2 s remain for
    // stopping the threads.
    if (!end_everything(now + kShutdownCloseWait)) {
      log::warning("some sessions did not end in time at shutdown");
      in_time = false;
    }
  } catch (...) {
    log::failure(log::Level::warning, "ending the sessions at shutdown", std::current_exception());
    in_time = false;
  }
  // stop_runtime stands first so that it runs even when in_time is already false.
  return stop_runtime(limit) && in_time;
}

}  // namespace nivor::bridge
