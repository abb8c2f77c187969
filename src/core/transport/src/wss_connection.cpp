#include "nivor/transport/wss.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/base/log.h"
#include "nivor/sync/error.h"
#include "nivor/sync/select.h"
#include "nivor/sync/use_tuple.h"
#include "wss_pipe.h"

namespace nivor::transport {

namespace {

namespace asio = boost::asio;
using wss_detail::PipeBuffer;
using wss_detail::RelayStreamEnd;
using SteadyClock = std::chrono::steady_clock;

using sync::kUseTuple;

using FrameSender = sync::MpscSender<Bytes>;
using StreamSender = sync::MpscSender<WssConnection::PeerStream>;

IoError aborted() { return IoError(IoErrorKind::connection_aborted); }

}  // namespace

Bytes wss_frame(WssFrameKind kind, std::uint32_t id, ByteView payload) {
  Bytes out;
  out.reserve(kWssFrameHeader + payload.size());
  out.push_back(static_cast<std::uint8_t>(kind));
  append_be32(out, id);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Where a peer's stream stands in the count of peer streams: it counts while
// it is in the table or waiting to be accepted. Under Shared::mutex.
struct WssConnection::PeerSlot {
  bool in_table = true;
  bool waiting = true;
};

namespace wss_detail {

// Ends the path when nothing arrives from the relay for the idle time-out.
// Runs on its own strand; stop() may be called from anywhere.
struct IdleWatch {
  explicit IdleWatch(const asio::any_io_executor& ex) : strand(asio::make_strand(ex)), timer(strand) {}

  static void stop(const std::shared_ptr<IdleWatch>& watch) {
    watch->stopped.store(true);
    asio::post(watch->strand, [watch] { watch->timer.cancel(); });
  }

  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  std::atomic<bool> stopped{false};
};

}  // namespace wss_detail

using wss_detail::IdleWatch;

// What the connection, its reader task and start_stream share. The stream
// tasks hold only their own parts (a frame sender, `undelivered`).
struct WssConnection::Shared {
  Shared(asio::any_io_executor ex, FrameSender frame_sender, StreamSender incoming_sender, std::uint32_t parity)
      : executor(std::move(ex)),
        frames(std::move(frame_sender)),
        incoming(std::move(incoming_sender)),
        peer_parity(parity),
        idle(std::make_shared<IdleWatch>(executor)) {}

  // A table entry: the sending end of the stream's queue of received data
  // frames, and for a peer's stream its slot in the count.
  struct Entry {
    sync::MpscSender<Bytes> data;
    std::shared_ptr<PeerSlot> peer;
  };

  asio::any_io_executor executor;  // stream tasks run on strands of it
  // Stream id -> its entry; this side's streams and the peer's, until the
  // peer's end frame or until reading stops. Short, non-waiting steps only.
  std::mutex mutex;
  std::unordered_map<std::uint32_t, Entry> table;
  // The peer's streams in the table or not yet accepted.
  std::size_t peer_streams = 0;
  bool reading_stopped = false;
  // Received stream bytes not yet written into the streams' pipes.
  std::shared_ptr<std::atomic<std::uint32_t>> undelivered = std::make_shared<std::atomic<std::uint32_t>>(0);
  FrameSender frames;
  // Bytes of datagram frames queued and not yet written.
  std::shared_ptr<std::atomic<std::size_t>> backlog = std::make_shared<std::atomic<std::size_t>>(0);
  // Streams the peer opened; used by the reader task only, which drops it
  // when it stops.
  StreamSender incoming;
  const std::uint32_t peer_parity;
  const std::shared_ptr<IdleWatch> idle;
};

namespace {

using Shared = WssConnection::Shared;

using PeerSlot = WssConnection::PeerSlot;

// Whether the peer may start a stream with this id now: the peer's parity,
// and fewer than the limit of its streams open or waiting to be accepted (a
// stream the peer opens and ends at once still holds memory until then).
// Under the table lock.
bool may_open(const Shared& shared, std::uint32_t id) {
  if ((id & 1u) != (shared.peer_parity & 1u)) return false;
  return shared.peer_streams < kWssMaxPeerStreams;
}

// A peer's stream leaves the table or the accept queue. Under the table lock.
void left_table(Shared& shared, PeerSlot* slot) {
  if (!slot) return;
  slot->in_table = false;
  if (!slot->waiting) --shared.peer_streams;
}

void accepted(Shared& shared, PeerSlot& slot) {
  std::lock_guard lock(shared.mutex);
  slot.waiting = false;
  if (!slot.in_table) --shared.peer_streams;
}

// Reads the user's bytes from the pipe and queues them as data frames; an end
// frame follows the user's shutdown or drop.
asio::awaitable<void> send_stream(std::shared_ptr<PipeBuffer> pipe, std::uint32_t id, FrameSender frames) {
  struct CloseRead {
    PipeBuffer& pipe;
    ~CloseRead() { pipe.close_read(); }
  } close_read{*pipe};
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kWssMaxDataPayload);
  for (;;) {
    auto reading = pipe->read(MutableByteView(buffer.get(), kWssMaxDataPayload));
    auto got = co_await std::move(reading);
    if (!got || *got == 0) break;
    auto sending = frames.send(wss_frame(WssFrameKind::data, id, ByteView(buffer.get(), *got)), kUseTuple);
    auto [ec] = co_await std::move(sending);
    if (ec) co_return;
  }
  auto sending = frames.send(wss_frame(WssFrameKind::end, id, {}), kUseTuple);
  co_await std::move(sending);
}

// Writes the peer's data (whole data frames, header included) into the pipe
// for the user; ends the user's reading direction when the queue closes (the
// peer's end frame, or reading stopped). Once the user has dropped the
// stream, further data is taken and discarded, so that one abandoned stream
// does not end the whole path.
asio::awaitable<void> deliver_stream(std::shared_ptr<PipeBuffer> pipe, sync::MpscReceiver<Bytes> frames,
                                     std::shared_ptr<std::atomic<std::uint32_t>> undelivered) {
  struct CloseWrite {
    PipeBuffer& pipe;
    ~CloseWrite() { pipe.close_write(); }
  } close_write{*pipe};
  bool user_gone = false;
  for (;;) {
    auto receiving = frames.recv(kUseTuple);
    auto [ec, frame] = co_await std::move(receiving);
    if (ec || !frame) co_return;
    ByteView rest = ByteView(*frame).subspan(kWssFrameHeader);
    const auto length = static_cast<std::uint32_t>(rest.size());
    while (!user_gone && !rest.empty()) {
      const ByteView one[1] = {rest};
      auto writing = pipe->write(one);
      auto wrote = co_await std::move(writing);
      if (!wrote) {
        user_gone = true;
      } else {
        rest = rest.subspan(*wrote);
      }
    }
    undelivered->fetch_sub(length);
  }
}

// Creates the stream's pipes, registers it and starts its two tasks. After
// reading has stopped the stream is not registered: it reads its end at once.
channel::ByteStreamPtr start_stream(Shared& shared, std::uint32_t id, std::shared_ptr<PeerSlot> peer = nullptr) {
  auto inbound = std::make_shared<PipeBuffer>(kWssPipeCapacity);
  auto outbound = std::make_shared<PipeBuffer>(kWssPipeCapacity);
  auto [data_sender, data_receiver] = sync::mpsc<Bytes>::unbounded();
  {
    std::lock_guard lock(shared.mutex);
    if (!shared.reading_stopped) {
      shared.table.insert_or_assign(id, Shared::Entry{std::move(data_sender), std::move(peer)});
    }
  }
  data_sender.reset();
  asio::co_spawn(asio::make_strand(shared.executor), send_stream(outbound, id, shared.frames),
                 [](std::exception_ptr e) { log::failure(log::Level::warning, "a relay stream's send task", e); });
  asio::co_spawn(asio::make_strand(shared.executor),
                 deliver_stream(inbound, std::move(data_receiver), shared.undelivered),
                 [](std::exception_ptr e) { log::failure(log::Level::warning, "a relay stream's delivery task", e); });
  return std::make_unique<RelayStreamEnd>(std::move(inbound), std::move(outbound));
}

// Applies one received frame (at least kWssFrameHeader bytes); false when the
// peer broke the framing and reading must stop.
bool handle_frame(Shared& shared, FrameSender& datagrams, Bytes frame) {
  const std::uint8_t kind = frame[0];
  const std::uint32_t id = get_be32(frame.data() + 1);
  const std::size_t length = frame.size() - kWssFrameHeader;
  switch (kind) {
    case static_cast<std::uint8_t>(WssFrameKind::end): {
      sync::MpscSender<Bytes> ended;  // dropped after the lock
      std::lock_guard lock(shared.mutex);
      auto entry = shared.table.find(id);
      if (entry != shared.table.end()) {
        ended = std::move(entry->second.data);
        left_table(shared, entry->second.peer.get());
        shared.table.erase(entry);
      }
      return true;
    }
    case static_cast<std::uint8_t>(WssFrameKind::datagram):
      frame.erase(frame.begin(), frame.begin() + kWssFrameHeader);
      (void)datagrams.try_send(std::move(frame));  // a full queue drops it
      return true;
    case static_cast<std::uint8_t>(WssFrameKind::data):
      break;
    default:
      return false;
  }

  std::shared_ptr<PeerSlot> slot;  // set for a new stream of the peer
  {
    std::lock_guard lock(shared.mutex);
    if (!shared.table.contains(id)) {
      if (!may_open(shared, id)) return false;
      slot = std::make_shared<PeerSlot>();
      ++shared.peer_streams;
    }
  }
  if (slot) {
    channel::ByteStreamPtr stream = start_stream(shared, id, slot);
    if (!shared.incoming.try_send(WssConnection::PeerStream{std::move(stream), std::move(slot)})) return false;
  }
  std::lock_guard lock(shared.mutex);
  const std::uint32_t total =
      shared.undelivered->fetch_add(static_cast<std::uint32_t>(length)) + static_cast<std::uint32_t>(length);
  if (total > kWssMaxUndelivered) return false;
  auto entry = shared.table.find(id);
  if (entry == shared.table.end()) return false;
  // The delivery task skips the header: no copy of the payload.
  if (!entry->second.data.try_send(std::move(frame))) return false;
  return true;
}

// Stops reading for good: every stream reads its end after its queued data,
// and the datagram and incoming-stream queues close once emptied.
void stop_reading(Shared& shared) {
  std::unordered_map<std::uint32_t, Shared::Entry> ended;  // dropped after the lock
  {
    std::lock_guard lock(shared.mutex);
    shared.reading_stopped = true;
    ended.swap(shared.table);
  }
  shared.incoming.reset();
  IdleWatch::stop(shared.idle);
}

// Cuts the WebSocket once nothing has arrived for `idle`; ends then, or when
// stopped.
asio::awaitable<void> watch_idle(std::shared_ptr<WsStream> websocket, std::shared_ptr<IdleWatch> watch,
                                 SteadyClock::duration idle) {
  for (;;) {
    if (watch->stopped.load()) co_return;
    const SteadyClock::time_point idle_at = websocket->last_heard() + idle;
    if (SteadyClock::now() >= idle_at) {
      log::warning("relay path: nothing heard from the relay; ending the path");
      websocket->cut();
      co_return;
    }
    watch->timer.expires_at(idle_at);
    auto waiting = watch->timer.async_wait(kUseTuple);
    co_await std::move(waiting);
  }
}

asio::awaitable<void> read_frames(std::shared_ptr<WsStream> websocket, std::shared_ptr<Shared> shared,
                                  FrameSender datagrams) {
  // Also when the task throws.
  struct Stop {
    Shared& shared;
    FrameSender& datagrams;
    ~Stop() {
      stop_reading(shared);
      datagrams.reset();
    }
  } stop{*shared, datagrams};
  // A message longer than a full data frame fails the read (kWssMaxMessage,
  // set at connect).
  for (;;) {
    auto reading = websocket->read();
    auto message = co_await std::move(reading);
    if (!message) co_return;
    if (message->kind != WsMessageKind::binary) continue;
    if (message->data.size() < kWssFrameHeader) co_return;
    if (!handle_frame(*shared, datagrams, std::move(message->data))) co_return;
  }
}

// The next frame to write, or nothing once the queue is closed and empty.
// Pings the relay whenever a keep-alive interval has passed, also while
// frames keep coming.
asio::awaitable<std::optional<Bytes>> next_frame(WsStream& websocket, sync::MpscReceiver<Bytes>& frames,
                                                 SteadyClock::time_point& next_ping,
                                                 SteadyClock::duration keep_alive) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  for (;;) {
    if (SteadyClock::now() >= next_ping) {
      auto pinging = websocket.ping();
      auto pinged = co_await std::move(pinging);
      if (!pinged) co_return std::nullopt;
      next_ping = SteadyClock::now() + keep_alive;
    }
    auto ready = frames.try_recv();
    if (ready) co_return std::move(*ready);
    if (ready.error() == sync::SyncError::closed) co_return std::nullopt;
    timer.expires_at(next_ping);
    auto receiving = frames.recv(kUseTuple);
    auto waiting = timer.async_wait(kUseTuple);
    auto selecting = sync::select(std::move(receiving), std::move(waiting));
    auto event = co_await std::move(selecting);
    if (event.index() == 1) continue;
    auto [ec, frame] = std::get<0>(std::move(event));
    if (ec || !frame) co_return std::nullopt;
    co_return std::move(*frame);
  }
}

// Ends when the WebSocket write fails or the queue is closed and empty;
// closes the queue then, so that senders fail instead of waiting.
asio::awaitable<void> write_frames(std::shared_ptr<WsStream> websocket,
                                   std::shared_ptr<sync::MpscReceiver<Bytes>> frames,
                                   std::shared_ptr<std::atomic<std::size_t>> backlog,
                                   SteadyClock::duration keep_alive) {
  struct Close {
    sync::MpscReceiver<Bytes>& frames;
    ~Close() { frames.close(); }
  } close{*frames};
  SteadyClock::time_point next_ping = SteadyClock::now() + keep_alive;
  for (;;) {
    auto receiving = next_frame(*websocket, *frames, next_ping, keep_alive);
    std::optional<Bytes> frame = co_await std::move(receiving);
    if (!frame) co_return;
    const bool datagram = !frame->empty() && (*frame)[0] == static_cast<std::uint8_t>(WssFrameKind::datagram);
    const std::size_t length = frame->size();
    auto writing = websocket->write(WsMessageKind::binary, *frame);
    auto wrote = co_await std::move(writing);
    if (!wrote) co_return;
    if (datagram) backlog->fetch_sub(length);
  }
}

// Waits for the relay's answer to the ticket. Runs on its own strand: the
// read runs beside it and the timer is the event that either ends.
struct ReadyWait {
  explicit ReadyWait(asio::strand<asio::any_io_executor> s) : strand(std::move(s)), timer(strand) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  std::optional<channel::IoResult<WsMessage>> answer;
};

asio::awaitable<void> read_answer(std::shared_ptr<ReadyWait> wait, std::shared_ptr<WsStream> websocket) {
  auto reading = websocket->read();
  auto answer = co_await std::move(reading);
  wait->answer = std::move(answer);
  wait->timer.cancel();
}

asio::awaitable<channel::IoResult<void>> await_ready(std::shared_ptr<ReadyWait> wait, std::shared_ptr<WsStream> websocket,
                                            SteadyClock::duration limit) {
  wait->timer.expires_after(limit);
  asio::co_spawn(wait->strand, read_answer(wait, websocket),
                 [](std::exception_ptr e) { log::failure(log::Level::warning, "reading the relay's answer", e); });
  for (;;) {
    auto waiting = wait->timer.async_wait(kUseTuple);
    auto [ec] = co_await std::move(waiting);
    if (wait->answer) break;
    if (!ec || wait->timer.expiry() <= SteadyClock::now()) {
      co_return std::unexpected(IoError(IoErrorKind::timed_out, "the relay did not answer the ticket in time"));
    }
    if (ec == asio::error::operation_aborted) co_return std::unexpected(IoError::from_error_code(ec));
  }
  const channel::IoResult<WsMessage>& answer = *wait->answer;
  if (!answer || answer->kind != WsMessageKind::binary || answer->data.size() != 1 ||
      answer->data[0] != kWssReady) {
    co_return std::unexpected(IoError(IoErrorKind::connection_refused, "the relay did not accept the ticket"));
  }
  co_return channel::IoResult<void>{};
}

}  // namespace

WssConnection::WssConnection(std::shared_ptr<WsStream> websocket, WssSide side, asio::any_io_executor executor,
                             WssLiveness liveness)
    : websocket_(std::move(websocket)), next_id_(static_cast<std::uint32_t>(side) + 1) {
  auto [frame_sender, frame_receiver] = sync::mpsc<Bytes>::bounded(kWssFrameQueue);
  auto [incoming_sender, incoming_receiver] = sync::mpsc<PeerStream>::unbounded();
  auto [datagram_sender, datagram_receiver] = sync::mpsc<Bytes>::bounded(kWssDatagramQueue);
  shared_ = std::make_shared<Shared>(executor, std::move(frame_sender), std::move(incoming_sender),
                                     static_cast<std::uint32_t>(side));
  incoming_ = std::move(incoming_receiver);
  datagrams_ = std::move(datagram_receiver);
  frames_ = std::make_shared<sync::MpscReceiver<Bytes>>(std::move(frame_receiver));
  // Neither task is ever cancelled: a cancellation reaching a WebSocket
  // operation on its own strand races with that operation's completion.
  // Cutting the socket and closing the queue end them instead.
  asio::co_spawn(asio::make_strand(executor),
                 write_frames(websocket_, frames_, shared_->backlog, liveness.keep_alive_interval),
                 [](std::exception_ptr e) { log::failure(log::Level::warning, "the relay writer", e); });
  asio::co_spawn(shared_->idle->strand, watch_idle(websocket_, shared_->idle, liveness.idle_timeout),
                 [](std::exception_ptr e) { log::failure(log::Level::warning, "the relay idle watch", e); });
  asio::co_spawn(asio::make_strand(executor), read_frames(websocket_, shared_, std::move(datagram_sender)),
                 [](std::exception_ptr e) { log::failure(log::Level::warning, "the relay reader", e); });
}

WssConnection::~WssConnection() {
  websocket_->cut();
  frames_->close();
  IdleWatch::stop(shared_->idle);
}

WssConnectionPtr WssConnection::start(std::shared_ptr<WsStream> websocket, WssSide side,
                                      asio::any_io_executor executor, WssLiveness liveness) {
  return WssConnectionPtr(new WssConnection(std::move(websocket), side, std::move(executor), liveness));
}

WssConnectionPtr WssConnection::from_socket(WsStreamPtr websocket, WssSide side, WssLiveness liveness) {
  auto executor = websocket->executor();
  return start(std::shared_ptr<WsStream>(std::move(websocket)), side, std::move(executor), liveness);
}

namespace {

asio::awaitable<channel::IoResult<std::shared_ptr<WsStream>>> open_relay(std::string url, Bytes ticket,
                                                               WssConnectOptions options) {
  if (auto parsed = parse_ws_url(url); !parsed) {
    co_return std::unexpected(IoError(IoErrorKind::other, parsed.error().text()));
  }
  WsConnectOptions websocket_options = options.websocket;
  websocket_options.message_max = kWssMaxMessage;
  auto connecting = ws_connect(url, std::move(websocket_options));
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(connected.error());
  std::shared_ptr<WsStream> websocket(std::move(*connected));

  auto sending = websocket->write(WsMessageKind::binary, ticket);
  auto sent = co_await std::move(sending);
  if (!sent) {
    websocket->cut();
    co_return std::unexpected(IoError(IoErrorKind::other, sent.error().text()));
  }

  auto executor = co_await asio::this_coro::executor;
  auto wait = std::make_shared<ReadyWait>(asio::make_strand(executor));
  auto waiting = asio::co_spawn(wait->strand, await_ready(wait, websocket, options.ready_timeout),
                                asio::use_awaitable);
  channel::IoResult<void> ready = co_await std::move(waiting);
  if (!ready) {
    websocket->cut();
    co_return std::unexpected(ready.error());
  }
  co_return websocket;
}

}  // namespace

channel::AsyncIo<WssConnectionPtr> WssConnection::connect(std::string url, Bytes ticket, WssSide side,
                                                 WssConnectOptions options) {
  auto executor = co_await asio::this_coro::executor;
  const WssLiveness liveness = options.liveness;
  // Shielded from the caller's cancellation (see the header): it would reach
  // the WebSocket's operations on their own strand, where it races with
  // their completion.
  auto opening = asio::co_spawn(executor, open_relay(std::move(url), std::move(ticket), std::move(options)),
                                asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(opened.error());
  co_return start(std::move(*opened), side, executor, liveness);
}

channel::AsyncIo<channel::ByteStreamPtr> WssConnection::open_reliable() const {
  const std::uint32_t id = next_id_.fetch_add(2);
  co_return start_stream(*shared_, id);
}

namespace {

// The receiver serves one waiting recv at a time, so callers queue on `lock`.
template <class T>
channel::AsyncIo<T> recv_in_turn(sync::AsyncMutex& lock, sync::MpscReceiver<T>& from) {
  auto locking = lock.lock(kUseTuple);
  auto [lock_ec, guard] = co_await std::move(locking);
  if (lock_ec) co_return std::unexpected(IoError::from_error_code(lock_ec));
  auto receiving = from.recv(kUseTuple);
  auto [ec, item] = co_await std::move(receiving);
  if (ec) co_return std::unexpected(IoError::from_error_code(ec));
  if (!item) co_return std::unexpected(aborted());
  co_return std::move(*item);
}

}  // namespace

channel::AsyncIo<channel::ByteStreamPtr> WssConnection::accept_reliable() const {
  auto receiving = recv_in_turn(incoming_lock_, incoming_);
  channel::IoResult<PeerStream> got = co_await std::move(receiving);
  if (!got) co_return std::unexpected(got.error());
  accepted(*shared_, *got->slot);
  co_return std::move(got->stream);
}

channel::AsyncIo<void> WssConnection::send_unreliable(ByteView datagram) const {
  if (datagram.size() > kWssMaxDatagram) {
    co_return std::unexpected(IoError(IoErrorKind::invalid_input, "the datagram is larger than the relay path takes"));
  }
  Bytes frame = wss_frame(WssFrameKind::datagram, 0, datagram);
  const std::size_t length = frame.size();
  auto backlog = shared_->backlog;
  backlog->fetch_add(length);
  // Taken back unless the frame was queued, also when the caller cancels.
  struct Unless {
    std::atomic<std::size_t>& backlog;
    std::size_t length;
    bool queued = false;
    ~Unless() {
      if (!queued) backlog.fetch_sub(length);
    }
  } unless{*backlog, length};

  auto tried = shared_->frames.try_send(std::move(frame));
  if (tried) {
    unless.queued = true;
    co_return channel::IoResult<void>{};
  }
  if (tried.error().error == sync::SyncError::closed) co_return std::unexpected(aborted());

  FrameSender frames = shared_->frames;
  asio::steady_timer timer(co_await asio::this_coro::executor, kWssDatagramWait);
  auto sending = frames.send(std::move(tried.error().item), kUseTuple);
  auto timing = timer.async_wait(kUseTuple);
  auto selecting = sync::select(std::move(sending), std::move(timing));
  auto outcome = co_await std::move(selecting);
  if (outcome.index() == 1) co_return channel::IoResult<void>{};  // no room in time: dropped
  auto [ec] = std::get<0>(outcome);
  if (!ec) {
    unless.queued = true;
    co_return channel::IoResult<void>{};
  }
  if (ec == sync::SyncError::closed) co_return std::unexpected(aborted());
  co_return std::unexpected(IoError::from_error_code(ec));
}

channel::AsyncIo<Bytes> WssConnection::recv_unreliable() const { return recv_in_turn(datagrams_lock_, datagrams_); }

std::size_t WssConnection::unreliable_backlog() const { return shared_->backlog->load(); }

}  // namespace nivor::transport
