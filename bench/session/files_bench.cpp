// File transfer throughput: one file (sparse, 1 GiB by default) offered by
// one file service and received to disk by another, over the in-memory media
// path and over loopback QUIC. The baseline is a plain copy of the same
// number of bytes in 64 KiB file chunks through one SecureChannel on the same
// kind of path, in the same run. Prints per path:
//   <path>_files_mbyte_per_s, <path>_channel_mbyte_per_s,
//   <path>_ratio_vs_channel (higher is better; 1 is the channel's own speed)
//
//   files_bench [--files_mib=N] [Google Benchmark flags]

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "../bench_flags.h"
#include "nivor/channel/testing/memory_connection.h"
#include "nivor/secure/connection.h"
#include "nivor/secure/session.h"
#include "nivor/secure/streams.h"
#include "nivor/session/files.h"
#include "nivor/transport/quic.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace nivor;
using namespace nivor::session::files;
using Steady = std::chrono::steady_clock;

// Each measurement runs both ends of its connection on one io_context, served by this many
// threads, so sender and receiver coroutines can work at the same time.
constexpr int kThreads = 2;
// Applies to one measurement, not to the whole program. A measurement that passes it is reported
// as 0.
constexpr auto kRunLimit = std::chrono::seconds(300);

// Size of the file in MiB. main sets it from the command line before a benchmark runs; the default
// of 1024 is 1,073,741,824 bytes.
int g_mib = 1024;
// Scratch folder holding source.bin and the folder "in" for received files. main creates it before
// the benchmarks and deletes it after them.
fs::path g_dir;

// Speeds in millions of bytes per second. A value stays 0 when its measurement failed or ran out
// of time.
struct Figures {
  double files = 0;
  double channel = 0;
};
Figures g_memory;
Figures g_quic;

// Fills a key with consecutive byte values, so key_of(0) begins 0, 1, 2 and key_of(32) begins 32,
// 33, 34. Fixed keys let both ends be set up without a handshake.
secure::TransportKey key_of(std::uint8_t start) {
  secure::TransportKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(start + i);
  return key;
}

// Side a is the initiator and, over QUIC, the dialer; side b is the responder and acceptor. The
// endpoints are held here beside the connections made from them and stay null on the memory path.
struct Pair {
  secure::SecureConnectionPtr a;
  secure::SecureConnectionPtr b;
  transport::QuicEndpointPtr endpoints[2];
};

// The cast comes before the multiplication because 2048 MiB is already 2,147,483,648 bytes, one
// more than a 32-bit int holds.
std::uint64_t total_bytes() { return static_cast<std::uint64_t>(g_mib) * 1024 * 1024; }

// Counts in units of 1,000,000 bytes, not MiB: 1 GiB in 2 seconds gives 536.9.
double mbyte_per_s(std::uint64_t bytes, Steady::duration elapsed) {
  const double s = std::chrono::duration<double>(elapsed).count();
  return s > 0 ? static_cast<double>(bytes) / 1e6 / s : 0.0;
}

// Both sessions take the same two keys in the same order and differ only in role. Swapping the
// keys on one side as well would break the match between them.
Pair secure_pair(std::shared_ptr<channel::ChannelConnection> a, std::shared_ptr<channel::ChannelConnection> b) {
  auto sa = *secure::SecureSession::create(key_of(0), key_of(32), secure::Role::initiator);
  auto sb = *secure::SecureSession::create(key_of(0), key_of(32), secure::Role::responder);
  return Pair{std::make_shared<secure::SecureConnection>(std::move(a), sa),
              std::make_shared<secure::SecureConnection>(std::move(b), sb),
              {}};
}

asio::awaitable<std::optional<Pair>> make_pair(bool quic) {
  auto ex = co_await asio::this_coro::executor;
  if (!quic) {
    auto p = channel::testing::memory_connection_pair(ex, {});
    co_return secure_pair(std::move(p.a), std::move(p.b));
  }
  using namespace asio::experimental::awaitable_operators;
  // Port 0 lets the system choose a free port, which is why the acceptor's real address is read
  // back before dialling.
  const transport::UdpAddress any(asio::ip::make_address_v4("127.0.0.1"), 0);
  auto acceptor = transport::QuicEndpoint::bind(ex, any);
  auto dialer = transport::QuicEndpoint::bind(ex, any);
  if (!acceptor || !dialer) co_return std::nullopt;
  auto address = (*acceptor)->local_addr();
  if (!address) co_return std::nullopt;
  auto accepting = (*acceptor)->accept();
  auto connecting = (*dialer)->connect(*address);
  // Both operations are awaited together: accept has nothing to return until the dialer connects,
  // so awaiting it first would hang. The results come in the order of the operands, accepted and
  // then connected.
  auto both = co_await (std::move(accepting) && std::move(connecting));
  auto& [accepted, connected] = both;
  if (!accepted || !connected) co_return std::nullopt;
  std::shared_ptr<channel::ChannelConnection> a(std::move(*connected));
  std::shared_ptr<channel::ChannelConnection> b(std::move(*accepted));
  Pair p = secure_pair(std::move(a), std::move(b));
  p.endpoints[0] = *dialer;
  p.endpoints[1] = *acceptor;
  co_return p;
}

// The baseline: the same bytes in file chunks through one secure channel.
asio::awaitable<void> write_chunks(secure::SecureConnectionPtr from, std::uint64_t total) {
  // This coroutine runs detached, so a failed open or send simply ends it. channel_run learns of
  // trouble from its own reads or from the time limit.
  auto ch = co_await from->open(secure::kFileKind);
  if (!ch) co_return;
  auto writer = secure::file_writer(std::move(*ch));
  const Bytes chunk(kChunkBytes, 0);
  for (std::uint64_t sent = 0; sent < total;) {
    // Cuts the last chunk to what is left, so exactly total bytes are sent. With 64 KiB chunks, 1
    // GiB takes 16,384 sends.
    const std::uint64_t n = std::min<std::uint64_t>(kChunkBytes, total - sent);
    const ByteView data = ByteView(chunk).first(n);
    auto r = co_await writer.send(1, 0, data);
    if (!r) co_return;
    sent += n;
  }
}

asio::awaitable<double> channel_run(bool quic) {
  auto pair_op = make_pair(quic);
  auto pair = co_await std::move(pair_op);
  if (!pair) co_return 0.0;
  auto ex = co_await asio::this_coro::executor;
  // Connecting is finished by now and is not timed; opening the channel still is.
  const auto start = Steady::now();
  asio::co_spawn(ex, write_chunks(pair->a, total_bytes()), asio::detached);
  auto ch = co_await pair->b->accept();
  if (!ch) co_return 0.0;
  auto reader = secure::file_reader(std::move(*ch));
  std::uint64_t got = 0;
  // Counts bytes at the receiver, so the time ends when the last chunk has arrived and not when it
  // was handed to the sender.
  while (got < total_bytes()) {
    auto chunk = co_await reader.recv();
    if (!chunk) co_return 0.0;
    got += chunk->data.size();
  }
  co_return mbyte_per_s(got, Steady::now() - start);
}

// Hands each control message from the peer to the local file service until the stream fails or
// ends. Both arguments are taken by value because the coroutine is detached and must own what it
// uses.
asio::awaitable<void> pump(secure::ControlReader reader, FileTransfers files) {
  for (;;) {
    auto body = co_await reader.recv();
    if (!body) co_return;
    files.peer_control(std::move(*body));
  }
}

asio::awaitable<double> files_run(bool quic) {
  auto pair_op = make_pair(quic);
  auto pair = co_await std::move(pair_op);
  if (!pair) co_return 0.0;
  auto ex = co_await asio::this_coro::executor;
  auto opened = co_await pair->a->open(secure::kControlKind);
  // The control channel is accepted by hand before IncomingChannels is started on this connection,
  // so no other accept is competing for it.
  auto accepted = co_await pair->b->accept();
  if (!opened || !accepted) co_return 0.0;
  auto [ar, aw] = secure::control_stream(std::move(*opened));
  auto [br, bw] = secure::control_stream(std::move(*accepted));
  FileLink la{pair->a, session::channels::IncomingChannels::start(ex, pair->a),
              std::make_shared<session::ControlLink>(std::move(aw)), std::nullopt};
  FileLink lb{pair->b, session::channels::IncomingChannels::start(ex, pair->b),
              std::make_shared<session::ControlLink>(std::move(bw)), std::nullopt};
  auto a = FileTransfers::start(ex, true, true, total_bytes(), la);
  auto b = FileTransfers::start(ex, true, true, total_bytes(), lb);
  // Both pumps start before the offer, since the offer and its answer have to travel through them.
  asio::co_spawn(ex, pump(std::move(ar), a), asio::detached);
  asio::co_spawn(ex, pump(std::move(br), b), asio::detached);

  const fs::path source = g_dir / "source.bin";
  std::vector<SendFile> files;
  files.push_back(*SendFile::open(source.string()));
  double result = 0.0;
  // The source is already open, but the offer and its acceptance fall inside the measured time.
  const auto start = Steady::now();
  auto offer = a.offer(std::move(files));
  auto id = co_await std::move(offer);
  // Drives the receiving side: an offer is accepted into the "in" folder, and Received ends the
  // run with a figure. A missing event or Stopped leaves the result at 0.
  for (;;) {
    auto next = b.next_event();
    auto ev = co_await std::move(next);
    if (!ev || std::holds_alternative<Stopped>(*ev)) break;
    if (auto* o = std::get_if<Offered>(&*ev)) {
      std::vector<SaveTo> dest;
      dest.push_back(*SaveTo::in_folder((g_dir / "in").string(), o->files[0].name));
      b.accept(o->offer_id, std::move(dest));
    } else if (auto* r = std::get_if<Received>(&*ev)) {
      result = mbyte_per_s(total_bytes(), Steady::now() - start);
      // The time is taken first, then the received copy is deleted so that its gigabyte does not
      // stay on disk.
      fs::remove(r->paths[0]);
      break;
    }
  }
  (void)id;
  a.stop();
  b.stop();
  co_return result;
}

// Gives each measurement its own io_context and waits for its result through a future.
double run_threads(asio::awaitable<double> (*make)(bool), bool quic) {
  asio::io_context io;
  auto future = asio::co_spawn(io, make(quic), asio::use_future);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Running in slices of 50 ms lets a thread notice stop even while a stuck coroutine is still
    // pending. If the context runs out of work, it counts as stopped and the loop ends early.
    threads.emplace_back([&io, &stop] {
      while (!stop && !io.stopped()) io.run_for(std::chrono::milliseconds(50));
    });
  }
  double value = 0.0;
  // The future is read only when ready, because get() on an unfinished measurement would block
  // past the limit.
  if (future.wait_for(kRunLimit) == std::future_status::ready) {
    value = future.get();
  } else {
    std::fprintf(stderr, "files_bench: a measurement did not finish\n");
  }
  // Let what the run made close before the context goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  for (auto& t : threads) t.join();
  return value;
}

// Runs the baseline and then the transfer, each over a fresh connection so that neither slows the
// other. The figures go to globals because main prints them after the benchmarks are done.
void BM_Files(benchmark::State& state, bool quic) {
  Figures& f = quic ? g_quic : g_memory;
  for (auto _ : state) {
    f.channel = run_threads(channel_run, quic);
    f.files = run_threads(files_run, quic);
  }
  state.counters["files_mbyte_per_s"] = f.files;
  state.counters["channel_mbyte_per_s"] = f.channel;
}

void print(const char* path, const Figures& f) {
  std::printf("%s_files_mbyte_per_s: %.1f\n", path, f.files);
  std::printf("%s_channel_mbyte_per_s: %.1f\n", path, f.channel);
  std::printf("%s_ratio_vs_channel: %.3f\n", path, f.channel > 0 ? f.files / f.channel : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  // Our own flag is handled before Google Benchmark parses the rest, which would otherwise report
  // it as unrecognized.
  nivor::bench::take_flag(argc, argv, "--files_mib", g_mib);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // The process id keeps two runs at the same time out of each other's files.
  g_dir = fs::temp_directory_path() / ("nivor-files-bench-" + std::to_string(::getpid()));
  fs::create_directories(g_dir / "in");
  {
    // Sparse: reads give zeros without a gigabyte on disk.
    const int fd = ::open((g_dir / "source.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(total_bytes())) != 0) return 1;
    ::close(fd);
  }

  // One iteration already moves the full size twice. Real time is used because the work happens on
  // other threads, whose CPU time the benchmark thread does not show.
  benchmark::RegisterBenchmark("BM_Files/memory", BM_Files, false)->Iterations(1)->UseRealTime();
  benchmark::RegisterBenchmark("BM_Files/quic", BM_Files, true)->Iterations(1)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_dir);

  std::fflush(stdout);
  print("memory", g_memory);
  print("quic", g_quic);
  return 0;
}
