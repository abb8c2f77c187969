// Calls through the bridge against calling the same C++ operation directly.
// The synchronous call is a pointer move (id 25: a handle and two floats),
// the asynchronous one shows a display (id 34: a handle and a u32); both
// operations do nothing. A bridge call pays for the argument buffer, the
// decoding, the handle lookup and release, the reply and (asynchronously)
// the task and the post.
//
// After the Google Benchmark runs, main times both ways in the same run and
// prints sync_calls_per_s, async_calls_per_s, the direct figures, and
// ratio_vs_direct and async_ratio_vs_direct (bridge throughput over direct
// throughput, synchronous and asynchronous).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <boost/asio/co_spawn.hpp>

#include "nivor/bridge/entry/entry.h"
#include "nivor/bridge/entry/runtime.h"

namespace {

using namespace nivor;
using namespace nivor::bridge;
using Clock = std::chrono::steady_clock;

constexpr auto kMeasure = std::chrono::milliseconds(300);
constexpr auto kReplyWait = std::chrono::seconds(60);
constexpr int kAsyncBatch = 500;

std::atomic<std::uint64_t> moves{0};

// The operations' own work: nothing worth measuring.
void pointer_moved(float x, float y) {
  benchmark::DoNotOptimize(x);
  benchmark::DoNotOptimize(y);
  moves.fetch_add(1, std::memory_order_relaxed);
}
void send_mouse_move(Held<JoinHandle>, f32 x, f32 y) { pointer_moved(x, y); }

boost::asio::awaitable<std::expected<void, ShareFailure>> display_shown(u32 display) {
  benchmark::DoNotOptimize(display);
  co_return std::expected<void, ShareFailure>();
}
boost::asio::awaitable<std::expected<void, ShareFailure>> show_display(Held<JoinHandle>, u32 display) {
  auto shown = display_shown(display);
  co_return co_await std::move(shown);
}

// Replies counted as the UI program's ports receive them. Never destroyed:
// runtime threads may still be posting when the process exits.
std::mutex& replies_mutex = *new std::mutex();
std::condition_variable& replies_changed = *new std::condition_variable();
std::uint64_t replies = 0;

bool post(std::int64_t, bridge_external_bytes message) {
  message.finalizer(message.data, message.length);
  {
    std::lock_guard lock(replies_mutex);
    ++replies;
  }
  replies_changed.notify_all();
  return true;
}

bool wait_replies(std::uint64_t total) {
  std::unique_lock lock(replies_mutex);
  return replies_changed.wait_for(lock, kReplyWait, [&] { return replies >= total; });
}

std::uint64_t handle_value = 0;

std::uint8_t* arguments(const Bytes& bytes) {
  std::uint8_t* buffer = new_argument_buffer(static_cast<std::int32_t>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  return buffer;
}

template <class... T>
Bytes encoded(const T&... values) {
  Writer w;
  (encode(w, values), ...);
  return Bytes(w.data(), w.data() + w.size());
}

void sync_call(float x) {
  handle_table<JoinHandle>().increment(handle_value);
  const Bytes bytes = encoded(handle_value, x, 0.5f);
  const bridge_sync_reply reply = dispatch_sync(25, arguments(bytes), static_cast<std::int32_t>(bytes.size()),
                                                static_cast<std::int32_t>(bytes.size()));
  free_sync_reply(reply);
}

void BM_SyncCall(benchmark::State& state) {
  float x = 0;
  for (auto _ : state) sync_call(x += 0.001f);
}
BENCHMARK(BM_SyncCall);

void BM_DirectCall(benchmark::State& state) {
  float x = 0;
  for (auto _ : state) pointer_moved(x += 0.001f, 0.5f);
}
BENCHMARK(BM_DirectCall);

template <class F>
double per_second(F batch, int calls_per_batch) {
  const auto start = Clock::now();
  std::uint64_t calls = 0;
  while (Clock::now() - start < kMeasure) {
    if (!batch()) return 0;
    calls += static_cast<std::uint64_t>(calls_per_batch);
  }
  return static_cast<double>(calls) / std::chrono::duration<double>(Clock::now() - start).count();
}

bool async_batch() {
  std::uint64_t target;
  {
    std::lock_guard lock(replies_mutex);
    target = replies + kAsyncBatch;
  }
  for (int i = 0; i < kAsyncBatch; ++i) {
    handle_table<JoinHandle>().increment(handle_value);
    const Bytes bytes = encoded(handle_value, static_cast<u32>(i));
    dispatch_primary(34, i, arguments(bytes), static_cast<std::int32_t>(bytes.size()),
                     static_cast<std::int32_t>(bytes.size()));
  }
  return wait_replies(target);
}

void direct_done(std::exception_ptr, std::expected<void, ShareFailure>) {
  {
    std::lock_guard lock(replies_mutex);
    ++replies;
  }
  replies_changed.notify_all();
}

bool direct_async_batch() {
  std::uint64_t target;
  {
    std::lock_guard lock(replies_mutex);
    target = replies + kAsyncBatch;
  }
  for (int i = 0; i < kAsyncBatch; ++i) {
    boost::asio::co_spawn(runtime().io, display_shown(static_cast<u32>(i)), &direct_done);
  }
  return wait_replies(target);
}

}  // namespace

int main(int argc, char** argv) {
  bind<25>(&send_mouse_move);
  bind<34>(&show_display);
  set_post_function(&post);
  handle_value = handle_table<JoinHandle>().insert(std::make_shared<int>(0));

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  float x = 0;
  const double direct_sync = per_second([&] {
    for (int i = 0; i < 1000; ++i) pointer_moved(x += 0.001f, 0.5f);
    return true;
  }, 1000);
  const double sync = per_second([&] {
    for (int i = 0; i < 1000; ++i) sync_call(x += 0.001f);
    return true;
  }, 1000);
  const double direct_async = per_second(&direct_async_batch, kAsyncBatch);
  const double async = per_second(&async_batch, kAsyncBatch);
  if (sync == 0 || async == 0 || direct_async == 0) {
    std::fprintf(stderr, "replies did not arrive\n");
    return 1;
  }
  std::printf("sync_calls_per_s: %.0f\n", sync);
  std::printf("direct_sync_calls_per_s: %.0f\n", direct_sync);
  std::printf("ratio_vs_direct: %.4f\n", sync / direct_sync);
  std::printf("async_calls_per_s: %.0f\n", async);
  std::printf("direct_async_calls_per_s: %.0f\n", direct_async);
  std::printf("async_ratio_vs_direct: %.4f\n", async / direct_async);
  return 0;
}
