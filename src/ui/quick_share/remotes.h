#pragma once

// The remote sessions this computer has open towards other computers, one
// tab each, and which of them is on screen. One per process, made at
// start-up, never disposed. GUI thread only.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtQmlIntegration>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "joining.h"

namespace nivor::ui {

// Own devices' pictures are refreshed this often while a session to one runs.
inline constexpr std::chrono::milliseconds kSnapshotInterval{60'000};
// Width of those pictures, in pixels.
inline constexpr std::uint32_t kSnapshotWidth = 320;

// One open remote session.
class RemoteTab : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the request and connect screens")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(bool ending READ ending NOTIFY endingChanged)
  Q_PROPERTY(bool isVnc READ isVnc CONSTANT)

 public:
  using QObject::QObject;
  virtual QString title() const = 0;
  virtual bool isVnc() const = 0;
  bool ending() const { return ending_; }
  void setEnding() {
    if (ending_) return;
    ending_ = true;
    emit endingChanged();
  }
  // Tells the connection whether its picture is on screen; fails with a
  // ShareFailure.
  virtual QCoro::Task<void> setOnScreen(bool onScreen) = 0;
  // Ends the connection; a ShareFailure from it is the caller's to ignore.
  virtual QCoro::Task<void> stop() = 0;

 signals:
  void endingChanged();

 private:
  bool ending_ = false;
};

using RemoteTabPtr = std::shared_ptr<RemoteTab>;

// A joined quick share.
class SessionTab : public nivor::ui::RemoteTab {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the request screen")
  Q_PROPERTY(bool canControl READ canControl CONSTANT)
  Q_PROPERTY(QString ownDeviceId READ ownDeviceIdText CONSTANT)
  Q_PROPERTY(QVariant sharer READ sharerMap CONSTANT)
  Q_PROPERTY(QVariantList displays READ displayList NOTIFY displaysChanged)
  Q_PROPERTY(int shownDisplay READ shownDisplay NOTIFY displaysChanged)

 public:
  SessionTab(JoiningHandlePtr joining, bool can_control, std::optional<QString> own_device_id,
             QObject* parent = nullptr);

  QString title() const override;
  bool isVnc() const override { return false; }
  QCoro::Task<void> setOnScreen(bool onScreen) override;
  QCoro::Task<void> stop() override;

  const JoiningHandlePtr& joining() const { return joining_; }
  bool canControl() const { return can_control_; }
  const std::optional<QString>& ownDeviceId() const { return own_device_id_; }
  QString ownDeviceIdText() const { return own_device_id_.value_or(QString()); }
  PeerInfo sharer() const { return joining_->sharer(); }
  QVariant sharerMap() const { return peer_map(sharer()); }
  const RemoteDisplays& displays() const { return displays_; }
  // Each {id, width, height}.
  QVariantList displayList() const;
  int shownDisplay() const { return int(displays_.shown); }
  // Whether the record differs from the kept one; keeps it then.
  bool setDisplays(const RemoteDisplays& displays);

 signals:
  void displaysChanged();

 private:
  JoiningHandlePtr joining_;
  bool can_control_;
  std::optional<QString> own_device_id_;
  RemoteDisplays displays_;
};

// What a VNC tab needs of its connection; the VNC session screen's
// connection implements it.
class VncTabConnection {
 public:
  virtual ~VncTabConnection() = default;
  // The core's switch is synchronous.
  virtual void setOnScreen(bool onScreen) = 0;
  virtual QCoro::Task<void> stop() = 0;
  virtual std::optional<PictureCopy> pictureCopy(std::uint32_t largestWidth) = 0;
};

class VncTab : public nivor::ui::RemoteTab {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the VNC connect screen")
  Q_PROPERTY(QString userName READ userNameText CONSTANT)

 public:
  VncTab(std::shared_ptr<VncTabConnection> connection, QString device_name, std::optional<QString> user_name,
         QObject* parent = nullptr);

  QString title() const override { return device_name_; }
  bool isVnc() const override { return true; }
  QCoro::Task<void> setOnScreen(bool onScreen) override;
  QCoro::Task<void> stop() override;

  const std::shared_ptr<VncTabConnection>& connection() const { return connection_; }
  QString userNameText() const { return user_name_.value_or(QString()); }

 private:
  std::shared_ptr<VncTabConnection> connection_;
  QString device_name_;
  std::optional<QString> user_name_;
};

// Owns a tab that QML may still point at while it goes.
RemoteTabPtr remote_tab(RemoteTab* tab);

class Remotes : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made at start-up")
  Q_PROPERTY(QQmlListProperty<nivor::ui::RemoteTab> tabs READ tabList NOTIFY changed)
  Q_PROPERTY(nivor::ui::RemoteTab* onScreen READ onScreen NOTIFY changed)
  Q_PROPERTY(bool remoteOnScreen READ remote_on_screen NOTIFY changed)
  Q_PROPERTY(bool fullScreen READ fullScreen NOTIFY changed)

 public:
  using PictureLookup = std::function<std::optional<QByteArray>(const QString& device_id)>;
  using PictureKeeper = std::function<void(const QString& device_id, const QByteArray& rgba, int width, int height)>;

  explicit Remotes(QObject* parent = nullptr);
  ~Remotes() override;

  // Start-up sets these once the own-devices model exists.
  void set_picture_callbacks(PictureLookup lookup, PictureKeeper keeper);
  const PictureLookup& picture_lookup() const { return lookup_; }
  const PictureKeeper& picture_keeper() const { return keeper_; }
  // The last picture kept for an own device; none without one or a lookup.
  std::optional<QByteArray> snapshotOf(const QString& device_id) const;
  // The window that goes full screen; none: the value is only kept.
  void set_viewer_display(ViewerDisplay* display) { display_ = display; }
  ViewerDisplay* viewer_display() const { return display_; }
  // The window's file services, which the sessions' files use; none: no
  // session offers files.
  void set_device_files(NativeDeviceFiles* files) { device_files_ = files; }
  NativeDeviceFiles* device_files() const { return device_files_; }

  QList<RemoteTabPtr> tabs() const { return tabs_; }
  QQmlListProperty<RemoteTab> tabList();
  RemoteTab* onScreen() const { return on_screen_.get(); }
  bool remote_on_screen() const { return on_screen_ != nullptr; }
  bool fullScreen() const { return full_screen_; }
  // The tab the core was last told is on screen.
  RemoteTab* shownTab() const { return shown_.get(); }
  // Whether switches are queued or running.
  bool switching() const { return switch_runner_active_; }
  // Whether own devices' pictures are being kept.
  bool snapshotsRunning() const { return snapshot_timer_.isActive(); }

  // Appends the tab and puts it on screen.
  void add(RemoteTabPtr tab);
  // `tab` null: the home.
  Q_INVOKABLE void show(QObject* tab);
  Q_INVOKABLE void showDisplay(QObject* tab, int displayId);
  // The user ends the tab: a last picture of an own device, the stop, then
  // remove. Runs detached from QML.
  QCoro::Task<void> end(RemoteTabPtr tab);
  Q_INVOKABLE void endTab(QObject* tab);
  Q_INVOKABLE void remove(QObject* tab);
  Q_INVOKABLE void setFullScreen(bool on);
  // Reads every session's displays; notifies once when any changed.
  Q_INVOKABLE void readDisplays();
  // A still copy of a tab's picture, none without one.
  std::optional<PictureCopy> pictureOf(RemoteTab* tab, std::uint32_t largestWidth) const;

 signals:
  void changed();

 private:
  RemoteTabPtr find(QObject* tab) const;
  void queue_switch();
  QCoro::Task<void> run_switches();
  QCoro::Task<void> switch_once();
  void update_snapshot_timer();
  void keep_snapshot(SessionTab& tab);
  void take_snapshots();

  QList<RemoteTabPtr> tabs_;
  RemoteTabPtr on_screen_;
  RemoteTabPtr shown_;
  bool full_screen_ = false;
  PictureLookup lookup_;
  PictureKeeper keeper_;
  ViewerDisplay* display_ = nullptr;
  QPointer<NativeDeviceFiles> device_files_;
  QTimer snapshot_timer_;
  int queued_switches_ = 0;
  bool switch_runner_active_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nivor::ui
