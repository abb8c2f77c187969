#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "nivor/base/bytes.h"
#include "nivor/base/io_error.h"

namespace nivor::channel {

template <class T>
using IoResult = std::expected<T, IoError>;

template <class T>
using AsyncIo = boost::asio::awaitable<IoResult<T>>;

// One reliable, ordered, bidirectional byte stream.
//
// Owned through a unique_ptr. One reader and one writer may use it at the same
// time from two tasks (the "split" halves); the stream ends when its owner drops
// it. Buffers passed in must stay alive until the operation completes.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Fills part of `buffer`; 0 bytes read means the peer ended its sending side.
  virtual AsyncIo<std::size_t> read(MutableByteView buffer) = 0;
  // Takes some of `bytes`; gives how many were taken.
  virtual AsyncIo<std::size_t> write(ByteView bytes) = 0;
  // Pushes out whatever this side still buffers.
  virtual AsyncIo<void> flush() = 0;
  // Ends this side's sending direction; the peer reads the end after the bytes
  // already written.
  virtual AsyncIo<void> shutdown() = 0;
  // Takes bytes from several buffers in order; gives how many were taken.
  virtual AsyncIo<std::size_t> write_vectored(std::span<const ByteView> buffers) = 0;
  virtual bool is_write_vectored() const = 0;
};

using ByteStreamPtr = std::unique_ptr<ByteStream>;

// Writes all of `bytes`; a write that takes nothing is kind write_zero.
AsyncIo<void> write_all(ByteStream& stream, ByteView bytes);
// Fills all of `buffer`; an end of stream first is kind unexpected_eof.
AsyncIo<void> read_exact(ByteStream& stream, MutableByteView buffer);

}  // namespace nivor::channel
