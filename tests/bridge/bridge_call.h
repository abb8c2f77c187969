#pragma once

// Test helpers: calls through the entry's dispatchers with replies collected
// from the post function.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>

#include "nivor/bridge/entry/entry.h"
#include "nivor/test_services/io_thread.h"

namespace nivor::bridge::testing {

// Generous: a loaded machine under the sanitizers.
inline constexpr std::chrono::seconds kReplyWait{60};

class PostedReplies {
 public:
  // Never destroyed: pool and runtime threads may still be posting when the
  // process exits.
  static PostedReplies& instance() {
    static auto* replies = new PostedReplies();
    return *replies;
  }
  static bool post(std::int64_t port, bridge_external_bytes message) {
    Bytes bytes(message.data, message.data + message.length);
    message.finalizer(message.data, message.length);
    auto& self = instance();
    {
      std::lock_guard lock(self.mutex_);
      self.replies_[port] = std::move(bytes);
    }
    self.changed_.notify_all();
    return true;
  }
  // The reply of a port, or an empty one when none came in time.
  Bytes wait(std::int64_t port) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kReplyWait, [&] { return replies_.contains(port); });
    const auto at = replies_.find(port);
    return at == replies_.end() ? Bytes() : at->second;
  }
  bool has(std::int64_t port) {
    std::lock_guard lock(mutex_);
    return replies_.contains(port);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::int64_t, Bytes> replies_;
};

inline std::uint8_t* argument_buffer(const Bytes& arguments, std::int32_t extra) {
  std::uint8_t* buffer = new_argument_buffer(static_cast<std::int32_t>(arguments.size()) + extra);
  if (!arguments.empty()) std::memcpy(buffer, arguments.data(), arguments.size());
  return buffer;
}

// `extra`: allocated bytes after the written ones (zero-filled, as the UI
// program's buffers are).
inline Bytes call_sync(std::int32_t id, const Bytes& arguments, std::int32_t extra = 0) {
  const auto written = static_cast<std::int32_t>(arguments.size());
  const bridge_sync_reply reply = dispatch_sync(id, argument_buffer(arguments, extra), written + extra, written);
  Bytes bytes(reply.ptr, reply.ptr + reply.len);
  free_sync_reply(reply);
  return bytes;
}

inline Bytes call_primary(std::int32_t id, std::int64_t port, const Bytes& arguments) {
  set_post_function(&PostedReplies::post);
  const auto written = static_cast<std::int32_t>(arguments.size());
  dispatch_primary(id, port, argument_buffer(arguments, 0), written, written);
  return PostedReplies::instance().wait(port);
}

// The text of a kind-3 reply, or "(not a panic)".
inline std::string panic_of(const Bytes& reply) {
  if (reply.size() < 5 || reply[0] != 3) return "(not a panic)";
  return std::string(reply.begin() + 5, reply.end());
}

template <class... T>
Bytes args(const T&... values) {
  Writer w;
  (encode(w, values), ...);
  return Bytes(w.data(), w.data() + w.size());
}

inline Bytes handle_arg(std::uint64_t value) { return args(value); }

// Runs a test's io_context on a thread of its own while the bridge's
// runtime calls in.
using test_services::IoThread;

}  // namespace nivor::bridge::testing
