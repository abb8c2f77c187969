#include "relay_common.h"

#include <chrono>

#include "nivor/local_services/tickets.h"

namespace nivor::local_services {

namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool RelayKnobs::lose_next() {
  const double loss = loss_.load();
  if (loss <= 0.0) return false;
  if (loss >= 1.0) return true;
  constexpr std::uint64_t kScale = 1'000'000;
  return static_cast<double>(random_.uniform(kScale)) < loss * static_cast<double>(kScale);
}

Bytes make_relay_ticket(ByteView key, const std::string& relay_id, const std::string& join_id,
                        protocol_rendezvous::TicketSide side, std::chrono::seconds lifetime) {
  protocol_rendezvous::RelayTicket ticket;
  ticket.join_id = join_id;
  ticket.side = side;
  ticket.relay_id = relay_id;
  ticket.ends_at_ms = now_ms() + std::chrono::duration_cast<std::chrono::milliseconds>(lifetime).count();
  return issue_ticket(key, ticket);
}

namespace relay_detail {

std::optional<Claim> claim_of(ByteView key, const std::string& relay_id, ByteView ticket) {
  auto checked = check_ticket(key, ticket);
  if (!checked || checked->relay_id != relay_id || checked->ends_at_ms <= now_ms()) return std::nullopt;
  switch (checked->side) {
    case protocol_rendezvous::TicketSide::Sharer:
      return Claim{checked->join_id, 0};
    case protocol_rendezvous::TicketSide::Viewer:
      return Claim{checked->join_id, 1};
    default:
      return std::nullopt;
  }
}

std::string address_text(const boost::asio::ip::udp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string port = std::to_string(endpoint.port());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

RelayOptions with_key(RelayOptions options) {
  if (options.ticket_key.empty()) {
    options.ticket_key.resize(32);
    system_random().fill(options.ticket_key);
  }
  return options;
}

}  // namespace relay_detail

}  // namespace nivor::local_services
