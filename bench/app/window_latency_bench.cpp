// A change drawn on the sharing display to the changed pixel in the
// viewer's window on a second display: two copies of the built app, the
// local services, direct QUIC on loopback, driven from outside as in the
// end-to-end tests.
//   p50/p95_change_to_window_ms  a counter drawn on A's screen, as share_bench
//                                draws it, to its lowest block (and that
//                                block's complement) read back from B's screen
//   ratio_vs_share_bench         p50 over share_bench's change-to-picture
//                                median, from a run of it that follows in
//                                the same run with as many changes at the
//                                same pace (a short run of it comes out
//                                slower than a long one, so only a run of
//                                the same length is a fair baseline)
//
// Both runs draw the same counter on the same ground on a screen of the same
// size, so both move the same pixels. --timeline=1 prints, from the two
// copies' diagnostic logs, when each change was sent by A, arrived at B and
// was handed to B's window, and the median of each stage (only then do the
// copies write their diagnostic logs).
//
//   window_latency_bench [--changes=N] [--timeline=1]

#include <poll.h>
#include <sys/wait.h>
#include <xcb/damage.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_flags.h"
#include "bench_stats.h"
#include "share/drawn_counter.h"
#include "support/x_window.h"
#include "two_copies.h"

namespace {

using namespace nivor::app_testing;
using Clock = std::chrono::steady_clock;

// The first picture after the approval, and one flip to reach B's window.
constexpr std::chrono::milliseconds kFirstPictureWait{30000};
constexpr std::chrono::milliseconds kChangeWait{5000};
// Between flips, so each is its own change rather than one of a burst.
constexpr std::chrono::milliseconds kBetweenChanges{150};

// share_bench's ground; the marker finds where A's screen lies in B's window.
constexpr std::uint32_t kGround = 0x808080, kMarker = 0xFF0000;
constexpr std::uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000;

// Pixels of a display, 0xRRGGBB, and a wait for the display to change:
// share_bench learns of each picture as it is published, so this side is
// woken by the server's damage notice rather than found by a later poll.
class PixelReader {
 public:
  explicit PixelReader(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_)) throw std::runtime_error("no X server at " + display);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const auto* damage = xcb_get_extension_data(c_, &xcb_damage_id);
    if (damage == nullptr || !damage->present) throw std::runtime_error("no Damage extension at " + display);
    std::free(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
    damage_ = xcb_generate_id(c_);
    xcb_damage_create(c_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_flush(c_);
  }
  ~PixelReader() { xcb_disconnect(c_); }

  // Until `shows()` holds or `limit` passed. The damage is taken before each
  // look, so whatever is drawn after it wakes the wait at once; the wait
  // also ends every few milliseconds in case a notice is missed.
  template <typename F>
  bool wait_for(F&& shows, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);
      if (shows()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      // A notice read in while the pixels were asked for is already queued.
      if (!drain()) {
        pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 5)));
        drain();
      }
      if (xcb_connection_has_error(c_)) return false;
    }
  }
  PixelReader(const PixelReader&) = delete;
  PixelReader& operator=(const PixelReader&) = delete;

  std::uint32_t at(int x, int y) { return two({x, y}, {x, y}).first; }

  // Two pixels in one round trip.
  std::pair<std::uint32_t, std::uint32_t> two(std::pair<int, int> a, std::pair<int, int> b) {
    const auto first = ask(a), second = ask(b);
    const std::uint32_t one = take(first);
    return {one, take(second)};
  }

 private:
  // Whether any event was waiting.
  bool drain() {
    bool any = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      std::free(event);
      any = true;
    }
    return any;
  }

  xcb_get_image_cookie_t ask(std::pair<int, int> at) {
    return xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(at.first),
                         static_cast<std::int16_t>(at.second), 1, 1, ~0u);
  }
  std::uint32_t take(xcb_get_image_cookie_t cookie) {
    auto* r = xcb_get_image_reply(c_, cookie, nullptr);
    std::uint32_t rgb = 0xFFFFFFFF;
    if (r && xcb_get_image_data_length(r) >= 4)
      rgb = *reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(r)) & 0xFFFFFF;
    std::free(r);
    return rgb;
  }

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  xcb_damage_damage_t damage_ = 0;
};

// Wall-clock milliseconds, as the diagnostic log writes them.
long long wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The number after `key` in `text`, or none.
std::optional<long long> number_after(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::atoll(text.c_str() + at + key.size());
}

// The lines of a diagnostic log that begin with `kind`: their time and text.
std::vector<std::pair<long long, std::string>> log_lines(const fs::path& file, const std::string& kind) {
  std::vector<std::pair<long long, std::string>> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    if (space == std::string::npos || line.compare(space + 1, kind.size(), kind) != 0) continue;
    out.emplace_back(std::atoll(line.c_str()), line.substr(space + 1));
  }
  return out;
}

// Per change: when A sent its first frame after the drawing, when that frame
// arrived at B and when B handed its picture on to the window, from the
// copies' diagnostic logs (millisecond steps), against the change's drawing
// and its sight in B's window.
void print_timeline(const Copy& sharer, const Copy& viewer, const std::vector<long long>& drawn,
                    const std::vector<long long>& seen) {
  const auto sent = log_lines(sharer.debug_log_file(), "sent frame ");
  std::map<long long, std::pair<long long, long long>> arrived;  // capture_ms -> frame id, time
  for (const auto& [ms, text] : log_lines(viewer.debug_log_file(), "arrived frame ")) {
    const auto capture = number_after(text, "capture_ms "), id = number_after(text, "arrived frame ");
    if (capture && id) arrived.emplace(*capture, std::make_pair(*id, ms));
  }
  std::map<long long, long long> shown;  // frame id -> time
  std::vector<double> total;               // decode, publish and the hand-over
  for (const auto& [ms, text] : log_lines(viewer.debug_log_file(), "shown frame ")) {
    if (const auto id = number_after(text, "shown frame ")) shown.emplace(*id, ms);
    if (const auto t = number_after(text, "total_ms ")) total.push_back(static_cast<double>(*t));
  }
  std::vector<double> queued, decode;
  for (const auto& [ms, text] : log_lines(viewer.debug_log_file(), "decoded ")) {
    if (const auto q = number_after(text, "queued_ms ")) queued.push_back(static_cast<double>(*q));
    if (const auto d = number_after(text, "decode_ms ")) decode.push_back(static_cast<double>(*d));
  }
  std::vector<double> to_sent, to_arrived, to_shown, to_window;
  for (std::size_t i = 0; i < drawn.size() && i < seen.size(); ++i) {
    const auto first = std::find_if(sent.begin(), sent.end(), [&](const auto& l) { return l.first >= drawn[i]; });
    if (first == sent.end()) continue;
    const auto capture = number_after(first->second, "capture_ms ");
    const auto there = capture ? arrived.find(*capture) : arrived.end();
    if (there == arrived.end()) continue;
    const auto handed = shown.find(there->second.first);
    if (handed == shown.end()) continue;
    const long long a = first->first - drawn[i], b = there->second.second - drawn[i], c = handed->second - drawn[i],
                    d = seen[i] - drawn[i];
    std::printf("change %zu sent_after_ms %lld arrived_after_ms %lld handed_after_ms %lld seen_after_ms %lld\n", i, a,
                b, c, d);
    to_sent.push_back(static_cast<double>(a));
    to_arrived.push_back(static_cast<double>(b - a));
    to_shown.push_back(static_cast<double>(c - b));
    to_window.push_back(static_cast<double>(d - c));
  }
  std::printf("timeline_changes: %zu\n", to_sent.size());
  std::printf("p50_drawn_to_sent_ms: %.1f\n", nivor::bench::median(to_sent));
  std::printf("p50_sent_to_arrived_ms: %.1f\n", nivor::bench::median(to_arrived));
  std::printf("p50_arrived_to_handed_ms: %.1f\n", nivor::bench::median(to_shown));
  std::printf("p50_handed_to_window_ms: %.1f\n", nivor::bench::median(to_window));
  std::printf("p50_decoder_queued_ms: %.1f\n", nivor::bench::median(queued));
  std::printf("p50_decode_ms: %.1f\n", nivor::bench::median(decode));
  std::printf("p50_decode_to_handed_ms: %.1f\n", nivor::bench::median(total));
}

// share_bench's change-to-picture median, from its own run now, drawing
// `frames` changes `every` apart on a screen of this bench's size.
double share_bench_p50(int frames, std::chrono::milliseconds every) {
  const std::string out = nivor::test_services::run_on_display(
      ":0",
      {SHARE_BENCH_PATH, "--share_frames=" + std::to_string(frames),
       "--share_draw_every_ms=" + std::to_string(std::max<long long>(1, every.count())),
       "--share_width=" + std::to_string(kScreenWidth), "--share_height=" + std::to_string(kScreenHeight)},
      {}, 300'000);
  const std::string key = "p50_change_to_picture_ms: ";
  const auto at = out.find(key);
  return at == std::string::npos ? 0 : std::atof(out.c_str() + at + key.size());
}

}  // namespace

int main(int argc, char** argv) {
  int changes = 30;
  nivor::bench::take_flag(argc, argv, "--changes", changes, 2);
  int timeline = 0;
  nivor::bench::take_flag(argc, argv, "--timeline", timeline, 0);
  // The timeline is read from the diagnostic logs; without it the copies
  // write none, as a person's copy does not and share_bench does not.
  diagnostic_logs() = timeline != 0;
  std::vector<double> samples;
  std::vector<Clock::time_point> drawn_at;
  std::vector<long long> drawn_wall, seen_wall;
  try {
    ScratchDir scratch;
    LocalServices services(scratch.path / "services");
    Copy sharer(scratch.path / "a", services.ca_file());
    Copy viewer(scratch.path / "b", services.ca_file());
    sign_in_by_email(viewer, services, "viewer@example.com", true);
    viewer.click("page-back");
    share_and_join(sharer, viewer);

    // A marker in the middle of A's screen shows where B draws it.
    nivor::testing::TestWindow screen(sharer.display(), 0, 0, kScreenWidth, kScreenHeight, kGround);
    const nivor::testing::TestWindow::Fill marker{kScreenWidth / 4, kScreenHeight / 4, kScreenWidth / 2,
                                                  kScreenHeight / 2, kMarker};
    screen.fill({marker});
    // The marker whole in B's window and settled: one solid rectangle of its
    // colour in the same place twice, not a part of it in a picture still
    // arriving, nor in a picture box still finding its size.
    Region shown, before;
    const auto settled_marker = [&] {
      const Region now = region_of(grab_screen(viewer.display()), kMarker);
      const long area = static_cast<long>(now.right - now.left + 1) * (now.bottom - now.top + 1);
      const bool solid = now.count > 5000 && now.count * 4 * 10 >= area * 9;
      const bool same = solid && now.left == before.left && now.top == before.top && now.right == before.right &&
                        now.bottom == before.bottom;
      before = now;
      shown = now;
      return same;
    };
    if (!wait_until(settled_marker, kFirstPictureWait, kSettleStep)) {
      throw std::runtime_error("B's window does not show A's screen");
    }
    // A point of A's screen in B's, through the marker's two corners.
    const auto on_b = [&](int x, int y) {
      const double sx = static_cast<double>(shown.right - shown.left) / (marker.width - 1);
      const double sy = static_cast<double>(shown.bottom - shown.top) / (marker.height - 1);
      return std::make_pair(static_cast<int>(shown.left + (x - marker.x) * sx + 0.5),
                            static_cast<int>(shown.top + (y - marker.y) * sy + 0.5));
    };
    // The counter's lowest bit flips with every drawing: its block and the
    // complement below it show which drawing B's window holds.
    using nivor::bench::kCounterBlock;
    const int bit_x = nivor::bench::counter_block_x(0) + kCounterBlock / 2;
    const auto bit = on_b(bit_x, nivor::bench::kCounterRowY + kCounterBlock / 2);
    const auto complement = on_b(bit_x, nivor::bench::kCounterComplementY + kCounterBlock / 2);
    PixelReader pixels(viewer.display());
    const auto shows = [&](std::uint16_t value) {
      const auto [one, other] = pixels.two(bit, complement);
      const bool set = (value & 1) != 0;
      return near(one, set ? kWhite : kBlack) && near(other, set ? kBlack : kWhite);
    };
    // The marker goes and counter 0 comes, off the clock.
    screen.fill({{marker.x, marker.y, marker.width, marker.height, kGround}});
    nivor::bench::draw_counter(screen, 0);
    if (!wait_until([&] { return shows(0); }, kFirstPictureWait, std::chrono::milliseconds(10))) {
      throw std::runtime_error("B's window does not show the counter");
    }
    for (int i = 1; i <= changes; ++i) {
      const auto value = static_cast<std::uint16_t>(i);
      std::this_thread::sleep_for(kBetweenChanges);
      const auto drawn = Clock::now();
      drawn_at.push_back(drawn);
      drawn_wall.push_back(wall_ms());
      nivor::bench::draw_counter(screen, value);
      const bool seen = pixels.wait_for([&] { return shows(value); }, kChangeWait);
      if (!seen) {
        char what[160];
        const auto [one, other] = pixels.two(bit, complement);
        std::snprintf(what, sizeof what, "change %d did not reach B's window: %06x at %d,%d and %06x at %d,%d", i, one,
                      bit.first, bit.second, other, complement.first, complement.second);
        throw std::runtime_error(what);
      }
      samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - drawn).count());
      seen_wall.push_back(wall_ms());
    }
    if (timeline) print_timeline(sharer, viewer, drawn_wall, seen_wall);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window_latency_bench: %s\n", e.what());
    return 1;
  }
  // The pace of the changes here: the median time between two drawings.
  std::vector<double> gaps;
  for (std::size_t i = 1; i < drawn_at.size(); ++i) {
    gaps.push_back(std::chrono::duration<double, std::milli>(drawn_at[i] - drawn_at[i - 1]).count());
  }
  const auto pace = std::chrono::milliseconds(static_cast<long long>(nivor::bench::median(gaps) + 0.5));
  std::fflush(stdout);  // the timeline before share_bench's own output
  const double baseline = share_bench_p50(changes, pace);
  const double p50 = nivor::bench::median(samples);
  std::printf("changes_measured: %zu\n", samples.size());
  std::printf("p50_change_to_window_ms: %.3f\n", p50);
  std::printf("p95_change_to_window_ms: %.3f\n", nivor::bench::percentile(samples, 0.95));
  std::printf("share_bench_changes: %d\n", changes);
  std::printf("share_bench_draw_every_ms: %lld\n", static_cast<long long>(pace.count()));
  std::printf("share_bench_p50_change_to_picture_ms: %.3f\n", baseline);
  std::printf("ratio_vs_share_bench: %.3f\n", baseline > 0 ? p50 / baseline : 0.0);
  return 0;
}
