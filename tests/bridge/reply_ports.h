#pragma once

// The UI side's reply ports, for tests that call into the core in-process or
// through the loaded library: the post function handed to the core keeps
// each port's reply until a test asks for it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "nivor/bridge/bridge_exports.h"

namespace nivor::bridge::testing {

using ReplyBytes = std::vector<std::uint8_t>;

// Generous: a loaded machine under the sanitizers.
inline constexpr std::chrono::seconds kReplyWait{60};

class ReplyPorts {
 public:
  // Never destroyed: the core's threads may still be posting when the
  // process exits.
  static ReplyPorts& instance() {
    static auto* ports = new ReplyPorts();
    return *ports;
  }

  // The post function handed to the core. A second reply to one port is
  // refused, as a single-use port refuses it.
  static bool post(std::int64_t port, bridge_external_bytes message) {
    ReplyBytes bytes(message.data, message.data + message.length);
    message.finalizer(message.data, message.length);
    ReplyPorts& self = instance();
    {
      std::lock_guard lock(self.mutex_);
      if (self.replies_.contains(port)) return false;
      self.replies_[port] = std::move(bytes);
    }
    self.changed_.notify_all();
    return true;
  }

  // The reply of a port, or none when it did not come within `limit`.
  std::optional<ReplyBytes> wait(std::int64_t port, std::chrono::steady_clock::duration limit = kReplyWait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return replies_.contains(port); });
    const auto at = replies_.find(port);
    if (at == replies_.end()) return std::nullopt;
    return at->second;
  }

  bool has(std::int64_t port) {
    std::lock_guard lock(mutex_);
    return replies_.contains(port);
  }

  // A port not used before in this process.
  static std::int64_t next_port() {
    static std::atomic<std::int64_t> last{1000};
    return ++last;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::int64_t, ReplyBytes> replies_;
};

}  // namespace nivor::bridge::testing
