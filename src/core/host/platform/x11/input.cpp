// Input injection over X11 with XTEST. Keys arrive as evdev codes, and an X
// server's keycode is the evdev code + 8. Text is typed through the keysym of
// each character; a character the keymap lacks is put on a spare keycode
// first. "Next input source" locks the next XKB group.
//
// Clients read a changed keymap lazily (after MappingNotify, when they next
// translate a key), so a spare remapped soon after its press would make them
// read that press as the new character. A spare is therefore remapped only
// once its last press is kSpareRest old; typing waits for that when every
// spare is younger.
//
// Xlib notes the keycodes each MappingNotify names and, at its next lookup,
// fetches just those; notices that arrive while that fetch is under way are
// forgotten with it. A remap of one spare alone could thus be lost to a
// client fetching another spare's, and its press read as no symbol. Every
// remap therefore rewrites the whole span from the lowest spare to the
// highest (the keys between as the server has them just then), so any fetch
// a notice starts covers every spare as it is then. The spares are the
// closest-packed keycodes without symbols, which keeps that span short.
// Remaps are also paced, and each ends with a read of the span on our own
// connection: the server has then sent its MappingNotify to every client
// before the press goes.
//
// Each event ends with a round trip, so that it has been handled when the
// call returns. When one goes unanswered within kReplyTimeout the server is
// taken for frozen: later events are dropped at once, without waiting, until
// that answer comes.

#include <xcb/xcb.h>
// xkb.h names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "nivor/host/x11.h"
#include "xcb_util.h"

namespace nivor::host::x11 {

namespace {

constexpr std::uint8_t kEvdevOffset = 8;
constexpr std::uint32_t kShiftL = 0xFFE1;
// Spare keycodes taken for characters the keymap lacks, the longest unused
// reused first.
constexpr std::size_t kMostSpares = 8;
// How long other clients get to translate a spare's press before the spare
// is remapped. Text the keymap lacks is typed at most kMostSpares characters
// per this time.
constexpr std::chrono::milliseconds kSpareRest{200};
// Least time between two remaps, so that a client has fetched one before the
// next; the first use of a spare waits for it too.
constexpr std::chrono::milliseconds kRemapGap = kSpareRest / kMostSpares;

using Steady = std::chrono::steady_clock;

std::uint32_t keysym_of(char32_t ch) {
  if (ch == U'\n' || ch == U'\r') return 0xFF0D;  // Return
  if (ch == U'\t') return 0xFF09;                 // Tab
  if (ch == U'\b') return 0xFF08;                 // BackSpace
  if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xFF)) return ch;
  if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0) || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return 0;
  return 0x01000000u | ch;
}

class X11Input final : public InputSink {
 public:
  static std::expected<std::unique_ptr<InputSink>, HostError> open(const std::string& display) {
    auto connected = connect(display);
    if (!connected) return std::unexpected(connected.error());
    xcb_connection_t* c = connected->connection.get();
    const auto* ext = xcb_get_extension_data(c, &xcb_test_id);
    if (!ext || !ext->present) return std::unexpected(HostError("the X server has no XTEST"));
    auto input = std::unique_ptr<X11Input>(new X11Input(std::move(*connected)));
    if (const auto* xkb = xcb_get_extension_data(c, &xcb_xkb_id); xkb && xkb->present) {
      auto used = reply<xcb_xkb_use_extension_reply_t>(c, xcb_xkb_use_extension(c, 1, 0), "asking XKB", kReplyTimeout);
      input->xkb_ = used && (*used)->supported;
    }
    if (!input->read_mapping()) return std::unexpected(HostError("the X server did not give its keymap"));
    return std::unique_ptr<InputSink>(std::move(input));
  }

  ~X11Input() override {
    // Spare keycodes go back to having no symbol.
    xcb_connection_t* c = connection();
    if (frozen()) return;
    bool used = false;
    Steady::time_point last_press{};
    for (const Spare& spare : spares_) {
      last_press = std::max(last_press, spare.pressed);
      used = used || spare.used;
    }
    if (!used) return;
    std::this_thread::sleep_until(std::min(last_press + kSpareRest, Steady::now() + kSpareRest));
    std::vector<xcb_keysym_t> none(per_keycode_, 0);
    for (const Spare& spare : spares_) {
      if (spare.used) xcb_change_keyboard_mapping(c, 1, spare.keycode, per_keycode_, none.data());
    }
    settle();
  }

  std::optional<DisplayArea> main_display() override {
    if (frozen()) return std::nullopt;
    const std::vector<Monitor> monitors = read_monitors(connection(), screen_);
    std::optional<Monitor> main = choose_monitor(monitors, std::nullopt);
    if (!main) return std::nullopt;
    return DisplayArea{static_cast<double>(main->x), static_cast<double>(main->y), static_cast<double>(main->width),
                       static_cast<double>(main->height), main->id};
  }

  void move(double x, double y) override {
    if (frozen()) return;
    const auto px = static_cast<std::int16_t>(std::clamp(std::lround(x), -32768L, 32767L));
    const auto py = static_cast<std::int16_t>(std::clamp(std::lround(y), -32768L, 32767L));
    xcb_test_fake_input(connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root, px, py, 0);
    settle();
  }

  void button(MouseButton button, bool down, std::uint32_t) override {
    if (frozen()) return;
    // X counts clicks in its clients; the count has no place in the event.
    const std::uint8_t x_button = button == MouseButton::left ? 1 : button == MouseButton::middle ? 2 : 3;
    fake_button(x_button, down);
    settle();
  }

  void scroll(std::int32_t vertical, std::int32_t horizontal) override {
    if (frozen()) return;
    click_times(vertical > 0 ? 4 : 5, std::abs(static_cast<std::int64_t>(vertical)));
    click_times(horizontal > 0 ? 7 : 6, std::abs(static_cast<std::int64_t>(horizontal)));
    settle();
  }

  void key(std::uint16_t evdev, bool down) override {
    const std::uint32_t keycode = static_cast<std::uint32_t>(evdev) + kEvdevOffset;
    if (keycode < min_keycode_ || keycode > max_keycode_ || frozen()) return;
    fake_key(static_cast<std::uint8_t>(keycode), down);
    settle();
  }

  void text(char32_t character) override {
    const std::uint32_t keysym = keysym_of(character);
    if (keysym == 0 || frozen()) return;
    std::optional<std::pair<std::uint8_t, bool>> found = find_keysym(keysym);
    if (!found) {
      std::optional<std::uint8_t> spare = put_on_spare(keysym);
      if (!spare) return;
      found = std::pair<std::uint8_t, bool>{*spare, false};
    }
    const auto [keycode, shifted] = *found;
    const std::optional<std::pair<std::uint8_t, bool>> shift = shifted ? find_keysym(kShiftL) : std::nullopt;
    if (shift) fake_key(shift->first, true);
    fake_key(keycode, true);
    fake_key(keycode, false);
    if (shift) fake_key(shift->first, false);
    settle();
    for (Spare& spare : spares_) {
      if (spare.keycode == keycode) spare.pressed = Steady::now();
    }
  }

  void next_input_source() override {
    if (!xkb_ || frozen()) return;
    xcb_connection_t* c = connection();
    auto state = reply<xcb_xkb_get_state_reply_t>(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD),
                                                  "reading the keyboard state", kReplyTimeout);
    auto controls = reply<xcb_xkb_get_controls_reply_t>(c, xcb_xkb_get_controls(c, XCB_XKB_ID_USE_CORE_KBD),
                                                        "reading the keyboard controls", kReplyTimeout);
    if (!state || !controls) return;
    const std::uint8_t groups = std::max<std::uint8_t>((*controls)->numGroups, 1);
    const auto next = static_cast<std::uint8_t>(((*state)->lockedGroup + 1) % groups);
    xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, next, 0, 0, 0);
    settle();
  }

  std::optional<std::pair<double, double>> pointer() override {
    if (frozen()) return std::nullopt;
    auto answer = reply<xcb_query_pointer_reply_t>(connection(), xcb_query_pointer(connection(), screen_->root),
                                                   "reading the pointer", kReplyTimeout);
    if (!answer) return std::nullopt;
    return std::pair<double, double>{(*answer)->root_x, (*answer)->root_y};
  }

 private:
  explicit X11Input(Connected connected) : connected_(std::move(connected)), screen_(connected_.screen) {
    const xcb_setup_t* setup = xcb_get_setup(connection());
    min_keycode_ = setup->min_keycode;
    max_keycode_ = setup->max_keycode;
  }

  xcb_connection_t* connection() const { return connected_.connection.get(); }

  // A round trip; a time-out marks the server as frozen.
  bool settle() {
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(connection());
    xcb_generic_error_t* error = nullptr;
    auto answer = wait_reply_raw(connection(), cookie.sequence, kReplyTimeout, &error);
    if (!answer) {
      if (answer.error() == no_answer()) unanswered_ = cookie.sequence;
      return false;
    }
    std::free(*answer);
    std::free(error);
    return true;
  }

  // Whether the connection broke, or the last round trip is still
  // unanswered; looks without waiting.
  bool frozen() {
    xcb_connection_t* c = connection();
    if (unanswered_) {
      if (!reply_arrived(c, *unanswered_)) return true;
      unanswered_.reset();
    }
    return xcb_connection_has_error(c) != 0;
  }

  void fake_key(std::uint8_t keycode, bool down) {
    xcb_test_fake_input(connection(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0,
                        0, 0);
  }
  void fake_button(std::uint8_t x_button, bool down) {
    xcb_test_fake_input(connection(), down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, x_button, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
  }
  void click_times(std::uint8_t x_button, std::int64_t times) {
    for (std::int64_t i = 0; i < times; ++i) {
      fake_button(x_button, true);
      fake_button(x_button, false);
    }
  }

  bool read_mapping() {
    xcb_connection_t* c = connection();
    const auto count = static_cast<std::uint8_t>(max_keycode_ - min_keycode_ + 1);
    auto answer = reply<xcb_get_keyboard_mapping_reply_t>(
        c, xcb_get_keyboard_mapping(c, static_cast<xcb_keycode_t>(min_keycode_), count), "reading the keymap",
        kReplyTimeout);
    if (!answer) return false;
    per_keycode_ = (*answer)->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(answer->get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(answer->get());
    keysyms_.assign(syms, syms + length);
    if (per_keycode_ == 0 || keysyms_.size() < static_cast<std::size_t>(count) * per_keycode_) return false;
    // The keycodes without symbols; of them the kMostSpares within the
    // shortest span, the highest such span on a tie.
    std::vector<std::uint8_t> empty;
    for (std::uint32_t keycode = min_keycode_; keycode <= max_keycode_; ++keycode) {
      const std::size_t at = static_cast<std::size_t>(keycode - min_keycode_) * per_keycode_;
      if (std::all_of(keysyms_.begin() + static_cast<std::ptrdiff_t>(at),
                      keysyms_.begin() + static_cast<std::ptrdiff_t>(at + per_keycode_),
                      [](xcb_keysym_t sym) { return sym == 0; })) {
        empty.push_back(static_cast<std::uint8_t>(keycode));
      }
    }
    spares_.clear();
    if (empty.empty()) return true;
    const std::size_t take = std::min(empty.size(), kMostSpares);
    std::size_t best = 0;
    for (std::size_t i = 0; i + take <= empty.size(); ++i) {
      if (empty[i + take - 1] - empty[i] <= empty[best + take - 1] - empty[best]) best = i;
    }
    for (std::size_t i = best; i < best + take; ++i) spares_.push_back(Spare{.keycode = empty[i]});
    return true;
  }

  // The keycode carrying `keysym` in the first group, and whether it needs
  // Shift.
  std::optional<std::pair<std::uint8_t, bool>> find_keysym(std::uint32_t keysym) const {
    const std::size_t levels = std::min<std::size_t>(per_keycode_, 2);
    for (std::size_t level = 0; level < levels; ++level) {
      for (std::uint32_t keycode = min_keycode_; keycode <= max_keycode_; ++keycode) {
        const std::size_t at = static_cast<std::size_t>(keycode - min_keycode_) * per_keycode_;
        if (keysyms_[at + level] == keysym) return std::pair<std::uint8_t, bool>{keycode, level == 1};
      }
    }
    return std::nullopt;
  }

  std::optional<std::uint8_t> put_on_spare(std::uint32_t keysym) {
    if (spares_.empty()) return std::nullopt;
    const auto oldest = std::min_element(spares_.begin(), spares_.end(),
                                         [](const Spare& a, const Spare& b) { return a.pressed < b.pressed; });
    // Bounded by kSpareRest: the press and the last remap were made before now.
    const Steady::time_point due = std::max(oldest->pressed + kSpareRest, last_remap_ + kRemapGap);
    std::this_thread::sleep_until(std::min(due, Steady::now() + kSpareRest));
    const std::uint8_t keycode = oldest->keycode;
    oldest->used = true;
    // The whole span as the server has it now, this spare with its new
    // symbol.
    if (!read_span()) return std::nullopt;
    const std::size_t first = static_cast<std::size_t>(span_first() - min_keycode_) * per_keycode_;
    std::vector<xcb_keysym_t> syms(keysyms_.begin() + static_cast<std::ptrdiff_t>(first),
                                   keysyms_.begin() + static_cast<std::ptrdiff_t>(first + span() * per_keycode_));
    const std::size_t at = static_cast<std::size_t>(keycode - span_first()) * per_keycode_;
    std::fill_n(syms.begin() + static_cast<std::ptrdiff_t>(at), per_keycode_, 0);
    syms[at] = keysym;
    if (per_keycode_ > 1) syms[at + 1] = keysym;
    xcb_change_keyboard_mapping(connection(), span(), span_first(), per_keycode_, syms.data());
    last_remap_ = Steady::now();
    if (!read_span()) return std::nullopt;
    return keycode;
  }

  std::uint8_t span_first() const { return spares_.front().keycode; }
  std::uint8_t span() const { return static_cast<std::uint8_t>(spares_.back().keycode - spares_.front().keycode + 1); }

  // Reads the span of the spares into our copy of the keymap, as the server
  // gives it to clients now; after a remap, the answer also means that the
  // server has handled it and sent its MappingNotify. A time-out marks the
  // server as frozen.
  bool read_span() {
    xcb_connection_t* c = connection();
    const xcb_get_keyboard_mapping_cookie_t cookie = xcb_get_keyboard_mapping(c, span_first(), span());
    xcb_generic_error_t* error = nullptr;
    auto answer = wait_reply_raw(c, cookie.sequence, kReplyTimeout, &error);
    if (!answer) {
      if (answer.error() == no_answer()) unanswered_ = cookie.sequence;
      return false;
    }
    std::free(error);
    auto* mapping = static_cast<xcb_get_keyboard_mapping_reply_t*>(*answer);
    if (!mapping) return false;
    const xcb_keysym_t* read = xcb_get_keyboard_mapping_keysyms(mapping);
    const std::size_t length = std::size_t{span()} * per_keycode_;
    const bool whole = mapping->keysyms_per_keycode == per_keycode_ &&
                       static_cast<std::size_t>(xcb_get_keyboard_mapping_keysyms_length(mapping)) == length;
    if (whole) {
      const std::size_t first = static_cast<std::size_t>(span_first() - min_keycode_) * per_keycode_;
      std::copy(read, read + length, keysyms_.begin() + static_cast<std::ptrdiff_t>(first));
    }
    std::free(*answer);
    return whole;
  }

  Connected connected_;
  xcb_screen_t* screen_;
  std::uint32_t min_keycode_ = 8;
  std::uint32_t max_keycode_ = 255;
  std::uint8_t per_keycode_ = 0;
  std::vector<xcb_keysym_t> keysyms_;
  struct Spare {
    std::uint8_t keycode = 0;
    bool used = false;              // given a symbol, to be taken back
    Steady::time_point pressed{};  // its last press; the epoch when never
  };
  std::vector<Spare> spares_;  // in keycode order
  Steady::time_point last_remap_{};
  bool xkb_ = false;
  std::optional<unsigned int> unanswered_;  // the sequence of a round trip that timed out
};

}  // namespace

std::expected<std::unique_ptr<InputSink>, HostError> open_input(std::string display) {
  return X11Input::open(display);
}

}  // namespace nivor::host::x11
