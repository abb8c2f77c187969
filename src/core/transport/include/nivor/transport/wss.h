#pragma once

// The WebSocket relay media path: reliable streams and datagrams multiplexed
// over one WebSocket that a relay pairs with the peer's.
//
//   WssConnectOptions options;
//   options.websocket.extra_ca_pem = ca_pem;   // optional extra trust anchor
//   IoResult<WssConnectionPtr> path = co_await WssConnection::connect(relay.wss_url, ticket, WssSide::viewer, options);
//   ChannelConnectionPtr connection = std::move(*path);
//
// Every binary WebSocket message after the ticket handshake is one frame:
// kind (1 byte: 0 data, 1 end, 2 datagram), stream id (4 bytes, big-endian;
// 0 in datagram frames), payload. The sharer (side 0) numbers its streams
// 1, 3, 5, ...; the viewer (side 1) 2, 4, 6, ... A stream becomes known to the
// peer with its first data frame; an end frame ends one direction.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "nivor/base/bytes.h"
#include "nivor/sync/async_mutex.h"
#include "nivor/sync/mpsc.h"
#include "nivor/channel/channel_connection.h"
#include "nivor/transport/ws_connect.h"

namespace nivor::transport {

// Which end of the path this is; decides the parity of stream ids.
enum class WssSide : std::uint8_t {
  sharer = 0,  // opens odd ids, accepts even ones
  viewer = 1,  // opens even ids, accepts odd ones
};

enum class WssFrameKind : std::uint8_t { data = 0, end = 1, datagram = 2 };

inline constexpr std::size_t kWssFrameHeader = 5;
// The relay's answer to the ticket once both sides are there.
inline constexpr std::uint8_t kWssReady = 0x01;
inline constexpr std::size_t kWssMaxDatagram = 1200;
// Frames this side has queued for the WebSocket, of every stream and datagram.
inline constexpr std::size_t kWssFrameQueue = 16;
inline constexpr std::size_t kWssDatagramQueue = 4096;
// Bytes buffered per direction between a stream's user and its relay tasks.
inline constexpr std::size_t kWssPipeCapacity = 64 * 1024;
// The largest payload this side puts in one data frame.
inline constexpr std::size_t kWssMaxDataPayload = 16 * 1024;
// A new peer stream is admitted while fewer than this many are open.
inline constexpr std::size_t kWssMaxPeerStreams = 100;
// Received stream data not yet in the streams' pipes, all streams together.
inline constexpr std::uint32_t kWssMaxUndelivered = 8 * 1024 * 1024;
// How long send_unreliable waits for room in the frame queue before dropping.
inline constexpr std::chrono::milliseconds kWssDatagramWait{250};
inline constexpr std::chrono::seconds kWssReadyTimeout{30};

// One frame: kind, id, payload.
Bytes wss_frame(WssFrameKind kind, std::uint32_t id, ByteView payload);

struct WssConnectOptions {
  // Trust anchor and bound of the WebSocket connect itself.
  WsConnectOptions websocket;
  // From the ticket sent to the relay's ready byte.
  std::chrono::steady_clock::duration ready_timeout = kWssReadyTimeout;
};

class WssConnection;
using WssConnectionPtr = std::unique_ptr<WssConnection>;

// One media path through a WebSocket relay.
//
// A reader task and a writer task run from construction until the
// connection is destroyed (or the WebSocket fails); each stream has a send
// task and a delivery task of its own. None of them refers to the
// connection object, so destroying it never waits: it cuts the WebSocket and
// closes the frame queue, both tasks then end, and the streams given out
// read their end. Operations may be called from any thread, several at a
// time.
//
// When reading stops (the WebSocket ended or the peer broke the framing),
// every stream reads its end after its queued data, and recv_unreliable and
// accept_reliable fail with kind connection_aborted once their queues are
// empty.
class WssConnection final : public channel::ChannelConnection {
 public:
  // Opens the WebSocket (wss with TLS, or ws to loopback), sends the ticket
  // and waits for the relay's ready byte. Errors: an unusable URL, TLS,
  // handshake or ticket send failure is kind other (a name without address
  // is invalid_input, a failed TCP connect keeps its own kind); no answer
  // within options.ready_timeout is timed_out; any answer but the single
  // byte 0x01, or the end of the connection, is connection_refused.
  // Cancelling the caller does not stop it: it ends within the WebSocket
  // connect bound plus ready_timeout, and a connection no longer wanted is
  // simply dropped.
  static channel::AsyncIo<WssConnectionPtr> connect(std::string url, Bytes ticket, WssSide side,
                                           WssConnectOptions options = {});

  // Builds the path on a WebSocket whose ticket handshake is done and starts
  // its tasks on the WebSocket's executor.
  static WssConnectionPtr from_socket(WsStreamPtr websocket, WssSide side);

  ~WssConnection() override;
  WssConnection(const WssConnection&) = delete;
  WssConnection& operator=(const WssConnection&) = delete;

  // Never fails and sends nothing: the peer learns of the stream from its
  // first data frame.
  channel::AsyncIo<channel::ByteStreamPtr> open_reliable() const override;
  channel::AsyncIo<channel::ByteStreamPtr> accept_reliable() const override;
  // At most kWssMaxDatagram bytes, else kind invalid_input. Waits at most
  // kWssDatagramWait for frame queue room, then drops the datagram and
  // succeeds. Kind connection_aborted once the writer has stopped.
  channel::AsyncIo<void> send_unreliable(ByteView datagram) const override;
  channel::AsyncIo<Bytes> recv_unreliable() const override;
  std::size_t max_unreliable_size() const override { return kWssMaxDatagram; }
  // Bytes of datagram frames (payload plus header) queued and not yet
  // written to the WebSocket.
  std::size_t unreliable_backlog() const override;

  struct Shared;

 private:
  WssConnection(std::shared_ptr<WsStream> websocket, WssSide side, boost::asio::any_io_executor executor);

  static WssConnectionPtr start(std::shared_ptr<WsStream> websocket, WssSide side,
                                boost::asio::any_io_executor executor);

  std::shared_ptr<WsStream> websocket_;  // kept to cut it on destruction
  std::shared_ptr<Shared> shared_;
  // Streams the peer opened, in order; closes when reading stops.
  mutable sync::MpscReceiver<channel::ByteStreamPtr> incoming_;
  mutable sync::AsyncMutex incoming_lock_;
  mutable sync::MpscReceiver<Bytes> datagrams_;
  mutable sync::AsyncMutex datagrams_lock_;
  // The writer's end of the frame queue, kept to close it on destruction.
  std::shared_ptr<sync::MpscReceiver<Bytes>> frames_;
  mutable std::atomic<std::uint32_t> next_id_;
};

}  // namespace nivor::transport
