// Media path throughput on loopback, against TCP+TLS as the baseline, in one
// run:
//   quic_stream_mbit_s     one reliable QUIC stream
//   quic_plain_stream_mbit_s  the same, one packet per UDP datagram (no
//                          segmentation offload)
//   wss_stream_mbit_s      one reliable stream of the WebSocket relay path,
//                          through the relay stand-in over TLS
//   tcp_tls_mbit_s         one TLS 1.3 connection over TCP (Asio SSL)
//   quic_datagrams_per_s   1,200-byte QUIC datagrams delivered per second
//   quic_ratio_vs_tcp_tls  quic_stream_mbit_s over tcp_tls_mbit_s
//
//   path_bench [--stream-bytes N] [--datagrams N]

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "nivor/local_services/relays.h"
#include "nivor/test_services/test_ca.h"
#include "nivor/transport/quic.h"
#include "nivor/transport/wss.h"

namespace asio = boost::asio;
using namespace nivor;
using namespace nivor::transport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// 256 MiB is 268,435,456 bytes, which the stream writers send as 4,096 chunks of kChunk.
constexpr std::size_t kDefaultStreamBytes = 256u * 1024 * 1024;
constexpr std::size_t kDefaultDatagrams = 100'000;
constexpr std::size_t kChunk = 64 * 1024;
// Serves as the payload size and as the threshold the dialer's datagram limit has to reach before
// sending starts.
constexpr std::size_t kDatagramSize = 1200;
// The datagram sender holds back while this much waits in the send buffer,
// as the video sender does.
constexpr std::size_t kDatagramBacklogLimit = 256 * 1024;
// The run ends once no datagram has arrived for this long.
constexpr auto kDatagramQuiet = 500ms;
// Any one measurement gives up after this long.
constexpr auto kRunLimit = 120s;
// Closing what a measurement made may take this long.
constexpr auto kDrainLimit = 5s;
// With two threads on one io_context, a coroutine may resume on either of them, so state shared
// between coroutines needs atomics, a strand or a clear handover.
constexpr int kThreads = 2;

struct Args {
  std::size_t stream_bytes = kDefaultStreamBytes;
  std::size_t datagrams = kDefaultDatagrams;
};

// Options come as name and value pairs, and the inner ++i consumes the value. With `--datagrams
// 500`, argc is 3, i goes from 1 to 2 and the loop ends. A name without a value or an unknown name
// gives nullopt, which main turns into the usage text.
std::optional<Args> parse_args(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    std::size_t value = std::strtoull(argv[++i], nullptr, 10);
    if (name == "--stream-bytes") {
      args.stream_bytes = value;
    } else if (name == "--datagrams") {
      args.datagrams = value;
    } else {
      return std::nullopt;
    }
  }
  return args;
}

// Megabits here are 10^6 bits while sizes are given in bytes: 268,435,456 bytes in 0.5 s is
// 2,147.5 Mbit over 0.5, so about 4,295. A zero duration gives 0 instead of a division by zero.
double mbit_per_s(std::size_t bytes, Clock::duration elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  return seconds > 0 ? static_cast<double>(bytes) * 8.0 / 1e6 / seconds : 0.0;
}

// Port 0 lets the system pick a free port, so the real one has to be read back with local_addr()
// after binding.
UdpAddress loopback_udp() { return UdpAddress(asio::ip::make_address_v4("127.0.0.1"), 0); }

// Runs `task` on a fresh io_context with kThreads threads until it is done
// and what it made has closed.
template <class Task>
void run_threads(Task task) {
  asio::io_context io;
  std::atomic<bool> done{false};
  std::atomic<bool> stop{false};
  // The task is spawned before the threads start, so the io_context already has work when they
  // first run it. The handler runs on success and on an exception alike, so a measurement that
  // throws still sets `done` and does not hold the caller until kRunLimit.
  asio::co_spawn(io, task(io.get_executor()), [&done](std::exception_ptr error) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "path_bench: %s\n", e.what());
      }
    }
    done = true;
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Running in 50 ms slices lets a thread notice `stop` even while operations are still pending.
    // When the work runs out, run_for stops the context itself, which ends both loops and the
    // drain wait below.
    threads.emplace_back([&io, &stop] {
      while (!stop && !io.stopped()) io.run_for(50ms);
    });
  }
  auto deadline = Clock::now() + kRunLimit;
  while (!done && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  if (!done) std::fprintf(stderr, "path_bench: a measurement did not finish\n");
  // `done` covers the task alone; coroutines it detached and connections it dropped may still have
  // handlers queued. They get up to kDrainLimit to finish, after which `stop` ends the threads
  // regardless. A hung measurement thus takes about 125 s in total.
  auto drain = Clock::now() + kDrainLimit;
  while (!io.stopped() && Clock::now() < drain) std::this_thread::sleep_for(10ms);
  stop = true;
  // The threads refer to `io` and `stop` on this stack frame, so they must be joined before the
  // function returns.
  for (auto& t : threads) t.join();
}

// ---- QUIC ----------------------------------------------------------------------

struct QuicPairForBench {
  // The first two members have the same type, as do the last two, and quic_connect fills them by
  // position. Reordering them would still compile but swap the dialing and accepting sides.
  QuicConnectionPtr dialer;
  QuicConnectionPtr acceptor;
  QuicEndpointPtr dialer_endpoint;
  QuicEndpointPtr acceptor_endpoint;
};

// Binds two endpoints on loopback and connects one to the other. Any failed step gives nullopt;
// otherwise the pair owns both connections and both endpoints, so the caller must keep it for as
// long as it uses either connection.
asio::awaitable<std::optional<QuicPairForBench>> quic_connect(asio::any_io_executor executor, QuicOptions options = {}) {
  using namespace asio::experimental::awaitable_operators;
  auto acceptor = QuicEndpoint::bind(executor, loopback_udp(), options);
  auto dialer = QuicEndpoint::bind(executor, loopback_udp(), options);
  if (!acceptor || !dialer) co_return std::nullopt;
  auto address = (*acceptor)->local_addr();
  if (!address) co_return std::nullopt;
  auto accepting = (*acceptor)->accept();
  auto connecting = (*dialer)->connect(*address);
  // Accept and connect have to run side by side, since each completes through the other's
  // handshake. Awaiting the accept first would wait for a peer that has not begun to dial.
  auto both = co_await (std::move(accepting) && std::move(connecting));
  auto& [accepted, connected] = both;
  if (!accepted || !connected) co_return std::nullopt;
  co_return QuicPairForBench{std::move(*connected), std::move(*accepted), std::move(*dialer), std::move(*acceptor)};
}

// Takes the stream as a shared_ptr by value because it runs detached: its frame then keeps the
// stream alive whatever the reading coroutine does.
asio::awaitable<void> stream_write_all(std::shared_ptr<channel::ByteStream> stream, std::size_t total) {
  std::vector<std::uint8_t> chunk(kChunk, 0x5a);
  std::size_t sent = 0;
  while (sent < total) {
    // The last chunk is cut to what is left: a total of 150,000 goes out as 65,536, 65,536 and
    // 18,928 bytes.
    std::size_t n = std::min(kChunk, total - sent);
    auto writing = write_all(*stream, ByteView(chunk).first(n));
    auto wrote = co_await std::move(writing);
    if (!wrote) {
      std::fprintf(stderr, "path_bench: stream write failed: %s\n", wrote.error().text().c_str());
      co_return;
    }
    sent += n;
  }
  // The reader in stream_run leaves its loop on a read of 0 bytes, so without this end of stream
  // it would keep waiting after the last byte.
  auto shutting = stream->shutdown();
  co_await std::move(shutting);
}

// Opens a stream on `from`, writes `total` bytes and reads them on `to`;
// the time runs from the first write to the end of the stream.
asio::awaitable<void> stream_run(const channel::ChannelConnection& from, const channel::ChannelConnection& to, std::size_t total,
                                 double* result) {
  auto executor = co_await asio::this_coro::executor;
  auto opening = from.open_reliable();
  auto opened = co_await std::move(opening);
  if (!opened) co_return;
  std::shared_ptr<channel::ByteStream> out(std::move(*opened));
  auto start = Clock::now();
  // Writing starts before the accept is awaited because a QUIC peer learns of a new stream from
  // the first frames sent on it. The writer also has to run alongside the reader, or flow control
  // would halt it once the receive window is full.
  asio::co_spawn(executor, stream_write_all(out, total), asio::detached);
  auto accepting = to.accept_reliable();
  auto accepted = co_await std::move(accepting);
  if (!accepted) co_return;
  auto in = std::move(*accepted);
  std::vector<std::uint8_t> buffer(kChunk);
  std::size_t received = 0;
  for (;;) {
    auto reading = in->read(buffer);
    auto got = co_await std::move(reading);
    if (!got) {
      std::fprintf(stderr, "path_bench: stream read failed: %s\n", got.error().text().c_str());
      co_return;
    }
    if (*got == 0) break;
    received += *got;
  }
  auto elapsed = Clock::now() - start;
  // A stream that ended early must not count as a fast one. On a short count or an earlier return,
  // `*result` keeps the 0 set in main, and main reports failure through its exit code.
  if (received == total) *result = mbit_per_s(total, elapsed);
}

// `pair` lives in this coroutine's frame, and stream_run takes the connections by reference, so
// the run is awaited here rather than detached.
asio::awaitable<void> quic_stream_run(asio::any_io_executor executor, std::size_t total, bool offload,
                                      double* result) {
  QuicOptions options;
  options.segmentation_offload = offload;
  auto connecting = quic_connect(executor, options);
  auto pair = co_await std::move(connecting);
  if (!pair) {
    std::fprintf(stderr, "path_bench: quic connect failed\n");
    co_return;
  }
  auto running = stream_run(*pair->dialer, *pair->acceptor, total, result);
  co_await std::move(running);
}

// Shared by the receiving coroutine, which writes it, and quic_datagram_run, which reads it,
// possibly on another thread. `last` is not atomic: it may be read only after `finished` has been
// seen true.
struct DatagramCount {
  std::atomic<std::size_t> received{0};
  std::atomic<bool> finished{false};
  Clock::time_point last{};
};

asio::awaitable<void> quic_receive_datagrams(const channel::ChannelConnection* connection,
                                             std::shared_ptr<DatagramCount> count) {
  for (;;) {
    auto receiving = connection->recv_unreliable();
    auto got = co_await std::move(receiving);
    if (!got) break;
    // The time is kept per arrival so that the rate can end at the last datagram instead of at the
    // moment the run noticed the silence.
    count->last = Clock::now();
    ++count->received;
  }
  // This must stay the final write: the atomic store is what makes `last` visible to the coroutine
  // that polls `finished`.
  count->finished = true;
}

// Sends `count` datagrams, waits for arrivals to cease, stops the receiver and divides what
// arrived by the time from the first send to the last arrival. Datagrams may be lost, so the count
// received, not the count sent, gives the rate.
asio::awaitable<void> quic_datagram_run(asio::any_io_executor executor, std::size_t count, double* result) {
  auto connecting = quic_connect(executor);
  auto pair = co_await std::move(connecting);
  if (!pair) co_return;
  // Path MTU discovery lifts the limit from 1,200-byte packets.
  auto deadline = Clock::now() + 5s;
  // Polls every 10 ms for at most 5 s. Sending before the limit reaches kDatagramSize would offer
  // payloads larger than the connection takes.
  while (pair->dialer->max_unreliable_size() < kDatagramSize && Clock::now() < deadline) {
    asio::steady_timer pause(executor, 10ms);
    auto waiting = pause.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(waiting);
  }
  if (pair->dialer->max_unreliable_size() < kDatagramSize) {
    std::fprintf(stderr, "path_bench: the datagram limit stayed at %zu\n", pair->dialer->max_unreliable_size());
    co_return;
  }
  auto count_in = std::make_shared<DatagramCount>();
  // The receiver runs until cancelled, on a strand of its own so that the
  // cancellation cannot race it.
  auto receiver_strand = asio::make_strand(executor);
  // Shared so that the handler posted below owns the signal while it emits. The signal must also
  // outlive the receiver, whose cancellation slot belongs to it.
  auto stop_receiver = std::make_shared<asio::cancellation_signal>();
  asio::co_spawn(receiver_strand, quic_receive_datagrams(pair->acceptor.get(), count_in),
                 asio::bind_cancellation_slot(stop_receiver->slot(), asio::detached));
  std::vector<std::uint8_t> datagram(kDatagramSize, 0xa5);
  auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    // At 1,200 bytes each, 256 KiB is about 218 datagrams waiting. Pausing here keeps the figure
    // from being dominated by datagrams dropped in the sender's own buffer.
    while (pair->dialer->unreliable_backlog() > kDatagramBacklogLimit) {
      asio::steady_timer pause(executor, 100us);
      auto waiting = pause.async_wait(asio::as_tuple(asio::use_awaitable));
      co_await std::move(waiting);
    }
    // Puts the loop index at the front of the payload, so successive datagrams differ; the
    // receiver counts arrivals and does not read it.
    std::memcpy(datagram.data(), &i, sizeof i);
    auto sending = pair->dialer->send_unreliable(datagram);
    auto sent = co_await std::move(sending);
    if (!sent) break;
  }
  // Wait for the receiver to go quiet.
  for (;;) {
    // Compares the count across a full kDatagramQuiet interval. Any arrival in between starts
    // another interval, so late datagrams are still counted.
    std::size_t before = count_in->received;
    asio::steady_timer pause(executor, kDatagramQuiet);
    auto waiting = pause.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(waiting);
    if (count_in->received == before) break;
  }
  // Emitting from the receiver's strand keeps the cancellation from running at the same time as
  // the receiver's own steps.
  asio::post(receiver_strand, [stop_receiver] { stop_receiver->emit(asio::cancellation_type::terminal); });
  // The receiver holds a raw pointer to pair->acceptor, so this coroutine must not return and
  // destroy `pair` before the receiver has left its loop. Seeing `finished` also makes `last`
  // readable.
  while (!count_in->finished) {
    asio::steady_timer pause(executor, 10ms);
    auto waiting = pause.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(waiting);
  }
  std::size_t received = count_in->received;
  auto sender_stats = pair->dialer->datagram_stats();
  auto receiver_stats = pair->acceptor->datagram_stats();
  // Goes to stderr so that stdout carries just the `name: value` results.
  std::fprintf(stderr,
               "path_bench: %zu of %zu datagrams arrived (dropped: %llu by the sender's full buffer, %llu by the "
               "receiver's)\n",
               received, count, static_cast<unsigned long long>(sender_stats.send_overflow_dropped),
               static_cast<unsigned long long>(receiver_stats.receive_overflow_dropped));
  // With no arrivals `last` is still the clock's epoch, so no rate is computed and the result
  // stays 0. If 100,000 datagrams arrive and the last one lands 0.8 s after the start, the rate is
  // 125,000 per second; the quiet wait after it is not counted.
  if (received > 0) {
    *result = static_cast<double>(received) / std::chrono::duration<double>(count_in->last - start).count();
  }
}

// ---- WebSocket relay -------------------------------------------------------------

const local_services::LocalCa& bench_ca() {
  return test_services::shared_ca();
}

// The WebSocket relay stand-in on a thread of its own, as a relay is a
// machine of its own (its executor must be run by one thread).
class RelayThread {
 public:
  // The work guard exists before the thread does, so io_.run() does not return while the relay is
  // idle. The relay is built and started on the calling thread before the new thread begins, so
  // the two never drive it at once.
  RelayThread() : work_(asio::make_work_guard(io_)) {
    local_services::RelayOptions options;
    options.ca = &bench_ca();
    options.ticket_key = to_bytes("path-bench-ticket-key");
    // The key and relay id are kept because ticket() has to sign with the same values the relay
    // was configured with.
    ticket_key_ = options.ticket_key;
    relay_id_ = options.relay_id;
    relay_ = std::make_unique<local_services::WssRelay>(io_.get_executor(), options);
    relay_->start();
    thread_ = std::thread([this] { io_.run(); });
  }
  // The stop is posted so that it runs on the relay's own thread. Dropping the guard then lets
  // run() return once the remaining work is done, and the join keeps relay_ and io_ alive until
  // that has happened.
  ~RelayThread() {
    asio::post(io_, [this] { relay_->stop(); });
    work_.reset();
    thread_.join();
  }
  // The thread's function and the posted stop both capture `this`, so the object must stay at one
  // address.
  RelayThread(const RelayThread&) = delete;
  RelayThread& operator=(const RelayThread&) = delete;

  std::string url() const { return relay_->url(); }
  // The two sides' tickets share key, relay id and name and differ in `side` alone.
  Bytes ticket(protocol_rendezvous::TicketSide side) const {
    return local_services::make_relay_ticket(ticket_key_, relay_id_, "path-bench", side);
  }

 private:
  // Declared first so that it is destroyed last: the guard and the relay below both depend on it.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  Bytes ticket_key_;
  std::string relay_id_;
  std::unique_ptr<local_services::WssRelay> relay_;
  std::thread thread_;
};

// The sharer's stream to the viewer, as video goes.
asio::awaitable<void> wss_stream_run(asio::any_io_executor, const RelayThread* relay, std::size_t total,
                                     double* result) {
  using namespace asio::experimental::awaitable_operators;
  using protocol_rendezvous::TicketSide;
  WssConnectOptions options;
  // The relay was given the same CA in RelayThread, so its certificate chains to one this client
  // accepts.
  options.websocket.extra_ca_pem = bench_ca().ca_cert_pem;
  auto sharer = WssConnection::connect(relay->url(), relay->ticket(TicketSide::Sharer), WssSide::sharer, options);
  auto viewer = WssConnection::connect(relay->url(), relay->ticket(TicketSide::Viewer), WssSide::viewer, options);
  // Both sides connect at the same time, since the relay has to pair them before the stream can
  // run between them.
  auto both = co_await (std::move(sharer) && std::move(viewer));
  auto& [sharer_path, viewer_path] = both;
  if (!sharer_path || !viewer_path) {
    std::fprintf(stderr, "path_bench: the relay did not pair the WebSockets: %s\n",
                 (sharer_path ? viewer_path.error() : sharer_path.error()).text().c_str());
    co_return;
  }
  // The sharer is `from` and the viewer `to`, so the bytes pass through the relay in that one
  // direction.
  auto running = stream_run(**sharer_path, **viewer_path, total, result);
  co_await std::move(running);
}

// ---- TCP + TLS -------------------------------------------------------------------

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

// A fresh self-signed P-256 certificate, as the QUIC side makes.
bool use_self_signed(asio::ssl::context& context) {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, CertDeleter> cert(X509_new());
  if (!key || !cert) return false;
  // X.509 versions are encoded from zero, so 2 means version 3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from one hour ago to one hour ahead, in seconds relative to now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  // This pointer belongs to the certificate, so the entry added next changes the subject in place
  // and there is nothing to free.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("nivor"), -1, -1, 0);
  // Issuer equal to subject, signed with the matching key, is what makes it self-signed. The
  // signature covers the fields set above, so signing has to come after them.
  X509_set_issuer_name(cert.get(), name);
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return false;
  return SSL_CTX_use_certificate(context.native_handle(), cert.get()) == 1 &&
         SSL_CTX_use_PrivateKey(context.native_handle(), key.get()) == 1;
}

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// Sends no end of stream, unlike stream_write_all: the reader in tcp_tls_run stops by counting
// bytes up to the same total.
asio::awaitable<void> tls_write_all(std::shared_ptr<TlsStream> stream, std::size_t total) {
  std::vector<std::uint8_t> chunk(kChunk, 0x5a);
  std::size_t sent = 0;
  while (sent < total) {
    std::size_t n = std::min(kChunk, total - sent);
    auto writing = asio::async_write(*stream, asio::buffer(chunk.data(), n), asio::as_tuple(asio::use_awaitable));
    auto [ec, wrote] = co_await std::move(writing);
    if (ec) co_return;
    sent += wrote;
  }
}

asio::awaitable<void> tcp_tls_run(asio::any_io_executor executor, std::size_t total, double* result) {
  asio::ssl::context server_context(asio::ssl::context::tls_server);
  asio::ssl::context client_context(asio::ssl::context::tls_client);
  // With 1.3 as the minimum on both contexts, the handshake either uses TLS 1.3 or fails, so an
  // older version cannot slip into the baseline.
  SSL_CTX_set_min_proto_version(server_context.native_handle(), TLS1_3_VERSION);
  SSL_CTX_set_min_proto_version(client_context.native_handle(), TLS1_3_VERSION);
  // The certificate is made anew for this run and no CA vouches for it, so the client does not
  // verify it.
  client_context.set_verify_mode(asio::ssl::verify_none);
  if (!use_self_signed(server_context)) {
    std::fprintf(stderr, "path_bench: no certificate for TLS\n");
    co_return;
  }
  asio::ip::tcp::acceptor acceptor(executor, {asio::ip::make_address_v4("127.0.0.1"), 0});
  auto server = std::make_shared<TlsStream>(executor, server_context);
  auto client = std::make_shared<TlsStream>(executor, client_context);
  using namespace asio::experimental::awaitable_operators;
  // Failures here throw; run_threads reports them.
  auto accepting = acceptor.async_accept(server->next_layer(), asio::use_awaitable);
  auto connecting = client->next_layer().async_connect(acceptor.local_endpoint(), asio::use_awaitable);
  co_await (std::move(accepting) && std::move(connecting));
  auto server_shake = server->async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
  auto client_shake = client->async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  // Each handshake waits for the other side's messages, so both have to progress together. They
  // finish before the clock starts, which leaves connection setup out of the figure, as in
  // stream_run.
  co_await (std::move(server_shake) && std::move(client_shake));
  auto start = Clock::now();
  // During the transfer the writer uses `client` alone and the loop below `server` alone, so the
  // two threads do not work on one TLS stream at once.
  asio::co_spawn(executor, tls_write_all(client, total), asio::detached);
  std::vector<std::uint8_t> buffer(kChunk);
  std::size_t received = 0;
  while (received < total) {
    auto reading = server->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    auto [ec, got] = co_await std::move(reading);
    if (ec) co_return;
    received += got;
  }
  *result = mbit_per_s(total, Clock::now() - start);
  boost::system::error_code ignored;
  // The overload taking an error_code does not throw, so a failed close cannot turn a finished
  // measurement into a reported error.
  client->next_layer().close(ignored);
  server->next_layer().close(ignored);
}

}  // namespace

// Runs the five measurements one after another, since run_threads blocks until each is over, so
// they do not compete for the processor. Exits with 2 for bad arguments, 1 if any figure stayed 0,
// and 0 otherwise.
int main(int argc, char** argv) {
  auto args = parse_args(argc, argv);
  if (!args) {
    std::fprintf(stderr, "usage: path_bench [--stream-bytes N] [--datagrams N]\n");
    return 2;
  }
  double quic_stream = 0;
  double quic_plain_stream = 0;
  double wss_stream = 0;
  double tcp_tls = 0;
  double quic_datagrams = 0;
  // The lambda is not a coroutine itself; it passes its values on as arguments to one, so the
  // coroutine does not depend on the lambda's captures after the call.
  run_threads([&](asio::any_io_executor executor) {
    return quic_stream_run(executor, args->stream_bytes, true, &quic_stream);
  });
  run_threads([&](asio::any_io_executor executor) {
    return quic_stream_run(executor, args->stream_bytes, false, &quic_plain_stream);
  });
  {
    // The relay outlives the measurement that holds a pointer to it, and the enclosing block ends
    // its thread before the TCP run begins.
    RelayThread relay;
    run_threads([&](asio::any_io_executor executor) {
      return wss_stream_run(executor, &relay, args->stream_bytes, &wss_stream);
    });
  }
  run_threads([&](asio::any_io_executor executor) { return tcp_tls_run(executor, args->stream_bytes, &tcp_tls); });
  run_threads([&](asio::any_io_executor executor) { return quic_datagram_run(executor, args->datagrams, &quic_datagrams); });
  std::printf("quic_stream_mbit_s: %.1f\n", quic_stream);
  std::printf("quic_plain_stream_mbit_s: %.1f\n", quic_plain_stream);
  std::printf("wss_stream_mbit_s: %.1f\n", wss_stream);
  std::printf("tcp_tls_mbit_s: %.1f\n", tcp_tls);
  std::printf("quic_datagrams_per_s: %.0f\n", quic_datagrams);
  // A failed TCP run leaves tcp_tls at 0, and the ratio is then printed as 0. For example, 3,000
  // over 4,000 Mbit/s prints 0.750.
  std::printf("quic_ratio_vs_tcp_tls: %.3f\n", tcp_tls > 0 ? quic_stream / tcp_tls : 0.0);
  return quic_stream > 0 && quic_plain_stream > 0 && wss_stream > 0 && tcp_tls > 0 && quic_datagrams > 0 ? 0 : 1;
}
