#include "bindings/reply_ports.h"

#include "bindings/values.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QtDebug>

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace nivor::ui::bindings {

namespace {

std::atomic<std::int64_t> next_port{1};

// A waiting port, or the abandon routine of one that has gone.
struct OpenPort {
  ReplyPort* port = nullptr;
  ReplyPort::Abandoned abandoned;
};

// GUI thread only.
std::unordered_map<std::int64_t, OpenPort>& open_ports() {
  static auto* ports = new std::unordered_map<std::int64_t, OpenPort>();
  return *ports;
}

// Closed when the application is torn down: a reply that comes later is
// dropped at once instead of being queued to an event loop that has gone.
struct PostGate {
  std::mutex mutex;
  bool closed = false;
};
PostGate& post_gate() {
  static auto* gate = new PostGate();
  return *gate;
}

void deliver(std::int64_t port, std::shared_ptr<PostedBytes> reply) {
  auto& ports = open_ports();
  const auto it = ports.find(port);
  if (it == ports.end()) return;  // closed or already answered: the bytes go back
  OpenPort open = std::move(it->second);
  ports.erase(it);
  if (open.port != nullptr) {
    open.port->complete(std::move(reply));
  } else if (open.abandoned) {
    try {
      open.abandoned(reply->view());
    } catch (const std::exception& error) {
      qWarning("nivor: a late reply could not be settled: %s", error.what());
    }
  }
}

struct QuitCallbacks {
  std::mutex mutex;
  std::map<const void*, bridge_shutdown_callback> callbacks;
  bool hooked = false;
};
QuitCallbacks& quit_callbacks() {
  static auto* callbacks = new QuitCallbacks();
  return *callbacks;
}

void run_quit_callbacks() {
  std::vector<bridge_shutdown_callback> due;
  {
    auto& all = quit_callbacks();
    std::lock_guard lock(all.mutex);
    for (auto& [key, callback] : all.callbacks) {
      if (callback != nullptr) due.push_back(std::exchange(callback, nullptr));
    }
  }
  for (const auto callback : due) callback();
}

void at_teardown() {
  {
    std::lock_guard lock(post_gate().mutex);
    post_gate().closed = true;
  }
  run_quit_callbacks();
}

}  // namespace

PostedBytes::~PostedBytes() {
  if (bytes_.finalizer != nullptr) bytes_.finalizer(bytes_.data, bytes_.length);
}

std::span<const std::uint8_t> PostedBytes::view() const {
  if (bytes_.data == nullptr || bytes_.length <= 0) return {};
  return {bytes_.data, static_cast<std::size_t>(bytes_.length)};
}

ReplyPort::ReplyPort() : id_(next_port.fetch_add(1, std::memory_order_relaxed)) {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread()) {
    throw BridgeStateError("asynchronous core calls are made on the GUI thread of a running application");
  }
  open_ports().emplace(id_, OpenPort{this, {}});
}

ReplyPort::~ReplyPort() {
  auto& ports = open_ports();
  if (!delivered_ && abandoned_) {
    ports[id_] = OpenPort{nullptr, std::move(abandoned_)};
  } else {
    ports.erase(id_);
  }
}

void ReplyPort::complete(std::shared_ptr<PostedBytes> reply) {
  delivered_ = true;
  reply_ = std::move(reply);
  if (waiter_) std::exchange(waiter_, nullptr).resume();
}

bool post_reply(std::int64_t port, bridge_external_bytes message) noexcept {
  if (port <= 0) return false;
  std::shared_ptr<PostedBytes> bytes;
  try {
    bytes = std::make_shared<PostedBytes>(message);
  } catch (...) {
    return false;  // not taken: the core keeps the bytes
  }
  try {
    std::lock_guard lock(post_gate().mutex);
    QCoreApplication* app = QCoreApplication::instance();
    if (post_gate().closed || app == nullptr) return true;  // dropped here, bytes handed back
    // A queued call: it runs on the GUI thread, and if it never runs its
    // bytes are still handed back when the call is dropped.
    QMetaObject::invokeMethod(
        app, [port, bytes]() mutable { deliver(port, std::move(bytes)); }, Qt::QueuedConnection);
  } catch (...) {
    qWarning("nivor: a reply of the core was dropped");
  }
  return true;
}

void call_at_quit(const void* key, bridge_shutdown_callback (*create)()) {
  auto& all = quit_callbacks();
  {
    std::lock_guard lock(all.mutex);
    if (all.callbacks.contains(key)) return;
    all.callbacks.emplace(key, create());
    if (all.hooked) return;
    all.hooked = true;
  }
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, &run_quit_callbacks);
  }
  qAddPostRoutine(&at_teardown);
}

}  // namespace nivor::ui::bindings
