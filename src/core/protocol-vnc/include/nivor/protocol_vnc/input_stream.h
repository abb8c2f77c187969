#pragma once

// The read half of an RFB connection with a read-ahead buffer, so the many
// small fields of the protocol do not each cost a system call. Large reads
// go straight into the caller's memory once the buffer is drained.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "nivor/base/bytes.h"
#include "nivor/channel/byte_stream.h"
#include "nivor/protocol_vnc/error.h"

namespace nivor::protocol_vnc {

template <class T>
using AsyncVnc = boost::asio::awaitable<VncResult<T>>;

class InputStream {
 public:
  // Bytes read ahead at most.
  static constexpr std::size_t kCapacity = 64 * 1024;

  explicit InputStream(std::shared_ptr<channel::ByteStream> stream);

  // Fills `out`; the stream ending first is an I/O error (unexpected end).
  AsyncVnc<void> read_exact(MutableByteView out);

  AsyncVnc<std::uint8_t> u8();
  AsyncVnc<std::uint16_t> u16();
  AsyncVnc<std::uint32_t> u32();

  std::size_t buffered() const { return end_ - begin_; }
  const std::shared_ptr<channel::ByteStream>& stream() const { return stream_; }

 private:
  // Reads once into the free part of the buffer.
  AsyncVnc<void> fill();

  std::shared_ptr<channel::ByteStream> stream_;
  Bytes buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Writes all of `bytes` and flushes.
AsyncVnc<void> send_message(channel::ByteStream& stream, ByteView bytes);

}  // namespace nivor::protocol_vnc
