#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nivor/base/bytes.h"
#include "nivor/protocol_rendezvous/enums.h"
#include "nivor/wire/message.h"

// Messages the rendezvous connection itself uses: the greeting, refusals,
// relay measurement reports, relayed peer messages and session bookkeeping.
// Plain values; a decoded message owns copies of all its texts and bytes.
namespace nivor::protocol_rendezvous {

// One relay as the service names it (HelloOk.relays, SessionGrant.relay).
struct Relay : wire::Message<Relay> {
  std::string relay_id;
  std::string region;       // label only; no decision is taken on it
  std::string wss_url;      // the relay's WebSocket endpoint
  std::string udp_address;  // "host:port"

  static constexpr auto wire_schema() {
    return wire::schema("Relay",
                        wire::field(1, "relay_id", &Relay::relay_id),
                        wire::field(2, "region", &Relay::region),
                        wire::field(3, "wss_url", &Relay::wss_url),
                        wire::field(4, "udp_address", &Relay::udp_address));
  }
};

// The first envelope on every connection, client to service.
struct Hello : wire::Message<Hello> {
  std::uint32_t protocol_major = 0;
  std::uint32_t protocol_minor = 0;
  std::string app_version;
  std::string platform;
  std::string access_token;  // a credential: redacted in the debug text
  std::string install_id;
  bool new_install = false;
  std::string install_source;

  static constexpr auto wire_schema() {
    return wire::schema("Hello",
                        wire::field(1, "protocol_major", &Hello::protocol_major),
                        wire::field(2, "protocol_minor", &Hello::protocol_minor),
                        wire::field(3, "app_version", &Hello::app_version),
                        wire::field(4, "platform", &Hello::platform),
                        wire::field(5, "access_token", &Hello::access_token, wire::redacted),
                        wire::field(6, "install_id", &Hello::install_id),
                        wire::field(7, "new_install", &Hello::new_install),
                        wire::field(8, "install_source", &Hello::install_source));
  }
};

// The service's answer to Hello.
struct HelloOk : wire::Message<HelloOk> {
  std::int64_t server_time_ms = 0;  // the service's clock, ms since the Unix epoch
  std::vector<Relay> relays;
  std::uint32_t protocol_minor = 0;

  static constexpr auto wire_schema() {
    return wire::schema("HelloOk",
                        wire::field(1, "server_time_ms", &HelloOk::server_time_ms),
                        wire::field(2, "relays", &HelloOk::relays),
                        wire::field(3, "protocol_minor", &HelloOk::protocol_minor));
  }
};

// The service's refusal.
struct Error : wire::Message<Error> {
  ErrorCode code{};  // open: keeps any number that arrived

  // The code as the client acts on it: a number outside the enumeration
  // reads as Unspecified.
  ErrorCode read_code() const { return known_or_unspecified(code); }

  static constexpr auto wire_schema() {
    return wire::schema("Error", wire::field(1, "code", &Error::code));
  }
};

struct RelayLatency : wire::Message<RelayLatency> {
  std::string relay_id;
  std::uint32_t round_trip_ms = 0;  // at least 1

  static constexpr auto wire_schema() {
    return wire::schema("RelayLatency",
                        wire::field(1, "relay_id", &RelayLatency::relay_id),
                        wire::field(2, "round_trip_ms", &RelayLatency::round_trip_ms));
  }
};

// Opaque bytes relayed by the service to the other peer of a join.
struct PeerMessage : wire::Message<PeerMessage> {
  std::string join_id;
  Bytes data;

  static constexpr auto wire_schema() {
    return wire::schema("PeerMessage",
                        wire::field(1, "join_id", &PeerMessage::join_id),
                        wire::field(2, "data", &PeerMessage::data));
  }
};

struct PeerLeft : wire::Message<PeerLeft> {
  std::string join_id;
  PeerLeftReason reason{};

  static constexpr auto wire_schema() {
    return wire::schema("PeerLeft",
                        wire::field(1, "join_id", &PeerLeft::join_id),
                        wire::field(2, "reason", &PeerLeft::reason));
  }
};

struct SessionEnded : wire::Message<SessionEnded> {
  std::string join_id;

  static constexpr auto wire_schema() {
    return wire::schema("SessionEnded", wire::field(1, "join_id", &SessionEnded::join_id));
  }
};

struct SessionTerminate : wire::Message<SessionTerminate> {
  std::string join_id;
  TerminateReason reason{};

  static constexpr auto wire_schema() {
    return wire::schema("SessionTerminate",
                        wire::field(1, "join_id", &SessionTerminate::join_id),
                        wire::field(2, "reason", &SessionTerminate::reason));
  }
};

// Activity report of a running session.
struct SessionActive : wire::Message<SessionActive> {
  std::string join_id;

  static constexpr auto wire_schema() {
    return wire::schema("SessionActive", wire::field(1, "join_id", &SessionActive::join_id));
  }
};

// Ticket records of the schema. The client never builds or reads them: a
// relay ticket reaches it only as SessionGrant.relay_ticket's opaque bytes.
struct RelayTicket : wire::Message<RelayTicket> {
  std::string join_id;
  TicketSide side{};
  std::string relay_id;
  std::int64_t ends_at_ms = 0;  // a server time

  static constexpr auto wire_schema() {
    return wire::schema("RelayTicket",
                        wire::field(1, "join_id", &RelayTicket::join_id),
                        wire::field(2, "side", &RelayTicket::side),
                        wire::field(3, "relay_id", &RelayTicket::relay_id),
                        wire::field(4, "ends_at_ms", &RelayTicket::ends_at_ms));
  }
};

struct SignedTicket : wire::Message<SignedTicket> {
  Bytes payload;
  Bytes signature;

  static constexpr auto wire_schema() {
    return wire::schema("SignedTicket",
                        wire::field(1, "payload", &SignedTicket::payload),
                        wire::field(2, "signature", &SignedTicket::signature));
  }
};

}  // namespace nivor::protocol_rendezvous
