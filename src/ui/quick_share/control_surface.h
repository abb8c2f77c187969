#pragma once

// The control surface over a joined session's picture: this computer's
// mouse, touch, wheel and keys become the session's input, the sharer's
// keyboard language follows this computer's, and the session hears whether
// the keyboard is in use so that no key stays held on the sharer.

#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QSizeF>
#include <QString>
#include <QtQmlIntegration>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "joining.h"

namespace nivor::ui {

class SessionTab;

// A wheel notch (120 eighths of a degree) counts as this many logical
// pixels: with the Windows factor it is exactly one Windows wheel step.
inline constexpr double kWheelNotchPixels = 100;
// A keyboard-language change this soon after the application came to the
// foreground is the system's own doing, not the user's.
inline constexpr std::chrono::microseconds kLanguageQuietAfterResume{500'000};

// How a sharer's system scales wheel steps.
struct WheelScale {
  double factor = 1.2;
  std::int32_t limit = 12000;
  friend bool operator==(const WheelScale&, const WheelScale&) = default;
};
WheelScale wheel_scale(const QString& sharer_os);
// A wheel delta in logical pixels as the session's steps: scaled, rounded
// half away from zero and limited; the vertical sign is inverted.
std::pair<std::int32_t, std::int32_t> wheel_steps(QPointF delta, WheelScale scale);
// Whether keys mean anything to the sharer ("Windows" or "macOS").
bool sharer_has_keyboard(const QString& sharer_os);


// What the surface makes of its events, apart from the events themselves.
class ControlInput {
 public:
  using Clock = std::chrono::steady_clock;

  ControlInput(std::shared_ptr<JoiningHandle> session, bool sharer_has_keyboard, WheelScale scale, bool resumed);

  // A mouse event with the buttons held after it (Qt's bits: 1 left, 2
  // right, 4 middle), at `at` in a surface of `size`.
  void mouse(int buttons, QPointF at, QSizeF size);
  void touch(TouchKind kind, QPointF at, QSizeF size);
  void wheel(QPointF delta);
  // A key of this computer by its X keycode; false when it has no usage.
  bool key(std::uint32_t x_keycode, bool down);
  void focus(bool has_focus);
  void lifecycle(bool resumed, Clock::time_point now);
  void language_changed(Clock::time_point now);
  // The surface goes away.
  void close();

  bool has_focus() const { return focus_; }

 private:
  std::optional<QPointF> fraction(QPointF at, QSizeF size) const;

  std::shared_ptr<JoiningHandle> session_;
  bool has_keyboard_;
  WheelScale scale_;
  int buttons_ = 0;
  // Where the pointer was last sent, as fractions of the picture.
  std::optional<std::pair<float, float>> sent_;
  bool resumed_;
  bool focus_ = false;
  std::optional<Clock::time_point> resumed_at_;
};

// The item that lies exactly over the picture box.
class ControlSurface : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(nivor::ui::SessionTab* tab READ tab WRITE set_tab NOTIFY tab_changed)

 public:
  explicit ControlSurface(QQuickItem* parent = nullptr);
  ~ControlSurface() override;

  SessionTab* tab() const;
  void set_tab(SessionTab* tab);

 signals:
  void tab_changed();

 protected:
  void componentComplete() override;
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hoverMoveEvent(QHoverEvent* event) override;
  void touchEvent(QTouchEvent* event) override;
  void touchUngrabEvent() override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void make_input();

  QPointer<SessionTab> tab_;
  std::unique_ptr<ControlInput> input_;
};

}  // namespace nivor::ui
