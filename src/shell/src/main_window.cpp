/*
 * Wraps the application's Qt Quick window and translates between Qt's window calls and the
 * controller. State changes and close events go to the controller when one is set, and drag events
 * go first to the drop handler. Geometry is exchanged as outer frames, while Qt itself sets the
 * client area.
 */
#include "nivor/shell/main_window.h"

#include <QGuiApplication>
#include <QScreen>

namespace nivor::shell {

namespace {
constexpr QSize kInitialSize{1024, 700};
constexpr QSize kMinimumSize{480, 360};
}  // namespace

MainWindow::MainWindow() {
  setTitle(QStringLiteral("Nivor"));
  resize(kInitialSize);
  setMinimumSize(kMinimumSize);
  setColor(QColor(0x20, 0x22, 0x26));
  connect(this, &QWindow::windowStateChanged, this, [this](Qt::WindowState) {
    const bool now = full_screen();
    // Other state changes, such as minimizing a normal window, stop here. While the controller
    // says a full-screen move is under way, even an unchanged state is reported.
    if (now == was_full_screen_ && (controller_ == nullptr || !controller_->full_screen_moving())) return;
    was_full_screen_ = now;
    // After the state settled, not inside the call that changed it.
    QMetaObject::invokeMethod(
        this, [this] { if (controller_ != nullptr) controller_->full_screen_changed(); }, Qt::QueuedConnection);
  });
}

bool MainWindow::full_screen() const { return windowStates().testFlag(Qt::WindowFullScreen); }

void MainWindow::toggle_full_screen() {
  if (full_screen()) {
    showNormal();
  } else {
    showFullScreen();
  }
}

double MainWindow::scale() const { return devicePixelRatio(); }

std::optional<QRect> MainWindow::available_geometry() const {
  QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (s == nullptr) return std::nullopt;
  return s->availableGeometry();
}

QRect MainWindow::frame() const { return frameGeometry(); }

QMargins MainWindow::frame_margins() const { return frameMargins(); }

void MainWindow::set_frame(const QRect& f) {
  // f includes the decorations but setGeometry does not: with a 30 pixel title bar and no other
  // margins, an 800x630 frame gives an 800x600 client area placed 30 lower.
  const QMargins m = frameMargins();
  setGeometry(f.marginsRemoved(m));
}

void MainWindow::hide() { QQuickWindow::hide(); }

void MainWindow::minimize() { showMinimized(); }

void MainWindow::bring_forward() {
  // raise does not restore a minimized or hidden window, so that comes first. A visible one skips
  // showNormal and so stays in full screen.
  if (windowStates().testFlag(Qt::WindowMinimized) || !isVisible()) showNormal();
  raise();
  requestActivate();
}

void MainWindow::set_appearance(Appearance appearance) {
  const QString name = appearance == Appearance::light  ? QStringLiteral("light")
                       : appearance == Appearance::dark ? QStringLiteral("dark")
                                                        : QStringLiteral("system");
  if (name == appearance_) return;
  appearance_ = name;
  emit appearance_changed();
}

bool MainWindow::event(QEvent* event) {
  if (event->type() == QEvent::Close) {
    // Closing never ends the application: the window hides behind the menu.
    event->ignore();
    if (controller_ != nullptr) {
      controller_->close();
    } else {
      hide();
    }
    return true;
  }
  const QEvent::Type type = event->type();
  const bool drag = type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::DragLeave ||
                    type == QEvent::Drop;
  // A handler that returns false leaves the event to Qt Quick's own handling.
  if (drag && drop_handler_ && drop_handler_(event)) return true;
  return QQuickWindow::event(event);
}

}  // namespace nivor::shell
