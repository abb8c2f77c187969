#pragma once

// Round trips to the relays the rendezvous service offers, reported back to
// it as RelayLatency. Each relay is probed over UDP and, only when that gives
// nothing, over its WebSocket; results are kept process-wide for
// kCacheLifetime. Every failure is silent.
//
//   relay_latency::report(executor, hello_ok.relays, signal.sender(), options);   // returns at once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "nivor/base/clock.h"
#include "nivor/protocol_rendezvous/connection.h"

namespace nivor::transport {
class SignalSender;
}

namespace nivor::transport::relay_latency {

using Relay = protocol_rendezvous::Relay;

// A result is reused while its age in whole seconds is below this.
inline constexpr std::chrono::seconds kCacheLifetime{600};
// UDP: three probes this far apart, all echoes within the window.
inline constexpr std::chrono::milliseconds kProbeSpacing{100};
inline constexpr std::chrono::seconds kUdpWindow{1};
inline constexpr int kUdpProbes = 3;
// Echoes are read into a buffer of this size; longer datagrams are cut.
inline constexpr std::size_t kEchoBuffer = 64;
// WebSocket: everything, connection set-up included.
inline constexpr std::chrono::seconds kWssDeadline{3};
// Name lookup of a relay's UDP address.
inline constexpr std::chrono::seconds kLookupTimeout{5};

// Relay key -> (instant of the measurement, round trip in ms). Entries are
// only inserted or replaced; an old one is ignored, not removed. Thread-safe;
// the lock is held for a lookup or an insert only.
class LatencyCache {
 public:
  // The kept round trip when the entry is younger than kCacheLifetime
  // (599 whole seconds or less); the entry's instant is not refreshed.
  std::optional<std::uint32_t> fresh(const std::string& key, Clock::time_point now) const;
  void put(const std::string& key, Clock::time_point measured_at, std::uint32_t round_trip_ms);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<Clock::time_point, std::uint32_t>> entries_;
};

struct Options {
  // Extra trust anchor (PEM) for the relays' WebSockets.
  std::string extra_ca_pem;
  std::shared_ptr<const Clock> clock = system_clock_ptr();
  // Null: the process-wide cache, kept().
  std::shared_ptr<LatencyCache> cache;
};

// The process-wide cache, made on first use, never emptied.
const std::shared_ptr<LatencyCache>& kept();

// "<relay_id> <udp_address> <wss_url>": the region does not count.
std::string key_of(const Relay& relay);

// A fresh probe nonce: 8 bytes of the system's random source, big-endian, or
// the wall clock's nanoseconds since the epoch when that source fails.
std::uint64_t new_nonce();

// Whole milliseconds of a round trip, at least 1, at most 2^32 - 1.
std::uint32_t round_trip_ms(std::chrono::nanoseconds round_trip);

// The UDP sample of the echo of probe i (sent i * kProbeSpacing after the
// start) that arrived `elapsed` after the start; never negative.
std::chrono::nanoseconds udp_sample(std::chrono::nanoseconds elapsed, std::uint64_t i);

// With two or more relays, spawns one task on `executor` that measures every
// relay at once and sends a RelayLatency through `sender` for each one that
// gives a round trip; returns at once. Fewer: drops both and does nothing.
void report(const boost::asio::any_io_executor& executor, std::vector<Relay> relays, SignalSender sender,
            Options options = {});

// The cached round trip, or a new measurement that is then cached.
boost::asio::awaitable<std::optional<std::uint32_t>> measured(Relay relay, Options options);
// over_udp, then over_wss when that gives nothing; in milliseconds.
boost::asio::awaitable<std::optional<std::uint32_t>> measure(Relay relay, Options options);
// Smallest of up to three UDP samples, all within kUdpWindow.
boost::asio::awaitable<std::optional<std::chrono::nanoseconds>> over_udp(Relay relay);
// One probe over the relay's WebSocket, within kWssDeadline.
boost::asio::awaitable<std::optional<std::chrono::nanoseconds>> over_wss(Relay relay, std::string extra_ca_pem);

}  // namespace nivor::transport::relay_latency
