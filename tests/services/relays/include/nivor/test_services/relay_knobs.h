#pragma once

// Loss and delay for the local relays, as a filter on their seam
// (UdpRelay::set_filter, WssRelay::set_filter).
//
//   knobs(relays.wss()).set_loss(0.1);
//   knobs(relays.udp()).set_delay(std::chrono::milliseconds(20));
//   knobs(relay, seed);   // the first call installs the knobs, seeded
//
// Datagrams (UDP datagrams between the sides, WebSocket datagram frames) are
// lost at random; stream frames never are: the WebSocket under them is
// reliable. The delay is added before each forwarded datagram or message and
// before each probe echo.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "nivor/base/random.h"
#include "nivor/local_services/relays.h"

namespace nivor::test_services {

// Thread-safe.
class RelayKnobs {
 public:
  explicit RelayKnobs(std::uint64_t seed) : random_(seed) {}

  // Fraction (0 to 1) of datagrams dropped at random.
  void set_loss(double fraction) { loss_.store(fraction); }
  double loss() const { return loss_.load(); }
  void set_delay(std::chrono::milliseconds delay) { delay_ms_.store(delay.count()); }
  std::chrono::milliseconds delay() const { return std::chrono::milliseconds(delay_ms_.load()); }

  // Draws whether the next datagram is lost.
  bool lose_next();
  // What a relay does with `what` under these knobs.
  local_services::Verdict decide(local_services::Traffic what);

 private:
  std::atomic<double> loss_{0.0};
  std::atomic<std::int64_t> delay_ms_{0};
  SeededRandom random_;
};

// The knobs of a relay, installed as its filter on first use with `seed`
// (later calls keep the first seed). They live as long as the relay keeps
// its filter.
RelayKnobs& knobs(local_services::UdpRelay& relay, std::uint64_t seed = 1);
RelayKnobs& knobs(local_services::WssRelay& relay, std::uint64_t seed = 1);

}  // namespace nivor::test_services
