#pragma once

#include <cstddef>

#include "nivor/channel/byte_stream.h"

namespace nivor::channel {

// One media path to one peer: reliable bidirectional streams plus unreliable
// datagrams. Implemented by the QUIC path and the WebSocket relay path.
//
// Created by its implementation, then owned by exactly one secure connection.
// Every operation may run from any task or thread, several at a time; an
// asynchronous operation must not outlive the connection. There is no close:
// destroying the connection ends the path, and the streams it gave out then
// read their end or fail. Failures are reported, never retried.
class ChannelConnection {
 public:
  virtual ~ChannelConnection() = default;

  // A new stream to the peer. The peer learns of it when something sent on it
  // arrives.
  virtual AsyncIo<ByteStreamPtr> open_reliable() const = 0;
  // The next stream the peer opened; each is given exactly once.
  virtual AsyncIo<ByteStreamPtr> accept_reliable() const = 0;
  // Sends one datagram, received whole or not at all. A datagram the path
  // cannot take now may be dropped while the call still succeeds. Never waits
  // for the network; waits for queue space at most as long as the
  // implementation allows.
  virtual AsyncIo<void> send_unreliable(ByteView datagram) const = 0;
  // The next datagram from the peer, as a fresh copy.
  virtual AsyncIo<Bytes> recv_unreliable() const = 0;
  // The largest datagram send_unreliable takes now, in bytes; 0 when the path
  // cannot carry datagrams. Never waits.
  virtual std::size_t max_unreliable_size() const = 0;
  // Datagram bytes accepted and not yet handed to the network. Never waits.
  virtual std::size_t unreliable_backlog() const = 0;
};

using ChannelConnectionPtr = std::unique_ptr<ChannelConnection>;

}  // namespace nivor::channel
