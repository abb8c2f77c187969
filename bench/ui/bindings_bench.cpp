// The price of the UI program's bindings for a synchronous call: app_version
// (id 91, no arguments, a short text back) through CoreLibApi::appVersion
// against the same call made directly: a buffer from the core, the sync
// dispatcher, the text decoded, the reply handed back. Both on the real core
// of this build, in one process.
//
// After the Google Benchmark runs, main times both ways in the same run and
// prints sync_calls_per_s (through the bindings), direct_sync_calls_per_s and
// ratio_vs_bridge_direct (bindings throughput over direct throughput).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <exception>

#include "bindings/core_lib.h"
#include "nivor/bridge/entry/codec.h"

namespace {

using namespace nivor::ui::bindings;
using Clock = std::chrono::steady_clock;

constexpr auto kMeasure = std::chrono::milliseconds(300);
constexpr auto kInitWait = std::chrono::seconds(30);

std::size_t bindings_call() { return core().appVersion().size(); }

std::size_t direct_call() {
  const CoreLibWire& wire = core().wire();
  std::uint8_t* arguments = wire.vec_new()(8);
  const bridge_sync_reply reply = wire.dispatcher_sync()(91, arguments, 8, 0);
  nivor::bridge::Reader r(reply.ptr, static_cast<std::size_t>(reply.len));
  std::size_t size = 0;
  if (*r.take(1) == 0) size = nivor::bridge::Codec<std::string>::decode(r).size();
  wire.free_sync_reply()(reply);
  return size;
}

void BM_BindingsSync(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bindings_call());
}
BENCHMARK(BM_BindingsSync);

void BM_DirectSync(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(direct_call());
}
BENCHMARK(BM_DirectSync);

template <class F>
double per_second(F call) {
  const auto start = Clock::now();
  std::uint64_t calls = 0;
  while (Clock::now() - start < kMeasure) {
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(call());
    calls += 1000;
  }
  return static_cast<double>(calls) / std::chrono::duration<double>(Clock::now() - start).count();
}

QCoro::Task<void> start(bool* done, std::exception_ptr* error) {
  try {
    auto init = CoreLib::instance().init(BindingSettings{});
    co_await init;
  } catch (...) {
    *error = std::current_exception();
  }
  *done = true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qputenv(kCoreDirVariable, NIVOR_BENCH_CORE_DIR);
  bool done = false;
  std::exception_ptr error;
  auto starting = start(&done, &error);
  QElapsedTimer timer;
  timer.start();
  while (!done && timer.elapsed() < std::chrono::milliseconds(kInitWait).count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  if (!done || error) {
    try {
      if (error) std::rethrow_exception(error);
      std::fprintf(stderr, "the core did not start in time\n");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the core did not start: %s\n", e.what());
    }
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double direct = per_second(&direct_call);
  const double bindings = per_second(&bindings_call);
  std::printf("sync_calls_per_s: %.0f\n", bindings);
  std::printf("direct_sync_calls_per_s: %.0f\n", direct);
  std::printf("ratio_vs_bridge_direct: %.4f\n", bindings / direct);
  return 0;
}
