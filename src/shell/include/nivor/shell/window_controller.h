#pragma once

// The one window's behaviour behind "nivor/window": client size clamped to
// the screen, full screen with wishes kept through a transition, hiding
// behind the sharing menu, and the quit hand-shake that lets a running share
// stop first. GUI thread only.

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

#include "nivor/shell/channels.h"
#include "nivor/shell/sharing_bar.h"

namespace nivor::shell {

// How long a quit waits for the UI program's "comeBack" after asking it to
// stop the share.
inline constexpr std::chrono::milliseconds kQuitWait{3000};
// How long a full-screen change may take before the window stops waiting for
// the window manager to report it (a manager may never answer).
inline constexpr std::chrono::milliseconds kFullScreenTransitionLimit{2000};

enum class Appearance { light, dark, system };

// The window as the controller sees it. Geometry in device-independent
// pixels, y downwards.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool full_screen() const = 0;
  // Asks the window manager to toggle full screen; full_screen_changed()
  // reports the end.
  virtual void toggle_full_screen() = 0;
  virtual double scale() const = 0;
  // The usable area of the window's screen, else of the primary screen.
  virtual std::optional<QRect> available_geometry() const = 0;
  virtual QRect frame() const = 0;
  virtual QMargins frame_margins() const = 0;
  // Places the window so that its frame is `frame`.
  virtual void set_frame(const QRect& frame) = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
  // Shows, restores from minimised, raises and asks for activation.
  virtual void bring_forward() = 0;
  virtual void set_appearance(Appearance appearance) = 0;
};

// The frame for a content area of width × height physical pixels at `scale`,
// placed from `current` (top-left kept, or centre kept) and clamped into
// `available`.
QRect client_frame(int width, int height, bool keep_centre, double scale, const QRect& current,
                   const QMargins& margins, const QRect& available);

class WindowController : public QObject {
  Q_OBJECT

 public:
  // `quit_now` ends the application. `bar` may be null (no sharing menu).
  WindowController(WindowHost& window, ChannelHub& channels, SharingBar* bar, std::function<void()> quit_now);

  void set_client_size(int width, int height, bool keep_centre);
  void set_full_screen(bool on);
  // The window manager reported a full-screen state (or the limit passed).
  void full_screen_changed();
  bool full_screen_moving() const { return moving_; }

  // Every quit comes here: with a share running, asks the UI program to stop
  // it and quits on "comeBack" or after kQuitWait; otherwise quits at once.
  void request_quit();
  // True when a quit now waits for the share to end.
  bool stop_share_before_quitting();

  void bring_to_front() { window_.bring_forward(); }
  // Whether the desktop shows the sharing menu's status item, through which
  // a hidden window comes back and the application quits.
  void set_status_item(bool shown) { status_item_ = shown; }
  // Entry without approval is on: the application must go on running.
  void set_keep_running(bool on) { keep_running_ = on; }
  // The window's close: the window hides behind the status item. Where
  // there is none, closing quits, unless the application must keep running
  // (a later start brings the window back) or a share runs (its bar window
  // offers Open and Quit).
  void close();
  // A pick of the sharing menu.
  void menu_picked(MenuAction action);

  // "nivor/window" calls from the UI program.
  void handle(const QString& method, const QVariant& arguments, Responder responder);

 signals:
  // The sharing text or its flags changed.
  void sharing_changed();

 private:
  void toggle();
  void finish_quit();
  void send_to_ui(const char* method);

  WindowHost& window_;
  ChannelHub& channels_;
  SharingBar* bar_;
  std::function<void()> quit_now_;
  bool quit_after_share_ = false;
  bool status_item_ = true;
  bool keep_running_ = false;
  bool moving_ = false;
  std::optional<bool> full_screen_wanted_;
  struct Size {
    int width;
    int height;
    bool keep_centre;
  };
  std::optional<Size> size_after_full_screen_;
  QTimer transition_limit_;
  QTimer quit_wait_;
};

}  // namespace nivor::shell
