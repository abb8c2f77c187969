#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include "nivor/base/bytes.h"
#include "nivor/channel/byte_stream.h"
#include "nivor/channel/channel_connection.h"

// The QUIC media path: one UDP socket per endpoint that both dials and
// accepts, QUIC connections offered as ChannelConnection, hole punching and
// the relay's UDP binding.
namespace nivor::transport {

namespace quic_detail {
class EndpointCore;
class ConnectionCore;
struct EndpointRef;
struct StreamState;
}  // namespace quic_detail

using UdpSocket = boost::asio::ip::udp::socket;
using UdpAddress = boost::asio::ip::udp::endpoint;

// The server name every dialer sends, and the one name in each certificate.
inline constexpr std::string_view kQuicServerName = "nivor";
// The only application protocol either side speaks.
inline constexpr std::string_view kQuicAlpn = "nivor/1";

// A connection over which nothing arrives for this long ends.
inline constexpr std::chrono::milliseconds kQuicIdleTimeout{15'000};
// How the operations of a connection that ended so fail: the path to the
// peer was lost, as against a peer that closed it.
IoError quic_idle_close_error();
bool is_quic_idle_close(const IoError& error);
// A quiet connection sends a keep-alive packet this often.
inline constexpr std::chrono::milliseconds kQuicKeepAliveInterval{5'000};
// Dialing and accepting give up when the handshake has not finished by then.
inline constexpr std::chrono::milliseconds kQuicHandshakeTimeout{10'000};
// Datagram bytes queued for sending at most; the oldest are dropped beyond.
inline constexpr std::size_t kQuicDatagramSendBuffer = 1'048'576;
// Received datagram bytes kept for recv_unreliable at most; oldest dropped.
inline constexpr std::size_t kQuicDatagramReceiveBuffer = 1'250'000;
// A datagram over the path's current limit is dropped while the send
// succeeds, unless it is at least this long: then the send fails.
inline constexpr std::size_t kQuicDatagramRefusedFrom = 1'453;
// Bidirectional streams the peer may have open at once.
inline constexpr std::uint64_t kQuicPeerStreamLimit = 100;

// The one-byte datagram that opens a hole in a NAT toward a peer candidate.
inline constexpr std::uint8_t kPunchByte = 0x00;
// Relay UDP binding: request 0x01 + ticket, reply 0x02 + address text.
inline constexpr std::uint8_t kRelayBindRequest = 0x01;
inline constexpr std::uint8_t kRelayBindReply = 0x02;
inline constexpr int kRelayBindTries = 6;
inline constexpr std::chrono::milliseconds kRelayBindWait{500};
// A longer reply is cut to this many bytes before it is read.
inline constexpr std::size_t kRelayReplyBuffer = 128;

// Congestion control of an endpoint's connections. Cubic shrinks its window
// on every loss and, under steady random loss, stays at the floor; BBR paces
// by measured bandwidth and round trip and keeps its rate.
enum class QuicCongestion { cubic, bbr };

// Endpoint settings. The defaults are the product's; tests shorten the
// timers or offer another protocol to see the failure paths.
struct QuicOptions {
  std::chrono::milliseconds idle_timeout = kQuicIdleTimeout;
  std::chrono::milliseconds keep_alive_interval = kQuicKeepAliveInterval;
  std::chrono::milliseconds handshake_timeout = kQuicHandshakeTimeout;
  // ALPN protocols offered (dialing) and accepted (accepting).
  std::vector<std::string> alpn{std::string(kQuicAlpn)};
  // Whether this endpoint's connections take datagrams at all.
  bool datagrams = true;
  QuicCongestion congestion = QuicCongestion::cubic;
  // Whether the socket may batch packets through the kernel's UDP
  // segmentation offload (UDP_SEGMENT on send, UDP_GRO on receive). Where the
  // kernel refuses either, that side sends or receives one packet per
  // datagram anyway; off forces that everywhere.
  bool segmentation_offload = true;
};

// Which offloads an endpoint's socket uses now. Sending gives it up for good
// the first time the kernel fails a segmented send (a device without checksum
// offload, say).
struct QuicOffload {
  bool send = false;     // UDP_SEGMENT
  bool receive = false;  // UDP_GRO
};

// Datagrams this side has given up on, counted since the connection began.
struct QuicDatagramStats {
  // Over the path's current limit (and under kQuicDatagramRefusedFrom).
  std::uint64_t oversize_dropped = 0;
  // Pushed out of the full send buffer by newer ones.
  std::uint64_t send_overflow_dropped = 0;
  // Received while the receive buffer was full.
  std::uint64_t receive_overflow_dropped = 0;
};

// One QUIC connection, handed out once its handshake has finished.
//
// Every operation may run from any thread or task, several at a time; the
// connection's state lives on its endpoint's strand. Destroying the
// connection closes it (the peer is told); the streams it gave out then fail.
// Connection failures are kind other, carrying the reason as text.
class QuicConnection final : public channel::ChannelConnection {
 public:
  ~QuicConnection() override;
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;

  channel::AsyncIo<channel::ByteStreamPtr> open_reliable() const override;
  channel::AsyncIo<channel::ByteStreamPtr> accept_reliable() const override;
  // Never waits: queues a copy (dropping the oldest queued datagrams when
  // the send buffer is full), or drops it when it is over the path's current
  // limit but under kQuicDatagramRefusedFrom.
  channel::AsyncIo<void> send_unreliable(ByteView datagram) const override;
  channel::AsyncIo<Bytes> recv_unreliable() const override;
  // Once the connection has ended it keeps its last value: a sender then
  // learns the close reason from send_unreliable rather than seeing a
  // datagram that fits nowhere.
  std::size_t max_unreliable_size() const override;
  std::size_t unreliable_backlog() const override;

  // The peer's UDP address as this side sends to it.
  UdpAddress remote_address() const;
  // The certificate the peer presented (DER); empty for an accepting side,
  // whose dialers present none.
  Bytes peer_certificate() const;
  QuicDatagramStats datagram_stats() const;

 private:
  friend class quic_detail::ConnectionCore;
  QuicConnection(std::shared_ptr<quic_detail::ConnectionCore> core,
                 std::shared_ptr<quic_detail::EndpointRef> endpoint);

  std::shared_ptr<quic_detail::ConnectionCore> core_;
  std::shared_ptr<quic_detail::EndpointRef> endpoint_;
};

using QuicConnectionPtr = std::unique_ptr<QuicConnection>;

// One QUIC endpoint on one UDP socket, dialing and accepting at once.
//
// Shared among a session's tasks (punching, dialing, accepting). Its socket
// stays open while the endpoint or any connection made on it lives. Each
// endpoint makes a fresh self-signed ECDSA P-256 certificate for "nivor",
// kept in memory only. Datagrams that are no QUIC packet of a connection
// here (punch bytes, late relay replies, strays) are ignored.
class QuicEndpoint {
 public:
  // Takes a bound UDP socket; the endpoint runs on a strand of the socket's
  // executor. On failure the socket is closed.
  static channel::IoResult<std::shared_ptr<QuicEndpoint>> from_socket(UdpSocket socket,
                                                             QuicOptions options = {});
  // Binds a new UDP socket to `address`; a bind failure is returned as is.
  static channel::IoResult<std::shared_ptr<QuicEndpoint>> bind(boost::asio::any_io_executor executor,
                                                      const UdpAddress& address,
                                                      QuicOptions options = {});

  ~QuicEndpoint();
  QuicEndpoint(const QuicEndpoint&) = delete;
  QuicEndpoint& operator=(const QuicEndpoint&) = delete;

  channel::IoResult<UdpAddress> local_addr() const;
  // Sends one punch byte to `address` from the endpoint's socket. Never waits.
  channel::IoResult<void> punch(const UdpAddress& address) const;

  // Dials `address` and waits for the handshake (at most the handshake
  // time-out). Cancelling the wait abandons the attempt.
  channel::AsyncIo<QuicConnectionPtr> connect(UdpAddress address,
                                     std::string server_name = std::string(kQuicServerName));
  // Takes the next incoming connection, in arrival order, and waits for its
  // handshake; a failed handshake is that connection's error.
  channel::AsyncIo<QuicConnectionPtr> accept();

  // This endpoint's certificate (DER), as accepting connections present it.
  Bytes certificate() const;
  // Thread-safe.
  QuicOffload offload() const;

 private:
  explicit QuicEndpoint(std::shared_ptr<quic_detail::EndpointRef> ref);
  std::shared_ptr<quic_detail::EndpointRef> ref_;
};

using QuicEndpointPtr = std::shared_ptr<QuicEndpoint>;

// Registers `socket` at the relay with the session's ticket and gives the
// address the relay allocated for it. Blocking (up to about 3 s): run it on a
// worker thread before the socket becomes an endpoint. Only a reply from
// exactly `relay` that starts with 0x02 counts; after kRelayBindTries tries of
// kRelayBindWait each the result is kind timed_out; a reply that is no socket
// address is kind invalid_data.
channel::IoResult<UdpAddress> bind_to_relay(UdpSocket& socket, const UdpAddress& relay, ByteView ticket);

// Socket address text: "a.b.c.d:port" or "[v6]:port". Nothing when the text
// is anything else.
std::optional<UdpAddress> parse_socket_address(std::string_view text);
std::string format_socket_address(const UdpAddress& address);

}  // namespace nivor::transport
