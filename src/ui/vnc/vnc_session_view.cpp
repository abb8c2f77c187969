#include "vnc_session_view.h"

#include <QtDebug>

#include <algorithm>
#include <array>
#include <cmath>

#include "quick_share_api.h"

namespace nivor::ui {

namespace {

constexpr std::uint32_t kKeyboardPage = 0x70000;
constexpr std::uint32_t kFirstModifier = 0x700E0;
constexpr std::uint32_t kLastModifier = 0x700E7;
constexpr std::uint32_t kLeftGui = 0x700E3;
constexpr std::uint32_t kRightGui = 0x700E7;
// Cursor pictures beyond this side are not kept (the core sends at most 512).
constexpr std::uint32_t kMaxCursorSide = 512;

// USB HID keyboard usages by evdev code (index), 0 for none.
constexpr std::array<std::uint8_t, 128> evdev_usages() {
  std::array<std::uint8_t, 128> u{};
  u[1] = 0x29;  // Escape
  for (int i = 0; i < 9; ++i) u[2 + i] = std::uint8_t(0x1E + i);  // 1..9
  u[11] = 0x27;                                                  // 0
  u[12] = 0x2D;
  u[13] = 0x2E;
  u[14] = 0x2A;  // Backspace
  u[15] = 0x2B;  // Tab
  const char top[] = "qwertyuiop";
  for (int i = 0; i < 10; ++i) u[16 + i] = std::uint8_t(0x04 + (top[i] - 'a'));
  u[26] = 0x2F;
  u[27] = 0x30;
  u[28] = 0x28;  // Enter
  u[29] = 0xE0;  // left Control
  const char middle[] = "asdfghjkl";
  for (int i = 0; i < 9; ++i) u[30 + i] = std::uint8_t(0x04 + (middle[i] - 'a'));
  u[39] = 0x33;
  u[40] = 0x34;
  u[41] = 0x35;
  u[42] = 0xE1;  // left Shift
  u[43] = 0x31;
  const char bottom[] = "zxcvbnm";
  for (int i = 0; i < 7; ++i) u[44 + i] = std::uint8_t(0x04 + (bottom[i] - 'a'));
  u[51] = 0x36;
  u[52] = 0x37;
  u[53] = 0x38;
  u[54] = 0xE5;  // right Shift
  u[55] = 0x55;  // keypad *
  u[56] = 0xE2;  // left Alt
  u[57] = 0x2C;  // Space
  u[58] = 0x39;  // Caps Lock
  for (int i = 0; i < 10; ++i) u[59 + i] = std::uint8_t(0x3A + i);  // F1..F10
  u[69] = 0x53;
  u[70] = 0x47;
  const std::uint8_t keypad[] = {0x5F, 0x60, 0x61, 0x56, 0x5C, 0x5D, 0x5E, 0x57, 0x59, 0x5A, 0x5B, 0x62, 0x63};
  for (int i = 0; i < 13; ++i) u[71 + i] = keypad[i];  // keypad 7 .. keypad .
  u[86] = 0x64;
  u[87] = 0x44;  // F11
  u[88] = 0x45;  // F12
  u[96] = 0x58;  // keypad Enter
  u[97] = 0xE4;  // right Control
  u[98] = 0x54;  // keypad /
  u[99] = 0x46;  // Print Screen
  u[100] = 0xE6;  // right Alt
  u[102] = 0x4A;  // Home
  u[103] = 0x52;  // Up
  u[104] = 0x4B;  // Page Up
  u[105] = 0x50;  // Left
  u[106] = 0x4F;  // Right
  u[107] = 0x4D;  // End
  u[108] = 0x51;  // Down
  u[109] = 0x4E;  // Page Down
  u[110] = 0x49;  // Insert
  u[111] = 0x4C;  // Delete
  u[117] = 0x67;  // keypad =
  u[119] = 0x48;  // Pause
  u[125] = 0xE3;  // left GUI
  u[126] = 0xE7;  // right GUI
  u[127] = 0x65;  // Menu
  return u;
}
constexpr auto kEvdevUsages = evdev_usages();

bool is_modifier(std::uint32_t usage) { return usage >= kFirstModifier && usage <= kLastModifier; }

QCoro::Task<void> keep_awake_logged(VncApi& api, bool on) {
  try {
    QCoro::Task<void> asking = api.keepAwake(on);
    co_await asking;
  } catch (const std::exception& error) {
    qWarning("nivor: keeping the display awake failed: %s", error.what());
  }
}

}  // namespace

std::uint8_t vnc_buttons(Qt::MouseButtons buttons) {
  std::uint8_t mask = 0;
  if (buttons & Qt::LeftButton) mask |= 1;
  if (buttons & Qt::MiddleButton) mask |= 2;
  if (buttons & Qt::RightButton) mask |= 4;
  return mask;
}

int vnc_wheel_steps(double dy) {
  if (dy == 0 || !std::isfinite(dy)) return 0;
  // std::round rounds halves away from zero.
  const double scaled = std::clamp(-dy * 0.025, -1e6, 1e6);
  const int steps = int(std::round(scaled));
  if (steps != 0) return steps;
  return dy > 0 ? -1 : 1;
}

std::uint32_t vnc_usage_of_x11(int keycode) {
  const int evdev = keycode - 8;
  if (evdev < 0 || evdev >= int(kEvdevUsages.size()) || kEvdevUsages[std::size_t(evdev)] == 0) return 0;
  return kKeyboardPage | kEvdevUsages[std::size_t(evdev)];
}

std::uint32_t vnc_usage_of_key(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return kKeyboardPage | std::uint32_t(0x04 + (key - Qt::Key_A));
  if (key >= Qt::Key_1 && key <= Qt::Key_9) return kKeyboardPage | std::uint32_t(0x1E + (key - Qt::Key_1));
  switch (key) {
    case Qt::Key_0: return kKeyboardPage | 0x27;
    case Qt::Key_Return: return kKeyboardPage | 0x28;
    case Qt::Key_Escape: return kKeyboardPage | 0x29;
    case Qt::Key_Backspace: return kKeyboardPage | 0x2A;
    case Qt::Key_Tab: return kKeyboardPage | 0x2B;
    case Qt::Key_Space: return kKeyboardPage | 0x2C;
    case Qt::Key_Right: return kKeyboardPage | 0x4F;
    case Qt::Key_Left: return kKeyboardPage | 0x50;
    case Qt::Key_Down: return kKeyboardPage | 0x51;
    case Qt::Key_Up: return kKeyboardPage | 0x52;
    case Qt::Key_Control: return kKeyboardPage | 0xE0;
    case Qt::Key_Shift: return kKeyboardPage | 0xE1;
    case Qt::Key_Alt: return kKeyboardPage | 0xE2;
    case Qt::Key_Meta: return kKeyboardPage | 0xE3;
    default: return 0;
  }
}

int vnc_rate(std::uint32_t before, std::uint32_t now, qint64 ms) {
  if (ms <= 0) return 0;
  const std::uint32_t shown = now - before;  // wraps like the core's counter
  return int(std::llround(double(shown) / (double(ms) / 1000.0)));
}

void VncHardwareKeys::press(std::uint32_t usage, bool down, const std::optional<QString>& character) {
  connection_.sendKeyboardTyped(usage, down, character);
  if (!is_modifier(usage)) {
    if (down)
      held_.insert(usage);
    else
      held_.remove(usage);
    return;
  }
  // A Mac delivers no key-up for keys released while Command is down.
  if ((usage == kLeftGui || usage == kRightGui) && !down) {
    const QSet<std::uint32_t> held = std::exchange(held_, {});
    for (std::uint32_t each : held) connection_.sendKeyboard(each, false);
  }
}

void VncHardwareKeys::releaseAll() {
  held_.clear();
  connection_.releaseKeys();
}

VncSessionView::VncSessionView(QObject* parent) : QObject(parent) {
  poll_timer_.setInterval(kVncPollInterval);
  connect(&poll_timer_, &QTimer::timeout, this, &VncSessionView::poll);
  rate_clock_.start();
}

VncSessionView::~VncSessionView() {
  poll_timer_.stop();
  if (on_show_ && complete_) keep_awake(false);
  VncSessionTab* tab = tab_.data();
  if (tab != nullptr && connection_ && !tab->ending()) {
    tab->setEnding();
    run_detached(tab->stop(), "stopping a VNC session whose screen went");
  }
}

void VncSessionView::setTab(QObject* tab) {
  auto* session = qobject_cast<VncSessionTab*>(tab);
  if (session == tab_.data()) return;
  tab_ = session;
  connection_ = session != nullptr ? session->vncConnection() : nullptr;
  // Kept apart from the tab: the display is let sleep also after the tab went.
  api_ = session != nullptr ? &session->api() : nullptr;
  hardware_keys_.reset();
  if (connection_) hardware_keys_.emplace(*connection_);
  if (keys_ != nullptr) keys_->deleteLater();
  keys_ = connection_ ? new quick_share::RemoteKeys(std::shared_ptr<RemoteKeyboard>(connection_), this) : nullptr;
  emit tabChanged();
}

void VncSessionView::setOnShow(bool on) {
  if (on == on_show_) return;
  on_show_ = on;
  emit onShowChanged();
  if (!complete_) return;
  if (on)
    came_on_show();
  else
    went_behind();
}

VncConnection* VncSessionView::connection() const { return connection_.get(); }

double VncSessionView::aspectRatio() const {
  if (size_.width() < 1 || size_.height() < 1) return 16.0 / 9.0;
  return double(size_.width()) / double(size_.height());
}

void VncSessionView::setInfoOpen(bool open) {
  if (open == info_open_) return;
  info_open_ = open;
  emit changed();
}

void VncSessionView::setKeyboardOpen(bool open) {
  if (open == keyboard_open_) return;
  keyboard_open_ = open;
  emit changed();
}

QString VncSessionView::remoteName() const { return connection_ ? connection_->remoteName() : QString(); }

void VncSessionView::componentComplete() {
  complete_ = true;
  if (!connection_) return;
  if (on_show_) came_on_show();
  size_ = connection_->screenSize();
  waiting_ = connection_->waitingForPicture();
  poll_timer_.start();
  run_detached(watch_end(connection_), "watching a VNC session");
  emit changed();
}

void VncSessionView::came_on_show() {
  keep_awake(true);
  emit focusWanted();
}

void VncSessionView::went_behind() {
  keep_awake(false);
  setKeyboardOpen(false);
}

void VncSessionView::keep_awake(bool on) {
  if (api_ != nullptr) run_detached(keep_awake_logged(*api_, on), "keeping the display awake");
}

void VncSessionView::poll() {
  if (!on_show_ || !connection_) return;
  bool rebuild = false;
  const QSize size = connection_->screenSize();
  if (size != size_) {
    size_ = size;
    rebuild = true;
  }
  const bool waiting = connection_->waitingForPicture();
  if (waiting != waiting_) {
    waiting_ = waiting;
    rebuild = true;
  }
  const std::uint32_t serial = connection_->cursorSerial();
  if (serial != cursor_serial_) {
    cursor_serial_ = serial;
    const std::optional<VncCursor> shape = connection_->cursor();
    cursor_ = QImage();
    if (shape && shape->width > 0 && shape->height > 0 && shape->width <= kMaxCursorSide &&
        shape->height <= kMaxCursorSide && shape->pixels.size() == std::size_t(shape->width) * shape->height * 4) {
      cursor_ = QImage(reinterpret_cast<const uchar*>(shape->pixels.data()), int(shape->width), int(shape->height),
                       int(shape->width) * 4, QImage::Format_RGBA8888)
                    .copy();
    }
  }
  if (info_open_) {
    const std::uint32_t count = connection_->updatesShown();
    const int rate = vnc_rate(last_count_, count, rate_clock_.restart());
    last_count_ = count;
    if (rate != rate_) {
      rate_ = rate;
      rebuild = true;
    }
  }
  if (rebuild) emit changed();
}

void VncSessionView::pointer(int buttons, bool touch, double x, double y, double width, double height) {
  if (!connection_ || !(width > 0) || !(height > 0)) return;
  const std::uint8_t mask = touch ? (buttons != 0 ? 1 : 0) : vnc_buttons(Qt::MouseButtons(buttons));
  const double fx = std::clamp(x / width, 0.0, 1.0);
  const double fy = std::clamp(y / height, 0.0, 1.0);
  if (!std::isfinite(fx) || !std::isfinite(fy)) return;
  connection_->sendPointer(mask, fx, fy);
}

void VncSessionView::wheel(double pixelDeltaY, double angleDeltaY) {
  if (!connection_) return;
  // Upward deltas are positive here and negative in the step rule.
  const double dy = pixelDeltaY != 0 ? -pixelDeltaY : -angleDeltaY / 120.0 * kVncPixelsPerNotch;
  const int steps = vnc_wheel_steps(dy);
  if (steps != 0) connection_->sendWheel(steps);
}

void VncSessionView::key(int keycode, int qtKey, const QString& text, bool down) {
  if (!hardware_keys_) return;
  std::uint32_t usage = vnc_usage_of_x11(keycode);
  if (usage == 0) usage = vnc_usage_of_key(qtKey);
  if (usage == 0) return;
  std::optional<QString> character;
  if (!text.isEmpty() && text.at(0).isPrint()) character = text;
  hardware_keys_->press(usage, down, character);
}

void VncSessionView::focusChanged(bool focused) {
  if (!connection_) return;
  if (!focused && hardware_keys_) hardware_keys_->releaseAll();
  connection_->setKeyboardActive(focused);
}

void VncSessionView::lifecycle(bool resumed, bool focused) {
  if (!connection_) return;
  const bool active = resumed && focused;
  if (!active && hardware_keys_) hardware_keys_->releaseAll();
  connection_->setKeyboardActive(active);
}

void VncSessionView::surfaceGone() {
  if (connection_) connection_->setKeyboardActive(false);
}

void VncSessionView::nextLanguage() {
  if (connection_) connection_->nextLanguage();
}

void VncSessionView::end() {
  VncSessionTab* tab = sessionTab();
  if (tab == nullptr || tab->ending()) return;
  emit goHome();
  if (Remotes* remotes = tab->remotes()) {
    remotes->endTab(tab);
  } else {
    tab->setEnding();
    run_detached(tab->stop(), "stopping a VNC session");
  }
}

QCoro::Task<void> VncSessionView::watch_end(VncConnectionPtr connection) {
  QPointer<VncSessionView> self(this);
  QCoro::Task<std::optional<VncFailure>> ending = connection->waitUntilEnded();
  std::optional<VncFailure> failure;
  try {
    failure = co_await ending;
  } catch (const std::exception& error) {
    qWarning("nivor: a VNC session ended with an error: %s", error.what());
    failure = VncFailure::network;
  }
  if (!self) co_return;
  QPointer<VncSessionTab> tab = tab_;
  if (!tab || tab->ending() || connection_ != connection) co_return;
  tab->setEnding();
  const QString text = vnc_failure_text(failure.value_or(VncFailure::network));
  if (on_show_) emit goHome();
  emit message(text);
  if (tab && tab->remotes() != nullptr) tab->remotes()->remove(tab);
}

}  // namespace nivor::ui
