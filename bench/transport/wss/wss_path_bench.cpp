// Bulk throughput of one reliable stream of the WebSocket relay path, through
// the local relay stand-in over TLS on loopback, against the same bytes sent
// as raw 16 KiB WebSocket messages through the same relay (no framing, pipes
// or relay tasks: the cost of the path itself).
// Prints "wss_stream_mbit_s: X", "raw_ws_mbit_s: Y" and "ratio_vs_raw_ws: Z",
// each the best of the repetitions.

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include "nivor/local_services/relays.h"
#include "nivor/test_services/test_ca.h"
#include "nivor/transport/wss.h"

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace nivor;
using namespace nivor::transport;
using protocol_rendezvous::TicketSide;

constexpr std::size_t kRound = 1 << 20;  // bytes per iteration
// kRound must stay a whole multiple of this. 1048576 / 16384 gives 64 messages per raw round. With
// a remainder, the writer would send past kRound and leave surplus bytes for the next round's
// reader.
constexpr std::size_t kMessage = 16 * 1024;

const local_services::LocalCa& test_ca() {
  return test_services::shared_ca();
}

// Runs `op` on `io` to its end on this thread.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> op) {
  // Doubles as the completion flag. The handler fills it even when the coroutine threw, with a
  // default-constructed T, so failure has to be checked before the value is used.
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T value) {
    failure = e;
    result.emplace(std::move(value));
  });
  // An io_context that ran out of work stays stopped until restarted, and run_one would then
  // return at once. The loop ends as soon as the result is there, leaving other pending work on io
  // for the next call.
  io.restart();
  while (!result && !io.stopped()) io.run_one();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// Lets the relay and the paths' tasks finish after they were dropped.
void drain(asio::io_context& io) {
  // Called once the inner scope has destroyed the clients and the relay, while io itself is still
  // alive. It returns before the two seconds are up if no work is left.
  io.restart();
  io.run_for(std::chrono::seconds(2));
}

struct Relay {
  explicit Relay(asio::io_context& io) {
    local_services::RelayOptions options;
    // The same CA goes to the clients as extra_ca_pem, which is how they come to accept the
    // relay's certificate.
    options.ca = &test_ca();
    relays = std::make_unique<local_services::LocalRelays>(io.get_executor(), options);
    relays->start();
  }
  std::unique_ptr<local_services::LocalRelays> relays;
};

// --- The relay path ---------------------------------------------------------

struct Streams {
  WssConnectionPtr sharer;
  WssConnectionPtr viewer;
  channel::ByteStreamPtr out;  // the sharer's end
  channel::ByteStreamPtr in;   // the viewer's end
  // Becomes true only after a byte has crossed from sharer to viewer. Each early return leaves it
  // false, so check it before dereferencing out or in.
  bool ok = false;
};

asio::awaitable<Streams> open_streams(std::string url, Bytes sharer_ticket, Bytes viewer_ticket) {
  WssConnectOptions options;
  options.websocket.extra_ca_pem = test_ca().ca_cert_pem;
  auto sharer = WssConnection::connect(url, sharer_ticket, WssSide::sharer, options);
  auto viewer = WssConnection::connect(url, viewer_ticket, WssSide::viewer, options);
  // Both connects progress together on the one thread. A failure returned as an empty result does
  // not cancel the other side, as only an exception does, so both results are checked afterwards.
  auto both = co_await (std::move(sharer) && std::move(viewer));
  Streams s;
  auto& [a, b] = both;
  if (!a || !b) co_return s;
  s.sharer = std::move(*a);
  s.viewer = std::move(*b);
  auto opening = s.sharer->open_reliable();
  auto out = co_await std::move(opening);
  if (!out) co_return s;
  s.out = std::move(*out);
  const Bytes hello{1};
  auto writing = write_all(*s.out, hello);
  auto wrote = co_await std::move(writing);
  if (!wrote) co_return s;
  auto accepting = s.viewer->accept_reliable();
  auto in = co_await std::move(accepting);
  if (!in) co_return s;
  s.in = std::move(*in);
  // Takes the hello byte off the stream again. Left unread, it would sit ahead of the first timed
  // round and shift every later read_exact by one byte.
  Bytes first(1);
  auto reading = read_exact(*s.in, first);
  auto read = co_await std::move(reading);
  s.ok = read.has_value();
  co_return s;
}

asio::awaitable<bool> write_round(channel::ByteStream& out, const Bytes& data) {
  auto writing = write_all(out, data);
  auto wrote = co_await std::move(writing);
  co_return wrote.has_value();
}

asio::awaitable<bool> read_round(channel::ByteStream& in, Bytes& buffer) {
  auto reading = read_exact(in, buffer);
  auto read = co_await std::move(reading);
  co_return read.has_value();
}

asio::awaitable<bool> stream_round(channel::ByteStream& out, channel::ByteStream& in, const Bytes& data, Bytes& buffer) {
  // Writer and reader run concurrently, so a round does not depend on the path buffering the full
  // 1 MiB before anyone reads it.
  auto both = co_await (write_round(out, data) && read_round(in, buffer));
  co_return std::get<0>(both) && std::get<1>(both);
}

void BM_WssStream(benchmark::State& state) {
  asio::io_context io;
  {
    // Declared before the streams, so it is destroyed after them. The inner scope ends both before
    // drain runs.
    Relay relay(io);
    Streams streams = run(io, open_streams(relay.relays->relay().wss_url,
                                           relay.relays->ticket("bench", TicketSide::Sharer),
                                           relay.relays->ticket("bench", TicketSide::Viewer)));
    if (!streams.ok) {
      state.SkipWithError("could not open a stream through the relay");
    } else {
      const Bytes data(kRound, 0x5a);
      // read_exact fills the buffer to its size, so this length sets how much each round reads and
      // must equal that of data. Both are allocated outside the timed loop.
      Bytes buffer(kRound);
      for (auto _ : state) {
        if (!run(io, stream_round(*streams.out, *streams.in, data, buffer))) {
          state.SkipWithError("the stream failed");
          break;
        }
      }
      // The library turns this total into the bytes_per_second counter that RateReporter looks up.
      // Without it the benchmark would have no summary line.
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRound));
    }
  }
  drain(io);
}
// Rates use wall-clock time, so time spent waiting on the sockets counts, not just this thread's
// CPU time.
BENCHMARK(BM_WssStream)->UseRealTime()->Repetitions(3);

// --- Raw WebSocket messages through the same relay ----------------------------

struct RawPair {
  WsStreamPtr sharer;
  WsStreamPtr viewer;
  bool ok = false;
};

// Does the relay's opening exchange by hand: the ticket goes out as the first binary message, then
// one reply is awaited. Any failed step yields null.
asio::awaitable<WsStreamPtr> raw_connect(std::string url, Bytes ticket) {
  WsConnectOptions options;
  options.extra_ca_pem = test_ca().ca_cert_pem;
  auto connecting = ws_connect(url, options);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return nullptr;
  auto sending = (*connected)->write(WsMessageKind::binary, ticket);
  auto sent = co_await std::move(sending);
  if (!sent) co_return nullptr;
  auto reading = (*connected)->read();
  auto ready = co_await std::move(reading);
  // The reply must be exactly the one byte kWssReady. Consuming it here also keeps it out of the
  // byte count in raw_read_round.
  if (!ready || ready->data != Bytes{kWssReady}) co_return nullptr;
  co_return std::move(*connected);
}

asio::awaitable<RawPair> open_raw(std::string url, Bytes sharer_ticket, Bytes viewer_ticket) {
  auto both = co_await (raw_connect(url, sharer_ticket) && raw_connect(url, viewer_ticket));
  RawPair pair;
  pair.sharer = std::move(std::get<0>(both));
  pair.viewer = std::move(std::get<1>(both));
  pair.ok = pair.sharer && pair.viewer;
  co_return pair;
}

asio::awaitable<bool> raw_write_round(WsStream& out, const Bytes& message) {
  for (std::size_t sent = 0; sent < kRound; sent += kMessage) {
    auto writing = out.write(WsMessageKind::binary, message);
    auto wrote = co_await std::move(writing);
    if (!wrote) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> raw_read_round(WsStream& in) {
  for (std::size_t got = 0; got < kRound;) {
    auto reading = in.read();
    auto message = co_await std::move(reading);
    if (!message) co_return false;
    // Progress is counted in bytes, not messages, so the round ends correctly however the payload
    // is divided. An empty message adds nothing and the loop reads on.
    got += message->data.size();
  }
  co_return true;
}

asio::awaitable<bool> raw_round(WsStream& out, WsStream& in, const Bytes& message) {
  auto both = co_await (raw_write_round(out, message) && raw_read_round(in));
  co_return std::get<0>(both) && std::get<1>(both);
}

void BM_RawWebSocket(benchmark::State& state) {
  asio::io_context io;
  {
    Relay relay(io);
    RawPair pair = run(io, open_raw(relay.relays->relay().wss_url, relay.relays->ticket("raw", TicketSide::Sharer),
                                    relay.relays->ticket("raw", TicketSide::Viewer)));
    if (!pair.ok) {
      state.SkipWithError("could not pair raw WebSockets through the relay");
    } else {
      const Bytes message(kMessage, 0x5a);
      for (auto _ : state) {
        // Starts one coroutine round per iteration, just as the stream benchmark does, so both
        // carry the same spawning cost per 1 MiB.
        if (!run(io, raw_round(*pair.sharer, *pair.viewer, message))) {
          state.SkipWithError("the raw WebSocket failed");
          break;
        }
      }
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRound));
    }
  }
  drain(io);
}
BENCHMARK(BM_RawWebSocket)->UseRealTime()->Repetitions(3);

// Passes every result to the console and keeps the best byte rate of each
// benchmark: interference on a shared machine only slows a run.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // With repetitions the library also reports aggregates such as mean and standard deviation.
      // Those are not measured runs and must not compete for the best rate.
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      auto counter = run.counters.find("bytes_per_second");
      if (counter == run.counters.end()) continue;
      // The bare function name, without suffixes such as "/real_time" or "/repeats:3", so the
      // three repetitions share one key and main can find it.
      const std::string name = run.run_name.function_name;
      // The first run inserts its rate and later ones replace it only if higher: 200, 230, 210
      // leaves 230.
      auto [it, added] = best_rate.emplace(name, counter->second.value);
      if (!added && counter->second.value > it->second) it->second = counter->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> best_rate;  // bytes per second
};

}  // namespace

int main(int argc, char** argv) {
  // Repetitions of the two benchmarks take turns, so a busy spell of the
  // machine does not fall on one side only. A later flag overrides this.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Goes right after the program name, ahead of the caller's flags, because flags are parsed in
  // order and the last one wins.
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  // Initialize has removed the flags it knows and lowered count, so anything left beyond the
  // program name is an unknown argument.
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto ours = reporter.best_rate.find("BM_WssStream");
  auto raw = reporter.best_rate.find("BM_RawWebSocket");
  // Bytes per second to decimal megabits: 209715200 * 8 / 1e6 prints 1677.7. A benchmark that was
  // filtered out or failed in every repetition has no entry and prints no line.
  if (ours != reporter.best_rate.end()) std::printf("wss_stream_mbit_s: %.1f\n", ours->second * 8 / 1e6);
  if (raw != reporter.best_rate.end()) std::printf("raw_ws_mbit_s: %.1f\n", raw->second * 8 / 1e6);
  if (ours != reporter.best_rate.end() && raw != reporter.best_rate.end() && raw->second > 0) {
    // Divides the two best rates, which may come from different repetitions. Below 1 means the
    // stream path is slower than raw messages.
    std::printf("ratio_vs_raw_ws: %.3f\n", ours->second / raw->second);
  }
  return 0;
}
