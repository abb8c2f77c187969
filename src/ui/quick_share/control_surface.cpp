/*
 * Turns Qt input events on the remote picture into input messages for the sharer's computer.
 * ControlSurface is the Qt item: it takes focus, accepts the events and passes positions with its
 * own size to ControlInput. ControlInput scales them, remembers the last buttons, spot, focus and
 * application state, and sends through the joining handle. The input exists only while the tab may
 * control, so every handler checks it first. Whenever it is dropped, close() runs before, to turn
 * the keyboard off on the session.
 */
#include "control_surface.h"

#include <QGuiApplication>
#include <QHoverEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>

#include "hid_keys.h"
#include "remotes.h"
#include "small_services.h"

namespace nivor::ui {

namespace {


std::int32_t scaled_step(double delta, WheelScale scale) {
  // std::round takes halves away from zero.
  const double step = std::round(delta * scale.factor);
  // Clamped while still a double, since converting an out-of-range double to an integer is
  // undefined. With factor 1.2 and limit 120, a delta of 53 gives 63.6 and so 64, while 200 gives
  // 240 and is cut to 120.
  return std::int32_t(std::clamp(step, -double(scale.limit), double(scale.limit)));
}

bool application_resumed() {
  const Qt::ApplicationState state = QGuiApplication::applicationState();
  return state == Qt::ApplicationActive;
}

}  // namespace

WheelScale wheel_scale(const QString& sharer_os) {
  if (sharer_os == u"macOS") return {12.0, 12000};
  if (sharer_os == u"Windows") return {1.2, 120};
  return {1.2, 12000};
}

std::pair<std::int32_t, std::int32_t> wheel_steps(QPointF delta, WheelScale scale) {
  // The vertical axis is negated and the horizontal one is not: with factor 1.2, a delta of (0,
  // 10) becomes (0, -12).
  return {scaled_step(delta.x(), scale), scaled_step(-delta.y(), scale)};
}

bool sharer_has_keyboard(const QString& sharer_os) { return sharer_os == u"Windows" || sharer_os == u"macOS"; }

// ---- ControlInput

ControlInput::ControlInput(std::shared_ptr<JoiningHandle> session, bool sharer_has_keyboard, WheelScale scale,
                           bool resumed)
    : session_(std::move(session)), has_keyboard_(sharer_has_keyboard), scale_(scale), resumed_(resumed) {}

std::optional<QPointF> ControlInput::fraction(QPointF at, QSizeF size) const {
  // Written as a negated comparison so that NaN is turned away along with zero and negative sizes,
  // before the divisions below.
  if (!(size.width() > 0) || !(size.height() > 0)) return std::nullopt;
  // Positions outside the item are pinned to its edge, as in a drag that leaves it: x 150 on a
  // width of 100 gives 1.0.
  return QPointF(std::clamp(at.x() / size.width(), 0.0, 1.0), std::clamp(at.y() / size.height(), 0.0, 1.0));
}

// Takes the full set of buttons held now, not the one that changed, and finds presses and releases
// by comparing it with the set from the last call.
void ControlInput::mouse(int buttons, QPointF at, QSizeF size) {
  const std::optional<QPointF> where = fraction(at, size);
  if (!where) return;
  const float x = float(where->x());
  const float y = float(where->y());
  constexpr struct {
    int bit;
    PointerButton button;
  } kButtons[] = {{1, PointerButton::left}, {2, PointerButton::right}, {4, PointerButton::middle}};
  const int known = 1 | 2 | 4;
  const std::pair spot{x, y};
  // Only the three known buttons count, so an extra button held down neither sends a press nor
  // hides a move.
  if ((buttons & known) == (buttons_ & known)) {
    // The window repeats hover events for a pointer at rest whenever the
    // picture under it changes; each move would pull the sharer's own
    // pointer back here, so a person there could not reach anything.
    if (spot == sent_) return;
    sent_ = spot;
    session_->sendMouseMove(x, y);
    return;
  }
  for (const auto& each : kButtons) {
    const bool now = (buttons & each.bit) != 0;
    // Going from 1 to 3 sends one press of the right button; going from 3 to 0 sends two releases.
    // The position travels with the button, so no separate move is needed. buttons_ is updated
    // after the loop because each pass compares with the old set.
    if (now != ((buttons_ & each.bit) != 0)) session_->sendMouseButton(each.button, now, x, y);
  }
  buttons_ = buttons & known;
  sent_ = spot;
}

void ControlInput::touch(TouchKind kind, QPointF at, QSizeF size) {
  const std::optional<QPointF> where = fraction(at, size);
  if (!where) return;
  session_->sendTouch(kind, float(where->x()), float(where->y()));
}

void ControlInput::wheel(QPointF delta) {
  const auto [dx, dy] = wheel_steps(delta, scale_);
  session_->sendWheel(dx, dy);
}

bool ControlInput::key(std::uint32_t x_keycode, bool down) {
  const std::uint32_t usage = hid_usage_of_x_keycode(x_keycode);
  // Usage 0 marks a keycode with no counterpart; nothing is sent and the caller learns that the
  // key was not used.
  if (usage == 0) return false;
  session_->sendKeyboard(usage, down);
  return true;
}

void ControlInput::focus(bool has_focus) {
  // Kept as well as sent, because lifecycle() needs it to restore the keyboard when the
  // application becomes active again.
  focus_ = has_focus;
  session_->setKeyboardActive(has_focus);
}

void ControlInput::lifecycle(bool resumed, Clock::time_point now) {
  // Only the step from not resumed to resumed sets the time. A repeated resumed report would
  // otherwise keep extending the quiet period in language_changed().
  if (resumed && !resumed_) resumed_at_ = now;
  resumed_ = resumed;
  session_->setKeyboardActive(resumed_ && focus_);
}

void ControlInput::language_changed(Clock::time_point now) {
  if (!has_keyboard_ || !resumed_ || !focus_) return;
  // A language change reported just after the application returns is not passed on. resumed_at_
  // stays empty until the first return, so an input created in an active application has no quiet
  // period.
  if (resumed_at_ && now - *resumed_at_ < kLanguageQuietAfterResume) return;
  session_->sendKey(SystemKey::next_language);
}

void ControlInput::close() { session_->setKeyboardActive(false); }

// ---- ControlSurface

ControlSurface::ControlSurface(QQuickItem* parent) : QQuickItem(parent) {
  setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton | Qt::MiddleButton);
  setAcceptHoverEvents(true);
  setAcceptTouchEvents(true);
  setFlag(ItemAcceptsInputMethod, false);
  setActiveFocusOnTab(false);
}

ControlSurface::~ControlSurface() {
  if (input_) input_->close();
}

SessionTab* ControlSurface::tab() const { return tab_; }

void ControlSurface::set_tab(SessionTab* session) {
  if (session == tab_) return;
  // The old session's keyboard is turned off while its input still exists. The reset also matters
  // when the new tab cannot be controlled: make_input() then returns early and must not leave the
  // old input in place.
  if (input_) input_->close();
  input_.reset();
  tab_ = session;
  // A tab set while QML is still building the item waits for componentComplete(), which makes the
  // input itself.
  if (isComponentComplete()) make_input();
  emit tab_changed();
}

void ControlSurface::componentComplete() {
  QQuickItem::componentComplete();
  make_input();
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (input_) input_->lifecycle(state == Qt::ApplicationActive, ControlInput::Clock::now());
  });
  if (DeviceLanguage* language = DeviceLanguage::current()) {
    connect(language, &DeviceLanguage::changed, this, [this] {
      if (input_) input_->language_changed(ControlInput::Clock::now());
    });
  }
}

void ControlSurface::make_input() {
  // Without a tab that may be controlled input_ stays null, and the surface accepts events but
  // sends nothing.
  if (!tab_ || !tab_->canControl()) return;
  const QString os = QString::fromStdString(tab_->sharer().operating_system);
  input_ = std::make_unique<ControlInput>(tab_->joining(), sharer_has_keyboard(os), wheel_scale(os),
                                          application_resumed());
  // Focus gained before the input existed went by in itemChange() with nobody to tell, so it is
  // made up for here.
  if (hasActiveFocus()) input_->focus(true);
}

bool ControlSurface::event(QEvent* event) {
  // While the remote screen has the focus no shortcut acts on this
  // computer's own screens.
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  return QQuickItem::event(event);
}

void ControlSurface::mousePressEvent(QMouseEvent* event) {
  forceActiveFocus(Qt::MouseFocusReason);
  if (input_) input_->mouse(int(event->buttons()), event->position(), size());
  event->accept();
}

void ControlSurface::mouseMoveEvent(QMouseEvent* event) {
  if (input_) input_->mouse(int(event->buttons()), event->position(), size());
  event->accept();
}

void ControlSurface::mouseReleaseEvent(QMouseEvent* event) {
  if (input_) input_->mouse(int(event->buttons()), event->position(), size());
  event->accept();
}

void ControlSurface::hoverMoveEvent(QHoverEvent* event) {
  // Hover means no button is held, so 0 is passed. If a release was missed, the comparison in
  // mouse() sends it now.
  if (input_) input_->mouse(0, event->position(), size());
  event->accept();
}

void ControlSurface::touchEvent(QTouchEvent* event) {
  if (event->type() == QEvent::TouchBegin) forceActiveFocus(Qt::MouseFocusReason);
  for (const QEventPoint& point : event->points()) {
    TouchKind kind = TouchKind::move;
    switch (point.state()) {
      case QEventPoint::Pressed: kind = TouchKind::down; break;
      case QEventPoint::Released: kind = TouchKind::up; break;
      // One event carries all touch points, including those that did not move; these are skipped
      // so they do not repeat their position.
      case QEventPoint::Stationary: continue;
      default: kind = event->type() == QEvent::TouchCancel ? TouchKind::cancel : TouchKind::move; break;
    }
    if (input_) input_->touch(kind, point.position(), size());
  }
  event->accept();
}

void ControlSurface::touchUngrabEvent() {
  // An ungrab brings no position, so the cancel is sent at the top left corner, fraction (0, 0).
  // On an item without a size, touch() drops it.
  if (input_) input_->touch(TouchKind::cancel, QPointF(), size());
}

void ControlSurface::wheelEvent(QWheelEvent* event) {
  // Accepted here, so the scrolling picture around does not also scroll.
  event->accept();
  if (!input_) return;
  QPointF delta = event->pixelDelta();
  // Devices without pixel deltas report angles in eighths of a degree, 120 to a usual notch. An
  // angle of 240 therefore becomes two times kWheelNotchPixels, and finer wheels give fractions of
  // it.
  if (delta.isNull()) delta = QPointF(event->angleDelta()) / 120.0 * kWheelNotchPixels;
  input_->wheel(delta);
}

void ControlSurface::keyPressEvent(QKeyEvent* event) {
  // A held key repeats its down.
  if (input_) input_->key(event->nativeScanCode(), true);
  event->accept();
}

void ControlSurface::keyReleaseEvent(QKeyEvent* event) {
  // X reports a held key as releases and presses; only the last is real.
  if (input_ && !event->isAutoRepeat()) input_->key(event->nativeScanCode(), false);
  event->accept();
}

void ControlSurface::itemChange(ItemChange change, const ItemChangeData& value) {
  // The value already holds the new focus state. The base class still gets every change
  // afterwards, as QQuickItem has its own work to do on them.
  if (change == ItemActiveFocusHasChanged && input_) input_->focus(value.boolValue);
  QQuickItem::itemChange(change, value);
}

}  // namespace nivor::ui
