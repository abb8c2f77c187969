#pragma once

// What the viewer screen of one joined session keeps and does apart from
// drawing: the statistics read every 250 ms, the choice between a fitted and
// a pixel-for-pixel picture and the size reports to the core, the session's
// end, the sharer's keys, and resizing the window to a picture size.
// GUI thread only.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QSizeF>
#include <QTimer>
#include <QtQmlIntegration>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "joining.h"
#include "keyboard_panel.h"
#include "session_files.h"

namespace nivor::ui {

class Remotes;
class SessionTab;

inline constexpr std::chrono::milliseconds kStatsInterval{250};
// The window gets this long to take a new size before it is measured again.
inline constexpr std::chrono::milliseconds kResizeSettle{100};
inline constexpr int kResizePasses = 2;
// The picture's aspect ratio while none has arrived.
inline constexpr double kWaitingAspectRatio = 0.5625;

// Logical sizes of the window and of the picture area in it.
struct PictureAreaMeasure {
  QSizeF window;
  QSizeF area;
  double pixel_ratio = 1;
};
using MeasureArea = std::function<std::optional<PictureAreaMeasure>()>;

// Resizes the window so that the picture area gets `width` × `height`
// physical pixels: at most two passes, each measuring what surrounds the
// area and asking for the picture size plus that; the second corrects what
// the first left. Stops when the area cannot be measured (it went away).
QCoro::Task<void> resize_for_picture(ViewerDisplay* display, MeasureArea measure, int width, int height,
                                     std::chrono::milliseconds settle = kResizeSettle);

class ViewingSession : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(nivor::ui::SessionTab* tab READ tab WRITE set_tab NOTIFY tab_changed)
  Q_PROPERTY(nivor::ui::Remotes* remotes READ remotes WRITE set_remotes NOTIFY tab_changed)
  Q_PROPERTY(bool shown READ on_screen WRITE set_on_screen NOTIFY on_screen_changed)
  // The area whose size a window resize aims at.
  Q_PROPERTY(QQuickItem* pictureArea MEMBER picture_area_ NOTIFY tab_changed)
  Q_PROPERTY(QDateTime startedAt MEMBER started_at_ CONSTANT)
  Q_PROPERTY(double frames READ frames NOTIFY changed)
  Q_PROPERTY(double kilobytes READ kilobytes NOTIFY changed)
  Q_PROPERTY(int pictureWidth READ picture_width NOTIFY changed)
  Q_PROPERTY(int pictureHeight READ picture_height NOTIFY changed)
  Q_PROPERTY(double aspectRatio READ aspect_ratio NOTIFY changed)
  // "direct", "quicRelay", "wssRelay" or "unknown".
  Q_PROPERTY(QString path READ path NOTIFY changed)
  Q_PROPERTY(bool adminUnreachable READ admin_unreachable NOTIFY changed)
  Q_PROPERTY(bool adminRefuses READ admin_refuses NOTIFY changed)
  Q_PROPERTY(bool screenHidden READ screen_hidden NOTIFY changed)
  Q_PROPERTY(QString updateOffered READ update_offered NOTIFY changed)
  Q_PROPERTY(bool clipboardOpen READ clipboard_open NOTIFY changed)
  Q_PROPERTY(bool originalSize READ original_size NOTIFY changed)
  Q_PROPERTY(nivor::ui::quick_share::RemoteKeys* keys READ keys NOTIFY tab_changed)
  // The session's files while it has a file channel; null otherwise.
  Q_PROPERTY(nivor::ui::SessionFiles* files READ files NOTIFY files_changed)
  // Files are being dragged over the window while this screen takes drops.
  Q_PROPERTY(bool dragging READ dragging NOTIFY changed)

 public:
  explicit ViewingSession(QObject* parent = nullptr);
  // Tells the core the picture is not shown at a size any more.
  ~ViewingSession() override;

  SessionTab* tab() const;
  void set_tab(SessionTab* tab);
  Remotes* remotes() const;
  void set_remotes(Remotes* remotes);
  bool on_screen() const { return on_screen_; }
  void set_on_screen(bool on);

  double frames() const { return double(stats_.frames_received); }
  double kilobytes() const { return double(stats_.bytes_received / 1024); }
  int picture_width() const { return int(stats_.width); }
  int picture_height() const { return int(stats_.height); }
  double aspect_ratio() const;
  QString path() const;
  bool admin_unreachable() const { return stats_.admin_windows_unreachable; }
  bool admin_refuses() const { return stats_.service_refuses; }
  bool screen_hidden() const { return stats_.screen_hidden; }
  QString update_offered() const { return update_offered_; }
  bool clipboard_open() const { return clipboard_open_; }
  bool original_size() const { return original_size_; }
  quick_share::RemoteKeys* keys() const { return keys_; }
  SessionFiles* files() const { return files_; }
  bool dragging() const { return dragging_; }
  // The session's files, given before start(); without them start() makes
  // them from the session's file channel.
  void use_files(SessionFiles* files);

  // Follows the session and starts the statistics; once, with the tab and
  // the model set.
  Q_INVOKABLE void start();
  // "Fit" (false) or "Original" (true).
  Q_INVOKABLE void chooseOriginalSize(bool original);
  // The fitted picture's size in physical pixels, while on screen.
  Q_INVOKABLE void reportSize(int width, int height);
  // "back", "home", "recents", "nextLanguage", "ctrlAltDel".
  Q_INVOKABLE void sendKey(const QString& key);
  Q_INVOKABLE void askForUpdate();
  Q_INVOKABLE void resizeTo(int width, int height);
  // The user ends the session.
  Q_INVOKABLE void end();
  // The files tool: the dropped files are gone; picks and sends, unless a
  // batch is still on its way.
  Q_INVOKABLE void sendFiles();
  Q_INVOKABLE void noteActivity() {
    if (joining_) joining_->noteActivity();
  }
  // Reads the statistics now (the timer does it every kStatsInterval).
  Q_INVOKABLE void readStats();

 signals:
  void tab_changed();
  void on_screen_changed();
  void changed();
  // A short-lived message for the window's message bar.
  void message(const QString& text);
  // The admin flag became set.
  void adminNotice(const QString& text);
  // Back to the first page of the window.
  void backToHome();
  void files_changed();

 private:
  QCoro::Task<void> follow();
  QCoro::Task<void> ask_update();
  void come_on_show();
  // Takes or lets go of the window's drops: this screen takes them while on
  // screen with an open file channel.
  void update_drop_target();
  void drop_target_off();
  QCoro::Task<void> send_dropped(std::vector<PickedLocalFile> files);
  std::optional<PictureAreaMeasure> measure() const;

  QPointer<SessionTab> tab_;
  QPointer<Remotes> remotes_;
  JoiningHandlePtr joining_;
  bool on_screen_ = false;
  bool started_ = false;
  QDateTime started_at_ = QDateTime::currentDateTime();
  VideoStats stats_{};
  QString update_offered_;
  bool clipboard_open_ = false;
  bool original_size_ = false;
  QPointer<QQuickItem> picture_area_;
  QPointer<quick_share::RemoteKeys> keys_;
  QPointer<SessionFiles> files_;
  bool dragging_ = false;
  QTimer stats_timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "Wait until the previous files have been sent".
QString files_busy_text();

// The admin notice of the statistics' flags.
QString admin_notice_text(bool service_refuses);

}  // namespace nivor::ui
