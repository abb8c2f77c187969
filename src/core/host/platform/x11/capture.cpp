// Screen capture over X11: one RandR monitor of the root window, grabbed
// through MIT-SHM (GetImage where shared memory is refused), Damage telling
// when the screen changed, the XFixes cursor drawn in, and a RandR change
// ending the capture so that the worker opens it again.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <sys/uio.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "nivor/host/x11.h"
#include "xcb_util.h"

namespace nivor::host::x11 {

// Serves one open capture to the worker thread. X11CaptureSource connects and picks a monitor
// through the list functions here, and X11Capture::start() subscribes to the server's events. The
// worker then alternates next(), which turns events, pointer reads and monitor checks into "new
// picture", "timed out" or "stopped", with compose() or update(), which take the damage, grab
// pixels into the caller's picture and draw the pointer last. An update patches the picture of the
// call before it, so both share the damage region, the last pointer rectangle and a flag that a
// failed grab leaves cleared. Apart from wake(), an open capture belongs to one thread.
std::vector<Monitor> sharable_monitors(const std::vector<Monitor>& monitors) {
  std::vector<Monitor> ordered;
  for (const Monitor& m : monitors) {
    if (m.primary) {
      ordered.push_back(m);
      break;
    }
  }
  for (const Monitor& m : monitors) {
    // With a list of A, B (primary), C the result so far is B, so A and C follow and B is not
    // added twice. Without a primary the first pass finds `ordered` empty and the first listed
    // monitor becomes the front.
    if (!ordered.empty() && m == ordered.front()) continue;
    ordered.push_back(m);
  }
  std::vector<Monitor> kept;
  for (const Monitor& m : ordered) {
    // Empty monitors go only after the ordering, so when the primary has no size the next usable
    // monitor takes the front place and becomes the main one.
    if (m.width == 0 || m.height == 0) continue;
    // Only the geometry counts, not the id: of two monitors at 0,0 with 1920 × 1080 the earlier in
    // `ordered` stays, which favours the primary. The same origin with another size is not a
    // mirror.
    const bool mirror = std::any_of(kept.begin(), kept.end(), [&](const Monitor& k) {
      return k.x == m.x && k.y == m.y && k.width == m.width && k.height == m.height;
    });
    if (!mirror) kept.push_back(m);
  }
  return kept;
}

// Keeps the order of sharable_monitors(), so the first entry is also the one choose_monitor()
// falls back to. The sizes are those the server listed; an open capture can be smaller, because
// start() clips to the root window.
std::vector<DisplayInfo> displays_of(const std::vector<Monitor>& monitors) {
  std::vector<DisplayInfo> out;
  for (const Monitor& m : sharable_monitors(monitors)) out.push_back(DisplayInfo{m.id, m.width, m.height});
  return out;
}

// Looks in the filtered list only, so the id of a mirror that was left out counts as unknown and
// yields the main monitor.
std::optional<Monitor> choose_monitor(const std::vector<Monitor>& monitors, std::optional<std::uint32_t> wanted) {
  const std::vector<Monitor> sharable = sharable_monitors(monitors);
  if (sharable.empty()) return std::nullopt;
  if (wanted) {
    for (const Monitor& m : sharable) {
      if (m.id == *wanted) return m;
    }
  }
  return sharable.front();
}

namespace {

// The whole screen when RandR lists no monitor.
constexpr std::uint32_t kWholeScreenId = 1;
// How often an open capture looks at the monitor list.
constexpr std::chrono::seconds kMonitorCheckEvery{1};
// How often the pointer is read while it moves, or always when nothing tells
// us that it moves.
constexpr std::chrono::milliseconds kPointerReadEvery{16};
// How often it is read while no motion is announced: a pointer placed by a
// program (a warp) announces none.
constexpr std::chrono::milliseconds kPointerReadUnannounced{250};

}  // namespace

// Gives at least one entry: when RandR is absent, too old, unanswered or lists nothing, the whole
// screen stands in as one primary monitor. A lost connection ends in that same entry, so a caller
// that must tell the two apart has to check the connection afterwards.
std::vector<Monitor> read_monitors(xcb_connection_t* c, xcb_screen_t* screen) {
  std::vector<Monitor> monitors;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (randr && randr->present) {
    auto version = reply<xcb_randr_query_version_reply_t>(c, xcb_randr_query_version(c, 1, 5), "asking RandR",
                                                          kReplyTimeout);
    // The monitor list request came with RandR 1.5; an older server would answer it with an error.
    if (version && ((*version)->major_version > 1 || (*version)->minor_version >= 5)) {
      auto answer = reply<xcb_randr_get_monitors_reply_t>(c, xcb_randr_get_monitors(c, screen->root, 1),
                                                          "listing the monitors", kReplyTimeout);
      if (answer) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(answer->get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
          const xcb_randr_monitor_info_t* m = it.data;
          monitors.push_back(Monitor{m->name, m->x, m->y, m->width, m->height, m->primary != 0});
        }
      }
    }
  }
  if (monitors.empty()) {
    monitors.push_back(Monitor{kWholeScreenId, 0, 0, screen->width_in_pixels, screen->height_in_pixels, true});
  }
  return monitors;
}

namespace {

// A shared memory segment attached to the server; removed with the capture.
class SharedSegment {
 public:
  ~SharedSegment() { release(); }
  // Creates a segment of `size` bytes, maps it read-only here and has the server attach it for
  // writing. On failure data() is null, which is how grab() knows to use GetImage; start()
  // therefore ignores the result.
  bool attach(xcb_connection_t* c, std::size_t size) {
    release();
    c_ = c;
    id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id_ < 0) return false;
    void* at = shmat(id_, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) {
      shmctl(id_, IPC_RMID, nullptr);
      id_ = -1;
      return false;
    }
    data_ = static_cast<std::uint8_t*>(at);
    size_ = size;
    segment_ = xcb_generate_id(c);
    xcb_shm_attach(c, segment_, static_cast<std::uint32_t>(id_), 0);  // the server writes
    // Once the server has attached, the segment can be marked for removal,
    // so that it goes when both sides detach even if this process dies.
    const bool ok = sync(c, kReplyTimeout);
    shmctl(id_, IPC_RMID, nullptr);
    attached_ = ok;
    if (!ok) release();
    return ok;
  }
  // Can be called repeatedly: each step checks its own state and resets it. The detach request
  // needs a live connection, so this must run before the connection is freed; afterwards
  // `attached_` is false and the destructor's second call no longer touches `c_`.
  void release() {
    if (attached_ && c_ && !xcb_connection_has_error(c_)) xcb_shm_detach(c_, segment_);
    attached_ = false;
    if (data_) shmdt(data_);
    data_ = nullptr;
    if (id_ >= 0) shmctl(id_, IPC_RMID, nullptr);
    id_ = -1;
    size_ = 0;
  }
  xcb_shm_seg_t segment() const { return segment_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  // Borrowed from the capture, which must keep the connection open until release().
  xcb_connection_t* c_ = nullptr;
  int id_ = -1;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  xcb_shm_seg_t segment_ = 0;
  bool attached_ = false;
};

// Premultiplied ARGB over BGRA; the part of the picture drawn over, if any.
std::optional<PixelRect> draw_cursor(Picture& picture, std::int32_t left, std::int32_t top, std::uint32_t width,
                                     std::uint32_t height, const std::uint32_t* pixels) {
  // Clips the cursor image to the picture. With left = -5 and width = 24, x0 is 0 and x1 is 19,
  // and the first pixel read is column 5 of the image, since the source is indexed by x - left. A
  // cursor wholly outside leaves an empty range and draws nothing.
  const std::int64_t x0 = std::max<std::int64_t>(left, 0);
  const std::int64_t y0 = std::max<std::int64_t>(top, 0);
  const std::int64_t x1 = std::min<std::int64_t>(static_cast<std::int64_t>(left) + width, picture.width);
  const std::int64_t y1 = std::min<std::int64_t>(static_cast<std::int64_t>(top) + height, picture.height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  for (std::int64_t y = y0; y < y1; ++y) {
    std::uint8_t* row = picture.pixels.data() + static_cast<std::size_t>(y) * picture.width * 4;
    const std::uint32_t* source = pixels + static_cast<std::size_t>(y - top) * width;
    for (std::int64_t x = x0; x < x1; ++x) {
      const std::uint32_t argb = source[x - left];
      const std::uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      std::uint8_t* px = row + x * 4;
      const std::uint32_t keep = 255 - alpha;
      // The colour is already multiplied by alpha, so only the background is scaled; adding 127
      // before dividing by 255 rounds to nearest. For alpha 128, a cursor channel of 64 and a
      // background of 200: keep is 127, (25400 + 127) / 255 is 100, and the result is 164. The
      // limit of 255 matters only for an image whose channel exceeds its alpha, where the sum
      // could otherwise wrap in the byte.
      px[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (argb & 0xFF) + (px[0] * keep + 127) / 255));
      px[1] = static_cast<std::uint8_t>(
          std::min<std::uint32_t>(255, ((argb >> 8) & 0xFF) + (px[1] * keep + 127) / 255));
      px[2] = static_cast<std::uint8_t>(
          std::min<std::uint32_t>(255, ((argb >> 16) & 0xFF) + (px[2] * keep + 127) / 255));
    }
  }
  return PixelRect{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
                   static_cast<std::uint32_t>(y1 - y0)};
}

// Pointer motion from XInput 2 raw events, which the root window receives
// for every device wherever the pointer is. The two requests are built here:
// the build has no xcb XInput library.
class RawMotion {
 public:
  // Whether the server took the selection.
  bool select(xcb_connection_t* c, xcb_window_t root) {
    // Set again only at the very end, so after a failure at any step available() is false and the
    // capture reads the pointer at the fast pace instead.
    opcode_ = 0;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &extension_);
    if (!ext || !ext->present) return false;
    // The server replies with the version it will speak; raw events reach
    // the root window whatever grab is active from 2.1 on.
    struct {
      std::uint8_t major = 0, minor = 0;
      std::uint16_t length = 0;
      std::uint16_t want_major = 2, want_minor = 2;
    } query;
    // xcb_send_request() uses the two entries before the one it is given for its own purposes, so
    // the request sits at index 2 and `parts + 2` is passed. It also fills in the opcodes and the
    // length at the start of the structure.
    iovec parts[3] = {};
    parts[2] = {&query, sizeof query};
    const xcb_protocol_request_t version_request{1, &extension_, kQueryVersion, 0};
    const unsigned int version_seq = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &version_request);
    xcb_generic_error_t* error = nullptr;
    auto answer = wait_reply_raw(c, version_seq, kReplyTimeout, &error);
    const bool version_refused = error != nullptr;
    std::free(error);
    if (!answer || !*answer) return false;
    std::uint16_t major = 0, minor = 0;
    // A reply starts with eight bytes of type, padding, sequence number and length; the two
    // version numbers follow at offsets 8 and 10.
    std::memcpy(&major, static_cast<const std::uint8_t*>(*answer) + 8, 2);
    std::memcpy(&minor, static_cast<const std::uint8_t*>(*answer) + 10, 2);
    std::free(*answer);
    if (version_refused || major < 2 || (major == 2 && minor < 1)) return false;
    struct {
      std::uint8_t major = 0, minor = 0;
      std::uint16_t length = 0;
      std::uint32_t window = 0;
      std::uint16_t masks = 1, pad = 0;
      std::uint16_t device = kAllDevices, mask_words = 1;
      std::uint32_t mask = 1u << kRawMotion;
    } selection;
    // The mask is one 32-bit word with bit 17 set, and `mask_words` must agree with that one word.
    selection.window = root;
    parts[2] = {&selection, sizeof selection};
    const xcb_protocol_request_t select_request{1, &extension_, kSelectEvents, 1};
    const unsigned int select_seq = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &select_request);
    // The selection has no reply of its own. After this round trip the server has dealt with it,
    // so the poll below can tell at once whether it was refused, without waiting.
    if (!sync(c, kReplyTimeout)) return false;
    void* none = nullptr;
    error = nullptr;
    const bool known = xcb_poll_for_reply(c, select_seq, &none, &error) != 0;
    std::free(none);
    const bool refused = !known || error != nullptr;
    std::free(error);
    if (refused) return false;
    // Generic events carry the extension's major opcode, not an event base, so this is what
    // is_motion() compares with.
    opcode_ = ext->major_opcode;
    return true;
  }

  bool available() const { return opcode_ != 0; }

  // The extension and event type fields exist only in generic events, so the caller checks for
  // XCB_GE_GENERIC first.
  bool is_motion(const xcb_generic_event_t* event) const {
    const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    return opcode_ != 0 && generic->extension == opcode_ && generic->event_type == kRawMotion;
  }

 private:
  static constexpr std::uint8_t kSelectEvents = 46;
  static constexpr std::uint8_t kQueryVersion = 47;
  static constexpr std::uint16_t kRawMotion = 17;
  static constexpr std::uint16_t kAllDevices = 0;
  // Not const and shared by all instances: xcb gives the extension a number on first use, stores
  // it here and caches the server's answer under it.
  inline static xcb_extension_t extension_{"XInputExtension", 0};
  std::uint8_t opcode_ = 0;
};

// Past this many changed rectangles, or this share of the screen, an update
// grabs the whole screen in one request.
constexpr std::size_t kMostPatches = 32;
// A divisor: the patches are given up when the changed pixels times 2 exceed the screen. At 1920 ×
// 1080 (2,073,600 pixels) that is above 1,036,800 changed pixels.
constexpr std::uint64_t kMostPatchedShare = 2;  // one half

// Order of calls: open(), then next() until it reports a new picture, then compose() or update().
// Once next() has returned "stopped" or an error, the capture is finished and a new one must be
// opened.
class X11Capture final : public ScreenCapture {
 public:
  // The object is built first and filled step by step, so on each early return its destructor
  // gives back whatever was already acquired, the display-awake hold included.
  static std::expected<ScreenCapturePtr, HostError> open(const std::string& display, CaptureOptions options,
                                                         std::optional<std::uint32_t> wanted) {
    auto capture = std::unique_ptr<X11Capture>(new X11Capture(options));
    capture->awake_ = begin_display_awake(display);
    auto connected = connect(display);
    if (!connected) return std::unexpected(connected.error());
    capture->connection_ = std::move(connected->connection);
    capture->screen_ = connected->screen;
    if (auto started = capture->start(wanted); !started) return std::unexpected(started.error());
    return ScreenCapturePtr(std::move(capture));
  }

  // The shared segment goes first because detaching sends a request over the connection. No other
  // thread may still be in wake() here, since the descriptor is closed.
  ~X11Capture() override {
    segment_.release();
    connection_.reset();
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  // The descriptor is set in the constructor and not changed afterwards, so other threads may read
  // it without a lock. A wake that finds nobody waiting stays counted in the descriptor and ends
  // the next wait; several wakes before that merge into one.
  void wake() override {
    if (wake_fd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
  }

  // Each round drains the queued events, checks the connection and the monitor list, reports a
  // stop or a change, reads the pointer if that is due, and only then sleeps until the nearer of
  // the deadline and the next pointer read.
  std::expected<NextPicture, HostError> next(std::chrono::milliseconds wait) override {
    using Steady = std::chrono::steady_clock;
    const Steady::time_point now = Steady::now();
    const Steady::time_point deadline = now + wait;
    bool changed = first_;
    first_ = false;
    if (!damage_) {
      // Nothing tells us of changes: a new picture at the pointer's pace.
      const auto every = std::min<std::chrono::milliseconds>(wait, kPointerReadEvery);
      // The interval is at most 16 ms and never longer than `wait`. If the last picture was given
      // 5 ms ago, this sleeps the remaining 11 ms; if it was longer ago than the interval, it does
      // not sleep at all.
      if (polled_at_ && now - *polled_at_ < every) {
        std::this_thread::sleep_until(*polled_at_ + every);
      }
      polled_at_ = Steady::now();
      changed = true;
    }
    xcb_connection_t* c = connection_.get();
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        // The top bit only marks events sent by another client, so it is masked off before
        // comparing.
        const std::uint8_t type = event->response_type & 0x7F;
        // An event base of 0 means the extension is not in use. The test is needed because errors
        // of unchecked requests also arrive in this queue with type 0, and the Damage notice is
        // number 0 of its extension: with a base of 0 such an error would pass for a change.
        if (damage_event_ && type == damage_event_ + XCB_DAMAGE_NOTIFY) {
          changed = true;
        } else if (randr_event_ &&
                   (type == randr_event_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randr_event_ + XCB_RANDR_NOTIFY)) {
          stopped_ = true;
        } else if (xfixes_event_ && type == xfixes_event_ + XCB_XFIXES_CURSOR_NOTIFY) {
          // A new cursor shape needs a new picture even when the pointer stands still and no
          // window changed.
          changed = true;
        } else if (type == XCB_GE_GENERIC && motion_.is_motion(event)) {
          // Raw motion says that the pointer moved, not where it is. It only shortens the interval
          // to the next position read, so a burst of motion costs at most one request per 16 ms.
          pointer_moved_ = true;
        }
        std::free(event);
      }
      // xcb_poll_for_event() returns null both for an empty queue and for a broken connection;
      // only this check tells them apart.
      if (xcb_connection_has_error(c)) return std::unexpected(connection_lost());
      if (!stopped_ && Steady::now() - monitors_checked_ >= kMonitorCheckEvery) {
        // Not every monitor change is announced (a monitor set by a client
        // is not), so the list is looked at now and then.
        monitors_checked_ = Steady::now();
        std::optional<Monitor> now_chosen = choose_monitor(read_monitors(c, screen_), monitor_.id);
        // A lost connection makes read_monitors() return the whole screen, which would look like a
        // changed monitor below. Checking first reports it as an error instead of a stop.
        if (xcb_connection_has_error(c)) return std::unexpected(connection_lost());
        // Compared with the monitor as listed, not as clipped, so a monitor that reaches beyond
        // the root window does not look changed at every check. If the monitor is gone, the main
        // one is returned instead and differs as well.
        if (!now_chosen || !(*now_chosen == chosen_)) stopped_ = true;
      }
      // Comes before the test for a change: a picture taken now would still use the old geometry.
      if (stopped_) return NextPicture::stopped;
      // The damage is taken when the picture is: until then it stays set
      // and the server sends no further notices.
      if (changed) return NextPicture::new_picture;
      if (options_.cursor && pointer_due()) {
        pointer_moved_ = false;
        pointer_read_ = Steady::now();
        auto pointer = reply<xcb_query_pointer_reply_t>(c, xcb_query_pointer(c, screen_->root), "reading the pointer",
                                                        kReplyTimeout);
        if (!pointer) return std::unexpected(pointer.error());
        const std::pair<std::int32_t, std::int32_t> at{(*pointer)->root_x, (*pointer)->root_y};
        // A move matters when the pointer was or is on this monitor, so entering and leaving both
        // give a picture, while moves within another monitor do not.
        if (at != pointer_at_ && (inside(at) || inside(pointer_at_))) changed = true;
        pointer_at_ = at;
        // Waiting for the reply may have pulled events into xcb's own queue, where poll() on the
        // socket cannot see them. Going round again drains them before any sleep.
        continue;
      }
      Steady::time_point until = deadline;
      // With motion events available, a last read 100 ms ago and a deadline 1000 ms away, this
      // sleeps 150 ms, reads the pointer and goes on waiting. Motion arriving meanwhile ends the
      // sleep and brings the next read forward.
      if (options_.cursor) until = std::min(until, pointer_read_ + pointer_every());
      // Rounded up because poll() counts whole milliseconds: a remaining 0.3 ms cut down to 0
      // would end the wait early or make the loop spin.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Steady::now());
      if (left.count() <= 0 && until == deadline) return NextPicture::timed_out;
      if (left.count() > 0 && wait_for_input(left)) return NextPicture::timed_out;
    }
  }

  std::expected<void, HostError> compose(Picture& picture) override {
    // Cleared until everything has succeeded. The damage is already taken when the grab starts, so
    // after a failure those changes would be missing from a patched picture; the cleared flag
    // makes the next update copy everything.
    patchable_ = false;
    xcb_connection_t* c = connection_.get();
    // Taken before the grab: what changes during it is damage again.
    if (damage_) xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
    const std::uint32_t width = monitor_.width;
    const std::uint32_t height = monitor_.height;
    picture.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    if (auto grabbed = grab(picture, {PixelRect{0, 0, width, height}}); !grabbed) return grabbed;
    // The size must be set before the pointer is drawn, because draw_cursor() clips to it and uses
    // it as the row length.
    picture.width = width;
    picture.height = height;
    cursor_ = draw_pointer(picture);
    patchable_ = true;
    return {};
  }

  std::expected<Composed, HostError> update(Picture& picture) override {
    // The caller may pass a picture of another size, such as an empty one or one from an earlier
    // capture; patching needs the exact layout grab() writes to.
    const bool same = picture.width == monitor_.width && picture.height == monitor_.height &&
                      picture.pixels.size() == static_cast<std::size_t>(monitor_.width) * monitor_.height * 4;
    if (!patchable_ || !same || !damage_ || !region_) {
      if (auto composed = compose(picture); !composed) return std::unexpected(composed.error());
      return Composed{};
    }
    patchable_ = false;
    xcb_connection_t* c = connection_.get();
    // Moves the collected damage into `region_` and empties it in one request, so changes from
    // here on raise a new notice. It must precede the grab: taken afterwards, a change made during
    // the grab would be cleared without having been copied.
    xcb_damage_subtract(c, damage_, XCB_NONE, region_);
    auto damaged = reply<xcb_xfixes_fetch_region_reply_t>(c, xcb_xfixes_fetch_region(c, region_),
                                                          "reading the changed areas", kReplyTimeout);
    if (!damaged) return std::unexpected(damaged.error());
    Composed out{false, {}};
    // The last pointer drawn is taken off by grabbing what lies under it.
    if (cursor_) out.areas.push_back(*cursor_);
    std::uint64_t pixels = 0;
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(damaged->get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(damaged->get());
    for (int i = 0; i < count; ++i) {
      // Damage covers the whole root window, so each rectangle is cut to the monitor and made
      // relative to it. For a monitor at x = 1920, a rectangle from 1900 of width 100 becomes x =
      // 0, width 80. Rectangles on other monitors come out empty and are skipped.
      const std::int64_t x0 = std::max<std::int64_t>(rects[i].x, monitor_.x);
      const std::int64_t y0 = std::max<std::int64_t>(rects[i].y, monitor_.y);
      const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{rects[i].x} + rects[i].width,
                                                     std::int64_t{monitor_.x} + monitor_.width);
      const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{rects[i].y} + rects[i].height,
                                                     std::int64_t{monitor_.y} + monitor_.height);
      if (x1 <= x0 || y1 <= y0) continue;
      out.areas.push_back(PixelRect{static_cast<std::uint32_t>(x0 - monitor_.x),
                                    static_cast<std::uint32_t>(y0 - monitor_.y), static_cast<std::uint32_t>(x1 - x0),
                                    static_cast<std::uint32_t>(y1 - y0)});
      pixels += static_cast<std::uint64_t>(x1 - x0) * (y1 - y0);
    }
    const std::uint64_t screen = std::uint64_t{monitor_.width} * monitor_.height;
    // The last pointer's rectangle counts towards the 32 patches but not towards the pixels. The
    // damage already moved to `region_` is not lost here, since compose() copies every pixel.
    if (out.areas.size() > kMostPatches || pixels * kMostPatchedShare > screen) {
      if (auto composed = compose(picture); !composed) return std::unexpected(composed.error());
      return Composed{};
    }
    if (auto grabbed = grab(picture, out.areas); !grabbed) return std::unexpected(grabbed.error());
    cursor_ = draw_pointer(picture);
    // Added after the grab because it was drawn, not copied; the caller still has to learn that
    // these pixels changed. When only the pointer moved, the areas are just its old and new
    // places.
    if (cursor_) out.areas.push_back(*cursor_);
    patchable_ = true;
    return out;
  }

  DisplayArea area() const override {
    return DisplayArea{static_cast<double>(monitor_.x), static_cast<double>(monitor_.y),
                       static_cast<double>(monitor_.width), static_cast<double>(monitor_.height), monitor_.id};
  }

 private:
  explicit X11Capture(CaptureOptions options)
      : options_(options), wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

  // Waits until the server sends something or `bound` passes; true when a
  // wake ended the wait (it is taken).
  bool wait_for_input(std::chrono::milliseconds bound) {
    // Without the descriptor a wake cannot interrupt, so the wait lasts until the server sends
    // something or the time is up.
    if (wake_fd_ < 0) {
      wait_readable(connection_.get(), bound);
      return false;
    }
    pollfd fds[2] = {{xcb_get_file_descriptor(connection_.get()), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // A negative time would make poll() wait without end, hence the lower bound. Returning early
    // at the upper bound does no harm, as next() works out the remaining time again.
    const int ms = static_cast<int>(std::clamp<std::int64_t>(bound.count(), 0, 60'000));
    // When both descriptors are ready the wake wins; what the server sent stays unread and is
    // drained by the following next().
    if (::poll(fds, 2, ms) <= 0 || !(fds[1].revents & POLLIN)) return false;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(wake_fd_, &count, sizeof count);
    return true;
  }

  // The pointer is read soon after it moved, and now and then otherwise.
  std::chrono::milliseconds pointer_every() const {
    return pointer_moved_ || !motion_.available() ? kPointerReadEvery : kPointerReadUnannounced;
  }
  bool pointer_due() const { return std::chrono::steady_clock::now() - pointer_read_ >= pointer_every(); }

  bool inside(std::pair<std::int32_t, std::int32_t> at) const {
    return at.first >= monitor_.x && at.second >= monitor_.y &&
           static_cast<std::int64_t>(at.first) < static_cast<std::int64_t>(monitor_.x) + monitor_.width &&
           static_cast<std::int64_t>(at.second) < static_cast<std::int64_t>(monitor_.y) + monitor_.height;
  }

  std::expected<void, HostError> start(std::optional<std::uint32_t> wanted) {
    xcb_connection_t* c = connection_.get();
    // Only the common 32-bit little-endian true-colour layout is read.
    const xcb_setup_t* setup = xcb_get_setup(c);
    // The channel order B, G, R that draw_cursor() and the picture rely on follows from 32 bits
    // per pixel sent least significant byte first. It also means rows carry no padding, so grab()
    // can treat them as packed.
    bool format_ok = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
      if (it.data->depth == screen_->root_depth && it.data->bits_per_pixel == 32) format_ok = true;
    }
    if (!format_ok || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || screen_->root_depth < 24) {
      return std::unexpected(HostError("the screen's pixel format is not supported"));
    }
    std::optional<Monitor> chosen = choose_monitor(read_monitors(c, screen_), wanted);
    if (!chosen) return std::unexpected(HostError("the main screen is not in the list"));
    // Kept as listed, beside the clipped `monitor_`, for the periodic comparison in next().
    chosen_ = *chosen;
    monitors_checked_ = std::chrono::steady_clock::now();
    // Clip to the root window and to the sizes a request can carry.
    const std::int64_t x0 = std::clamp<std::int64_t>(chosen->x, 0, screen_->width_in_pixels);
    const std::int64_t y0 = std::clamp<std::int64_t>(chosen->y, 0, screen_->height_in_pixels);
    const std::int64_t x1 = std::min<std::int64_t>(static_cast<std::int64_t>(chosen->x) + chosen->width,
                                                   screen_->width_in_pixels);
    const std::int64_t y1 = std::min<std::int64_t>(static_cast<std::int64_t>(chosen->y) + chosen->height,
                                                   screen_->height_in_pixels);
    if (x1 <= x0 || y1 <= y0) return std::unexpected(HostError("the main screen is not in the list"));
    // A monitor at x = 1800 of width 400 on a root 1920 wide is captured as x = 1800, width 120.
    // Grabs must stay inside the root window, or the server refuses them.
    monitor_ = Monitor{chosen->id, static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                       static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0), chosen->primary};

    if (const auto* ext = xcb_get_extension_data(c, &xcb_randr_id); ext && ext->present) {
      randr_event_ = ext->first_event;
      xcb_randr_select_input(c, screen_->root,
                             XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                 XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE);
    }
    if (const auto* ext = xcb_get_extension_data(c, &xcb_xfixes_id); ext && ext->present) {
      // The server expects a client to announce its version before it uses the extension, so this
      // precedes the cursor selection and the region requests.
      auto version = reply<xcb_xfixes_query_version_reply_t>(c, xcb_xfixes_query_version(c, 5, 0), "asking XFixes",
                                                             kReplyTimeout);
      if (!version) return std::unexpected(version.error());
      xfixes_event_ = ext->first_event;
      xcb_xfixes_select_cursor_input(c, screen_->root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    }
    // The result may be ignored: if the selection fails, pointer_every() stays at the fast pace.
    if (options_.cursor) motion_.select(c, screen_->root);
    // Damage is used only together with XFixes, whose regions receive what an update takes.
    // Without it next() reports a picture at a steady pace and update() composes the whole
    // picture.
    if (const auto* ext = xcb_get_extension_data(c, &xcb_damage_id); ext && ext->present && xfixes_event_) {
      auto version = reply<xcb_damage_query_version_reply_t>(c, xcb_damage_query_version(c, 1, 1), "asking Damage",
                                                             kReplyTimeout);
      if (!version) return std::unexpected(version.error());
      damage_event_ = ext->first_event;
      damage_ = xcb_generate_id(c);
      // One notice comes when the damage goes from empty to not empty. After that the server is
      // silent until the damage is subtracted, so compose() and update() must do so for next() to
      // hear of further changes.
      xcb_damage_create(c, damage_, screen_->root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
      region_ = xcb_generate_id(c);
      xcb_xfixes_create_region(c, region_, 0, nullptr);
    }
    if (options_.shared_memory) {
      if (const auto* ext = xcb_get_extension_data(c, &xcb_shm_id); ext && ext->present) {
        segment_.attach(c, static_cast<std::size_t>(monitor_.width) * monitor_.height * 4);
      }
    }
    // Sends what is still buffered and waits until the server has worked through it, so a server
    // that does not answer fails the open rather than the first picture.
    if (!sync(c, kReplyTimeout)) return std::unexpected(no_answer());
    return {};
  }

  // Copies `areas` (of the monitor, in its coordinates) from the screen into
  // the pixels of `picture`, which hold the monitor's size: through shared
  // memory, all requests sent before the first answer is read, or GetImage
  // where shared memory is refused.
  std::expected<void, HostError> grab(Picture& picture, const std::vector<PixelRect>& areas) {
    // Sending all requests before reading an answer costs about one round trip however many areas
    // there are. The areas may overlap; each is copied from the screen on its own.
    xcb_connection_t* c = connection_.get();
    const std::size_t stride = static_cast<std::size_t>(monitor_.width) * 4;
    const auto put = [&](const PixelRect& a, const std::uint8_t* rows) {
      const std::size_t bytes = static_cast<std::size_t>(a.width) * 4;
      for (std::uint32_t r = 0; r < a.height; ++r) {
        std::memcpy(picture.pixels.data() + (a.y + r) * stride + std::size_t{a.x} * 4, rows + r * bytes, bytes);
      }
    };
    std::size_t total = 0;
    for (const PixelRect& a : areas) total += static_cast<std::size_t>(a.width) * a.height * 4;
    // The areas lie one after another in the segment: 10 × 10 and 20 × 5 pixels start at bytes 0
    // and 400 and need 800. Should they need more than the one full picture the segment holds,
    // GetImage serves this call and the segment is kept.
    if (segment_.data() && total <= segment_.size()) {
      std::vector<xcb_shm_get_image_cookie_t> cookies;
      std::size_t offset = 0;
      for (const PixelRect& a : areas) {
        cookies.push_back(xcb_shm_get_image(c, screen_->root, static_cast<std::int16_t>(monitor_.x + a.x),
                                            static_cast<std::int16_t>(monitor_.y + a.y),
                                            static_cast<std::uint16_t>(a.width), static_cast<std::uint16_t>(a.height),
                                            ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_.segment(),
                                            static_cast<std::uint32_t>(offset)));
        offset += static_cast<std::size_t>(a.width) * a.height * 4;
      }
      bool refused = false;
      offset = 0;
      for (std::size_t i = 0; i < areas.size(); ++i) {
        const std::size_t bytes = static_cast<std::size_t>(areas[i].width) * areas[i].height * 4;
        auto answer = reply<xcb_shm_get_image_reply_t>(c, cookies[i], "grabbing the screen", kReplyTimeout);
        if (!answer && unreachable(answer.error())) return std::unexpected(answer.error());
        // After a refusal the loop goes on, so that the remaining answers are still collected, but
        // copies nothing more. The GetImage loop below then fetches all the areas again, including
        // those already copied.
        if (!answer || (*answer)->size < bytes) refused = true;
        if (!refused) put(areas[i], segment_.data() + offset);
        offset += bytes;
      }
      if (!refused) return {};
      segment_.release();  // refused: GetImage from now on
    }
    for (const PixelRect& a : areas) {
      auto answer = reply<xcb_get_image_reply_t>(
          c,
          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, static_cast<std::int16_t>(monitor_.x + a.x),
                        static_cast<std::int16_t>(monitor_.y + a.y), static_cast<std::uint16_t>(a.width),
                        static_cast<std::uint16_t>(a.height), ~0u),
          "grabbing the screen", kReplyTimeout);
      if (!answer) return std::unexpected(answer.error());
      if (static_cast<std::size_t>(xcb_get_image_data_length(answer->get())) <
          static_cast<std::size_t>(a.width) * a.height * 4) {
        return std::unexpected(HostError("grabbing the screen gave too few pixels"));
      }
      put(a, xcb_get_image_data(answer->get()));
    }
    return {};
  }

  // Draws the pointer into the picture when asked to; where it was drawn.
  std::optional<PixelRect> draw_pointer(Picture& picture) {
    if (!options_.cursor || !xfixes_event_) return std::nullopt;
    xcb_connection_t* c = connection_.get();
    auto cursor = reply<xcb_xfixes_get_cursor_image_reply_t>(c, xcb_xfixes_get_cursor_image(c), "reading the cursor",
                                                             kReplyTimeout);
    // A cursor that cannot be read does not fail the picture; it is sent without a pointer, and
    // with no rectangle to take off next time.
    if (!cursor) return std::nullopt;
    const xcb_xfixes_get_cursor_image_reply_t* r = cursor->get();
    const std::size_t count = static_cast<std::size_t>(r->width) * r->height;
    if (static_cast<std::size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(r)) < count) return std::nullopt;
    // Remembering the drawn position keeps next() from reporting a move that this picture already
    // shows.
    pointer_at_ = {r->x, r->y};
    // The image is placed by its hot spot, relative to the monitor: a pointer at x = 2000 with its
    // hot spot at 4 on a monitor starting at 1920 has its left edge at 76. The result may be
    // negative, which draw_cursor() clips.
    return draw_cursor(picture, r->x - r->xhot - monitor_.x, r->y - r->yhot - monitor_.y, r->width, r->height,
                       xcb_xfixes_get_cursor_image_cursor_image(r));
  }

  CaptureOptions options_;
  // Written by wake(); none when the system gave no event descriptor, and
  // waits then end only with their time.
  int wake_fd_ = -1;
  std::unique_ptr<DisplayAwake> awake_;
  ConnectionPtr connection_;
  xcb_screen_t* screen_ = nullptr;
  // The captured part in root window coordinates, clipped to the root; pictures have exactly this
  // size and area() reports it.
  Monitor monitor_;
  Monitor chosen_;  // as the server listed it
  std::chrono::steady_clock::time_point monitors_checked_;
  SharedSegment segment_;
  std::uint8_t damage_event_ = 0;
  std::uint8_t randr_event_ = 0;
  std::uint8_t xfixes_event_ = 0;
  xcb_damage_damage_t damage_ = 0;
  // Receives the damage an update takes.
  xcb_xfixes_region_t region_ = 0;
  // The picture holds the last compose or update, so the next update may
  // patch it; where that one drew the pointer.
  bool patchable_ = false;
  // In picture coordinates, already clipped; none when the last picture was drawn without a
  // pointer.
  std::optional<PixelRect> cursor_;
  // The first pass is a new picture.
  bool first_ = true;
  // Never cleared, so further calls of next() on this capture do not report new pictures again.
  bool stopped_ = false;
  // Without Damage: when next last gave a picture.
  std::optional<std::chrono::steady_clock::time_point> polled_at_;
  RawMotion motion_;
  bool pointer_moved_ = false;
  // Starts at the clock's epoch, so the first read is normally due at once.
  std::chrono::steady_clock::time_point pointer_read_;
  std::pair<std::int32_t, std::int32_t> pointer_at_{-1, -1};
};

// Holds only two values that do not change after construction and makes a new connection in each
// call, so calls from several threads share no state here.
class X11CaptureSource final : public CaptureSource {
 public:
  X11CaptureSource(std::string display, CaptureOptions options) : display_(std::move(display)), options_(options) {}

  std::expected<ScreenCapturePtr, HostError> open(std::optional<std::uint32_t> wanted) override {
    return X11Capture::open(display_, options_, wanted);
  }

  std::vector<DisplayInfo> displays() override {
    auto connected = connect(display_);
    // A server that cannot be reached gives an empty list, not an error; open() is where the
    // reason is returned.
    if (!connected) return {};
    return displays_of(read_monitors(connected->connection.get(), connected->screen));
  }

 private:
  std::string display_;
  CaptureOptions options_;
};

}  // namespace

std::shared_ptr<CaptureSource> capture_source(std::string display, CaptureOptions options) {
  return std::make_shared<X11CaptureSource>(std::move(display), options);
}

}  // namespace nivor::host::x11
