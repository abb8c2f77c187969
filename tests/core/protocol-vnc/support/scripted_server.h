#pragma once

// Test side of RFB: a server on loopback that plays a script against one
// client (blocking sockets on its own thread), and an encoder of ZRLE
// rectangles that shares one deflate stream across them the way a server does.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nivor/base/bytes.h"

namespace nivor::protocol_vnc::testing {

// Generous: a loaded machine under the sanitizers.
inline constexpr int kPeerWaitMs = 30'000;

// The server's end of one connection.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  void send(ByteView bytes);
  void send(std::string_view text) { send(as_bytes(text)); }
  // Exactly n bytes; fewer when the client closed or kPeerWaitMs passed.
  Bytes recv(std::size_t n);
  // Waits until the client closes (true) or kPeerWaitMs passes.
  bool wait_closed();
  void close();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Listens on 127.0.0.1 (port 0) and runs `script` for the first connection.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<void(Peer&)> script);
  ~ScriptedServer();  // waits for the script
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return port_; }
  void join();

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Big-endian helpers for scripts.
Bytes be16(std::uint16_t v);
Bytes be32(std::uint32_t v);
Bytes cat(std::initializer_list<Bytes> parts);

// The usual server side up to ServerInit: version 3.8, security None, then
// the client's ClientInit, ServerInit of that size and name, and the client's
// SetPixelFormat and SetEncodings.
void accept_without_sign_in(Peer& peer, std::uint16_t width, std::uint16_t height, std::string_view name = "desk");
inline constexpr std::size_t kClientSetupBytes = 20 + 4 + 5 * 4;

// One ZRLE tile in the encoder's terms: the sub-encoding byte and its body.
struct Tile {
  std::uint8_t sub = 0;
  Bytes body;
};

// Packs tiles with one deflate stream for a whole connection.
class ZrleEncoder {
 public:
  ZrleEncoder();
  ~ZrleEncoder();
  // The compressed payload (sync-flushed) of the tiles' bytes.
  Bytes compress(ByteView raw);
  // The stream ends here (what a broken server might do).
  Bytes finish(ByteView raw);

 private:
  struct State;
  State* state_;
};

// The raw (inflated) bytes of tiles in order.
Bytes tiles_bytes(const std::vector<Tile>& tiles);

// A FramebufferUpdate header and one rectangle header.
Bytes update_header(std::uint16_t rects);
Bytes rect_header(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::int32_t encoding);

}  // namespace nivor::protocol_vnc::testing

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "nivor/channel/byte_stream.h"

namespace nivor::protocol_vnc::testing {

// A stream whose reads give fixed bytes, at most `chunk` at a time, then the
// end; writes are recorded.
class FixedStream final : public channel::ByteStream {
 public:
  explicit FixedStream(Bytes input, std::size_t chunk = 1 << 20) : input_(std::move(input)), chunk_(chunk) {}
  channel::AsyncIo<std::size_t> read(MutableByteView buffer) override;
  channel::AsyncIo<std::size_t> write(ByteView bytes) override;
  channel::AsyncIo<void> flush() override;
  channel::AsyncIo<void> shutdown() override;
  channel::AsyncIo<std::size_t> write_vectored(std::span<const ByteView> buffers) override;
  bool is_write_vectored() const override { return false; }

  Bytes written;

 private:
  Bytes input_;
  std::size_t at_ = 0;
  std::size_t chunk_;
};

// Runs one coroutine to its end on a fresh io_context.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  auto future = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
  context.run();
  return future.get();
}

}  // namespace nivor::protocol_vnc::testing
