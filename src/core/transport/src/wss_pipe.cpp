/*
 * Bounded byte rings carry data between a relay stream's user and its relay tasks. Reads and
 * writes copy under the mutex, then wake the other side or, having moved nothing, wait unlocked
 * and check the state again. The user's end reads one ring, writes the other, and closes both when
 * destroyed.
 */
#include "wss_pipe.h"

#include <algorithm>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nivor::transport::wss_detail {

namespace {

namespace asio = boost::asio;

IoError closed_pipe() { return IoError(IoErrorKind::broken_pipe, "the relay stream is closed"); }

}  // namespace

PipeBuffer::PipeBuffer(std::size_t capacity)
    : capacity_(capacity), ring_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)) {}

// Caller holds the mutex. Each pass copies one contiguous run. With capacity 8, head_ 6 and size_
// 1, five bytes go in as one at index 7 and four from index 0.
std::size_t PipeBuffer::copy_in(std::span<const ByteView> buffers) {
  const std::size_t capacity = capacity_;
  std::size_t taken = 0;
  for (ByteView buffer : buffers) {
    while (!buffer.empty() && size_ < capacity) {
      const std::size_t tail = (head_ + size_) % capacity;
      const std::size_t n = std::min({buffer.size(), capacity - size_, capacity - tail});
      std::memcpy(ring_.get() + tail, buffer.data(), n);
      size_ += n;
      taken += n;
      buffer = buffer.subspan(n);
    }
    if (size_ == capacity) break;
  }
  return taken;
}

std::size_t PipeBuffer::copy_out(MutableByteView buffer) {
  const std::size_t capacity = capacity_;
  std::size_t given = 0;
  while (given < buffer.size() && size_ > 0) {
    const std::size_t n = std::min({buffer.size() - given, size_, capacity - head_});
    std::memcpy(buffer.data() + given, ring_.get() + head_, n);
    head_ = (head_ + n) % capacity;
    size_ -= n;
    given += n;
  }
  // Restarting at 0 lets the next write run unsplit up to the full capacity.
  if (size_ == 0) head_ = 0;
  return given;
}

channel::AsyncIo<std::size_t> PipeBuffer::read(MutableByteView buffer) {
  for (;;) {
    std::size_t given = 0;
    {
      std::lock_guard lock(mutex_);
      // Without this an empty buffer would wait although bytes are ready, as copy_out would give
      // 0.
      if (buffer.empty()) co_return std::size_t{0};
      if (size_ > 0) {
        given = copy_out(buffer);
      } else if (write_closed_) {
        co_return std::size_t{0};
      }
    }
    if (given > 0) {
      writable_.notify_one();
      co_return given;
    }
    auto waiting = readable_.notified(asio::as_tuple(asio::use_awaitable));
    auto [ec] = co_await std::move(waiting);
    if (ec) co_return std::unexpected(IoError::from_error_code(ec));
  }
}

channel::AsyncIo<std::size_t> PipeBuffer::write(std::span<const ByteView> buffers) {
  std::size_t wanted = 0;
  for (ByteView buffer : buffers) wanted += buffer.size();
  for (;;) {
    std::size_t taken = 0;
    {
      std::lock_guard lock(mutex_);
      if (read_closed_ || write_closed_) co_return std::unexpected(closed_pipe());
      // Nothing to take would look like a full ring and wait; a closed pipe still fails first.
      if (wanted == 0) co_return std::size_t{0};
      taken = copy_in(buffers);
    }
    if (taken > 0) {
      readable_.notify_one();
      co_return taken;
    }
    auto waiting = writable_.notified(asio::as_tuple(asio::use_awaitable));
    auto [ec] = co_await std::move(waiting);
    if (ec) co_return std::unexpected(IoError::from_error_code(ec));
  }
}

void PipeBuffer::close_write() {
  {
    std::lock_guard lock(mutex_);
    if (write_closed_) return;
    write_closed_ = true;
  }
  readable_.notify_one();
}

void PipeBuffer::close_read() {
  {
    std::lock_guard lock(mutex_);
    if (read_closed_) return;
    read_closed_ = true;
    // Writes check read_closed_ under the same mutex, so nothing refills the ring after this.
    size_ = 0;
    head_ = 0;
  }
  writable_.notify_one();
}

// Bytes already written outbound stay readable for the relay task; unread inbound ones are
// dropped.
RelayStreamEnd::~RelayStreamEnd() {
  outbound_->close_write();
  inbound_->close_read();
}

channel::AsyncIo<std::size_t> RelayStreamEnd::read(MutableByteView buffer) { return inbound_->read(buffer); }

channel::AsyncIo<std::size_t> RelayStreamEnd::write(ByteView bytes) {
  // The span passed on points at this array, so this coroutine awaits the write itself to keep the
  // array alive. write_vectored hands its caller's span straight on, so there the caller must keep
  // it valid.
  const ByteView one[1] = {bytes};
  auto writing = outbound_->write(one);
  co_return co_await std::move(writing);
}

channel::AsyncIo<void> RelayStreamEnd::flush() { co_return channel::IoResult<void>{}; }

channel::AsyncIo<void> RelayStreamEnd::shutdown() {
  outbound_->close_write();
  co_return channel::IoResult<void>{};
}

channel::AsyncIo<std::size_t> RelayStreamEnd::write_vectored(std::span<const ByteView> buffers) {
  return outbound_->write(buffers);
}

}  // namespace nivor::transport::wss_detail
