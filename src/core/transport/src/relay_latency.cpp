/*
 * Measures the round trip to relays and sends each result as a message through a SignalSender.
 * `report` starts one detached task per relay; each asks the cache through `measured`, and on a
 * miss `measure` sends UDP probes first and tries a WebSocket echo only if they gave nothing. A
 * success is rounded to whole milliseconds, cached and reported, while a failure is neither cached
 * nor reported. Both probe ways race their work against a timer with `sync::select`, and index 0
 * means the work finished first.
 */
#include "nivor/transport/relay_latency.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bounded_resolve.h"
#include "nivor/base/bytes.h"
#include "nivor/base/log.h"
#include "nivor/protocol_rendezvous/relay_probe.h"
#include "nivor/sync/select.h"
#include "nivor/sync/use_tuple.h"
#include "nivor/transport/signal.h"
#include "nivor/transport/ws_connect.h"

namespace nivor::transport::relay_latency {

namespace {

namespace asio = boost::asio;
namespace probe = protocol_rendezvous::relay_probe;
using asio::ip::udp;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

using sync::kUseTuple;

// "host:port" or "[v6]:port" into host (no brackets) and port text.
std::optional<std::pair<std::string, std::string>> split_host_port(const std::string& address) {
  // The last colon splits, so "[::1]:443" becomes host "::1" and port "443". An address with no
  // colon or with nothing after the last one gives nothing.
  const auto colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 == address.size()) return std::nullopt;
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Catches ":443" and "[]:443", where the host is empty only after the split or the removal of
  // the brackets.
  if (host.empty()) return std::nullopt;
  return std::make_pair(std::move(host), address.substr(colon + 1));
}

struct Echoes {
  std::optional<nanoseconds> best;
  // Counts accepted echoes, not distinct probes: a repeated echo of the same probe counts again.
  int counted = 0;
};

// Reads echoes until three count or a receive fails.
asio::awaitable<std::optional<nanoseconds>> receive_echoes(udp::socket* socket, std::uint64_t nonce,
                                                           SteadyClock::time_point start) {
  std::array<std::uint8_t, kEchoBuffer> buffer{};
  Echoes echoes;
  while (echoes.counted < kUdpProbes) {
    auto op = socket->async_receive(asio::buffer(buffer), kUseTuple);
    auto [ec, n] = co_await std::move(op);
    // A datagram longer than the buffer arrives cut, with message_size.
    if (ec && ec != asio::error::message_size) break;
    const auto echo = probe::nonce_of_echo(ByteView(buffer.data(), std::min(n, buffer.size())));
    if (!echo) continue;
    // The difference is the probe's index. With a nonce of 2^64-1 the second probe carries 0, and
    // 0 - (2^64-1) wraps to 1. A nonce from elsewhere gives a value outside 0 to kUdpProbes-1 and
    // is dropped by the next check.
    const std::uint64_t i = *echo - nonce;  // wraps as the nonces do
    if (i >= static_cast<std::uint64_t>(kUdpProbes)) continue;
    const nanoseconds sample = udp_sample(SteadyClock::now() - start, i);
    echoes.best = echoes.best ? std::min(*echoes.best, sample) : sample;
    ++echoes.counted;
  }
  // After a failed receive this is the best of the echoes counted so far, or nothing if there were
  // none.
  co_return echoes.best;
}

// Sends the three probes kProbeSpacing apart, then waits for the window's end.
asio::awaitable<std::optional<nanoseconds>> send_probes(udp::socket* socket, std::uint64_t nonce,
                                                        SteadyClock::time_point start) {
  asio::steady_timer timer(socket->get_executor());
  for (int i = 0; i < kUdpProbes; ++i) {
    const Bytes datagram = probe::probe(nonce + static_cast<std::uint64_t>(i));
    auto send = socket->async_send(asio::buffer(datagram), kUseTuple);
    auto [ec, n] = co_await std::move(send);  // a failed send is ignored
    (void)ec;
    // Counted from `start`, not from the end of the last send, so a slow send does not shift the
    // schedule that udp_sample relies on.
    timer.expires_at(start + kProbeSpacing * (i + 1));
    auto pause = timer.async_wait(kUseTuple);
    co_await std::move(pause);
  }
  // Returning ends the race in over_udp, so this coroutine has to last until the window's end
  // although its last probe is long sent.
  timer.expires_at(start + kUdpWindow);
  auto end = timer.async_wait(kUseTuple);
  co_await std::move(end);
  co_return std::nullopt;  // the window ran out first
}

asio::awaitable<std::optional<nanoseconds>> wss_probe(Relay relay, std::string extra_ca_pem) {
  WsConnectOptions options;
  options.extra_ca_pem = std::move(extra_ca_pem);
  options.timeout = kWssDeadline;
  auto connecting = ws_connect(relay.wss_url, std::move(options));
  channel::IoResult<WsStreamPtr> ws = co_await std::move(connecting);
  if (!ws) co_return std::nullopt;
  WsStream& stream = **ws;

  const std::uint64_t nonce = new_nonce();
  // The clock starts after the connection is up, so the result holds one message round trip and no
  // connection setup.
  const SteadyClock::time_point start = SteadyClock::now();
  const Bytes datagram = probe::probe(nonce);
  auto write = stream.write(WsMessageKind::binary, datagram);
  channel::IoResult<void> written = co_await std::move(write);
  if (!written) co_return std::nullopt;
  for (;;) {
    auto read = stream.read();
    channel::IoResult<WsMessage> message = co_await std::move(read);
    if (!message) co_return std::nullopt;
    if (message->kind != WsMessageKind::binary) continue;
    // A message that is no echo gives an empty optional, which also compares unequal to the nonce
    // and is skipped.
    if (probe::nonce_of_echo(message->data) != nonce) continue;
    const nanoseconds round_trip = SteadyClock::now() - start;
    // Closing is best effort and must not hold the result back.
    std::shared_ptr<WsStream> closing(std::move(*ws));
    auto close = closing->close();
    // The completion handler holds `closing`, which keeps the stream alive until the detached
    // close has ended.
    asio::co_spawn(closing->executor(), std::move(close), [closing](std::exception_ptr, channel::IoResult<void>) {});
    co_return round_trip;
  }
}

asio::awaitable<void> measure_and_report(Relay relay, SignalSender sender, Options options) {
  // Copied first because `relay` is moved into measured() on the next line.
  const std::string relay_id = relay.relay_id;
  auto op = measured(std::move(relay), std::move(options));
  std::optional<std::uint32_t> round_trip = co_await std::move(op);
  if (!round_trip) co_return;
  protocol_rendezvous::RelayLatency body;
  body.relay_id = relay_id;
  body.round_trip_ms = *round_trip;
  (void)sender.send(std::move(body));  // the connection may be gone: ignored
}

}  // namespace

// The age is cut to whole seconds before the comparison, so 59.9 s counts as 59 s. A stale entry
// is not removed here; it stays until put() overwrites it.
std::optional<std::uint32_t> LatencyCache::fresh(const std::string& key, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.first);
  if (age >= kCacheLifetime) return std::nullopt;
  return it->second.second;
}

void LatencyCache::put(const std::string& key, Clock::time_point measured_at, std::uint32_t round_trip_ms) {
  std::lock_guard lock(mutex_);
  entries_[key] = {measured_at, round_trip_ms};
}

// One cache for the whole process, created on first use; the language makes that first call
// thread-safe.
const std::shared_ptr<LatencyCache>& kept() {
  static const std::shared_ptr<LatencyCache> cache = std::make_shared<LatencyCache>();
  return cache;
}

// Both addresses are part of the key, so a relay that keeps its id but changes an address is
// measured again.
std::string key_of(const Relay& relay) { return relay.relay_id + " " + relay.udp_address + " " + relay.wss_url; }

// Without system randomness the wall clock in nanoseconds serves as the nonce, or 0 if the clock
// stands before its epoch.
std::uint64_t new_nonce() {
  std::uint8_t bytes[8];
  if (getentropy(bytes, sizeof bytes) == 0) return get_be64(bytes);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<nanoseconds>(since_epoch).count());
}

// Fractions are cut off: 12.9 ms gives 12 and 0.4 ms gives 1, so a measured round trip is never
// reported as 0. Values too large for 32 bits become the maximum.
std::uint32_t round_trip_ms(nanoseconds round_trip) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(round_trip).count();
  if (ms < 1) return 1;
  if (ms > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(ms);
}

// Takes the planned send time of probe `i` off the time since the start. With a spacing of 100 ms,
// an echo of probe 2 seen after 230 ms gives 30 ms. An echo earlier than the plan allows gives 0
// instead of a negative time.
nanoseconds udp_sample(nanoseconds elapsed, std::uint64_t i) {
  const nanoseconds sent_at = std::chrono::duration_cast<nanoseconds>(kProbeSpacing) * static_cast<std::int64_t>(i);
  return elapsed > sent_at ? elapsed - sent_at : nanoseconds(0);
}

void report(const asio::any_io_executor& executor, std::vector<Relay> relays, SignalSender sender,
            Options options) {
  // With fewer than two relays there is nothing to compare, so nothing is measured.
  if (relays.size() < 2) return;
  // Every relay at once; each task holds the connection open until it ends.
  for (Relay& relay : relays) {
    asio::co_spawn(executor, measure_and_report(std::move(relay), sender, options),
                   [](std::exception_ptr e) { log::failure(log::Level::warning, "relay latency", e); });
  }
}

asio::awaitable<std::optional<std::uint32_t>> measured(Relay relay, Options options) {
  const std::shared_ptr<LatencyCache> cache = options.cache ? options.cache : kept();
  const std::string key = key_of(relay);
  // `options.clock` must be set, as it is used here unchecked.
  if (auto kept_ms = cache->fresh(key, options.clock->now())) co_return kept_ms;
  // Kept apart because `options` is moved into measure() while the clock is needed again
  // afterwards.
  const std::shared_ptr<const Clock> clock = options.clock;
  auto op = measure(std::move(relay), std::move(options));
  std::optional<std::uint32_t> round_trip = co_await std::move(op);
  // Stamped with the time the measurement ended. A failure is not stored, so the next call
  // measures again.
  if (round_trip) cache->put(key, clock->now(), *round_trip);
  co_return round_trip;
}

asio::awaitable<std::optional<std::uint32_t>> measure(Relay relay, Options options) {
  // Passes a copy, since the fallback below still needs `relay`.
  auto udp_op = over_udp(relay);
  std::optional<nanoseconds> round_trip = co_await std::move(udp_op);
  if (!round_trip) {
    auto wss_op = over_wss(std::move(relay), std::move(options.extra_ca_pem));
    round_trip = co_await std::move(wss_op);
  }
  if (!round_trip) co_return std::nullopt;
  co_return round_trip_ms(*round_trip);
}

asio::awaitable<std::optional<nanoseconds>> over_udp(Relay relay) {
  auto parts = split_host_port(relay.udp_address);
  if (!parts) co_return std::nullopt;
  auto lookup = detail::resolve_within<udp>(parts->first, parts->second, kLookupTimeout);
  auto endpoints = co_await std::move(lookup);
  if (!endpoints || endpoints->empty()) co_return std::nullopt;
  // Only the first resolved address is tried; if it fails, the caller goes on to the WebSocket
  // way.
  const udp::endpoint relay_endpoint = endpoints->front();

  auto ex = co_await asio::this_coro::executor;
  udp::socket socket(ex);
  boost::system::error_code ec;
  const udp::endpoint any = relay_endpoint.address().is_v4() ? udp::endpoint(udp::v4(), 0) : udp::endpoint(udp::v6(), 0);
  socket.open(any.protocol(), ec);
  if (!ec) socket.bind(any, ec);
  // A connected UDP socket takes datagrams only from the relay's address and lets the probes be
  // sent without naming a destination.
  if (!ec) socket.connect(relay_endpoint, ec);
  if (ec) co_return std::nullopt;

  const std::uint64_t nonce = new_nonce();
  const SteadyClock::time_point start = SteadyClock::now();
  auto op = sync::select(receive_echoes(&socket, nonce, start), send_probes(&socket, nonce, start));
  auto first = co_await std::move(op);
  // When the window ends first, fewer than three echoes have counted, and their samples are not
  // used.
  if (first.index() != 0) co_return std::nullopt;
  std::optional<nanoseconds> result = std::get<0>(std::move(first));
  // Both sides of the race can become ready close together, so a receive that won after the
  // window's end is turned down here.
  if (SteadyClock::now() - start > kUdpWindow) co_return std::nullopt;
  co_return result;
}

asio::awaitable<std::optional<nanoseconds>> over_wss(Relay relay, std::string extra_ca_pem) {
  auto ex = co_await asio::this_coro::executor;
  // Covers connecting and the echo together, whereas the timeout set in wss_probe is handed to the
  // connect call alone.
  asio::steady_timer deadline(ex, kWssDeadline);
  auto op = sync::select(wss_probe(std::move(relay), std::move(extra_ca_pem)), deadline.async_wait(kUseTuple));
  auto first = co_await std::move(op);
  if (first.index() != 0) co_return std::nullopt;
  co_return std::get<0>(std::move(first));
}

}  // namespace nivor::transport::relay_latency
