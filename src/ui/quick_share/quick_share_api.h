#pragma once

// The one place where the quick-share models meet the core and the app
// executable: what every start of a share passes to the core, the running
// share behind a small interface, the names this computer shows, the
// control check and the sharing bar of the executable. GUI thread only.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQmlIntegration>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "nivor/bridge/entry/values.h"
#include "nivor/ui/host.h"
#include "session_files.h"

namespace nivor::ui {

using nivor::bridge::ConnectionPath;
using nivor::bridge::PeerInfo;
using nivor::bridge::ShareFailure;
using nivor::bridge::UnlockOutcome;

// The device-kind word of a computer, the same in every language.
inline constexpr const char* kComputerDeviceKind = "คอมพิวเตอร์";
inline constexpr const char* kThisOperatingSystem = "Linux";
// An answer of the executable to a check it was asked for, at most this late.
inline constexpr std::chrono::milliseconds kChannelAnswerTimeout{5000};

// The role of a name the user typed; its preference is "name.<role>".
enum class NameRole { sharing, remoting };
QString name_role_key(NameRole role);

class ControlCheckNames : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ControlCheck)
  QML_UNCREATABLE("an enumeration")

 public:
  // Capitalised for QML. On this platform only Ready and Off occur.
  enum Value { Ready, Off, OffMaybeRestricted, Stopped };
  Q_ENUM(Value)
};
using ControlCheck = ControlCheckNames::Value;

// The two system permissions a share needs, and whether each is granted.
enum class MacPermission { screenRecording, accessibility };
struct MacPermissions {
  bool screen_recording = false;
  bool control = false;
  // What is missing as the executable names it ("wayland", "noDisplay",
  // "noMitShm", "noXtest"); empty when ready or not said.
  QString screen_problem;
  QString control_problem;
  // Whether opening the settings of the two can help on this desktop.
  bool settings = false;
};
// The executable's "screenReady" and "controlReady", then what is missing
// when either is not. An executable that does not answer counts as not
// ready, with nothing said.
QCoro::Task<MacPermissions> ask_mac_permissions(HostChannels& channels);
// What is not ready, for the person at this computer: a code of
// MacPermissions; empty for an empty code.
QString display_problem_text(const QString& code);
// What to do about it on this platform.
QString display_fix_text();

// "notAvailable", "peerLeft", ...: the failure's name in the form the
// screens use.
QString share_failure_name(ShareFailure failure);
// "direct", "quicRelay", "wssRelay", "unknown".
QString connection_path_name(ConnectionPath path);

// A name as it may go to a peer or be shown from one: control characters
// and the bidirectional embedding, override and isolate characters removed,
// trimmed, at most 64 characters (never half a surrogate pair).
QString peer_name(const QString& name);
// A peer's details as QML reads them (typedName, deviceKind, os, ...), its
// typed and device names through peer_name.
QVariantMap peer_map(const PeerInfo& peer);

// The named parts of this device's description.
struct DeviceDetails {
  QString device_name;
  QByteArray photo;
  QString staff_badge;
};
// This computer's description: the typed name, the computer's device kind,
// "Linux", `app_version` and the details; names made safe with peer_name.
PeerInfo this_device(const QString& typed_name, const QString& app_version, const DeviceDetails& details = {});

// The stored name of `role`, else the host name up to its first dot.
QString suggested_name(const PreferenceStore& preferences, NameRole role, const QString& host_name);
void remember_name(PreferenceStore& preferences, NameRole role, const QString& name);

// What the share-flow gives the core to check a request for entry without
// approval; one record, so the two texts cannot trade places.
struct UnlockCheck {
  QString access_token;
  QString asking_device_id;
};

// The secret of a request for entry without approval, as the joining side
// sends it: one record, for the same reason.
struct UnlockSecret {
  QString ticket;
  QString password;
};

// One running share of this screen. The owner stops it (several stops are
// allowed); operations that fail throw the ShareFailure value.
class SharingHandle : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~SharingHandle() override;

  virtual QString link() const = 0;
  // When the link and the code expire; none: no expiry given.
  virtual std::optional<QDateTime> expiresAt() const = 0;
  virtual bool clipboardOpen() const = 0;
  virtual bool clipboardPossible() const = 0;
  // Whether the app host asked to stop the share (the sharing bar's stop
  // item, or a quit); stopAsked() tells when.
  virtual bool stopWasAsked() const = 0;

  virtual QCoro::Task<QString> requestCode() = 0;
  virtual QCoro::Task<PeerInfo> waitForRequest() = 0;
  virtual QCoro::Task<bool> waitUntilWithdrawn() = 0;
  // The staff name of the requester's badge, verified with the built-in key.
  virtual std::optional<QString> requesterStaffName() = 0;
  virtual QCoro::Task<ConnectionPath> approve(bool control, bool clipboard) = 0;
  virtual QCoro::Task<void> reject() = 0;
  virtual QCoro::Task<bool> setClipboard(bool open) = 0;
  // The window goes behind the sharing bar, which shows `barText`.
  virtual void moveToBackground(const QString& barText) = 0;
  virtual QCoro::Task<void> waitForFirstFrame() = 0;
  // Completes on a normal end; throws the failure that ended it otherwise.
  virtual QCoro::Task<void> waitUntilEnded() = 0;
  // Puts the link on the clipboard here; false: the caller says "Link copied".
  virtual bool sendLink() = 0;
  virtual QCoro::Task<void> stop() = 0;

  virtual bool wantsUnlock() const = 0;
  virtual std::optional<QString> unlockEntryId() const = 0;
  virtual QCoro::Task<UnlockOutcome> checkUnlock(UnlockCheck check) = 0;
  virtual QCoro::Task<void> offerUpdate(QString version) = 0;
  virtual QCoro::Task<QString> nextUpdateOrder() = 0;
  virtual QCoro::Task<void> endForUpdate() = 0;

  // The session's files once approved with a file channel, else null; the
  // handle owns it. Its notice holds texts for the owner to show once.
  virtual SessionFiles* files() const { return nullptr; }

 signals:
  void clipboardOpenChanged();
  void stopAsked();
};

using SharingHandlePtr = std::shared_ptr<SharingHandle>;
// Owns a handle that may be dropped inside one of its own signals.
SharingHandlePtr share_handle(SharingHandle* handle);

class JoiningHandle;
class OwnDeviceWatch;
using JoiningHandlePtr = std::shared_ptr<JoiningHandle>;
using OwnDeviceWatchPtr = std::shared_ptr<OwnDeviceWatch>;

class QuickShareApi {
 public:
  virtual ~QuickShareApi() = default;

  // Failures are ShareFailure values, thrown as they come from the core.
  virtual QCoro::Task<SharingHandlePtr> startShare(PeerInfo me) = 0;
  virtual QCoro::Task<SharingHandlePtr> startShareForAsk(PeerInfo me, QString accessToken, QString askId,
                                                         QByteArray privateKey, QByteArray askingPublicKey) = 0;
  // `target`: a code or a join link, trimmed by the caller.
  virtual QCoro::Task<JoiningHandlePtr> startJoin(QString target, QString accessToken) = 0;
  virtual QCoro::Task<JoiningHandlePtr> startJoinOwnDevice(QString deviceId, QString accessToken, QByteArray privateKey,
                                                           QByteArray targetPublicKey) = 0;
  virtual QCoro::Task<OwnDeviceWatchPtr> watchOwnDevices(QString accessToken) = 0;

  virtual PeerInfo thisDevice(const QString& typedName, const DeviceDetails& details = {}) const = 0;
  virtual QString suggestedName(NameRole role) const = 0;
  virtual void rememberName(NameRole role, const QString& name) = 0;

  // Whether input can be injected now (Ready), else Off.
  virtual QCoro::Task<ControlCheck> checkControl() = 0;
  virtual void openControlSettings() = 0;

  // The executable's permission checks; an answer that does not come, or
  // is not a bool, counts as false.
  virtual QCoro::Task<MacPermissions> macPermissions() = 0;
  virtual QCoro::Task<bool> resetMacPermission(MacPermission permission) = 0;
  virtual void openMacSettings(MacPermission permission) = 0;
  virtual void relaunch() = 0;
};

// The sharing bar's two actions and its stop item are process-wide: the
// share that set them last owns them, and its stop clears them.
struct SharingBarActions {
  QPointer<QObject> owner;
  std::function<void()> clipboard_toggle;
  std::function<void()> send_files;
};
SharingBarActions& sharing_bar_actions();
// The handler of the executable's calls on "nivor/window": "sharingBarStop"
// runs `on_stop`, the clipboard and send-files items run the actions above.
ChannelHandler sharing_bar_handler(std::function<void()> on_stop);

// A running share's files on the sharing bar: offered there while the file
// channel is open, once the window has gone behind the bar; the bar's
// send-files item picks and sends, and a resulting text goes into the file
// model's notice for the share flow to show.
class SharingBarFiles : public QObject {
 public:
  SharingBarFiles(HostChannels& channels, SessionFiles& files, QObject* parent = nullptr);

  // The window went behind the bar: from now on the bar follows the channel.
  void shown();
  // The bar's send-files item.
  void send();
  // Makes send() the process-wide send-files action, owned by `owner`.
  void claim(QObject* owner);

 private:
  void tell_bar();
  static QCoro::Task<void> send_run(QPointer<SessionFiles> files);

  HostChannels& channels_;
  QPointer<SessionFiles> files_;
  bool shown_ = false;
  std::optional<bool> told_;
};

// The facade over the bindings and the executable's channels. Its shares
// own the executable's sharing bar: the one made last answers its calls.
class CoreQuickShareApi : public QuickShareApi {
 public:
  // `app_version` is read at each use; empty: the core's version.
  CoreQuickShareApi(HostChannels& channels, PreferenceStore& preferences, std::function<QString()> app_version = {},
                    std::function<QString()> host_name = {});

  QCoro::Task<SharingHandlePtr> startShare(PeerInfo me) override;
  QCoro::Task<SharingHandlePtr> startShareForAsk(PeerInfo me, QString accessToken, QString askId, QByteArray privateKey,
                                                 QByteArray askingPublicKey) override;
  QCoro::Task<JoiningHandlePtr> startJoin(QString target, QString accessToken) override;
  QCoro::Task<JoiningHandlePtr> startJoinOwnDevice(QString deviceId, QString accessToken, QByteArray privateKey,
                                                   QByteArray targetPublicKey) override;
  QCoro::Task<OwnDeviceWatchPtr> watchOwnDevices(QString accessToken) override;
  PeerInfo thisDevice(const QString& typedName, const DeviceDetails& details = {}) const override;
  QString suggestedName(NameRole role) const override;
  void rememberName(NameRole role, const QString& name) override;
  QCoro::Task<ControlCheck> checkControl() override;
  void openControlSettings() override;
  QCoro::Task<MacPermissions> macPermissions() override;
  QCoro::Task<bool> resetMacPermission(MacPermission permission) override;
  void openMacSettings(MacPermission permission) override;
  void relaunch() override;

  // The one file service of the application; the sessions' file models use
  // it. Without it no share offers files.
  void setDeviceFiles(NativeDeviceFiles* device) { device_files_ = device; }

 private:
  HostChannels& channels_;
  QPointer<NativeDeviceFiles> device_files_;
  PreferenceStore& preferences_;
  std::function<QString()> app_version_;
  std::function<QString()> host_name_;
};

// Runs `task` to its end with nobody waiting; a failure is logged with
// `what` ("stopping the share").
void run_detached(QCoro::Task<void> task, const char* what);

// The answer of one call to the executable, or a ChannelError with the code
// "timeout" when none came within `timeout`.
QCoro::Task<ChannelReply> call_channel(HostChannels& channels, QString channel, QString method, QVariant arguments = {},
                                       std::chrono::milliseconds timeout = kChannelAnswerTimeout);

}  // namespace nivor::ui
