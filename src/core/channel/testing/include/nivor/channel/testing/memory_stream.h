#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "nivor/channel/byte_stream.h"

namespace nivor::channel::testing {

// Bytes one direction of an in-memory stream buffers before a write waits.
inline constexpr std::size_t kDefaultPipeCapacity = 256 * 1024;

// The shared state of one in-memory stream pair: a bounded byte pipe per
// direction. Thread-safe; outlives both ends while a test holds it.
class MemoryStreamControl {
 public:
  MemoryStreamControl(boost::asio::any_io_executor executor, std::size_t capacity);
  ~MemoryStreamControl();

  // Makes every pending and later operation on both ends fail with `error`,
  // the way a media path that died fails its streams.
  void fail(const IoError& error);
  // Bytes written so far by the first end (to the second) and by the second.
  std::uint64_t bytes_from_first() const;
  std::uint64_t bytes_from_second() const;
  // Read calls made so far on the first and on the second end.
  std::uint64_t reads_by_first() const;
  std::uint64_t reads_by_second() const;

  // One direction's pipe (0: first to second, 1: second to first); for the
  // stream ends and the connection pair built on them.
  struct Pipe;
  Pipe& pipe(int from) { return *pipes_[from]; }

 private:
  std::unique_ptr<Pipe> pipes_[2];
};

struct MemoryStreamPair {
  ByteStreamPtr first;
  ByteStreamPtr second;
  std::shared_ptr<MemoryStreamControl> control;
};

// Two connected ends: what one writes the other reads, in order. Dropping an
// end, or shutting it down, makes the other read the end of the stream after
// the bytes already written; writing towards a dropped end fails with kind
// broken_pipe. Waits are cancellable (they end with the cancellation's error).
// Wake-ups are dispatched through `executor`.
MemoryStreamPair memory_stream_pair(boost::asio::any_io_executor executor,
                                    std::size_t capacity = kDefaultPipeCapacity);

}  // namespace nivor::channel::testing
