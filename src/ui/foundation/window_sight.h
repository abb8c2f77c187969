#pragma once

// Whether anyone can see a window: shown, not minimised, and not wholly
// under other windows. Clocks and counters that only change what the window
// shows tick while it is seen, and catch up when it comes back into sight.

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <map>
#include <memory>

struct xcb_connection_t;

namespace nivor::ui {

// Follows X's visibility events for windows. It has an X connection of its
// own: the event mask it selects is its own, and the toolkit, which resets
// the mask of its connection when a window's flags change, cannot drop it.
class CoverWatch : public QObject {
  Q_OBJECT

 public:
  // A watch on `display` (empty: $DISPLAY); null when it cannot be reached.
  static std::unique_ptr<CoverWatch> open(const QString& display = {});
  // The application's watch, made on first use; null when the windows are
  // not on X.
  static CoverWatch* shared();

  ~CoverWatch() override;

  // Starts following `window`; until X reports a change it counts as not
  // covered.
  void follow(std::uint32_t window);
  // Wholly under other windows, as last reported.
  bool covered(std::uint32_t window) const;

 signals:
  void changed();

 private:
  explicit CoverWatch(xcb_connection_t* connection);
  void drain();

  xcb_connection_t* connection_;
  QSocketNotifier notifier_;
  std::map<std::uint32_t, bool> covered_;
};

class WindowSight : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QWindow* window READ window WRITE set_window NOTIFY window_changed)
  Q_PROPERTY(bool seen READ seen NOTIFY seen_changed)

 public:
  explicit WindowSight(QObject* parent = nullptr);

  QWindow* window() const { return window_; }
  void set_window(QWindow* window);
  bool seen() const { return seen_; }

  // Follows `watch` instead of the application's (tests).
  void use_watch(CoverWatch* watch);

 signals:
  void window_changed();
  void seen_changed();

 private:
  void update();

  QPointer<QWindow> window_;
  QPointer<CoverWatch> watch_;
  bool seen_ = false;
};

}  // namespace nivor::ui
