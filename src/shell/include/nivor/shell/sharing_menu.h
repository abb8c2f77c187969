#pragma once

// The sharing menu on screen: a tray icon whose menu is rebuilt from the
// SharingBar each time it opens, or, where the desktop has no tray, a small
// bar window kept above others while a share runs (Stop, Clipboard, Send
// files). GUI thread only.

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>
#include <memory>

#include "nivor/shell/sharing_bar.h"

namespace nivor::shell {

class SharingMenu : public QObject {
  Q_OBJECT

 public:
  using Picked = std::function<void(MenuAction)>;
  SharingMenu(const SharingBar& bar, Picked picked, QObject* parent = nullptr);
  ~SharingMenu() override;

  // The sharing state or flags changed.
  void refresh();
  // Fills `menu` with the bar's entries; shared by the tray and tests.
  void build(QMenu& menu) const;
  bool has_tray() const { return tray_ != nullptr; }
  QWidget* bar_window() const { return bar_window_.get(); }

 private:
  void make_bar_window();

  const SharingBar& bar_;
  Picked picked_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QWidget> bar_window_;
};

// The 18 × 18 tray icon: a screen with a smiling face.
QIcon tray_icon();

}  // namespace nivor::shell
