#include "channel_conformance.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace nivor::transport::conformance {

std::string factory_name(const ::testing::TestParamInfo<ChannelPairFactory>& info) { return info.param.name; }

void run_io(asio::io_context& io, std::function<asio::awaitable<void>()> body, std::chrono::seconds limit,
            bool drain) {
  bool done = false;
  asio::co_spawn(io, body(), [&done](std::exception_ptr error) {
    done = true;
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "test coroutine threw: " << e.what();
    }
  });
  io.restart();
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && !io.stopped() && std::chrono::steady_clock::now() < deadline) io.run_one_until(deadline);
  if (!done) {
    ADD_FAILURE() << "the test did not finish within " << limit.count() << " s";
    io.stop();
    return;
  }
  if (!drain) return;
  io.run_until(deadline);
  if (!io.stopped()) ADD_FAILURE() << "work was still pending " << limit.count() << " s after the test began";
  io.stop();
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_await std::move(waiting);
}

asio::awaitable<channel::IoResult<Bytes>> read_to_end(channel::ByteStream& stream, std::size_t limit) {
  Bytes all;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto reading = stream.read(buffer);
    auto got = co_await std::move(reading);
    if (!got) co_return std::unexpected(got.error());
    if (*got == 0) co_return all;
    if (all.size() + *got > limit) co_return std::unexpected(IoError(IoErrorKind::invalid_data, "stream too long"));
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
  }
}

Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

namespace {

using std::chrono::milliseconds;

asio::awaitable<void> with_pair(ChannelPairFactory factory,
                                std::function<asio::awaitable<void>(ChannelPair&)> body,
                                asio::any_io_executor executor) {
  auto making = within(kStepTimeout, factory.make(executor));
  auto made = co_await std::move(making);
  CO_REQUIRE(made.has_value());
  if (!made->has_value()) {
    ADD_FAILURE() << "could not make a connected pair: " << made->error().text();
    co_return;
  }
  ChannelPair pair = std::move(**made);
  auto running = body(pair);
  co_await std::move(running);
  pair.opener.reset();
  pair.acceptor.reset();
  pair.keep.reset();
}

// Spawned tasks that the test waits for together. The tasks keep the shared
// count alive, so a group given up on by a failed test stays sound.
class TaskGroup {
 public:
  explicit TaskGroup(asio::any_io_executor executor)
      : executor_(executor), state_(std::make_shared<State>(executor)) {}

  void spawn(asio::awaitable<void> task) {
    ++state_->left;
    asio::co_spawn(executor_, std::move(task), [state = state_](std::exception_ptr error) {
      if (error) ADD_FAILURE() << "a task threw";
      if (--state->left == 0) state->timer.cancel();
    });
  }

  // True when every task finished within the limit.
  asio::awaitable<bool> wait(std::chrono::milliseconds limit) {
    auto state = state_;
    if (state->left == 0) co_return true;
    state->timer.expires_after(limit);
    auto waiting = state->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(waiting);
    co_return state->left == 0;
  }

 private:
  struct State {
    explicit State(asio::any_io_executor executor) : timer(executor) {}
    int left = 0;
    asio::steady_timer timer;
  };
  asio::any_io_executor executor_;
  std::shared_ptr<State> state_;
};

asio::awaitable<channel::ByteStreamPtr> open_bounded(const channel::ChannelConnection& connection) {
  auto opening = within(kStepTimeout, connection.open_reliable());
  auto opened = co_await std::move(opening);
  if (!opened || !*opened) {
    ADD_FAILURE() << "open_reliable failed or hung";
    co_return nullptr;
  }
  co_return std::move(**opened);
}

asio::awaitable<channel::ByteStreamPtr> accept_bounded(const channel::ChannelConnection& connection) {
  auto accepting = within(kStepTimeout, connection.accept_reliable());
  auto accepted = co_await std::move(accepting);
  if (!accepted || !*accepted) {
    ADD_FAILURE() << "accept_reliable failed or hung";
    co_return nullptr;
  }
  co_return std::move(**accepted);
}

// Opens on `from`, writes, accepts on `to`, echoes back, then both ends shut
// down and each reads the other's end after the bytes.
asio::awaitable<void> echo_once(const channel::ChannelConnection& from, const channel::ChannelConnection& to, std::string text) {
  auto opening = open_bounded(from);
  auto stream = co_await std::move(opening);
  CO_REQUIRE(stream);
  Bytes sent = to_bytes(text);
  auto writing = write_all(*stream, sent);
  auto writing_done = co_await std::move(writing);
  CO_REQUIRE(writing_done.has_value());

  auto accepting = accept_bounded(to);
  auto peer = co_await std::move(accepting);
  CO_REQUIRE(peer);
  Bytes received(sent.size());
  auto reading = within(kStepTimeout, read_exact(*peer, received));
  auto read = co_await std::move(reading);
  CO_REQUIRE(read && *read);
  EXPECT_EQ(received, sent);

  auto echoing = write_all(*peer, received);
  auto echoing_done = co_await std::move(echoing);
  CO_REQUIRE(echoing_done.has_value());
  Bytes echoed(sent.size());
  auto reading_echo = within(kStepTimeout, read_exact(*stream, echoed));
  auto read_echo = co_await std::move(reading_echo);
  CO_REQUIRE(read_echo && *read_echo);
  EXPECT_EQ(echoed, sent);

  auto shutting = stream->shutdown();
  auto shutting_done = co_await std::move(shutting);
  CO_REQUIRE(shutting_done.has_value());
  auto draining = within(kStepTimeout, read_to_end(*peer, 0));
  auto rest = co_await std::move(draining);
  CO_REQUIRE(rest && *rest);
  EXPECT_TRUE((*rest)->empty());

  Bytes bye = to_bytes("bye");
  auto writing_bye = write_all(*peer, bye);
  auto writing_bye_done = co_await std::move(writing_bye);
  CO_REQUIRE(writing_bye_done.has_value());
  auto shutting_peer = peer->shutdown();
  auto shutting_peer_done = co_await std::move(shutting_peer);
  CO_REQUIRE(shutting_peer_done.has_value());
  auto draining_bye = within(kStepTimeout, read_to_end(*stream, 16));
  auto last = co_await std::move(draining_bye);
  CO_REQUIRE(last && *last);
  EXPECT_EQ(**last, bye);
}

asio::awaitable<void> streams_echo_both_ways(ChannelPair& pair) {
  auto forward = echo_once(*pair.opener, *pair.acceptor, "hello from the dialing side");
  co_await std::move(forward);
  auto backward = echo_once(*pair.acceptor, *pair.opener, "hello from the accepting side");
  co_await std::move(backward);
}

constexpr std::size_t kManyStreams = 8;
constexpr std::size_t kStreamBytes = 256 * 1024;

asio::awaitable<void> write_tagged(std::shared_ptr<channel::ByteStream> stream, std::uint32_t tag) {
  Bytes data = pattern(kStreamBytes, tag);
  std::memcpy(data.data(), &tag, sizeof tag);
  // Uneven pieces, so writes and reads do not line up.
  std::size_t offset = 0;
  std::size_t piece = 1000 + tag * 777;
  while (offset < data.size()) {
    std::size_t n = std::min(piece, data.size() - offset);
    auto writing = write_all(*stream, ByteView(data).subspan(offset, n));
    auto wrote = co_await std::move(writing);
    if (!wrote) {
      ADD_FAILURE() << "write failed on stream " << tag;
      co_return;
    }
    offset += n;
  }
  auto shutting = stream->shutdown();
  auto shut = co_await std::move(shutting);
  EXPECT_TRUE(shut.has_value());
}

asio::awaitable<void> read_tagged(std::shared_ptr<channel::ByteStream> stream, std::shared_ptr<std::vector<bool>> seen) {
  auto reading = within(kStepTimeout, read_to_end(*stream, kStreamBytes));
  auto got = co_await std::move(reading);
  if (!got || !*got || (*got)->size() != kStreamBytes) {
    ADD_FAILURE() << "a stream did not carry its bytes";
    co_return;
  }
  std::uint32_t tag = 0;
  std::memcpy(&tag, (*got)->data(), sizeof tag);
  if (tag >= seen->size() || (*seen)[tag]) {
    ADD_FAILURE() << "stream tag " << tag << " is unknown or came twice";
    co_return;
  }
  (*seen)[tag] = true;
  Bytes expected = pattern(kStreamBytes, tag);
  std::memcpy(expected.data(), &tag, sizeof tag);
  EXPECT_EQ(**got, expected) << "stream " << tag;
}

asio::awaitable<void> many_streams_at_once(ChannelPair& pair) {
  auto executor = co_await asio::this_coro::executor;
  TaskGroup writers(executor);
  for (std::uint32_t tag = 0; tag < kManyStreams; ++tag) {
    auto opening = open_bounded(*pair.opener);
    auto stream = co_await std::move(opening);
    CO_REQUIRE(stream);
    writers.spawn(write_tagged(std::shared_ptr<channel::ByteStream>(std::move(stream)), tag));
  }
  auto seen = std::make_shared<std::vector<bool>>(kManyStreams, false);
  TaskGroup readers(executor);
  for (std::size_t i = 0; i < kManyStreams; ++i) {
    auto accepting = accept_bounded(*pair.acceptor);
    auto stream = co_await std::move(accepting);
    CO_REQUIRE(stream);
    readers.spawn(read_tagged(std::shared_ptr<channel::ByteStream>(std::move(stream)), seen));
  }
  auto waiting_writers = writers.wait(milliseconds(kStepTimeout));
  bool writers_done = co_await std::move(waiting_writers);
  EXPECT_TRUE(writers_done);
  auto waiting_readers = readers.wait(milliseconds(kStepTimeout));
  bool readers_done = co_await std::move(waiting_readers);
  EXPECT_TRUE(readers_done);
  EXPECT_EQ(std::count(seen->begin(), seen->end(), true), static_cast<std::ptrdiff_t>(kManyStreams));
}

// Sends `datagram` until it arrives (datagrams may be lost); false if it
// never does. `stale` datagrams received meanwhile fail the test.
asio::awaitable<bool> deliver(const channel::ChannelConnection& from, const channel::ChannelConnection& to, Bytes datagram,
                              std::size_t forbidden_size) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto sending = from.send_unreliable(datagram);
    auto sent = co_await std::move(sending);
    if (!sent) {
      ADD_FAILURE() << "send_unreliable failed: " << sent.error().text();
      co_return false;
    }
    for (;;) {
      auto receiving = within(milliseconds(1000), to.recv_unreliable());
      auto got = co_await std::move(receiving);
      if (!got) break;
      if (!*got) {
        ADD_FAILURE() << "recv_unreliable failed: " << got->error().text();
        co_return false;
      }
      if ((*got)->size() == forbidden_size) {
        ADD_FAILURE() << "a datagram of " << forbidden_size << " bytes arrived";
        co_return false;
      }
      if (**got == datagram) co_return true;
    }
  }
  co_return false;
}

asio::awaitable<void> datagram_at_maximum(ChannelPair& pair) {
  const channel::ChannelConnection* sides[2][2] = {{pair.opener.get(), pair.acceptor.get()},
                                          {pair.acceptor.get(), pair.opener.get()}};
  for (auto& side : sides) {
    std::size_t max = side[0]->max_unreliable_size();
    CO_REQUIRE(max > 0);
    auto delivering = deliver(*side[0], *side[1], pattern(max, static_cast<std::uint32_t>(max)), 0);
    bool delivered = co_await std::move(delivering);
    EXPECT_TRUE(delivered) << "a datagram of exactly " << max << " bytes did not arrive";
  }
}

asio::awaitable<void> datagram_one_byte_over(ChannelPair& pair, OversizeDatagram oversize) {
  auto& from = *pair.opener;
  auto& to = *pair.acceptor;
  // The limit may grow while the path probes its MTU: retry until a send
  // happened with the limit unchanged around it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::size_t max = from.max_unreliable_size();
    CO_REQUIRE(max > 0);
    Bytes big = pattern(max + 1, 11);
    auto sending = from.send_unreliable(big);
    auto sent = co_await std::move(sending);
    if (from.max_unreliable_size() != max) continue;
    if (oversize == OversizeDatagram::refused) {
      CO_REQUIRE(!sent);
      EXPECT_EQ(sent.error().kind(), IoErrorKind::invalid_input);
    } else {
      CO_REQUIRE(sent.has_value());
    }
    auto delivering = deliver(from, to, to_bytes("marker"), max + 1);
    bool delivered = co_await std::move(delivering);
    EXPECT_TRUE(delivered);
    co_return;
  }
  ADD_FAILURE() << "the datagram limit never held still";
}

asio::awaitable<void> backlog_rises_and_falls(ChannelPair& pair) {
  auto& from = *pair.opener;
  EXPECT_EQ(from.unreliable_backlog(), 0u);
  std::size_t max = from.max_unreliable_size();
  CO_REQUIRE(max > 0);
  Bytes datagram = pattern(max, 5);
  std::size_t peak = 0;
  for (int i = 0; i < 200; ++i) {
    auto sending = from.send_unreliable(datagram);
    auto sent = co_await std::move(sending);
    CO_REQUIRE(sent.has_value());
    peak = std::max(peak, from.unreliable_backlog());
  }
  EXPECT_GT(peak, 0u);
  auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
  while (from.unreliable_backlog() > 0 && std::chrono::steady_clock::now() < deadline) {
    auto sleeping = sleep_for(milliseconds(10));
    co_await std::move(sleeping);
  }
  EXPECT_EQ(from.unreliable_backlog(), 0u);
}

asio::awaitable<void> dead_peer_fails_operations(ChannelPair& pair) {
  auto opening = open_bounded(*pair.opener);
  auto stream = co_await std::move(opening);
  CO_REQUIRE(stream);
  Bytes one = to_bytes("x");
  auto writing = write_all(*stream, one);
  auto writing_done = co_await std::move(writing);
  CO_REQUIRE(writing_done.has_value());
  auto accepting = accept_bounded(*pair.acceptor);
  auto peer = co_await std::move(accepting);
  CO_REQUIRE(peer);

  peer.reset();
  pair.acceptor.reset();

  auto receiving = within(kStepTimeout, pair.opener->recv_unreliable());
  auto got = co_await std::move(receiving);
  CO_REQUIRE(got.has_value());
  EXPECT_FALSE(got->has_value()) << "recv_unreliable gave a datagram from a dead peer";

  std::uint8_t byte = 0;
  auto reading = within(kStepTimeout, stream->read(MutableByteView(&byte, 1)));
  auto read = co_await std::move(reading);
  CO_REQUIRE(read.has_value());
  EXPECT_TRUE(!*read || **read == 0) << "a stream of a dead peer still gave bytes";
}

// ---- loss ------------------------------------------------------------------

// Datagrams as a video sender sends them, both ways, while a stream carries
// bytes across the loss and for a while after it.
constexpr std::size_t kLossDatagramSize = 1000;
constexpr std::chrono::microseconds kLossDatagramInterval{2500};  // 400 a second
constexpr milliseconds kLossPeriod{4000};
// A relayed path's delay each way: it lets lost packets fill the window.
constexpr milliseconds kLossDelay{10};
constexpr std::size_t kLossStreamPiece = 2048;
constexpr std::size_t kLossStreamBytes = 64 * kLossStreamPiece;
constexpr milliseconds kLossStreamPause{40};  // the pieces span the loss period
// Datagrams sent after the loss that must arrive, each way.
constexpr std::uint64_t kResumedDatagrams = 10;
// Marks a datagram sent after the loss ended.
constexpr std::uint8_t kAfterLoss = 1;

struct LossRun {
  std::shared_ptr<channel::ChannelConnection> opener;
  std::shared_ptr<channel::ChannelConnection> acceptor;
  bool stop = false;
  bool loss_over = false;
  // By receiving side (0 the opener, 1 the acceptor): datagrams received
  // after the loss ended, and those of them also sent after it.
  std::uint64_t received_after[2] = {0, 0};
  std::uint64_t resumed[2] = {0, 0};
};

// Ends the senders and receivers however the test leaves.
struct StopOnExit {
  std::shared_ptr<LossRun> run;
  ~StopOnExit() { run->stop = true; }
};

using Connection = std::shared_ptr<channel::ChannelConnection>;

// Sends make(sequence) from `from` every `interval` while `going()` holds.
asio::awaitable<void> send_paced(Connection from, std::chrono::microseconds interval, std::function<bool()> going,
                                 std::function<Bytes(std::uint32_t)> make) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (std::uint32_t sequence = 0; going(); ++sequence) {
    const Bytes datagram = make(sequence);
    auto sending = from->send_unreliable(datagram);
    auto sent = co_await std::move(sending);
    if (!sent) {
      ADD_FAILURE() << "send_unreliable failed: " << sent.error().text();
      co_return;
    }
    // A sender that fell behind (a busy machine) goes on at its pace, as a
    // video sender does, rather than sending all it missed at once.
    next = std::max(next + interval, std::chrono::steady_clock::now());
    timer.expires_at(next);
    auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(waiting);
  }
}

// Hands each datagram `to` receives to `take` while `going()` holds.
asio::awaitable<void> receive_while(Connection to, std::function<bool()> going,
                                    std::function<void(const Bytes&)> take) {
  while (going()) {
    auto receiving = within(milliseconds(200), to->recv_unreliable());
    auto got = co_await std::move(receiving);
    if (!got) continue;
    if (!*got) {
      ADD_FAILURE() << "recv_unreliable failed: " << got->error().text();
      co_return;
    }
    take(**got);
  }
}

asio::awaitable<void> send_datagrams(std::shared_ptr<LossRun> run, Connection from) {
  const std::size_t size = std::min(kLossDatagramSize, from->max_unreliable_size());
  return send_paced(
      from, kLossDatagramInterval, [run] { return !run->stop; },
      [run, size](std::uint32_t sequence) {
        Bytes datagram = pattern(size, sequence);
        datagram[0] = run->loss_over ? kAfterLoss : 0;
        return datagram;
      });
}

asio::awaitable<void> count_datagrams(std::shared_ptr<LossRun> run, Connection to, int side) {
  return receive_while(
      to, [run] { return !run->stop; },
      [run, side](const Bytes& datagram) {
        if (run->loss_over) ++run->received_after[side];
        if (!datagram.empty() && datagram[0] == kAfterLoss) ++run->resumed[side];
      });
}

asio::awaitable<void> write_paced(std::shared_ptr<channel::ByteStream> stream) {
  const Bytes data = pattern(kLossStreamBytes, 77);
  for (std::size_t offset = 0; offset < data.size(); offset += kLossStreamPiece) {
    auto writing = within(kStepTimeout, channel::write_all(*stream, ByteView(data).subspan(offset, kLossStreamPiece)));
    auto wrote = co_await std::move(writing);
    if (!wrote || !*wrote) {
      ADD_FAILURE() << "a stream write failed or hung at byte " << offset;
      co_return;
    }
    auto pausing = sleep_for(kLossStreamPause);
    co_await std::move(pausing);
  }
  auto shutting = stream->shutdown();
  auto shut = co_await std::move(shutting);
  EXPECT_TRUE(shut.has_value());
}

asio::awaitable<void> read_in_order(std::shared_ptr<channel::ByteStream> stream) {
  // Bounded by the loss period and then a step: the stream must not stall.
  auto reading = within(kLossPeriod + kStepTimeout, read_to_end(*stream, kLossStreamBytes));
  auto got = co_await std::move(reading);
  if (!got || !*got) {
    ADD_FAILURE() << "the stream across the loss failed or hung";
    co_return;
  }
  EXPECT_TRUE(**got == pattern(kLossStreamBytes, 77)) << "the stream's bytes came changed or out of order ("
                                                        << (*got)->size() << " of " << kLossStreamBytes << ")";
}

asio::awaitable<void> recovers_after_loss(ChannelPair& pair, double loss) {
  CO_REQUIRE(pair.set_conditions);
  auto executor = co_await asio::this_coro::executor;
  auto run = std::make_shared<LossRun>();
  run->opener = std::shared_ptr<channel::ChannelConnection>(std::move(pair.opener));
  run->acceptor = std::shared_ptr<channel::ChannelConnection>(std::move(pair.acceptor));
  StopOnExit stopping{run};
  CO_REQUIRE(run->opener->max_unreliable_size() > 0 && run->acceptor->max_unreliable_size() > 0);

  // The stream is open and accepted before the loss begins.
  auto opening = open_bounded(*run->opener);
  auto stream = co_await std::move(opening);
  CO_REQUIRE(stream);
  Bytes hello = to_bytes("h");
  auto greeting = channel::write_all(*stream, hello);
  auto greeted = co_await std::move(greeting);
  CO_REQUIRE(greeted.has_value());
  auto accepting = accept_bounded(*run->acceptor);
  auto peer = co_await std::move(accepting);
  CO_REQUIRE(peer);
  Bytes first(1);
  auto reading_first = within(kStepTimeout, channel::read_exact(*peer, first));
  auto read_first = co_await std::move(reading_first);
  CO_REQUIRE(read_first && *read_first && first == hello);

  TaskGroup tasks(executor);
  tasks.spawn(send_datagrams(run, run->opener));
  tasks.spawn(send_datagrams(run, run->acceptor));
  tasks.spawn(count_datagrams(run, run->opener, 0));
  tasks.spawn(count_datagrams(run, run->acceptor, 1));
  TaskGroup stream_tasks(executor);
  stream_tasks.spawn(write_paced(std::shared_ptr<channel::ByteStream>(std::move(stream))));
  stream_tasks.spawn(read_in_order(std::shared_ptr<channel::ByteStream>(std::move(peer))));

  pair.set_conditions(loss, kLossDelay);
  auto losing = sleep_for(kLossPeriod);
  co_await std::move(losing);
  pair.set_conditions(0.0, kLossDelay);
  run->loss_over = true;
  const auto loss_ended = std::chrono::steady_clock::now();

  // Datagrams flow again both ways: first what waited in the send buffers,
  // then those sent since. The times are printed, not judged.
  auto deadline = loss_ended + kStepTimeout;
  auto since_loss = [&] {
    return static_cast<long long>(
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - loss_ended).count());
  };
  long long first_ms = -1;
  while ((run->resumed[0] < kResumedDatagrams || run->resumed[1] < kResumedDatagrams) &&
         std::chrono::steady_clock::now() < deadline) {
    if (first_ms < 0 && run->received_after[0] > 0 && run->received_after[1] > 0) first_ms = since_loss();
    auto polling = sleep_for(milliseconds(10));
    co_await std::move(polling);
  }
  EXPECT_GE(run->resumed[1], kResumedDatagrams) << "datagrams to the accepting side never came back";
  EXPECT_GE(run->resumed[0], kResumedDatagrams) << "datagrams to the dialing side never came back";
  if (run->resumed[0] >= kResumedDatagrams && run->resumed[1] >= kResumedDatagrams) {
    std::printf("%.0f %% loss ended: datagrams arrived both ways after %lld ms, fresh ones after %lld ms\n",
                loss * 100, first_ms < 0 ? since_loss() : first_ms, since_loss());
  }

  // Enough: the datagrams stop, so the rest of the test is not starved of
  // CPU on a loaded machine.
  run->stop = true;
  auto waiting = tasks.wait(kStepTimeout);
  bool finished = co_await std::move(waiting);
  EXPECT_TRUE(finished) << "the datagram tasks did not stop";

  // Every stream byte arrives, in order.
  auto waiting_stream = stream_tasks.wait(kLossPeriod + 2 * kStepTimeout);
  bool stream_done = co_await std::move(waiting_stream);
  EXPECT_TRUE(stream_done) << "the stream across the loss did not finish";

  // And new streams still work both ways.
  auto echoing = echo_once(*run->opener, *run->acceptor, "after the loss");
  co_await std::move(echoing);
  auto echoing_back = echo_once(*run->acceptor, *run->opener, "after the loss, back");
  co_await std::move(echoing_back);
}

// ---- steady loss -----------------------------------------------------------
//
// Datagrams at a video sender's pace, both ways, over a path that loses a
// steady share of everything, on several pairs at once. Datagrams must keep
// flowing: after the timed part the senders go on until enough have arrived
// each way, which a frozen connection never does and a slow machine only
// does later; a way that stays silent for kSteadyQuiet while its sender
// sends has stopped. A viewer needs a picture every second or so: in a
// build whose timing means something (optimised, without sanitizers) each
// second of the timed part sees datagrams arrive and most of them do
// arrive; elsewhere those figures are printed, not judged, and fewer pairs
// run at once, the sanitizers making each several times dearer. The longest
// gap is always printed only: a loaded machine stretches it.

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool kTimingMeansSomething = true;
#else
constexpr bool kTimingMeansSomething = false;
#endif

constexpr int kSteadyRuns = kTimingMeansSomething ? 12 : 4;
constexpr std::size_t kSteadyDatagramSize = 1000;
constexpr milliseconds kSteadyInterval{10};  // 100 a second
constexpr milliseconds kSteadyPeriod{10'000};
constexpr milliseconds kSteadyDelay{10};
// After the senders stop, datagrams still on their way may arrive this long.
constexpr milliseconds kSteadyGrace{2000};
constexpr double kSteadyMinDelivered = 0.60;
constexpr std::size_t kSteadySeconds = kSteadyPeriod / std::chrono::seconds(1);
// Datagrams that must arrive each way, after the timed part if need be.
// The senders give up once a way has heard nothing for kSteadyQuiet, or
// after kSteadyLongest more in all, a last guard.
constexpr std::uint64_t kSteadyEnough = 500;
constexpr milliseconds kSteadyQuiet{30'000};
constexpr milliseconds kSteadyLongest{120'000};
// Making the pairs, the timed part, the rest, the grace and the tasks' end.
constexpr milliseconds kSteadyRowLimit = kStepTimeout + kSteadyPeriod + kSteadyLongest + kSteadyGrace + kStepTimeout;

using SteadyClock = std::chrono::steady_clock;

struct SteadyWay {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  // Within the timed part:
  std::uint64_t timed_sent = 0;
  std::uint64_t timed_received = 0;
  SteadyClock::time_point last_arrival;  // or the start
  SteadyClock::time_point last_heard;    // any arrival, or the start
  SteadyClock::duration worst_gap{};
  std::bitset<kSteadySeconds> heard;  // seconds of the run with an arrival
  double delivered() const {
    return timed_sent == 0 ? 0.0 : static_cast<double>(timed_received) / static_cast<double>(timed_sent);
  }
};

struct SteadyRun {
  SteadyClock::time_point start;
  bool timed = true;  // in the timed part
  bool sending = true;
  bool receiving = true;
  bool finished = false;  // the pair was made and every task ended in time
  SteadyWay ways[2];      // 0: dialing to accepting side, 1: back
};

asio::awaitable<void> send_steady(std::shared_ptr<SteadyRun> run, Connection from, int way) {
  const std::size_t size = std::min(kSteadyDatagramSize, from->max_unreliable_size());
  return send_paced(
      from, kSteadyInterval, [run] { return run->sending; },
      [run, way, size](std::uint32_t sequence) {
        ++run->ways[way].sent;
        return pattern(size, sequence);
      });
}

asio::awaitable<void> count_steady(std::shared_ptr<SteadyRun> run, Connection to, int way) {
  return receive_while(
      to, [run] { return run->receiving; },
      [run, way](const Bytes&) {
        SteadyWay& counts = run->ways[way];
        ++counts.received;
        const auto now = SteadyClock::now();
        counts.last_heard = now;
        if (!run->timed) return;
        counts.worst_gap = std::max(counts.worst_gap, now - counts.last_arrival);
        counts.last_arrival = now;
        const auto second = static_cast<std::size_t>((now - run->start) / std::chrono::seconds(1));
        if (second < kSteadySeconds) counts.heard.set(second);
      });
}

asio::awaitable<void> steady_run(ChannelPairFactory factory, double loss, std::shared_ptr<SteadyRun> run) {
  auto executor = co_await asio::this_coro::executor;
  auto making = within(kStepTimeout, factory.make(executor));
  auto made = co_await std::move(making);
  if (!made || !*made) {
    ADD_FAILURE() << "could not make a connected pair" << (made ? ": " + (*made).error().text() : std::string());
    co_return;
  }
  ChannelPair pair = std::move(**made);
  CO_REQUIRE(pair.set_conditions);
  Connection opener(std::move(pair.opener));
  Connection acceptor(std::move(pair.acceptor));
  CO_REQUIRE(opener->max_unreliable_size() > 0 && acceptor->max_unreliable_size() > 0);

  pair.set_conditions(loss, kSteadyDelay);
  run->start = SteadyClock::now();
  for (auto& way : run->ways) way.last_arrival = way.last_heard = run->start;
  TaskGroup tasks(executor);
  tasks.spawn(send_steady(run, opener, 0));
  tasks.spawn(send_steady(run, acceptor, 1));
  tasks.spawn(count_steady(run, acceptor, 0));
  tasks.spawn(count_steady(run, opener, 1));
  auto sending = sleep_for(kSteadyPeriod);
  co_await std::move(sending);
  run->timed = false;
  const auto end = SteadyClock::now();
  for (auto& way : run->ways) {
    way.worst_gap = std::max(way.worst_gap, end - way.last_arrival);
    way.timed_sent = way.sent;
    way.timed_received = way.received;
  }
  const auto enough = [run] {
    return run->ways[0].received >= kSteadyEnough && run->ways[1].received >= kSteadyEnough;
  };
  const auto stopped = [run] {
    const auto now = SteadyClock::now();
    return now - run->ways[0].last_heard > kSteadyQuiet || now - run->ways[1].last_heard > kSteadyQuiet;
  };
  while (!enough() && !stopped() && SteadyClock::now() - end < kSteadyLongest) {
    auto polling = sleep_for(milliseconds(50));
    co_await std::move(polling);
  }
  run->sending = false;
  auto grace = sleep_for(kSteadyGrace);
  co_await std::move(grace);
  run->receiving = false;
  auto waiting = tasks.wait(kStepTimeout);
  run->finished = co_await std::move(waiting);
  opener.reset();
  acceptor.reset();
  pair.keep.reset();
}

double seconds_of(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs the pairs at once and prints one line per run and the row of the
// table: runs, those with a whole second without a datagram either way, the
// longest gap, and the lowest share delivered either way.
asio::awaitable<void> steady_table_row(ChannelPairFactory factory, double loss) {
  auto executor = co_await asio::this_coro::executor;
  std::vector<std::shared_ptr<SteadyRun>> runs;
  TaskGroup group(executor);
  for (int i = 0; i < kSteadyRuns; ++i) {
    runs.push_back(std::make_shared<SteadyRun>());
    group.spawn(steady_run(factory, loss, runs.back()));
  }
  auto waiting = group.wait(kSteadyRowLimit);
  bool all_ended = co_await std::move(waiting);
  CO_REQUIRE(all_ended);

  int stalled = 0;
  SteadyClock::duration worst{};
  double lowest = 1.0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const SteadyRun& run = *runs[i];
    EXPECT_TRUE(run.finished) << "run " << i + 1 << " did not finish";
    EXPECT_GE(std::min(run.ways[0].received, run.ways[1].received), kSteadyEnough)
        << "run " << i + 1 << ": datagrams stopped flowing";
    const auto gap = std::max(run.ways[0].worst_gap, run.ways[1].worst_gap);
    const double delivered = std::min(run.ways[0].delivered(), run.ways[1].delivered());
    const std::size_t silent = 2 * kSteadySeconds - run.ways[0].heard.count() - run.ways[1].heard.count();
    std::printf("steady loss %.0f %% %s run %zu: worst gap %.2f s, %zu silent seconds, delivered %.1f %% and %.1f %%\n",
                loss * 100, factory.name.c_str(), i + 1, seconds_of(gap), silent, run.ways[0].delivered() * 100,
                run.ways[1].delivered() * 100);
    if (silent > 0) ++stalled;
    worst = std::max(worst, gap);
    lowest = std::min(lowest, delivered);
  }
  std::printf("steady loss %.0f %% %s: %d runs, %d with a whole second without a datagram, worst gap %.2f s, "
              "delivered at least %.1f %%\n",
              loss * 100, factory.name.c_str(), kSteadyRuns, stalled, seconds_of(worst), lowest * 100);
  if (kTimingMeansSomething) {
    EXPECT_EQ(stalled, 0) << "runs with a whole second without a datagram";
    EXPECT_GE(lowest, kSteadyMinDelivered) << "the share of datagrams delivered";
  }
}

}  // namespace

void ChannelConformance::run_steady_loss(double loss) {
  ChannelPairFactory factory = GetParam();
  if (!factory.make_session_lossy) GTEST_SKIP() << "no congestion window on this path's datagrams";
  factory.make = factory.make_session_lossy;
  // The row's own guards first; then a step more for the tearing down.
  run_io(io_, std::bind(steady_table_row, std::move(factory), loss),
         std::chrono::duration_cast<std::chrono::seconds>(kSteadyRowLimit + kStepTimeout));
}

void ChannelConformance::run_with_pair(std::function<asio::awaitable<void>(ChannelPair&)> body) {
  run_io(io_, std::bind(with_pair, GetParam(), std::move(body), io_.get_executor()));
}

void ChannelConformance::run_with_lossy_pair(std::function<asio::awaitable<void>(ChannelPair&)> body) {
  ChannelPairFactory factory = GetParam();
  if (factory.make_lossy) factory.make = factory.make_lossy;
  run_io(io_, std::bind(with_pair, std::move(factory), std::move(body), io_.get_executor()));
}

TEST_P(ChannelConformance, StreamsOpenAcceptEchoAndShutDownBothWays) { run_with_pair(streams_echo_both_ways); }

TEST_P(ChannelConformance, ManyStreamsAtOnceEachCarryTheirOwnBytes) { run_with_pair(many_streams_at_once); }

TEST_P(ChannelConformance, DatagramOfExactlyTheMaximumArrivesWhole) { run_with_pair(datagram_at_maximum); }

TEST_P(ChannelConformance, DatagramOneByteOverTheMaximumIsDroppedOrRefused) {
  run_with_pair(std::bind(datagram_one_byte_over, std::placeholders::_1, GetParam().oversize));
}

TEST_P(ChannelConformance, BacklogRisesWithABurstAndFallsToZero) { run_with_pair(backlog_rises_and_falls); }

TEST_P(ChannelConformance, DeadPeerFailsOperations) { run_with_pair(dead_peer_fails_operations); }

// A burst of loss with streams and datagrams in use: the stream loses no
// byte, and datagrams, new streams and the connection all come back.
TEST_P(ChannelConformance, RecoversAfterTenPercentLoss) {
  run_with_lossy_pair(std::bind(recovers_after_loss, std::placeholders::_1, 0.10));
}

TEST_P(ChannelConformance, RecoversAfterThirtyPercentLoss) {
  run_with_lossy_pair(std::bind(recovers_after_loss, std::placeholders::_1, 0.30));
}

// Loss that does not let up: datagrams keep arriving throughout.
TEST_P(ChannelConformance, SteadyTenPercentLossKeepsDatagramsFlowing) { run_steady_loss(0.10); }

TEST_P(ChannelConformance, SteadyThirtyPercentLossKeepsDatagramsFlowing) { run_steady_loss(0.30); }

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ChannelConformance);

}  // namespace nivor::transport::conformance
