/*
 * Drives the screen of one VNC session: it sends pointer, wheel and key input to the connection
 * and polls it for size, cursor and update rate. The tab has to be set before componentComplete,
 * which starts both the poll timer and the coroutine that waits for the session's end. Being on
 * show decides whether the display is kept awake and whether polling does any work. A session can
 * finish through end(), the destructor or watch_end, and the tab's ending flag keeps them from
 * finishing it twice.
 */
#include "vnc_session_view.h"

#include <QtDebug>

#include <algorithm>
#include <array>
#include <cmath>

#include "hid_keys.h"
#include "quick_share_api.h"
#include "vnc_texts.h"

namespace nivor::ui {

namespace {

// USB HID usages: keyboard page 0x07 in the high half, the key in the low half. E0 to E7 are the
// eight modifiers.
constexpr std::uint32_t kFirstModifier = 0x700E0;
constexpr std::uint32_t kLastModifier = 0x700E7;
constexpr std::uint32_t kLeftGui = 0x700E3;
constexpr std::uint32_t kRightGui = 0x700E7;
// Cursor pictures beyond this side are not kept (the core sends at most 512).
constexpr std::uint32_t kMaxCursorSide = 512;


bool is_modifier(std::uint32_t usage) { return usage >= kFirstModifier && usage <= kLastModifier; }

// Runs detached, so a failure is logged here and goes no further.
QCoro::Task<void> keep_awake_logged(VncApi& api, bool on) {
  try {
    QCoro::Task<void> asking = api.keepAwake(on);
    co_await asking;
  } catch (const std::exception& error) {
    qWarning("nivor: keeping the display awake failed: %s", error.what());
  }
}

}  // namespace

// Left and right held together give 1 + 4 = 5. Other buttons are dropped.
std::uint8_t vnc_buttons(Qt::MouseButtons buttons) {
  std::uint8_t mask = 0;
  if (buttons & Qt::LeftButton) mask |= 1;
  if (buttons & Qt::MiddleButton) mask |= 2;
  if (buttons & Qt::RightButton) mask |= 4;
  return mask;
}

// The sign flips: dy 120 gives -3. A small move still counts as one step: dy 10 scales to -0.25,
// rounds to 0 and becomes -1. The clamp keeps the conversion to int in range.
int vnc_wheel_steps(double dy) {
  if (dy == 0 || !std::isfinite(dy)) return 0;
  // std::round rounds halves away from zero.
  const double scaled = std::clamp(-dy * 0.025, -1e6, 1e6);
  const int steps = int(std::round(scaled));
  if (steps != 0) return steps;
  return dy > 0 ? -1 : 1;
}

// 50 updates in 2000 ms give 25. A span of zero or less gives 0 and avoids the division.
int vnc_rate(std::uint32_t before, std::uint32_t now, qint64 ms) {
  if (ms <= 0) return 0;
  const std::uint32_t shown = now - before;  // wraps like the core's counter
  return int(std::llround(double(shown) / (double(ms) / 1000.0)));
}

// Keeps the non-modifier keys that are down, so that releasing Command can lift them. After
// Command+C with no key-up for C, the Command release sends that key-up.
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

// Forgets the held keys too, or a later Command release would send their key-ups again.
void VncHardwareKeys::releaseAll() {
  held_.clear();
  connection_.releaseKeys();
}

VncSessionView::VncSessionView(QObject* parent) : ScreenModel(parent) {
  poll_timer_.setInterval(kVncPollInterval);
  connect(&poll_timer_, &QTimer::timeout, this, &VncSessionView::poll);
  rate_clock_.start();
}

// A tab that is not ending yet is marked before its stop starts, so other paths that test ending()
// leave it alone.
VncSessionView::~VncSessionView() {
  poll_timer_.stop();
  if (on_show_ && complete_) keep_awake(false);
  VncSessionTab* tab = tab_.data();
  if (tab != nullptr && connection_ && !tab->ending()) {
    tab->setEnding();
    run_detached(tab->stop(), "stopping a VNC session whose screen went");
  }
}

void VncSessionView::setTab(VncSessionTab* session) {
  if (session == tab_.data()) return;
  tab_ = session;
  connection_ = session != nullptr ? session->vncConnection() : nullptr;
  // Kept apart from the tab: the display is let sleep also after the tab went.
  api_ = session != nullptr ? &session->api() : nullptr;
  // Made anew for each connection, so keys held in the old session are not released in the new
  // one.
  hardware_keys_.reset();
  if (connection_) hardware_keys_.emplace(*connection_);
  // The old object stays valid while tabChanged goes out and is deleted later by the event loop.
  if (keys_ != nullptr) keys_->deleteLater();
  keys_ = connection_ ? new quick_share::RemoteKeys(std::shared_ptr<RemoteKeyboard>(connection_), this) : nullptr;
  emit tabChanged();
}

// Before completion this only records the state; componentComplete then acts on it.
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

// Falls back to 16:9 until a real size is known, which also avoids dividing by zero.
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

// The coroutine takes the api and not the view, so a request made in the destructor can outlast
// the view.
void VncSessionView::keep_awake(bool on) {
  if (api_ != nullptr) run_detached(keep_awake_logged(*api_, on), "keeping the display awake");
}

// Collects the differences and emits changed at most once per tick. Does nothing while the tab is
// behind.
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
  // The cursor picture is fetched only when its serial moves.
  const std::uint32_t serial = connection_->cursorSerial();
  if (serial != cursor_serial_) {
    cursor_serial_ = serial;
    const std::optional<VncCursor> shape = connection_->cursor();
    cursor_ = QImage();
    // The byte count must match exactly, since QImage reads the buffer unchecked: 32 by 32 needs
    // 4096 bytes.
    if (shape && shape->width > 0 && shape->height > 0 && shape->width <= kMaxCursorSide &&
        shape->height <= kMaxCursorSide && shape->pixels.size() == std::size_t(shape->width) * shape->height * 4) {
      // QImage only wraps the pixels, which go away with shape, hence the deep copy.
      cursor_ = QImage(reinterpret_cast<const uchar*>(shape->pixels.data()), int(shape->width), int(shape->height),
                       int(shape->width) * 4, QImage::Format_RGBA8888)
                    .copy();
    }
  }
  // Count and clock both rest while the panel is closed, so the first rate after reopening is the
  // average since the last measurement.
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

// Positions become fractions of the view: x 300 in a width of 200 is held at 1.0. Any touch counts
// as the left button.
void VncSessionView::pointer(int buttons, bool touch, double x, double y, double width, double height) {
  if (!connection_ || !(width > 0) || !(height > 0)) return;
  const std::uint8_t mask = touch ? (buttons != 0 ? 1 : 0) : vnc_buttons(Qt::MouseButtons(buttons));
  const double fx = std::clamp(x / width, 0.0, 1.0);
  const double fy = std::clamp(y / height, 0.0, 1.0);
  // A NaN passes through std::clamp, so it is caught here.
  if (!std::isfinite(fx) || !std::isfinite(fy)) return;
  connection_->sendPointer(mask, fx, fy);
}

// A pixel delta wins over the angle, where 120 units make one notch.
void VncSessionView::wheel(double pixelDeltaY, double angleDeltaY) {
  if (!connection_) return;
  // Upward deltas are positive here and negative in the step rule.
  const double dy = pixelDeltaY != 0 ? -pixelDeltaY : -angleDeltaY / 120.0 * kVncPixelsPerNotch;
  const int steps = vnc_wheel_steps(dy);
  if (steps != 0) connection_->sendWheel(steps);
}

void VncSessionView::key(int keycode, int qtKey, const QString& text, bool down) {
  if (!hardware_keys_) return;
  // The physical key code is tried first, then the Qt key; a key unknown to both is dropped.
  std::uint32_t usage = keycode > 0 ? hid_usage_of_x_keycode(std::uint32_t(keycode)) : 0;
  if (usage == 0) usage = hid_usage_of_qt_key(qtKey);
  if (usage == 0) return;
  std::optional<QString> character;
  // Control characters, such as the carriage return of Enter, are not passed as typed text.
  if (!text.isEmpty() && text.at(0).isPrint()) character = text;
  hardware_keys_->press(usage, down, character);
}

void VncSessionView::focusChanged(bool focused) {
  if (!connection_) return;
  // The key-ups may go to another window once focus is lost, so held keys are lifted now.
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
  // With no Remotes left to end the tab, it is marked and stopped directly.
  if (Remotes* remotes = tab->remotes()) {
    remotes->endTab(tab);
  } else {
    tab->setEnding();
    run_detached(tab->stop(), "stopping a VNC session");
  }
}

// Takes the connection by value, which keeps it alive across the wait even if the view or its tab
// goes.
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
  // Stays quiet if the session is already being ended elsewhere or the view now shows another
  // connection.
  if (!tab || tab->ending() || connection_ != connection) co_return;
  // Set before goHome, whose handlers may reach end() or the destructor.
  tab->setEnding();
  const QString text = vnc_failure_text(failure.value_or(VncFailure::network));
  if (on_show_) emit goHome();
  say(text);
  // The tab is tested again because those handlers may have deleted it.
  if (tab && tab->remotes() != nullptr) tab->remotes()->remove(tab);
}

}  // namespace nivor::ui
