/*
 * Runs connect_local_tcp against real loopback sockets. run_echo puts an echo listener and the
 * client coroutine talk on one io_context and one thread, and returns what the client saw once
 * both have ended. The client ends its sending side, the listener answers by ending its own, and
 * that is what lets both loops finish. The remaining tests cover a port nobody listens on and a
 * listener whose queue is full.
 */
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "nivor/transport/local_only.h"

namespace nivor::transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Accepts one connection, echoes everything it reads, and ends its sending
// side once the client has ended its own.
asio::awaitable<void> echo_once(tcp::acceptor& acceptor) {
  // as_tuple hands errors back as values, so the end of the stream leaves the loop below as an
  // ordinary result and not as an exception.
  auto [accept_ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
  if (accept_ec) co_return;
  std::vector<char> buffer(4096);
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    // The client's end of stream arrives here as an error code, and the shutdown after the loop
    // then passes an end back.
    if (ec) break;
    auto [write_ec, written] =
        co_await asio::async_write(socket, asio::buffer(buffer.data(), n), asio::as_tuple(asio::use_awaitable));
    if (write_ec) co_return;
  }
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

// An empty error means success. When it is set, echoed may hold the part that was read before the
// failure.
struct Exchange {
  std::string error;
  std::string echoed;
};

// Connects, writes plain and vectored, ends its side and reads the echo to
// the end of the stream.
asio::awaitable<Exchange> talk(std::string host, std::uint16_t port) {
  Exchange out;
  auto connect = connect_local_tcp(host, port);
  auto stream = co_await std::move(connect);
  if (!stream) {
    // Failures leave as text because the ASSERT macros use a plain return, which a coroutine does
    // not allow; run_echo's callers compare the text.
    out.error = stream.error().text();
    co_return out;
  }
  // The first dereference opens the result, the second the pointer that owns the stream.
  channel::ByteStream& s = **stream;
  auto plain = write_all(s, as_bytes("hello "));
  if (auto r = co_await std::move(plain); !r) {
    out.error = r.error().text();
    co_return out;
  }
  // The middle part is empty on purpose. It adds nothing to the total, which is 9 + 5 = 14 bytes.
  std::string a = "vectored ", b, c = "write";
  std::vector<ByteView> parts = {as_bytes(a), as_bytes(b), as_bytes(c)};
  std::size_t total = a.size() + c.size();
  std::size_t taken = 0;
  while (taken < total) {
    // Drop what was taken from the front of the buffer list.
    std::vector<ByteView> rest;
    // With 10 bytes taken, the first part uses up 9 and leaves skip at 1, the empty part changes
    // nothing, and the last part goes in from its second byte as "rite". The empty part is always
    // passed over, since skip is never below its size of 0.
    std::size_t skip = taken;
    for (auto part : parts) {
      if (skip >= part.size()) {
        skip -= part.size();
        continue;
      }
      rest.push_back(part.subspan(skip));
      skip = 0;
    }
    auto op = s.write_vectored(rest);
    auto n = co_await std::move(op);
    // A write of nothing counts as a failure, because taken would not move and the loop would
    // never end.
    if (!n || *n == 0) {
      out.error = n ? "vectored write took nothing" : n.error().text();
      co_return out;
    }
    taken += *n;
  }
  auto flush = s.flush();
  co_await std::move(flush);
  // Needed before reading: the listener stops only when the client's side has ended, and the read
  // loop below stops only when the listener has.
  auto end = s.shutdown();
  if (auto r = co_await std::move(end); !r) {
    out.error = r.error().text();
    co_return out;
  }
  // Smaller than the 20 bytes of the echo, so the text has to be put together from at least three
  // reads.
  std::vector<std::uint8_t> buffer(7);
  for (;;) {
    auto op = s.read(buffer);
    auto n = co_await std::move(op);
    if (!n) {
      out.error = n.error().text();
      break;
    }
    if (*n == 0) break;
    out.echoed.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  co_return out;
}

Exchange run_echo(const tcp::endpoint& listen_on, const std::string& host) {
  asio::io_context context;
  // Port 0 in the tests lets the system choose, and the real port is read back from the acceptor.
  // It listens from here on, so the client may connect before echo_once has started to accept.
  tcp::acceptor acceptor(context, listen_on);
  asio::co_spawn(context, echo_once(acceptor), [](std::exception_ptr failure) {
    if (failure) ADD_FAILURE() << "the echo listener failed";
  });
  auto future = asio::co_spawn(context, talk(host, acceptor.local_endpoint().port()), asio::use_future);
  context.run();
  return future.get();
}

TEST(LocalTcp, LoopbackListenerIsReached) {
  auto exchange = run_echo({asio::ip::make_address("127.0.0.1"), 0}, "127.0.0.1");
  EXPECT_EQ(exchange.error, "");
  EXPECT_EQ(exchange.echoed, "hello vectored write");
}

TEST(LocalTcp, IPv6LoopbackIsReached) {
  asio::io_context probe;
  // Opening and binding with an error code finds out whether the machine has an IPv6 loopback, so
  // that its absence skips the test and does not fail it.
  tcp::acceptor test(probe);
  boost::system::error_code ec;
  test.open(tcp::v6(), ec);
  if (!ec) test.bind({asio::ip::make_address("::1"), 0}, ec);
  if (ec) GTEST_SKIP() << "no IPv6 loopback here";
  test.close();
  auto exchange = run_echo({asio::ip::make_address("::1"), 0}, "::1");
  EXPECT_EQ(exchange.error, "");
  EXPECT_EQ(exchange.echoed, "hello vectored write");
}

TEST(LocalTcp, NameIsResolvedAndEachAddressTried) {
  // "localhost" may resolve to ::1 first, where nothing listens; the connect
  // then moves on to 127.0.0.1.
  auto exchange = run_echo({asio::ip::make_address("127.0.0.1"), 0}, "localhost");
  EXPECT_EQ(exchange.error, "");
  EXPECT_EQ(exchange.echoed, "hello vectored write");
}

// The system picks a free port, and the acceptor closes on return, so this process no longer
// listens on the port it gives back.
std::uint16_t closed_port() {
  asio::io_context context;
  tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST(LocalTcp, NothingListeningIsConnectFailed) {
  asio::io_context context;  // outlives a stream given by mistake
  auto future = asio::co_spawn(context, connect_local_tcp("127.0.0.1", closed_port()), asio::use_future);
  context.run();
  auto result = future.get();
  ASSERT_FALSE(result);
  auto* failed = std::get_if<LocalConnectError::ConnectFailed>(&result.error().value);
  ASSERT_NE(failed, nullptr) << result.error().text();
  EXPECT_EQ(failed->error.kind(), IoErrorKind::connection_refused);
  EXPECT_EQ(result.error().text(), "could not connect: " + failed->error.text());
}

asio::awaitable<std::vector<LocalConnectResult>> connect_several(std::uint16_t port, int count) {
  // A short time-out stands in for the real one; the listener's full accept
  // queue makes the kernel drop the later connection requests.
  SystemTcpDialer dialer(std::chrono::milliseconds(300));
  // The results own their streams, which keeps earlier connections open while later ones are
  // tried.
  std::vector<LocalConnectResult> results;
  for (int i = 0; i < count; ++i) {
    auto op = connect_local_tcp("127.0.0.1", port, dialer);
    results.push_back(co_await std::move(op));
    // Stopping at the first failure means that the last result is the failed one, which the test
    // relies on.
    if (!results.back()) break;
  }
  co_return results;
}

TEST(LocalTcp, ConnectAttemptThatHangsTimesOut) {
  asio::io_context context;
  tcp::acceptor acceptor(context);
  acceptor.open(tcp::v4());
  acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
  // Even with a backlog of 0 the kernel may complete a few connections by itself, so up to 8 are
  // tried until one hangs.
  acceptor.listen(0);  // never accepted
  auto future =
      asio::co_spawn(context, connect_several(acceptor.local_endpoint().port(), 8), asio::use_future);
  context.run();
  // Declared after the io_context and so destroyed before it, together with the streams inside.
  auto results = future.get();
  ASSERT_FALSE(results.back()) << "every connection was taken";
  auto* failed = std::get_if<LocalConnectError::ConnectFailed>(&results.back().error().value);
  ASSERT_NE(failed, nullptr) << results.back().error().text();
  EXPECT_EQ(failed->error.kind(), IoErrorKind::timed_out);
}

}  // namespace
}  // namespace nivor::transport
