#pragma once

// One VNC session: its shared state, its command queue and tasks (read,
// write, clipboard), and the handle the UI program holds.
//
// Threads: the handle's operations run on the UI program's thread and take
// only short locks; the tasks run on the asynchronous runtime. The session
// ends once (EndSignal): on stop, on a failure of a task, or when the UI
// program releases its last reference to the handle.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "nivor/bridge/api/vnc/clipboard.h"
#include "nivor/bridge/api/vnc/end_signal.h"
#include "nivor/bridge/api/vnc/first_picture.h"
#include "nivor/bridge/entry/values.h"
#include "nivor/protocol_vnc/client.h"
#include "nivor/protocol_vnc/keys.h"
#include "nivor/protocol_share/keymap.h"
#include "nivor/sync/mpsc.h"
#include "nivor/transport/local_only.h"
#include "nivor/viewer/picture.h"

namespace nivor::bridge::api::vnc {

// The whole handshake, after the TCP connection, must finish within this.
inline constexpr std::chrono::seconds kHandshakeTimeout{15};
// How often this computer's clipboard is looked at.
inline constexpr std::chrono::milliseconds kClipboardPoll{500};
// Wheel notches sent for one call at most.
inline constexpr std::int64_t kMaxWheelSteps = 10;

namespace command {
struct UpdateRequest {
  bool incremental = false;
};
struct Pointer {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint8_t buttons = 0;
};
struct Key {
  std::uint32_t keysym = 0;
  bool down = false;
};
struct Pause {
  std::chrono::milliseconds duration{0};
};
struct Clipboard {
  Bytes bytes;
};
}  // namespace command

using Command = std::variant<command::UpdateRequest, command::Pointer, command::Key, command::Pause, command::Clipboard>;
using CommandSender = sync::MpscSender<Command>;
using CommandReceiver = sync::MpscReceiver<Command>;

// What the picture shows while the tab is off screen, and the update
// requests owed to the server meanwhile.
struct OnShow {
  std::optional<viewer::Picture> held;
  std::uint32_t owed = 0;
  bool hidden = false;
};

struct Shared {
  EndSignal end;
  std::shared_ptr<ThisClipboard> clipboard;  // none for a Mac server
  std::mutex cursor_mutex;
  std::optional<VncCursor> cursor;
  std::atomic<std::uint64_t> updates_shown{0};
  std::mutex on_show_mutex;
  OnShow on_show;
  std::atomic<std::uint32_t> size{0};  // width << 16 | height
  std::atomic<std::uint32_t> cursor_serial{0};
  std::atomic<bool> waiting_for_picture{true};
};

// The keyboard of one session: translation and queueing of one key happen
// under one lock, so the steps of two keys never interleave.
class VncKeys {
 public:
  VncKeys(CommandSender commands, bool is_mac);
  void press_typed(std::uint32_t usage, bool down, std::optional<char32_t> typed);
  void release_all();
  void next_language();

 private:
  void queue(const std::vector<protocol_share::keymap::KeyOutput>& outputs, std::optional<char32_t> typed,
             std::uint32_t usage);

  CommandSender commands_;
  std::mutex mutex_;
  protocol_share::keymap::KeyTranslator translator_;
  protocol_vnc::VncKeyboard keyboard_;
};

struct StartParams {
  std::string address;
  std::uint16_t port = 0;
  std::optional<std::string> user_name;
  std::optional<std::string> password;
  bool is_mac = false;
};

struct StartOptions {
  transport::TcpDialer* dialer = nullptr;  // none: the system's
  std::chrono::milliseconds handshake_timeout = kHandshakeTimeout;
  // The clipboard to link (when the server is not a Mac); none: the one set
  // with set_clipboard_access, else this computer's X11 clipboard.
  std::shared_ptr<ClipboardAccess> clipboard;
  protocol_vnc::RandomFill random = &protocol_vnc::random;
  // When a first picture not yet complete is shown as it is, asked again
  // after each event the reader brings; none: its deadline().
  std::function<std::chrono::steady_clock::time_point(const FirstPicture&)> first_picture_due;
};

// The failure value of an RFB client failure.
VncFailure failure_of(const protocol_vnc::VncError& error);
VncFailure failure_of(const transport::LocalConnectError& error);

// The UI program's address check before connecting.
VncAddressCheck check_vnc_address(std::string_view address);

// Writes one line to the debug log.
void note(std::string_view text);

}  // namespace nivor::bridge::api::vnc

namespace nivor::bridge {

class VncHandle {
 public:
  VncHandle(std::string remote_name, api::vnc::CommandSender commands, std::shared_ptr<api::vnc::Shared> shared,
            std::shared_ptr<api::vnc::VncKeys> keys);
  // Releasing the last reference ends the session.
  ~VncHandle();
  VncHandle(const VncHandle&) = delete;
  VncHandle& operator=(const VncHandle&) = delete;

  std::optional<VncCursor> cursor() const;
  std::uint32_t cursor_serial() const;
  void next_language();
  std::optional<PictureCopy> picture_copy(std::uint32_t width_limit) const;
  void release_keys();
  std::string remote_name() const { return remote_name_; }
  std::uint32_t screen_height() const;
  std::uint32_t screen_width() const;
  void send_keyboard(std::uint32_t usage, bool down);
  void send_keyboard_typed(std::uint32_t usage, bool down, const std::optional<std::string>& text);
  void send_pointer(float x, float y, std::uint8_t buttons);
  void send_text(std::string_view text);
  void send_wheel(std::int32_t steps);
  void set_keyboard_active(bool active);
  void set_on_screen(bool on_screen);
  void stop();
  std::uint32_t updates_shown() const;
  bool waiting_for_picture() const;

  const std::shared_ptr<api::vnc::Shared>& shared() const { return shared_; }

 private:
  void queue(api::vnc::Command command);

  std::string remote_name_;
  api::vnc::CommandSender commands_;
  std::shared_ptr<api::vnc::Shared> shared_;
  std::shared_ptr<api::vnc::VncKeys> keys_;
  std::mutex pointer_mutex_;
  std::uint16_t pointer_x_ = 0;
  std::uint16_t pointer_y_ = 0;
  std::uint8_t buttons_ = 0;
};

}  // namespace nivor::bridge

namespace nivor::bridge::api::vnc {

using StartResult = std::expected<std::shared_ptr<VncHandle>, VncFailure>;

// Connects, runs the handshake and starts the session's tasks on the
// caller's executor. A cancellation of the caller ends a connect in progress
// with `cancelled`.
boost::asio::awaitable<StartResult> start_session(StartParams params, StartOptions options = {});

// Waits until the session ends: nothing for an end without failure, else
// the failure.
boost::asio::awaitable<std::expected<void, VncFailure>> wait_until_ended(std::shared_ptr<Shared> shared);

// Binds the VNC operations to their function ids.
void install_operations();

}  // namespace nivor::bridge::api::vnc
