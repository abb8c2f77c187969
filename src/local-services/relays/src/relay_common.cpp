/*
 * Makes and checks relay tickets, supplies a missing key and holds the replaceable traffic filter.
 * Signatures are left to issue_ticket and check_ticket; claim_of adds the relay id, expiry and
 * side checks.
 */
#include "relay_common.h"

#include <chrono>

#include "nivor/base/random.h"
#include "nivor/local_services/tickets.h"

namespace nivor::local_services {

namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Bytes make_relay_ticket(ByteView key, const std::string& relay_id, const std::string& join_id,
                        protocol_rendezvous::TicketSide side, std::chrono::seconds lifetime) {
  protocol_rendezvous::RelayTicket ticket;
  ticket.join_id = join_id;
  ticket.side = side;
  ticket.relay_id = relay_id;
  // Wall-clock milliseconds since the epoch: a lifetime of one hour adds 3,600,000.
  ticket.ends_at_ms = now_ms() + std::chrono::duration_cast<std::chrono::milliseconds>(lifetime).count();
  return issue_ticket(key, ticket);
}

namespace relay_detail {

std::optional<Claim> claim_of(ByteView key, const std::string& relay_id, ByteView ticket) {
  auto checked = check_ticket(key, ticket);
  // The signature is checked first, so the other fields are read only from a verified ticket. One
  // that ends exactly now has already expired.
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

void FilterCell::set(TrafficFilter filter) {
  // An empty function is stored as null, which decide reads as "pass at once" instead of calling
  // it.
  auto next = filter ? std::make_shared<const TrafficFilter>(std::move(filter)) : nullptr;
  std::lock_guard lock(mutex_);
  filter_ = std::move(next);
}

TrafficFilter FilterCell::get() const {
  std::lock_guard lock(mutex_);
  return filter_ ? *filter_ : TrafficFilter();
}

Verdict FilterCell::decide(Traffic what) const {
  std::shared_ptr<const TrafficFilter> filter;
  {
    std::lock_guard lock(mutex_);
    // Only the pointer is copied under the lock. The filter then runs unlocked, so it may itself
    // call set, and a replaced filter stays alive until its running calls return.
    filter = filter_;
  }
  return filter ? (*filter)(what) : Verdict{};
}

}  // namespace relay_detail

}  // namespace nivor::local_services
