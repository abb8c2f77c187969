#pragma once

// Local stand-ins of one relay: its UDP side and its WebSocket side, on
// loopback.
//
//   LocalRelays relays(io.get_executor(), {.ca = &ca, .ticket_key = key});
//   relays.start();
//   protocol_rendezvous::Relay r = relays.relay();          // what HelloOk names
//   Bytes t = relays.ticket("join-1", TicketSide::Sharer);  // what SessionGrant carries
//   relays.udp().set_filter(filter);                        // see TrafficFilter
//
// Both sides take the tickets of tickets.h: signed with the key they share
// with the rendezvous stand-in, naming this relay's id, not expired, for the
// sharer or the viewer. The two tickets of one join id (one per side) are
// paired.
//
// UDP side: a binding request (0x01 + ticket) from a socket is answered with
// 0x02 + the socket's address as the relay sees it ("a.b.c.d:port" or
// "[v6]:port"); from then on every other datagram from that address goes to
// the address bound for the other side of the same join. A relay probe from
// anyone is echoed.
//
// WebSocket side: the first binary message that is not a probe is the
// ticket; once both sides of a join are there each gets the ready byte 0x01,
// and from then on every binary message of one goes unchanged, in order, to
// the other. When one side's connection ends the other's is cut. Probes are
// echoed at any time; text messages are ignored. A refused ticket, a
// connection that sends none, or one whose peer does not come within
// kRelayPairTimeout is cut.
//
// Threads: construct, start, stop and destroy a relay on its executor's
// thread (or while that executor is not running); the executor must be run
// by one thread. Filters and counters may be set and read from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include "nivor/base/bytes.h"
#include "nivor/protocol_rendezvous/connection.h"
#include "nivor/local_services/local_ca.h"

namespace nivor::local_services {

// How long the WebSocket side keeps a connection whose peer has not come.
inline constexpr std::chrono::seconds kRelayPairTimeout{60};
// How long a ticket made by LocalRelays::ticket() stays valid by default.
inline constexpr std::chrono::hours kRelayTicketLifetime{1};

struct RelayOptions {
  std::string relay_id = "local";
  std::string region = "local";
  // Shared with the rendezvous stand-in; empty: a fresh random key, so only
  // ticket() makes tickets these relays take.
  Bytes ticket_key;
  // WebSocket side: TLS with this CA's "localhost" certificate; null: plain ws.
  const LocalCa* ca = nullptr;
  std::uint16_t udp_port = 0;  // 0: a free port
  std::uint16_t wss_port = 0;
};

// What a relay is about to send on: a probe echo, a forwarded datagram (UDP,
// or a WebSocket datagram frame, kind 2) or another forwarded WebSocket
// message (a stream frame, which rides a reliable connection).
enum class Traffic { echo, datagram, stream };

// What to do with it: send it, after `delay`, or drop it. The WebSocket side
// keeps each connection's order; on the UDP side each datagram waits its own
// time.
struct Verdict {
  bool drop = false;
  std::chrono::milliseconds delay{0};
};

// Decides each message a relay sends on; may be called from any of the
// relay's tasks. None by default: everything passes at once.
using TrafficFilter = std::function<Verdict(Traffic what)>;

class UdpRelay {
 public:
  UdpRelay(boost::asio::any_io_executor executor, RelayOptions options);
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // Binds 127.0.0.1 and starts serving; throws std::system_error when the
  // port cannot be bound.
  void start();
  // Closes the socket; delayed datagrams still due are not sent. Idempotent.
  void stop();

  std::uint16_t port() const;
  boost::asio::ip::udp::endpoint endpoint() const;
  // "127.0.0.1:<port>", as Relay.udp_address.
  std::string address() const;
  // Replaces the filter; an empty one passes everything.
  void set_filter(TrafficFilter filter);
  TrafficFilter filter() const;

  std::size_t bindings() const;   // binding requests answered
  std::size_t forwarded() const;  // datagrams passed to the other side
  std::size_t lost() const;       // datagrams the filter dropped
  std::size_t echoes() const;     // probes echoed

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class WssRelay {
 public:
  WssRelay(boost::asio::any_io_executor executor, RelayOptions options);
  ~WssRelay();
  WssRelay(const WssRelay&) = delete;
  WssRelay& operator=(const WssRelay&) = delete;

  // Listens on 127.0.0.1; throws std::system_error when it cannot.
  void start();
  // Stops accepting and cuts every connection. Idempotent.
  void stop();

  std::uint16_t port() const;
  // "wss://localhost:<port>/relay" ("ws://" without a CA), as Relay.wss_url.
  std::string url() const;
  // Replaces the filter; an empty one passes everything.
  void set_filter(TrafficFilter filter);
  TrafficFilter filter() const;

  std::size_t pairs() const;      // joins whose two sides were paired
  std::size_t refused() const;    // tickets refused
  std::size_t forwarded() const;  // messages passed to the other side
  std::size_t lost() const;       // messages the filter dropped
  std::size_t echoes() const;     // probes echoed

  struct State;

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<State> state_;
  struct Server;
  std::unique_ptr<Server> server_;
};

// Both sides of one relay with one relay id and ticket key.
class LocalRelays {
 public:
  LocalRelays(boost::asio::any_io_executor executor, RelayOptions options);

  void start();
  void stop();

  UdpRelay& udp() { return udp_; }
  WssRelay& wss() { return wss_; }
  // The relay as the rendezvous service names it; after start().
  protocol_rendezvous::Relay relay() const;
  // A ticket for one side of a join, valid for `lifetime`.
  Bytes ticket(const std::string& join_id, protocol_rendezvous::TicketSide side,
               std::chrono::seconds lifetime = kRelayTicketLifetime) const;
  const Bytes& ticket_key() const { return options_.ticket_key; }

 private:
  RelayOptions options_;
  UdpRelay udp_;
  WssRelay wss_;
};

// A ticket as the rendezvous stand-in issues it, valid for `lifetime` from now.
Bytes make_relay_ticket(ByteView key, const std::string& relay_id, const std::string& join_id,
                        protocol_rendezvous::TicketSide side, std::chrono::seconds lifetime = kRelayTicketLifetime);

}  // namespace nivor::local_services
