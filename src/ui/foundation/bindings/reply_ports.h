#pragma once

// Single-use reply ports on the GUI thread's event loop. The core posts each
// asynchronous reply from one of its own threads through post_reply(); the
// bytes travel to the GUI thread as a queued call and complete the port that
// waits for them. Whatever happens, the core's finalizer runs exactly once.

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "nivor/bridge/bridge_exports.h"

namespace nivor::ui::bindings {

// Reply bytes lent by the core; handed back (finalizer) when dropped.
class PostedBytes {
 public:
  explicit PostedBytes(bridge_external_bytes bytes) : bytes_(bytes) {}
  PostedBytes(const PostedBytes&) = delete;
  PostedBytes& operator=(const PostedBytes&) = delete;
  ~PostedBytes();
  std::span<const std::uint8_t> view() const;

 private:
  bridge_external_bytes bytes_;
};

// One pending asynchronous call, awaited once. GUI thread only; destroying
// it closes the port, and a reply that comes later is dropped (after the
// abandon routine, if one was set, has seen it).
class ReplyPort {
 public:
  using Abandoned = std::function<void(std::span<const std::uint8_t>)>;

  // Throws BridgeStateError off the GUI thread or without an application.
  ReplyPort();
  ReplyPort(const ReplyPort&) = delete;
  ReplyPort& operator=(const ReplyPort&) = delete;
  ~ReplyPort();

  std::int64_t id() const { return id_; }

  // co_await port.reply(): the bytes, once they are there. Trivially
  // destructible, so it may stand inside a co_await expression.
  struct Awaiter {
    ReplyPort* port;
    bool await_ready() const noexcept { return port->reply_ != nullptr; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { port->waiter_ = waiter; }
    std::shared_ptr<PostedBytes> await_resume() noexcept { return std::move(port->reply_); }
  };
  Awaiter reply() { return Awaiter{this}; }

  // GUI thread: the reply for this port has arrived.
  void complete(std::shared_ptr<PostedBytes> reply);

  // Runs on the reply should it arrive after this port has gone: a reply
  // that hands over a handle reference must still give it back.
  void on_abandon(Abandoned routine) { abandoned_ = std::move(routine); }

 private:
  std::int64_t id_;
  bool delivered_ = false;
  Abandoned abandoned_;
  std::shared_ptr<PostedBytes> reply_;
  std::coroutine_handle<> waiter_;
};

// The post function handed to the core (bridge_store_post_function). Takes
// the bytes unless the port id cannot be one of ours (then answers false and
// the core keeps them).
bool post_reply(std::int64_t port, bridge_external_bytes message) noexcept;

// Arranges for `callback` to run once, on the GUI thread, when the
// application is about to quit or, failing that, when it is torn down; at
// most one callback per `key` (one per loaded core) for the process.
void call_at_quit(const void* key, bridge_shutdown_callback (*create)());

}  // namespace nivor::ui::bindings
