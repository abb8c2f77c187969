#pragma once

// The rendezvous client: one WebSocket to the rendezvous service on which
// every message either way is one Envelope in one binary message.
//
//   auto signal = co_await Signal::connect("wss://rendezvous.example/v1", identity);
//   if (!signal) ... signal.error().text() ...
//   signal->send(RegisterShare{});                      // request id 2 (Hello was 1)
//   FlowResult<envelope::Body> body = co_await signal->recv();
//
// A socket task of its own pings the service, moves envelopes between the
// WebSocket and two in-memory queues and ends when the service goes away,
// when nothing arrives for the silence limit, or once the Signal and every
// SignalSender are gone (then after a close message).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "nivor/base/bytes.h"
#include "nivor/base/clock.h"
#include "nivor/protocol_rendezvous/envelope.h"
#include "nivor/protocol_share/control.h"
#include "nivor/secure/pairing.h"
#include "nivor/secure/session.h"
#include "nivor/sync/mpsc.h"
#include "nivor/transport/activity.h"
#include "nivor/transport/flow_error.h"

namespace nivor::transport {

template <class T>
using FlowResult = std::expected<T, FlowError>;

// The rendezvous protocol version this client speaks.
inline constexpr std::uint32_t kRendezvousMajor = 1;
inline constexpr std::uint32_t kRendezvousMinor = 4;

// Ping period of the socket task.
inline constexpr std::chrono::seconds kSignalPingPeriod{25};
// The connection counts as gone when nothing (message, ping, pong) arrives
// for this long.
inline constexpr std::chrono::seconds kSignalSilenceLimit{60};
// Connecting, the WebSocket handshake and the wait for HelloOk together.
inline constexpr std::chrono::seconds kSignalConnectTimeout{15};
// Bytes that may wait in either queue of one connection. Beyond it a send
// fails and a flooding service is cut off.
inline constexpr std::size_t kSignalQueueCap = std::size_t{16} << 20;

// What Hello announces; copied field for field.
struct AppIdentity {
  std::string app_version;
  std::string platform;
  std::string access_token;  // a credential: never logged
  std::string install_id;
  std::string install_source;
  bool new_install = false;
};

// Settings of one connection beside the URL and the identity.
struct SignalOptions {
  Clock::duration silence_limit = kSignalSilenceLimit;
  Clock::duration connect_timeout = kSignalConnectTimeout;
  // An extra trust anchor (PEM), beside the system's, for the service and
  // the relays' WebSockets.
  std::string extra_ca_pem;
  // Instants: the hello instant, local_time, activity reports, the relay cache.
  std::shared_ptr<const Clock> clock = system_clock_ptr();
  // Whether connect hands HelloOk's relays to relay latency.
  bool measure_relays = true;
};

namespace detail {
struct SignalLink;
}

// A clone of a Signal's outgoing queue: sends with request id 0 and keeps the
// connection open while it lives. Copyable; any thread.
class SignalSender {
 public:
  // Never waits. Fails with Disconnected once the socket task has ended, or
  // with Io when kSignalQueueCap bytes are already waiting.
  FlowResult<void> send(protocol_rendezvous::envelope::Body body) const;

 private:
  friend class Signal;
  SignalSender(sync::MpscSender<Bytes> outgoing, std::shared_ptr<detail::SignalLink> link)
      : outgoing_(std::move(outgoing)), link_(std::move(link)) {}

  mutable sync::MpscSender<Bytes> outgoing_;
  std::shared_ptr<detail::SignalLink> link_;
};

// One connection to the rendezvous service, existing only after HelloOk.
// Belongs to one task at a time; movable, not copyable.
class Signal {
 public:
  using Body = protocol_rendezvous::envelope::Body;

  // connect_with with the standard ping period.
  static boost::asio::awaitable<FlowResult<Signal>> connect(std::string url, AppIdentity identity,
                                                            SignalOptions options = {});
  // Opens the WebSocket, sends Hello (request id 1) and requires HelloOk
  // within options.connect_timeout. Errors: Io for the URL, name lookup, TCP,
  // TLS, handshake or the time-out; Server for an Error body; Disconnected
  // when the connection ends first; Protocol "expected HelloOk" or "invalid
  // server message". The socket task runs on the caller's executor.
  static boost::asio::awaitable<FlowResult<Signal>> connect_with(std::string url, AppIdentity identity,
                                                                 Clock::duration ping_period,
                                                                 SignalOptions options = {});

  Signal(Signal&&) noexcept;
  Signal& operator=(Signal&&) noexcept;
  ~Signal();

  // Wraps the body with the next request id and queues it; never waits.
  // Disconnected once the socket task has ended; Io beyond kSignalQueueCap.
  FlowResult<void> send(Body body);
  // The next body; envelopes without one are skipped. Server for an Error
  // body (an unknown code reads Unspecified), Protocol "invalid server
  // message" for an undecodable one, Disconnected once the connection has
  // ended and everything queued has been taken.
  boost::asio::awaitable<FlowResult<Body>> recv();

  // Seals the message as a control packet and sends it in a PeerMessage.
  FlowResult<void> send_sealed(secure::SecureSession& session, std::string_view join_id,
                               const protocol_share::ControlMessage& message);
  // The peer's next control message of this join. PeerMessages of other joins
  // and every other body are skipped and lost. PeerLeft gives PeerLeft;
  // Secure for a packet that does not open; Protocol "record is for another
  // channel" or "invalid control message".
  boost::asio::awaitable<FlowResult<protocol_share::ControlMessage>> recv_sealed(secure::SecureSession& session,
                                                                                 std::string_view join_id);

  // The local instant of a server time (ms since the epoch), counted from
  // HelloOk; nothing when either time is 0 or less.
  std::optional<Clock::time_point> local_time(std::int64_t server_time_ms) const;
  // The activity reporter of a running session: reports only when the
  // service's minor version is 3 or more.
  Activity activity(std::string join_id);
  // A new sender on this connection.
  SignalSender sender() const;

  const std::vector<protocol_rendezvous::Relay>& relays() const { return relays_; }
  Clock::time_point hello_instant() const { return hello_instant_; }
  std::int64_t server_time_ms() const { return server_time_ms_; }
  std::uint32_t server_minor() const { return server_minor_; }
  std::uint64_t next_request_id() const { return next_request_id_; }

 private:
  Signal(sync::MpscSender<Bytes> outgoing, sync::MpscReceiver<Bytes> incoming,
         std::shared_ptr<detail::SignalLink> link, std::shared_ptr<const Clock> clock);

  // The next payload off the incoming queue; Disconnected when none is left.
  boost::asio::awaitable<FlowResult<Bytes>> next_payload();

  friend class PeerPipe;

  std::vector<protocol_rendezvous::Relay> relays_;
  Clock::time_point hello_instant_{};
  sync::MpscSender<Bytes> outgoing_;
  sync::MpscReceiver<Bytes> incoming_;
  std::shared_ptr<detail::SignalLink> link_;
  std::shared_ptr<const Clock> clock_;
  std::uint64_t next_request_id_ = 1;
  std::int64_t server_time_ms_ = 0;
  std::uint32_t server_minor_ = 0;
};

// The pairing channel through the rendezvous service: each message one
// PeerMessage of the join. Borrows the Signal for the pairing's duration.
// Every failure is an IoError (kind other) whose text is the FlowError's;
// flow_error() keeps the last FlowError itself.
class PeerPipe final : public secure::PairingChannel {
 public:
  PeerPipe(Signal& signal, std::string join_id) : signal_(signal), join_id_(std::move(join_id)) {}

  channel::AsyncIo<void> send(Bytes message) override;
  // The data of the next PeerMessage of this join; PeerMessages of other
  // joins and bodies other than PeerLeft and Error are skipped.
  channel::AsyncIo<Bytes> recv() override;

  const std::optional<FlowError>& flow_error() const { return last_error_; }

 private:
  IoError wrap(FlowError error);

  Signal& signal_;
  std::string join_id_;
  std::optional<FlowError> last_error_;
};

}  // namespace nivor::transport
