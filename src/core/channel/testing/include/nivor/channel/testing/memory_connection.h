#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "nivor/channel/channel_connection.h"
#include "nivor/channel/testing/memory_stream.h"

namespace nivor::channel::testing {

struct MemoryConnectionOptions {
  // The largest datagram send_unreliable takes; larger ones fail with kind
  // invalid_input.
  std::size_t max_datagram_size = 1200;
  // Datagrams waiting to be received per side; further ones are dropped.
  std::size_t datagram_queue_limit = 4096;
  // Bytes buffered per direction of each reliable stream.
  std::size_t stream_capacity = kDefaultPipeCapacity;
};

// The medium between the two ends of an in-memory media path, with the knobs
// that tests turn to script loss, backlog and failure. Thread-safe.
class MemoryLink {
 public:
  enum class Side { a = 0, b = 1 };

  MemoryLink(boost::asio::any_io_executor executor, MemoryConnectionOptions options);
  ~MemoryLink();

  // The next `count` datagrams sent from `from` vanish; their sends succeed.
  void drop_next_datagrams(Side from, std::size_t count);
  // Datagrams sent from `from` wait, counted in that side's
  // unreliable_backlog, until released.
  void hold_datagrams(Side from);
  // Delivers the held datagrams of `from` in order and stops holding.
  void release_datagrams(Side from);
  void set_max_datagram_size(std::size_t size);
  // Ends the path: every pending and later operation of both ends and of
  // every stream they gave out fails with `error`.
  void kill(const IoError& error = IoError(IoErrorKind::connection_aborted));
  bool killed() const;

  std::uint64_t datagrams_sent(Side from) const;
  std::uint64_t datagrams_dropped(Side from) const;
  std::uint64_t datagrams_delivered(Side from) const;
  // Streams opened from `from` so far.
  std::uint64_t streams_opened(Side from) const;

  // The shared state behind the knobs; for the connection ends.
  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

struct MemoryConnectionPair {
  ChannelConnectionPtr a;
  ChannelConnectionPtr b;
  std::shared_ptr<MemoryLink> link;
};

// Two ends of one in-memory media path. A stream opened at one end reaches the
// other end's accept_reliable once something is written on it (or it is shut
// down). Destroying either end kills the link with kind connection_aborted.
MemoryConnectionPair memory_connection_pair(boost::asio::any_io_executor executor,
                                            MemoryConnectionOptions options = {});

}  // namespace nivor::channel::testing
