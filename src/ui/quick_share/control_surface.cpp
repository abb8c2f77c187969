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

#include "remotes.h"
#include "small_services.h"

namespace nivor::ui {

namespace {

constexpr std::uint32_t kKeyboardPage = 0x7 << 16;
constexpr std::uint32_t kXKeycodeOffset = 8;

struct KeyPair {
  std::uint16_t evdev;
  std::uint8_t usage;
};

// Linux input key codes and the keyboard-page usages of the same keys.
constexpr KeyPair kKeyPairs[] = {
    {30, 0x04},  {48, 0x05},  {46, 0x06},  {32, 0x07},  {18, 0x08},  {33, 0x09},  {34, 0x0A},  {35, 0x0B},
    {23, 0x0C},  {36, 0x0D},  {37, 0x0E},  {38, 0x0F},  {50, 0x10},  {49, 0x11},  {24, 0x12},  {25, 0x13},
    {16, 0x14},  {19, 0x15},  {31, 0x16},  {20, 0x17},  {22, 0x18},  {47, 0x19},  {17, 0x1A},  {45, 0x1B},
    {21, 0x1C},  {44, 0x1D},  {2, 0x1E},   {3, 0x1F},   {4, 0x20},   {5, 0x21},   {6, 0x22},   {7, 0x23},
    {8, 0x24},   {9, 0x25},   {10, 0x26},  {11, 0x27},  {28, 0x28},  {1, 0x29},   {14, 0x2A},  {15, 0x2B},
    {57, 0x2C},  {12, 0x2D},  {13, 0x2E},  {26, 0x2F},  {27, 0x30},  {43, 0x31},  {39, 0x33},  {40, 0x34},
    {41, 0x35},  {51, 0x36},  {52, 0x37},  {53, 0x38},  {58, 0x39},  {59, 0x3A},  {60, 0x3B},  {61, 0x3C},
    {62, 0x3D},  {63, 0x3E},  {64, 0x3F},  {65, 0x40},  {66, 0x41},  {67, 0x42},  {68, 0x43},  {87, 0x44},
    {88, 0x45},  {99, 0x46},  {70, 0x47},  {119, 0x48}, {110, 0x49}, {102, 0x4A}, {104, 0x4B}, {111, 0x4C},
    {107, 0x4D}, {109, 0x4E}, {106, 0x4F}, {105, 0x50}, {108, 0x51}, {103, 0x52}, {69, 0x53},  {98, 0x54},
    {55, 0x55},  {74, 0x56},  {78, 0x57},  {96, 0x58},  {79, 0x59},  {80, 0x5A},  {81, 0x5B},  {75, 0x5C},
    {76, 0x5D},  {77, 0x5E},  {71, 0x5F},  {72, 0x60},  {73, 0x61},  {82, 0x62},  {83, 0x63},  {86, 0x64},
    {127, 0x65}, {116, 0x66}, {117, 0x67}, {183, 0x68}, {184, 0x69}, {185, 0x6A}, {186, 0x6B}, {187, 0x6C},
    {188, 0x6D}, {189, 0x6E}, {190, 0x6F}, {191, 0x70}, {192, 0x71}, {193, 0x72}, {194, 0x73}, {138, 0x75},
    {113, 0x7F}, {115, 0x80}, {114, 0x81}, {121, 0x85}, {89, 0x87},  {93, 0x88},  {124, 0x89}, {92, 0x8A},
    {94, 0x8B},  {122, 0x90}, {123, 0x91}, {29, 0xE0},  {42, 0xE1},  {56, 0xE2},  {125, 0xE3}, {97, 0xE4},
    {54, 0xE5},  {100, 0xE6}, {126, 0xE7},
};

constexpr std::size_t kEvdevCodes = 256;

constexpr std::array<std::uint8_t, kEvdevCodes> evdev_table() {
  std::array<std::uint8_t, kEvdevCodes> table{};
  for (const KeyPair& pair : kKeyPairs) table[pair.evdev] = pair.usage;
  return table;
}
constexpr std::array<std::uint8_t, kEvdevCodes> kEvdevToUsage = evdev_table();

std::int32_t scaled_step(double delta, WheelScale scale) {
  // std::round takes halves away from zero.
  const double step = std::round(delta * scale.factor);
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
  return {scaled_step(delta.x(), scale), scaled_step(-delta.y(), scale)};
}

bool sharer_has_keyboard(const QString& sharer_os) { return sharer_os == u"Windows" || sharer_os == u"macOS"; }

std::uint32_t hid_usage_of_evdev(std::uint32_t code) {
  if (code >= kEvdevCodes || kEvdevToUsage[code] == 0) return 0;
  return kKeyboardPage | kEvdevToUsage[code];
}

std::uint32_t hid_usage_of_x_keycode(std::uint32_t keycode) {
  if (keycode < kXKeycodeOffset) return 0;
  return hid_usage_of_evdev(keycode - kXKeycodeOffset);
}

// ---- ControlInput

ControlInput::ControlInput(std::shared_ptr<JoiningHandle> session, bool sharer_has_keyboard, WheelScale scale,
                           bool resumed)
    : session_(std::move(session)), has_keyboard_(sharer_has_keyboard), scale_(scale), resumed_(resumed) {}

std::optional<QPointF> ControlInput::fraction(QPointF at, QSizeF size) const {
  if (!(size.width() > 0) || !(size.height() > 0)) return std::nullopt;
  return QPointF(std::clamp(at.x() / size.width(), 0.0, 1.0), std::clamp(at.y() / size.height(), 0.0, 1.0));
}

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
  if ((buttons & known) == (buttons_ & known)) {
    session_->sendMouseMove(x, y);
    return;
  }
  for (const auto& each : kButtons) {
    const bool now = (buttons & each.bit) != 0;
    if (now != ((buttons_ & each.bit) != 0)) session_->sendMouseButton(each.button, now, x, y);
  }
  buttons_ = buttons & known;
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
  if (usage == 0) return false;
  session_->sendKeyboard(usage, down);
  return true;
}

void ControlInput::focus(bool has_focus) {
  focus_ = has_focus;
  session_->setKeyboardActive(has_focus);
}

void ControlInput::lifecycle(bool resumed, Clock::time_point now) {
  if (resumed && !resumed_) resumed_at_ = now;
  resumed_ = resumed;
  session_->setKeyboardActive(resumed_ && focus_);
}

void ControlInput::language_changed(Clock::time_point now) {
  if (!has_keyboard_ || !resumed_ || !focus_) return;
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

QObject* ControlSurface::tab() const { return tab_; }

void ControlSurface::set_tab(QObject* tab) {
  auto* session = qobject_cast<SessionTab*>(tab);
  if (session == tab_) return;
  if (input_) input_->close();
  input_.reset();
  tab_ = session;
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
  if (!tab_ || !tab_->canControl()) return;
  const QString os = QString::fromStdString(tab_->sharer().operating_system);
  input_ = std::make_unique<ControlInput>(tab_->joining(), sharer_has_keyboard(os), wheel_scale(os),
                                          application_resumed());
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
      case QEventPoint::Stationary: continue;
      default: kind = event->type() == QEvent::TouchCancel ? TouchKind::cancel : TouchKind::move; break;
    }
    if (input_) input_->touch(kind, point.position(), size());
  }
  event->accept();
}

void ControlSurface::touchUngrabEvent() {
  if (input_) input_->touch(TouchKind::cancel, QPointF(), size());
}

void ControlSurface::wheelEvent(QWheelEvent* event) {
  // Accepted here, so the scrolling picture around does not also scroll.
  event->accept();
  if (!input_) return;
  QPointF delta = event->pixelDelta();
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
  if (change == ItemActiveFocusHasChanged && input_) input_->focus(value.boolValue);
  QQuickItem::itemChange(change, value);
}

}  // namespace nivor::ui
