#include "nivor/bridge/entry/reply.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "nivor/base/log.h"
#include "nivor/bridge/bridge_exports.h"
#include "nivor/bridge/entry/entry.h"

namespace nivor::bridge {

namespace {

std::atomic<bridge_post_function> post_function{nullptr};

// Closed at shutdown: a post in progress holds the gate shared, so closing
// waits for it; every later reply is dropped. Never destroyed, as threads
// may still reach it while the process exits.
struct PostGate {
  std::shared_timed_mutex mutex;
  std::atomic<bool> closed{false};
};
PostGate& post_gate() {
  static auto* gate = new PostGate();
  return *gate;
}

void free_posted(std::uint8_t* data, std::int32_t) { std::free(data); }

}  // namespace

std::string panic_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return std::string(kPanicWithoutText);
}

void write_panic(Writer& reply, std::string_view text) noexcept {
  try {
    reply.byte(static_cast<std::uint8_t>(ReplyKind::panic));
    reply.count(text.size());
    reply.append(text.data(), text.size());
  } catch (...) {
    // Out of memory for the text itself: the kind alone still tells the UI.
    std::free(reply.release().first);
    try {
      reply.byte(static_cast<std::uint8_t>(ReplyKind::panic));
      reply.count(0);
    } catch (...) {
    }
  }
}

void set_post_function(bridge_post_function post) noexcept { post_function.store(post); }

bool close_posting(std::chrono::steady_clock::time_point deadline) noexcept {
  PostGate& gate = post_gate();
  gate.closed.store(true);
  try {
    const std::unique_lock waited(gate.mutex, deadline);
    return waited.owns_lock();
  } catch (...) {
    return false;
  }
}

void post_reply(std::int64_t port, Writer& reply) noexcept {
  auto [data, length] = reply.release();
  PostGate& gate = post_gate();
  std::shared_lock open(gate.mutex, std::defer_lock);
  try {
    open.lock();
  } catch (...) {
    std::free(data);
    return;
  }
  if (gate.closed.load()) {
    // The UI program has gone: nothing may reach it any more.
    std::free(data);
    return;
  }
  const bridge_post_function post = post_function.load();
  if (post == nullptr) {
    log::warning("a reply was dropped: no post function is registered");
    std::free(data);
    return;
  }
  // A reply is never empty and never longer than a count can say.
  if (data == nullptr || length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    log::warning("a reply was dropped: it cannot be posted");
    std::free(data);
    return;
  }
  const bridge_external_bytes message{data, static_cast<std::int32_t>(length), &free_posted};
  bool accepted = false;
  try {
    accepted = post(port, message);
  } catch (...) {
    accepted = false;
  }
  if (!accepted) {
    log::warning("a reply was dropped: the UI program refused it");
    std::free(data);
  }
}

}  // namespace nivor::bridge
