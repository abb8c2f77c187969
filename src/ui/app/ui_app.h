#pragma once

// The UI program's start-up: loads the core, makes every long-lived model
// once and in a fixed order, starts the background services and shows the
// root view. The models live as long as the engine; screens only refer to
// them. GUI thread only.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QQuickItem>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "look.h"
#include "nivor/ui/host.h"
#include "services_core.h"

class QNetworkAccessManager;

namespace nivor::ui {

class AccountApi;
class AccountSession;
class ActiveShare;
class CoreQuickShareApi;
class CoreVncApi;
class DeviceLanguage;
class FileSnapshotStore;
class IncomingLinks;
class InstallFacts;
class MyDevices;
class NativeDeviceFiles;
class NativePictures;
class NativeTexts;
class NativeViewerDisplay;
class OwnAskAnswerer;
class RemoteAsker;
class SelfDetails;
class Remotes;
class Unattended;
class UpdateDevice;
class UpdateFeed;
class Updates;
class VncCore;
class VncService;
namespace quick_share {
class ViewerCirclePlace;
}

// Bound on every request of the shared HTTP client.
inline constexpr int kHttpTimeoutMs = 15000;

// The name under which this computer answers its own devices: the stored
// name of the role "sharing", else the host name up to its first dot,
// trimmed; the operating-system text when both are empty.
QString my_device_name(const PreferenceStore& preferences, const QString& host_name);

class UiApp : public QObject {
  Q_OBJECT

 public:
  explicit UiApp(UiHost host, QObject* parent = nullptr);
  ~UiApp() override;

  // The start-up sequence; throws with the reason when start-up stops (the
  // core missing or out of sync, init_app failing, the preferences store
  // refusing the install facts).
  QCoro::Task<void> start();

  QQuickItem* root() const { return root_; }
  const Look& look() const { return look_; }
  IncomingLinks* incoming_links() const { return links_; }
  AccountSession* session() const { return session_; }
  MyDevices* my_devices() const { return my_devices_; }
  Unattended* unattended() const { return unattended_; }
  Remotes* remotes() const { return remotes_; }
  Updates* updates() const { return updates_; }
  ActiveShare* active_share() const { return active_share_; }
  CoreQuickShareApi* quick_share() const { return quick_share_.get(); }
  // The one file service ("nivor/files") of every session's files.
  NativeDeviceFiles* device_files() const { return device_files_; }
  // The one VNC service every VNC screen and the home screen use.
  CoreVncApi* vnc() const { return vnc_.get(); }
  // The same service as the VNC screens in QML reach it.
  VncService* vnc_service() const { return vnc_service_; }

 private:
  void start_my_devices();
  void make_asker();
  // The account's key of this device, once signed in.
  std::optional<QByteArray> own_key() const;
  void send_native_texts();
  void show_root(const QString& app_version);

  UiHost host_;
  std::unique_ptr<ServicesCore> services_core_;
  std::unique_ptr<InstallFacts> install_facts_;
  std::unique_ptr<NativeTexts> native_texts_;
  std::unique_ptr<NativePictures> pictures_;
  std::unique_ptr<CoreQuickShareApi> quick_share_;
  std::unique_ptr<VncCore> vnc_core_;
  std::unique_ptr<CoreVncApi> vnc_;
  std::unique_ptr<NativeViewerDisplay> viewer_display_;
  Look look_{};
  QNetworkAccessManager* http_ = nullptr;
  std::unique_ptr<AccountApi> account_api_;
  AccountSession* session_ = nullptr;
  NativeDeviceFiles* device_files_ = nullptr;
  ActiveShare* active_share_ = nullptr;
  Remotes* remotes_ = nullptr;
  RemoteAsker* asker_ = nullptr;
  quick_share::ViewerCirclePlace* viewer_place_ = nullptr;
  VncService* vnc_service_ = nullptr;
  FileSnapshotStore* snapshots_ = nullptr;
  std::unique_ptr<UpdateFeed> update_feed_;
  std::unique_ptr<UpdateDevice> update_device_;
  Updates* updates_ = nullptr;
  MyDevices* my_devices_ = nullptr;
  std::shared_ptr<SelfDetails> self_;
  OwnAskAnswerer* answerer_ = nullptr;
  Unattended* unattended_ = nullptr;
  IncomingLinks* links_ = nullptr;
  DeviceLanguage* device_language_ = nullptr;
  QPointer<QQuickItem> root_;
};

}  // namespace nivor::ui
