// Shots of the home screen: phone and wide, signed out and signed in with
// own devices and starred VNC devices, the update banner, a running share,
// the language and appearance sheets, and the page of all own devices.

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QQuickItem>
#include <QTemporaryDir>

#include <memory>

#include "../fake_account_service.h"
#include "../fake_asker.h"
#include "../fake_remotes.h"
#include "../fake_sharing.h"
#include "../fake_updates.h"
#include "../fake_vnc.h"
#include "../fakes.h"
#include "../task_wait.h"
#include "account/account_session.h"
#include "account/my_devices.h"
#include "account/self_details.h"
#include "account/unattended.h"
#include "gallery.h"
#include "remotes.h"
#include "share_flow.h"
#include "vnc_service.h"

namespace nivor::ui::gallery {

namespace home_scenes {

using namespace std::chrono_literals;

// The studio Mac and the tablet are open.
QCoro::Task<OwnDeviceWatchPtr> online_watch(std::shared_ptr<testing::FakeWatch> watch) {
  // The ids match `device_id` values in World's answer for the device list; an id missing there
  // would name no listed device. World keeps the same watch and can push further events into it
  // later.
  watch->push(OwnDevicesOnline{{QStringLiteral("mac"), QStringLiteral("tab")}});
  co_return watch;
}

// Shares that never start: the flow stays in its first stage.
class StillShareApi : public QuickShareApi {
 public:
  // Settles the calls that startShare left open while the deque still exists, so that a caller
  // still waiting gets an ending instead of being left suspended.
  ~StillShareApi() override {
    for (auto& s : shares) s.fail(ShareFailure::cancelled);
  }
  // The new entry is unsettled and stays in `shares`, so a shot can decide later how this very
  // call ends. The request shot does so through `shares.back()`.
  QCoro::Task<SharingHandlePtr> startShare(PeerInfo) override { return testing::settled_task(shares.emplace_back()); }
  QCoro::Task<SharingHandlePtr> startShareForAsk(PeerInfo me, QString, QString, QByteArray, QByteArray) override {
    return startShare(std::move(me));
  }
  // The Settled made here is kept nowhere else, so nothing can complete it later: a join stays
  // pending. The next two methods work the same way.
  QCoro::Task<JoiningHandlePtr> startJoin(QString, QString) override {
    return testing::settled_task(Settled<JoiningHandlePtr>());
  }
  QCoro::Task<JoiningHandlePtr> startJoinOwnDevice(QString, QString, QByteArray, QByteArray) override {
    return testing::settled_task(Settled<JoiningHandlePtr>());
  }
  QCoro::Task<OwnDeviceWatchPtr> watchOwnDevices(QString) override {
    return testing::settled_task(Settled<OwnDeviceWatchPtr>());
  }
  // The details are ignored; just the typed name reaches the result.
  PeerInfo thisDevice(const QString& typedName, const DeviceDetails& = {}) const override {
    return testing::sharer_named(typedName.toStdString());
  }
  QString suggestedName(NameRole) const override { return QStringLiteral("Office desk"); }
  void rememberName(NameRole, const QString&) override {}
  // Fixed answers here and for the Mac permissions keep the shots independent of the system they
  // are taken on.
  QCoro::Task<ControlCheck> checkControl() override { co_return ControlCheck::Ready; }
  void openControlSettings() override {}
  QCoro::Task<MacPermissions> macPermissions() override { co_return MacPermissions{true, true}; }
  QCoro::Task<bool> resetMacPermission(MacPermission) override { co_return false; }
  void openMacSettings(MacPermission) override {}
  void relaunch() override {}

  // A deque, because adding at the end leaves references to earlier entries valid, which a vector
  // would not do when it grows.
  std::deque<Settled<SharingHandlePtr>> shares;
};

// Makes one saved device. A negative `days_ago` leaves `lastUsed` unset, as for the build server
// with -1, while 0 means just now and 3 means three days before the shot is taken.
VncDevice vnc_device(const char* id, const char* name, const char* address, bool mac, int days_ago, bool starred) {
  VncDevice d;
  d.id = QString::fromLatin1(id);
  d.name = QString::fromUtf8(name);
  d.address = QString::fromLatin1(address);
  d.port = 5900;
  d.isMac = mac;
  // Counted back from the current time, so the age of the last use stays the same whenever the
  // gallery is made.
  if (days_ago >= 0) d.lastUsed = QDateTime::currentDateTime().addDays(-days_ago);
  d.starred = starred;
  return d;
}

// The models of one shot; lives as long as the shot.
class World : public QObject {
 public:
  // The answers are registered before the models that ask for them are built. The parent owns this
  // object, so it goes when the shot's content goes.
  explicit World(QObject* parent) : QObject(parent) {
    service.route("PUT /v1/me/devices/this", 204);
    service.route("GET /v1/auth/methods", 200, R"({"methods":["phone","email","line","google"]})");
    service.route("GET /v1/me", 200, R"({"account_id":"a1","display_name":"Anong Phimphakan","is_staff":false,
      "show_photo":true,"has_photo":false,"identities":[{"method":"email","label":"anong@example.com"}]})");
    // The list covers the different cases: "here" is marked as this device, "win" has no key,
    // "mac" has a key and unattended access by password, and "phone" and "tab" have just a key.
    // The ids are used again by online_watch() and by the notice shot, so they must be changed
    // together.
    service.route("GET /v1/me/devices", 200, R"({"devices":[
      {"device_id":"here","name":"Office desk","platform":"linux","last_active_at":"2026-12-15T09:30:00Z","this_device":true},
      {"device_id":"win","name":"Living-room PC","platform":"windows","last_active_at":"2026-11-30T12:00:00Z"},
      {"device_id":"mac","name":"Studio Mac with a rather long name","platform":"macos","last_active_at":"2026-12-17T08:10:00Z","device_key":"AAEC","unattended":"password"},
      {"device_id":"phone","name":"Anong's phone","platform":"ios","last_active_at":"2026-12-16T22:00:00Z","device_key":"AAEC"},
      {"device_id":"tab","name":"Shop tablet","platform":"android","last_active_at":"2026-12-16T20:00:00Z","device_key":"AAEC"}]})");
    service.route("GET /v1/me/unattended-totp", 200, R"({"enrolled":false})");
    // The opener ignores its argument and hands out the one shared watch, so what a shot pushes
    // into `watch` reaches the model. It captures `this`, which is why `devices` must not outlive
    // World.
    devices = std::make_unique<MyDevices>(
        session, [this](QString) -> QCoro::Task<OwnDeviceWatchPtr> { return online_watch(watch); },
        [] { return QStringLiteral("Office desk"); }, snapshots, std::make_unique<testing::FakeRetryClock>(retry),
        [](const QString&) {});
    unattended = std::make_unique<Unattended>(session, std::make_unique<testing::FakeUnattendedStore>(store), preferences);
    // Two starred and one not, so a page can show both kinds. The addresses come from ranges
    // reserved for documentation and belong to no real machine.
    vnc_api.list = {vnc_device("1", "Studio iMac", "192.0.2.10", true, 0, true),
                    vnc_device("2", "Reception PC", "192.0.2.24", false, 3, false),
                    vnc_device("3", "Build server", "203.0.113.40", false, -1, true)};
  }
  // The order matters: open answers are failed first, then the session is signed out, then the
  // event loop gets time to finish what that set off, and just then are the models destroyed.
  ~World() override {
    // Set in the request shot alone. The object is still there because `handle` is a member, and
    // members are destroyed after this body.
    if (sharing != nullptr) sharing->fail_open(ShareFailure::cancelled);
    // Signing out closes the watch, so its loop ends before the models go.
    session.forget(std::nullopt);
    // The condition never holds, so this always waits the full 50 ms.
    testing::wait_until([] { return false; }, 50);
    // Both models were built on `session`, so they go while it still exists.
    unattended.reset();
    devices.reset();
  }

  // Brings the session to signed in, one finished step at a time: the stored secret is read, then
  // the account's details, then the device list. Each step needs the one before it.
  void sign_in() {
    // The secret must be in place before `session.load()` reads it. The expiry is one hour from
    // now, so the token is still current for the whole shot.
    device->secret = QStringLiteral(
                         R"({"access_token":"tok","access_expires_at":"%1","refresh_token":"r","device_key":{"private":"cA==","public":"cQ=="}})")
                         .arg(format_instant(now_instant() + 3600s));
    (void)testing::run_until_done(session.load());
    (void)testing::run_until_done(session.loadInfo());
    (void)testing::run_until_done(devices->refresh());
    // Started last, when the session is signed in and the first list has been fetched.
    devices->start();
  }
  // Hands the models to the wrapper made by scene() and waits until the page has settled. Call it
  // after sign_in() and after changes to the fake data, so the page is created with its final
  // state.
  void show(QQuickItem* content) {
    QObject* scene = content->findChild<QObject*>(QStringLiteral("scene"));
    if (scene == nullptr) return;
    // The explicit `QObject*` makes the variant hold the type that a `QtObject` property takes,
    // not the model's own class.
    scene->setProperty("session", QVariant::fromValue<QObject*>(&session));
    scene->setProperty("myDevices", QVariant::fromValue<QObject*>(devices.get()));
    scene->setProperty("unattended", QVariant::fromValue<QObject*>(unattended.get()));
    scene->setProperty("activeShare", QVariant::fromValue<QObject*>(&active));
    scene->setProperty("vnc", QVariant::fromValue<QObject*>(&vnc));
    // Set last: this activates the Loader, so the page's bindings find the models already there
    // instead of null.
    scene->setProperty("ready", true);
    // Three waits in turn. The first gives the new page time to send its requests, since none
    // would be in flight yet; the second lasts until they are answered, at most 3 seconds; the
    // third lets the answers reach the picture.
    testing::wait_until([] { return false; }, 150);
    testing::wait_until([this] { return api.inFlight() == 0; }, 3000);
    testing::wait_until([] { return false; }, 150);
  }

  // Members are destroyed in reverse order, so whatever a later one refers to must stand above it:
  // `api` before `session`, `share_api` before `active`, `vnc_api` and `remotes` before `vnc`. The
  // folder comes first and is thus removed last, after the snapshot store inside it.
  QTemporaryDir folder;
  QNetworkAccessManager http;
  testing::FakeAccountService service;
  HttpAccountApi api{http, service.base()};
  // The fake itself moves into the session; this shared state is what lets sign_in() set the
  // secret afterwards. `retry` and `store` follow the same pattern.
  std::shared_ptr<testing::FakeSignInDevice::State> device = std::make_shared<testing::FakeSignInDevice::State>();
  AccountSession session{api, std::make_unique<testing::FakeSignInDevice>(device)};
  std::shared_ptr<testing::FakeRetryClock::State> retry = std::make_shared<testing::FakeRetryClock::State>();
  FileSnapshotStore snapshots{folder.filePath(QStringLiteral("snapshots"))};
  std::shared_ptr<testing::FakeUnattendedStore::State> store = std::make_shared<testing::FakeUnattendedStore::State>();
  testing::FakePreferences preferences;
  std::shared_ptr<testing::FakeWatch> watch = std::make_shared<testing::FakeWatch>();
  // Held by pointer so that the destructor can end these two before the other members.
  std::unique_ptr<MyDevices> devices;
  std::unique_ptr<Unattended> unattended;
  StillShareApi share_api;
  // The running share of a request shot; its open answers fail at the end.
  testing::FakeSharing* sharing = nullptr;
  // Kept here as well as given to the share flow, so that `sharing` stays valid until the
  // destructor has used it.
  SharingHandlePtr handle;
  ActiveShare active{share_api};
  testing::FakeVncApi vnc_api;
  Remotes remotes;
  VncService vnc{vnc_api, &remotes};
};

// The update model with an offer.
const QByteArray kUpdates = "FakeUpdates { offerVersion: \"1.5.0\" }";

// `page` gets the scene's models; it is made once they are set.
QByteArray scene(const QByteArray& page) {
  // Wraps a page in an Item that holds the models as properties. The page sits in a Component,
  // which takes exactly one root object, and the Loader creates it when `ready` turns true. Inside
  // the page the models are reached as `scene.session` and so on.
  return "Item {\n objectName: \"scene\"\n id: scene\n anchors.fill: parent\n property QtObject session\n"
         " property QtObject myDevices\n property QtObject unattended\n property QtObject activeShare\n"
         " property QtObject vnc\n property bool ready\n"
         " Loader { anchors.fill: parent; clip: true; active: scene.ready; sourceComponent: first }\n"
         " Component { id: first\n" +
         page +
         "\n }\n}\n";
}

// The text works just inside scene(), whose id it uses. Without an update the property is the QML
// literal `null`, not an empty model.
QByteArray home_page(bool with_update) {
  return QByteArray(
             "HomeScreen {\n appVersion: \"1.4.0\"; accountSession: scene.session; myDevices: scene.myDevices\n"
             " unattended: scene.unattended; activeShare: scene.activeShare; vnc: scene.vnc\n"
             " languageSetting: page.languageSetting; appearanceSetting: page.appearanceSetting\n"
             " asker: FakeAsker { name: \"Anong\" }\n updates: ") +
         (with_update ? kUpdates : QByteArray("null")) + "\n}";
}

// The one extra step of a shot. Most act on the finished page, but `none_starred` changes the data
// before the page is made.
enum class Then { nothing, share, request, language, appearance, notice, none_starred, licences };

// Builds a shot whose setup runs later, when its content exists; the lambda therefore captures its
// choices by value. `state` is a plain key, while `state_title` is text marked for translation.
Shot home_shot(const char* state, const char* state_title, QSize size, bool signed_in, bool with_update,
               Then then = Then::nothing) {
  return Shot{QStringLiteral("home"), QString::fromLatin1(state), QT_TRANSLATE_NOOP("Gallery", "Home screen"),
              state_title, scene(home_page(with_update)), size,
              [signed_in, then](QQuickItem* content, FakeHost&) {
                auto* world = new home_scenes::World(content);
                if (then == Then::none_starred) {
                  // Done before show(), so the page never sees the starred version.
                  for (VncDevice& device : world->vnc_api.list) device.starred = false;
                }
                if (signed_in) world->sign_in();
                world->show(content);
                // The Mac has just entered the living-room PC without approval.
                if (then == Then::notice) {
                  // Goes through the watch that sign_in() started, so this step belongs with
                  // `signed_in`. Both ids are in the device list, which gives the notice its two
                  // names.
                  world->watch->push(OwnDeviceNoticed{QStringLiteral("e1"), OwnNotice::entered, QStringLiteral("mac"),
                                                      QStringLiteral("win")});
                }
                // The steps below act on the page itself, so without it there is nothing more to
                // do.
                QQuickItem* home = testing::find_item(content, QStringLiteral("home"));
                if (home == nullptr) return;
                if (then == Then::share) world->active.newShare()->start(QStringLiteral("Office desk"));
                // Someone asks, and control is chosen: the longest request.
                if (then == Then::request) {
                  // Starting adds the entry to `shares` that is settled a few lines below;
                  // `back()` would have nothing to refer to before that.
                  world->active.newShare()->start(QStringLiteral("Office desk"));
                  auto* handle = new testing::FakeSharing(QStringLiteral("https://nivor.app/j/7Qf2kX9pLm4ZrT8wYc3vNb"));
                  world->sharing = handle;
                  world->handle = share_handle(handle);
                  world->share_api.shares.back().succeed(world->handle);
                  // The flow asks the handle for a request once the share has started. Just then
                  // is there an open question that the peer can answer.
                  testing::wait_until([&] { return !handle->requests.empty(); }, 3000);
                  handle->requests.back().succeed(testing::peer("Anong Phimphakan", "Office PC"));
                  // The choice appears after the request has arrived, so it is waited for and then
                  // looked up again. If it does not come within 3 seconds, the tap is left out.
                  testing::wait_until([&] { return testing::find_item(content, QStringLiteral("permission-control")) != nullptr; }, 3000);
                  if (QQuickItem* control = testing::find_item(content, QStringLiteral("permission-control")))
                    QMetaObject::invokeMethod(control, "tapped");
                }
                // Called by name on the page, so no pointer position is needed and a changed
                // layout does not break the shot.
                if (then == Then::language) QMetaObject::invokeMethod(home, "chooseLanguage");
                if (then == Then::appearance) QMetaObject::invokeMethod(home, "chooseAppearance");
                if (then == Then::licences) {
                  if (QQuickItem* entry = testing::find_item(content, QStringLiteral("home-licences")))
                    QMetaObject::invokeMethod(entry, "clicked");
                }
              }};
}

}  // namespace home_scenes

QList<Shot> home_shots() {
  using namespace home_scenes;
  // Both types are named in the QML texts below, so they must be registered before a shot is
  // loaded.
  testing::FakeAsker::register_type();
  testing::FakeUpdates::register_type();
  QList<Shot> shots;
  shots.append(home_shot("phone-signed-out", QT_TRANSLATE_NOOP("Gallery", "Phone, signed out, an update offered"),
                         QSize(400, 1100), false, true));
  shots.append(home_shot("wide-signed-out", QT_TRANSLATE_NOOP("Gallery", "Wide, signed out"), QSize(1000, 820),
                         false, false));
  shots.append(home_shot("phone-signed-in", QT_TRANSLATE_NOOP("Gallery", "Phone, own devices and starred VNC devices"),
                         QSize(400, 1560), true, false));
  shots.append(home_shot("phone-entry-notice", QT_TRANSLATE_NOOP("Gallery", "Phone, an entry without approval noticed"),
                         QSize(400, 900), true, false, Then::notice));
  shots.append(home_shot("wide-signed-in",
                         QT_TRANSLATE_NOOP("Gallery", "Wide, own devices, starred VNC devices, an update offered"),
                         QSize(1200, 1330), true, true));
  shots.append(home_shot("wide-sharing", QT_TRANSLATE_NOOP("Gallery", "Wide, a share starting"), QSize(1000, 820),
                         false, false, Then::share));
  // Signed in as well, so the request appears in a window that also has the account and its
  // devices.
  shots.append(home_shot("first-size-request",
                         QT_TRANSLATE_NOOP("Gallery", "At the first window size, someone asks for control"),
                         QSize(1024, 700), true, false, Then::request));
  shots.append(home_shot("phone-sharing", QT_TRANSLATE_NOOP("Gallery", "Phone, while sharing"), QSize(400, 1000), true,
                         false, Then::share));
  shots.append(home_shot("phone-none-starred",
                         QT_TRANSLATE_NOOP("Gallery", "Phone, VNC devices saved but none starred"), QSize(400, 1400),
                         true, false, Then::none_starred));
  shots.append(home_shot("licences", QT_TRANSLATE_NOOP("Gallery", "The code licences, from beside the version"),
                         QSize(400, 760), false, false, Then::licences));
  shots.append(home_shot("language-picker", QT_TRANSLATE_NOOP("Gallery", "Language sheet"), QSize(400, 760), false,
                         false, Then::language));
  shots.append(home_shot("appearance-picker", QT_TRANSLATE_NOOP("Gallery", "Appearance sheet"), QSize(400, 760),
                         false, false, Then::appearance));
  // Made by hand because it shows another page than home_shot() does, but with the same wrapper
  // and models. This page uses just `scene.myDevices`.
  shots.append(Shot{QStringLiteral("my-devices-screen"), QStringLiteral("signed-in"),
                    QT_TRANSLATE_NOOP("Gallery", "My devices page"), QT_TRANSLATE_NOOP("Gallery", "Every own device"),
                    home_scenes::scene("MyDevicesScreen { myDevices: scene.myDevices; "
                          "asker: FakeAsker {} }"),
                    QSize(1000, 900), [](QQuickItem* content, FakeHost&) {
                      auto* world = new home_scenes::World(content);
                      world->sign_in();
                      world->show(content);
                    }});
  return shots;
}

}  // namespace nivor::ui::gallery
