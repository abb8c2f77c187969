// The home screen: when the share page is pushed, join links waiting for a
// free asker, the device cards' words, and the layouts over a scripted
// account service, offscreen.

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

#include "account/account_session.h"
#include "account/my_devices.h"
#include "account/self_details.h"
#include "fake_account_service.h"
#include "fake_remotes.h"
#include "fake_sharing.h"
#include "fake_vnc.h"
#include "fakes.h"
#include "home/home_model.h"
#include "in_sight.h"
#include "appearance.h"
#include "language.h"
#include "links.h"
#include "remote_asker.h"
#include "remotes.h"
#include "share_flow.h"
#include "task_wait.h"
#include "ui_main.h"
#include "vnc_service.h"

namespace nivor::ui::home_screen_test {
namespace {

using namespace std::chrono_literals;
using testing::FakeAccountService;
using testing::FakeChannels;
using testing::FakeRetryClock;
using testing::FakeSignInDevice;
using testing::find_item;
using testing::settled_task;
using testing::wait_until;

// Handling one event may post another, as when a settled answer resumes a coroutine that queues a
// signal, so the loop is turned four times. It does not wait for time to pass: what depends on
// timers, the network or animations needs wait_until.
void pump() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Shares that wait until the test answers them; joins kept with their
// target.
class HomeApi : public QuickShareApi {
 public:
  // Fails what is still open, so no coroutine stays suspended on a share or join when the test
  // ends. Entries that a test has settled get a second answer here, which Settled has to bear.
  ~HomeApi() override {
    for (auto& s : shares) s.fail(ShareFailure::cancelled);
    for (auto& j : joins) j.fail(ShareFailure::cancelled);
  }
  // Records the name, then returns a task that stays open until the test settles the matching
  // entry in shares. The size of shared_as therefore tells how many shares were really started.
  QCoro::Task<SharingHandlePtr> startShare(PeerInfo me) override {
    shared_as << QString::fromStdString(me.typed_name);
    return settled_task(shares.emplace_back());
  }
  // Goes through startShare, so a share begun for an ask is recorded and answered like a plain
  // one; the ask's own arguments are dropped.
  QCoro::Task<SharingHandlePtr> startShareForAsk(PeerInfo me, QString, QString, QByteArray, QByteArray) override {
    return startShare(std::move(me));
  }
  QCoro::Task<JoiningHandlePtr> startJoin(QString target, QString) override {
    targets << target;
    return settled_task(joins.emplace_back());
  }
  // Ids of own devices land in the same list as join targets, and their tasks in the same queue,
  // so a test reads both in the order of the calls.
  QCoro::Task<JoiningHandlePtr> startJoinOwnDevice(QString id, QString, QByteArray, QByteArray) override {
    targets << id;
    return settled_task(joins.emplace_back());
  }
  // The Settled made here is not kept, so a test has no way to answer it; the tests of the home
  // screen get their watch from the fixture's own function.
  QCoro::Task<OwnDeviceWatchPtr> watchOwnDevices(QString) override {
    return settled_task(Settled<OwnDeviceWatchPtr>());
  }
  PeerInfo thisDevice(const QString& typedName, const DeviceDetails& = {}) const override {
    return testing::sharer_named(typedName.toStdString());
  }
  // The same suggestion is given for either role. A test that wants an empty name field clears it
  // before the screen is made.
  QString suggestedName(NameRole) const override { return suggestion; }
  void rememberName(NameRole, const QString&) override {}
  QCoro::Task<ControlCheck> checkControl() override { co_return ControlCheck::Ready; }
  void openControlSettings() override {}
  QCoro::Task<MacPermissions> macPermissions() override { co_return MacPermissions{true, true}; }
  QCoro::Task<bool> resetMacPermission(MacPermission) override { co_return false; }
  void openMacSettings(MacPermission) override {}
  void relaunch() override {}

  QString suggestion = QStringLiteral("Desk");
  QStringList shared_as;
  QStringList targets;
  // Adding at the end of a deque leaves references to earlier entries valid, so an entry can be
  // settled after later ones have joined it.
  std::deque<Settled<SharingHandlePtr>> shares;
  std::deque<Settled<JoiningHandlePtr>> joins;
};

// Coroutines that finish at once, for callbacks that must return a task. The argument is taken by
// value so that it lives in the coroutine's own frame.
QCoro::Task<QString> text_now(QString text) { co_return text; }
QCoro::Task<PeerInfo> peer_now(PeerInfo peer) { co_return peer; }

// Follows one model through two flows and counts the page signals. The first flow starts wide and
// gets its page on narrowing, the second starts narrow and gets it inside startShare; a start with
// a blank name comes last.
TEST(HomeModel, TheSharePageIsPushedOncePerFlowInTheNarrowLayout) {
  HomeApi api;
  ActiveShare active(api);
  HomeModel home;
  home.setActiveShare(&active);
  QList<QObject*> pushed;
  QObject::connect(&home, &HomeModel::sharePageWanted, [&](QObject* flow) { pushed << flow; });

  // Wide: the share shows in its card, no page.
  home.setWide(true);
  pump();
  // The spaces around the name are gone when it reaches the api, which records "Ann".
  ASSERT_TRUE(home.startShare(QStringLiteral("  Ann ")));
  pump();
  EXPECT_EQ(api.shared_as, QStringList{"Ann"});
  EXPECT_EQ(pushed.count(), 0);
  // A second start while one runs does nothing.
  EXPECT_TRUE(home.startShare(QStringLiteral("Bob")));
  EXPECT_EQ(api.shared_as.size(), 1);

  // Narrowing pushes the running flow's page once; widening and narrowing
  // again push nothing more.
  QObject* first = home.flow();
  home.setWide(false);
  EXPECT_EQ(pushed.count(), 0);  // only once the event loop turns
  pump();
  ASSERT_EQ(pushed.count(), 1);
  EXPECT_EQ(pushed[0], first);
  home.setWide(true);
  pump();
  home.setWide(false);
  pump();
  EXPECT_EQ(pushed.count(), 1);

  // The flow ends with a failure: its notice becomes a message, and the next
  // flow, started narrow, gets its page at once.
  QStringList messages;
  QObject::connect(&home, &HomeModel::message, [&](const QString& text) { messages << text; });
  api.shares.back().fail(ShareFailure::network);
  pump();
  EXPECT_EQ(home.flow(), nullptr);
  ASSERT_EQ(messages.count(), 1);
  EXPECT_FALSE(messages[0].isEmpty());
  // No pump() follows before the count is checked: a start in the narrow layout must push the page
  // within the call, unlike the narrowing above, which waits for the event loop.
  ASSERT_TRUE(home.startShare(QStringLiteral("Ann")));
  ASSERT_EQ(pushed.count(), 2);
  EXPECT_NE(pushed[1], nullptr);
  EXPECT_EQ(pushed[1], home.flow());

  // Without a name nothing starts: the screen asks for one first.
  active.flow()->stop();
  pump();
  EXPECT_FALSE(home.startShare(QStringLiteral("   ")));
  // Two entries, one for each share that ran; "Bob" and the blank name added none.
  EXPECT_EQ(api.shared_as.size(), 2);
}

// The asker over the fake api, signed in and named by the account.
struct AskerRig {
  // Supplies each callback with an answer that is ready at once, so a join waits for nothing but
  // the api's own task. Setup holds plain pointers to the rig's api and remotes, so the rig must
  // stay in place while the asker lives.
  AskerRig() {
    RemoteAsker::Setup setup;
    setup.api = &api;
    setup.remotes = &remotes;
    setup.signedIn = [] { return true; };
    setup.namedByAccount = [] { return true; };
    setup.seenAs = [] { return QStringLiteral("Ann"); };
    setup.accessToken = [] { return text_now(QStringLiteral("tok")); };
    setup.details = [](QString typed, bool, QString) { return peer_now(testing::sharer_named(typed.toStdString())); };
    asker = std::make_unique<RemoteAsker>(std::move(setup));
    // The signal hands over a bare pointer, and the rig has no screen that would take the request,
    // so it is deleted here.
    QObject::connect(asker.get(), &RemoteAsker::requestReady, [](RemoteRequest* r) { delete r; });
    home.setRemotes(&remotes);
    home.setAsker(asker.get());
    home.setLinks(&links);
  }

  // Declared in the order of need: the links read the channels, the asker points to the api and
  // the remotes, and the home uses them all. Destruction runs the other way, so the home goes
  // first.
  HomeApi api;
  Remotes remotes;
  FakeChannels channels;
  IncomingLinks links{channels};
  std::unique_ptr<RemoteAsker> asker;
  HomeModel home;
};

// Sends two links while one asker serves them. The first is taken at once, the second stays with
// the links until the first join has failed, and a last takeLink() with nothing waiting must not
// ask again.
TEST(HomeModel, AJoinLinkWaitsForAFreeAskerAndIsTakenOnce) {
  AskerRig rig;
  // A remote tab on screen: the link brings the home back first.
  rig.remotes.add(remote_tab(new VncTab(std::make_shared<testing::FakeVncConnection>(), QStringLiteral("Office"), {})));
  ASSERT_NE(rig.remotes.onScreen(), nullptr);

  rig.links.arrived(QStringLiteral("nivor://j/first#key1"));
  pump();
  ASSERT_EQ(rig.api.targets.size(), 1);
  // Only the end of the target is compared, since the front of the link is rewritten on its way:
  // the link's name and key after the last slash must survive.
  EXPECT_TRUE(rig.api.targets[0].endsWith(QStringLiteral("/first#key1"))) << rig.api.targets[0].toStdString();
  EXPECT_EQ(rig.remotes.onScreen(), nullptr);
  ASSERT_TRUE(rig.asker->busy());

  // While the asker is busy the next link waits.
  rig.links.arrived(QStringLiteral("nivor://j/second#key2"));
  // Asking for the link by hand must not get past the busy asker either; the target count stays at
  // one.
  rig.home.takeLink();
  pump();
  EXPECT_EQ(rig.api.targets.size(), 1);

  // Free again: the waiting link goes to the asker, and only once.
  rig.api.joins.front().fail(ShareFailure::network);
  pump();
  ASSERT_EQ(rig.api.targets.size(), 2);
  EXPECT_TRUE(rig.api.targets[1].endsWith(QStringLiteral("/second#key2")));
  // Ends the second join, so that the asker is free when takeLink() is called. A target count that
  // stays at two then shows that no link was left, not that the asker was busy.
  rig.api.joins.back().fail(ShareFailure::network);
  pump();
  rig.home.takeLink();
  pump();
  EXPECT_EQ(rig.api.targets.size(), 2);
  EXPECT_FALSE(rig.asker->busy());
}

// Runs homeDeviceState over one device per row and compares three flags and two texts. The iPhone
// has a key and a password and still gets three false flags; the Mac can be remoted with a key but
// not without one; the offline computer can be asked but not remoted.
TEST(HomeCards, DeviceStateWords) {
  const Instant now = now_instant();
  struct Case {
    const char* what;
    const char* platform;
    bool online;
    bool key;
    // Empty means that no unattended entry is set up. "password" and "other" both give
    // withoutApproval on a computer, but the note about the password appears for "password" alone.
    std::optional<QString> unattended;
    bool canBeAsked, canRemote, withoutApproval;
    QString status;
    QString note;
  };
  const Case cases[] = {
      {"an iPhone", "ios", true, true, QStringLiteral("password"), false, false, false, "iOS · Open",
       "Can ask to join, but cannot be remoted"},
      {"a Mac without a key", "macos", true, false, std::nullopt, true, false, false, "macOS · Open",
       "Someone must approve"},
      {"a Mac with a key", "macos", true, true, QStringLiteral("password"), true, true, true, "macOS · Open",
       "Enter with password"},
      {"offline", "windows", false, true, QStringLiteral("other"), true, false, true, "Windows · Last active just now",
       "Someone must approve"},
      {"an unknown platform", "haiku", true, true, std::nullopt, true, true, false, "haiku · Open",
       "Someone must approve"},
  };
  for (const Case& c : cases) {
    MyDevice device;
    device.id = QStringLiteral("d");
    device.platform = QString::fromLatin1(c.platform);
    // The same instant is used for the last activity and for the comparison, so the offline row
    // reads "just now" however slowly the test runs.
    device.lastActiveAt = now;
    // The rows tell a key from no key, so one byte is enough; without one the field keeps its
    // default.
    if (c.key) device.deviceKey = QByteArray("k");
    device.unattended = c.unattended;
    const QVariantMap state = homeDeviceState(device, c.online, now);
    EXPECT_EQ(state.value("canBeAsked").toBool(), c.canBeAsked) << c.what;
    EXPECT_EQ(state.value("canRemote").toBool(), c.canRemote) << c.what;
    EXPECT_EQ(state.value("withoutApproval").toBool(), c.withoutApproval) << c.what;
    EXPECT_EQ(state.value("status").toString(), c.status) << c.what;
    EXPECT_EQ(state.value("note").toString(), c.note) << c.what;
  }
}

// The stored form of a sign-in, as the session reads it back on load. The access token runs out
// 3600 seconds from now, so it stays valid for the length of a test and no refresh has to be
// scripted.
QString signed_in_record() {
  return QStringLiteral(
             R"({"access_token":"tok","access_expires_at":"%1","refresh_token":"r","device_key":{"private":"cA==","public":"cQ=="}})")
      .arg(format_instant(now_instant() + 3600s));
}

// The whole home screen over a scripted account service, in a page stack.
class HomeScreens : public ::testing::Test {
 protected:
  // The two routes are scripted for every test, since signing in and out may call them whatever
  // the test is about; the device list is left to the tests. The watch function looks at the watch
  // member when it is called, so a test may set it after construction but must do so before
  // devices->start().
  HomeScreens() {
    service.route("PUT /v1/me/devices/this", 204);
    service.route("POST /v1/auth/sign-out", 204);
    snapshots = std::make_unique<FileSnapshotStore>(folder.filePath(QStringLiteral("snapshots")));
    devices = std::make_unique<MyDevices>(
        session, [this](QString) -> QCoro::Task<OwnDeviceWatchPtr> { return watch ? given(watch) : no_watch(); },
        [] { return QStringLiteral("Desk"); }, *snapshots, std::make_unique<FakeRetryClock>(retry),
        [](const QString&) {});
  }
  // The scene goes first, because its items are bound to the session and the devices. The session
  // is forgotten next, and the wait lets requests still under way finish before the api and the
  // network manager are destroyed.
  ~HomeScreens() override {
    root.reset();
    // Signing out closes the watch, so the model's loop ends.
    session.forget(std::nullopt);
    pump();
    wait_until([&] { return api.inFlight() == 0; });
  }
  // The co_return after the throw is not reached, but it makes this a coroutine. So the failure
  // travels in the task and comes out where the task is awaited, not at the call.
  static QCoro::Task<OwnDeviceWatchPtr> no_watch() {
    throw ShareFailure::no_path;
    co_return OwnDeviceWatchPtr();
  }
  static QCoro::Task<OwnDeviceWatchPtr> given(std::shared_ptr<testing::FakeWatch> watch) { co_return watch; }
  // Puts the record where the fake device keeps its secret, loads the session from it and waits
  // for a refresh of the devices. A test must script its device route before this call, or the
  // refresh has no list to read.
  void sign_in() {
    device->secret = signed_in_record();
    testing::await_task(session.load());
    testing::await_task(devices->refresh());
  }
  // Makes the scene, fills in its models, puts it in the window and waits until that is exposed.
  // The ASSERT macros leave this function only, so a test goes on after a failure here.
  void show(QSize size) {
    register_module(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Nivor.Ui\n"
                      "Item {\n id: scene\n property QtObject session\n property QtObject myDevices\n"
                      " property QtObject activeShare\n property QtObject vnc\n"
                      " StackView { id: stack; objectName: \"stack\"; anchors.fill: parent; initialItem: first }\n"
                      " Component { id: first\n HomeScreen { accountSession: scene.session; "
                      "myDevices: scene.myDevices; activeShare: scene.activeShare; vnc: scene.vnc } }\n}\n",
                      QUrl(QStringLiteral("qrc:/home_screen_test/Scene.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // Creation is split in two so that the models are set before completeCreate() evaluates the
    // bindings; the home screen then starts with its session and its devices and not with null
    // ones.
    QObject* made = component.beginCreate(engine.rootContext());
    made->setProperty("session", QVariant::fromValue<QObject*>(&session));
    made->setProperty("myDevices", QVariant::fromValue<QObject*>(devices.get()));
    made->setProperty("activeShare", QVariant::fromValue<QObject*>(&active));
    made->setProperty("vnc", QVariant::fromValue<QObject*>(&vnc));
    component.completeCreate();
    root.reset(qobject_cast<QQuickItem*>(made));
    ASSERT_TRUE(root);
    resize(size);
    root->setParentItem(window.contentItem());
    window.show();
    ASSERT_TRUE(wait_until([this] { return window.isExposed(); }));
    // The stack is handed to the home only now, because item() searches from the window and finds
    // nothing until the scene has been placed there.
    item(QStringLiteral("home"))->setProperty("pages", QVariant::fromValue<QObject*>(item(QStringLiteral("stack"))));
  }
  // The scene has no anchors to the window, so both sizes must be set. The pump lets the layout
  // settle before a test measures it.
  void resize(QSize size) {
    window.resize(size);
    root->setSize(size);
    pump();
  }
  QQuickItem* item(const QString& name) const { return find_item(window.contentItem(), name); }
  // isVisible() also counts hidden parents. A missing item gives false as well, so a false answer
  // covers both an item that is hidden and one that was not made.
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found != nullptr && found->isVisible();
  }
  // Counts the pages in the stack with the home itself as the first, so 1 means that nothing has
  // been pushed.
  int depth() const { return item(QStringLiteral("stack"))->property("depth").toInt(); }

  // The order is that of need: the api uses the network manager and the service, the session uses
  // the api, and the devices use the session and the snapshots. The scene comes last, after the
  // engine and the window it lives in.
  QTemporaryDir folder;
  QNetworkAccessManager http;
  FakeAccountService service;
  HttpAccountApi api{http, service.base()};
  // The state is shared with the fake device that the session owns, so a test can still change the
  // secret after handing the device over.
  std::shared_ptr<FakeSignInDevice::State> device = std::make_shared<FakeSignInDevice::State>();
  AccountSession session{api, std::make_unique<FakeSignInDevice>(device)};
  std::shared_ptr<FakeRetryClock::State> retry = std::make_shared<FakeRetryClock::State>();
  std::unique_ptr<FileSnapshotStore> snapshots;
  // While this is null, a request for the watch fails with no_path, so the tests that do not set
  // it run without live notices.
  std::shared_ptr<testing::FakeWatch> watch;
  std::unique_ptr<MyDevices> devices;
  HomeApi share_api;
  ActiveShare active{share_api};
  testing::FakeVncApi vnc_api;
  VncService vnc{vnc_api, nullptr};
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
};

// Three devices for three cases: this computer, which must be left out; a phone, which gets no
// remote button although it is listed; and a Mac with a key, which gets one.
const QByteArray kDevices = R"({"devices":[
  {"device_id":"here","name":"Desk","platform":"linux","last_active_at":"2026-12-15T09:30:00Z","this_device":true},
  {"device_id":"phone","name":"Phone","platform":"ios","last_active_at":"2026-12-15T09:30:00Z"},
  {"device_id":"mac","name":"Studio","platform":"macos","last_active_at":"2026-12-15T09:30:00Z","device_key":"AAEC"}]})";

// Checks both sides of the border, 719 and 720, in one scene that is resized and not rebuilt. The
// place of the remote card tells the layouts apart: at x = 0 when narrow, further right when wide.
TEST_F(HomeScreens, TheLayoutTurnsWideAt720AndAShareStartedThereGetsNoPage) {
  show({719, 800});
  // Narrow: the phone card, no name field; the remote card below it.
  ASSERT_TRUE(shown(QStringLiteral("home-share-card")));
  EXPECT_FALSE(shown(QStringLiteral("share-name")));
  EXPECT_EQ(item(QStringLiteral("home-remote-card"))->x(), 0);
  EXPECT_LE(item(QStringLiteral("home-remote-card"))->width(), 520);

  resize({720, 800});
  ASSERT_TRUE(shown(QStringLiteral("share-name")));
  EXPECT_GT(item(QStringLiteral("home-remote-card"))->x(), 0);
  // The suggested name fills the field; the share starts with it, no page.
  EXPECT_EQ(item(QStringLiteral("share-name"))->property("text").toString(), QStringLiteral("Desk"));
  // Emits the button's signal directly, so the test does not depend on where the button lies or on
  // mouse events reaching it.
  QMetaObject::invokeMethod(item(QStringLiteral("home-share-start")), "clicked");
  pump();
  EXPECT_EQ(share_api.shared_as, QStringList{"Desk"});
  EXPECT_EQ(depth(), 1);
  EXPECT_TRUE(shown(QStringLiteral("share-panel")));
  // The remote card is locked while this computer is being shared.
  EXPECT_FALSE(item(QStringLiteral("home-remote-card"))->isEnabled());

  // Narrowing while it runs pushes its page.
  resize({600, 800});
  pump();
  EXPECT_EQ(depth(), 2);
}

TEST_F(HomeScreens, ANarrowShareWithoutANameAsksForOne) {
  // Must come before show(), since the screen takes up the suggestion when it is made and would
  // otherwise start the share without asking.
  share_api.suggestion.clear();
  show({500, 800});
  // The ASSERT leaves just this lambda; if a button is missing, the failure is recorded and the
  // test carries on with the next line.
  const auto click = [&](const char* name) {
    QQuickItem* found = item(QString::fromLatin1(name));
    ASSERT_NE(found, nullptr) << name;
    QMetaObject::invokeMethod(found, "clicked");
    pump();
  };
  // Cancel starts nothing.
  click("home-share-start");
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("name-dialog-cancel")); }));
  click("name-dialog-cancel");
  EXPECT_TRUE(share_api.shared_as.isEmpty());
  // Cancelling must not store a name either, or the second click would start without the dialog.
  EXPECT_EQ(item(QStringLiteral("home"))->property("shareName").toString(), QString());
  EXPECT_EQ(depth(), 1);

  // A name starts the share with it, and its page is pushed.
  click("home-share-start");
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("name-dialog-field")); }));
  // The spaces show that a name from the dialog is trimmed like one from the field: the api
  // records "Ann".
  item(QStringLiteral("name-dialog-field"))->setProperty("text", QStringLiteral(" Ann "));
  click("name-dialog-done");
  EXPECT_EQ(share_api.shared_as, QStringList{"Ann"});
  EXPECT_EQ(depth(), 2);
}

// The screen is shown before signing in, so the same scene is seen signed out, signed in and
// signed out again. The routes are set first because sign_in() reads the devices.
TEST_F(HomeScreens, OwnDevicesShowOnlyWhileSignedIn) {
  service.route("GET /v1/me/devices", 200, kDevices);
  service.route("GET /v1/me", 200, R"({"account_id":"a","display_name":"","identities":[]})");
  show({900, 900});
  EXPECT_FALSE(shown(QStringLiteral("home-my-devices")));
  EXPECT_FALSE(shown(QStringLiteral("home-vnc-section")));
  EXPECT_TRUE(shown(QStringLiteral("home-remote-sign-in-needed")));

  sign_in();
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("home-my-devices")); }));
  // This computer is not among them; the others are tiles, each with its
  // remote button but the phone.
  EXPECT_EQ(item(QStringLiteral("my-device-here")), nullptr);
  EXPECT_TRUE(shown(QStringLiteral("my-device-mac")));
  EXPECT_TRUE(shown(QStringLiteral("my-device-phone")));
  EXPECT_FALSE(shown(QStringLiteral("my-device-remote-phone")));
  EXPECT_TRUE(shown(QStringLiteral("my-device-remote-mac")));
  EXPECT_FALSE(shown(QStringLiteral("home-remote-sign-in-needed")));
  // The keys other code and the window drivers find; no VNC device is
  // saved, so the section offers its add card.
  for (const char* key : {"home-remote-ask", "home-vnc-all", "home-vnc-add"}) {
    EXPECT_TRUE(wait_until([&] { return shown(QString::fromLatin1(key)); })) << key;
  }

  // Signing out removes the section at once.
  session.forget(QStringLiteral("signed_out"));
  pump();
  EXPECT_FALSE(shown(QStringLiteral("home-my-devices")));
}

TEST_F(HomeScreens, OnlyThisComputerGivesNoSection) {
  service.route("GET /v1/me/devices", 200,
                R"({"devices":[{"device_id":"here","name":"Desk","platform":"linux",)"
                R"("last_active_at":"2026-12-15T09:30:00Z","this_device":true}]})");
  // sign_in() returns after the refresh is done, so the list is known before the screen appears.
  // The missing section then means that this computer was left out, not that the list had yet to
  // arrive.
  sign_in();
  show({900, 900});
  pump();
  EXPECT_FALSE(shown(QStringLiteral("home-my-devices")));
}

TEST_F(HomeScreens, AnEntryNoticeOffersNotMeAndTheHistory) {
  service.route("GET /v1/me/devices", 200, kDevices);
  service.route("POST /v1/me/unattended-entries/e1/not-me", 204);
  // Set before devices->start(), so that the watch function returns this one and the notice pushed
  // below has a listener.
  watch = std::make_shared<testing::FakeWatch>();
  sign_in();
  devices->start();
  show({520, 900});
  EXPECT_FALSE(shown(QStringLiteral("entry-notice")));

  // The Mac entered the phone: a notice with both names.
  watch->push(OwnDeviceNoticed{QStringLiteral("e1"), OwnNotice::entered, QStringLiteral("mac"), QStringLiteral("phone")});
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("entry-notice")); }));
  // The notice's words are read from the model of the item around it, so the whole sentence is
  // compared without knowing how the banner splits it into texts.
  auto* banner_model = qvariant_cast<QObject*>(item(QStringLiteral("entry-notice"))->parentItem()->property("model"));
  ASSERT_NE(banner_model, nullptr);
  // The notice carries ids alone, "mac" and "phone"; the names in the sentence come from the
  // device list loaded at sign-in.
  EXPECT_EQ(banner_model->property("body").toString(),
            QStringLiteral("Studio entered Phone with the password and a code from the authenticator app"));
  EXPECT_TRUE(shown(QStringLiteral("entry-notice-not-me")));

  // "See history" closes it and opens the account at the history.
  QMetaObject::invokeMethod(item(QStringLiteral("entry-notice-history")), "clicked");
  pump();
  EXPECT_FALSE(shown(QStringLiteral("entry-notice")));
  // Narrow, the account screen opens with its history page over it.
  EXPECT_EQ(depth(), 3);
}

TEST_F(HomeScreens, TheCodeLicencesOpenFromBesideTheVersion) {
  show({900, 900});
  ASSERT_TRUE(shown(QStringLiteral("home-version")));
  ASSERT_TRUE(shown(QStringLiteral("home-licences")));
  QMetaObject::invokeMethod(item(QStringLiteral("home-licences")), "clicked");
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("home-licences-text")); }));
  // The text is checked for two entries that must be in it, not word for word, so other licences
  // can be added without touching the test.
  const QString text = item(QStringLiteral("home-licences-text"))->property("text").toString();
  EXPECT_TRUE(text.contains(QStringLiteral("GNU General Public License"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Qt 6"))) << text.toStdString();
  QMetaObject::invokeMethod(item(QStringLiteral("home-licences-close")), "clicked");
  EXPECT_TRUE(wait_until([&] { return !shown(QStringLiteral("home-licences-text")); }));
}

// At the window's first size, 1024 × 700, a request's Approve and Decline
// are in sight without scrolling however long the card runs, also with the
// home scrolled to its top; a sheet shades the whole window, not only its
// own column.
TEST_F(HomeScreens, AtTheFirstWindowSizeTheRequestsActionsAreInSightAndASheetShadesAll) {
  // Drives a share to the point where a peer waits for approval: the start is clicked, the share
  // succeeds with a fake handle, and the request which the flow then asks for is answered with a
  // peer. The card is measured after that.
  const QSize first{1024, 700};
  show(first);
  QMetaObject::invokeMethod(item(QStringLiteral("home-share-start")), "clicked");
  pump();
  ASSERT_EQ(share_api.shares.size(), 1u);
  auto* handle = new testing::FakeSharing(QStringLiteral("https://nivor.example/j/first"));
  const SharingHandlePtr ref = share_handle(handle);
  share_api.shares.back().succeed(ref);
  // The flow asks for a request only once it has the handle, so the test waits until there is one
  // to answer.
  ASSERT_TRUE(wait_until([&] { return !handle->requests.empty(); }));
  handle->requests.back().succeed(testing::peer("Anong Phimphakan", "Office PC"));
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("share-approve")); }));

  struct Case {
    const char* what;
    const char* choice;
    double scrolled;
  };
  const Case cases[] = {
      {"view only", "permission-view-only", 0},
      {"control, with the clipboard card", "permission-control", 0},
      {"control, scrolled down", "permission-control", 10'000},
  };
  QQuickItem* scroller = item(QStringLiteral("home-scroller"));
  for (const Case& c : cases) {
    QMetaObject::invokeMethod(item(QString::fromLatin1(c.choice)), "tapped");
    // The furthest the content can scroll, which is negative when it is shorter than the view.
    // With 1200 of content in a view of 600 the third case's 10000 becomes 600; with 500 of
    // content it becomes 0.
    const double most = scroller->property("contentHeight").toDouble() - scroller->height();
    scroller->setProperty("contentY", std::min(c.scrolled, std::max(0.0, most)));
    pump();
    for (const char* name : {"share-approve", "share-decline"}) {
      EXPECT_TRUE(testing::in_sight(item(QString::fromLatin1(name))))
          << c.what << ": " << name << " at " << testing::scene_rect(item(QString::fromLatin1(name))).y();
    }
  }

  // Opens the language sheet by the home's own function. The shade must cover the window from its
  // top left corner to 1024 × 700; the wait allows for the sheet's opening.
  QMetaObject::invokeMethod(item(QStringLiteral("home")), "chooseLanguage");
  ASSERT_TRUE(wait_until([&] { return testing::shaded(window).contains(QRectF(QPointF(0, 0), first)); }))
      << "shade: " << testing::shaded(window).width() << " x " << testing::shaded(window).height();

  // Ends the share while the handle is still held here, and the pump lets the flow take note of it
  // before the fixture is taken down.
  handle->fail_open(ShareFailure::cancelled);
  pump();
}

// Choosing a row closes its sheet, though the choice rebuilds the rows
// (and the language the texts); nothing is left in the log.
TEST(HomeSheets, ChoosingARowClosesTheSheet) {
  testing::FakePreferences preferences;
  LanguageSetting language(preferences);
  AppearanceSetting appearance(preferences);
  QQmlEngine engine;
  register_module(engine);
  LanguageSwitch language_switch(language, engine);
  QStringList warnings;
  // Gathers what the engine would log, such as a binding that reads a row already removed by the
  // rebuild; each case below expects none.
  QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
    for (const QQmlError& w : list) warnings << w.toString();
  });
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Nivor.Ui\n"
                    "Item { id: scene; width: 480; height: 800\n"
                    " property LanguageSetting language\n property AppearanceSetting appearance\n"
                    " LanguagePicker { objectName: \"language-picker\"; setting: scene.language }\n"
                    " AppearancePicker { objectName: \"appearance-picker\"; setting: scene.appearance } }\n",
                    QUrl(QStringLiteral("qrc:/home_screen_test/Sheets.qml")));
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
      {{QStringLiteral("language"), QVariant::fromValue(&language)},
       {QStringLiteral("appearance"), QVariant::fromValue(&appearance)}})));
  ASSERT_TRUE(root);
  // Declared after the scene, so the window is destroyed first. setParentItem() sets the visual
  // parent alone, so the scene stays owned by its pointer and is not deleted twice.
  QQuickWindow window;
  window.resize(480, 800);
  root->setParentItem(window.contentItem());
  window.show();
  ASSERT_TRUE(wait_until([&] { return window.isExposed(); }));

  struct Case {
    const char* sheet;
    const char* row;
    std::function<bool()> chosen;
  };
  // The language goes to Thai and then to English, so at least one of the two is a real change
  // whatever the setting was at first. English is left in place for the appearance case.
  const Case cases[] = {
      {"language-picker", "language-th", [&] { return language.value() == AppLanguage::Th; }},
      {"language-picker", "language-en", [&] { return language.value() == AppLanguage::En; }},
      {"appearance-picker", "appearance-dark", [&] { return appearance.value() == AppAppearance::Dark; }},
  };
  for (const Case& c : cases) {
    QObject* sheet = root->findChild<QObject*>(QString::fromLatin1(c.sheet));
    ASSERT_NE(sheet, nullptr) << c.sheet;
    QMetaObject::invokeMethod(sheet, "open");
    ASSERT_TRUE(wait_until([&] { return sheet->property("opened").toBool(); })) << c.row;
    // The sheet is found as an object below the scene, but its rows are looked up from the window,
    // because an open popup's content is shown in the window's overlay and not inside the scene's
    // item.
    QQuickItem* row = find_item(window.contentItem(), QString::fromLatin1(c.row));
    ASSERT_NE(row, nullptr) << c.row;
    QMetaObject::invokeMethod(row, "clicked");
    // Checked straight after the click: the setting must change at once, while the sheet may take
    // its time to close.
    EXPECT_TRUE(c.chosen()) << c.row;
    EXPECT_TRUE(wait_until([&] { return !sheet->property("visible").toBool(); })) << c.row;
    EXPECT_TRUE(warnings.isEmpty()) << c.row << ": " << warnings.join(u'\n').toStdString();
    // Emptied so that a warning is reported for the case that caused it and not again for the ones
    // after it.
    warnings.clear();
  }
}

}  // namespace
}  // namespace nivor::ui::home_screen_test
