#pragma once

// Test helpers: calls through the entry's dispatchers with replies collected
// from the post function.

#include <chrono>
#include <cstring>
#include <string>

#include <boost/asio/io_context.hpp>

#include "nivor/bridge/entry/entry.h"
#include "nivor/test_services/io_thread.h"
#include "reply_ports.h"

namespace nivor::bridge::testing {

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
  set_post_function(&ReplyPorts::post);
  const auto written = static_cast<std::int32_t>(arguments.size());
  dispatch_primary(id, port, argument_buffer(arguments, 0), written, written);
  return ReplyPorts::instance().wait(port).value_or(Bytes());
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
