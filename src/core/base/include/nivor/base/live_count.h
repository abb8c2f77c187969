#pragma once

// How many of one kind of thing are alive in the process, so tests can check
// that nothing was left running.

#include <atomic>
#include <cstddef>

namespace nivor {

class LiveCount {
 public:
  constexpr LiveCount() = default;
  LiveCount(const LiveCount&) = delete;
  LiveCount& operator=(const LiveCount&) = delete;

  std::size_t now() const { return count_.load(); }

  // Counts one while it lives.
  class Scope {
   public:
    explicit Scope(LiveCount& count) : count_(count) { ++count_.count_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { --count_.count_; }

   private:
    LiveCount& count_;
  };

 private:
  std::atomic<std::size_t> count_{0};
};

}  // namespace nivor
