#pragma once

// Keeps this computer's clipboard in step with the peer's during one
// session, on either side: text copied here is sent, text from the peer is
// put on the clipboard here. The session's clipboard gate decides for every
// text whether it may pass.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "nivor/bridge/entry/values.h"
#include "nivor/host/clipboard.h"
#include "nivor/secure/connection.h"
#include "nivor/session/channels.h"
#include "nivor/session/clipboard.h"
#include "nivor/session/session_end.h"
#include "nivor/sync/async_mutex.h"
#include "nivor/sync/task_set.h"

namespace nivor::bridge::services {

// The clipboard is polled this often for a change.
inline constexpr std::chrono::milliseconds kClipboardPoll{500};
// Texts above this many bytes of UTF-8 are neither sent nor taken.
inline constexpr std::size_t kClipboardTextLimit = 1'048'576;

// Opens this computer's clipboard for one session; none when it cannot be
// opened. Blocks (it talks to the window system): call it off the runtime.
using ClipboardFactory = std::function<std::shared_ptr<host::Clipboard>()>;
// The X11 clipboard of `display` (empty: $DISPLAY).
ClipboardFactory x11_clipboard_factory(std::string display);

// The sending half of a session's clipboard: its gate and the one clipboard
// channel, opened at the first text and shared by every sender.
struct ClipboardSender {
  secure::SecureConnectionPtr connection;
  session::clipboard::ClipboardGate gate{false, false, false};
  std::shared_ptr<session::flow::ClipboardWriterSlot> writer;

  bool is_open() const { return gate.is_open(); }
  // Sent, NotOpen (gate closed), TooLong, or Failed (the channel could not
  // be opened or the write failed).
  boost::asio::awaitable<ClipboardSent> send(std::string text) const;
};

class ClipboardLink {
 public:
  // Starts the two tasks on `executor` when both a clipboard and the peer's
  // incoming channels are given; otherwise the link has no tasks and keeps
  // the channels for next_text(). Whatever is on the clipboard now is not
  // sent.
  static std::shared_ptr<ClipboardLink> start(boost::asio::any_io_executor executor, ClipboardSender sender,
                                              std::shared_ptr<session::channels::IncomingChannels> receiver,
                                              std::shared_ptr<host::Clipboard> clipboard,
                                              std::chrono::milliseconds poll = kClipboardPoll);

  // Ends both tasks at their next waiting point and closes the clipboard
  // (its thread joined), whoever still holds it; final.
  void stop();
  // The peer's next text when the link kept the receiver, else none at once.
  static boost::asio::awaitable<std::optional<std::string>> next_text(std::shared_ptr<ClipboardLink> self);

  const ClipboardSender& sender() const { return sender_; }

  ClipboardLink(boost::asio::any_io_executor executor, ClipboardSender sender)
      : sender_(std::move(sender)), tasks_(std::move(executor)) {}

 private:
  ClipboardSender sender_;
  sync::AsyncMutex receiver_lock_;
  std::shared_ptr<session::channels::IncomingChannels> receiver_;
  std::optional<secure::ClipboardReader> reader_;
  std::shared_ptr<host::Clipboard> clipboard_;
  sync::TaskSet tasks_;
};

}  // namespace nivor::bridge::services
