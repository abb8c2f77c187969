// The WebSocket relay path against a relay the test plays itself: the frames
// it writes and how it takes crafted frames from the relay.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "../conformance/channel_conformance.h"
#include "wss_test_support.h"

namespace nivor::transport::testing {

namespace {

using namespace asio::experimental::awaitable_operators;
using conformance::kStepTimeout;
using conformance::pattern;
using conformance::read_to_end;
using conformance::within;
using std::chrono::milliseconds;

// Stands in for gtest's ASSERT macros, whose plain `return` does not compile in a coroutine. It
// fits coroutines that return awaitable<void>. On failure the argument is evaluated more than
// once, so pass a variable and not a call.
#define CO_ASSERT_OK(result)                                            \
  do {                                                                  \
    if (!(result)) {                                                    \
      ADD_FAILURE() << #result << " failed: " << (result).error().text(); \
      co_return;                                                        \
    }                                                                   \
  } while (false)

// A failed write is recorded but does not stop the caller, which goes on to its next step.
asio::awaitable<void> send_message(WsStream& relay, ByteView message) {
  auto writing = relay.write(WsMessageKind::binary, message);
  auto wrote = co_await std::move(writing);
  EXPECT_TRUE(wrote.has_value()) << "the relay end could not write";
}

// Builds the frame in this coroutine, which stays suspended until the write ends; send_message
// holds just a view of it.
asio::awaitable<void> send_frame(WsStream& relay, WssFrameKind kind, std::uint32_t id, ByteView payload) {
  const Bytes frame = wss_frame(kind, id, payload);
  auto sending = send_message(relay, frame);
  co_await std::move(sending);
}

asio::awaitable<void> send_data(WsStream& relay, std::uint32_t id, std::string_view text) {
  auto sending = send_frame(relay, WssFrameKind::data, id, as_bytes(text));
  co_await std::move(sending);
}

// The next binary message the connection sent to the relay.
asio::awaitable<Bytes> read_frame(WsStream& relay) {
  // Skips messages that are not binary. After a lost connection it gives empty Bytes, too short
  // for a frame header, so callers check the size before they look inside.
  for (;;) {
    auto reading = relay.read();
    auto message = co_await std::move(reading);
    if (!message) {
      ADD_FAILURE() << "the relay end lost the connection: " << message.error().text();
      co_return Bytes{};
    }
    if (message->kind == WsMessageKind::binary) co_return std::move(message->data);
  }
}

// Folds two layers into one: `within` gives nothing when the step time-out passes, and otherwise
// holds the connection's own result. A hang becomes kind timed_out, which expect_stopped relies on
// to tell it from a stop.
asio::awaitable<channel::IoResult<Bytes>> next_datagram(const WssConnection& connection) {
  auto receiving = within(milliseconds(kStepTimeout), connection.recv_unreliable());
  auto got = co_await std::move(receiving);
  if (!got) co_return std::unexpected(IoError(IoErrorKind::timed_out, "no datagram within the step time-out"));
  co_return std::move(*got);
}

// A datagram sent after `earlier` frames arrives: they were all taken and
// reading goes on.
asio::awaitable<void> expect_reading(const ScriptedPath& path, std::string_view marker) {
  // Takes one datagram off the connection's queue, and it has to be the marker. Read datagrams
  // sent earlier before calling this, or the oldest of them turns up in its place.
  auto sending = send_frame(*path.relay, WssFrameKind::datagram, 0, as_bytes(marker));
  co_await std::move(sending);
  auto receiving = next_datagram(*path.connection);
  auto got = co_await std::move(receiving);
  CO_ASSERT_OK(got);
  EXPECT_EQ(as_text(*got), marker);
}

// Reading has stopped: datagrams fail with kind connection_aborted.
asio::awaitable<void> expect_stopped(const ScriptedPath& path) {
  auto receiving = next_datagram(*path.connection);
  auto got = co_await std::move(receiving);
  if (got) {
    ADD_FAILURE() << "a datagram arrived after reading should have stopped";
    co_return;
  }
  // A connection that is still reading would give timed_out here and fail the check.
  EXPECT_EQ(got.error().kind(), IoErrorKind::connection_aborted) << got.error().text();
}

// Gives null after recording a failure, whether accepting hung or returned an error. Callers must
// check the pointer before using it.
asio::awaitable<channel::ByteStreamPtr> accept_one(const WssConnection& connection) {
  auto accepting = within(milliseconds(kStepTimeout), connection.accept_reliable());
  auto accepted = co_await std::move(accepting);
  if (!accepted || !*accepted) {
    ADD_FAILURE() << "accept_reliable failed or hung";
    co_return nullptr;
  }
  // The outer layer is the one `within` adds, the inner one is the result of accept_reliable.
  co_return std::move(**accepted);
}

// Returns once the stream has ended. A stream left open shows as timed_out, so success also proves
// that the end arrived.
asio::awaitable<channel::IoResult<Bytes>> read_all(channel::ByteStream& stream) {
  auto reading = within(milliseconds(kStepTimeout), read_to_end(stream, 1 << 20));
  auto got = co_await std::move(reading);
  if (!got) co_return std::unexpected(IoError(IoErrorKind::timed_out, "the stream did not end"));
  co_return std::move(*got);
}

// gtest builds a new fixture, and so a new context, for each test; several run_scripted calls
// within one test share it.
class WssConnectionTest : public ::testing::Test {
 protected:
  asio::io_context io_;
};

// --- Stream ids and frames written ---------------------------------------

asio::awaitable<void> ids_follow_the_side(ScriptedRelay& relay, WssSide side, std::uint32_t first,
                                          std::uint32_t second) {
  auto connecting = connect_scripted(relay, side);
  auto path = co_await std::move(connecting);
  CO_ASSERT_OK(path);
  std::vector<channel::ByteStreamPtr> streams;
  for (int i = 0; i < 2; ++i) {
    auto opening = path->connection->open_reliable();
    auto stream = co_await std::move(opening);
    CO_ASSERT_OK(stream);
    // An id can be seen only in a frame, so each stream writes one byte: 'a' on the first, 'b' on
    // the second.
    const Bytes one{static_cast<std::uint8_t>('a' + i)};
    auto writing = write_all(**stream, one);
    auto wrote = co_await std::move(writing);
    CO_ASSERT_OK(wrote);
    auto reading = read_frame(*path->relay);
    Bytes frame = co_await std::move(reading);
    // Guards the fixed offsets below: the kind is byte 0, the id is bytes 1 to 4 in big-endian
    // order, and the payload starts at byte 5.
    CO_REQUIRE(frame.size() == kWssFrameHeader + 1);
    EXPECT_EQ(frame[0], static_cast<std::uint8_t>(WssFrameKind::data));
    EXPECT_EQ(get_be32(frame.data() + 1), i == 0 ? first : second);
    EXPECT_EQ(frame[5], one[0]);
    // Keeps the first stream open while the second gets its id, so both ids are in use together.
    streams.push_back(std::move(*stream));
  }
}

TEST_F(WssConnectionTest, SharerOpensOddIdsAndViewerEvenOnes) {
  // Each side steps by two from its own start, 1 and 3 for the sharer, 2 and 4 for the viewer, so
  // the two ends can open streams without agreeing on ids.
  run_scripted(io_, [](ScriptedRelay& relay) { return ids_follow_the_side(relay, WssSide::sharer, 1, 3); });
  run_scripted(io_, [](ScriptedRelay& relay) { return ids_follow_the_side(relay, WssSide::viewer, 2, 4); });
}

asio::awaitable<void> long_write_is_cut_into_frames(ScriptedRelay& relay) {
  auto connecting = connect_scripted(relay, WssSide::sharer);
  auto path = co_await std::move(connecting);
  CO_ASSERT_OK(path);
  auto opening = path->connection->open_reliable();
  auto stream = co_await std::move(opening);
  CO_ASSERT_OK(stream);
  // Long enough to need three frames: 40,000 bytes are two full payloads of 16,384 and a rest of
  // 7,232.
  const Bytes sent = pattern(40'000, 7);
  auto writing = write_all(**stream, sent);
  auto wrote = co_await std::move(writing);
  CO_ASSERT_OK(wrote);
  // Shutting down the writing side is what makes the end frame follow the data.
  auto shutting = (*stream)->shutdown();
  auto shut = co_await std::move(shutting);
  CO_ASSERT_OK(shut);

  // Collects payloads until the end frame. Each frame must carry id 1, the first one a sharer
  // gives out.
  Bytes received;
  int data_frames = 0;
  for (;;) {
    auto reading = read_frame(*path->relay);
    Bytes frame = co_await std::move(reading);
    CO_REQUIRE(frame.size() >= kWssFrameHeader);
    EXPECT_EQ(get_be32(frame.data() + 1), 1u);
    if (frame[0] == static_cast<std::uint8_t>(WssFrameKind::end)) {
      EXPECT_EQ(frame.size(), kWssFrameHeader) << "an end frame carries nothing";
      break;
    }
    // Stops on any other kind, so that the bytes of an unexpected frame are not added to the data.
    CO_REQUIRE(frame[0] == static_cast<std::uint8_t>(WssFrameKind::data));
    EXPECT_LE(frame.size() - kWssFrameHeader, kWssMaxDataPayload);
    EXPECT_GT(frame.size(), kWssFrameHeader) << "a data frame without data";
    received.insert(received.end(), frame.begin() + kWssFrameHeader, frame.end());
    ++data_frames;
  }
  EXPECT_EQ(received, sent);
  // At least three, not exactly three: the writer may cut smaller frames, as long as none is empty
  // or too long.
  EXPECT_GE(data_frames, 3);
  // The end frame came once: the next frame is a fresh datagram.
  const Bytes marker = to_bytes("after the end");
  auto sending = path->connection->send_unreliable(marker);
  auto sent_marker = co_await std::move(sending);
  CO_ASSERT_OK(sent_marker);
  auto reading = read_frame(*path->relay);
  Bytes next = co_await std::move(reading);
  // A second end frame would have been read in place of this datagram and fail the comparison.
  EXPECT_EQ(next, wss_frame(WssFrameKind::datagram, 0, marker));
}

TEST_F(WssConnectionTest, LongWriteGoesOutInFramesOfAtMost16KiBThenOneEndFrame) {
  run_scripted(io_, long_write_is_cut_into_frames);
}

// --- Datagrams ------------------------------------------------------------

asio::awaitable<void> datagram_limit_and_backlog(ScriptedRelay& relay) {
  auto connecting = connect_scripted(relay, WssSide::viewer);
  auto path = co_await std::move(connecting);
  CO_ASSERT_OK(path);
  const WssConnection& connection = *path->connection;
  EXPECT_EQ(connection.max_unreliable_size(), 1200u);
  EXPECT_EQ(connection.unreliable_backlog(), 0u);

  // One byte over the limit. The refusal must come before anything is queued, so the backlog stays
  // at 0.
  const Bytes too_big = pattern(1201, 1);
  auto refusing = connection.send_unreliable(too_big);
  auto refused = co_await std::move(refusing);
  CO_REQUIRE(!refused);
  EXPECT_EQ(refused.error().kind(), IoErrorKind::invalid_input);
  EXPECT_EQ(connection.unreliable_backlog(), 0u);

  // The backlog counts whole frames, so 1200 bytes of payload with the 5-byte header give 1205.
  const Bytes largest = pattern(1200, 2);
  auto sending = connection.send_unreliable(largest);
  auto sent = co_await std::move(sending);
  CO_ASSERT_OK(sent);
  // Queued, not yet written: the writer has not run since.
  EXPECT_EQ(connection.unreliable_backlog(), 1205u);
  auto reading = read_frame(*path->relay);
  Bytes frame = co_await std::move(reading);
  EXPECT_EQ(frame, wss_frame(WssFrameKind::datagram, 0, largest));
  // The relay can have the frame before the connection has noted that its write ended, so the
  // backlog is polled and not checked once.
  auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
  while (connection.unreliable_backlog() != 0 && std::chrono::steady_clock::now() < deadline) {
    auto sleeping = conformance::sleep_for(milliseconds(5));
    co_await std::move(sleeping);
  }
  EXPECT_EQ(connection.unreliable_backlog(), 0u);
}

TEST_F(WssConnectionTest, DatagramOf1200BytesQueuesA1205ByteFrameAnd1201AreRefused) {
  run_scripted(io_, datagram_limit_and_backlog);
}

asio::awaitable<void> odd_datagram_frames_are_delivered(ScriptedRelay& relay) {
  auto connecting = connect_scripted(relay, WssSide::sharer);
  auto path = co_await std::move(connecting);
  CO_ASSERT_OK(path);
  // Datagrams belong to no stream, so the id 77 must be ignored and not treated as an error.
  auto first = send_frame(*path->relay, WssFrameKind::datagram, 77, as_bytes("with an id"));
  co_await std::move(first);
  // An empty payload is still a datagram. It must arrive as an empty value, behind the first one,
  // and not be lost or taken for an end.
  auto second = send_frame(*path->relay, WssFrameKind::datagram, 0, {});
  co_await std::move(second);
  auto receiving = next_datagram(*path->connection);
  auto got = co_await std::move(receiving);
  CO_ASSERT_OK(got);
  EXPECT_EQ(as_text(*got), "with an id");
  auto receiving_empty = next_datagram(*path->connection);
  auto empty = co_await std::move(receiving_empty);
  CO_ASSERT_OK(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(WssConnectionTest, DatagramFrameWithAnIdOrWithoutPayloadIsDelivered) {
  run_scripted(io_, odd_datagram_frames_are_delivered);
}

// The relay end stops reading, so the WebSocket and then the frame queue
// fill; a datagram that finds no room in time is dropped, and the call
// still succeeds.
asio::awaitable<void> stalled_path_drops_datagrams(ScriptedRelay& relay) {
  auto connecting = connect_scripted(relay, WssSide::sharer);
  auto path = co_await std::move(connecting);
  CO_ASSERT_OK(path);
  const Bytes datagram = pattern(1200, 3);
  bool waited = false;
  // The bound keeps a queue that never fills from looping forever: 50,000 frames of 1205 bytes are
  // about 60 MB.
  for (int i = 0; i < 50'000 && !waited; ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto sending = path->connection->send_unreliable(datagram);
    auto sent = co_await std::move(sending);
    // Holds for the dropped datagram too: the call that waited in vain has to report success like
    // the others.
    CO_ASSERT_OK(sent);
    // A call that takes 200 ms or more is the sign that it found the queue full and waited for
    // room.
    waited = std::chrono::steady_clock::now() - started >= milliseconds(200);
  }
  EXPECT_TRUE(waited) << "the frame queue never filled";
  // What waits is bounded by the queue and the frame being written.
  EXPECT_LE(path->connection->unreliable_backlog(), (kWssFrameQueue + 1) * 1205);
}

TEST_F(WssConnectionTest, DatagramIsDroppedWhenTheFrameQueueStaysFull) {
  run_scripted(io_, stalled_path_drops_datagrams);
}

// --- Frames from the relay --------------------------------------------------

asio::awaitable<void> text_and_ping_change_nothing(ScriptedRelay& relay) {
  auto connecting = connect_scripted(relay, WssSide::sharer);
  auto path = co_await std::move(connecting);
  CO_ASSERT_OK(path);
  // Six bytes, enough for a frame header, so it is the text kind that must keep this message from
  // being read as a frame.
  const Bytes text = to_bytes("\x02hello");
  auto writing = path->relay->write(WsMessageKind::text, text);
  auto wrote = co_await std::move(writing);
  CO_ASSERT_OK(wrote);
  auto pinging = path->relay->ping();
  auto pinged = co_await std::move(pinging);
  CO_ASSERT_OK(pinged);
  // Id 2 is even, the viewer's parity, so on a sharer it opens a peer stream. The text and the
  // ping before it must not have disturbed that.
  auto sending = send_data(*path->relay, 2, "stream data");
  co_await std::move(sending);
  auto accepting = accept_one(*path->connection);
  auto stream = co_await std::move(accepting);
  CO_REQUIRE(stream);
  // Exactly the length of "stream data"; read_exact fills the buffer without needing the stream to
  // end.
  Bytes got(11);
  auto reading = read_exact(*stream, got);
  auto read = co_await std::move(reading);
  CO_ASSERT_OK(read);
  EXPECT_EQ(as_text(got), "stream data");
  auto checking = expect_reading(*path, "still reading");
  co_await std::move(checking);
}

TEST_F(WssConnectionTest, TextMessagesAndPingsFromTheRelayChangeNothing) {
  run_scripted(io_, text_and_ping_change_nothing);
}

asio::awaitable<void> unknown_end_frame_changes_nothing(ScriptedRelay& relay) {
  auto connecting = connect_scripted(relay, WssSide::sharer);
  auto path = co_await std::move(connecting);
  CO_ASSERT_OK(path);
  // Id 42 has the peer's parity but no stream ever used it. An end for it must not count as a
  // broken frame, or reading would stop.
  auto ending = send_frame(*path->relay, WssFrameKind::end, 42, {});
  co_await std::move(ending);
  auto checking = expect_reading(*path, "still reading");
  co_await std::move(checking);
}

TEST_F(WssConnectionTest, EndFrameForAnUnknownIdChangesNothing) { run_scripted(io_, unknown_end_frame_changes_nothing); }

// One row for the first frame of a stream the peer opens: which side receives it, with what id,
// and whether it is taken.
struct NewPeerStream {
  std::string name;
  WssSide side;
  std::uint32_t id;
  bool admitted;
};

// gtest finds this by argument lookup and prints the name where it would otherwise dump the bytes
// of the struct.
void PrintTo(const NewPeerStream& c, std::ostream* os) { *os << c.name; }

class WssNewPeerStreamTest : public WssConnectionTest, public ::testing::WithParamInterface<NewPeerStream> {};

// The case is taken by value, so the coroutine keeps its own copy across suspensions.
asio::awaitable<void> new_peer_stream(ScriptedRelay& relay, NewPeerStream c) {
  auto connecting = connect_scripted(relay, c.side);
  auto path = co_await std::move(connecting);
  CO_ASSERT_OK(path);
  auto sending = send_data(*path->relay, c.id, "payload");
  co_await std::move(sending);
  // A refused id costs the whole path, not just that stream: reading stops for good.
  if (!c.admitted) {
    auto checking = expect_stopped(*path);
    co_await std::move(checking);
    co_return;
  }
  auto accepting = accept_one(*path->connection);
  auto stream = co_await std::move(accepting);
  CO_REQUIRE(stream);
  Bytes got(7);
  auto reading = read_exact(*stream, got);
  auto read = co_await std::move(reading);
  CO_ASSERT_OK(read);
  EXPECT_EQ(as_text(got), "payload");
  // After an admitted stream the datagrams must still flow, so the frame had no side effect on the
  // reader.
  auto checking = expect_reading(*path, "still reading");
  co_await std::move(checking);
}

TEST_P(WssNewPeerStreamTest, IsAdmittedOnlyWithThePeersParity) {
  // Binds the case and leaves the relay open as the one argument that run_scripted supplies.
  run_scripted(io_, std::bind(new_peer_stream, std::placeholders::_1, GetParam()));
}

// Both sides are tried with both parities. The ids 7 and 8 are not the lowest of their kind, so
// the admitted rows also show that a peer may skip ids.
INSTANTIATE_TEST_SUITE_P(Ids, WssNewPeerStreamTest,
                         ::testing::Values(NewPeerStream{"SharerTakesEven8", WssSide::sharer, 8, true},
                                           NewPeerStream{"SharerRefusesOdd7", WssSide::sharer, 7, false},
                                           NewPeerStream{"ViewerTakesOdd7", WssSide::viewer, 7, true},
                                           NewPeerStream{"ViewerRefusesEven8", WssSide::viewer, 8, false}),
                         [](const auto& info) { return info.param.name; });

asio::awaitable<void> hundred_peer_streams(ScriptedRelay& relay) {
  auto connecting = connect_scripted(relay, WssSide::sharer);
  auto path = co_await std::move(connecting);
  CO_ASSERT_OK(path);
  // Opens the streams 2, 4 and so on up to 200, all with the peer's even parity and none of them
  // ended.
  for (std::uint32_t n = 1; n <= 100; ++n) {
    auto sending = send_data(*path->relay, 2 * n, "s");
    co_await std::move(sending);
  }
  // This datagram comes through only if all 100 streams were taken, so the stop further down
  // belongs to the next one.
  auto checking = expect_reading(*path, "100 streams");
  co_await std::move(checking);
  auto accepting = accept_one(*path->connection);
  // Accepting does not free a place by itself: this stream has not ended and `first` still holds
  // it, so id 202 is one too many.
  auto first = co_await std::move(accepting);
  EXPECT_TRUE(first);
  auto sending = send_data(*path->relay, 202, "s");
  co_await std::move(sending);
  auto stopping = expect_stopped(*path);
  co_await std::move(stopping);
}

TEST_F(WssConnectionTest, HundredthPeerStreamIsAdmittedAndTheNextStopsReading) {
  run_scripted(io_, hundred_peer_streams);
}

// Streams the peer opens and ends at once still count until they are
// accepted: with 100 of them waiting, the next stops reading, unless one was
// accepted first.
struct WaitingCase {
  std::string name;
  int accepted;  // before the 101st stream
  bool stops;
};

void PrintTo(const WaitingCase& c, std::ostream* os) { *os << c.name; }

class WssWaitingStreamsTest : public WssConnectionTest, public ::testing::WithParamInterface<WaitingCase> {};

asio::awaitable<void> waiting_streams(ScriptedRelay& relay, WaitingCase c) {
  auto connecting = connect_scripted(relay, WssSide::sharer);
  auto path = co_await std::move(connecting);
  CO_ASSERT_OK(path);
  // Data and end are sent as a pair for each id, so every stream has ended by the time the limit
  // is tried.
  for (std::uint32_t n = 1; n <= kWssMaxPeerStreams; ++n) {
    auto sending = send_data(*path->relay, 2 * n, "s");
    co_await std::move(sending);
    auto ending = send_frame(*path->relay, WssFrameKind::end, 2 * n, {});
    co_await std::move(ending);
  }
  auto checking = expect_reading(*path, "100 streams waiting");
  co_await std::move(checking);
  for (int i = 0; i < c.accepted; ++i) {
    auto accepting = accept_one(*path->connection);
    // The pointer goes out of scope with each pass. A stream that has ended and was accepted no
    // longer counts.
    auto stream = co_await std::move(accepting);
    EXPECT_TRUE(stream);
  }
  // The next unused even id: with a limit of 100 this is 202.
  auto sending = send_data(*path->relay, static_cast<std::uint32_t>(2 * kWssMaxPeerStreams + 2), "s");
  co_await std::move(sending);
  // With none accepted, 100 streams wait and this one is too many. With one accepted, 99 wait and
  // it becomes the hundredth.
  if (c.stops) {
    auto stopping = expect_stopped(*path);
    co_await std::move(stopping);
  } else {
    auto reading = expect_reading(*path, "admitted");
    co_await std::move(reading);
  }
}

TEST_P(WssWaitingStreamsTest, CountAgainstTheLimitUntilAccepted) {
  run_scripted(io_, std::bind(waiting_streams, std::placeholders::_1, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Streams, WssWaitingStreamsTest,
                         ::testing::Values(WaitingCase{"NoneAccepted", 0, true}, WaitingCase{"OneAccepted", 1, false}),
                         [](const auto& info) { return info.param.name; });

// --- Message size -------------------------------------------------------------

// Reads (and so answers pings and a close) until the connection ends.
asio::awaitable<void> drain(std::shared_ptr<WsStream> relay) {
  // The shared pointer is held by value in this frame, so a detached drain keeps the relay end
  // alive by itself.
  for (;;) {
    auto reading = relay->read();
    auto message = co_await std::move(reading);
    if (!message) co_return;
  }
}

// The parameter is the size of the whole message, frame header included.
class WssMessageSizeTest : public WssConnectionTest, public ::testing::WithParamInterface<std::size_t> {};

// A full data frame opens a stream; one byte more is refused unread and
// reading stops.
asio::awaitable<void> message_of_size(ScriptedRelay& relay, std::size_t size) {
  auto connecting = connect_scripted(relay, WssSide::sharer);
  auto path = co_await std::move(connecting);
  CO_ASSERT_OK(path);
  // The header is taken off so that the message on the wire, and not its payload, has exactly
  // `size` bytes.
  const Bytes payload = pattern(size - kWssFrameHeader, 3);
  auto sending = send_frame(*path->relay, WssFrameKind::data, 4, payload);
  co_await std::move(sending);
  // From here on the relay end is read in the background, so that it can answer the close of a
  // connection that refuses the message.
  asio::co_spawn(co_await asio::this_coro::executor, drain(path->relay), asio::detached);
  if (size > kWssMaxMessage) {
    auto stopping = expect_stopped(*path);
    co_await std::move(stopping);
    auto accepting = within(milliseconds(kStepTimeout), path->connection->accept_reliable());
    auto accepted = co_await std::move(accepting);
    // Accepting has to return, not hang, and the inner result must be an error: no stream may come
    // out of a refused frame.
    CO_REQUIRE(accepted.has_value());
    EXPECT_FALSE(accepted->has_value()) << "the over-long frame opened a stream";
    co_return;
  }
  auto accepting = accept_one(*path->connection);
  auto stream = co_await std::move(accepting);
  CO_REQUIRE(stream);
  Bytes got(payload.size());
  auto reading = read_exact(*stream, got);
  auto read = co_await std::move(reading);
  CO_ASSERT_OK(read);
  EXPECT_EQ(got, payload);
  auto checking = expect_reading(*path, "still reading");
  co_await std::move(checking);
}

TEST_P(WssMessageSizeTest, AFullDataFrameIsTheLargestMessageTaken) {
  run_scripted(io_, std::bind(message_of_size, std::placeholders::_1, GetParam()));
}

// The limit itself and one byte more, which pins it as inclusive.
INSTANTIATE_TEST_SUITE_P(Sizes, WssMessageSizeTest, ::testing::Values(kWssMaxMessage, kWssMaxMessage + 1));

// --- Idle relay ---------------------------------------------------------------

WssConnectOptions quick_liveness(std::chrono::milliseconds idle) {
  WssConnectOptions options = trusting_options();
  options.liveness.idle_timeout = idle;
  options.liveness.keep_alive_interval = milliseconds(100);
  return options;
}

// The relay end never reads again, so nothing (not even a pong) comes back.
asio::awaitable<void> silent_relay_ends_the_path(ScriptedRelay& relay) {
  // The path keeps the relay end open, so it is the idle time-out of 300 ms that ends reading and
  // not a lost connection. expect_stopped waits up to kStepTimeout for it.
  auto connecting = connect_scripted(relay, WssSide::viewer, quick_liveness(milliseconds(300)));
  auto path = co_await std::move(connecting);
  CO_ASSERT_OK(path);
  auto stopping = expect_stopped(*path);
  co_await std::move(stopping);
}

TEST_F(WssConnectionTest, SilentRelayEndsThePathAfterTheIdleTimeout) { run_scripted(io_, silent_relay_ends_the_path); }

// The relay end answers pings: the path outlives its idle time-out.
asio::awaitable<void> pongs_keep_the_path(ScriptedRelay& relay) {
  auto connecting = connect_scripted(relay, WssSide::viewer, quick_liveness(milliseconds(1500)));
  auto path = co_await std::move(connecting);
  CO_ASSERT_OK(path);
  auto ex = co_await asio::this_coro::executor;
  // Must run before the wait begins: pongs go out only while something reads the relay end.
  asio::co_spawn(ex, drain(path->relay), asio::detached);
  auto waiting = conformance::sleep_for(milliseconds(2500));  // well past the idle time-out
  co_await std::move(waiting);
  auto checking = expect_reading(*path, "still there");
  co_await std::move(checking);
}

TEST_F(WssConnectionTest, PongsKeepAQuietPathAlive) { run_scripted(io_, pongs_keep_the_path); }

// Nobody reads two peer streams: each pipe takes 64 KiB, the rest waits,
// and waiting data may reach exactly 8 MiB.
asio::awaitable<void> undelivered_is_bounded(ScriptedRelay& relay) {
  auto connecting = connect_scripted(relay, WssSide::sharer);
  auto path = co_await std::move(connecting);
  CO_ASSERT_OK(path);
  const Bytes chunk = pattern(kWssMaxDataPayload, 9);
  // 64 KiB of pipe and chunks of 16 KiB make four chunks for each stream.
  const std::size_t fills_pipe = kWssPipeCapacity / chunk.size();
  for (std::uint32_t id : {2u, 4u}) {
    for (std::size_t i = 0; i < fills_pipe; ++i) {
      auto sending = send_frame(*path->relay, WssFrameKind::data, id, chunk);
      co_await std::move(sending);
    }
  }
  // Shows that the reader has taken all eight frames, though not yet that they have reached the
  // pipes.
  auto filled = expect_reading(*path, "pipes full");
  co_await std::move(filled);
  // Gives the delivery tasks time to move the chunks into the pipes. A chunk still on its way
  // would count as waiting, and the limit would be hit too early below.
  auto settling = conformance::sleep_for(milliseconds(100));
  co_await std::move(settling);

  // 8 MiB in chunks of 16 KiB are 512 frames.
  const std::size_t waiting_chunks = kWssMaxUndelivered / chunk.size();
  for (std::size_t i = 0; i < waiting_chunks; ++i) {
    // Alternates between the two streams, 256 chunks or 4 MiB each, so what reaches 8 MiB is the
    // sum and not one stream alone.
    auto sending = send_frame(*path->relay, WssFrameKind::data, i % 2 == 0 ? 2 : 4, chunk);
    co_await std::move(sending);
  }
  auto at_limit = expect_reading(*path, "8 MiB waiting");
  co_await std::move(at_limit);
  // With the total exactly at the limit, a single byte has to be enough to stop reading.
  auto sending = send_data(*path->relay, 2, "x");
  co_await std::move(sending);
  auto stopping = expect_stopped(*path);
  co_await std::move(stopping);
}

TEST_F(WssConnectionTest, UndeliveredDataMayReach8MiBAndOneByteMoreStopsReading) {
  run_scripted(io_, undelivered_is_bounded);
}

// A stream the user has dropped takes the peer's further data and discards
// it: one abandoned stream does not end the others.
asio::awaitable<void> dropped_stream_keeps_the_path(ScriptedRelay& relay) {
  auto connecting = connect_scripted(relay, WssSide::sharer);
  auto path = co_await std::move(connecting);
  CO_ASSERT_OK(path);
  auto first = send_data(*path->relay, 2, "first");
  co_await std::move(first);
  auto accepting = accept_one(*path->connection);
  auto stream = co_await std::move(accepting);
  CO_REQUIRE(stream);
  // Reading the first data shows that the stream was in working order before it is dropped.
  Bytes got(5);
  auto reading = read_exact(*stream, got);
  auto read = co_await std::move(reading);
  CO_ASSERT_OK(read);
  stream.reset();
  // More than the pipe holds, so the delivery task meets the dropped end.
  const Bytes chunk = pattern(kWssMaxDataPayload, 4);
  // Eight chunks of 16 KiB are 128 KiB, twice what the pipe holds.
  for (int i = 0; i < 8; ++i) {
    auto sending = send_frame(*path->relay, WssFrameKind::data, 2, chunk);
    co_await std::move(sending);
  }
  auto checking = expect_reading(*path, "still reading");
  co_await std::move(checking);
  // The path has to serve new streams as well, not just datagrams, after the discarded data.
  auto other = send_data(*path->relay, 4, "other");
  co_await std::move(other);
  auto accepting_other = accept_one(*path->connection);
  auto next = co_await std::move(accepting_other);
  CO_REQUIRE(next);
  Bytes other_got(5);
  auto reading_other = read_exact(*next, other_got);
  auto read_other = co_await std::move(reading_other);
  CO_ASSERT_OK(read_other);
  EXPECT_EQ(as_text(other_got), "other");
}

TEST_F(WssConnectionTest, DataForAStreamTheUserDroppedIsDiscarded) {
  run_scripted(io_, dropped_stream_keeps_the_path);
}

// --- Reading stops ----------------------------------------------------------

struct StopCase {
  std::string name;
  Bytes message;  // sent by the relay after a stream's data and a datagram
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class WssReaderStopTest : public WssConnectionTest, public ::testing::WithParamInterface<StopCase> {};

// Sends good frames followed by `message`, then checks each way a user can notice that reading has
// stopped: peer streams, datagrams, accepting, and this side's own streams.
asio::awaitable<void> reader_stops(ScriptedRelay& relay, Bytes message) {
  auto connecting = connect_scripted(relay, WssSide::sharer);
  auto path = co_await std::move(connecting);
  CO_ASSERT_OK(path);
  const WssConnection& connection = *path->connection;
  // Opened before the bad message, to compare with the stream opened after it further down.
  auto opening = connection.open_reliable();
  auto own = co_await std::move(opening);
  CO_ASSERT_OK(own);

  // The order matters: frames are taken one by one, so the data and the datagram have to go ahead
  // of the message that stops the reader.
  auto data = send_data(*path->relay, 2, "abc");
  co_await std::move(data);
  auto datagram = send_frame(*path->relay, WssFrameKind::datagram, 0, as_bytes("queued"));
  co_await std::move(datagram);
  auto bad = send_message(*path->relay, message);
  co_await std::move(bad);

  // The peer's stream gives its data, then its end.
  auto accepting = accept_one(connection);
  auto peer_stream = co_await std::move(accepting);
  CO_REQUIRE(peer_stream);
  // Needs the stop to end the stream, as the relay never sent an end frame for id 2.
  auto reading = read_all(*peer_stream);
  auto rest = co_await std::move(reading);
  CO_ASSERT_OK(rest);
  EXPECT_EQ(as_text(*rest), "abc");
  // Queued datagrams first, then kind connection_aborted.
  auto receiving = next_datagram(connection);
  auto queued = co_await std::move(receiving);
  CO_ASSERT_OK(queued);
  EXPECT_EQ(as_text(*queued), "queued");
  auto stopping = expect_stopped(*path);
  co_await std::move(stopping);
  // No further peer streams.
  auto accepting_more = within(milliseconds(kStepTimeout), connection.accept_reliable());
  auto more = co_await std::move(accepting_more);
  // Two checks on purpose: accepting must return in time, and what it returns must be an error.
  CO_REQUIRE(more.has_value());
  CO_REQUIRE(!*more);
  EXPECT_EQ(more->error().kind(), IoErrorKind::connection_aborted);
  // This side's streams, old and new, read their end.
  auto draining_own = read_all(**own);
  auto own_rest = co_await std::move(draining_own);
  CO_ASSERT_OK(own_rest);
  EXPECT_TRUE(own_rest->empty());
  // Opening still succeeds after the stop. The new stream simply reads its end at once, so callers
  // learn of the stop from reading and not from opening.
  auto opening_fresh = connection.open_reliable();
  auto fresh = co_await std::move(opening_fresh);
  CO_ASSERT_OK(fresh);
  auto draining_fresh = read_all(**fresh);
  auto fresh_rest = co_await std::move(draining_fresh);
  CO_ASSERT_OK(fresh_rest);
  EXPECT_TRUE(fresh_rest->empty());
}

TEST_P(WssReaderStopTest, AllStreamsEndAndDatagramsFailAfterTheQueue) {
  run_scripted(io_, std::bind(reader_stops, std::placeholders::_1, GetParam().message));
}

// Three ways to break the framing: four bytes are one short of the header, kind 3 is not known,
// and id 7 is odd, the parity a sharer keeps for its own streams.
INSTANTIATE_TEST_SUITE_P(
    Frames, WssReaderStopTest,
    ::testing::Values(StopCase{"FourByteMessage", Bytes{0, 0, 0, 0}},
                      StopCase{"UnknownKind", wss_frame(static_cast<WssFrameKind>(3), 0, as_bytes("x"))},
                      StopCase{"OwnParityId", wss_frame(WssFrameKind::data, 7, as_bytes("x"))}),
    [](const auto& info) { return info.param.name; });

// --- The ready byte -----------------------------------------------------------

enum class Answer { ready_and_more, text, other_byte, empty, close, cut, silence };

// `kind` is the error the connect must give for that answer.
struct ReadyCase {
  std::string name;
  Answer answer;
  IoErrorKind kind;
};

void PrintTo(const ReadyCase& c, std::ostream* os) { *os << c.name; }

class WssReadyTest : public WssConnectionTest, public ::testing::WithParamInterface<ReadyCase> {};

// Plays the relay during a connect: takes one connection, checks the ticket and sends the chosen
// answer. It gives null if no connection arrives.
asio::awaitable<std::shared_ptr<WsStream>> answer_with(ScriptedRelay& relay, Answer answer) {
  auto arriving = relay.next();
  auto end = co_await std::move(arriving);
  if (!end) co_return nullptr;
  auto reading = end->read();
  auto ticket = co_await std::move(reading);
  EXPECT_TRUE(ticket && ticket->kind == WsMessageKind::binary && ticket->data == to_bytes("ticket"))
      << "the ticket is not the first message, whole and binary";
  // Starts out as success, so the cases that write nothing pass the check after the switch.
  channel::IoResult<void> done;
  switch (answer) {
    case Answer::ready_and_more: {
      // Begins with the ready byte but has one more behind it: the message must be that byte
      // alone, not just start with it.
      const Bytes two = Bytes{0x01, 0x00};
      auto writing = end->write(WsMessageKind::binary, two);
      done = co_await std::move(writing);
      break;
    }
    case Answer::text: {
      // The right byte in the wrong kind of message, so the reader must check the kind as well as
      // the content.
      const Bytes one = Bytes{0x01};
      auto writing = end->write(WsMessageKind::text, one);
      done = co_await std::move(writing);
      break;
    }
    case Answer::other_byte: {
      const Bytes other = Bytes{0x02};
      auto writing = end->write(WsMessageKind::binary, other);
      done = co_await std::move(writing);
      break;
    }
    case Answer::empty: {
      const Bytes empty = Bytes{};
      auto writing = end->write(WsMessageKind::binary, empty);
      done = co_await std::move(writing);
      break;
    }
    case Answer::close: {
      auto closing = end->close();
      done = co_await std::move(closing);
      break;
    }
    case Answer::cut:
      end->cut();
      break;
    // Leaves the connection open without a word, so that only the ready time-out can end the
    // connect.
    case Answer::silence:
      break;
  }
  EXPECT_TRUE(done.has_value());
  co_return end;  // kept open until the connect has ended
}

asio::awaitable<void> ready_answer(ScriptedRelay& relay, ReadyCase c) {
  WssConnectOptions options = trusting_options();
  // Short, because the silent case waits it out in full.
  options.ready_timeout = milliseconds(300);
  auto connecting = WssConnection::connect(relay.url(), to_bytes("ticket"), WssSide::viewer, options);
  auto answering = answer_with(relay, c.answer);
  // Both must run together: the connect waits for the answer, and the answer waits for the
  // connection and its ticket. Awaiting one after the other would hang. The operator gives both
  // results as a tuple.
  auto both = co_await (std::move(connecting) && std::move(answering));
  // `end` stays in scope through the checks, so the relay end is not dropped before the connect's
  // result is in.
  auto& [connection, end] = both;
  CO_REQUIRE(!connection);
  EXPECT_EQ(connection.error().kind(), c.kind) << connection.error().text();
}

TEST_P(WssReadyTest, AnythingButTheReadyByteFailsTheConnect) {
  run_scripted(io_, std::bind(ready_answer, std::placeholders::_1, GetParam()));
}

// Whatever the relay does counts as a refusal; only when it does nothing is the kind timed_out.
INSTANTIATE_TEST_SUITE_P(
    Answers, WssReadyTest,
    ::testing::Values(ReadyCase{"TwoBytes0100", Answer::ready_and_more, IoErrorKind::connection_refused},
                      ReadyCase{"TextMessage", Answer::text, IoErrorKind::connection_refused},
                      ReadyCase{"OtherByte", Answer::other_byte, IoErrorKind::connection_refused},
                      ReadyCase{"EmptyMessage", Answer::empty, IoErrorKind::connection_refused},
                      ReadyCase{"Close", Answer::close, IoErrorKind::connection_refused},
                      ReadyCase{"ConnectionEnds", Answer::cut, IoErrorKind::connection_refused},
                      ReadyCase{"Silence", Answer::silence, IoErrorKind::timed_out}),
    [](const auto& info) { return info.param.name; });

asio::awaitable<void> unusable_url(std::string url) {
  auto connecting = WssConnection::connect(url, to_bytes("ticket"), WssSide::sharer, trusting_options());
  auto connected = co_await std::move(connecting);
  CO_REQUIRE(!connected);
  // The kind differs from the WebSocket layer below, where parse_ws_url gives invalid_input for
  // such URLs.
  EXPECT_EQ(connected.error().kind(), IoErrorKind::other) << connected.error().text();
}

TEST_F(WssConnectionTest, UnusableUrlFailsWithKindOther) {
  // A wrong scheme, a missing host and a port above 65535. No relay is started, since none of
  // these may lead to a connection.
  for (const char* url : {"https://localhost/relay", "wss://", "wss://localhost:99999/relay"}) {
    conformance::run_io(io_, std::bind(unusable_url, std::string(url)));
  }
}

}  // namespace

}  // namespace nivor::transport::testing
