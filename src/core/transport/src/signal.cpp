/*
 * Keeps a message connection to a server over a WebSocket. `connect_with` opens it, starts
 * run_socket, sends a Hello and hands out a Signal only after a HelloOk. From then on callers
 * touch just two queues: `push` encodes envelopes onto the outgoing one, which run_socket writes
 * to the socket, and read_socket fills the incoming one, which `recv` decodes. SignalLink counts
 * the bytes waiting in each queue, so a size added on queueing has to be taken off when the
 * message leaves. The sealed calls and PeerPipe carry data between peers on top of this, matched
 * by join id.
 */
#include "nivor/transport/signal.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/base/log.h"
#include "nivor/sync/notify.h"
#include "nivor/sync/select.h"
#include "nivor/sync/use_tuple.h"
#include "nivor/transport/relay_latency.h"
#include "nivor/transport/ws_connect.h"

namespace nivor::transport {

namespace detail {

// What a Signal, its senders and its socket task share besides the queues.
struct SignalLink {
  // Raised by push() and lowered when run_socket takes a message off the queue.
  std::atomic<std::size_t> outgoing_bytes{0};
  // Raised by read_socket and lowered by next_payload().
  std::atomic<std::size_t> incoming_bytes{0};
};

}  // namespace detail

namespace {

namespace asio = boost::asio;
namespace pr = protocol_rendezvous;
using detail::SignalLink;
using SteadyClock = std::chrono::steady_clock;

using sync::kUseTuple;

// Encodes and queues one envelope; never waits.
FlowResult<void> push(sync::MpscSender<Bytes>& outgoing, SignalLink& link, std::uint64_t request_id,
                      pr::envelope::Body body) {
  Bytes bytes = pr::Envelope::of(std::move(body), request_id).encode_to_vec();
  const std::size_t n = bytes.size();
  // fetch_add returns the total before the addition, so `+ n` gives the total with this message.
  // With a cap of 100 and 90 waiting, 20 more make 110 and are refused. Reserving before queueing
  // keeps two senders from both taking the last room, and keeps run_socket from subtracting a size
  // not yet added, which would wrap the unsigned counter.
  if (link.outgoing_bytes.fetch_add(n) + n > kSignalQueueCap) {
    link.outgoing_bytes.fetch_sub(n);
    return std::unexpected(FlowError(IoError(IoErrorKind::would_block, "too much is waiting to be sent to the server")));
  }
  // Fails once run_socket has closed the queue; the reservation is then given back and the caller
  // learns that the connection is gone.
  if (!outgoing.try_send(std::move(bytes))) {
    link.outgoing_bytes.fetch_sub(n);
    return std::unexpected(FlowError::disconnected());
  }
  return {};
}

// The flag stays set while a wake-up can be used up by the main loop of run_socket. Its final wait
// checks the flag first, so it does not wait for a second wake-up that would never come.
struct ReaderEnd {
  std::atomic<bool> ended{false};
  sync::Notify notify;
};

// Moves every binary message onto the incoming queue until the WebSocket
// ends, the Signal is gone or the queue would hold too much. `incoming`
// belongs to run_socket, which outlives this task.
asio::awaitable<void> read_socket(std::shared_ptr<WsStream> ws, sync::MpscSender<Bytes>* incoming,
                                  std::shared_ptr<SignalLink> link, std::shared_ptr<ReaderEnd> end) {
  for (;;) {
    auto op = ws->read();
    channel::IoResult<WsMessage> message = co_await std::move(op);
    if (!message) break;
    if (message->kind != WsMessageKind::binary) continue;
    // Read before the data is moved away, since the size is needed again if queueing fails.
    const std::size_t n = message->data.size();
    // A total of exactly the cap is still accepted. Beyond it the reader ends the connection
    // instead of pausing, so an owner that stops calling recv() loses the connection.
    if (link->incoming_bytes.fetch_add(n) + n > kSignalQueueCap) {
      link->incoming_bytes.fetch_sub(n);
      log::warning("rendezvous: too many unread messages; dropping the connection");
      break;
    }
    if (!incoming->try_send(std::move(message->data))) {
      link->incoming_bytes.fetch_sub(n);
      break;
    }
  }
  // Set before the wake-up, so whoever is woken finds the flag already true.
  end->ended.store(true);
  end->notify.notify_one();
}

// Why the main loop of run_socket stopped. Only `drained` leads to a close message; the others go
// straight to cutting the socket.
enum class SocketEnd { drained, reader_ended, silent, send_failed };

// How one send (a message or a ping) ended, handed from the task running it.
struct SendDone {
  std::optional<channel::IoResult<void>> result;  // set before notify
  sync::Notify notify;
};

// Sends `message`, or a ping when there is none.
asio::awaitable<void> run_send(std::shared_ptr<WsStream> ws, std::optional<Bytes> message,
                               std::shared_ptr<SendDone> done) {
  channel::IoResult<void> result;
  if (message) {
    auto write = ws->write(WsMessageKind::binary, *message);
    result = co_await std::move(write);
  } else {
    auto ping = ws->ping();
    result = co_await std::move(ping);
  }
  done->result = std::move(result);
  done->notify.notify_one();
}

enum class Sent { ok, failed, silent };

// One send under the silence limit: a service that stops reading leaves a
// write waiting for good, so a send may last only as long as silence may.
// It is cut once it has run for the limit, or once nothing has been heard
// for the limit, whichever comes first.
asio::awaitable<Sent> send_within(std::shared_ptr<WsStream> ws, std::optional<Bytes> message,
                                  SteadyClock::duration silence_limit) {
  auto ex = co_await asio::this_coro::executor;
  auto done = std::make_shared<SendDone>();
  const SteadyClock::time_point start = SteadyClock::now();
  // The send runs as its own task, so the loop below can wake, work out a new limit and wait again
  // while the same write goes on.
  asio::co_spawn(ex, run_send(ws, std::move(message), done),
                 [](std::exception_ptr e) { log::failure(log::Level::error, "a rendezvous send", e); });
  asio::steady_timer timer(ex);
  for (;;) {
    // Worked out anew on each pass, as last_heard() moves on. With a limit of 30 s, a send started
    // at 25 s and the server last heard at 10 s, the cut is due at 40 s. If something arrives at
    // 38 s, the pass at 40 s finds the start to be the earlier time and waits until 55 s.
    const SteadyClock::time_point cut_at = std::min(start, ws->last_heard()) + silence_limit;
    if (SteadyClock::now() >= cut_at) break;
    timer.expires_at(cut_at);
    auto op = sync::select(done->notify.notified(), timer.async_wait(kUseTuple));
    auto event = co_await std::move(op);
    if (event.index() == 0) co_return done->result && *done->result ? Sent::ok : Sent::failed;
  }
  // The cut has to make the pending send finish, because the wait below has no limit of its own.
  // Waiting for it means no send is still running on the stream when the caller goes on.
  ws->cut();
  auto finishing = done->notify.notified();
  co_await std::move(finishing);
  co_return Sent::silent;
}

// The socket task. Pings every ping period (late ticks are sent one after
// another, never skipped), writes every queued envelope as one binary
// message, and ends when the queue is closed and empty (after a close
// message), when the reader ends, when nothing was heard for the silence
// limit, when a send fails, or when a send takes longer than the silence
// limit. On its end later sends fail at once; the
// owner's receives give what is still queued and then Disconnected.
asio::awaitable<void> run_socket(std::shared_ptr<WsStream> ws, sync::MpscReceiver<Bytes> outgoing,
                                 sync::MpscSender<Bytes> incoming, std::shared_ptr<SignalLink> link,
                                 SteadyClock::duration ping_period, SteadyClock::duration silence_limit) {
  auto ex = co_await asio::this_coro::executor;
  auto reader = std::make_shared<ReaderEnd>();
  // The reader gets a plain pointer to the local `incoming`, so this coroutine must not return
  // before the reader has ended; the wait near the end sees to that.
  asio::co_spawn(ex, read_socket(ws, &incoming, link, reader),
                 [](std::exception_ptr e) { log::failure(log::Level::error, "rendezvous reader", e); });

  asio::steady_timer timer(ex);
  SteadyClock::time_point next_tick = SteadyClock::now() + ping_period;
  // The default covers a failed send, whose branches leave the loop without setting `end`.
  SocketEnd end = SocketEnd::send_failed;
  for (;;) {
    const SteadyClock::time_point silent_at = ws->last_heard() + silence_limit;
    if (SteadyClock::now() >= silent_at) {
      end = SocketEnd::silent;
      break;
    }
    // Wakes for whichever comes first, the next ping or the silence limit. The limit is computed
    // again at the top of each pass, so anything heard in the meantime pushes it back.
    timer.expires_at(std::min(next_tick, silent_at));
    // The order of the arguments sets the index tested below: 0 is the queue, 1 the timer and 2
    // the reader.
    auto op = sync::select(outgoing.recv(), timer.async_wait(kUseTuple), reader->notify.notified());
    auto event = co_await std::move(op);
    if (event.index() == 0) {
      std::optional<Bytes> item = std::get<0>(std::move(event));
      // An empty item means that the queue is closed and all that was in it has been taken.
      if (!item) {
        end = SocketEnd::drained;
        break;
      }
      // The bytes stop counting here, before the write, so the cap does not include the message
      // being written.
      link->outgoing_bytes.fetch_sub(item->size());
      auto write = send_within(ws, std::move(*item), silence_limit);
      const Sent written = co_await std::move(write);
      if (written != Sent::ok) {
        if (written == Sent::silent) end = SocketEnd::silent;
        break;
      }
    } else if (event.index() == 1) {
      if (SteadyClock::now() < next_tick) continue;  // the silence check's wake-up
      // Steps from the planned tick, not from now. With a period of 10 s, a tick due at 10 s but
      // handled at 35 s leaves ticks at 20 s and 30 s already due, so two more pings follow at
      // once and the next waits until 40 s.
      next_tick += ping_period;
      auto ping = send_within(ws, std::nullopt, silence_limit);
      const Sent pinged = co_await std::move(ping);
      if (pinged != Sent::ok) {
        if (pinged == Sent::silent) end = SocketEnd::silent;
        break;
      }
    } else {
      end = SocketEnd::reader_ended;
      break;
    }
  }

  // From here on try_send in push() fails, which senders see as Disconnected.
  outgoing.close();
  if (end == SocketEnd::drained) {
    auto close = ws->close();
    channel::IoResult<void> closed = co_await std::move(close);
    (void)closed;  // whatever its result, the task ends
  } else if (end == SocketEnd::silent) {
    log::warning("rendezvous: nothing heard from the server; dropping the connection");
  }
  // Also ends a read that is still pending, which lets read_socket finish and the wait below
  // return.
  ws->cut();
  if (!reader->ended.load()) {
    auto wait = reader->notify.notified();
    co_await std::move(wait);
  }
  // Must come after the reader has ended, as it uses this sender. Dropping it closes the incoming
  // queue, so next_payload() reports Disconnected once the remaining messages are taken.
  incoming.reset();
}

FlowError sealed_protocol(std::string_view text) { return FlowError::protocol(text); }

}  // namespace

// Messages sent this way carry request id 0, while Signal::send numbers its own.
FlowResult<void> SignalSender::send(pr::envelope::Body body) const {
  return push(outgoing_, *link_, 0, std::move(body));
}

Signal::Signal(sync::MpscSender<Bytes> outgoing, sync::MpscReceiver<Bytes> incoming,
               std::shared_ptr<SignalLink> link, std::shared_ptr<const Clock> clock)
    : outgoing_(std::move(outgoing)),
      incoming_(std::move(incoming)),
      link_(std::move(link)),
      clock_(std::move(clock)) {}

Signal::Signal(Signal&&) noexcept = default;
Signal& Signal::operator=(Signal&&) noexcept = default;
Signal::~Signal() = default;

asio::awaitable<FlowResult<Signal>> Signal::connect(std::string url, AppIdentity identity, SignalOptions options) {
  auto op = connect_with(std::move(url), std::move(identity), kSignalPingPeriod, std::move(options));
  co_return co_await std::move(op);
}

namespace {

// Waits for the first body up to the deadline.
asio::awaitable<FlowResult<pr::envelope::Body>> first_body(Signal& signal, SteadyClock::time_point deadline) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, deadline);
  auto op = sync::select(signal.recv(), timer.async_wait(kUseTuple));
  auto event = co_await std::move(op);
  if (event.index() == 0) co_return std::get<0>(std::move(event));
  co_return std::unexpected(FlowError(IoError(IoErrorKind::timed_out, "the server did not answer in time")));
}

}  // namespace

asio::awaitable<FlowResult<Signal>> Signal::connect_with(std::string url, AppIdentity identity,
                                                         Clock::duration ping_period, SignalOptions options) {
  auto ex = co_await asio::this_coro::executor;
  // One deadline for connecting and for the server's answer: with a timeout of 10 s, a connection
  // that took 4 s leaves 6 s for the HelloOk.
  const SteadyClock::time_point deadline = SteadyClock::now() + options.connect_timeout;
  WsConnectOptions ws_options;
  ws_options.extra_ca_pem = options.extra_ca_pem;
  ws_options.timeout = options.connect_timeout;
  ws_options.message_max = kSignalMessageMax;
  auto connecting = ws_connect(std::move(url), std::move(ws_options));
  channel::IoResult<WsStreamPtr> ws = co_await std::move(connecting);
  if (!ws) co_return std::unexpected(FlowError(ws.error()));

  // The queues themselves have no limit; the byte counters in SignalLink bound what may wait in
  // them.
  auto [out_tx, out_rx] = sync::mpsc<Bytes>::unbounded();
  auto [in_tx, in_rx] = sync::mpsc<Bytes>::unbounded();
  auto link = std::make_shared<SignalLink>();
  std::shared_ptr<WsStream> socket(std::move(*ws));
  asio::co_spawn(ex, run_socket(socket, std::move(out_rx), std::move(in_tx), link, ping_period, options.silence_limit),
                 [](std::exception_ptr e) { log::failure(log::Level::error, "rendezvous socket", e); });
  // Gives up this coroutine's hold on the stream and leaves it to the socket tasks.
  socket.reset();

  // From here an early return destroys `signal` and with it the queue's sender, which lets
  // run_socket send what is left, close the WebSocket and end.
  Signal signal(std::move(out_tx), std::move(in_rx), std::move(link), options.clock);
  pr::Hello hello;
  hello.protocol_major = kRendezvousMajor;
  hello.protocol_minor = kRendezvousMinor;
  hello.app_version = identity.app_version;
  hello.platform = identity.platform;
  hello.access_token = identity.access_token;
  hello.install_id = identity.install_id;
  hello.new_install = identity.new_install;
  hello.install_source = identity.install_source;
  if (auto sent = signal.send(std::move(hello)); !sent) co_return std::unexpected(sent.error());

  auto waiting = first_body(signal, deadline);
  FlowResult<Body> body = co_await std::move(waiting);
  if (!body) co_return std::unexpected(body.error());
  // An Error from the server never gets this far, since recv() has already turned it into a
  // failure; this catches a different message in place of the HelloOk.
  auto* ok = std::get_if<pr::HelloOk>(&*body);
  if (!ok) co_return std::unexpected(FlowError::protocol("expected HelloOk"));

  signal.relays_ = std::move(ok->relays);
  signal.server_time_ms_ = ok->server_time_ms;
  signal.server_minor_ = ok->protocol_minor;
  // Pairs the local clock with `server_time_ms_`; local_time() converts server times by their
  // distance from this pair.
  signal.hello_instant_ = signal.clock_->now();
  if (options.measure_relays) {
    relay_latency::Options latency;
    latency.extra_ca_pem = options.extra_ca_pem;
    latency.clock = options.clock;
    // Runs in the background and does not delay the return. Each task holds its own sender, and a
    // failed measurement leaves the Signal as it is.
    relay_latency::report(ex, signal.relays_, signal.sender(), std::move(latency));
  }
  co_return signal;
}

FlowResult<void> Signal::send(Body body) {
  // The id is used up even if push() refuses the message.
  const std::uint64_t id = next_request_id_++;
  return push(outgoing_, *link_, id, std::move(body));
}

asio::awaitable<FlowResult<Bytes>> Signal::next_payload() {
  auto op = incoming_.recv();
  std::optional<Bytes> item = co_await std::move(op);
  if (!item) co_return std::unexpected(FlowError::disconnected());
  // Frees the room that read_socket reserved. Every message taken from the incoming queue has to
  // pass here, or the counter would creep up to the cap and end the connection.
  link_->incoming_bytes.fetch_sub(item->size());
  co_return std::move(*item);
}

asio::awaitable<FlowResult<Signal::Body>> Signal::recv() {
  for (;;) {
    auto op = next_payload();
    FlowResult<Bytes> payload = co_await std::move(op);
    if (!payload) co_return std::unexpected(payload.error());
    auto envelope = pr::Envelope::decode(*payload);
    if (!envelope) co_return std::unexpected(FlowError::protocol("invalid server message"));
    // An envelope without a body is passed over and the wait goes on.
    if (!envelope->has_body()) continue;
    // A server error comes back as a failed result, but nothing is closed here, so a later recv()
    // can still give the messages behind it.
    if (auto* error = std::get_if<pr::Error>(&envelope->body)) {
      co_return std::unexpected(FlowError::server(error->read_code()));
    }
    co_return std::move(envelope->body);
  }
}

FlowResult<void> Signal::send_sealed(secure::SecureSession& session, std::string_view join_id,
                                     const protocol_share::ControlMessage& message) {
  const Bytes plain = message.encode_to_vec();
  auto sealed = session.seal(secure::kControlKind, plain);
  if (!sealed) return std::unexpected(FlowError(sealed.error()));
  pr::PeerMessage peer;
  peer.join_id = std::string(join_id);
  peer.data = std::move(*sealed);
  return send(std::move(peer));
}

namespace {

// A PeerLeft that names another join is a late word about an earlier one.
bool is_for(const pr::PeerLeft& left, std::string_view join_id) {
  // An empty join id applies to whatever join the caller is in.
  return left.join_id.empty() || left.join_id == join_id;
}

}  // namespace

asio::awaitable<FlowResult<protocol_share::ControlMessage>> Signal::recv_sealed(secure::SecureSession& session,
                                                                              std::string_view join_id) {
  // Copied when the coroutine starts, so the loop does not depend on the caller's text during its
  // waits.
  const std::string join(join_id);
  for (;;) {
    auto op = recv();
    FlowResult<Body> body = co_await std::move(op);
    if (!body) co_return std::unexpected(body.error());
    if (auto* left = std::get_if<pr::PeerLeft>(&*body)) {
      if (is_for(*left, join)) co_return std::unexpected(FlowError::peer_left());
      continue;
    }
    auto* peer = std::get_if<pr::PeerMessage>(&*body);
    // Messages of other types or for another join are dropped, not kept for a later recv().
    if (!peer || peer->join_id != join) continue;
    auto opened = session.open_reliable(peer->data);
    if (!opened) co_return std::unexpected(FlowError(opened.error()));
    // The record opened correctly but carries another kind, so its payload must not be decoded as
    // a control message.
    if (opened->kind != secure::kControlKind) co_return std::unexpected(sealed_protocol("record is for another channel"));
    auto message = protocol_share::ControlMessage::decode(opened->payload);
    if (!message || !message->has_body()) co_return std::unexpected(sealed_protocol("invalid control message"));
    co_return std::move(*message);
  }
}

// Turns a server timestamp into local clock time. If the HelloOk said 1000000, then 1002500
// becomes the hello instant plus 2.5 s and 999000 the same instant minus 1 s. Nothing is returned
// when either server time is zero or negative.
std::optional<Clock::time_point> Signal::local_time(std::int64_t server_time_ms) const {
  if (server_time_ms <= 0 || server_time_ms_ <= 0) return std::nullopt;
  using Ms = std::chrono::milliseconds;
  const Clock::duration since_origin = hello_instant_.time_since_epoch();
  if (server_time_ms >= server_time_ms_) {
    const std::int64_t ahead = server_time_ms - server_time_ms_;
    // The milliseconds left before the clock's largest value. Checking against them first keeps
    // the addition below from overflowing; times too far ahead become the largest time point.
    const auto room = std::chrono::duration_cast<Ms>(Clock::duration::max() - since_origin).count();
    if (ahead >= room) return Clock::time_point::max();
    return hello_instant_ + std::chrono::duration_cast<Clock::duration>(Ms(ahead));
  }
  const std::int64_t behind = server_time_ms_ - server_time_ms;  // > 0, no overflow: both are positive
  // A time from before the clock's own origin becomes the hello instant, so the subtraction below
  // does not go below the origin.
  if (behind > std::chrono::duration_cast<Ms>(since_origin).count()) return hello_instant_;
  return hello_instant_ - std::chrono::duration_cast<Clock::duration>(Ms(behind));
}

Activity Signal::activity(std::string join_id) {
  // A server with a minor version below 3 gets no reports: the default Activity is handed no
  // sender.
  if (server_minor_ < 3) return Activity{};
  return Activity::reporting(sender(), std::move(join_id), clock_);
}

// The sender shares the outgoing queue and the byte counters, so its messages count towards the
// same cap. While such a copy exists the queue stays open, even after the Signal is gone.
SignalSender Signal::sender() const { return SignalSender(outgoing_, link_); }

// The pipe's interface can only carry an IoError, so the full FlowError is kept in `last_error_`
// for the owner. The text is taken first because the error is moved away on the next line.
IoError PeerPipe::wrap(FlowError error) {
  IoError io(IoErrorKind::other, error.text());
  last_error_ = std::move(error);
  return io;
}

channel::AsyncIo<void> PeerPipe::send(Bytes message) {
  pr::PeerMessage peer;
  peer.join_id = join_id_;
  peer.data = std::move(message);
  if (auto sent = signal_.send(std::move(peer)); !sent) co_return std::unexpected(wrap(sent.error()));
  co_return channel::IoResult<void>{};
}

// Filters by join id as recv_sealed() does, but returns the data as it came, without opening it.
channel::AsyncIo<Bytes> PeerPipe::recv() {
  for (;;) {
    auto op = signal_.recv();
    FlowResult<Signal::Body> body = co_await std::move(op);
    if (!body) co_return std::unexpected(wrap(body.error()));
    if (auto* left = std::get_if<pr::PeerLeft>(&*body)) {
      if (is_for(*left, join_id_)) co_return std::unexpected(wrap(FlowError::peer_left()));
      continue;
    }
    auto* peer = std::get_if<pr::PeerMessage>(&*body);
    if (peer && peer->join_id == join_id_) co_return std::move(peer->data);
  }
}

}  // namespace nivor::transport
