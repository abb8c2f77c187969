#pragma once

// The application's one window: a QQuickWindow whose close hides it, seen by
// the window controller through WindowHost. GUI thread only.

#include <QQuickWindow>

#include <functional>

#include "nivor/shell/window_controller.h"

namespace nivor::shell {

class MainWindow : public QQuickWindow, public WindowHost {
  Q_OBJECT
  Q_PROPERTY(QString appearance READ appearance NOTIFY appearance_changed)

 public:
  MainWindow();

  // Where full-screen changes and closes go; set once after construction.
  void set_controller(WindowController* controller) { controller_ = controller; }
  // Sees drag and drop events first; true: handled. Empty: none.
  void set_drop_handler(std::function<bool(QEvent*)> handler) { drop_handler_ = std::move(handler); }

  bool full_screen() const override;
  void toggle_full_screen() override;
  double scale() const override;
  std::optional<QRect> available_geometry() const override;
  QRect frame() const override;
  QMargins frame_margins() const override;
  void set_frame(const QRect& frame) override;
  void hide() override;
  void minimize() override;
  void bring_forward() override;
  void set_appearance(Appearance appearance) override;

  // "light", "dark" or "system".
  QString appearance() const { return appearance_; }

 signals:
  void appearance_changed();

 protected:
  bool event(QEvent* event) override;

 private:
  WindowController* controller_ = nullptr;
  std::function<bool(QEvent*)> drop_handler_;
  bool was_full_screen_ = false;
  QString appearance_ = QStringLiteral("system");
};

}  // namespace nivor::shell
