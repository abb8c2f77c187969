#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "nivor/base/bytes.h"
#include "nivor/secure/error.h"
#include "nivor/secure/session.h"
#include "nivor/channel/byte_stream.h"
#include "nivor/channel/channel_connection.h"

namespace nivor::secure {

// Payload bytes one record carries at most.
inline constexpr std::size_t kMaxRecordPayload = 16'383;
// The largest sealed packet a reader takes from a record's length field.
inline constexpr std::size_t kMaxRecordLength = kMaxRecordPayload + kRecordOverhead;  // 16,416
// How long accept() waits for the first record of a stream the peer opened.
inline constexpr std::chrono::seconds kFirstRecordTimeout{10};

// Seals one record under `counter` and gives its 2-byte big-endian length
// followed by the packet. The counter moves on once the seal succeeded, even
// when the packet is then refused as too large for the length field.
SecureResult<Bytes> sealed_record(SecureSession& session, Kind kind, std::uint64_t& counter, ByteView payload);
// Reads one record's length and the packet it announces; gives the packet.
// A length above 16,416 fails with "record is too large" before reading on.
AsyncSecure<Bytes> read_record(channel::ByteStream& stream);
// Reads exactly `n` bytes; an early end of the stream is an Io error.
AsyncSecure<Bytes> recv_bytes(channel::ByteStream& stream, std::size_t n);

// The reading half of a channel. Used by one task at a time.
class SecureReader {
 public:
  SecureReader(std::shared_ptr<channel::ByteStream> stream, SecureSessionPtr session, Kind kind,
               std::uint64_t recv_counter);

  // The payload of the next non-empty record. Any failure (end of stream as
  // Io, a record that fails its checks as Rejected) leaves the reader of no
  // further use.
  AsyncSecure<Bytes> recv();

  Kind kind() const { return kind_; }
  std::uint64_t recv_counter() const { return recv_counter_; }

 private:
  std::shared_ptr<channel::ByteStream> stream_;
  SecureSessionPtr session_;
  Kind kind_;
  std::uint64_t recv_counter_;
};

// The writing half of a channel. Several tasks may call send() on one writer
// at the same time: each send holds the writer for the whole payload, so the
// records of one payload go out back to back with rising nonces. Once a send
// has failed, every later send fails with the same error, since the peer's
// stream may hold part of a message.
class SecureWriter {
 public:
  SecureWriter(std::shared_ptr<channel::ByteStream> stream, SecureSessionPtr session, Kind kind,
               std::uint64_t send_counter);
  ~SecureWriter();
  SecureWriter(SecureWriter&&) noexcept;
  SecureWriter& operator=(SecureWriter&&) noexcept;

  // Sends `payload` as consecutive records of at most 16,383 bytes, then
  // flushes. An empty payload writes no record and only flushes.
  AsyncSecure<void> send(ByteView payload);

  Kind kind() const;
  // The counter of the next record; meaningful while no send runs.
  std::uint64_t send_counter() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One reliable stream of the media path carrying sealed records of one kind.
class SecureChannel {
 public:
  SecureChannel(channel::ByteStreamPtr stream, SecureSessionPtr session, Kind kind, std::uint64_t send_counter,
                std::uint64_t recv_counter);

  Kind kind() const { return kind_; }
  std::uint64_t send_counter() const { return send_counter_; }
  std::uint64_t recv_counter() const { return recv_counter_; }

  // Seals one record with this channel's kind and counter, writes it whole
  // and flushes.
  AsyncSecure<void> send_record(ByteView payload);

  // Gives the two halves, which share the stream and the session; the stream
  // ends when both are gone.
  std::pair<SecureReader, SecureWriter> split() &&;

 private:
  channel::ByteStreamPtr stream_;
  SecureSessionPtr session_;
  Kind kind_;
  std::uint64_t send_counter_;
  std::uint64_t recv_counter_;
};

class SecureConnection;
using SecureConnectionPtr = std::shared_ptr<SecureConnection>;

// The first channel the peer opened on a fresh media path, with the
// connection it arrived on.
struct AcceptedConnection {
  SecureConnectionPtr connection;
  SecureChannel channel;
  Kind kind;
};

// A media path together with the pair's session: typed sealed channels on its
// streams and sealed datagrams on its datagrams.
//
// Shared by reference count among a session's tasks; owns the media path.
// Every operation may run from any task at the same time.
class SecureConnection {
 public:
  // `first_record_timeout` bounds accept()'s wait for a stream's first record.
  SecureConnection(std::shared_ptr<const channel::ChannelConnection> media_path, SecureSessionPtr session,
                   std::chrono::steady_clock::duration first_record_timeout = kFirstRecordTimeout);
  SecureConnection(channel::ChannelConnectionPtr media_path, SecureSessionPtr session,
                   std::chrono::steady_clock::duration first_record_timeout = kFirstRecordTimeout);

  // Waits for the peer's first stream on `media_path` and gives a new
  // connection with that stream's channel.
  static AsyncSecure<AcceptedConnection> accept(
      std::shared_ptr<const channel::ChannelConnection> media_path, SecureSessionPtr session,
      std::chrono::steady_clock::duration first_record_timeout = kFirstRecordTimeout);

  // Opens a new stream and announces `kind` on it with an empty record.
  AsyncSecure<SecureChannel> open(Kind kind) const;
  // The next stream the peer opens, its kind learnt from its first record.
  // Streams announcing a kind outside 1 to 11 are dropped and the wait goes
  // on. A stream whose first record fails its checks, or does not arrive
  // within the first-record time-out, fails this call; the connection stays
  // usable.
  AsyncSecure<SecureChannel> accept() const;

  // Seals and sends one datagram. The size is not checked: callers keep the
  // payload within max_datagram_body().
  AsyncSecure<void> send_datagram(Kind kind, ByteView payload) const;
  // The next genuine datagram; forged, replayed and unknown-kind datagrams
  // are dropped silently.
  AsyncSecure<Opened> recv_datagram() const;

  // Datagram bytes still waiting to be sent on the media path.
  std::uint64_t datagram_backlog() const;
  // The largest datagram payload the path takes now; 0 below 25 bytes.
  std::uint64_t max_datagram_body() const;

  const SecureSessionPtr& session() const { return session_; }
  const channel::ChannelConnection& media_path() const { return *media_path_; }

 private:
  std::shared_ptr<const channel::ChannelConnection> media_path_;
  SecureSessionPtr session_;
  std::chrono::steady_clock::duration first_record_timeout_;
};

}  // namespace nivor::secure
