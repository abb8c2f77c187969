/*
 * Tells whether a window can be seen, combining Qt's own window state with the X server's
 * visibility reports. CoverWatch keeps a separate X connection and a map from window id to
 * covered; the socket notifier runs drain(), which updates the map and emits changed().
 * WindowSight reruns update() on that signal and on its window's own signals, and emits
 * seen_changed() when the answer flips. A window has to be followed before covered() can say
 * anything but false, so update() calls the two in that order.
 */
#include "window_sight.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace nivor::ui {

std::unique_ptr<CoverWatch> CoverWatch::open(const QString& display) {
  const QByteArray name = display.toLocal8Bit();
  xcb_connection_t* connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr);
  // xcb_connect returns an object even when it fails, so the error is asked for separately and the
  // failed connection still has to be disconnected.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::unique_ptr<CoverWatch>(new CoverWatch(connection));
}

CoverWatch* CoverWatch::shared() {
  static QPointer<CoverWatch> watch;
  static bool tried = false;
  // One attempt is made per process. After a failure, or once the application has deleted the
  // watch, the QPointer is null and callers get null instead of a second connection.
  if (watch || tried) return watch;
  tried = true;
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  std::unique_ptr<CoverWatch> opened = open();
  if (!opened) return nullptr;
  // Goes with the application, before its event dispatcher.
  opened->setParent(QCoreApplication::instance());
  watch = opened.release();
  return watch;
}

CoverWatch::CoverWatch(xcb_connection_t* connection)
    : connection_(connection), notifier_(xcb_get_file_descriptor(connection), QSocketNotifier::Read) {
  connect(&notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
}

CoverWatch::~CoverWatch() {
  // The notifier stops before the disconnect closes the descriptor it watches.
  notifier_.setEnabled(false);
  xcb_disconnect(connection_);
}

void CoverWatch::follow(std::uint32_t window) {
  if (window == 0 || covered_.contains(window)) return;
  // A window that is gone answers with an error, which drain() drops.
  const std::uint32_t mask = XCB_EVENT_MASK_VISIBILITY_CHANGE;
  xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
  // xcb only buffers the request, and without the flush it could wait there with no event ever
  // coming back.
  xcb_flush(connection_);
  covered_[window] = false;
}

bool CoverWatch::covered(std::uint32_t window) const {
  const auto found = covered_.find(window);
  return found != covered_.end() && found->second;
}

void CoverWatch::drain() {
  bool any = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    // The top bit of response_type marks events sent by another client; masking with 0x7f leaves
    // the plain event code.
    if ((event->response_type & 0x7f) == XCB_VISIBILITY_NOTIFY) {
      const auto* visibility = reinterpret_cast<const xcb_visibility_notify_event_t*>(event);
      const auto found = covered_.find(visibility->window);
      const bool covered = visibility->state == XCB_VISIBILITY_FULLY_OBSCURED;
      if (found != covered_.end() && found->second != covered) {
        found->second = covered;
        any = true;
      }
    }
    std::free(event);
  }
  if (xcb_connection_has_error(connection_)) {
    // Nothing more will come: every window counts as uncovered again.
    notifier_.setEnabled(false);
    for (auto& [window, covered] : covered_) {
      if (covered) any = true;
      covered = false;
    }
  }
  if (any) emit changed();
}

WindowSight::WindowSight(QObject* parent) : QObject(parent) { use_watch(CoverWatch::shared()); }

void WindowSight::use_watch(CoverWatch* watch) {
  if (watch_) disconnect(watch_, nullptr, this, nullptr);
  watch_ = watch;
  if (watch_) connect(watch_, &CoverWatch::changed, this, &WindowSight::update);
  update();
}

void WindowSight::set_window(QWindow* window) {
  if (window == window_) return;
  if (window_) disconnect(window_, nullptr, this, nullptr);
  window_ = window;
  if (window_) {
    connect(window_, &QWindow::visibilityChanged, this, &WindowSight::update);
    // QObject clears its QPointers before it emits destroyed, so update() finds window_ null here
    // and seen turns false.
    connect(window_, &QObject::destroyed, this, &WindowSight::update);
  }
  update();
  emit window_changed();
}

void WindowSight::update() {
  bool seen = window_ && window_->isVisible() && window_->visibility() != QWindow::Minimized;
  // Only a window that has its X window asks for its id: asking makes one.
  if (seen && watch_ && window_->handle() != nullptr) {
    const auto id = static_cast<std::uint32_t>(window_->winId());
    watch_->follow(id);
    seen = !watch_->covered(id);
  }
  if (seen == seen_) return;
  seen_ = seen;
  emit seen_changed();
}

}  // namespace nivor::ui
