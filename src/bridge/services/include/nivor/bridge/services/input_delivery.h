#pragma once

// Remote input, one way: from the viewer's Outbox over the session's input
// channel to the sharing side, which checks each message and has the host
// inject it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "nivor/host/input.h"
#include "nivor/protocol_share/input.h"
#include "nivor/secure/streams.h"
#include "nivor/session/channels.h"
#include "nivor/protocol_share/keymap.h"
#include "nivor/sync/mpsc.h"
#include "nivor/sync/task_set.h"

namespace nivor::bridge::services {

// Input bodies waiting for the network. The caller never waits; once this
// many are queued (the network stalled), further ones are dropped, so a
// stalled path cannot grow the queue without bound.
inline constexpr std::size_t kOutboxQueueLimit = 16384;

// ---- Viewing side

// One per joined session. Closed until open(); all calls are thread-safe and
// never wait for the network.
class Outbox {
 public:
  // `sharer_os`: the sharer's operating-system text; the key translator
  // swaps Control and Command only towards an Apple system.
  explicit Outbox(std::string_view sharer_os);

  // Starts the writing task on `executor` with a new queue; an earlier queue
  // is closed (its task ends after what it holds).
  void open(boost::asio::any_io_executor executor, secure::InputWriter writer);
  // Drops later input; the writing task ends after what is queued.
  void close();

  // Queues one body; dropped while closed, after the writing task ended, or
  // when the queue is full.
  void send(protocol_share::InputBody body);

  void send_touch(protocol_share::TouchAction action, float x, float y);
  void send_key(protocol_share::GlobalActionKey key);
  void send_mouse_button(protocol_share::MouseButtonKind button, bool down, float x, float y);
  void send_mouse_move(float x, float y);
  void send_wheel(std::int32_t dx, std::int32_t dy);
  void send_text(std::string text);

  // One keyboard event through the key translator.
  void send_keyboard(std::uint32_t usage, bool down);
  // Key-up for every key the translator holds.
  void release_keys();
  void send_outputs(const std::vector<protocol_share::keymap::KeyOutput>& outputs);

  bool sharer_is_apple() const { return apple_sharer_; }

 private:
  using Queue = sync::mpsc<protocol_share::InputBody>;

  std::mutex keys_mutex_;
  protocol_share::keymap::KeyTranslator keys_;
  std::mutex queue_mutex_;
  std::optional<Queue::Sender> queue_;
  bool apple_sharer_;
};

// ---- Sharing side

// Events waiting for the injector. Injecting waits on the window system (a
// bounded round trip per event, seconds when it is frozen); a body whose
// events would take the queue past this many is dropped whole. Releases of
// keys and buttons that queued presses hold are never dropped: they go past
// the bound, at most one for each thing held.
inline constexpr std::size_t kInjectQueueLimit = 4096;

// Where checked input goes: the host's injector, or a recorder in tests.
// perform() is called on a thread of the worker pool, never on the runtime,
// one event at a time and in the order received; the target is dropped on
// the pool as well.
class InputTarget {
 public:
  virtual ~InputTarget() = default;
  virtual void perform(const host::InputEvent& event) = 0;
};
using InputTargetPtr = std::unique_ptr<InputTarget>;
// Made when the viewer's input channel arrives; none when no injector can be
// made (the input is then read and dropped).
using InputTargetFactory = std::function<InputTargetPtr()>;

// The host's injector as a target; dropping it releases held input.
InputTargetPtr performer_target(std::unique_ptr<host::InputPerformer> performer);
// An X11 injector on `display` (empty: $DISPLAY).
InputTargetFactory x11_input_factory(std::string display);

// The host events of one body (nothing for unknown or ill-shaped bodies).
std::vector<host::InputEvent> host_events(const protocol_share::InputBody& body);

// The sharing side's reader of the viewer's input channel. Stops (and
// releases held input) when dropped or stopped.
class InputDelivery {
 public:
  // Returns at once; the work runs on `executor`. With `control` false the
  // viewer was granted view only: its input channel, should a modified
  // viewer open one, is read and every message dropped, and no injector is
  // ever made.
  static std::unique_ptr<InputDelivery> start(boost::asio::any_io_executor executor,
                                              std::shared_ptr<session::channels::IncomingChannels> incoming,
                                              bool control, InputTargetFactory make_target);
  void stop() { tasks_.cancel_all(); }
  // Delivery tasks of any session still running.
  static std::size_t running();

  // Input bodies read from the channel so far, and those of them dropped
  // because the injector was behind.
  struct Counts {
    std::atomic<std::uint64_t> read{0};
    std::atomic<std::uint64_t> dropped{0};
  };
  const Counts& counts() const { return *counts_; }

  explicit InputDelivery(boost::asio::any_io_executor executor) : tasks_(std::move(executor)) {}

 private:
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
  sync::TaskSet tasks_;
};

}  // namespace nivor::bridge::services
