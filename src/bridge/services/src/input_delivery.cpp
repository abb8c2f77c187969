/*
 * Carries remote input in both roles. On the controlling side an Outbox queues bodies and a single
 * task writes them to the channel. On the sharing side a task reads bodies, turns the valid ones
 * into host events and hands them to an InjectorQueue, whose job on the worker pool performs them
 * in order. Both queues are bounded and neither makes its caller wait, so a slow channel or window
 * system costs input rather than time.
 */
#include "nivor/bridge/services/input_delivery.h"

#include <deque>
#include <set>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "nivor/base/live_count.h"
#include "nivor/base/log.h"
#include "nivor/bridge/entry/runtime.h"
#include "nivor/host/x11.h"

namespace nivor::bridge::services {

namespace asio = boost::asio;
namespace ps = protocol_share;

// ---- Outbox

Outbox::Outbox(std::string_view sharer_os)
    : keys_(protocol_share::keymap::KeyTranslator::towards(sharer_os)),
      apple_sharer_(protocol_share::keymap::is_mac_system(sharer_os)) {}

namespace {

// The one writer of the input channel: bodies in queue order, each its own
// record. A failed write ends it; dropping the receiver closes the queue.
asio::awaitable<void> write_input(sync::mpsc<ps::InputBody>::Receiver queue, secure::InputWriter writer) {
  for (;;) {
    std::optional<ps::InputBody> body = co_await queue.recv();
    if (!body) co_return;
    ps::InputMessage message;
    message.body = std::move(*body);
    auto sending = writer.send(message);
    if (auto sent = co_await std::move(sending); !sent) co_return;
  }
}

}  // namespace

void Outbox::open(asio::any_io_executor executor, secure::InputWriter writer) {
  auto [sender, receiver] = Queue::bounded(kOutboxQueueLimit);
  {
    // Only the swap needs the lock. A body sent before the task below has started simply waits in
    // the new queue.
    std::lock_guard lock(queue_mutex_);
    queue_ = std::move(sender);  // the old sender goes: its task drains and ends
  }
  asio::co_spawn(executor, write_input(std::move(receiver), std::move(writer)), [](std::exception_ptr error) {
    if (error) log::failure(log::Level::warning, "input outbox", error);
  });
}

// Later bodies are discarded until open is called again; those already queued are still written.
void Outbox::close() {
  std::lock_guard lock(queue_mutex_);
  queue_.reset();
}

// Does not wait and reports nothing: the body is dropped when no queue is open or the queue cannot
// take it.
void Outbox::send(ps::InputBody body) {
  std::lock_guard lock(queue_mutex_);
  if (!queue_) return;
  (void)queue_->try_send(std::move(body));
}

void Outbox::send_touch(ps::TouchAction action, float x, float y) {
  ps::Touch touch;
  touch.pointer = 0;
  touch.action = action;
  touch.display = 0;
  touch.x = x;
  touch.y = y;
  send(touch);
}

void Outbox::send_key(ps::GlobalActionKey key) {
  ps::GlobalAction action;
  action.key = key;
  send(action);
}

void Outbox::send_mouse_button(ps::MouseButtonKind button, bool down, float x, float y) {
  ps::Mouse mouse;
  mouse.action = down ? ps::MouseAction::Down : ps::MouseAction::Up;
  mouse.button = button;
  mouse.x = x;
  mouse.y = y;
  send(mouse);
}

void Outbox::send_mouse_move(float x, float y) {
  ps::Mouse mouse;
  mouse.action = ps::MouseAction::Move;
  mouse.button = ps::MouseButtonKind::Unspecified;
  mouse.x = x;
  mouse.y = y;
  send(mouse);
}

void Outbox::send_wheel(std::int32_t dx, std::int32_t dy) {
  ps::Wheel wheel;
  wheel.delta_x = dx;
  wheel.delta_y = dy;
  send(wheel);
}

void Outbox::send_text(std::string text) {
  ps::Text body;
  body.text = std::move(text);
  send(std::move(body));
}

void Outbox::send_keyboard(std::uint32_t usage, bool down) {
  std::vector<protocol_share::keymap::KeyOutput> outputs;
  {
    // The translator keeps state between calls, hence the lock. It is released before send takes
    // queue_mutex_, so the two locks are never held together.
    std::lock_guard lock(keys_mutex_);
    outputs = keys_.translate(usage, down);
  }
  send_outputs(outputs);
}

void Outbox::release_keys() {
  std::vector<protocol_share::keymap::KeyOutput> outputs;
  {
    std::lock_guard lock(keys_mutex_);
    outputs = keys_.release_all();
  }
  send_outputs(outputs);
}

void Outbox::send_outputs(const std::vector<protocol_share::keymap::KeyOutput>& outputs) {
  for (const auto& output : outputs) send(protocol_share::keymap::to_input(output));
}

// ---- Sharing side

namespace {

// Owns the performer, so dropping the target also destroys it, on whichever thread does the
// dropping.
class PerformerTarget final : public InputTarget {
 public:
  explicit PerformerTarget(std::unique_ptr<host::InputPerformer> performer) : performer_(std::move(performer)) {}
  void perform(const host::InputEvent& event) override { performer_->perform(event); }

 private:
  std::unique_ptr<host::InputPerformer> performer_;
};

// UTF-16 units of UTF-8 text; a broken sequence gives U+FFFD.
std::vector<char16_t> utf16_units(std::string_view text) {
  std::vector<char16_t> units;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t cp = 0xFFFD;
    std::size_t n = 1;
    // The lead byte gives the sequence length n and the top bits of the code point; the loop below
    // adds six bits for each further byte.
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      n = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 4;
      cp = c & 0x07;
    } else {
      // A continuation byte without a lead, or a byte that cannot start a sequence, is marked as
      // broken.
      n = 0;
    }
    // The length is checked before the loop reads ahead, so a sequence cut off by the end of the
    // text is not read past it.
    bool ok = n > 0 && i + n <= text.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok && n > 1) {
      // The smallest code point that needs n bytes, indexed by n. The bytes C0 80 decode to 0,
      // which is below 0x80, so this overlong form is refused, as are surrogates and values above
      // U+10FFFF.
      static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    // Only one byte is skipped, so decoding picks up again at the very next one: C3 41 gives
    // U+FFFD and then the letter A.
    if (!ok) {
      cp = 0xFFFD;
      n = 1;
    }
    i += n;
    // Split into a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  return units;
}

}  // namespace

InputTargetPtr performer_target(std::unique_ptr<host::InputPerformer> performer) {
  return std::make_unique<PerformerTarget>(std::move(performer));
}

InputTargetFactory x11_input_factory(std::string display) {
  // Nothing is opened until the factory is called, which deliver does on a worker. Null tells it
  // to go on reading without performing.
  return [display = std::move(display)]() -> InputTargetPtr {
    auto sink = host::x11::open_input(display);
    if (!sink) {
      log::warning("remote input: no injector: " + sink.error().text());
      return nullptr;
    }
    return performer_target(std::make_unique<host::InputPerformer>(std::move(*sink)));
  };
}

// A body with no counterpart on the host gives an empty list, which InjectorQueue::push accepts as
// nothing to do.
std::vector<host::InputEvent> host_events(const ps::InputBody& body) {
  std::vector<host::InputEvent> events;
  if (const auto* touch = std::get_if<ps::Touch>(&body)) {
    // A finger acts as the left mouse button. Cancel releases it just as Up does, or the button
    // would stay held.
    switch (touch->action) {
      case ps::TouchAction::Down: events.push_back(host::Button{host::MouseButton::left, true, touch->x, touch->y}); break;
      case ps::TouchAction::Move: events.push_back(host::PointerMove{touch->x, touch->y}); break;
      case ps::TouchAction::Up:
      case ps::TouchAction::Cancel:
        events.push_back(host::Button{host::MouseButton::left, false, touch->x, touch->y});
        break;
      default: break;
    }
  } else if (const auto* action = std::get_if<ps::GlobalAction>(&body)) {
    if (action->key == ps::GlobalActionKey::NextInputLanguage) events.push_back(host::NextInputLanguage{});
    if (action->key == ps::GlobalActionKey::CtrlAltDel) events.push_back(host::CtrlAltDel{});
  } else if (const auto* mouse = std::get_if<ps::Mouse>(&body)) {
    if (mouse->action == ps::MouseAction::Move) {
      events.push_back(host::PointerMove{mouse->x, mouse->y});
    } else if ((mouse->action == ps::MouseAction::Down || mouse->action == ps::MouseAction::Up) &&
               (mouse->button == ps::MouseButtonKind::Left || mouse->button == ps::MouseButtonKind::Right ||
                mouse->button == ps::MouseButtonKind::Middle)) {
      // Relies on both enumerations listing these three buttons in the same order, with the
      // protocol's values one higher. The condition above keeps out any other value, which the
      // cast would turn into a wrong button.
      const auto button = static_cast<host::MouseButton>(static_cast<int>(mouse->button) - 1);
      events.push_back(host::Button{button, mouse->action == ps::MouseAction::Down, mouse->x, mouse->y});
    }
  } else if (const auto* wheel = std::get_if<ps::Wheel>(&body)) {
    events.push_back(host::Wheel{wheel->delta_x, wheel->delta_y});
  } else if (const auto* key = std::get_if<ps::Key>(&body)) {
    events.push_back(host::Key{key->down, key->usb_hid});
  } else if (const auto* text = std::get_if<ps::Text>(&body)) {
    // A character beyond the 16-bit range takes two events. All units of one text stay in one
    // body, so they are accepted or refused together.
    for (const char16_t unit : utf16_units(text->text)) events.push_back(host::TextUnit{unit});
  }
  return events;
}

namespace {

// Number of deliver coroutines in progress, raised and lowered by the Scope in each and read by
// InputDelivery::running.
LiveCount deliveries;

// Feeds a target on the worker pool: one draining job at a time takes the
// queued events in order. Bodies are queued whole or dropped whole, so a
// dropped body never leaves half a character or a press without its
// release. Dropping the queue drops what waits; the target is dropped after
// the event in progress, on the pool, and releases what it holds.
class InjectorQueue {
 public:
  explicit InjectorQueue(InputTargetPtr target) : state_(std::make_shared<State>()) {
    state_->target = std::move(target);
  }
  ~InjectorQueue() {
    // Either a drain is running, and will find the queue empty and closed and drop the target
    // itself, or a job is posted to do it. Both are decided under the lock, so the target is
    // dropped exactly once and not on this thread.
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->queue.clear();
    if (!state_->draining) asio::post(runtime().workers, [state = state_] { drop_target(*state); });
  }
  InjectorQueue(const InjectorQueue&) = delete;
  InjectorQueue& operator=(const InjectorQueue&) = delete;

  // False when the body was dropped (a release that went past the bound
  // was not).
  bool push(const std::vector<host::InputEvent>& body) {
    if (body.empty()) return true;
    std::lock_guard lock(state_->mutex);
    // Measured for the whole body: with two places left, a text of three units is refused entirely
    // rather than cut after the second.
    const bool fits = state_->queue.size() + body.size() <= kInjectQueueLimit;
    // One warning for each backlog; drain clears the flag once it has caught up.
    if (!fits && !state_->overflowed) {
      log::warning("remote input: the injector is behind; input dropped");
      state_->overflowed = true;
    }
    bool queued = false;
    for (const host::InputEvent& event : body) {
      // A release of what a queued press holds goes even past the bound:
      // its press is on its way, and nothing may stay held.
      if (fits || releases_held(state_->held, event)) {
        // Updated together with the queue, so a release let through past the bound uses up its
        // press, and a second release of the same key is then dropped.
        note_held(state_->held, event);
        state_->queue.push_back(event);
        queued = true;
      }
    }
    // The flag is set under the lock before the job is posted, so there is never a second job that
    // could perform events out of order.
    if (!state_->draining && !state_->queue.empty()) {
      state_->draining = true;
      asio::post(runtime().workers, [state = state_] { drain(*state); });
    }
    return queued;
  }

 private:
  // Keys (by usage) and buttons that the queued events leave held.
  struct Held {
    std::set<std::uint32_t> keys;
    std::set<host::MouseButton> buttons;
  };

  static bool releases_held(const Held& held, const host::InputEvent& event) {
    if (const auto* key = std::get_if<host::Key>(&event)) return !key->down && held.keys.contains(key->usage);
    if (const auto* button = std::get_if<host::Button>(&event)) {
      return !button->down && held.buttons.contains(button->button);
    }
    // Moves, wheel steps and text hold nothing down, so past the bound they are dropped.
    return false;
  }

  static void note_held(Held& held, const host::InputEvent& event) {
    if (const auto* key = std::get_if<host::Key>(&event)) {
      // A set, not a counter: a press repeated while the key is down is undone by one release.
      if (key->down) {
        held.keys.insert(key->usage);
      } else {
        held.keys.erase(key->usage);
      }
    } else if (const auto* button = std::get_if<host::Button>(&event)) {
      if (button->down) {
        held.buttons.insert(button->button);
      } else {
        held.buttons.erase(button->button);
      }
    }
  }

  struct State {
    std::mutex mutex;
    std::deque<host::InputEvent> queue;
    // Describes the state after the last queued event, not after the last performed one. A key
    // whose press has been performed stays here until its release is queued.
    Held held;
    bool draining = false;
    bool closed = false;
    bool overflowed = false;
    InputTargetPtr target;  // touched by the draining job only, or once closed
  };

  static void drain(State& state) {
    for (;;) {
      host::InputEvent event;
      {
        // Held only while an event is taken. Performing it outside the lock keeps push from
        // waiting on the window system.
        std::lock_guard lock(state.mutex);
        if (state.queue.empty()) {
          // Cleared in the same locked step that finds the queue empty. A push comes either before
          // it, and its events are seen here, or after it, and posts a new job; no event is left
          // behind.
          state.draining = false;
          state.overflowed = false;
          if (!state.closed) return;
          break;
        }
        event = state.queue.front();
        state.queue.pop_front();
      }
      state.target->perform(event);
    }
    drop_target(state);
  }

  static void drop_target(State& state) {
    InputTargetPtr target = std::move(state.target);
    target.reset();
  }

  // Each posted job holds a reference too, so the state and the target outlast this object while
  // an event is still being performed.
  std::shared_ptr<State> state_;
};

asio::awaitable<void> deliver(std::shared_ptr<session::channels::IncomingChannels> incoming, bool control,
                              InputTargetFactory make_target, std::shared_ptr<InputDelivery::Counts> counts) {
  // Lives in the coroutine's frame, so the count also falls when the task is cancelled or leaves
  // by an exception.
  const LiveCount::Scope running(deliveries);
  auto accepting = incoming->next(secure::kInputKind);
  auto channel = co_await std::move(accepting);
  if (!channel) co_return;
  incoming.reset();
  auto [reader, unused_writer] = secure::input_stream(std::move(*channel));
  std::optional<InjectorQueue> injector;
  // Without control, a factory or a target the injector stays empty. The channel is still read and
  // its bodies counted, but none is performed.
  if (control && make_target) {
    // Opening an injector talks to the window system.
    auto making = on_workers(std::move(make_target));
    InputTargetPtr target = co_await std::move(making);
    if (target) injector.emplace(std::move(target));
  }
  for (;;) {
    auto reading = reader.recv();
    auto body = co_await std::move(reading);
    // A frame over the limit or a broken record ends remote input; the
    // session goes on without it.
    if (!body) co_return;
    // Counts every body read, including invalid ones and those with no injector; dropped counts
    // only what the full queue refused.
    counts->read.fetch_add(1);
    if (!injector || !protocol_share::input::is_valid(*body)) continue;
    if (!injector->push(host_events(*body))) counts->dropped.fetch_add(1);
  }
}

}  // namespace

std::size_t InputDelivery::running() { return deliveries.now(); }

std::unique_ptr<InputDelivery> InputDelivery::start(asio::any_io_executor executor,
                                                    std::shared_ptr<session::channels::IncomingChannels> incoming,
                                                    bool control, InputTargetFactory make_target) {
  auto delivery = std::make_unique<InputDelivery>(executor);
  delivery->tasks_.spawn(deliver(std::move(incoming), control, std::move(make_target), delivery->counts_),
                         "input delivery");
  return delivery;
}

}  // namespace nivor::bridge::services
