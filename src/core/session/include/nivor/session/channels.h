#pragma once

// The acceptor of the typed channels the peer opens after the control
// channel: it learns each stream's kind from its first record and queues the
// channel for the consumer of that kind.

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "nivor/secure/connection.h"
#include "nivor/sync/async_mutex.h"
#include "nivor/sync/mpsc.h"
#include "nivor/sync/task_set.h"

namespace nivor::session::channels {

// Channels of one kind waiting for their consumer; further ones are dropped,
// so a peer cannot make us hold streams without bound.
inline constexpr std::size_t kQueuedChannelsPerKind = 16;
// Fresh streams whose first record is being awaited at once; the acceptor
// takes no further stream while this many are pending.
inline constexpr std::size_t kPendingFirstRecords = 8;
// How long one fresh stream may take to deliver its first record before it
// alone is dropped.
inline constexpr std::chrono::seconds kFirstRecordTimeout = secure::kFirstRecordTimeout;

class IncomingChannels {
 public:
  // Starts the acceptor on `executor` and returns at once. Dropping the last
  // reference stops it.
  static std::shared_ptr<IncomingChannels> start(boost::asio::any_io_executor executor,
                                                 secure::SecureConnectionPtr connection,
                                                 std::chrono::steady_clock::duration first_record_timeout =
                                                     kFirstRecordTimeout);

  // The next channel of `kind` (3, 4, 10 or 11) in acceptance order. Any
  // other kind fails with Protocol "channel is never accepted"; once the
  // acceptor has ended and the kind's queue is empty, Io connection aborted.
  secure::AsyncSecure<secure::SecureChannel> next(secure::Kind kind);

  IncomingChannels(const IncomingChannels&) = delete;
  IncomingChannels& operator=(const IncomingChannels&) = delete;

  struct Shared;

 private:
  using Queue = sync::mpsc<secure::SecureChannel>;
  struct Slot {
    sync::AsyncMutex lock;
    Queue::Receiver receiver;
  };

  explicit IncomingChannels(boost::asio::any_io_executor executor);

  std::array<Slot, 4> slots_;
  sync::TaskSet tasks_;
};

// The queue (0 to 3) of an accepted kind; -1 for the others.
int queue_of(secure::Kind kind);

}  // namespace nivor::session::channels
