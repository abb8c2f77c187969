#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "nivor/channel/testing/memory_stream.h"
#include "wakeup.h"

namespace nivor::channel::testing {

// One direction of an in-memory stream.
struct MemoryStreamControl::Pipe {
  Pipe(boost::asio::any_io_executor executor, std::size_t capacity)
      : capacity(capacity), readable(executor), writable(executor) {}

  std::mutex mutex;
  Bytes data;              // unread bytes are data[start..]
  std::size_t start = 0;
  std::size_t capacity;
  bool write_closed = false;  // the writing end shut down or was dropped
  bool read_closed = false;   // the reading end was dropped
  std::optional<IoError> failure;
  std::uint64_t bytes_written = 0;
  std::uint64_t reads = 0;
  Wakeup readable;
  Wakeup writable;
};

// A stream pair whose first end calls `on_first_send` once, after its first
// write that takes bytes or its shutdown, outside every lock.
MemoryStreamPair memory_stream_pair_announced(boost::asio::any_io_executor executor, std::size_t capacity,
                                              std::function<void()> on_first_send);

}  // namespace nivor::channel::testing
