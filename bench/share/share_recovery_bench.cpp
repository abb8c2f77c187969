// How soon a still screen is exact at the viewer, and how many pictures the
// viewer is shown while its path loses datagrams: a whole share in one
// process (share_road.h) on a private 1920 x 1080 Xvfb, over loopback.
//
// Still to exact: a page of text-like detail in new colours is drawn over
// the whole screen in one step and left still; measured is the time from
// the drawing to the first picture the viewer publishes that equals the
// screen in every pixel outside the pointer's square (direct QUIC).
//   p50/max_still_to_exact_ms   over --exact_pages pages
//
// Loss bursts: the share runs through the relay (the direct candidates are
// held back) while a counter is drawn every 50 ms. For 4 s the relay drops
// 10 % of the datagrams, later 30 %, each burst after 4 s without loss, and
// the road is given time to recover after each.
//   pictures_shown_no_loss      drawings first shown within the 4 s before
//                               the first burst (the baseline)
//   pictures_shown_loss10/30    drawings first shown within each burst
//   changes_drawn_per_window    drawings made in one 4 s window
//   relay_datagrams_lost        by the relay over the run (none: the share
//                               did not go through it)
//
// Outages (only with --outage_runs=N): the share runs through the relay
// alone (no direct candidates, no WebSocket relay) while the counter is drawn
// every 50 ms; the relay drops every datagram for 5, 10 and 14 s, N runs of
// each, a new share for every run. For each run:
//   outage_<s>s_run<k>: resumed yes|no, first_picture_ms (from the path's
//   return to the first picture shown), current_picture_ms (to the first
//   picture of a drawing made after the return), relay_datagrams_lost
//
//   share_recovery_bench [--exact_pages=N] [--burst_ms=N] [--outage_runs=N]

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../bench_flags.h"
#include "../bench_stats.h"
#include "drawn_counter.h"
#include "nivor/bridge/video.h"
#include "nivor/test_services/candidates.h"
#include "nivor/test_services/local_services.h"
#include "nivor/test_services/relay_knobs.h"
#include "nivor/test_services/xvfb.h"
#include "share_road.h"
#include "support/x_window.h"

namespace {

namespace ts = nivor::test_services;
using namespace nivor;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::uint16_t kWidth = 1920;
constexpr std::uint16_t kHeight = 1080;
constexpr std::uint32_t kBackground = 0x808080;
// Longest a page may take to become exact before the run fails.
constexpr auto kExactWait = 30s;
// After the first picture, before the first page: the road settles.
constexpr auto kSettle = 1s;
// Drawing pace of the counter during the loss windows.
constexpr auto kCounterEvery = 50ms;
// After a burst, before the next window: time to recover.
constexpr auto kRecover = 3s;
// A cell of the page: one glyph.
constexpr int kCellWidth = 8, kCellHeight = 16;

int g_pages = 3;
int g_burst_ms = 4000;
int g_outage_runs = 0;
std::string g_failure;

struct Figures {
  std::vector<double> still_to_exact_ms;
  std::string exact_path;
  std::uint64_t relay_lost = 0;
  std::size_t shown_no_loss = 0;
  std::size_t shown_loss10 = 0;
  std::size_t shown_loss30 = 0;
  std::size_t drawn_per_window = 0;
  struct Outage {
    int seconds = 0;
    bool resumed = false;
    std::optional<double> first_ms, current_ms;
    std::uint64_t relay_lost = 0;  // datagrams the relay dropped: the share went through it
  };
  std::vector<Outage> outages;
} g_figures;

double ms_between(Steady::time_point from, Steady::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The screen as X holds it: BGRX rows of the window.
Bytes grab(testing::TestWindow& window) {
  auto* reply = xcb_get_image_reply(window.connection(),
                                    xcb_get_image(window.connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, window.window(), 0,
                                                  0, kWidth, kHeight, ~0u),
                                    nullptr);
  if (!reply) throw std::runtime_error("cannot read the screen");
  const auto* data = xcb_get_image_data(reply);
  Bytes pixels(data, data + xcb_get_image_data_length(reply));
  std::free(reply);
  if (pixels.size() != static_cast<std::size_t>(kWidth) * kHeight * 4) throw std::runtime_error("not 32-bit pixels");
  return pixels;
}

// A page of glyph-like strokes over the whole window, in colours of its own.
void draw_page(testing::TestWindow& window, std::uint64_t seed) {
  // splitmix64: the same page for the same seed.
  const auto next = [&seed] {
    std::uint64_t z = (seed += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  const auto colour = [&] { return static_cast<std::uint32_t>(next() & 0xffffff); };
  const std::uint32_t paper = colour();
  std::vector<testing::TestWindow::Fill> fills{{0, 0, kWidth, kHeight, paper}};
  for (int y = 0; y + kCellHeight <= kHeight; y += kCellHeight) {
    const std::uint32_t ink = colour();
    for (int x = 0; x + kCellWidth <= kWidth; x += kCellWidth) {
      const auto bits = next();
      if (bits % 5 == 0) continue;  // a space
      const auto gx = static_cast<std::int16_t>(x + 1), gy = static_cast<std::int16_t>(y + 3);
      fills.push_back({gx, gy, 1, static_cast<std::uint16_t>(6 + bits % 5), ink});
      fills.push_back({static_cast<std::int16_t>(gx + 1 + (bits >> 8) % 4), static_cast<std::int16_t>(gy + (bits >> 12) % 8),
                       static_cast<std::uint16_t>(2 + (bits >> 16) % 4), 1, ink});
      fills.push_back({static_cast<std::int16_t>(gx + 5), static_cast<std::int16_t>(gy + 2 + (bits >> 20) % 4), 1,
                       static_cast<std::uint16_t>(3 + (bits >> 24) % 5), ink});
    }
  }
  window.fill(fills);
}

// The pointer's square, around its hot spot: the sharer draws the pointer
// into its pictures, the screen read back holds none.
struct Square {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool holds(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};
constexpr int kPointerReach = 32;

Square pointer_square(testing::TestWindow& window) {
  auto* reply = xcb_query_pointer_reply(window.connection(), xcb_query_pointer(window.connection(), window.root()),
                                        nullptr);
  if (!reply) return {};
  const Square square{reply->root_x - kPointerReach, reply->root_y - kPointerReach, reply->root_x + kPointerReach,
                      reply->root_y + kPointerReach};
  std::free(reply);
  return square;
}

// What the viewer's picture store publishes, seen on the decoder thread.
struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  // The screen the next picture is compared with, and when it became exact.
  Bytes want;
  Square pointer;
  std::optional<Steady::time_point> exact_at;
  // In the last picture compared.
  std::size_t differing = 0;
  // When each counter value was first shown.
  std::map<std::uint16_t, Steady::time_point> shown;
} g_watch;

// Pixels of an RGBA picture that differ from a BGRX screen outside the
// pointer's square; all of them for another size.
std::size_t differing_pixels(const Bytes& rgba, const Bytes& bgrx, const Square& pointer) {
  if (rgba.size() != bgrx.size()) return bgrx.size() / 4;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    if (rgba[i] == bgrx[i + 2] && rgba[i + 1] == bgrx[i + 1] && rgba[i + 2] == bgrx[i]) continue;
    const auto at = static_cast<int>(i / 4);
    differ += !pointer.holds(at % kWidth, at / kWidth);
  }
  return differ;
}

void on_published(void*) {
  const auto now = Steady::now();
  static Bytes pixels;
  std::uint32_t width = 0, height = 0;
  if (!bridge::video::size(&width, &height)) return;
  pixels.resize(static_cast<std::size_t>(width) * height * 4);
  if (!bridge::video::copy(pixels.data(), pixels.size())) return;
  std::lock_guard lock(g_watch.mutex);
  if (!g_watch.want.empty() && !g_watch.exact_at) {
    g_watch.differing = differing_pixels(pixels, g_watch.want, g_watch.pointer);
    if (g_watch.differing == 0) {
      g_watch.exact_at = now;
      g_watch.changed.notify_all();
    }
  }
  if (auto value = bench::counter_of_rgba(pixels, width, height)) g_watch.shown.emplace(*value, now);
}

void measure_still_to_exact(testing::TestWindow& window) {
  ts::LocalServices services(ts::shared_ca());
  bench::ShareRoad road;
  road.open(services);
  g_figures.exact_path = road.path();
  bridge::video::set_listener(&on_published, nullptr);
  std::this_thread::sleep_for(kSettle);
  for (int page = 0; page < g_pages; ++page) {
    draw_page(window, 1000 + static_cast<std::uint64_t>(page));
    const auto drawn = Steady::now();
    Bytes screen = grab(window);
    const Square pointer = pointer_square(window);
    std::unique_lock lock(g_watch.mutex);
    g_watch.pointer = pointer;
    g_watch.exact_at.reset();
    g_watch.want = std::move(screen);
    const bool exact = g_watch.changed.wait_for(lock, kExactWait, [] { return g_watch.exact_at.has_value(); });
    if (!exact) {
      throw std::runtime_error("page " + std::to_string(page) + " did not become exact at the viewer: " +
                               std::to_string(g_watch.differing) + " pixels differ");
    }
    g_figures.still_to_exact_ms.push_back(ms_between(drawn, *g_watch.exact_at));
    g_watch.want.clear();
  }
  bridge::video::set_listener(nullptr, nullptr);
  road.close();
}

// Draws the counter from `next_value` on for `span`; the drawings made and
// how many of them were first shown inside the span.
struct Window {
  std::size_t drawn = 0;
  std::size_t shown = 0;
};
Window count_window(testing::TestWindow& window, std::uint16_t& next_value, std::chrono::milliseconds span) {
  const auto start = Steady::now();
  const auto end = start + span;
  Window w;
  for (auto next = start; next < end; next += kCounterEvery) {
    std::this_thread::sleep_until(next);
    bench::draw_counter(window, next_value++);
    ++w.drawn;
  }
  std::this_thread::sleep_until(end);
  std::lock_guard lock(g_watch.mutex);
  for (const auto& [value, at] : g_watch.shown) w.shown += at >= start && at < end;
  return w;
}

void measure_loss_bursts(testing::TestWindow& window) {
  ts::LocalServices services(ts::shared_ca());
  ts::RelayKnobs* knobs = nullptr;
  services.on_thread([&](local_services::RendezvousService& service, local_services::LocalRelays& relays) {
    ts::drop_candidates(service, true);
    knobs = &ts::knobs(relays.udp(), 5);
  });
  bench::ShareRoad road;
  road.open(services);
  {
    std::lock_guard lock(g_watch.mutex);
    g_watch.shown.clear();
  }
  bridge::video::set_listener(&on_published, nullptr);
  const std::chrono::milliseconds burst{g_burst_ms};
  std::uint16_t value = 1;
  (void)count_window(window, value, kRecover);  // the road warms up
  const Window still = count_window(window, value, burst);
  g_figures.drawn_per_window = still.drawn;
  g_figures.shown_no_loss = still.shown;
  knobs->set_loss(0.1);
  g_figures.shown_loss10 = count_window(window, value, burst).shown;
  knobs->set_loss(0);
  (void)count_window(window, value, kRecover);
  (void)count_window(window, value, burst);
  knobs->set_loss(0.3);
  g_figures.shown_loss30 = count_window(window, value, burst).shown;
  knobs->set_loss(0);
  (void)count_window(window, value, kRecover);
  services.on_thread([&](local_services::RendezvousService&, local_services::LocalRelays& relays) {
    g_figures.relay_lost = relays.udp().lost();
  });
  bridge::video::set_listener(nullptr, nullptr);
  road.close();
}

// After the return, how long until the viewer is shown any picture, and one
// drawn after the return; at most an idle time-out and a margin.
constexpr auto kOutageGuard = 25s;
constexpr auto kOutageFlowing = 2s;

void measure_outages(testing::TestWindow& window) {
  for (const int seconds : {5, 10, 14}) {
    for (int run = 0; run < g_outage_runs; ++run) {
      ts::LocalServices services(ts::shared_ca());
      ts::RelayKnobs* knobs = nullptr;
      services.on_thread([&](local_services::RendezvousService& service, local_services::LocalRelays& relays) {
        ts::drop_candidates(service, true);
        relays.wss().stop();
        knobs = &ts::knobs(relays.udp(), 11);
      });
      bench::ShareRoad road;
      road.open(services);
      {
        std::lock_guard lock(g_watch.mutex);
        g_watch.shown.clear();
      }
      bridge::video::set_listener(&on_published, nullptr);
      std::uint16_t value = 1;
      (void)count_window(window, value, kOutageFlowing);
      knobs->set_loss(1.0);
      (void)count_window(window, value, std::chrono::seconds(seconds));
      knobs->set_loss(0);
      const auto back = Steady::now();
      const std::uint16_t drawn_after = value;
      Figures::Outage outage;
      outage.seconds = seconds;
      while (Steady::now() < back + kOutageGuard && !road.ended()) {
        (void)count_window(window, value, 50ms);
        std::lock_guard lock(g_watch.mutex);
        for (const auto& [shown, at] : g_watch.shown) {
          if (at < back) continue;
          const double ms = ms_between(back, at);
          if (!outage.first_ms || ms < *outage.first_ms) outage.first_ms = ms;
          if (shown >= drawn_after && (!outage.current_ms || ms < *outage.current_ms)) outage.current_ms = ms;
        }
        if (outage.current_ms) break;
      }
      outage.resumed = outage.current_ms.has_value() && !road.ended();
      services.on_thread([&](local_services::RendezvousService&, local_services::LocalRelays& relays) {
        outage.relay_lost = relays.udp().lost();
      });
      g_figures.outages.push_back(outage);
      bridge::video::set_listener(nullptr, nullptr);
      try {
        road.close();
      } catch (const std::exception&) {
        // An ended share has nothing left to close.
      }
    }
  }
}

void BM_ShareRecovery(benchmark::State& state) {
  for (auto _ : state) {
    try {
      ts::Xvfb xvfb(ts::XvfbOptions{kWidth, kHeight});
      // Capture on the sharing side reads $DISPLAY.
      ::setenv("DISPLAY", xvfb.display().c_str(), 1);
      testing::TestWindow window(xvfb.display(), 0, 0, kWidth, kHeight, kBackground);
      measure_still_to_exact(window);
      window.fill({{0, 0, kWidth, kHeight, kBackground}});
      measure_loss_bursts(window);
      if (g_outage_runs > 0) {
        window.fill({{0, 0, kWidth, kHeight, kBackground}});
        measure_outages(window);
      }
    } catch (const std::exception& e) {
      g_failure = e.what();
      state.SkipWithError(g_failure.c_str());
    }
  }
}
BENCHMARK(BM_ShareRecovery)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  nivor::bench::take_flag(argc, argv, "--exact_pages", g_pages, 1);
  nivor::bench::take_flag(argc, argv, "--burst_ms", g_burst_ms, 200);
  nivor::bench::take_flag(argc, argv, "--outage_runs", g_outage_runs, 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_failure.empty()) {
    std::fprintf(stderr, "share_recovery_bench: %s\n", g_failure.c_str());
    return 1;
  }
  const auto& f = g_figures;
  std::cout << std::endl;  // ends the reporter's last colour code on its own line
  std::printf("exact_media_path: %s\n", f.exact_path.c_str());
  std::printf("exact_pages: %zu\n", f.still_to_exact_ms.size());
  std::printf("p50_still_to_exact_ms: %.1f\n", nivor::bench::median(f.still_to_exact_ms));
  std::printf("max_still_to_exact_ms: %.1f\n", nivor::bench::percentile(f.still_to_exact_ms, 1.0));
  // The bursts went through the relay only if it dropped something.
  std::printf("relay_datagrams_lost: %llu\n", static_cast<unsigned long long>(f.relay_lost));
  std::printf("burst_ms: %d\n", g_burst_ms);
  std::printf("changes_drawn_per_window: %zu\n", f.drawn_per_window);
  std::printf("pictures_shown_no_loss: %zu\n", f.shown_no_loss);
  std::printf("pictures_shown_loss10: %zu\n", f.shown_loss10);
  std::printf("pictures_shown_loss30: %zu\n", f.shown_loss30);
  std::map<int, int> runs;
  for (const auto& outage : f.outages) {
    const auto ms = [](const std::optional<double>& v) { return v ? std::to_string(static_cast<long>(*v)) : "-"; };
    std::printf("outage_%ds_run%d: resumed %s, first_picture_ms %s, current_picture_ms %s, relay_datagrams_lost %llu\n",
                outage.seconds, ++runs[outage.seconds], outage.resumed ? "yes" : "no", ms(outage.first_ms).c_str(),
                ms(outage.current_ms).c_str(), static_cast<unsigned long long>(outage.relay_lost));
  }
  return 0;
}
