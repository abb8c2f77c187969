/*
 * Builds the app's parts in order of dependence, joins them with callbacks and finally loads the
 * root view. UiApp::start() is one coroutine that goes from the core through the account session,
 * settings, sharing and the user's own devices to the view, and later steps use pointers set by
 * earlier ones, so the order matters. A failure of the core, the install facts or the root view
 * leaves start() as an exception, while a failed session load or start of entry without approval
 * is only logged. The wiring between devices, answerer and asker is in start_my_devices() and
 * make_asker().
 */
#include "ui_app.h"

#include <QNetworkAccessManager>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSysInfo>
#include <QtDebug>

#include "account/account_api.h"
#include "account/account_model.h"
#include "account/account_session.h"
#include "account/entry_notices.h"
#include "account/my_devices.h"
#include "account/self_details.h"
#include "account/unattended.h"
#include "bindings/core_lib.h"
#include "install_facts.h"
#include "links.h"
#include "native_pictures.h"
#include "native_texts.h"
#include "quick_share/joining.h"
#include "quick_share/own_ask_answerer.h"
#include "quick_share/quick_share_api.h"
#include "quick_share/remote_asker.h"
#include "quick_share/remote_request.h"
#include "quick_share/remotes.h"
#include "quick_share/session_files.h"
#include "quick_share/share_flow.h"
#include "viewer/viewer_tools.h"
#include "small_services.h"
#include "ui_main.h"
#include "update/remote_update.h"
#include "update/updates.h"
#include "vnc/vnc_connection.h"
#include "vnc/vnc_service.h"

namespace nivor::ui {

namespace {

namespace b = bindings;

// Copies the bytes, as does to_bytes(), so the result does not depend on how long the source
// lives.
QByteArray to_qbytes(const b::Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

b::Bytes to_bytes(const QByteArray& bytes) {
  return b::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                  reinterpret_cast<const std::uint8_t*>(bytes.constData()) + bytes.size());
}

// The small services' few core calls, through the bindings.
class BoundServicesCore : public ServicesCore {
 public:
  void set_install_facts(const QString& install_id, bool install_new, const QString& install_source) override {
    b::core().setInstallFacts(install_id.toStdString(), install_new, install_source.toStdString());
  }
  void ask_note(const QString& text) override { b::core().askNote(text.toStdString()); }
  // The file is taken by value, so it lives in the coroutine's frame across the wait. No result
  // comes back as nullopt, which callers can tell from an empty array.
  QCoro::Task<std::optional<QByteArray>> read_picked_file(PickedFile file, std::uint64_t limit) override {
    b::PickedFile picked;
    picked.name = file.name.toStdString();
    if (file.path) picked.path = file.path->toStdString();
    picked.descriptor = file.descriptor;
    QCoro::Task<b::Optional<b::Bytes>> reading = b::core().readPickedFile(picked, limit);
    const b::Optional<b::Bytes> bytes = co_await reading;
    if (!bytes) co_return std::nullopt;
    co_return to_qbytes(*bytes);
  }
  QCoro::Task<std::optional<QByteArray>> encode_jpeg(QByteArray rgba, std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t max_bytes) override {
    QCoro::Task<b::Optional<b::Bytes>> encoding = b::core().encodeJpeg(to_bytes(rgba), width, height, max_bytes);
    const b::Optional<b::Bytes> jpeg = co_await encoding;
    if (!jpeg) co_return std::nullopt;
    co_return to_qbytes(*jpeg);
  }
};

// Keeps a picture of a remote session as its device's picture; nothing is
// kept when it cannot be made small enough.
QCoro::Task<void> keep_device_picture(NativePictures* pictures, QPointer<MyDevices> devices, QString device_id,
                                      QByteArray rgba, int width, int height) {
  // The caller in start() drops this task, so nobody would receive an exception; a failure ends
  // here as a log line.
  try {
    QCoro::Task<std::optional<QByteArray>> encoding =
        pictures->snapshot(std::move(rgba), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    const std::optional<QByteArray> jpeg = co_await encoding;
    // The list of devices may have been destroyed during the encoding, so the pointer is tested
    // only after the wait.
    if (jpeg && devices) devices->keepSnapshot(device_id, *jpeg);
  } catch (const std::exception& error) {
    qWarning("nivor: keeping a device picture failed: %s", error.what());
  } catch (...) {
    qWarning("nivor: keeping a device picture failed");
  }
}

// Wraps a value that is already there as a task, for callbacks that must return one.
QCoro::Task<PeerInfo> ready_value(PeerInfo value) { co_return value; }

QCoro::Task<void> load_info_once(QPointer<AccountSession> session) {
  // Ends without a request when the session is gone or its info is already loaded. A failed load
  // is not caught here and reaches whoever awaits this.
  if (!session || session->info()) co_return;
  QCoro::Task<AccountInfo> loading = session->loadInfo();
  co_await loading;
}

// The request's description of this computer: the typed name, or the
// account's with its staff badge for this join.
QCoro::Task<PeerInfo> request_details(QPointer<AccountSession> session, std::shared_ptr<SelfDetails> self,
                                      QString typed, bool named, QString joinId) {
  // No badge is requested unless the account gives the name; the details then carry an empty
  // badge.
  if (!named || !session) co_return self->details({}, typed);
  QCoro::Task<std::optional<QString>> badging = session->staffBadge(joinId);
  const std::optional<QString> badge = co_await badging;
  // A missing badge becomes an empty string, the same as when none was asked for.
  co_return self->details(badge.value_or(QString()), typed);
}

// A start-up step whose failure leaves its model as it was (signed out,
// entry without approval off) rather than stopping start-up.
QCoro::Task<void> start_step(QCoro::Task<void> step, const char* what) {
  // The step is already running when it is passed in, since QCoro tasks start at once. Its
  // exception is kept in the task and thrown at co_await, which is why catching here is enough.
  try {
    co_await step;
  } catch (const std::exception& error) {
    qWarning("nivor: %s failed: %s", what, error.what());
  } catch (...) {
    qWarning("nivor: %s failed", what);
  }
}

}  // namespace

// The chosen name wins, else the first label of the host name: with no preference, "desk.lan"
// gives "desk". A preference of spaces trims to nothing and counts as unset, and a host name such
// as ".lan" has an empty first label, so the result is "Linux".
QString my_device_name(const PreferenceStore& preferences, const QString& host_name) {
  QString name = preferences.value(QStringLiteral("name.sharing")).toString().trimmed();
  if (name.isEmpty()) name = host_name.section(QLatin1Char('.'), 0, 0).trimmed();
  return name.isEmpty() ? QStringLiteral("Linux") : name;
}

UiApp::UiApp(UiHost host, QObject* parent) : QObject(parent), host_(std::move(host)) {}

// The flows go before the facade they were made with.
UiApp::~UiApp() {
  // The callback set in start() holds a raw pointer to pictures_, so it is withdrawn before the
  // members are destroyed.
  setPhotoPick({});
  // As a QObject child it would otherwise be deleted by the base destructor, which runs after the
  // members, quick_share_ among them, are gone.
  delete active_share_;
}

QCoro::Task<void> UiApp::start() {
  register_module(host_.engine);

  // The core first: nothing else works without it.
  QCoro::Task<void> loading =
      b::CoreLib::instance().init(b::binding_settings(host_.endpoints, NIVOR_ENTRY_VERIFICATION_KEY));
  // A failure here is not caught, so start() ends before any of the parts below exist.
  co_await loading;
  services_core_ = std::make_unique<BoundServicesCore>();

  http_ = new QNetworkAccessManager(this);
  http_->setTransferTimeout(kHttpTimeoutMs);
  // Qt then follows no redirect by itself; a redirect answer reaches the caller as it is.
  http_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  // An account address given by the host wins; an empty one falls back to the address set at build
  // time.
  account_api_ = std::make_unique<HttpAccountApi>(
      *http_, host_.endpoints.account_url.isEmpty() ? QStringLiteral(NIVOR_ACCOUNT_URL) : host_.endpoints.account_url,
      host_.endpoints.extra_ca_pem);
  session_ = new AccountSession(*account_api_, std::make_unique<SystemSignInDevice>(host_.channels, host_.preferences),
                                this);
  QCoro::Task<void> loading_session = start_step(session_->load(), "loading the account session");
  // Waiting here means the parts made below find the session already loaded, or left signed out if
  // that failed.
  co_await loading_session;

  auto facts = InstallFacts::load(host_.preferences, *services_core_);
  // Unlike the session load, missing install facts stop start-up.
  if (!facts) throw std::runtime_error(facts.error().toStdString());
  install_facts_ = std::move(*facts);
  // Both settings, the window's appearance (now and on every change), the
  // theme and the translator.
  look_ = start_look(host_);

  quick_share_ = std::make_unique<CoreQuickShareApi>(host_.channels, host_.preferences);
  // It installs the executable's file handler: one for the process.
  device_files_ = new NativeDeviceFiles(host_.channels, &NativeDeviceFiles::standardDownloads, this);
  quick_share_->setDeviceFiles(device_files_);
  active_share_ = new ActiveShare(*quick_share_, this);
  vnc_core_ = bindings_vnc_core();
  vnc_ = std::make_unique<CoreVncApi>(host_.preferences, host_.channels, *vnc_core_);
  remotes_ = new Remotes(this);
  viewer_display_ = std::make_unique<NativeViewerDisplay>(host_.channels, host_.preferences);
  remotes_->set_viewer_display(viewer_display_.get());
  remotes_->set_device_files(device_files_);
  viewer_place_ = new quick_share::ViewerCirclePlace(host_.preferences, this);
  snapshots_ = new FileSnapshotStore({}, this);
  vnc_service_ = new VncService(*vnc_, remotes_, viewer_place_, this);
  snapshots_->load();

  update_feed_ = std::make_unique<HttpUpdateFeed>(QUrl(QStringLiteral(NIVOR_UPDATE_FEED_URL)),
                                                   host_.endpoints.extra_ca_pem);
  update_device_ = std::make_unique<SystemUpdateDevice>(*update_feed_, host_.channels);
  updates_ = new Updates(QString::fromStdString(b::core().appVersion()), *update_device_, this);
  // Needs quick_share_, active_share_, snapshots_ and updates_ to exist. The answerer's follower
  // takes a QPointer to updates_ at this point, so an Updates made later would never be offered to
  // a share.
  start_my_devices();

  // Comes after start_my_devices(), which makes the self_ that the asker's callbacks copy.
  make_asker();

  pictures_ = std::make_unique<NativePictures>(host_.channels, *services_core_);
  setPhotoPick([pictures = pictures_.get()] { return pictures->pickPhoto(); });
  // The first callback answers with no picture once the devices are gone. The second starts
  // keep_device_picture() and returns without waiting for the encoding.
  remotes_->set_picture_callbacks(
      [devices = QPointer<MyDevices>(my_devices_)](const QString& device_id) -> std::optional<QByteArray> {
        return devices ? devices->snapshotOf(device_id) : std::nullopt;
      },
      [this](const QString& device_id, const QByteArray& rgba, int width, int height) {
        keep_device_picture(pictures_.get(), my_devices_, device_id, rgba, width, height);
      });

  unattended_ =
      new Unattended(*session_, std::make_unique<SystemUnattendedStore>(host_.channels), host_.preferences, this);
  QCoro::Task<void> starting_unattended = start_step(unattended_->start(), "starting entry without approval");
  co_await starting_unattended;
  // Somebody disowned an entry into this computer: it stops allowing them.
  my_devices_->setNoticeHandler([unattended = QPointer<Unattended>(unattended_)](const EntryNotice& notice) {
    if (notice.kind == OwnNotice::notMe && notice.toThisDevice && unattended) {
      // Wrapped in start_step() so that a failure is logged; nothing awaits the result here.
      start_step(unattended->turnedOffElsewhere(), "turning off entry without approval");
    }
  });

  // Each new entry notice becomes a system notification too.
  new EntryNoticeAlerts(
      *my_devices_,
      [channels = &host_.channels](const QString& title, const QString& text) {
        run_detached(showSystemNotice(*channels, title, text), "showing a system notice");
      },
      this);

  updates_->start();
  device_language_ = new DeviceLanguage(host_.channels, this);
  links_ = new IncomingLinks(host_.channels, this);
  links_->start();

  native_texts_ = std::make_unique<NativeTexts>(host_.channels);
  // The connection below covers later changes only, so the current language is sent once by hand.
  send_native_texts();
  connect(look_.language, &LanguageSetting::value_changed, this, &UiApp::send_native_texts);

  // Comes last because the view receives the objects made above as its initial properties.
  show_root(QString::fromStdString(b::core().appVersion()));
}

// Makes the device list, this computer's description of itself and the answerer of asks from own
// devices, which refer to one another. The callbacks capture this and read members when they are
// called, so they may name root_, which is set only at the end of start().
void UiApp::start_my_devices() {
  CoreQuickShareApi* quick_share = quick_share_.get();
  my_devices_ = new MyDevices(
      *session_, [quick_share](QString token) { return quick_share->watchOwnDevices(std::move(token)); },
      [this] { return my_device_name(host_.preferences, QSysInfo::machineHostName()); }, *snapshots_,
      std::make_unique<TimerRetryClock>(), [this](const QString& line) { askNote(*services_core_, "ui: " + line); },
      this);
  OwnAskAnswerer::Setup setup;
  setup.api = quick_share;
  setup.activeShare = active_share_;
  setup.tabsOpen = [this] { return remotes_ != nullptr && !remotes_->tabs().isEmpty(); };
  setup.pageOpen = [this]() -> std::optional<bool> {
    // Until show_root() has run the answer is unknown rather than false, which the optional lets
    // the answerer tell apart.
    if (!root_) return std::nullopt;
    return root_->property("pageOpen").toBool();
  };
  setup.ownKey = [this] { return own_key(); };
  setup.accessToken = [this] { return session_->accessToken(); };
  // What this computer tells others about itself; one for every model.
  self_ = std::make_shared<SelfDetails>(*session_, *my_devices_,
                                        [] { return QString::fromStdString(b::core().appVersion()); });
  // The callbacks below copy this shared pointer, so each keeps the description alive for as long
  // as it exists itself.
  auto self = self_;
  setup.self = [this, self] {
    // The name is worked out on each call, so a changed preference counts from the next answer on.
    return ready_value(self->details({}, my_device_name(host_.preferences, QSysInfo::machineHostName())));
  };
  setup.decline = [this](QString askId) { return my_devices_->decline(std::move(askId)); };
  setup.report = [this](QString entryId, QString kind) {
    return session_->reportUnattendedEntry(std::move(entryId), std::move(kind));
  };
  setup.clipboardOnEntry = [this] { return ClipboardOnEntry(host_.preferences).read(); };
  setup.note = [this](const QString& line) { askNote(*services_core_, "ui: " + line); };
  answerer_ = new OwnAskAnswerer(std::move(setup), this);
  // Shares started on the home use the account's name when it gives one.
  active_share_->setSelf([self]() -> std::optional<ShareSelf> {
    // Without a name from the account, the share gets no ShareSelf at all.
    if (!self->fromAccount()) return std::nullopt;
    // The name is read now, the full details only when the inner callback runs.
    return ShareSelf{true, self->seenAs(), [self] { return self->details(); }};
  });
  // A share answered for an own device offers this computer's update.
  answerer_->setFollower([updates = QPointer<Updates>(updates_)](ShareFlow* flow) {
    if (updates && flow) RemoteUpdate::follow(*flow, *updates);
  });
  my_devices_->setAnswerer(
      [answerer = QPointer<OwnAskAnswerer>(answerer_)](OwnDeviceAsked ask, MyDevice device) -> QCoro::Task<void> {
        // This lambda has no co_await or co_return, so it is a plain function: the exception
        // leaves the call itself, not a later await of the task.
        if (!answerer) throw std::runtime_error("no answerer");
        return answerer->answer(std::move(ask), std::move(device));
      });
  // Started last, so that the answerer is in place before the list begins its work.
  my_devices_->start();
}

// Gives the asker its access to the session, the devices and the core as callbacks. They look
// values up when called, so signing in or out after start-up is seen without making the asker
// again.
void UiApp::make_asker() {
  auto self = self_;
  QPointer<AccountSession> session = session_;
  RemoteAsker::Setup setup;
  setup.api = quick_share_.get();
  setup.remotes = remotes_;
  setup.signedIn = [this] { return session_->signedIn(); };
  setup.loadInfo = [session] { return load_info_once(session); };
  setup.namedByAccount = [self] { return self->fromAccount(); };
  setup.seenAs = [self] { return self->seenAs(); };
  setup.accessToken = [this] { return session_->accessToken(); };
  setup.ownKey = [this] { return own_key(); };
  setup.findDevice = [this](const QString& id) -> std::optional<MyDevice> {
    // A list not loaded yet gives the same answer as an id that is not in it.
    if (!my_devices_->devices()) return std::nullopt;
    for (const MyDevice& device : *my_devices_->devices()) {
      // Returned as a copy, so it stays valid when the list is replaced.
      if (device.id == id) return device;
    }
    return std::nullopt;
  };
  setup.listDevices = [this] { return session_->listDevices(); };
  setup.ticket = [this](QString id, QString code) { return session_->unattendedTicket(std::move(id), std::move(code)); };
  setup.details = [session, self](QString typed, bool named, QString joinId) {
    return request_details(session, self, std::move(typed), named, std::move(joinId));
  };
  setup.forget = [this](std::optional<QString> code) { session_->forget(std::move(code)); };
  setup.note = [this](const QString& line) { askNote(*services_core_, "ui: " + line); };
  asker_ = new RemoteAsker(std::move(setup), this);
  asker_->load();
}

std::optional<QByteArray> UiApp::own_key() const {
  // With no key pair the callers get nullopt, not an empty key.
  if (!session_->keyPair()) return std::nullopt;
  return session_->keyPair()->privateKey;
}

void UiApp::send_native_texts() {
  const AppLanguage shown = shown_language(look_.language->value());
  // The callback captures the language by value, so it goes on translating into this language even
  // if the setting changes; a change sends a new callback.
  native_texts_->language_changed(language_name(shown), [shown](const char* context, const char* source) {
    return translate_to(shown, context, source);
  });
}

void UiApp::show_root(const QString& app_version) {
  QQmlComponent component(&host_.engine, QUrl(QStringLiteral("qrc:/nivor/ui/Nivor/Ui/app/NivorApp.qml")));
  // Initial properties are set before creation completes, so bindings in the root view see these
  // objects from their first evaluation.
  QObject* object = component.createWithInitialProperties(
      {
          {QStringLiteral("appVersion"), app_version},
          {QStringLiteral("accountSession"), QVariant::fromValue<QObject*>(session_)},
          {QStringLiteral("myDevices"), QVariant::fromValue<QObject*>(my_devices_)},
          {QStringLiteral("unattended"), QVariant::fromValue<QObject*>(unattended_)},
          {QStringLiteral("languageSetting"), QVariant::fromValue(look_.language)},
          {QStringLiteral("appearanceSetting"), QVariant::fromValue(look_.appearance)},
          {QStringLiteral("activeShare"), QVariant::fromValue<QObject*>(active_share_)},
          {QStringLiteral("remotes"), QVariant::fromValue<QObject*>(remotes_)},
          {QStringLiteral("vnc"), QVariant::fromValue<QObject*>(vnc_service_)},
          {QStringLiteral("updates"), QVariant::fromValue<QObject*>(updates_)},
          {QStringLiteral("incomingLinks"), QVariant::fromValue<QObject*>(links_)},
          {QStringLiteral("asker"), QVariant::fromValue<QObject*>(asker_)},
          {QStringLiteral("viewerPlace"), QVariant::fromValue(viewer_place_)},
      },
      host_.engine.rootContext());
  auto* item = qobject_cast<QQuickItem*>(object);
  // One test covers two failures: creation gave nothing, where deleting null does nothing, or the
  // root is not a QQuickItem and has to be deleted here because nothing else owns it yet.
  if (item == nullptr) {
    delete object;
    throw std::runtime_error(("the root view did not load: " + component.errorString()).toStdString());
  }
  // The parent item only places the view in the window's scene. The QObject parent set next gives
  // it an owner, so it is deleted together with the content item.
  item->setParentItem(host_.window.contentItem());
  item->setParent(host_.window.contentItem());
  root_ = item;
}

}  // namespace nivor::ui
