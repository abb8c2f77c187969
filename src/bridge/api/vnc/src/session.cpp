/*
 * Runs a VNC session from dialling to its end. start_session connects, does the handshake under a
 * time limit and spawns a read task, a write task and, where a clipboard is available, a clipboard
 * task. Whatever is to be sent travels as a Command through one unbounded queue that the write
 * task alone empties, so messages cannot interleave on the connection. The tasks share a Shared
 * object with the end signal, framebuffer size, cursor and on-screen state. Each watches the end
 * signal, so an end recorded by one stops the others, and wait_until_ended reports it to the
 * caller.
 */
#include "nivor/bridge/api/vnc/session.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "nivor/base/log.h"
#include "nivor/base/unicode_space.h"
#include "nivor/bridge/api/vnc/first_picture.h"
#include "nivor/bridge/entry/runtime.h"
#include "nivor/bridge/services/clipboard_link.h"
#include "nivor/bridge/video.h"
#include "nivor/sync/select.h"

namespace nivor::bridge::api::vnc {

namespace asio = boost::asio;
using protocol_vnc::VncErrorKind;

// The switch has no default, so a compiler can warn when a new error kind is not mapped. The
// return after it covers a value outside the enumerators.
VncFailure failure_of(const protocol_vnc::VncError& error) {
  switch (error.kind) {
    case VncErrorKind::io: return VncFailure::network;
    case VncErrorKind::not_rfb: return VncFailure::not_vnc;
    case VncErrorKind::unsupported_version: return VncFailure::unsupported_version;
    case VncErrorKind::unsupported_security: return VncFailure::unsupported_security;
    case VncErrorKind::password_required: return VncFailure::password_required;
    case VncErrorKind::username_required: return VncFailure::username_required;
    case VncErrorKind::sign_in_refused: return VncFailure::sign_in_refused;
    case VncErrorKind::protocol: return VncFailure::protocol;
  }
  return VncFailure::protocol;
}

VncFailure failure_of(const transport::LocalConnectError& error) {
  // There is no catch-all overload, so a new alternative in the error fails to compile until it
  // gets a mapping here.
  struct Visitor {
    VncFailure operator()(const transport::LocalConnectError::NotLocal& e) const {
      return e.verdict == transport::AddressVerdict::NotAHost ? VncFailure::blocked_not_a_host
                                                              : VncFailure::blocked_public;
    }
    VncFailure operator()(const transport::LocalConnectError::NameNotFound&) const { return VncFailure::name_not_found; }
    VncFailure operator()(const transport::LocalConnectError::ConnectFailed&) const {
      return VncFailure::could_not_connect;
    }
  };
  return std::visit(Visitor{}, error.value);
}

// Judges the text alone and resolves nothing: when check_host_text gives no verdict, the answer is
// name_to_resolve. Only a Local verdict leaves the switch and reaches the VPN test.
VncAddressCheck check_vnc_address(std::string_view address) {
  const std::string_view trimmed = trim_unicode_space(address);
  if (trimmed.empty()) return VncAddressCheck::empty;
  const auto verdict = transport::check_host_text(trimmed);
  if (!verdict) return VncAddressCheck::name_to_resolve;
  switch (*verdict) {
    case transport::AddressVerdict::Public: return VncAddressCheck::blocked_public;
    case transport::AddressVerdict::NotAHost: return VncAddressCheck::blocked_not_a_host;
    case transport::AddressVerdict::Local: break;
  }
  boost::system::error_code ec;
  const auto v4 = asio::ip::make_address_v4(std::string(trimmed), ec);
  // The mask keeps the top ten bits, so this matches a first byte of 100 (0x64) with a second byte
  // of 64 to 127. A second byte of 101 is 0x65, masked to 0x40, and matches; 128 is 0x80, stays
  // 0x80 and does not. Text that is not IPv4 sets ec and ends as plain allowed.
  if (!ec && (v4.to_uint() & 0xFFC0'0000u) == 0x6440'0000u) return VncAddressCheck::allowed_vpn;
  return VncAddressCheck::allowed;
}

void note(std::string_view text) { video::debug_log(text); }

namespace {

std::string failure_name(const EndValue& value) {
  if (std::holds_alternative<Ended>(value)) return "ended";
  return "failure " + std::to_string(static_cast<int>(std::get<VncFailure>(value)));
}

// Several tasks may call this for one session; the note is written only when the end signal
// accepts the value by returning true.
void end_session(Shared& shared, EndValue value) {
  if (shared.end.end(value)) note("vnc session " + failure_name(value));
}

// ---- The picture

viewer::Picture picture_of(const protocol_vnc::Framebuffer& fb) {
  // Copies the pixels, because the reader goes on drawing into its own framebuffer after the
  // picture has been handed over.
  return {PixelBytes(fb.pixels.begin(), fb.pixels.end()), fb.width, fb.height};
}

// Publishes the framebuffer, or holds it while the tab is off screen.
void show(const protocol_vnc::Framebuffer& fb, Shared& shared) {
  // Cleared even when the picture is only held, since the wait for a picture from the server is
  // over either way.
  shared.waiting_for_picture.store(false);
  viewer::Picture picture = picture_of(fb);
  // The copy is made before locking to keep the lock short. Publishing happens under it, so hidden
  // cannot change between the check and the publish. A held picture is not counted in
  // updates_shown here.
  std::lock_guard lock(shared.on_show_mutex);
  if (shared.on_show.hidden) {
    shared.on_show.held = std::move(picture);
    return;
  }
  shared.updates_shown.fetch_add(1);
  video::publish(std::move(picture));
}

// ---- The read task

boost::asio::awaitable<void> handle_clipboard(std::shared_ptr<ThisClipboard> clipboard, Bytes text) {
  // The call operator returns true only because on_workers stores the result in a variable of the
  // work's return type, which cannot be void.
  struct Arrived {
    std::shared_ptr<ThisClipboard> clipboard;
    Bytes text;
    bool operator()() const {
      clipboard->arrived(text);
      return true;
    }
  };
  auto op = on_workers(Arrived{std::move(clipboard), std::move(text)});
  co_await std::move(op);
}

using FirstPictureDue = std::function<std::chrono::steady_clock::time_point(const FirstPicture&)>;

// State the read loop carries between events. first is set while a whole first picture is being
// gathered, at the start and after a resize; resized makes the next update request a full one.
struct Pending {
  std::optional<FirstPicture> first;
  bool resized = false;
};

// Handles one reader event; false when the session ends.
boost::asio::awaitable<bool> on_event(protocol_vnc::ReaderEvent event, protocol_vnc::client::Reader& reader,
                                      CommandSender& commands, std::shared_ptr<Shared> shared, Pending& pending) {
  namespace ev = protocol_vnc::event;
  if (const auto* drawn = std::get_if<ev::Drawn>(&event)) {
    if (pending.first) pending.first->drawn(drawn->rect);
  } else if (std::holds_alternative<ev::UpdateComplete>(event)) {
    {
      // Each finished update pays for one new request, which keeps the number in flight constant.
      // While hidden, the request is counted in owed instead of sent, so the server has less and
      // less to answer and falls quiet. Checking and counting under one lock keeps a change of
      // hidden from slipping between them.
      std::lock_guard lock(shared->on_show_mutex);
      if (shared->on_show.hidden) {
        ++shared->on_show.owed;
      } else if (!commands.try_send(command::UpdateRequest{!pending.resized})) {
        end_session(*shared, VncFailure::network);
        co_return false;
      }
    }
    pending.resized = false;
    const auto& fb = reader.framebuffer();
    // Width and height are stored as one packed value, so nobody can read a new width together
    // with an old height.
    shared->size.store(protocol_vnc::pack_size(fb.width, fb.height));
    if (!pending.first) {
      show(fb, *shared);
    } else {
      // The update has to be counted before complete() is asked. Until the picture is complete
      // nothing is shown here; show_at_deadline covers the case where that takes too long.
      pending.first->update_completed();
      if (pending.first->complete()) {
        note(pending.first->summary("complete"));
        pending.first.reset();
        show(fb, *shared);
      }
    }
  } else if (std::holds_alternative<ev::DesktopResized>(event)) {
    // Progress on the old size is thrown away and gathering starts again with the new dimensions.
    // The next request is then sent with incremental false, asking for the whole screen rather
    // than changes.
    pending.resized = true;
    const auto& fb = reader.framebuffer();
    pending.first.emplace(fb.width, fb.height);
    shared->waiting_for_picture.store(true);
  } else if (std::holds_alternative<ev::CursorChanged>(event)) {
    {
      std::lock_guard lock(shared->cursor_mutex);
      if (const auto& c = reader.cursor()) {
        shared->cursor = VncCursor{c->width, c->height, c->hot_x, c->hot_y, c->pixels};
      } else {
        shared->cursor.reset();
      }
    }
    // Raised after the cursor is stored, so whoever sees the new number and then takes the lock
    // finds that cursor or a later one.
    shared->cursor_serial.fetch_add(1);
  } else if (auto* text = std::get_if<ev::ServerClipboard>(&event)) {
    // Null for a Mac or when no clipboard could be opened; the text is then dropped. Awaiting the
    // worker holds back the next event, so two server texts are applied in the order they came.
    if (shared->clipboard) {
      auto op = handle_clipboard(shared->clipboard, std::move(text->text));
      co_await std::move(op);
    }
  }
  co_return true;
}

boost::asio::awaitable<void> wait_until(std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto op = timer.async_wait(asio::use_awaitable);
  co_await std::move(op);
}

// Shows the framebuffer at the first picture's deadline, as it is then, and
// waits on until cancelled: it runs beside the reader's next event, whose
// message goes on to its end. Both run on one strand (sync::select), and the
// reader writes the framebuffer only while its own task runs.
boost::asio::awaitable<void> show_at_deadline(const protocol_vnc::client::Reader& reader, Shared& shared,
                                              Pending& pending, const FirstPictureDue& due) {
  // Needs pending.first to be set, which the read loop checks before it starts this. A due
  // function from the options replaces the picture's own deadline.
  auto deadline = wait_until(due ? due(*pending.first) : pending.first->deadline());
  co_await std::move(deadline);
  note(pending.first->summary("shown before complete"));
  // With first gone, later updates are shown as soon as each completes. The summary above must be
  // taken before this.
  pending.first.reset();
  show(reader.framebuffer(), shared);
  // Returning would win the race in read_loop with index 2, which cancels the half-read message
  // and leaves the loop. The wait without end leaves next_event to finish.
  auto never = wait_until(std::chrono::steady_clock::time_point::max());
  co_await std::move(never);
}

boost::asio::awaitable<void> read_loop(protocol_vnc::client::Reader reader, CommandSender commands,
                                       std::shared_ptr<Shared> shared, FirstPictureDue due) {
  EndSignal::Subscription end = shared->end.subscribe();
  // Asks for the full screen, then for changes, so two requests are in flight from the start.
  // While one update is being handled the server already has another to answer. A refused send
  // means the write task no longer takes commands.
  if (!commands.try_send(command::UpdateRequest{false}) || !commands.try_send(command::UpdateRequest{true})) {
    end_session(*shared, VncFailure::network);
    co_return;
  }
  Pending pending;
  pending.first.emplace(reader.framebuffer().width, reader.framebuffer().height);
  while (!shared->end.ended()) {
    std::optional<protocol_vnc::VncResult<protocol_vnc::ReaderEvent>> event;
    if (pending.first) {
      auto next = reader.next_event();
      auto ended = end.wait();
      // Built anew for every event, but the deadline is a point in time and not a length, so
      // restarting the wait does not by itself postpone it.
      auto deadline = show_at_deadline(reader, *shared, pending, due);
      auto race = sync::select(std::move(next), std::move(ended), std::move(deadline));
      auto won = co_await std::move(race);
      // Only index 0 carries an event; the session's end, or a deadline task that returned, leaves
      // the loop.
      if (won.index() != 0) break;
      event = std::get<0>(std::move(won));
    } else {
      auto next = reader.next_event();
      auto ended = end.wait();
      auto race = sync::select(std::move(next), std::move(ended));
      auto won = co_await std::move(race);
      if (won.index() == 1) break;
      event = std::get<0>(std::move(won));
    }
    if (!*event) {
      end_session(*shared, failure_of(event->error()));
      break;
    }
    auto handle = on_event(std::move(**event), reader, commands, shared, pending);
    if (!co_await std::move(handle)) break;
  }
  // Every way out of the loop comes here, also after a failure has been recorded, so this relies
  // on the end signal keeping its first value.
  end_session(*shared, Ended{});
}

// ---- The write task

boost::asio::awaitable<protocol_vnc::VncResult<void>> pause(std::chrono::milliseconds duration) {
  // Returns a successful write result so that write_command can treat a pause like any other
  // command.
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  auto op = timer.async_wait(asio::use_awaitable);
  co_await std::move(op);
  co_return protocol_vnc::VncResult<void>{};
}

// Sends one command and finishes before the next is taken, which keeps the queue's order on the
// wire.
boost::asio::awaitable<protocol_vnc::VncResult<void>> write_command(protocol_vnc::client::Writer& writer,
                                                                    Command command) {
  if (const auto* c = std::get_if<command::UpdateRequest>(&command)) {
    auto op = writer.update_request(c->incremental);
    co_return co_await std::move(op);
  }
  if (const auto* c = std::get_if<command::Pointer>(&command)) {
    auto op = writer.pointer(c->x, c->y, c->buttons);
    co_return co_await std::move(op);
  }
  if (const auto* c = std::get_if<command::Key>(&command)) {
    auto op = writer.key(c->keysym, c->down);
    co_return co_await std::move(op);
  }
  // The pause runs in the write task, so everything queued behind it waits too, pointer moves
  // included. That is what keeps the gap between two key steps.
  if (const auto* c = std::get_if<command::Pause>(&command)) {
    auto op = pause(c->duration);
    co_return co_await std::move(op);
  }
  // Clipboard is what remains. A new alternative in Command without its own branch would make
  // std::get throw, and guarded would then end the session.
  const auto& text = std::get<command::Clipboard>(command);
  auto op = writer.cut_text(text.bytes);
  co_return co_await std::move(op);
}

boost::asio::awaitable<void> write_loop(protocol_vnc::client::Writer writer, CommandReceiver commands,
                                        std::shared_ptr<Shared> shared) {
  EndSignal::Subscription end = shared->end.subscribe();
  while (!shared->end.ended()) {
    auto next = commands.recv(asio::use_awaitable);
    auto ended = end.wait();
    auto race = sync::select(std::move(next), std::move(ended));
    auto won = co_await std::move(race);
    if (won.index() == 1) break;
    std::optional<Command> command = std::get<0>(std::move(won));
    // An empty result means the queue is closed: the handle, the keys and the other tasks have all
    // dropped their senders.
    if (!command) {
      end_session(*shared, Ended{});  // every sender is gone
      break;
    }
    // A server that stops reading must not keep the session from ending.
    auto write = write_command(writer, std::move(*command));
    auto ended_meanwhile = end.wait();
    auto write_race = sync::select(std::move(write), std::move(ended_meanwhile));
    auto written = co_await std::move(write_race);
    // The abandoned write may have sent part of a message, so the writer must not be used again;
    // leaving the loop sees to that.
    if (written.index() == 1) break;
    const auto& result = std::get<0>(written);
    if (!result) {
      // Sign-in and version kinds belong to the handshake, so whatever is not a protocol error
      // counts as a network failure here.
      end_session(*shared, result.error().kind == VncErrorKind::protocol ? VncFailure::protocol : VncFailure::network);
      break;
    }
  }
  // Nobody takes commands from here on. The read and clipboard tasks treat a refused try_send as
  // their sign to stop.
  commands.close();
}

// ---- The clipboard task

boost::asio::awaitable<void> send_copies(std::shared_ptr<ThisClipboard> clipboard, CommandSender commands,
                                         std::shared_ptr<Shared> shared) {
  struct Copied {
    std::shared_ptr<ThisClipboard> clipboard;
    std::optional<Bytes> operator()() const { return clipboard->copied(); }
  };
  EndSignal::Subscription end = shared->end.subscribe();
  while (!shared->end.ended()) {
    // Reading the clipboard may block, so it runs on the workers. The pause starts only after the
    // look has finished, so looks never overlap and a slow one simply lengthens the cycle.
    auto look = on_workers(Copied{clipboard});
    std::optional<Bytes> copied = co_await std::move(look);
    if (copied && !commands.try_send(command::Clipboard{std::move(*copied)})) break;
    auto tick = wait_until(std::chrono::steady_clock::now() + kClipboardPoll);
    auto ended = end.wait();
    auto race = sync::select(std::move(tick), std::move(ended));
    if ((co_await std::move(race)).index() == 1) break;
  }
}

// Runs a task to its end; a task that throws ends the session.
boost::asio::awaitable<void> guarded(boost::asio::awaitable<void> task, std::shared_ptr<Shared> shared,
                                     const char* name) {
  // The tasks are spawned detached, which discards their exceptions. Without this catch a task
  // could vanish while the session still looked alive.
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    log::error(std::string("vnc ") + name + " task failed: " + e.what());
    end_session(*shared, VncFailure::network);
  }
}

// ---- Start

using Connected = protocol_vnc::VncResult<protocol_vnc::client::Connection>;

// Has the handshake's result type, so that establish can treat both sides of the race alike. An io
// error is reported to the caller as a network failure.
boost::asio::awaitable<Connected> timed_out(std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto op = timer.async_wait(asio::use_awaitable);
  co_await std::move(op);
  co_return std::unexpected(protocol_vnc::VncError::io(IoError(IoErrorKind::timed_out, "handshake timed out")));
}

boost::asio::awaitable<StartResult> establish(StartParams params, StartOptions options) {
  transport::SystemTcpDialer system_dialer;
  // The reference stays valid across the awaits because system_dialer lives in this coroutine's
  // frame.
  transport::TcpDialer& dialer = options.dialer ? *options.dialer : system_dialer;
  auto dial = transport::connect_local_tcp(params.address, params.port, dialer);
  auto stream = co_await std::move(dial);
  // Checked before the result, so that a cancelled call is reported as cancelled and not as a
  // failed connection.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    co_return std::unexpected(VncFailure::cancelled);
  }
  if (!stream) {
    note("vnc connect failed: " + stream.error().text());
    co_return std::unexpected(failure_of(stream.error()));
  }

  protocol_vnc::Credentials credentials{params.user_name, params.password};
  auto handshake = protocol_vnc::client::connect(std::move(*stream), std::move(credentials), options.random);
  // The limit starts once the connection stands; time spent dialling does not count towards it.
  auto limit = timed_out(options.handshake_timeout);
  auto race = sync::select(std::move(handshake), std::move(limit));
  auto won = co_await std::move(race);
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    co_return std::unexpected(VncFailure::cancelled);
  }
  Connected connected = won.index() == 0 ? std::get<0>(std::move(won)) : std::get<1>(std::move(won));
  if (!connected) {
    note("vnc handshake failed: " + connected.error().text());
    co_return std::unexpected(failure_of(connected.error()));
  }

  auto shared = std::make_shared<Shared>();
  shared->size.store(connected->size->load());
  // For a Mac, shared->clipboard stays null, so server texts are ignored and no clipboard task is
  // spawned.
  if (!params.is_mac) {
    auto access = options.clipboard ? options.clipboard : clipboard_access();
    // Without one given, this computer's own clipboard; opening it talks to
    // the window system, so it happens on the workers too.
    struct MakeLink {
      std::shared_ptr<ClipboardAccess> access;
      std::shared_ptr<ThisClipboard> operator()() const {
        auto opened = access ? access : services::x11_clipboard_factory("")();
        return opened ? std::make_shared<ThisClipboard>(std::move(opened)) : nullptr;
      }
    };
    auto make = on_workers(MakeLink{std::move(access)});
    shared->clipboard = co_await std::move(make);
  }
  auto [sender, receiver] = sync::mpsc<Command>::unbounded();
  // The last session's picture and size are cleared before the tasks are spawned; done later, this
  // could wipe the new session's first picture.
  video::clear_picture();
  video::set_size_on_screen(0, 0);

  auto executor = co_await asio::this_coro::executor;
  // Each task holds its own reference to Shared, so the state outlives this coroutine and the
  // handle for as long as a task runs.
  asio::co_spawn(executor, guarded(write_loop(std::move(connected->writer), std::move(receiver), shared), shared, "write"),
                 asio::detached);
  auto reading = read_loop(std::move(connected->reader), sender, shared, std::move(options.first_picture_due));
  asio::co_spawn(executor, guarded(std::move(reading), shared, "read"), asio::detached);
  if (shared->clipboard) {
    asio::co_spawn(executor, guarded(send_copies(shared->clipboard, sender, shared), shared, "clipboard"),
                   asio::detached);
  }
  // Takes a copy of the sender; the original moves into the handle below. The queue counts as
  // abandoned only when all copies are gone.
  auto keys = std::make_shared<VncKeys>(sender, params.is_mac);
  note("vnc session started: " + std::to_string(connected->init.width) + "x" + std::to_string(connected->init.height));
  co_return std::make_shared<VncHandle>(std::move(connected->init.name), std::move(sender), std::move(shared),
                                        std::move(keys));
}

}  // namespace

// An await cut short by cancellation throws operation_aborted, which becomes an ordinary cancelled
// result. Other exceptions go on to the caller.
boost::asio::awaitable<StartResult> start_session(StartParams params, StartOptions options) {
  try {
    auto op = establish(std::move(params), std::move(options));
    co_return co_await std::move(op);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) co_return std::unexpected(VncFailure::cancelled);
    throw;
  }
}

// Owns a reference to Shared, so the end signal lives as long as the wait. Ended becomes success
// and a VncFailure becomes the error.
boost::asio::awaitable<std::expected<void, VncFailure>> wait_until_ended(std::shared_ptr<Shared> shared) {
  auto op = shared->end.stopped();
  const EndValue value = co_await std::move(op);
  if (const auto* failure = std::get_if<VncFailure>(&value)) co_return std::unexpected(*failure);
  co_return std::expected<void, VncFailure>{};
}

// ---- Keys

VncKeys::VncKeys(CommandSender commands, bool is_mac)
    : commands_(std::move(commands)),
      translator_(protocol_share::keymap::kThisComputerIsMac, is_mac),
      keyboard_(is_mac) {}

void VncKeys::press_typed(std::uint32_t usage, bool down, std::optional<char32_t> typed) {
  // One lock covers both translating and queueing. Otherwise two threads could change the
  // translator's state in one order and queue the keys in the other.
  std::lock_guard lock(mutex_);
  queue(translator_.translate(usage, down), typed, usage);
}

void VncKeys::release_all() {
  std::lock_guard lock(mutex_);
  queue(translator_.release_all(), std::nullopt, 0);
}

void VncKeys::next_language() {
  std::lock_guard lock(mutex_);
  // Goes past the translator, as no physical key is involved, but still through queue, so that its
  // steps cannot mix with those of another key.
  queue({protocol_share::keymap::NextInputLanguage{}}, std::nullopt, 0);
}

// The caller must hold mutex_. One output can become several steps, which are queued in order,
// with pauses as commands of their own. A refused send is ignored because the session is then no
// longer writing.
void VncKeys::queue(const std::vector<protocol_share::keymap::KeyOutput>& outputs, std::optional<char32_t> typed,
                    std::uint32_t usage) {
  for (const auto& step : keyboard_.steps_typed(outputs, typed, usage)) {
    if (const auto* key = std::get_if<protocol_vnc::VncStep::Key>(&step.value)) {
      (void)commands_.try_send(command::Key{key->keysym, key->down});
    } else {
      (void)commands_.try_send(command::Pause{std::get<protocol_vnc::VncStep::Pause>(step.value).duration});
    }
  }
}

}  // namespace nivor::bridge::api::vnc
