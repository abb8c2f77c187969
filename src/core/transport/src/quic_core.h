#pragma once

// The QUIC path's machinery on ngtcp2 0.12. One strand per endpoint carries
// everything that touches ngtcp2: the socket's receive loop, every
// connection's packets, timers, streams and callbacks. Public handles post
// into it. Only the two datagram queues (each behind a short mutex) and a few
// atomics are touched from other threads, so that send_unreliable, a
// recv_unreliable with a datagram waiting, and the two queries never wait on
// the strand.
//
// ConnectionCore is spread over quic_connection.cpp (creating it, ngtcp2's
// callbacks, ending it, the public handle), quic_flush.cpp (packets in and
// out), quic_streams.cpp, quic_datagrams.cpp and quic_timers.cpp (its timer
// and loss recovery).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <sys/socket.h>

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "nivor/transport/quic.h"
#include "quic_async.h"
#include "quic_tls.h"

namespace nivor::transport::quic_detail {

// Connection ids of our own are this long.
inline constexpr std::size_t kCidLength = 18;
// A packet buffer: the largest UDP payload path MTU discovery may reach.
inline constexpr std::size_t kMaxPacket = NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE;
// Flow-control windows; auto-tuning may grow them up to the maxima.
inline constexpr std::uint64_t kStreamWindow = 1'250'000;
inline constexpr std::uint64_t kMaxStreamWindow = 16 * 1024 * 1024;
inline constexpr std::uint64_t kConnectionWindow = 4 * kStreamWindow;
inline constexpr std::uint64_t kMaxConnectionWindow = 32 * 1024 * 1024;
// Largest DATAGRAM frame we take from the peer.
inline constexpr std::uint64_t kMaxDatagramFrame = 65'535;
// Unacknowledged bytes a stream keeps for its writer; a write waits beyond.
inline constexpr std::size_t kStreamSendBuffer = 1024 * 1024;
inline constexpr std::size_t kStreamChunk = 64 * 1024;
// Packets written per turn on the strand before incoming packets get a turn.
inline constexpr int kPacketsPerFlush = 64;
// Datagrams read from the socket per system call, and calls per turn.
inline constexpr int kDatagramsPerReceive = 64;
inline constexpr int kReceiveCallsPerTurn = 4;
// Room for one received datagram. Peers send at most kMaxPacket (we say so
// in our transport parameters); anything longer is not QUIC for us.
inline constexpr std::size_t kReceiveBuffer = 2048;
// With UDP_GRO one read may carry many packets coalesced, up to a whole UDP
// datagram: fewer, larger buffers then.
inline constexpr std::size_t kCoalescedReceiveBuffer = 65'536;
inline constexpr int kCoalescedPerReceive = 16;
// One segmented send: at most this many packets (the kernel's limit on older
// versions) and bytes (a UDP datagram's limit, less room for headers).
inline constexpr std::size_t kMaxSegments = 64;
inline constexpr std::size_t kMaxSegmentedBytes = 65'000;
// Incoming connections kept for accept() at most; further ones are ignored.
inline constexpr std::size_t kMaxPendingIncoming = 16;
// How often a closing connection repeats its close to a peer still sending.
inline constexpr int kCloseRepeats = 8;
// Socket buffers asked for, so bursts are not lost in the kernel.
inline constexpr int kSocketBufferBytes = 2 * 1024 * 1024;
// A deadline this close counts as due: ngtcp2 lets a paced packet leave up to
// a millisecond early, and other expiries tolerate that much delay.
inline constexpr ngtcp2_duration kDueSlack = NGTCP2_MILLISECONDS;
// Full packets the congestion window must have left before a datagram is
// written: the rest is kept for the PINGs that go out while datagrams are
// held back (about 40 bytes each; a lost one keeps its bytes until a later
// packet is acknowledged). Less room let a cut of BBR's window strand
// datagram-only packets more often.
inline constexpr std::uint64_t kDatagramWindowReserve = 2;
// While probe time-outs fire unanswered, a PING goes out at least this
// often (or an eighth of the idle time-out, when that is shorter): the probe
// time-out doubles each time, and a path back after a long outage would not
// hear from us again before the idle time-out ended the connection.
inline constexpr std::chrono::milliseconds kUnansweredProbeInterval{1000};

class ConnectionCore;
class EndpointCore;

// Connection ids as map keys, looked up by view: an 18-byte id is past the
// short-string buffer, and a string per packet would cost an allocation.
struct CidHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

// Holds an endpoint open. Every public handle (endpoint, connection, stream)
// keeps one; when the last goes, the endpoint closes its socket.
struct EndpointRef {
  explicit EndpointRef(std::shared_ptr<EndpointCore> core) : core(std::move(core)) {}
  ~EndpointRef();
  std::shared_ptr<EndpointCore> core;
};
using EndpointRefPtr = std::shared_ptr<EndpointRef>;

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;

  static Address from(const UdpAddress& address);
  static Address from(const sockaddr* addr, socklen_t length);
  UdpAddress to_udp() const;
  ngtcp2_addr as_ngtcp2() { return ngtcp2_addr{reinterpret_cast<ngtcp2_sockaddr*>(&storage), length}; }
};

// One bidirectional stream. Strand only.
struct StreamState {
  explicit StreamState(std::int64_t id) : id(id) {}

  std::int64_t id;
  // Whether ngtcp2 has the stream yet: a peer stream opened implicitly by a
  // higher one exists for us before its first frame arrives.
  bool known = true;
  // The handle was dropped.
  bool detached = false;

  // Sending: bytes [acked, written) are kept; [sent, written) are not yet
  // handed to ngtcp2. chunks.front() begins at stream offset chunk_base.
  std::deque<Bytes> chunks;
  std::uint64_t chunk_base = 0;
  std::uint64_t acked = 0;
  std::uint64_t sent = 0;
  std::uint64_t written = 0;
  bool fin_requested = false;
  bool fin_sent = false;
  bool flow_blocked = false;
  bool in_sendable = false;
  std::optional<IoError> send_error;
  OpPtr<std::size_t> writer;
  ByteView writer_bytes;

  // Receiving: chunks in order; rx_skip bytes of the front one are read.
  std::deque<Bytes> rx;
  std::size_t rx_skip = 0;
  std::size_t rx_bytes = 0;
  bool fin_received = false;
  bool read_stopped = false;
  std::optional<IoError> recv_error;
  OpPtr<std::size_t> reader;
  MutableByteView reader_buffer;
  // Bytes already copied into reader_buffer; the read completes at the end
  // of the packets' turn, so that one read takes a whole batch.
  std::size_t reader_filled = 0;
  bool read_due = false;

  bool closed = false;  // ngtcp2 has let go of the stream

  bool has_unsent() const { return sent < written || (fin_requested && !fin_sent); }
  std::size_t held() const { return static_cast<std::size_t>(written - acked); }
};
using StreamPtr = std::shared_ptr<StreamState>;

struct NgtcpConnDeleter {
  void operator()(ngtcp2_conn* conn) const { ngtcp2_conn_del(conn); }
};
using NgtcpConn = std::unique_ptr<ngtcp2_conn, NgtcpConnDeleter>;

class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  static channel::IoResult<std::shared_ptr<EndpointCore>> create(UdpSocket socket, QuicOptions options);
  ~EndpointCore();

  const Strand& strand() const { return strand_; }
  const QuicOptions& options() const { return options_; }
  const TlsContext& tls() const { return *tls_; }

  // Thread-safe.
  channel::IoResult<UdpAddress> local_address() const;
  channel::IoResult<void> punch(const UdpAddress& address) const;

  // Strand only.
  void connect(UdpAddress remote, std::string server_name, OpPtr<QuicConnectionPtr> op, EndpointRefPtr ref);
  void accept(OpPtr<QuicConnectionPtr> op, EndpointRefPtr ref);
  void stop_accepting();
  void close();

  // Sends `count` packets to `remote`, packet i at data + i * kMaxPacket
  // with lengths[i] bytes. False when the socket is full: the packets not
  // yet sent are kept and go first once it drains, and `conn` is flushed then.
  bool send_packets(ConnectionCore& conn, const ngtcp2_addr& remote, const std::uint8_t* data,
                    const std::size_t* lengths, std::size_t count);
  bool send_packet(ConnectionCore& conn, const ngtcp2_addr& remote, const std::uint8_t* data, std::size_t length) {
    return send_packets(conn, remote, data, &length, 1);
  }
  bool socket_blocked() const { return blocked_; }
  void flush_when_writable(const std::shared_ptr<ConnectionCore>& conn);
  void add_cid(const ngtcp2_cid& cid, const std::shared_ptr<ConnectionCore>& conn);
  void remove_cid(const ngtcp2_cid& cid);
  void forget(ConnectionCore& conn);
  const Address& local() const { return local_; }
  QuicOffload offload() const { return QuicOffload{send_offload_.load(), receive_offload_}; }

 private:
  EndpointCore(Strand strand, UdpSocket socket, UdpSocket punch_socket, QuicOptions options,
               std::unique_ptr<TlsContext> tls, Address local);

  static asio::awaitable<void> receive_loop(std::shared_ptr<EndpointCore> self);
  void on_datagram(const Address& from, std::uint8_t* data, std::size_t length,
                   std::vector<std::shared_ptr<ConnectionCore>>& touched);
  void on_new_connection(const Address& from, const ngtcp2_pkt_hd& hd, std::uint8_t* data, std::size_t length,
                         std::vector<std::shared_ptr<ConnectionCore>>& touched);
  void wait_writable();
  void give_incoming();
  // Sends packets [from, count) as one sendmmsg of up to kPacketsPerFlush
  // packets; the number of packets sent, or -1 with errno set when none was.
  long send_batch(const ngtcp2_addr& remote, const std::uint8_t* data, const std::size_t* lengths,
                  std::size_t from, std::size_t count);

  Strand strand_;
  UdpSocket socket_;        // the QUIC traffic, on a duplicate descriptor
  mutable UdpSocket punch_socket_;  // the caller's own descriptor, for punch bytes
  QuicOptions options_;
  std::unique_ptr<TlsContext> tls_;
  Address local_;

  bool closed_ = false;
  bool accepting_ = true;
  std::unordered_map<std::string, std::shared_ptr<ConnectionCore>, CidHash, std::equal_to<>> by_cid_;
  std::unordered_set<std::shared_ptr<ConnectionCore>> connections_;
  std::deque<std::shared_ptr<ConnectionCore>> incoming_;
  std::deque<std::pair<OpPtr<QuicConnectionPtr>, EndpointRefPtr>> acceptors_;

  // Set once before the receive loop starts; send_offload_ may drop later.
  bool receive_offload_ = false;
  std::atomic<bool> send_offload_{false};

  bool blocked_ = false;
  std::deque<std::pair<Address, Bytes>> blocked_packets_;
  std::vector<std::weak_ptr<ConnectionCore>> waiting_writable_;
};

// The last packets sent that ask for an acknowledgement, as they went. One
// the path lost, sent again as it was, is new to the peer, which answers it
// with an acknowledgement of all it has; one it already has is dropped.
class RecentPackets {
 public:
  static constexpr std::size_t kKept = 32;

  void keep(const std::uint8_t* packet, std::size_t length, const Address& to);
  // Calls send(data, length, to) for the newest packets, newest first, while
  // their lengths add up to at most `bytes`, and for the newest one anyway.
  template <class Send>
  void newest(std::uint64_t bytes, Send send) const {
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::size_t at = (next_ + kKept - 1 - i) % kKept;
      sent += lengths_[at];
      if (i > 0 && sent > bytes) return;
      send(data_.data() + at * kMaxPacket, lengths_[at], to_);
    }
  }

 private:
  Bytes data_;  // kKept slots of kMaxPacket, made at the first packet
  std::array<std::size_t, kKept> lengths_{};
  std::size_t next_ = 0;
  std::size_t count_ = 0;
  Address to_;
};

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
 public:
  enum class State { handshaking, established, closing, draining, closed };

  ConnectionCore(EndpointCore& endpoint, bool server, const Address& remote);
  ~ConnectionCore();

  // Creation, on the strand.
  channel::IoResult<void> init_client(std::string_view server_name);
  channel::IoResult<void> init_server(const ngtcp2_pkt_hd& hd);

  // Packet I/O and timers, on the strand.
  void on_packet(const Address& from, const std::uint8_t* data, std::size_t length);
  void flush();
  void schedule_flush();
  bool got_crypto() const { return got_crypto_; }
  bool failed() const { return error_.has_value(); }
  State state() const { return state_; }

  // Handshake waiters (connect/accept), on the strand.
  void await_handshake(OpPtr<QuicConnectionPtr> op, EndpointRefPtr ref);
  void abandon();
  // Drops the connection without a word to the peer.
  void discard();
  // The endpoint is closing; tell the peer when possible and fail everything.
  void abort(const IoError& error);
  // The last QuicConnection handle is gone.
  void close_by_application();

  // Operations of QuicConnection and its streams, on the strand.
  void open_stream(OpPtr<channel::ByteStreamPtr> op, EndpointRefPtr ref);
  void accept_stream(OpPtr<channel::ByteStreamPtr> op, EndpointRefPtr ref);
  void recv_datagram(OpPtr<Bytes> op);
  void stream_read(const StreamPtr& stream, MutableByteView buffer, OpPtr<std::size_t> op);
  void stream_write(const StreamPtr& stream, ByteView bytes, OpPtr<std::size_t> op);
  void stream_shutdown(const StreamPtr& stream, OpPtr<void> op);
  void stream_detach(const StreamPtr& stream);

  // Thread-safe.
  channel::IoResult<void> queue_datagram(ByteView datagram);
  // A received datagram if one is waiting; never waits.
  std::optional<Bytes> take_datagram();
  std::size_t max_datagram() const { return max_datagram_.load(std::memory_order_relaxed); }
  std::size_t datagram_backlog() const { return backlog_.load(std::memory_order_relaxed); }
  QuicDatagramStats datagram_stats() const;
  UdpAddress remote_address() const { return remote_udp_; }
  Bytes peer_certificate() const;

  // ngtcp2 callbacks.
  int on_recv_crypto_data(ngtcp2_crypto_level level, std::uint64_t offset, const std::uint8_t* data,
                          std::size_t length);
  int on_handshake_completed();
  int on_recv_stream_data(std::uint32_t flags, std::int64_t id, const std::uint8_t* data, std::size_t length);
  int on_acked_stream_data(std::int64_t id, std::uint64_t offset, std::uint64_t length);
  int on_stream_open(std::int64_t id);
  int on_stream_close(std::uint32_t flags, std::int64_t id, std::uint64_t app_error);
  int on_stream_reset(std::int64_t id, std::uint64_t app_error);
  int on_extend_max_local_streams();
  int on_extend_max_stream_data(std::int64_t id);
  int on_recv_datagram(const std::uint8_t* data, std::size_t length);
  int on_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t length);
  int on_remove_cid(const ngtcp2_cid* cid);
  int on_stateless_reset();
  ngtcp2_conn* conn() const { return conn_.get(); }
  const Strand& strand() const { return endpoint_.strand(); }

 private:
  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref);
  channel::IoResult<void> setup_tls(GnutlsSession session);
  void fill_settings(ngtcp2_settings& settings, ngtcp2_transport_params& params);
  ngtcp2_callbacks callbacks() const;

  // Connection end.
  void fail(const IoError& error);
  void close_with(const ngtcp2_connection_close_error& ccerr, const IoError& error);
  void close_after_error(int liberr);
  void enter_draining();
  void finish();
  IoError peer_close_error() const;

  // Flushing.
  void apply_credits();
  // Each writes at most one packet and gives its length, 0 when nothing can
  // be sent now, or kNoPacket when it made progress without a packet.
  static constexpr ngtcp2_ssize kNoPacket = -1;
  ngtcp2_ssize write_datagram(ngtcp2_path* path, std::uint8_t* buffer, ngtcp2_tstamp ts);
  ngtcp2_ssize write_stream(ngtcp2_path* path, std::uint8_t* buffer, ngtcp2_tstamp ts);
  ngtcp2_ssize write_control(ngtcp2_path* path, std::uint8_t* buffer, ngtcp2_tstamp ts);
  void update_max_datagram();
  void arm_timer();
  void on_timer(std::uint64_t generation);

  // Loss recovery with datagrams (quic_timers.cpp).
  bool window_takes_datagram() const;
  bool holding_datagrams() const;
  bool ping_due(ngtcp2_tstamp now) const;
  ngtcp2_conn_stat stat() const;  // ngtcp2's statistics, copied
  bool unanswered() const;
  bool probe_due(ngtcp2_tstamp now) const;
  ngtcp2_duration probe_interval() const;
  bool idle_passed(ngtcp2_tstamp now) const;
  bool silent(ngtcp2_tstamp now) const;
  void force_probe(ngtcp2_tstamp now);
  void end_idle();
  ngtcp2_ssize write_ping(ngtcp2_path* path, std::uint8_t* buffer, ngtcp2_tstamp ts);
  void after_flush(ngtcp2_tstamp now);
  void set_keep_alive(ngtcp2_duration timeout);
  void note_window(ngtcp2_tstamp now);
  ngtcp2_tstamp window_shut_deadline() const;
  bool window_stuck() const;
  void send_recent_again(std::uint64_t bytes);

  // Streams.
  StreamPtr find_stream(std::int64_t id) const;
  StreamPtr remote_stream(std::int64_t id);
  void make_sendable(const StreamPtr& stream);
  void fill_writer(const StreamPtr& stream);
  void fill_reader(const StreamPtr& stream);
  void complete_due_reads();
  std::size_t copy_out(StreamState& stream, MutableByteView buffer);
  void give_streams();
  void give_openers();
  channel::ByteStreamPtr make_stream_handle(const StreamPtr& stream, EndpointRefPtr ref);
  QuicConnectionPtr make_handle(EndpointRefPtr ref);

  EndpointCore& endpoint_;
  bool server_;
  Address local_;
  Address remote_;
  UdpAddress remote_udp_;
  ngtcp2_crypto_conn_ref conn_ref_{};
  GnutlsSession tls_session_;
  NgtcpConn conn_;
  std::vector<ngtcp2_cid> cids_;

  State state_ = State::handshaking;
  std::optional<IoError> error_;
  bool got_crypto_ = false;
  OpPtr<QuicConnectionPtr> handshake_op_;
  EndpointRefPtr handshake_ref_;
  Bytes close_packet_;
  int close_repeats_left_ = kCloseRepeats;
  Bytes packet_buffer_;

  asio::steady_timer timer_;
  std::uint64_t timer_generation_ = 0;
  bool timer_armed_ = false;
  bool ran_due_ = false;  // the last pass ran without the system timer
  ngtcp2_tstamp timer_at_ = 0;
  ngtcp2_tstamp close_deadline_ = 0;
  bool flush_scheduled_ = false;
  ngtcp2_duration keep_alive_ = 0;        // as last given to ngtcp2
  ngtcp2_tstamp hold_ping_at_ = 0;        // 0: datagrams are not held back
  ngtcp2_tstamp window_shut_since_ = 0;   // 0: the congestion window has room
  ngtcp2_tstamp last_rx_ts_ = 0;          // the last packet read from the peer
  ngtcp2_tstamp probe_at_ = 0;            // 0: the probe time-outs are answered
  ngtcp2_tstamp stuck_resend_at_ = 0;     // 0: something can still free the window
  int stuck_resends_ = 0;                 // since the window last had room
  RecentPackets recent_;

  std::map<std::int64_t, StreamPtr> streams_;
  std::int64_t next_remote_stream_ = 0;  // next peer stream id not yet seen
  std::deque<StreamPtr> incoming_streams_;
  std::deque<std::pair<OpPtr<channel::ByteStreamPtr>, EndpointRefPtr>> stream_acceptors_;
  std::deque<std::pair<OpPtr<channel::ByteStreamPtr>, EndpointRefPtr>> openers_;
  bool retry_openers_ = false;
  std::deque<StreamPtr> sendable_;
  std::vector<StreamPtr> reads_due_;
  std::vector<std::pair<std::int64_t, std::uint64_t>> stream_credits_;
  std::uint64_t connection_credit_ = 0;
  std::uint64_t remote_stream_credit_ = 0;
  bool prefer_datagram_ = true;
  std::vector<std::int64_t> read_stops_;
  std::optional<IoError> callback_error_;
  bool stateless_reset_ = false;

  // Datagrams received, waiting for recv_unreliable: filled on the strand,
  // taken by any thread under the mutex. While a reader waits on the strand
  // the queue is empty.
  std::mutex rx_mutex_;
  std::deque<Bytes> rx_datagrams_;
  std::size_t rx_datagram_bytes_ = 0;
  std::deque<OpPtr<Bytes>> datagram_readers_;  // strand only

  // Datagrams to send: filled by any thread under the mutex. The strand
  // takes one at a time into in_hand_; backlog_ counts both.
  mutable std::mutex datagram_mutex_;
  std::deque<Bytes> tx_datagrams_;
  Bytes in_hand_;
  std::optional<IoError> datagram_error_;  // set once the connection ends
  bool peer_takes_datagrams_ = false;
  std::atomic<bool> flush_requested_{false};
  std::atomic<std::size_t> backlog_{0};
  std::atomic<std::size_t> max_datagram_{0};
  std::atomic<std::uint64_t> oversize_dropped_{0};
  std::atomic<std::uint64_t> overflow_dropped_{0};
  std::atomic<std::uint64_t> rx_dropped_{0};
  Bytes peer_certificate_;
};

// A QUIC stream pair as one ByteStream.
class QuicStream final : public channel::ByteStream {
 public:
  QuicStream(std::shared_ptr<ConnectionCore> core, EndpointRefPtr ref, StreamPtr stream)
      : core_(std::move(core)), ref_(std::move(ref)), stream_(std::move(stream)) {}
  ~QuicStream() override;

  channel::AsyncIo<std::size_t> read(MutableByteView buffer) override;
  channel::AsyncIo<std::size_t> write(ByteView bytes) override;
  channel::AsyncIo<void> flush() override;
  channel::AsyncIo<void> shutdown() override;
  channel::AsyncIo<std::size_t> write_vectored(std::span<const ByteView> buffers) override;
  bool is_write_vectored() const override { return false; }

 private:
  std::shared_ptr<ConnectionCore> core_;
  EndpointRefPtr ref_;
  StreamPtr stream_;
};

// Monotonic nanoseconds, ngtcp2's time base.
ngtcp2_tstamp now_ns();
inline ngtcp2_duration to_ngtcp2(std::chrono::milliseconds value) {
  return static_cast<ngtcp2_duration>(value.count()) * NGTCP2_MILLISECONDS;
}
IoError quic_error(std::string text);

}  // namespace nivor::transport::quic_detail
