/*
 * Carries sealed records over byte streams and sealed packets over datagrams, all through one
 * shared SecureSession. A record on the wire is a two-byte big-endian length followed by a packet
 * whose plaintext holds a kind, a counter and the payload. Opening a channel sends an empty record
 * with counter 0, and the accepting side learns the channel's kind from it before handing the
 * channel out. A channel can then be split into a reader and a writer, which share the stream and
 * carry on its counters. A bad record ends the read with an error, while a bad datagram is
 * dropped.
 */
#include "nivor/secure/connection.h"

#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/sync/async_mutex.h"

namespace nivor::secure {

namespace {

namespace asio = boost::asio;

const char* const kRecordTooLarge = "record is too large";

SecureError io(const IoError& error) { return SecureError::io(error); }

}  // namespace

// ---------------------------------------------------------------------------
// Record functions

SecureResult<Bytes> sealed_record(SecureSession& session, Kind kind, std::uint64_t& counter, ByteView payload) {
  // The first two bytes are held for the length, which is known only after sealing. A payload of
  // 10 bytes gives a length of 10 + 33 = 43 and 45 bytes in all, so the reserve spares a second
  // allocation.
  Bytes record(2);
  record.reserve(2 + payload.size() + kRecordOverhead);
  auto sealed = session.append_sealed_record(record, kind, counter, payload);
  if (!sealed) return fail(sealed.error());
  ++counter;
  const std::size_t length = record.size() - 2;
  // The length must fit 16 bits: a payload of 65,502 bytes gives 65,535 and passes, one of 65,503
  // gives 65,536, which the cast below would turn into 0.
  if (length >= 65'536) return fail(SecureError::protocol(kRecordTooLarge));
  put_be16(record.data(), static_cast<std::uint16_t>(length));
  return record;
}

AsyncSecure<Bytes> recv_bytes(channel::ByteStream& stream, std::size_t n) {
  Bytes bytes(n);
  auto read = co_await channel::read_exact(stream, bytes);
  if (!read) co_return fail(io(read.error()));
  co_return bytes;
}

AsyncSecure<Bytes> read_record(channel::ByteStream& stream) {
  std::uint8_t length_field[2];
  auto read = co_await channel::read_exact(stream, length_field);
  if (!read) co_return fail(io(read.error()));
  const std::size_t length = get_be16(length_field);
  // The length comes from the peer before anything is authenticated, so it is bounded before
  // recv_bytes allocates that many bytes.
  if (length > kMaxRecordLength) co_return fail(SecureError::protocol(kRecordTooLarge));
  co_return co_await recv_bytes(stream, length);
}

// ---------------------------------------------------------------------------
// SecureReader

SecureReader::SecureReader(std::shared_ptr<channel::ByteStream> stream, SecureSessionPtr session, Kind kind,
                           std::uint64_t recv_counter)
    : stream_(std::move(stream)), session_(std::move(session)), kind_(kind), recv_counter_(recv_counter) {}

// Empty records, such as the one that announces a channel, use up a counter value but are not
// returned, so a caller gets at least one byte or an error.
AsyncSecure<Bytes> SecureReader::recv() {
  for (;;) {
    auto packet = co_await read_record(*stream_);
    if (!packet) co_return fail(packet.error());
    auto record = session_->open_record(*packet);
    if (!record) co_return fail(record.error());
    // The session checks only authenticity and a rising nonce. This ties the record to this
    // channel and its exact place: if 5 is expected and 7 arrives, the read is rejected.
    if (record->kind != kind_ || record->counter != recv_counter_) co_return fail(SecureError::rejected());
    ++recv_counter_;
    if (!record->payload.empty()) co_return std::move(record->payload);
  }
}

// ---------------------------------------------------------------------------
// SecureWriter

struct SecureWriter::State {
  std::shared_ptr<channel::ByteStream> stream;
  SecureSessionPtr session;
  Kind kind;
  // Under `lock`: the counter, the failure and the record buffer.
  std::uint64_t send_counter;
  // The first error of a send, given again to every later send.
  std::optional<SecureError> failure;
  // Reused from record to record, so that a long payload does not allocate for each piece.
  Bytes record;
  sync::AsyncMutex lock;
};

SecureWriter::SecureWriter(std::shared_ptr<channel::ByteStream> stream, SecureSessionPtr session, Kind kind,
                           std::uint64_t send_counter)
    : state_(new State{std::move(stream), std::move(session), kind, send_counter, std::nullopt, {}, {}}) {}

// State is completed only in this file, so the members that destroy or move it are defined here.
// It sits on the heap, and its address stays the same when the writer is moved.
SecureWriter::~SecureWriter() = default;
SecureWriter::SecureWriter(SecureWriter&&) noexcept = default;
SecureWriter& SecureWriter::operator=(SecureWriter&&) noexcept = default;

Kind SecureWriter::kind() const { return state_->kind; }
std::uint64_t SecureWriter::send_counter() const { return state_->send_counter; }

namespace {

// With the writer's lock held: the records of `payload`, then the flush.
AsyncSecure<void> send_locked(channel::ByteStream& stream, SecureSession& session, Kind kind,
                              std::uint64_t& counter, Bytes& record, ByteView payload) {
  // Cuts the payload into pieces of at most kMaxRecordPayload, each sealed under its own counter
  // value. An empty payload sends no record and only flushes.
  while (!payload.empty()) {
    const ByteView piece = payload.first(std::min(payload.size(), kMaxRecordPayload));
    payload = payload.subspan(piece.size());
    record.assign(2, 0);
    auto sealed = session.append_sealed_record(record, kind, counter, piece);
    if (!sealed) co_return fail(sealed.error());
    ++counter;
    put_be16(record.data(), static_cast<std::uint16_t>(record.size() - 2));
    auto written = co_await channel::write_all(stream, record);
    if (!written) co_return fail(io(written.error()));
  }
  // One flush after the last record serves the whole payload.
  auto flushed = co_await stream.flush();
  if (!flushed) co_return fail(io(flushed.error()));
  co_return SecureResult<void>{};
}

}  // namespace

AsyncSecure<void> SecureWriter::send(ByteView payload) {
  State& state = *state_;
  // Held until the whole payload is written and flushed, so the records of two sends never mix and
  // counters reach the stream in order.
  auto [ec, guard] = co_await state.lock.lock(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(io(IoError::from_error_code(ec)));
  // A failed write may have left part of a record on the stream, after which the peer could no
  // longer find record boundaries, so nothing more is written.
  if (state.failure) co_return fail(*state.failure);
  auto sent = co_await send_locked(*state.stream, *state.session, state.kind, state.send_counter, state.record, payload);
  if (!sent) state.failure = sent.error();
  // Large payloads would otherwise keep a record-sized buffer per writer.
  if (state.record.capacity() > 2 * (kMaxRecordLength + 2)) Bytes().swap(state.record);
  co_return sent;
}

// ---------------------------------------------------------------------------
// SecureChannel

SecureChannel::SecureChannel(channel::ByteStreamPtr stream, SecureSessionPtr session, Kind kind,
                             std::uint64_t send_counter, std::uint64_t recv_counter)
    : stream_(std::move(stream)),
      session_(std::move(session)),
      kind_(kind),
      send_counter_(send_counter),
      recv_counter_(recv_counter) {}

// Unlike SecureWriter::send, this seals exactly one record, even for an empty payload, which open
// relies on. It takes no lock, so calls must not overlap.
AsyncSecure<void> SecureChannel::send_record(ByteView payload) {
  auto record = sealed_record(*session_, kind_, send_counter_, payload);
  if (!record) co_return fail(record.error());
  auto written = co_await channel::write_all(*stream_, *record);
  if (!written) co_return fail(io(written.error()));
  auto flushed = co_await stream_->flush();
  if (!flushed) co_return fail(io(flushed.error()));
  co_return SecureResult<void>{};
}

std::pair<SecureReader, SecureWriter> SecureChannel::split() && {
  std::shared_ptr<channel::ByteStream> stream(std::move(stream_));
  // The reader copies the session before the writer moves it away; braces evaluate left to right,
  // so this order matters.
  return {SecureReader(stream, session_, kind_, recv_counter_),
          SecureWriter(stream, std::move(session_), kind_, send_counter_)};
}

// ---------------------------------------------------------------------------
// SecureConnection

SecureConnection::SecureConnection(std::shared_ptr<const channel::ChannelConnection> media_path,
                                   SecureSessionPtr session, std::chrono::steady_clock::duration first_record_timeout)
    : media_path_(std::move(media_path)), session_(std::move(session)), first_record_timeout_(first_record_timeout) {}

SecureConnection::SecureConnection(channel::ChannelConnectionPtr media_path, SecureSessionPtr session,
                                   std::chrono::steady_clock::duration first_record_timeout)
    : SecureConnection(std::shared_ptr<const channel::ChannelConnection>(std::move(media_path)), std::move(session),
                       first_record_timeout) {}

AsyncSecure<SecureChannel> SecureConnection::open(Kind kind) const {
  auto media_path = media_path_;
  auto stream = co_await media_path->open_reliable();
  if (!stream) co_return fail(io(stream.error()));
  SecureChannel channel(std::move(*stream), session_, kind, 0, 0);
  // The kind travels inside this sealed record. Afterwards the send counter is 1 and the receive
  // counter 0, the mirror of what accept sets.
  auto announced = co_await channel.send_record({});
  if (!announced) co_return fail(announced.error());
  co_return channel;
}

namespace {

// The first record of a fresh stream, or a time-out.
AsyncSecure<Bytes> read_first_record(channel::ByteStream& stream, std::chrono::steady_clock::duration timeout) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  auto read = read_record(stream);
  auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // Whichever finishes first cancels the other. Both report failure as a value instead of
  // throwing, so a failed read also ends the race, at index 0, and its error is passed on.
  auto first = co_await (std::move(read) || std::move(wait));
  if (first.index() == 1) {
    co_return fail(SecureError::io(IoError(IoErrorKind::timed_out, "the first record did not arrive in time")));
  }
  co_return std::move(std::get<0>(first));
}

}  // namespace

AsyncSecure<SecureChannel> SecureConnection::accept() const {
  auto media_path = media_path_;
  auto session = session_;
  for (;;) {
    auto stream = co_await media_path->accept_reliable();
    if (!stream) co_return fail(io(stream.error()));
    auto packet = co_await read_first_record(**stream, first_record_timeout_);
    if (!packet) co_return fail(packet.error());
    auto record = session->open_record(*packet);
    if (!record) co_return fail(record.error());
    // Only the record that starts a stream has counter 0; a later one cannot announce a channel.
    if (record->counter != 0) co_return fail(SecureError::rejected());
    // An unknown kind gives up this stream alone, and the loop waits for the next one.
    if (!is_accepted_kind(record->kind)) continue;
    // The peer's record 0 is already consumed, so receiving goes on at 1, while this side has sent
    // nothing yet.
    co_return SecureChannel(std::move(*stream), session, record->kind, 0, 1);
  }
}

AsyncSecure<AcceptedConnection> SecureConnection::accept(std::shared_ptr<const channel::ChannelConnection> media_path,
                                                         SecureSessionPtr session,
                                                         std::chrono::steady_clock::duration first_record_timeout) {
  auto connection = std::make_shared<SecureConnection>(std::move(media_path), std::move(session), first_record_timeout);
  auto channel = co_await connection->accept();
  if (!channel) co_return fail(channel.error());
  // Read before the channel is moved into the result.
  const Kind kind = channel->kind();
  co_return AcceptedConnection{std::move(connection), std::move(*channel), kind};
}

AsyncSecure<void> SecureConnection::send_datagram(Kind kind, ByteView payload) const {
  auto media_path = media_path_;
  auto packet = session_->seal(kind, payload);
  if (!packet) co_return fail(packet.error());
  auto sent = co_await media_path->send_unreliable(*packet);
  if (!sent) co_return fail(io(sent.error()));
  co_return SecureResult<void>{};
}

AsyncSecure<Opened> SecureConnection::recv_datagram() const {
  // Once the wait has begun only these local copies are used, so the path and the session stay
  // alive without the connection.
  auto media_path = media_path_;
  auto session = session_;
  for (;;) {
    auto datagram = co_await media_path->recv_unreliable();
    if (!datagram) co_return fail(io(datagram.error()));
    auto opened = session->open_datagram(*datagram);
    // Datagrams may be damaged, repeated or late, so one that does not open is skipped; only a
    // failure of the path ends the wait.
    if (!opened || !is_accepted_kind(opened->kind)) continue;
    co_return std::move(*opened);
  }
}

std::uint64_t SecureConnection::datagram_backlog() const { return media_path_->unreliable_backlog(); }

std::uint64_t SecureConnection::max_datagram_body() const {
  const std::size_t size = media_path_->max_unreliable_size();
  // Guards the unsigned subtraction: a path limit of 1,200 leaves 1,175 bytes, while one of 20
  // gives 0 instead of wrapping round.
  return size < kDatagramOverhead ? 0 : size - kDatagramOverhead;
}

}  // namespace nivor::secure
