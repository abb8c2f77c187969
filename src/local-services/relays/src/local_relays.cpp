/*
 * Runs the UDP and WebSocket sides of one relay as a unit, with the same id and ticket key, and
 * makes tickets that both accept.
 */
#include "nivor/local_services/relays.h"
#include "relay_common.h"

namespace nivor::local_services {

// with_key runs once, before either side is built from options_; running it per side would give
// each a different random key when none was supplied.
LocalRelays::LocalRelays(boost::asio::any_io_executor executor, RelayOptions options)
    : options_(relay_detail::with_key(std::move(options))), udp_(executor, options_), wss_(executor, options_) {}

void LocalRelays::start() {
  udp_.start();
  wss_.start();
}

void LocalRelays::stop() {
  udp_.stop();
  wss_.stop();
}

protocol_rendezvous::Relay LocalRelays::relay() const {
  protocol_rendezvous::Relay relay;
  relay.relay_id = options_.relay_id;
  relay.region = options_.region;
  relay.wss_url = wss_.url();
  relay.udp_address = udp_.address();
  return relay;
}

Bytes LocalRelays::ticket(const std::string& join_id, protocol_rendezvous::TicketSide side,
                          std::chrono::seconds lifetime) const {
  return make_relay_ticket(options_.ticket_key, options_.relay_id, join_id, side, lifetime);
}

}  // namespace nivor::local_services
