#pragma once

// A conformance suite for media paths: any ChannelConnection pair must pass
// it. A path's tests instantiate it with a factory of connected pairs:
//
//   INSTANTIATE_TEST_SUITE_P(MyPath, ChannelConformance,
//                            ::testing::Values(my_path_factory()),
//                            conformance::factory_name);
//
// and link the `nivor_channel_conformance` object library.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/channel/channel_connection.h"
#include "nivor/test_services/co_require.h"

namespace nivor::transport::conformance {

namespace asio = boost::asio;

// The longest any single step waits for something that should happen.
inline constexpr std::chrono::seconds kStepTimeout{10};
// The longest a whole test may run, including tearing down.
inline constexpr std::chrono::seconds kTestTimeout{60};

struct ChannelPair {
  channel::ChannelConnectionPtr opener;    // the dialing side
  channel::ChannelConnectionPtr acceptor;  // the accepting side
  // Whatever must outlive both connections (endpoints, relays, servers).
  std::shared_ptr<void> keep;
  // Sets, from now on and both ways, the fraction (0 to 1) of datagrams the
  // path loses (every UDP datagram under QUIC, the unreliable messages
  // elsewhere) and the delay added to what it carries, where it can delay.
  // Empty when the pair cannot lose anything.
  std::function<void(double loss, std::chrono::milliseconds delay)> set_conditions;
};

// What a path does with a datagram one byte over max_unreliable_size().
enum class OversizeDatagram {
  dropped,  // the send succeeds and the datagram never arrives
  refused,  // the send fails with kind invalid_input
};

struct ChannelPairFactory {
  std::string name;
  // Makes a connected pair; runs on the fixture's io_context.
  std::function<asio::awaitable<channel::IoResult<ChannelPair>>(asio::any_io_executor)> make;
  OversizeDatagram oversize = OversizeDatagram::dropped;
  // Makes a pair whose set_conditions works, for the loss cases; empty: `make`'s
  // pairs already do.
  std::function<asio::awaitable<channel::IoResult<ChannelPair>>(asio::any_io_executor)> make_lossy = {};
  // Makes a lossy pair set up as a share session sets up this path (for
  // QUIC: BBR congestion control), for the steady-loss cases. Empty: the
  // path sits them out, its datagrams sharing no congestion window that
  // loss could shut (the relay's loss knob drops them above TCP).
  std::function<asio::awaitable<channel::IoResult<ChannelPair>>(asio::any_io_executor)> make_session_lossy = {};
};

std::string factory_name(const ::testing::TestParamInfo<ChannelPairFactory>& info);
inline void PrintTo(const ChannelPairFactory& factory, std::ostream* os) { *os << factory.name; }

// Runs `body` on `io` to its end and then, with `drain`, runs `io` until
// idle so that everything the test made is torn down. Fails the test when
// that takes longer than `limit`.
void run_io(asio::io_context& io, std::function<asio::awaitable<void>()> body,
            std::chrono::seconds limit = kTestTimeout, bool drain = true);

// `op`'s result, or nothing when `limit` passes first (the operation is
// cancelled then).
template <class T>
asio::awaitable<std::optional<T>> within(std::chrono::milliseconds limit, asio::awaitable<T> op) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto outcome = co_await (std::move(op) || std::move(wait));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return std::nullopt;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration);

// Reads until the end of the stream; fails beyond `limit` bytes.
asio::awaitable<channel::IoResult<Bytes>> read_to_end(channel::ByteStream& stream, std::size_t limit);

// Bytes that tell streams and datagrams apart: `size` bytes from `seed`.
Bytes pattern(std::size_t size, std::uint32_t seed);

class ChannelConformance : public ::testing::TestWithParam<ChannelPairFactory> {
 protected:
  // Makes a pair with the factory, runs `body` with it, drops the pair.
  void run_with_pair(std::function<asio::awaitable<void>(ChannelPair&)> body);
  // The same with a pair that can lose datagrams.
  void run_with_lossy_pair(std::function<asio::awaitable<void>(ChannelPair&)> body);
  // Runs the steady-loss table's row for `loss`: several session-like lossy
  // pairs at once, each sending datagrams both ways throughout.
  void run_steady_loss(double loss);

  asio::io_context io_;
};

}  // namespace nivor::transport::conformance
