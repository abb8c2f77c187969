#pragma once

// The local rendezvous service: a TLS WebSocket at "/v1" that speaks the
// rendezvous protocol as the client expects it.
//
//   RendezvousService service(io.get_executor(), ca, config);
//   Signal::connect(service.url(), identity, {.extra_ca_pem = ca.ca_cert_pem});
//
// What it does with each body:
//   Hello                 HelloOk (config's relays, minor version, server time),
//                         or config.hello_answer, or Error{config.hello_error}
//   RegisterShare         ShareRegistered (session id "s-<n>")
//   RequestBackupCode     BackupCodeIssued (a fresh 5-digit prefix)
//   JoinByCode/JoinByLink JoinAccepted to the viewer, JoinRequested to the
//                         sharer; Error{NotAvailable} for an unknown or voided route
//   VoidRoute             voids the share's link or code
//   PeerMessage           forwarded unchanged to the join's other side
//   Candidates            forwarded likewise, through the candidates filter if set
//   ApproveAccess         SessionGrant (relay, a ticket per side) to both
//   RejectAccess          PeerLeft{Rejected} to the viewer; the join ends
//   SessionEnded          PeerLeft{Ended} to the other side; the join ends
//   CancelShare           PeerLeft{Cancelled} to the viewers of its joins
//   a closed connection   PeerLeft{Disconnected} to the other side of its joins
//                         and a new OwnDevicesOnline to its account's watchers
// Own devices (a connection's device is config.own_devices of its Hello's
// access token, else config.device_of's answer for it at the Hello; a
// connection without one gets Error{SignInRequired}):
//   WatchOwnDevices       registers a watcher; OwnDevicesOnline (the watching
//                         device ids of the account, sorted) to every watcher
//                         of the account
//   AskOwnDevice          OwnDeviceAsked{"a-<n>", asker} to the target's
//                         watcher; Error{NotAvailable} when none can be asked
//   DeclineOwnAsk         Error{NotAvailable} to the asker; the ask ends
//   RegisterShare{ask_id} OwnDeviceShared{session id} to the asker, when the
//                         registering connection is signed in as the asked
//                         device (its watch or another connection); the ask
//                         ends. From anyone else the share is an ordinary one
//                         and the ask stays open.
// Every body received is recorded; anything else is only recorded.
//
// Threads: construct, call and destroy on the executor's thread (tests and
// the program run one io_context on one thread).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "nivor/base/bytes.h"
#include "nivor/protocol_rendezvous/envelope.h"
#include "nivor/local_services/local_ca.h"

namespace nivor::local_services {

// One raw WebSocket message the service sends.
struct RawMessage {
  bool text = false;
  Bytes data;
};

// One device of an account, as the service knows it.
struct OwnDevice {
  std::string account;
  std::string device_id;
};

struct RendezvousConfig {
  std::vector<protocol_rendezvous::Relay> relays;  // HelloOk.relays; the first goes into SessionGrant
  std::uint32_t protocol_minor = 4;
  // HelloOk.server_time_ms; 0: the wall clock at the answer.
  std::int64_t server_time_ms = 0;
  // Answer Hello with Error{code} instead.
  std::optional<protocol_rendezvous::ErrorCode> hello_error;
  // Answer Hello with exactly these messages instead.
  std::optional<std::vector<RawMessage>> hello_answer;
  // ShareRegistered.expires_at_ms is the server time plus this.
  std::int64_t share_lifetime_ms = 60 * 60 * 1000;
  // SessionGrant.max_file_bytes.
  std::uint64_t max_file_bytes = 0;
  // Key of the relay tickets (see tickets.h); the relays must hold the same.
  Bytes ticket_key = to_bytes("nivor-test-ticket-key");
  // Lifetime of a relay ticket, from the grant.
  std::int64_t ticket_lifetime_ms = 60'000;
  // Own devices by the access token their Hello carries.
  std::map<std::string, OwnDevice> own_devices;
  // The device of a token that own_devices does not list (the account
  // service's answer); none: not signed in.
  std::function<std::optional<OwnDevice>(const std::string& access_token)> device_of;
  // Listening port on 127.0.0.1; 0: a free one.
  std::uint16_t port = 0;
  // Keep every body received, for received(). A long-running service turns
  // it off: the list would grow without end.
  bool keep_received = true;
};

// One body the service received.
struct Received {
  std::uint64_t connection = 0;  // 1, 2, ... in order of acceptance
  protocol_rendezvous::Envelope envelope;
};

enum class Side { sharer, viewer };

// Decides a Candidates body passed on from one side: the addresses to send
// on, or nothing to swallow the body.
using CandidatesFilter =
    std::function<std::optional<std::vector<std::string>>(Side from, std::vector<std::string> addresses)>;

class RendezvousService {
 public:
  RendezvousService(boost::asio::any_io_executor executor, const LocalCa& ca, RendezvousConfig config = {});
  ~RendezvousService();
  RendezvousService(const RendezvousService&) = delete;
  RendezvousService& operator=(const RendezvousService&) = delete;

  // "wss://localhost:<port>/v1".
  std::string url() const;
  RendezvousConfig& config();

  // Everything received so far, in order.
  const std::vector<Received>& received() const;
  // How many bodies of type B were received so far.
  template <class B>
  std::size_t count_received() const {
    std::size_t n = 0;
    for (const auto& r : received()) n += std::holds_alternative<B>(r.envelope.body) ? 1 : 0;
    return n;
  }
  // Connections accepted so far, and those still open.
  std::size_t connections() const;
  std::size_t open_connections() const;
  // The join ids the service handed out, in order.
  const std::vector<std::string>& joins() const;

  // Hooks. `connection` numbers as in Received; a join's side names a
  // connection too. Unknown targets are ignored.
  void inject(std::uint64_t connection, protocol_rendezvous::envelope::Body body);
  void inject_raw(std::uint64_t connection, RawMessage message);
  void inject_to(const std::string& join_id, Side side, protocol_rendezvous::envelope::Body body);
  // Sends the body to every watcher of the account's own devices.
  void inject_to_account(const std::string& account, protocol_rendezvous::envelope::Body body);
  // Replaces the candidates filter; an empty one passes them unchanged.
  void set_candidates_filter(CandidatesFilter filter);
  const CandidatesFilter& candidates_filter() const;
  // Sends a close message after what is queued.
  void close(std::uint64_t connection);
  // Cuts the TCP connection at once.
  void cut(std::uint64_t connection);
  // The connections registered as watching own devices, in order.
  std::vector<std::uint64_t> watchers() const;
  // The connection of a join's side, or 0.
  std::uint64_t connection_of(const std::string& join_id, Side side) const;

  struct State;  // opaque; shared with the service's own tasks

 private:
  std::shared_ptr<State> state_;
};

}  // namespace nivor::local_services
