/*
 * Turns a byte stream that delivers pieces of any size into exact-length and fixed-width integer
 * reads, and sends whole messages the other way. Unread bytes lie in buffer_ between begin_ and
 * end_: fill() appends to them and read_exact() consumes them, with the integer readers built on
 * top. A stream error or an early end comes back as a VncError, and bytes taken before it are
 * already consumed.
 */
#include "nivor/protocol_vnc/input_stream.h"

#include <algorithm>
#include <cstring>

namespace nivor::protocol_vnc {

InputStream::InputStream(std::shared_ptr<channel::ByteStream> stream)
    : stream_(std::move(stream)), buffer_(kCapacity) {}

AsyncVnc<void> InputStream::fill() {
  if (begin_ == end_) begin_ = end_ = 0;
  // Unread bytes move to the front only when the tail has no room left; the ranges may overlap,
  // hence memmove. A buffer full of unread bytes would still have no room, so callers must consume
  // first, as read_exact() does.
  if (end_ == buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  auto op = stream_->read(MutableByteView(buffer_.data() + end_, buffer_.size() - end_));
  auto n = co_await std::move(op);
  if (!n) co_return std::unexpected(VncError::io(n.error()));
  if (*n == 0) co_return std::unexpected(VncError::io(IoError(IoErrorKind::unexpected_eof)));
  end_ += *n;
  co_return VncResult<void>{};
}

AsyncVnc<void> InputStream::read_exact(MutableByteView out) {
  std::size_t done = std::min(out.size(), buffered());
  if (done > 0) {
    std::memcpy(out.data(), buffer_.data() + begin_, done);
    begin_ += done;
  }
  // What the buffer cannot hold goes straight into the caller's memory.
  while (out.size() - done >= kCapacity / 2) {
    // Getting here means the buffer has been drained, so reading past it keeps the bytes in order.
    auto op = stream_->read(out.subspan(done));
    auto n = co_await std::move(op);
    if (!n) co_return std::unexpected(VncError::io(n.error()));
    if (*n == 0) co_return std::unexpected(VncError::io(IoError(IoErrorKind::unexpected_eof)));
    done += *n;
  }
  // The remainder is under half the capacity, so it goes through the buffer, where one stream read
  // can also fetch bytes for later calls. A fill may bring too little, hence the loop.
  while (done < out.size()) {
    auto op = fill();
    auto filled = co_await std::move(op);
    if (!filled) co_return std::unexpected(filled.error());
    const std::size_t take = std::min(out.size() - done, buffered());
    std::memcpy(out.data() + done, buffer_.data() + begin_, take);
    begin_ += take;
    done += take;
  }
  co_return VncResult<void>{};
}

AsyncVnc<std::uint8_t> InputStream::u8() {
  std::uint8_t b[1];
  auto op = read_exact(b);
  auto r = co_await std::move(op);
  if (!r) co_return std::unexpected(r.error());
  co_return b[0];
}

AsyncVnc<std::uint16_t> InputStream::u16() {
  std::uint8_t b[2];
  auto op = read_exact(b);
  auto r = co_await std::move(op);
  if (!r) co_return std::unexpected(r.error());
  co_return get_be16(b);
}

AsyncVnc<std::uint32_t> InputStream::u32() {
  std::uint8_t b[4];
  auto op = read_exact(b);
  auto r = co_await std::move(op);
  if (!r) co_return std::unexpected(r.error());
  co_return get_be32(b);
}

AsyncVnc<void> send_message(channel::ByteStream& stream, ByteView bytes) {
  auto write = channel::write_all(stream, bytes);
  auto written = co_await std::move(write);
  if (!written) co_return std::unexpected(VncError::io(written.error()));
  auto flush = stream.flush();
  auto flushed = co_await std::move(flush);
  if (!flushed) co_return std::unexpected(VncError::io(flushed.error()));
  co_return VncResult<void>{};
}

}  // namespace nivor::protocol_vnc
