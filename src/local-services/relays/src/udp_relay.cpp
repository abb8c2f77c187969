#include <array>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/base/log.h"
#include "nivor/protocol_rendezvous/relay_probe.h"
#include "nivor/local_services/relays.h"
#include "relay_common.h"

namespace nivor::local_services {

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

constexpr std::uint8_t kBindingRequest = 0x01;
constexpr std::uint8_t kBindingReply = 0x02;
constexpr std::size_t kLargestDatagram = 65536;

}  // namespace

// Touched on the executor's one thread only, except the filter and counters.
struct UdpRelay::State {
  State(asio::any_io_executor executor, RelayOptions opts)
      : options(relay_detail::with_key(std::move(opts))), socket(std::move(executor)) {}

  RelayOptions options;
  relay_detail::FilterCell filter;
  udp::socket socket;
  udp::endpoint local;
  bool stopped = false;
  // join id -> the address bound for each side; address -> (join id, side).
  std::map<std::string, std::array<std::optional<udp::endpoint>, 2>> joins;
  std::map<udp::endpoint, relay_detail::Claim> bound;

  std::atomic<std::size_t> bindings{0};
  std::atomic<std::size_t> forwarded{0};
  std::atomic<std::size_t> lost{0};
  std::atomic<std::size_t> echoes{0};
};

namespace {

using UdpState = UdpRelay::State;

void send_now(UdpState& state, const udp::endpoint& to, ByteView datagram) {
  if (!state.socket.is_open()) return;
  boost::system::error_code ignored;  // a full socket buffer loses the datagram, as a network would
  state.socket.send_to(asio::buffer(datagram.data(), datagram.size()), to, 0, ignored);
}

void send_after_delay(const std::shared_ptr<UdpState>& state, const udp::endpoint& to, Bytes datagram,
                      std::chrono::milliseconds delay) {
  if (delay.count() <= 0) {
    send_now(*state, to, datagram);
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(state->socket.get_executor(), delay);
  timer->async_wait([state, timer, to, datagram = std::move(datagram)](const boost::system::error_code& ec) {
    if (!ec && !state->stopped) send_now(*state, to, datagram);
  });
}

bool bind_address(UdpState& state, const udp::endpoint& from, ByteView ticket) {
  auto claim = relay_detail::claim_of(state.options.ticket_key, state.options.relay_id, ticket);
  if (!claim) return false;
  if (auto old = state.bound.find(from); old != state.bound.end()) {
    auto& sides = state.joins[old->second.join_id];
    if (sides[old->second.side] == from) sides[old->second.side].reset();
    state.bound.erase(old);
  }
  auto& sides = state.joins[claim->join_id];
  if (sides[claim->side]) state.bound.erase(*sides[claim->side]);
  sides[claim->side] = from;
  state.bound[from] = *claim;

  Bytes reply{kBindingReply};
  const std::string text = relay_detail::address_text(from);
  reply.insert(reply.end(), text.begin(), text.end());
  send_now(state, from, reply);
  ++state.bindings;
  return true;
}

void handle(const std::shared_ptr<UdpState>& state, const udp::endpoint& from, ByteView datagram) {
  if (auto echo = protocol_rendezvous::relay_probe::echo_of(datagram)) {
    const Verdict verdict = state->filter.decide(Traffic::echo);
    if (verdict.drop) return;
    ++state->echoes;
    send_after_delay(state, from, std::move(*echo), verdict.delay);
    return;
  }
  // A QUIC packet may begin with 0x01 too (its fixed bit greased): without a
  // ticket that checks, it is forwarded like any other datagram.
  if (!datagram.empty() && datagram[0] == kBindingRequest && bind_address(*state, from, datagram.subspan(1))) return;
  auto claim = state->bound.find(from);
  if (claim == state->bound.end()) return;
  const auto& sides = state->joins[claim->second.join_id];
  const auto& to = sides[1 - claim->second.side];
  if (!to) return;
  const Verdict verdict = state->filter.decide(Traffic::datagram);
  if (verdict.drop) {
    ++state->lost;
    return;
  }
  ++state->forwarded;
  send_after_delay(state, *to, Bytes(datagram.begin(), datagram.end()), verdict.delay);
}

asio::awaitable<void> serve(std::shared_ptr<UdpState> state) {
  std::vector<std::uint8_t> buffer(kLargestDatagram);
  for (;;) {
    udp::endpoint from;
    auto receiving = state->socket.async_receive_from(asio::buffer(buffer), from,
                                                      asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(receiving);
    if (state->stopped || !state->socket.is_open()) co_return;
    if (ec) continue;  // e.g. an ICMP error from an earlier send
    handle(state, from, ByteView(buffer.data(), n));
  }
}

}  // namespace

UdpRelay::UdpRelay(asio::any_io_executor executor, RelayOptions options)
    : state_(std::make_shared<UdpState>(std::move(executor), std::move(options))) {}

UdpRelay::~UdpRelay() { stop(); }

void UdpRelay::start() {
  udp::endpoint endpoint(asio::ip::address_v4::loopback(), state_->options.udp_port);
  state_->socket.open(endpoint.protocol());
  state_->socket.bind(endpoint);
  state_->socket.non_blocking(true);
  state_->local = state_->socket.local_endpoint();
  asio::co_spawn(state_->socket.get_executor(), serve(state_),
                 [](std::exception_ptr e) { log::failure(log::Level::warning, "the UDP relay stand-in", e); });
}

void UdpRelay::stop() {
  if (state_->stopped) return;
  state_->stopped = true;
  boost::system::error_code ignored;
  state_->socket.close(ignored);
}

std::uint16_t UdpRelay::port() const { return state_->local.port(); }
udp::endpoint UdpRelay::endpoint() const { return state_->local; }
std::string UdpRelay::address() const { return relay_detail::address_text(state_->local); }
void UdpRelay::set_filter(TrafficFilter filter) { state_->filter.set(std::move(filter)); }
TrafficFilter UdpRelay::filter() const { return state_->filter.get(); }
std::size_t UdpRelay::bindings() const { return state_->bindings.load(); }
std::size_t UdpRelay::forwarded() const { return state_->forwarded.load(); }
std::size_t UdpRelay::lost() const { return state_->lost.load(); }
std::size_t UdpRelay::echoes() const { return state_->echoes.load(); }

}  // namespace nivor::local_services
