/*
 * Carries out WsStream's operations on a Beast WebSocket, for any socket type a Core can hold.
 * Each operation is a free coroutine that BeastWsStream spawns on the Core's strand, so the
 * WebSocket is touched there whatever executor the caller runs on. The result then travels back
 * through the caller's co_await, with Beast errors turned into IoErrors by ws_error. Cutting and
 * reading the last traffic time go to the Core directly, without a spawn.
 */
#pragma once

// The operations of a Beast WebSocket stream, included once per stream kind.

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "nivor/transport/beast_ws.h"

namespace nivor::transport::beast_ws {

namespace detail {

template <class Ws>
boost::asio::awaitable<channel::IoResult<WsMessage>> read_on(std::shared_ptr<Core<Ws>> core) {
  boost::beast::flat_buffer buffer;
  auto op = core->ws.async_read(buffer, kUseTuple);
  auto [ec, n] = co_await std::move(op);
  if (ec) co_return std::unexpected(ws_error(ec));
  core->heard();
  WsMessage message;
  // got_text describes the message just read, so the kind is taken before another read can start.
  message.kind = core->ws.got_text() ? WsMessageKind::text : WsMessageKind::binary;
  auto data = buffer.cdata();
  const auto* p = static_cast<const std::uint8_t*>(data.data());
  // async_read completes with a whole message, so the buffer holds all of it. The bytes are copied
  // because the buffer ends with this coroutine.
  message.data.assign(p, p + data.size());
  co_return message;
}

template <class Ws>
boost::asio::awaitable<channel::IoResult<void>> write_on(std::shared_ptr<Core<Ws>> core, WsMessageKind kind, ByteView data) {
  // The kind is a setting of the WebSocket, not an argument of the write, so it is set anew for
  // each message. A second write started meanwhile could change it, one reason for the limit of
  // one sending operation. The data is not copied: the caller keeps the bytes alive until the
  // write completes.
  core->ws.binary(kind == WsMessageKind::binary);
  auto op = core->ws.async_write(boost::asio::buffer(data.data(), data.size()), kUseTuple);
  auto [ec, n] = co_await std::move(op);
  if (ec) co_return std::unexpected(ws_error(ec));
  co_return channel::IoResult<void>{};
}

template <class Ws>
boost::asio::awaitable<channel::IoResult<void>> ping_on(std::shared_ptr<Core<Ws>> core) {
  boost::beast::websocket::ping_data payload;
  auto op = core->ws.async_ping(payload, kUseTuple);
  auto [ec] = co_await std::move(op);
  if (ec) co_return std::unexpected(ws_error(ec));
  co_return channel::IoResult<void>{};
}

template <class Ws>
boost::asio::awaitable<channel::IoResult<void>> close_on(std::shared_ptr<Core<Ws>> core) {
  boost::beast::websocket::close_reason reason(boost::beast::websocket::close_code::none);
  auto op = core->ws.async_close(reason, kUseTuple);
  auto [ec] = co_await std::move(op);
  if (ec) co_return std::unexpected(ws_error(ec));
  co_return channel::IoResult<void>{};
}

template <class Ws>
class BeastWsStream final : public WsStream {
 public:
  explicit BeastWsStream(std::shared_ptr<Core<Ws>> core) : core_(std::move(core)) {}
  // Dropped by its owner while none of its operations runs, or at the
  // context's shutdown. A cut() may still be queued on the strand: closing
  // here as well would close the descriptor twice, the second time perhaps
  // after its number went to another file.
  ~BeastWsStream() override { core_->cut(); }

  channel::AsyncIo<WsMessage> read() override {
    // The spawned coroutine gets its own reference to the Core, which therefore outlives the
    // operation even if the stream object goes first.
    auto op = boost::asio::co_spawn(core_->strand, read_on<Ws>(core_), boost::asio::use_awaitable);
    co_return co_await std::move(op);
  }
  channel::AsyncIo<void> write(WsMessageKind kind, ByteView data) override {
    auto op = boost::asio::co_spawn(core_->strand, write_on<Ws>(core_, kind, data), boost::asio::use_awaitable);
    co_return co_await std::move(op);
  }
  channel::AsyncIo<void> ping() override {
    auto op = boost::asio::co_spawn(core_->strand, ping_on<Ws>(core_), boost::asio::use_awaitable);
    co_return co_await std::move(op);
  }
  channel::AsyncIo<void> close() override {
    auto op = boost::asio::co_spawn(core_->strand, close_on<Ws>(core_), boost::asio::use_awaitable);
    co_return co_await std::move(op);
  }
  void cut() override { core_->cut(); }
  std::chrono::steady_clock::time_point last_heard() const override {
    // The Core keeps the instant as a bare steady_clock tick count; it is loaded here without a
    // hop to the strand.
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(core_->last_heard.load()));
  }
  boost::asio::any_io_executor executor() const override { return core_->strand; }

 private:
  std::shared_ptr<Core<Ws>> core_;
};

}  // namespace detail

}  // namespace nivor::transport::beast_ws
