#pragma once

// The in-memory pipe between a relay stream's user and its two relay tasks:
// one bounded byte buffer per direction.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "nivor/sync/notify.h"
#include "nivor/channel/byte_stream.h"

namespace nivor::transport::wss_detail {

// One direction: one task writes, another reads. Thread-safe. Waits are
// cancellable (they fail with the cancellation's error).
class PipeBuffer {
 public:
  explicit PipeBuffer(std::size_t capacity);

  // Some bytes, waiting while empty; 0 once the writing side has closed and
  // everything is read.
  channel::AsyncIo<std::size_t> read(MutableByteView buffer);
  // Takes what fits from `buffers` in order, waiting while full. Fails with
  // kind broken_pipe when the reading side is gone or this side was closed.
  channel::AsyncIo<std::size_t> write(std::span<const ByteView> buffers);
  // The reader reads the end after the bytes already written.
  void close_write();
  // Writes fail from now on; what is buffered is dropped.
  void close_read();

 private:
  std::size_t copy_in(std::span<const ByteView> buffers);
  std::size_t copy_out(MutableByteView buffer);

  std::mutex mutex_;
  const std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> ring_;  // not initialised: only written bytes are read
  std::size_t head_ = 0;  // first unread byte
  std::size_t size_ = 0;  // unread bytes
  bool write_closed_ = false;
  bool read_closed_ = false;
  sync::Notify readable_;  // waited on by the reader only
  sync::Notify writable_;  // waited on by the writer only
};

// The user's end of a relay stream: reads from `inbound`, writes to
// `outbound`. Dropping it closes both directions for the relay tasks.
class RelayStreamEnd final : public channel::ByteStream {
 public:
  RelayStreamEnd(std::shared_ptr<PipeBuffer> inbound, std::shared_ptr<PipeBuffer> outbound)
      : inbound_(std::move(inbound)), outbound_(std::move(outbound)) {}
  ~RelayStreamEnd() override;

  channel::AsyncIo<std::size_t> read(MutableByteView buffer) override;
  channel::AsyncIo<std::size_t> write(ByteView bytes) override;
  channel::AsyncIo<void> flush() override;
  channel::AsyncIo<void> shutdown() override;
  channel::AsyncIo<std::size_t> write_vectored(std::span<const ByteView> buffers) override;
  bool is_write_vectored() const override { return true; }

 private:
  std::shared_ptr<PipeBuffer> inbound_;
  std::shared_ptr<PipeBuffer> outbound_;
};

}  // namespace nivor::transport::wss_detail
