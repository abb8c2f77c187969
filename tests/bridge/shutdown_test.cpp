// The core's end in-process, with what could hold it up: a session whose
// end never completes (a peer that does not read) and a blocking job on the
// worker pool. A program of its own: the end is once per process.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "bridge_call.h"
#include "nivor/bridge/entry/reply.h"
#include "nivor/bridge/entry/runtime.h"
#include "nivor/bridge/entry/shutdown.h"
#include "nivor/sync/use_tuple.h"

namespace nivor::bridge {
namespace {

using namespace testing;
namespace asio = boost::asio;
using namespace std::chrono_literals;

// What the sanitizers and a loaded machine may add to the core's own bound.
constexpr auto kSlack = 2s;

// An end that waits far longer than any bound.
asio::awaitable<void> never_ends() {
  asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
  auto waiting = timer.async_wait(sync::kUseTuple);
  auto [ignored] = co_await std::move(waiting);
  (void)ignored;
}
std::vector<asio::awaitable<void>> a_stuck_session() {
  std::vector<asio::awaitable<void>> ends;
  ends.push_back(never_ends());
  return ends;
}

TEST(BridgeShutdown, AStuckSessionAndABlockedJobCannotHoldTheEndPastItsLimit) {
  set_post_function(&ReplyPorts::post);
  on_shutdown(&a_stuck_session);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> blocking;
  asio::post(runtime().workers, [released, &blocking] {
    blocking.set_value();
    released.wait();
  });
  blocking.get_future().wait();

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(shut_down()) << "what was stuck is reported";
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, kShutdownCloseWait);
  EXPECT_LT(took, kShutdownLimit + kSlack);
  EXPECT_TRUE(shut_down()) << "a second call does nothing";

  // Nothing reaches the UI program any more.
  const std::int64_t port = ReplyPorts::next_port();
  Writer reply;
  reply.byte(0);
  post_reply(port, reply);
  EXPECT_FALSE(ReplyPorts::instance().has(port));
  release.set_value();
}

}  // namespace
}  // namespace nivor::bridge
