// The in-memory media path that the secure-channel tests (and later media
// path tests) stand on: it must behave as the interface promises.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/channel/testing/memory_connection.h"
#include "secure_fixture.h"

namespace nivor::channel::testing {
namespace {

namespace asio = boost::asio;
using Side = MemoryLink::Side;
using secure::testing::SecureFixture;

// Tests for failure first, so error() is not called on a successful result. The generic parameter
// lets it take results of any value type.
bool failed_with(const auto& result, IoErrorKind kind) { return !result && result.error().kind() == kind; }

// Borrows the fixture's io_, run and spawn only; these tests work below the encryption and use no
// sessions.
class MemoryPathTest : public SecureFixture {};

// Collects until a read reports 0 bytes, which marks the end of the stream. A read may return
// fewer bytes than the chunk holds, so only the first *got are appended. A failed read is recorded
// and ends the loop with what has arrived so far.
asio::awaitable<Bytes> read_all(channel::ByteStream& stream) {
  Bytes all;
  std::uint8_t chunk[700];
  for (;;) {
    auto got = co_await stream.read(chunk);
    EXPECT_TRUE(got);
    if (!got || *got == 0) co_return all;
    all.insert(all.end(), chunk, chunk + *got);
  }
}

asio::awaitable<void> write_then_shutdown(channel::ByteStream& stream, Bytes bytes) {
  EXPECT_TRUE(co_await write_all(stream, bytes));
  // Without the shutdown read_all would keep waiting, because the writing end itself stays alive
  // in the test.
  EXPECT_TRUE(co_await stream.shutdown());
}

TEST_F(MemoryPathTest, StreamCarriesBytesInOrderThroughASmallPipe) {
  auto pair = memory_stream_pair(io_.get_executor(), 1000);
  Bytes sent(10'000);
  // The pattern repeats every 251 bytes, which divides neither the 700-byte chunk nor the
  // 1000-byte pipe, so lost or reordered pieces show up in the comparison.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i % 251);
  // Spawned rather than run: 10'000 bytes do not fit a pipe of 1000, so the writer has to make
  // progress alongside the reader.
  auto writer = spawn(write_then_shutdown(*pair.first, sent));
  EXPECT_EQ(run(read_all(*pair.second)), sent);
  writer.get();
  EXPECT_EQ(pair.control->bytes_from_first(), sent.size());
}

asio::awaitable<void> ends_and_failures(MemoryStreamPair& pair) {
  const Bytes hello = to_bytes("hello");
  EXPECT_TRUE(co_await write_all(*pair.first, hello));
  pair.first.reset();  // dropping an end: the peer reads what was sent, then the end
  Bytes buffer(16);
  auto got = co_await pair.second->read(buffer);
  EXPECT_TRUE(got && *got == 5);
  // The end is a successful read of 0 bytes, not an error; writing towards the dropped end is what
  // fails.
  auto end = co_await pair.second->read(buffer);
  EXPECT_TRUE(end && *end == 0);
  EXPECT_TRUE(failed_with(co_await pair.second->write(hello), IoErrorKind::broken_pipe));
}

TEST_F(MemoryPathTest, DroppedEndReadsAsTheEndAndRefusesWrites) {
  auto pair = memory_stream_pair(io_.get_executor());
  run(ends_and_failures(pair));
}

asio::awaitable<channel::IoResult<std::size_t>> read_some(channel::ByteStream& stream) {
  // The buffer belongs to the coroutine frame, so it stays valid while the read is pending.
  Bytes buffer(16);
  co_return co_await stream.read(buffer);
}

TEST_F(MemoryPathTest, FailingTheStreamWakesAPendingRead) {
  auto pair = memory_stream_pair(io_.get_executor());
  auto pending = spawn(read_some(*pair.second));
  // Lets the spawned read start and suspend. Without this step the failure would come first and no
  // pending read would be woken.
  io_.poll();
  pair.control->fail(IoError(IoErrorKind::connection_reset));
  run(read_some(*pair.first));  // also fails at once
  EXPECT_TRUE(failed_with(pending.get(), IoErrorKind::connection_reset));
}

asio::awaitable<void> streams_show_on_first_write(MemoryConnectionPair& pair) {
  // The silent stream is opened first and gets no bytes. The peer's accept must return the other
  // one, as reading "x" from it shows, although both count as opened.
  auto silent = co_await pair.a->open_reliable();
  auto spoken = co_await pair.a->open_reliable();
  EXPECT_TRUE(silent && spoken);
  if (!silent || !spoken) co_return;
  const Bytes x = to_bytes("x");
  EXPECT_TRUE(co_await write_all(**spoken, x));
  auto accepted = co_await pair.b->accept_reliable();
  EXPECT_TRUE(accepted);
  if (!accepted) co_return;
  Bytes one(1);
  EXPECT_TRUE(co_await read_exact(**accepted, one));
  EXPECT_EQ(one, x);
  EXPECT_EQ(pair.link->streams_opened(Side::a), 2u);
}

TEST_F(MemoryPathTest, AStreamReachesThePeerWithItsFirstBytes) {
  auto pair = memory_connection_pair(io_.get_executor());
  run(streams_show_on_first_write(pair));
}

asio::awaitable<void> scripted_datagrams(MemoryConnectionPair& pair) {
  const Bytes full(1200, 0x01);
  const Bytes over(1201, 0x02);
  EXPECT_TRUE(co_await pair.a->send_unreliable(full));
  EXPECT_TRUE(failed_with(co_await pair.a->send_unreliable(over), IoErrorKind::invalid_input));
  auto got = co_await pair.b->recv_unreliable();
  EXPECT_TRUE(got && *got == full);

  // Sends 1 and 2 are lost yet still report success, so the first datagram to arrive is 3.
  pair.link->drop_next_datagrams(Side::a, 2);
  for (std::uint8_t i = 1; i <= 3; ++i) {
    const Bytes d{i};
    EXPECT_TRUE(co_await pair.a->send_unreliable(d));
  }
  got = co_await pair.b->recv_unreliable();
  EXPECT_TRUE(got && *got == Bytes{3});
  EXPECT_EQ(pair.link->datagrams_dropped(Side::a), 2u);

  pair.link->hold_datagrams(Side::a);
  const Bytes ten(10, 0x0a), twenty(20, 0x14);
  EXPECT_TRUE(co_await pair.a->send_unreliable(ten));
  EXPECT_TRUE(co_await pair.a->send_unreliable(twenty));
  // Held datagrams count in bytes, 10 + 20, and only on the sending side. Releasing them empties
  // the backlog and delivers them in the order sent.
  EXPECT_EQ(pair.a->unreliable_backlog(), 30u);
  EXPECT_EQ(pair.b->unreliable_backlog(), 0u);
  pair.link->release_datagrams(Side::a);
  EXPECT_EQ(pair.a->unreliable_backlog(), 0u);
  got = co_await pair.b->recv_unreliable();
  EXPECT_TRUE(got && *got == ten);
  got = co_await pair.b->recv_unreliable();
  EXPECT_TRUE(got && *got == twenty);
}

TEST_F(MemoryPathTest, DatagramLossBacklogAndSizeAreScriptable) {
  auto pair = memory_connection_pair(io_.get_executor());
  run(scripted_datagrams(pair));
}

asio::awaitable<bool> recv_cancelled_by_timer(const channel::ChannelConnection& connection) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
  auto recv = connection.recv_unreliable();
  auto wait = timer.async_wait(asio::use_awaitable);
  // The operator cancels the loser and waits for it to finish, so a receive that ignored
  // cancellation would hang here. No datagram is sent, so the timer, index 1, has to win.
  auto either = co_await (std::move(recv) || std::move(wait));
  co_return either.index() == 1;
}

TEST_F(MemoryPathTest, WaitsAreCancellable) {
  auto pair = memory_connection_pair(io_.get_executor());
  EXPECT_TRUE(run(recv_cancelled_by_timer(*pair.b)));
}

asio::awaitable<channel::IoResult<Bytes>> recv_one(const channel::ChannelConnection& connection) {
  co_return co_await connection.recv_unreliable();
}
asio::awaitable<channel::IoResult<channel::ByteStreamPtr>> accept_one(const channel::ChannelConnection& connection) {
  co_return co_await connection.accept_reliable();
}

TEST_F(MemoryPathTest, DestroyingOneEndFailsThePeersWaits) {
  auto pair = memory_connection_pair(io_.get_executor());
  auto datagram = spawn(recv_one(*pair.b));
  auto stream = spawn(accept_one(*pair.b));
  // Both waits must be suspended before the other end goes away.
  io_.poll();
  pair.a.reset();
  EXPECT_TRUE(pair.link->killed());
  // Its result is not checked; running it gives the context a turn in which the two woken waits
  // can finish before their results are taken.
  run(recv_one(*pair.b));
  EXPECT_TRUE(failed_with(datagram.get(), IoErrorKind::connection_aborted));
  EXPECT_TRUE(failed_with(stream.get(), IoErrorKind::connection_aborted));
}

}  // namespace
}  // namespace nivor::channel::testing
