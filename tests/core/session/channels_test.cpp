/*
 * Drives the sharer's acceptor from the viewer's side, with properly opened channels and with raw
 * streams whose first bytes are written by hand. Each test starts an IncomingChannels on the
 * fixture's executor, then runs a coroutine that opens streams and asks for channels by kind. The
 * results separate three outcomes: a kind refused at once, one stream dropped while acceptance
 * goes on, and the whole acceptor ended, which next() reports as an aborted connection.
 */
#include "nivor/session/channels.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "session_fixture.h"

namespace nivor::session::testing {
namespace {

namespace asio = boost::asio;
using channels::IncomingChannels;
using secure::SecureError;
using secure::SecureErrorKind;

// The presence of an I/O error is tested before its kind is read, so a protocol error gives false
// instead of reading a value that is not there.
bool is_aborted(const SecureError& e) {
  return e.kind() == SecureErrorKind::io && e.io_error() && e.io_error()->kind() == IoErrorKind::connection_aborted;
}

// A raw stream from the viewer's side whose first record is sealed with any
// kind and counter, or whose length field is made up.
asio::awaitable<channel::ByteStreamPtr> open_with(Connected& c, secure::Kind kind, std::uint64_t counter) {
  auto stream = co_await c.raw_viewer->open_reliable();
  EXPECT_TRUE(stream);
  std::uint64_t next = counter;
  // The payload is empty and the viewer's own session does the sealing, so only the kind and the
  // counter can make the acceptor object.
  auto record = secure::sealed_record(*c.viewer->session(), kind, next, {});
  EXPECT_TRUE(record);
  EXPECT_TRUE(co_await channel::write_all(**stream, *record));
  co_return std::move(*stream);
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Turns the result round: nullopt means that a channel did arrive. The shared pointer is taken by
// value, which keeps the acceptor alive while the coroutine waits.
asio::awaitable<std::optional<SecureError>> next_error(std::shared_ptr<IncomingChannels> incoming,
                                                       secure::Kind kind) {
  auto next = co_await incoming->next(kind);
  if (next) co_return std::nullopt;
  co_return next.error();
}

class ChannelsTest : public SessionFixture {
 protected:
  Connected c_ = connect(io_);
};

TEST_F(ChannelsTest, KindsThatAreNeverAcceptedFailAtOnce) {
  auto incoming = IncomingChannels::start(io_.get_executor(), c_.sharer);
  // Nothing is opened in this test, so a next() that waited for one of these kinds would have
  // nothing to wake it.
  for (secure::Kind kind : {0, 1, 2, 5, 9, 12}) {
    auto error = run(next_error(incoming, kind));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SecureErrorKind::protocol);
    EXPECT_EQ(error->detail(), "channel is never accepted");
  }
}

asio::awaitable<void> unknown_kind_skipped(Connected& c, std::shared_ptr<IncomingChannels> incoming) {
  // The counter is a valid 0, so the kind alone is the reason to skip this stream. It is opened
  // first, ahead of the channels that must still get through.
  auto unknown = co_await open_with(c, 7, 0);
  auto refine = co_await c.viewer->open(secure::kRefineKind);
  EXPECT_TRUE(refine);
  auto first = co_await c.viewer->open(secure::kFileKind);
  auto second = co_await c.viewer->open(secure::kFileKind);
  EXPECT_TRUE(first && second);
  auto got = co_await incoming->next(secure::kRefineKind);
  EXPECT_TRUE(got);
  if (!got) co_return;
  EXPECT_EQ(got->kind(), secure::kRefineKind);
  // Record 0 was used up in announcing the kind, so the receiver of the channel goes on at counter
  // 1.
  EXPECT_EQ(got->recv_counter(), 1u);
  // Channels of one kind come out in the order they were opened: a record
  // sent on the first opened is read from the first handed out.
  auto a = co_await incoming->next(secure::kFileKind);
  auto b = co_await incoming->next(secure::kFileKind);
  EXPECT_TRUE(a && b);
  // One byte each, 1 and 2, so that swapped channels would show in what is read.
  const Bytes one(1, 1), two(1, 2);
  EXPECT_TRUE(co_await first->send_record(one));
  EXPECT_TRUE(co_await second->send_record(two));
  auto [ra, wa] = std::move(*a).split();
  auto [rb, wb] = std::move(*b).split();
  auto pa = co_await ra.recv();
  auto pb = co_await rb.recv();
  EXPECT_EQ(*pa, one);
  EXPECT_EQ(*pb, two);
}

TEST_F(ChannelsTest, UnknownKindIsSkippedAndKindsKeepTheirOrder) {
  auto incoming = IncomingChannels::start(io_.get_executor(), c_.sharer);
  run(unknown_kind_skipped(c_, incoming));
}

asio::awaitable<void> bad_first_record_ends(Connected& c, std::shared_ptr<IncomingChannels> incoming, bool oversize) {
  channel::ByteStreamPtr stream;
  if (oversize) {
    auto opened = co_await c.raw_viewer->open_reliable();
    stream = std::move(*opened);
    // The field is two bytes with the high one first: 64 * 256 + 33 = 16,417. No body follows, so
    // the length alone has to end the acceptor.
    Bytes length(2);
    length[0] = 0x40;  // 16,417
    length[1] = 0x21;
    EXPECT_TRUE(co_await channel::write_all(*stream, length));
  } else {
    // The kind is one that is accepted, but a first record must carry counter 0, so the 1 is what
    // breaks the rule.
    stream = co_await open_with(c, secure::kClipboardKind, 1);
  }
  auto next = co_await incoming->next(secure::kClipboardKind);
  EXPECT_FALSE(next);
  if (next) co_return;
  EXPECT_TRUE(is_aborted(next.error())) << next.error().debug();
}

TEST_F(ChannelsTest, FirstRecordWithCounterOneEndsTheAcceptor) {
  auto incoming = IncomingChannels::start(io_.get_executor(), c_.sharer);
  run(bad_first_record_ends(c_, incoming, false));
}

TEST_F(ChannelsTest, FirstRecordThatIsTooLargeEndsTheAcceptor) {
  auto incoming = IncomingChannels::start(io_.get_executor(), c_.sharer);
  run(bad_first_record_ends(c_, incoming, true));
}

asio::awaitable<void> silent_stream_does_not_stall(Connected& c, std::shared_ptr<IncomingChannels> incoming) {
  // A stream that announces nothing for longer than the first-record wait.
  auto silent = co_await c.raw_viewer->open_reliable();
  // One byte is half of the length field, so the acceptor cannot tell how long the record will be
  // and has to go on waiting.
  Bytes half(1, 0);
  EXPECT_TRUE(co_await channel::write_all(**silent, half));
  auto input = co_await c.viewer->open(secure::kInputKind);
  EXPECT_TRUE(input);
  auto got = co_await incoming->next(secure::kInputKind);
  EXPECT_TRUE(got);
  // Twice the 200 ms that the test gives to start(), so the wait for the silent stream has run out
  // before the next channel is opened.
  co_await pause(std::chrono::milliseconds(400));
  // The silent stream was dropped on its own; acceptance goes on.
  auto clip = co_await c.viewer->open(secure::kClipboardKind);
  EXPECT_TRUE(clip);
  auto got_clip = co_await incoming->next(secure::kClipboardKind);
  EXPECT_TRUE(got_clip);
}

TEST_F(ChannelsTest, SilentStreamStallsNeitherLaterStreamsNorAcceptance) {
  auto incoming = IncomingChannels::start(io_.get_executor(), c_.sharer, std::chrono::milliseconds(200));
  run(silent_stream_does_not_stall(c_, incoming));
}

asio::awaitable<void> queued_beyond_bound(Connected& c, std::shared_ptr<IncomingChannels> incoming) {
  std::vector<secure::SecureChannel> opened;
  // Four more than one kind may queue. The vector keeps all of them alive, so none goes missing
  // because its opener let go of it.
  for (std::size_t i = 0; i < channels::kQueuedChannelsPerKind + 4; ++i) {
    auto ch = co_await c.viewer->open(secure::kFileKind);
    EXPECT_TRUE(ch);
    opened.push_back(std::move(*ch));
  }
  // A channel of another kind, opened last, shows that every earlier one was handled.
  auto last = co_await c.viewer->open(secure::kInputKind);
  EXPECT_TRUE(co_await incoming->next(secure::kInputKind));
  co_await pause(std::chrono::milliseconds(200));
  std::size_t taken = 0;
  // Without the kill the loop below would wait for ever once the queue is empty. Channels queued
  // before it are still handed out, and only then does next() fail.
  c.link->kill();
  for (;;) {
    auto next = co_await incoming->next(secure::kFileKind);
    if (!next) break;
    ++taken;
  }
  EXPECT_EQ(taken, channels::kQueuedChannelsPerKind);
}

TEST_F(ChannelsTest, QueueOfOneKindIsBounded) {
  auto incoming = IncomingChannels::start(io_.get_executor(), c_.sharer);
  run(queued_beyond_bound(c_, incoming));
}

}  // namespace
}  // namespace nivor::session::testing
