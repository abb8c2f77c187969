/*
 * Wraps a TCP socket as a channel::ByteStream; make_tcp_stream takes over the socket and returns
 * the wrapper. A read or write starts one Asio operation, awaits its result as a tuple and turns
 * an error code into an IoError, so failures come back as values. Either may move fewer bytes than
 * asked for, and the caller carries on from the returned count.
 */
#include "nivor/transport/tcp_stream.h"

#include <algorithm>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/sync/use_tuple.h"

namespace nivor::transport {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

using sync::kUseTuple;

// Asio hands at most this many buffers to one writev.
constexpr std::size_t kMaxWriteBuffers = 64;

// The non-empty buffers of a vectored write, as many as one writev takes.
std::vector<asio::const_buffer> gather(std::span<const ByteView> parts) {
  std::vector<asio::const_buffer> out;
  out.reserve(std::min(parts.size(), kMaxWriteBuffers));
  for (const auto& part : parts) {
    // Skipped before the limit is checked, so empty parts take none of the 64 places: of 70
    // non-empty parts the first 64 are gathered, and the returned count covers those at most.
    if (part.empty()) continue;
    if (out.size() == kMaxWriteBuffers) break;
    out.push_back(asio::buffer(part.data(), part.size()));
  }
  return out;
}

class TcpStream final : public channel::ByteStream {
 public:
  explicit TcpStream(tcp::socket socket) : socket_(std::move(socket)) {}

  channel::AsyncIo<std::size_t> read(MutableByteView buffer) override {
    if (buffer.empty()) co_return std::size_t{0};
    auto op = socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), kUseTuple);
    auto [ec, n] = co_await std::move(op);
    // The peer's orderly close becomes a count of 0, so 0 for a non-empty buffer means the end of
    // the stream.
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return std::unexpected(IoError::from_error_code(ec));
    co_return n;
  }

  channel::AsyncIo<std::size_t> write(ByteView bytes) override {
    if (bytes.empty()) co_return std::size_t{0};
    auto op = socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()), kUseTuple);
    auto [ec, n] = co_await std::move(op);
    if (ec) co_return std::unexpected(IoError::from_error_code(ec));
    co_return n;
  }

  // This class buffers nothing, so there is nothing to push out.
  channel::AsyncIo<void> flush() override { co_return channel::IoResult<void>{}; }

  channel::AsyncIo<void> shutdown() override {
    boost::system::error_code ec;
    // Ends the sending direction alone; data from the peer can still be read.
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return std::unexpected(IoError::from_error_code(ec));
    co_return channel::IoResult<void>{};
  }

  channel::AsyncIo<std::size_t> write_vectored(std::span<const ByteView> buffers) override {
    std::vector<asio::const_buffer> gathered = gather(buffers);
    auto op = socket_.async_write_some(gathered, kUseTuple);
    auto [ec, n] = co_await std::move(op);
    if (ec) co_return std::unexpected(IoError::from_error_code(ec));
    co_return n;
  }

  bool is_write_vectored() const override { return true; }

 private:
  tcp::socket socket_;
};

}  // namespace

channel::ByteStreamPtr make_tcp_stream(tcp::socket socket) { return std::make_unique<TcpStream>(std::move(socket)); }

}  // namespace nivor::transport
