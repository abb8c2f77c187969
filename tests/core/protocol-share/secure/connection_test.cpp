/*
 * Runs a viewer's and a sharer's SecureConnection against each other over an in-memory path and
 * checks what they write, accept and refuse. Most cases are a coroutine that holds the steps and a
 * short TEST_F that runs it on the fixture's io context. Both ends share the fixture's pair of
 * sessions, and the tests also seal records themselves and put them on the raw path to reach cases
 * that the normal calls do not produce. Counters tie the steps together: opening a channel uses up
 * counter 0 in the opener's direction, so the first message there has counter 1.
 */
#include "nivor/secure/connection.h"

#include <functional>
#include <optional>

#include "secure_fixture.h"

namespace nivor::secure::testing {
namespace {

namespace asio = boost::asio;
using channel::testing::MemoryConnectionOptions;
using channel::testing::MemoryLink;
using Side = MemoryLink::Side;

bool is_rejected(const SecureError& e) { return e.kind() == SecureErrorKind::rejected; }
// The check for io_error() comes before its use, so an error without one gives false rather than a
// bad dereference.
bool is_io(const SecureError& e, IoErrorKind kind) {
  return e.kind() == SecureErrorKind::io && e.io_error() && e.io_error()->kind() == kind;
}

// Two secure connections over one in-memory path; the raw path ends stay
// reachable so tests can put bytes on the wire that no sealer would make.
struct Connected {
  std::shared_ptr<MemoryLink> link;
  std::shared_ptr<channel::ChannelConnection> raw_viewer;  // side a
  std::shared_ptr<channel::ChannelConnection> raw_sharer;  // side b
  SecureConnectionPtr viewer;
  SecureConnectionPtr sharer;
};

// The viewer is on side a and the sharer on side b, which matters to tests that hold datagrams by
// side. The raw ends are copied into the secure connections, not moved, so both views of the path
// stay usable.
Connected connect(asio::io_context& io, const SessionPair& sessions, MemoryConnectionOptions options = {},
                  std::chrono::steady_clock::duration first_record_timeout = kFirstRecordTimeout) {
  auto pair = channel::testing::memory_connection_pair(io.get_executor(), options);
  Connected c;
  c.link = pair.link;
  c.raw_viewer = std::move(pair.a);
  c.raw_sharer = std::move(pair.b);
  c.viewer = std::make_shared<SecureConnection>(c.raw_viewer, sessions.viewer, first_record_timeout);
  c.sharer = std::make_shared<SecureConnection>(c.raw_sharer, sessions.sharer, first_record_timeout);
  return c;
}

// Bytes written raw on a new stream of the viewer's side; the caller keeps
// the stream, whose end the peer would otherwise read.
asio::awaitable<channel::ByteStreamPtr> open_raw(Connected& c, Bytes bytes) {
  auto stream = co_await c.raw_viewer->open_reliable();
  EXPECT_TRUE(stream);
  // ASSERT macros cannot be used in a coroutine, since they expand to a plain return. The
  // coroutines here therefore use EXPECT and leave with co_return wherever going on would
  // dereference a failed result.
  if (!stream) co_return nullptr;
  EXPECT_TRUE(co_await channel::write_all(**stream, bytes));
  co_return std::move(*stream);
}

class SecureConnectionTest : public SecureFixture {
 protected:
  // The base class is built before this member, so io_ and sessions_ are ready when connect uses
  // them.
  Connected c_ = connect(io_, sessions_);
};

// ---------------------------------------------------------------------------
// Opening and accepting

asio::awaitable<void> open_writes_one_announcement(Connected& c, SessionPair& s) {
  auto channel = co_await c.viewer->open(kInputKind);
  EXPECT_TRUE(channel);
  if (!channel) co_return;
  // The announcement took counter 0, so the next record sent will have 1. Nothing has been
  // received, and the two directions count separately.
  EXPECT_EQ(channel->send_counter(), 1u);
  EXPECT_EQ(channel->recv_counter(), 0u);
  auto raw = co_await c.raw_sharer->accept_reliable();
  EXPECT_TRUE(raw);
  if (!raw) co_return;
  Bytes length(2);
  EXPECT_TRUE(co_await channel::read_exact(**raw, length));
  // 33 is the overhead of a record with an empty payload; the two length bytes are not part of it.
  EXPECT_EQ(get_be16(length.data()), 33u);
  auto packet = co_await recv_bytes(**raw, 33);
  EXPECT_TRUE(packet);
  // The sharer's session opens the packet directly, without a SecureConnection, which shows that
  // the announcement is an ordinary sealed record.
  auto record = s.sharer->open_record(*packet);
  EXPECT_TRUE(record);
  if (!record) co_return;
  EXPECT_EQ(record->counter, 0u);
  EXPECT_EQ(record->kind, kInputKind);
  EXPECT_TRUE(record->payload.empty());
}

TEST_F(SecureConnectionTest, OpenWritesExactlyOneEmptyAnnouncement) { run(open_writes_one_announcement(c_, sessions_)); }

asio::awaitable<void> open_then_accept(Connected& c) {
  auto opened = co_await c.viewer->open(kInputKind);
  auto accepted = co_await c.sharer->accept();
  EXPECT_TRUE(opened && accepted);
  if (!opened || !accepted) co_return;
  EXPECT_EQ(accepted->kind(), kInputKind);
  // accept has read the announcement with counter 0, so it expects 1 next and has sent nothing
  // itself.
  EXPECT_EQ(accepted->recv_counter(), 1u);
  EXPECT_EQ(accepted->send_counter(), 0u);

  // split consumes the channel. From here the counters live on in the halves: the writer goes on
  // from 1 and the reader on the other side expects 1.
  auto [viewer_reader, viewer_writer] = std::move(*opened).split();
  auto [sharer_reader, sharer_writer] = std::move(*accepted).split();
  EXPECT_TRUE(co_await viewer_writer.send(as_bytes("to the sharer")));
  EXPECT_EQ(viewer_writer.send_counter(), 2u);
  auto got = co_await sharer_reader.recv();
  EXPECT_TRUE(got);
  if (got) {
    EXPECT_EQ(as_text(*got), "to the sharer");
  }
  EXPECT_EQ(sharer_reader.recv_counter(), 2u);

  // The accepting side's first record has counter 0.
  EXPECT_TRUE(co_await sharer_writer.send(as_bytes("to the viewer")));
  auto back = co_await viewer_reader.recv();
  EXPECT_TRUE(back);
  if (back) {
    EXPECT_EQ(as_text(*back), "to the viewer");
  }
  EXPECT_EQ(viewer_reader.recv_counter(), 1u);
}

TEST_F(SecureConnectionTest, AcceptLearnsTheKindAndCountersContinue) { run(open_then_accept(c_)); }

asio::awaitable<void> accept_refuses_then_recovers(Connected& c, SessionPair& s) {
  // First record with counter 1: refused, but the connection stays usable.
  std::uint64_t counter = 1;
  // The record is validly sealed, so the refusal comes from its counter alone: a stream has to
  // begin with counter 0. sealed_record also advances the variable, which is why it is set again
  // below.
  auto first = co_await open_raw(c, *sealed_record(*s.viewer, kClipboardKind, counter, {}));
  auto refused = co_await c.sharer->accept();
  EXPECT_FALSE(refused);
  if (!refused) {
    EXPECT_TRUE(is_rejected(refused.error()));
  }

  // Kind 12 is dropped silently and the wait goes on to the next stream.
  counter = 0;
  auto second = co_await open_raw(c, *sealed_record(*s.viewer, 12, counter, {}));
  // Opened after the stream with kind 12, so accept meets the unknown kind first. That it returns
  // this channel shows that it went on by itself instead of reporting an error.
  auto opened = co_await c.viewer->open(kClipboardKind);
  EXPECT_TRUE(opened);
  auto accepted = co_await c.sharer->accept();
  EXPECT_TRUE(accepted);
  if (accepted) {
    EXPECT_EQ(accepted->kind(), kClipboardKind);
  }
}

TEST_F(SecureConnectionTest, AcceptRefusesCounterOneAndSkipsUnknownKinds) {
  run(accept_refuses_then_recovers(c_, sessions_));
}

asio::awaitable<void> accept_times_out(Connected& c) {
  // A stream that shows itself with one byte and then says nothing more.
  Bytes one_byte{0x00};
  // The byte is half of the length field, so accept finds the stream but cannot finish reading the
  // record. The stream is kept in a variable because closing it would end the wait with end of
  // file instead of a timeout.
  auto silent = co_await open_raw(c, one_byte);
  auto waited = co_await c.sharer->accept();
  EXPECT_FALSE(waited);
  if (!waited) {
    EXPECT_TRUE(is_io(waited.error(), IoErrorKind::timed_out)) << waited.error().debug();
  }
  // The timeout costs only the silent stream; the next one is accepted on the same connection.
  auto opened = co_await c.viewer->open(kControlKind);
  auto accepted = co_await c.sharer->accept();
  EXPECT_TRUE(opened && accepted);
}

TEST_F(SecureConnectionTest, AcceptBoundsTheWaitForTheFirstRecord) {
  // The default of ten seconds is pinned at compile time, while the test itself runs with 100 ms
  // so that it does not have to wait that long.
  static_assert(kFirstRecordTimeout == std::chrono::seconds(10));
  c_ = connect(io_, sessions_, {}, std::chrono::milliseconds(100));
  run(accept_times_out(c_));
}

asio::awaitable<void> accept_with_session(Connected& c, SessionPair& s) {
  auto opened = co_await c.viewer->open(kControlKind);
  EXPECT_TRUE(opened);
  // This form builds its own connection from a raw path and a session. c.sharer sits on the same
  // path but is left idle here, so the two do not compete for the stream.
  auto accepted = co_await SecureConnection::accept(c.raw_sharer, s.sharer);
  EXPECT_TRUE(accepted);
  if (!accepted) co_return;
  EXPECT_EQ(accepted->kind, kControlKind);
  EXPECT_EQ(accepted->channel.recv_counter(), 1u);
  EXPECT_EQ(accepted->connection->session(), s.sharer);
  // The new connection serves later channels too.
  EXPECT_TRUE(co_await c.viewer->open(kInputKind));
  auto next = co_await accepted->connection->accept();
  EXPECT_TRUE(next);
  if (next) {
    EXPECT_EQ(next->kind(), kInputKind);
  }
}

TEST_F(SecureConnectionTest, AcceptFromAMediaPathAndSession) { run(accept_with_session(c_, sessions_)); }

// ---------------------------------------------------------------------------
// Records on a channel

struct RecordPipe {
  // The first stream is moved into the writer's channel. The second stays here for the test to
  // read from, raw or through a SecureReader.
  channel::testing::MemoryStreamPair streams;
  std::optional<SecureWriter> writer;  // on streams.first, sharer's session
};

RecordPipe record_pipe(asio::io_context& io, const SessionPair& s, Kind kind, std::size_t capacity = 1 << 20) {
  RecordPipe pipe;
  pipe.streams = channel::testing::memory_stream_pair(io.get_executor(), capacity);
  // The channel starts at send counter 1, as if its announcement had already gone out, so readers
  // on the other end must expect 1 too. The reader half is not used.
  auto [reader, writer] = SecureChannel(std::move(pipe.streams.first), s.sharer, kind, 1, 0).split();
  pipe.writer.emplace(std::move(writer));
  return pipe;
}

asio::awaitable<void> large_send_is_cut_into_records(RecordPipe& pipe, SessionPair& s) {
  Bytes payload(40'000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  // The pipe's default capacity of 1 MiB holds all three records, so send can finish before
  // anything is read.
  EXPECT_TRUE(co_await pipe.writer->send(payload));
  EXPECT_EQ(pipe.writer->send_counter(), 4u);

  // A record carries at most 16383 payload bytes: two full ones take 32766 of the 40000 and leave
  // 7234.
  const std::size_t sizes[] = {16'383, 16'383, 7'234};
  Bytes joined;
  for (std::size_t i = 0; i < 3; ++i) {
    auto packet = co_await read_record(*pipe.streams.second);
    EXPECT_TRUE(packet);
    if (!packet) co_return;
    EXPECT_EQ(packet->size(), sizes[i] + kRecordOverhead);
    auto record = s.viewer->open_record(*packet);
    EXPECT_TRUE(record);
    if (!record) co_return;
    EXPECT_EQ(record->counter, i + 1);
    EXPECT_EQ(record->payload.size(), sizes[i]);
    joined.insert(joined.end(), record->payload.begin(), record->payload.end());
  }
  EXPECT_EQ(joined, payload);
}

TEST_F(SecureConnectionTest, FortyThousandBytesGoOutAsThreeRecords) {
  auto pipe = record_pipe(io_, sessions_, kFileKind);
  run(large_send_is_cut_into_records(pipe, sessions_));
}

asio::awaitable<void> reader_gives_record_payloads(RecordPipe& pipe, SessionPair& s) {
  Bytes payload(40'000, 0x5a);
  EXPECT_TRUE(co_await pipe.writer->send(payload));
  // The counter check at the end would see 5 if this had been sent as an empty record.
  EXPECT_TRUE(co_await pipe.writer->send({}));  // flush only
  SecureReader reader(std::move(pipe.streams.second), s.viewer, kFileKind, 1);
  for (std::size_t size : {16'383u, 16'383u, 7'234u}) {
    auto got = co_await reader.recv();
    EXPECT_TRUE(got);
    if (got) {
      EXPECT_EQ(got->size(), size);
    }
  }
  EXPECT_EQ(reader.recv_counter(), 4u);
}

TEST_F(SecureConnectionTest, ReaderGivesTheRecordsOneByOneAndEmptySendWritesNothing) {
  auto pipe = record_pipe(io_, sessions_, kFileKind);
  run(reader_gives_record_payloads(pipe, sessions_));
  // Three records with 33 bytes of overhead and a 2-byte length each make 40105 bytes. An empty
  // record from the second send would add another 35.
  EXPECT_EQ(pipe.streams.control->bytes_from_first(), 40'000u + 3 * (kRecordOverhead + 2));
}

// What SecureReader::recv makes of the bytes on the stream; the reader's
// channel has kind 4 and expects counter 1.
struct ReadCase {
  const char* name;
  // The cases share one pair of sessions, so the bytes are sealed when the case runs, just before
  // they are read.
  std::function<Bytes(SecureSession& sealer)> wire;
  std::optional<std::string> payload;  // else the failure's debug form
  std::string failure;
};

// The counter is taken by value, so the step that sealed_record makes does not reach the caller
// and a test can repeat or skip counters freely.
Bytes record_of(SecureSession& sealer, Kind kind, std::uint64_t counter, std::string_view payload) {
  return *sealed_record(sealer, kind, counter, as_bytes(payload));
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Two records sealed in this order (argument order is not evaluation order).
Bytes two_records(SecureSession& s, std::uint64_t first_counter, std::string_view first, std::uint64_t second_counter,
                  std::string_view second) {
  Bytes wire = record_of(s, 4, first_counter, first);
  return concat(std::move(wire), record_of(s, 4, second_counter, second));
}

asio::awaitable<SecureResult<Bytes>> read_one(channel::testing::MemoryStreamPair& streams, SecureSessionPtr session,
                                              Bytes wire) {
  EXPECT_TRUE(co_await channel::write_all(*streams.first, wire));
  // Ending the stream lets a reader that wants more bytes fail with end of file rather than wait
  // for ever.
  EXPECT_TRUE(co_await streams.first->shutdown());
  SecureReader reader(std::move(streams.second), std::move(session), kInputKind, 1);
  co_return co_await reader.recv();
}

TEST_F(SecureConnectionTest, ReaderChecksEveryRecord) {
  // Where a counter repeats, the empty first record is skipped but still moves the expected
  // counter to 2, so the second 1 is refused. 0x4021 is 16417, one more than 16383 payload bytes
  // plus 33 of overhead. No body follows it, so the length alone decides. A stream that ends
  // between records gives the same error as one cut inside a record.
  const ReadCase cases[] = {
      {"in order", [](SecureSession& s) { return record_of(s, 4, 1, "ok"); }, "ok", ""},
      {"empty record skipped",
       [](SecureSession& s) { return two_records(s, 1, "", 2, "after"); }, "after", ""},
      {"other kind", [](SecureSession& s) { return record_of(s, 3, 1, "x"); }, std::nullopt, "Rejected"},
      {"counter skips", [](SecureSession& s) { return record_of(s, 4, 2, "x"); }, std::nullopt, "Rejected"},
      {"counter repeats",
       [](SecureSession& s) { return two_records(s, 1, "", 1, "x"); }, std::nullopt,
       "Rejected"},
      {"zero length", [](SecureSession&) { return Bytes{0, 0}; }, std::nullopt, "Rejected"},
      {"garbage", [](SecureSession&) { return concat(Bytes{0, 40}, Bytes(40, 0xee)); }, std::nullopt, "Rejected"},
      {"length 16417", [](SecureSession&) { return Bytes{0x40, 0x21}; }, std::nullopt,
       "Protocol(record is too large)"},
      {"cut inside a record",
       [](SecureSession& s) {
         Bytes r = record_of(s, 4, 1, "whole");
         r.pop_back();
         return r;
       },
       std::nullopt, "Io(unexpected end of file)"},
      {"end of stream", [](SecureSession&) { return Bytes{}; }, std::nullopt, "Io(unexpected end of file)"},
  };
  for (const auto& c : cases) {
    auto streams = channel::testing::memory_stream_pair(io_.get_executor());
    // The sharer's session seals and the viewer's opens, since records must come from the other
    // end of the pair.
    auto got = run(read_one(streams, sessions_.viewer, c.wire(*sessions_.sharer)));
    if (c.payload) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().debug();
      EXPECT_EQ(as_text(*got), *c.payload) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().debug(), c.failure) << c.name;
    }
  }
}

TEST(SealedRecord, LengthFieldAndCounter) {
  auto s = make_sessions();
  std::uint64_t counter = 5;
  auto record = sealed_record(*s.sharer, kFileKind, counter, Bytes(kMaxRecordPayload));
  ASSERT_TRUE(record);
  EXPECT_EQ(counter, 6u);
  EXPECT_EQ(get_be16(record->data()), kMaxRecordLength);
  // Sealing refused: the counter stays.
  EXPECT_FALSE(sealed_record(*s.sharer, kFileKind, counter, Bytes(65'511)));
  EXPECT_EQ(counter, 6u);
  // Sealed but beyond the length field: refused after the counter moved.
  auto too_large = sealed_record(*s.sharer, kFileKind, counter, Bytes(65'510));
  // 65510 bytes plus 33 of overhead make 65543, more than the 65535 that the two length bytes can
  // express. The counter was already used for sealing by then, so it is not taken back.
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().debug(), "Protocol(record is too large)");
  EXPECT_EQ(counter, 7u);
}

// ---------------------------------------------------------------------------
// Writers shared by several tasks

asio::awaitable<SecureResult<void>> send_filled(SecureWriter& writer, std::uint8_t fill) {
  // The payload lives in the coroutine's frame, so it stays valid while send waits for room in the
  // pipe.
  const Bytes payload(40'000, fill);
  co_return co_await writer.send(payload);
}

asio::awaitable<std::vector<Bytes>> read_payload_bytes(SecureReader& reader, std::size_t total) {
  std::vector<Bytes> records;
  std::size_t got = 0;
  // The writer stays open after its messages, so no end of stream will come. The loop counts
  // payload bytes to know when to stop.
  while (got < total) {
    auto record = co_await reader.recv();
    EXPECT_TRUE(record);
    if (!record) break;
    got += record->size();
    records.push_back(std::move(*record));
  }
  co_return records;
}

TEST_F(SecureConnectionTest, ConcurrentSendsDoNotInterleave) {
  // A small pipe makes every send wait part-way through its records.
  auto pipe = record_pipe(io_, sessions_, kFileKind, 4096);
  auto first = spawn(send_filled(*pipe.writer, 0x11));
  auto second = spawn(send_filled(*pipe.writer, 0x22));
  SecureReader reader(std::move(pipe.streams.second), sessions_.viewer, kFileKind, 1);
  // Both sends can only move on as the reader makes room, so reading has to run alongside them.
  auto records = run(read_payload_bytes(reader, 80'000));
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  ASSERT_EQ(records.size(), 6u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Each send makes three records, so every record is compared with the first of its group: for
    // i = 4, 4 / 3 * 3 is 3. Which send goes first is left open, so no fixed fill byte is
    // expected.
    const std::uint8_t expected = records[i / 3 * 3][0];
    for (std::uint8_t b : records[i]) ASSERT_EQ(b, expected) << "record " << i;
  }
  EXPECT_NE(records[0][0], records[3][0]);
}

// ---------------------------------------------------------------------------
// Datagrams

TEST_F(SecureConnectionTest, MaxDatagramBodyFollowsThePath) {
  EXPECT_EQ(c_.viewer->max_datagram_body(), 1'175u);
  // A sealed datagram adds 25 bytes to its body, so a path limit of 26 leaves 1 and a limit of 25
  // leaves 0.
  c_.link->set_max_datagram_size(26);
  EXPECT_EQ(c_.viewer->max_datagram_body(), 1u);
  c_.link->set_max_datagram_size(25);
  EXPECT_EQ(c_.viewer->max_datagram_body(), 0u);
  // Below the overhead the result stays 0. A plain unsigned 20 - 25 would wrap to a huge size.
  c_.link->set_max_datagram_size(20);
  EXPECT_EQ(c_.viewer->max_datagram_body(), 0u);
}

asio::awaitable<void> bad_datagrams_are_dropped(Connected& c, SessionPair& s) {
  EXPECT_TRUE(co_await c.viewer->send_datagram(kVideoPieceKind, as_bytes("first")));
  auto first = co_await c.sharer->recv_datagram();
  EXPECT_TRUE(first);

  Bytes replay = *s.viewer->seal(kVideoPieceKind, as_bytes("again"));
  Bytes forged = *s.viewer->seal(kVideoPieceKind, as_bytes("forged"));
  // One changed bit is enough to make the sealed datagram fail to open.
  forged[10] ^= 0x40;
  Bytes unknown_kind = *s.viewer->seal(12, as_bytes("kind 12"));
  Bytes kind_zero = *s.viewer->seal(0, as_bytes("kind 0"));
  EXPECT_TRUE(co_await c.raw_viewer->send_unreliable(replay));
  EXPECT_TRUE(co_await c.raw_viewer->send_unreliable(replay));
  EXPECT_TRUE(co_await c.raw_viewer->send_unreliable(forged));
  EXPECT_TRUE(co_await c.raw_viewer->send_unreliable(unknown_kind));
  EXPECT_TRUE(co_await c.raw_viewer->send_unreliable(kind_zero));
  const Bytes too_short{1, 2, 3};
  const Bytes genuine_payload = to_bytes("genuine");
  EXPECT_TRUE(co_await c.raw_viewer->send_unreliable(too_short));
  // Sent last, so that receiving it shows that the bad datagrams before it were passed over
  // without an error.
  EXPECT_TRUE(co_await c.viewer->send_datagram(kChangedBlocksKind, genuine_payload));

  auto again = co_await c.sharer->recv_datagram();
  EXPECT_TRUE(again);
  if (again) {
    EXPECT_EQ(as_text(again->payload), "again");
  }
  // The replay was sent twice. Had the second copy been let through, this would return "again"
  // once more.
  auto genuine = co_await c.sharer->recv_datagram();
  EXPECT_TRUE(genuine);
  if (!genuine) co_return;
  EXPECT_EQ(genuine->kind, kChangedBlocksKind);
  EXPECT_EQ(as_text(genuine->payload), "genuine");
}

TEST_F(SecureConnectionTest, ForgedReplayedAndUnknownDatagramsAreDroppedSilently) {
  run(bad_datagrams_are_dropped(c_, sessions_));
}

asio::awaitable<void> backlog_follows_the_path(Connected& c) {
  EXPECT_EQ(c.viewer->datagram_backlog(), 0u);
  // Held datagrams stay counted on the path, so the backlog can be read before delivery. It counts
  // sealed bytes: 100 of payload plus 25 of overhead.
  c.link->hold_datagrams(Side::a);
  EXPECT_TRUE(co_await c.viewer->send_datagram(kVideoPieceKind, Bytes(100)));
  EXPECT_EQ(c.viewer->datagram_backlog(), 125u);
  c.link->release_datagrams(Side::a);
  EXPECT_EQ(c.viewer->datagram_backlog(), 0u);
  auto got = co_await c.sharer->recv_datagram();
  EXPECT_TRUE(got);
  if (got) {
    EXPECT_EQ(got->payload.size(), 100u);
  }
}

TEST_F(SecureConnectionTest, DatagramBacklogIsThePathsBacklog) { run(backlog_follows_the_path(c_)); }

asio::awaitable<void> dead_path_fails_everything(Connected& c) {
  auto opened = co_await c.viewer->open(kInputKind);
  auto accepted = co_await c.sharer->accept();
  EXPECT_TRUE(opened && accepted);
  if (!opened || !accepted) co_return;
  auto [reader, writer] = std::move(*accepted).split();
  // The path dies only after a channel is open on both ends, so the failure is seen by its reader
  // and writer as well as by new opens, accepts and datagrams.
  c.link->kill();
  const Bytes x = to_bytes("x");

  // Every operation has to report the same Io error. A Rejected error would wrongly put the blame
  // on the peer's data.
  auto aborted = [](const auto& result) {
    return !result && is_io(result.error(), IoErrorKind::connection_aborted);
  };
  EXPECT_TRUE(aborted(co_await reader.recv()));
  EXPECT_TRUE(aborted(co_await writer.send(x)));
  // The writer stays failed: a later message must not follow a partial one.
  EXPECT_TRUE(aborted(co_await writer.send(x)));
  EXPECT_TRUE(aborted(co_await c.viewer->open(kInputKind)));
  EXPECT_TRUE(aborted(co_await c.sharer->accept()));
  EXPECT_TRUE(aborted(co_await c.viewer->send_datagram(kVideoPieceKind, x)));
  EXPECT_TRUE(aborted(co_await c.sharer->recv_datagram()));
}

TEST_F(SecureConnectionTest, AFailedMediaPathFailsEveryOperationAsIo) { run(dead_path_fails_everything(c_)); }

}  // namespace
}  // namespace nivor::secure::testing
