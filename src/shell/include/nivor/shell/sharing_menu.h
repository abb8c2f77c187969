#pragma once

// The sharing menu on screen: a tray icon whose menu is rebuilt from the
// SharingBar each time it opens, or, where the desktop has no tray, a small
// bar window kept above others while a share runs (Open, Clipboard, Send
// files, Stop, Quit). Texts from outside (the viewer's name in the sharing
// text) are shown as plain text everywhere. GUI thread only.

#include <QLabel>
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
  // `use_tray` false: the bar window even where the desktop has a tray.
  SharingMenu(const SharingBar& bar, Picked picked, bool use_tray = true, QObject* parent = nullptr);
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

// The widest the bar window's sharing text may be, in pixels; longer texts
// end in "…".
inline constexpr int kMaxBarTextWidth = 360;

// `text` with the characters markup gives a meaning to ("<", ">", "&")
// replaced by their full-width look-alikes: the same to the eye whether the
// reader takes it as markup or as plain text.
QString inert_markup(const QString& text);

// A label that shows `text` as plain text on one line of at most
// `max_width` pixels; cut text shows whole in its tool tip.
QLabel* plain_label(const QString& text, int max_width);

}  // namespace nivor::shell
