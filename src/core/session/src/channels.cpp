/*
 * Accepts the streams the peer opens, reads the first record of each to learn its kind, and queues
 * the resulting channel for whoever calls next() with that kind. One acceptor runs per object and
 * spawns a detached reader for each stream; they work together through Shared. A silent or broken
 * stream costs only itself, while a first record that breaks the protocol ends acceptance for all
 * of them.
 */
#include "nivor/session/channels.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/sync/notify.h"
#include "nivor/sync/select.h"

namespace nivor::session::channels {

namespace asio = boost::asio;
using secure::SecureChannel;
using secure::SecureError;

// The result indexes both senders and slots_, so it must stay below their size; -1 marks a kind
// that is not taken from accepted streams.
int queue_of(secure::Kind kind) {
  switch (kind) {
    case secure::kInputKind: return 0;
    case secure::kRefineKind: return 1;
    case secure::kClipboardKind: return 2;
    case secure::kFileKind: return 3;
    default: return -1;
  }
}

// What the acceptor and its first-record readers share: the sending ends of
// the queues (gone once acceptance has ended), the count of pending reads and
// the two wake-ups.
struct IncomingChannels::Shared {
  std::mutex mutex;
  std::array<std::optional<Queue::Sender>, 4> senders;
  bool ended = false;
  std::atomic<std::size_t> pending{0};
  sync::Notify read_done;
  sync::Notify stop;

  void deliver(SecureChannel channel) {
    const int queue = queue_of(channel.kind());
    std::lock_guard lock(mutex);
    // After end() the senders are empty, so a reader that finishes late drops its channel here
    // instead of queueing it.
    if (queue < 0 || !senders[queue]) return;
    // A full queue or a consumer that is gone: the channel is dropped.
    (void)senders[queue]->try_send(std::move(channel));
  }

  // Ends acceptance: the queues close once drained, the acceptor stops.
  void end() {
    {
      std::lock_guard lock(mutex);
      if (ended) return;
      ended = true;
      // Destroying the senders is what closes the queues; channels already queued can still be
      // taken by next().
      for (auto& sender : senders) sender.reset();
    }
    stop.notify_one();
  }
};

namespace {

using Shared = IncomingChannels::Shared;

// The first record of one fresh stream within `timeout`.
asio::awaitable<std::optional<secure::SecureResult<Bytes>>> first_record(channel::ByteStream& stream,
                                                                         std::chrono::steady_clock::duration timeout) {
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  auto read = secure::read_record(stream);
  auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto first = co_await sync::select(std::move(read), std::move(wait));
  // Index 1 is the timer. The outer nullopt therefore means that time ran out, while a read that
  // failed in time comes back as a value holding its error.
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

asio::awaitable<void> read_first(std::shared_ptr<Shared> shared, channel::ByteStreamPtr stream,
                                 secure::SecureSessionPtr session, std::chrono::steady_clock::duration timeout) {
  // Runs on every way out of the reader, so a dropped stream gives its place back too. The count
  // falls before the wake-up, so the acceptor sees the lower number when it looks again.
  struct Done {
    Shared& shared;
    ~Done() {
      shared.pending.fetch_sub(1);
      shared.read_done.notify_one();
    }
  } done{*shared};
  auto packet = co_await first_record(*stream, timeout);
  // A silent or slow stream, or one that ended before its first record, is
  // dropped on its own; acceptance goes on.
  if (!packet) co_return;
  if (!*packet) {
    const auto& error = packet->error();
    if (error.kind() == secure::SecureErrorKind::io) co_return;
    shared->end();  // a record that is too large
    co_return;
  }
  auto record = session->open_record(**packet);
  // A fresh stream must begin with counter 0. A record that does not open, or that carries another
  // counter, stops acceptance as a whole, not just this stream.
  if (!record || record->counter != 0) {
    shared->end();
    co_return;
  }
  // The record is genuine here but of no use, so only this stream is dropped and the acceptor
  // keeps running.
  if (record->kind == 0 || record->kind >= 12) co_return;
  if (queue_of(record->kind) < 0) co_return;  // control, video and unused kinds
  shared->deliver(SecureChannel(std::move(stream), std::move(session), record->kind, 0, 1));
}

asio::awaitable<void> accept_loop(std::shared_ptr<Shared> shared, secure::SecureConnectionPtr connection,
                                  std::chrono::steady_clock::duration timeout) {
  // However the loop is left, the queues get closed, so callers waiting in next() receive an error
  // instead of waiting forever.
  struct Ended {
    Shared& shared;
    ~Ended() { shared.end(); }
  } ended{*shared};
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Limits how many streams may be waiting for their first record at once; further ones are not
    // accepted until a reader finishes. The count is read again after each wake-up, and stop is
    // awaited as well so that end() can break the wait.
    while (shared->pending.load() >= kPendingFirstRecords) {
      auto done = shared->read_done.notified(asio::as_tuple(asio::use_awaitable));
      auto stop = shared->stop.notified(asio::as_tuple(asio::use_awaitable));
      auto woken = co_await sync::select(std::move(done), std::move(stop));
      if (woken.index() == 1) co_return;
    }
    auto accept = connection->media_path().accept_reliable();
    auto stop = shared->stop.notified(asio::as_tuple(asio::use_awaitable));
    auto next = co_await sync::select(std::move(accept), std::move(stop));
    if (next.index() == 1) co_return;
    auto stream = std::get<0>(std::move(next));
    if (!stream || !*stream) co_return;
    // Counted before the reader is spawned, so the next round of the loop already includes it;
    // Done in read_first takes it off again.
    shared->pending.fetch_add(1);
    asio::co_spawn(executor, read_first(shared, std::move(*stream), connection->session(), timeout),
                   asio::detached);
  }
}

}  // namespace

IncomingChannels::IncomingChannels(asio::any_io_executor executor) : tasks_(std::move(executor)) {}

std::shared_ptr<IncomingChannels> IncomingChannels::start(asio::any_io_executor executor,
                                                          secure::SecureConnectionPtr connection,
                                                          std::chrono::steady_clock::duration first_record_timeout) {
  std::shared_ptr<IncomingChannels> channels(new IncomingChannels(executor));
  auto shared = std::make_shared<Shared>();
  // Sender i and receiver i are the two ends of one queue. All of them must exist before the
  // acceptor is spawned, since it may deliver as soon as it runs.
  for (std::size_t i = 0; i < channels->slots_.size(); ++i) {
    auto [tx, rx] = Queue::bounded(kQueuedChannelsPerKind);
    shared->senders[i].emplace(std::move(tx));
    channels->slots_[i].receiver = std::move(rx);
  }
  channels->tasks_.spawn(accept_loop(shared, std::move(connection), first_record_timeout), "channel acceptor");
  return channels;
}

secure::AsyncSecure<SecureChannel> IncomingChannels::next(secure::Kind kind) {
  const int queue = queue_of(kind);
  if (queue < 0) co_return fail(SecureError::protocol("channel is never accepted"));
  Slot& slot = slots_[static_cast<std::size_t>(queue)];
  // The guard is held across the receive, so callers asking for the same kind take turns at its
  // one receiver, while other kinds wait on their own slots.
  auto [lock_ec, guard] = co_await slot.lock.lock(asio::as_tuple(asio::use_awaitable));
  if (lock_ec) co_return fail(SecureError::io(IoError::from_error_code(lock_ec)));
  auto [ec, channel] = co_await slot.receiver.recv(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(SecureError::io(IoError::from_error_code(ec)));
  // No error and no channel means that the queue is closed and drained.
  if (!channel) co_return fail(SecureError::io(IoError(IoErrorKind::connection_aborted)));
  co_return std::move(*channel);
}

}  // namespace nivor::session::channels
