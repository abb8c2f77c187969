#pragma once

// Relay tickets as the local stand-ins make them: a SignedTicket whose payload
// is an encoded RelayTicket and whose signature is HMAC-SHA256 of the payload
// under a key the rendezvous stand-in and the relay stand-ins share. Clients
// never look inside; only the stand-ins do.
//
//   Bytes ticket = issue_ticket(key, {.join_id = "j-1", .side = TicketSide::Sharer, ...});
//   std::optional<RelayTicket> t = check_ticket(key, ticket);   // nothing: forged or garbled

#include <optional>

#include "nivor/base/bytes.h"
#include "nivor/protocol_rendezvous/connection.h"

namespace nivor::local_services {

Bytes issue_ticket(ByteView key, const protocol_rendezvous::RelayTicket& ticket);

// The ticket when its signature holds and it decodes; its expiry
// (ends_at_ms) is the caller's to judge.
std::optional<protocol_rendezvous::RelayTicket> check_ticket(ByteView key, ByteView ticket);

}  // namespace nivor::local_services
