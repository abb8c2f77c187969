#pragma once

// What a request record calls after taking a request, so that the capture
// thread, which sleeps until something happens, takes it at once.

#include <functional>
#include <mutex>
#include <utility>

namespace nivor::session {

class WakeHook {
 public:
  void set(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
  }
  // Any thread; called without the hook's lock held.
  void operator()() const {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      wake = wake_;
    }
    if (wake) wake();
  }

 private:
  mutable std::mutex mutex_;
  std::function<void()> wake_;
};

}  // namespace nivor::session
