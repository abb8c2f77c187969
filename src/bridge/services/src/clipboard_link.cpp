/*
 * Moves clipboard text between this machine and a peer, with a separate channel for each
 * direction. When a clipboard is given, two tasks share one change count: one polls it and sends
 * new text, the other writes arriving text and stores the resulting count, so that its own write
 * does not look like a local change. Without a clipboard, arriving text waits for callers of
 * next_text instead. Apart from one count at the start and the final close, clipboard calls run on
 * worker threads.
 */
#include "nivor/bridge/services/clipboard_link.h"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/base/log.h"
#include "nivor/bridge/entry/runtime.h"
#include "nivor/host/x11.h"
#include "nivor/secure/streams.h"

namespace nivor::bridge::services {

ClipboardFactory x11_clipboard_factory(std::string display) {
  return [display = std::move(display)]() -> std::shared_ptr<host::Clipboard> {
    auto opened = host::x11::open_clipboard(display);
    if (!opened) {
      log::warning("clipboard: not opened: " + opened.error().text());
      return nullptr;
    }
    return std::shared_ptr<host::Clipboard>(std::move(*opened));
  };
}

namespace asio = boost::asio;

asio::awaitable<ClipboardSent> ClipboardSender::send(std::string text) const {
  // The gate and the size are checked before the lock, so a refused text neither waits for another
  // send nor opens the channel.
  if (!writer || !connection || !gate.is_open()) co_return ClipboardSent::not_open;
  if (text.size() > kClipboardTextLimit) co_return ClipboardSent::too_long;
  // The guard lives until the coroutine ends: two callers cannot both open a channel, and their
  // texts go out one after the other.
  auto [ec, guard] = co_await writer->lock.lock(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return ClipboardSent::failed;
  // Opened by the first text that gets this far and kept for later ones. A failed opening stores
  // nothing, so the next call tries again.
  if (!writer->writer) {
    auto opening = connection->open(secure::kClipboardKind);
    auto channel = co_await std::move(opening);
    if (!channel) co_return ClipboardSent::failed;
    writer->writer.emplace(secure::clipboard_writer(std::move(*channel)));
  }
  auto sending = writer->writer->send(text);
  auto sent = co_await std::move(sending);
  co_return sent ? ClipboardSent::sent : ClipboardSent::failed;
}

namespace {

// What the two tasks of one link share.
struct Shared {
  std::shared_ptr<host::Clipboard> clipboard;
  // Without it a poll could run between a received text's write and the storing of its count, and
  // take that write for a local change.
  sync::AsyncMutex count_lock;  // held over the clipboard calls
  std::int64_t count = 0;
  session::clipboard::ClipboardEcho echo;
};

// The clipboard calls may wait on the window system: off the runtime.
asio::awaitable<std::int64_t> change_count(std::shared_ptr<host::Clipboard> clipboard) {
  auto asking = on_workers([clipboard] { return clipboard->change_count(); });
  co_return co_await std::move(asking);
}

asio::awaitable<void> send_changes(std::shared_ptr<Shared> shared, ClipboardSender sender,
                                   std::chrono::milliseconds poll) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    std::optional<std::string> text;
    {
      auto [ec, guard] = co_await shared->count_lock.lock(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      auto counting = change_count(shared->clipboard);
      // Compared for inequality only, so the count may move in either direction.
      const std::int64_t now = co_await std::move(counting);
      if (now != shared->count) {
        // Stored before the gate is checked: what is copied while the gate is closed counts as
        // seen and is not sent when it opens.
        shared->count = now;
        if (sender.is_open()) {
          auto clipboard = shared->clipboard;
          auto reading = on_workers([clipboard] { return clipboard->read_text(); });
          text = co_await std::move(reading);
          if (text && !shared->echo.is_new(to_bytes(*text))) text.reset();
        }
      }
    }
    // The guard is gone by now, so a slow channel does not keep take_texts from writing to the
    // clipboard.
    if (text) {
      // Too long or gate closed: consumed without sending. A channel that
      // cannot be opened or written ends the sending side only.
      auto sending = sender.send(std::move(*text));
      if (co_await std::move(sending) == ClipboardSent::failed) co_return;
    }
    // The wait starts after the work, so two polls are at least this far apart and never overlap.
    timer.expires_after(poll);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> take_texts(std::shared_ptr<Shared> shared, ClipboardSender sender,
                                 std::shared_ptr<session::channels::IncomingChannels> incoming) {
  auto accepting = incoming->next(secure::kClipboardKind);
  auto channel = co_await std::move(accepting);
  if (!channel) co_return;
  incoming.reset();
  secure::ClipboardReader reader = secure::clipboard_reader(std::move(*channel));
  for (;;) {
    auto reading = reader.recv();
    auto text = co_await std::move(reading);
    if (!text) co_return;
    // Reading goes on while the gate is closed, so those texts are discarded rather than delivered
    // late. An empty text never replaces what is on the clipboard.
    if (!sender.is_open() || text->empty()) continue;
    // Noted ahead of the write, so that the echo already knows the text when a later poll reads it
    // back.
    shared->echo.arrived(to_bytes(*text));
    auto [ec, guard] = co_await shared->count_lock.lock(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto clipboard = shared->clipboard;
    // Write and count form one job under the lock. If the count was 7 and the write makes it 8, 8
    // is stored and the next poll sees no change.
    auto writing = on_workers([clipboard, t = std::move(*text)] {
      clipboard->write_text(t);
      return clipboard->change_count();
    });
    shared->count = co_await std::move(writing);
  }
}

}  // namespace

std::shared_ptr<ClipboardLink> ClipboardLink::start(asio::any_io_executor executor, ClipboardSender sender,
                                                    std::shared_ptr<session::channels::IncomingChannels> receiver,
                                                    std::shared_ptr<host::Clipboard> clipboard,
                                                    std::chrono::milliseconds poll) {
  auto link = std::make_shared<ClipboardLink>(executor, sender);
  // No task starts here; the receiver is kept for next_text. In the other case take_texts owns it,
  // and next_text returns nothing at once.
  if (!receiver || !clipboard) {
    link->receiver_ = std::move(receiver);
    return link;
  }
  link->clipboard_ = clipboard;
  auto shared = std::make_shared<Shared>();
  shared->clipboard = std::move(clipboard);
  // Read synchronously once so that what is on the clipboard at the start
  // counts as seen before either task runs.
  shared->count = shared->clipboard->change_count();
  link->tasks_.spawn(take_texts(shared, sender, std::move(receiver)), "clipboard receive");
  link->tasks_.spawn(send_changes(shared, std::move(sender), poll), "clipboard send");
  return link;
}

void ClipboardLink::stop() {
  tasks_.cancel_all();
  // A cancelled task's frame, or a worker's call in progress, may hold the
  // clipboard past the runtime's end: its thread must not outlive the link.
  if (clipboard_) clipboard_->close();
}

// Holding self by value keeps the link alive while a caller is suspended here. The lock makes
// callers take turns, so one of them accepts the channel and each text goes to a single caller.
asio::awaitable<std::optional<std::string>> ClipboardLink::next_text(std::shared_ptr<ClipboardLink> self) {
  auto [ec, guard] = co_await self->receiver_lock_.lock(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  if (!self->reader_) {
    if (!self->receiver_) co_return std::nullopt;
    auto accepting = self->receiver_->next(secure::kClipboardKind);
    auto channel = co_await std::move(accepting);
    if (!channel) co_return std::nullopt;
    self->receiver_.reset();
    self->reader_.emplace(secure::clipboard_reader(std::move(*channel)));
  }
  for (;;) {
    auto reading = self->reader_->recv();
    auto text = co_await std::move(reading);
    if (!text) co_return std::nullopt;
    if (self->sender_.is_open()) co_return std::move(*text);
  }
}

}  // namespace nivor::bridge::services
