/*
 * Turns the UI program's calls into session work. Pointer, wheel and text input become queued
 * commands, while keyboard input goes through the shared VncKeys. Size, cursor and counters are
 * read from the state shared with the session's tasks. Going off screen holds the current picture
 * back, and coming back publishes it and queues the update requests owed meanwhile.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "nivor/bridge/api/vnc/session.h"
#include "nivor/bridge/video.h"

namespace nivor::bridge {

using namespace api::vnc;

VncHandle::VncHandle(std::string remote_name, CommandSender commands, std::shared_ptr<Shared> shared,
                     std::shared_ptr<VncKeys> keys)
    : remote_name_(std::move(remote_name)),
      commands_(std::move(commands)),
      shared_(std::move(shared)),
      keys_(std::move(keys)) {}

// Has no effect on a session that already ended: the first end value, such as a failure, stays.
VncHandle::~VncHandle() { shared_->end.end(Ended{}); }

// The result of try_send is dropped, so callers are not told when a command was not queued.
void VncHandle::queue(Command command) { (void)commands_.try_send(std::move(command)); }

std::optional<VncCursor> VncHandle::cursor() const {
  std::lock_guard lock(shared_->cursor_mutex);
  return shared_->cursor;
}

std::uint32_t VncHandle::cursor_serial() const { return shared_->cursor_serial.load(); }

void VncHandle::next_language() { keys_->next_language(); }

std::optional<PictureCopy> VncHandle::picture_copy(std::uint32_t width_limit) const {
  std::optional<viewer::Picture> picture;
  {
    std::lock_guard lock(shared_->on_show_mutex);
    // While hidden, the copy comes from the picture held for this session, not from what is on
    // show now. The scaling below runs after the lock is released.
    picture = shared_->on_show.hidden ? shared_->on_show.held : video::picture_on_show();
  }
  if (!picture) return std::nullopt;
  viewer::Picture small = video::thumbnail(*picture, width_limit);
  return PictureCopy{small.width, small.height, Bytes(small.pixels.begin(), small.pixels.end())};
}

void VncHandle::release_keys() { keys_->release_all(); }

// Width and height share one atomic value, width in the upper 16 bits: 1920x1080 is stored as 1920
// << 16 | 1080.
std::uint32_t VncHandle::screen_height() const { return shared_->size.load() & 0xFFFF; }
std::uint32_t VncHandle::screen_width() const { return shared_->size.load() >> 16; }

void VncHandle::send_keyboard(std::uint32_t usage, bool down) { keys_->press_typed(usage, down, std::nullopt); }

namespace {

// The single character of a UTF-8 text, or none.
std::optional<char32_t> single_character(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto b = static_cast<std::uint8_t>(text[0]);
  const std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // The text must be exactly one sequence long, so two characters or a cut-off one give none.
  if (length == 0 || text.size() != length) return std::nullopt;
  // Keeps the payload bits of the lead byte; each following byte adds six. For C3 A9, 3 << 6 |
  // 0x29 gives U+00E9.
  char32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  return c;
}

// Code points of UTF-8 text; malformed bytes are skipped.
std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    const std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // The length is capped at the end of the text; a sequence cut off there comes out too short
    // and is rejected.
    if (const auto c = single_character(text.substr(i, std::min(length, text.size() - i)))) out.push_back(*c);
    i += length;
  }
  return out;
}

// x in 0..1 onto 0..side-1, halves away from zero.
std::uint16_t scaled(float fraction, std::uint32_t side) {
  // NaN is caught first because clamp would pass it through, and converting it to an integer is
  // undefined.
  const double x = std::isnan(fraction) ? 0.0 : std::clamp(static_cast<double>(fraction), 0.0, 1.0);
  // The last pixel is side - 1: on a width of 1920, 0.5 gives 959.5, which rounds to 960. A side
  // of 0 always gives 0.
  const double span = side > 0 ? side - 1.0 : 0.0;
  return static_cast<std::uint16_t>(std::clamp(std::round(x * span), 0.0, 65'535.0));
}

}  // namespace

void VncHandle::send_keyboard_typed(std::uint32_t usage, bool down, const std::optional<std::string>& text) {
  keys_->press_typed(usage, down, text ? single_character(*text) : std::nullopt);
}

void VncHandle::send_pointer(float x, float y, std::uint8_t buttons) {
  // One load for both sides, so a resize in between cannot mix an old width with a new height.
  const std::uint32_t size = shared_->size.load();
  const std::uint16_t px = scaled(x, size >> 16), py = scaled(y, size & 0xFFFF);
  {
    // Remembered because wheel steps carry no position of their own.
    std::lock_guard lock(pointer_mutex_);
    pointer_x_ = px;
    pointer_y_ = py;
    buttons_ = buttons;
  }
  queue(command::Pointer{px, py, buttons});
}

void VncHandle::send_text(std::string_view text) {
  for (const char32_t c : characters(text)) {
    const auto sym = protocol_vnc::keysym::for_character(c);
    // Characters without a keysym are left out; the rest of the text is still sent.
    if (!sym) continue;
    queue(command::Key{*sym, true});
    queue(command::Key{*sym, false});
  }
}

void VncHandle::send_wheel(std::int32_t steps) {
  if (steps == 0) return;
  // Widened first: the magnitude of the most negative step count fits.
  const std::int64_t count = std::min<std::int64_t>(std::llabs(std::int64_t{steps}), kMaxWheelSteps);
  // RFB reports the wheel as buttons 4 (up) and 5 (down), mask values 8 and 16.
  const std::uint8_t wheel = steps > 0 ? 8 : 16;
  // Held for the whole run so that each notch uses the same position and buttons. A notch is a
  // press and a release, so 3 steps queue 6 commands, and 25 steps are capped at 10 notches.
  // Buttons already down stay down throughout.
  std::lock_guard lock(pointer_mutex_);
  for (std::int64_t i = 0; i < count; ++i) {
    queue(command::Pointer{pointer_x_, pointer_y_, static_cast<std::uint8_t>(buttons_ | wheel)});
    queue(command::Pointer{pointer_x_, pointer_y_, buttons_});
  }
}

void VncHandle::set_keyboard_active(bool active) {
  // Keys still down are released when the keyboard goes inactive, or the server would go on seeing
  // them as pressed.
  if (!active) keys_->release_all();
}

void VncHandle::set_on_screen(bool on_screen) {
  std::lock_guard lock(shared_->on_show_mutex);
  OnShow& state = shared_->on_show;
  // The flags are opposites, so being unequal means the state already matches: true with hidden
  // false, or false with hidden true.
  if (on_screen != state.hidden) return;  // no change
  if (!on_screen) {
    state.hidden = true;
    state.held = video::picture_on_show();
    return;
  }
  state.hidden = false;
  std::optional<viewer::Picture> held = std::move(state.held);
  state.held.reset();
  // The old picture and its size are cleared before the held one is published; with none held, the
  // display stays cleared until a new picture comes.
  video::clear_picture();
  video::set_size_on_screen(0, 0);
  if (held) {
    shared_->updates_shown.fetch_add(1);
    video::publish(std::move(*held));
  }
  // The first owed request is a full one and the others are incremental: with 3 owed, the flags
  // are false, true, true.
  for (std::uint32_t i = 0; i < state.owed; ++i) queue(command::UpdateRequest{i > 0});
  state.owed = 0;
}

void VncHandle::stop() { shared_->end.end(Ended{}); }

// Only the low 32 bits are returned, so the number wraps to 0 after 4294967295.
std::uint32_t VncHandle::updates_shown() const { return static_cast<std::uint32_t>(shared_->updates_shown.load()); }

bool VncHandle::waiting_for_picture() const { return shared_->waiting_for_picture.load(); }

}  // namespace nivor::bridge
