// A WebSocket stream cut from one thread and dropped right after closes its
// socket once. Every close() of this program passes through the counter
// below, so it stands alone.

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "nivor/test_services/io_thread.h"
#include "nivor/transport/beast_ws.h"

namespace {

// The descriptor being watched (-1: none) and how often it was closed.
std::atomic<int> g_watched{-1};
std::atomic<int> g_closes{0};
// A close of the watched descriptor lingers this long, so that a second
// thread reaching the same socket meanwhile is all but certain to show.
constexpr std::chrono::milliseconds kCloseLinger{2};

}  // namespace

extern "C" int close(int fd) {
  if (fd >= 0 && fd == g_watched.load()) {
    g_closes.fetch_add(1);
    std::this_thread::sleep_for(kCloseLinger);
  }
  return static_cast<int>(syscall(SYS_close, fd));
}

namespace nivor::transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using beast_ws::Core;
using beast_ws::PlainWs;

constexpr int kCycles = 40;
constexpr auto kStrandTimeout = std::chrono::seconds(10);

// A client socket connected to `acceptor` on loopback; the server side is
// dropped (closed) at once.
tcp::socket connected(asio::io_context& io, tcp::acceptor& acceptor) {
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  acceptor.accept();
  return client;
}

// Whether everything queued on `strand` so far has run, within the bound.
bool strand_drained(const beast_ws::Strand& strand) {
  auto done = std::make_shared<std::promise<void>>();
  auto drained = done->get_future();
  asio::post(strand, [done] { done->set_value(); });
  return drained.wait_for(kStrandTimeout) == std::future_status::ready;
}

TEST(WsCutTest, CutFromAnotherThreadThenDroppedClosesTheSocketOnce) {
  asio::io_context io;
  test_services::IoThread runner(io);
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE(cycle);
    auto strand = asio::make_strand(io.get_executor());
    auto core = std::make_shared<Core<PlainWs>>(strand, nullptr, connected(io, acceptor));
    const int fd = boost::beast::get_lowest_layer(core->ws).native_handle();
    ASSERT_GE(fd, 0);
    g_closes.store(0);
    g_watched.store(fd);
    WsStreamPtr stream = beast_ws::make_stream(std::move(core));
    // As an owner ending a connection does: cut, then let the stream go.
    stream->cut();
    stream.reset();
    ASSERT_TRUE(strand_drained(strand));
    g_watched.store(-1);
    ASSERT_EQ(g_closes.load(), 1);
  }
}

}  // namespace
}  // namespace nivor::transport
