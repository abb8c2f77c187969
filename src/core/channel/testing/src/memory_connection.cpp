/*
 * Joins two connection ends through one mutex-guarded state, so that what one side sends becomes a
 * queued item on the other. A datagram passes the size limit and the sender's drop and hold
 * settings before it reaches the receiver's inbox. A stream is made as a pair whose far end stays
 * parked until the opener first sends on it or shuts it down. Receivers check their queue under
 * the mutex but wait on a wake-up outside it. A recorded failure is never cleared and takes
 * precedence over anything still queued.
 */
#include "nivor/channel/testing/memory_connection.h"

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "pipe.h"
#include "wakeup.h"

namespace nivor::channel::testing {

struct MemoryLink::State {
  // In the initialisers, executor means the parameter, not the member. It is copied rather than
  // moved because the four wake-ups are built from it afterwards.
  State(boost::asio::any_io_executor executor, MemoryConnectionOptions options)
      : executor(executor),
        options(options),
        inbox_ready{Wakeup(executor), Wakeup(executor)},
        accept_ready{Wakeup(executor), Wakeup(executor)} {}

  struct Outbound {
    std::size_t drop_next = 0;
    bool holding = false;
    std::deque<Bytes> held;
    // The sum of the sizes in held, kept so that the backlog can be read without walking the
    // queue.
    std::size_t held_bytes = 0;
    std::uint64_t sent = 0;
    std::uint64_t dropped = 0;
    std::uint64_t delivered = 0;
    std::uint64_t streams_opened = 0;
  };

  boost::asio::any_io_executor executor;
  MemoryConnectionOptions options;

  mutable std::mutex mutex;
  std::optional<IoError> failure;
  Outbound outbound[2];            // by sending side
  std::deque<Bytes> inbox[2];      // by receiving side
  std::deque<ByteStreamPtr> incoming_streams[2];  // by accepting side
  // Weak, so that this list, needed only to fail the streams on a kill, does not keep their
  // buffers alive.
  std::vector<std::weak_ptr<MemoryStreamControl>> streams;
  Wakeup inbox_ready[2];
  Wakeup accept_ready[2];

  // With the mutex held: hands one datagram to side `to`, or drops it when
  // that side's queue is full.
  void deliver_locked(int from, Bytes datagram) {
    const int to = 1 - from;
    // With a limit of 4096 and 4096 datagrams waiting, the next one counts as dropped, while its
    // send still succeeds.
    if (inbox[to].size() >= options.datagram_queue_limit) {
      ++outbound[from].dropped;
      return;
    }
    inbox[to].push_back(std::move(datagram));
    ++outbound[from].delivered;
    inbox_ready[to].notify();
  }

  void kill(const IoError& error) {
    std::vector<std::shared_ptr<MemoryStreamControl>> alive;
    {
      std::lock_guard lock(mutex);
      // The first error wins: destroying an end after a test's own kill leaves the reported error
      // unchanged.
      if (!failure) failure = error;
      for (auto& weak : streams) {
        if (auto control = weak.lock()) alive.push_back(std::move(control));
      }
      streams.clear();
    }
    // Runs after the mutex is released, because failing a stream notifies its waiters, and a
    // waiter destroyed by that may run destructors that take the mutex again. The shared pointers
    // keep each control alive until then.
    for (auto& control : alive) control->fail(error);
    for (int side = 0; side < 2; ++side) {
      inbox_ready[side].notify();
      accept_ready[side].notify();
    }
  }
};

namespace {

using State = MemoryLink::State;

// What the opener's end holds until its first write: the peer's end, which
// then goes to the peer's accept queue.
struct PendingAccept {
  // Weak, so that a stream kept after both connections are gone does not keep the link alive.
  std::weak_ptr<MemoryLink> link;
  int to = 0;
  ByteStreamPtr peer_end;

  void announce() {
    auto strong = link.lock();
    if (!strong || !peer_end) return;
    State& state = strong->state();
    {
      std::lock_guard lock(state.mutex);
      if (state.failure) return;
      state.incoming_streams[to].push_back(std::move(peer_end));
    }
    state.accept_ready[to].notify();
  }
};

class MemoryConnection final : public ChannelConnection {
 public:
  MemoryConnection(std::shared_ptr<MemoryLink> link, int side) : link_(std::move(link)), side_(side) {}

  ~MemoryConnection() override { link_->kill(IoError(IoErrorKind::connection_aborted)); }

  AsyncIo<ByteStreamPtr> open_reliable() const override {
    State& state = link_->state();
    auto pending = std::make_shared<PendingAccept>();
    pending->link = link_;
    pending->to = 1 - side_;
    // The callback shares ownership of pending, so the parked peer end lives as long as the
    // opener's end can still announce it. If the opener drops its end without sending, the peer
    // end goes with it and the other side never sees the stream.
    auto pair = memory_stream_pair_announced(state.executor, state.options.stream_capacity,
                                             [pending] { pending->announce(); });
    {
      std::lock_guard lock(state.mutex);
      // Checked under the same lock that registers the stream: either a kill finds the stream in
      // the list, or the open fails here.
      if (state.failure) co_return std::unexpected(*state.failure);
      state.streams.push_back(pair.control);
      ++state.outbound[side_].streams_opened;
    }
    // Must be set before the opener gets its end, since a first write with no peer end parked
    // would announce nothing.
    pending->peer_end = std::move(pair.second);
    co_return std::move(pair.first);
  }

  AsyncIo<ByteStreamPtr> accept_reliable() const override {
    State& state = link_->state();
    for (;;) {
      {
        std::lock_guard lock(state.mutex);
        if (state.failure) {
          state.accept_ready[side_].notify();  // wake the next waiter too
          co_return std::unexpected(*state.failure);
        }
        auto& queue = state.incoming_streams[side_];
        if (!queue.empty()) {
          ByteStreamPtr stream = std::move(queue.front());
          queue.pop_front();
          // The wake-up stores a single permit, so two streams queued before anyone waits leave
          // one permit for both. Whoever takes the first passes the permit on; otherwise a second
          // waiter could sleep beside a non-empty queue.
          if (!queue.empty()) state.accept_ready[side_].notify();
          co_return stream;
        }
      }
      auto ec = co_await state.accept_ready[side_].wait();
      if (ec) co_return std::unexpected(IoError::from_error_code(ec));
    }
  }

  AsyncIo<void> send_unreliable(ByteView datagram) const override {
    State& state = link_->state();
    // Held for the whole body, which contains no co_await, so the coroutine never suspends with
    // the mutex locked.
    std::lock_guard lock(state.mutex);
    if (state.failure) co_return std::unexpected(*state.failure);
    if (datagram.size() > state.options.max_datagram_size) {
      co_return std::unexpected(IoError(IoErrorKind::invalid_input, "datagram is too large for the path"));
    }
    auto& out = state.outbound[side_];
    ++out.sent;
    // Comes before the hold check, so dropped datagrams never enter the backlog. With drop_next at
    // 2, three sends give sent 3 and dropped 2, and only the third goes on.
    if (out.drop_next > 0) {
      --out.drop_next;
      ++out.dropped;
      co_return IoResult<void>{};
    }
    Bytes copy(datagram.begin(), datagram.end());
    if (out.holding) {
      out.held_bytes += copy.size();
      out.held.push_back(std::move(copy));
      co_return IoResult<void>{};
    }
    state.deliver_locked(side_, std::move(copy));
    co_return IoResult<void>{};
  }

  AsyncIo<Bytes> recv_unreliable() const override {
    State& state = link_->state();
    for (;;) {
      {
        std::lock_guard lock(state.mutex);
        if (state.failure) {
          state.inbox_ready[side_].notify();
          co_return std::unexpected(*state.failure);
        }
        auto& inbox = state.inbox[side_];
        if (!inbox.empty()) {
          Bytes datagram = std::move(inbox.front());
          inbox.pop_front();
          if (!inbox.empty()) state.inbox_ready[side_].notify();
          co_return datagram;
        }
      }
      auto ec = co_await state.inbox_ready[side_].wait();
      if (ec) co_return std::unexpected(IoError::from_error_code(ec));
    }
  }

  std::size_t max_unreliable_size() const override {
    State& state = link_->state();
    std::lock_guard lock(state.mutex);
    return state.options.max_datagram_size;
  }

  std::size_t unreliable_backlog() const override {
    State& state = link_->state();
    std::lock_guard lock(state.mutex);
    return state.outbound[side_].held_bytes;
  }

 private:
  std::shared_ptr<MemoryLink> link_;
  int side_;
};

// The enum values equal the side numbers given to the two connections, 0 for a and 1 for b.
int index(MemoryLink::Side side) { return static_cast<int>(side); }

}  // namespace

MemoryLink::MemoryLink(boost::asio::any_io_executor executor, MemoryConnectionOptions options)
    : state_(std::make_unique<State>(std::move(executor), options)) {}

MemoryLink::~MemoryLink() = default;

void MemoryLink::drop_next_datagrams(Side from, std::size_t count) {
  std::lock_guard lock(state_->mutex);
  // Adds to what is left: calls with 2 and then 3 drop the next five.
  state_->outbound[index(from)].drop_next += count;
}

void MemoryLink::hold_datagrams(Side from) {
  std::lock_guard lock(state_->mutex);
  state_->outbound[index(from)].holding = true;
}

void MemoryLink::release_datagrams(Side from) {
  std::lock_guard lock(state_->mutex);
  auto& out = state_->outbound[index(from)];
  out.holding = false;
  while (!out.held.empty()) {
    Bytes datagram = std::move(out.held.front());
    out.held.pop_front();
    // After a kill the held datagrams are discarded and count as neither dropped nor delivered.
    // The lock covers the whole loop, so a new send cannot overtake the held ones.
    if (!state_->failure) state_->deliver_locked(index(from), std::move(datagram));
  }
  out.held_bytes = 0;
}

void MemoryLink::set_max_datagram_size(std::size_t size) {
  std::lock_guard lock(state_->mutex);
  state_->options.max_datagram_size = size;
}

void MemoryLink::kill(const IoError& error) { state_->kill(error); }

bool MemoryLink::killed() const {
  std::lock_guard lock(state_->mutex);
  return state_->failure.has_value();
}

std::uint64_t MemoryLink::datagrams_sent(Side from) const {
  std::lock_guard lock(state_->mutex);
  return state_->outbound[index(from)].sent;
}

std::uint64_t MemoryLink::datagrams_dropped(Side from) const {
  std::lock_guard lock(state_->mutex);
  return state_->outbound[index(from)].dropped;
}

std::uint64_t MemoryLink::datagrams_delivered(Side from) const {
  std::lock_guard lock(state_->mutex);
  return state_->outbound[index(from)].delivered;
}

std::uint64_t MemoryLink::streams_opened(Side from) const {
  std::lock_guard lock(state_->mutex);
  return state_->outbound[index(from)].streams_opened;
}

MemoryConnectionPair memory_connection_pair(boost::asio::any_io_executor executor, MemoryConnectionOptions options) {
  auto link = std::make_shared<MemoryLink>(std::move(executor), options);
  MemoryConnectionPair pair;
  pair.a = std::make_unique<MemoryConnection>(link, 0);
  pair.b = std::make_unique<MemoryConnection>(link, 1);
  pair.link = std::move(link);
  return pair;
}

}  // namespace nivor::channel::testing
