// The own-devices model, entry without approval and the device pictures,
// over a signed-in session and a scripted service, with a fake watch and
// clock.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include "account/account_session.h"
#include "account/entry_notices.h"
#include "account/my_devices.h"
#include "account/self_details.h"
#include "account/unattended.h"
#include "fake_account_service.h"
#include "fakes.h"
#include "task_wait.h"

namespace nivor::ui {
namespace {

using testing::await_task;
using testing::FakeAccountService;
using testing::FakeRetryClock;
using testing::FakeSignInDevice;
using testing::FakeUnattendedStore;
using testing::FakeWatch;
using testing::wait_until;
using namespace std::chrono_literals;

// Tests the models built on a signed-in AccountSession. Account signs in from a stored record
// against the scripted service; the fixtures then put MyDevices or Unattended on top. A test
// pushes events into a FakeWatch, releases a retry on the FakeRetryClock or changes a route, then
// lets the event loop run in wait_until or await_task until the model has reacted. The State
// objects of the fakes are shared between the test and the model, which is how a test sets up and
// inspects what the model owns. Retry delays are recorded, not waited out; pictures are real files
// in a temporary folder.
const QByteArray kTwoDevices = R"({"devices":[
  {"device_id":"here","name":"Desk","last_active_at":"2026-12-15T09:30:00Z","this_device":true},
  {"device_id":"laptop","name":"Laptop","last_active_at":"2026-12-15T09:30:00Z","device_key":"AAEC"},
  {"device_id":"old","name":"Old","last_active_at":"2026-12-15T09:30:00Z"}]})";

// The expiry lies an hour ahead, so the token is still good when the record is loaded. The public
// key cQ== is the one expected later in this device's description.
QString signed_in_record() {
  return QStringLiteral(
             R"({"access_token":"tok","access_expires_at":"%1","refresh_token":"r","device_key":{"private":"cA==","public":"cQ=="}})")
      .arg(format_instant(now_instant() + 3600s));
}

// A signed-in session over the scripted service.
struct Account {
  Account() {
    service.route("PUT /v1/me/devices/this", 204);
    // Later tests lean on the differences in this list: "here" is this computer, "laptop" has a
    // key and "old" has none.
    service.route("GET /v1/me/devices", 200, kTwoDevices);
    service.route("POST /v1/auth/sign-out", 204);
    // The record has to be in place before load(), which signs in from it.
    device->secret = signed_in_record();
    await_task(session.load());
  }
  // No exchange is left waiting for a service that is gone.
  ~Account() { wait_until([&] { return api.inFlight() == 0; }); }
  QNetworkAccessManager http;
  FakeAccountService service;
  HttpAccountApi api{http, service.base()};
  // Kept outside the session as well, so that a test can put a new record in after a sign-out.
  std::shared_ptr<FakeSignInDevice::State> device = std::make_shared<FakeSignInDevice::State>();
  AccountSession session{api, std::make_unique<FakeSignInDevice>(device)};
};

class OwnDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the model, which is constructed with a reference to this store.
    snapshots = std::make_unique<FileSnapshotStore>(folder.filePath(QStringLiteral("snapshots")));
    devices = std::make_unique<MyDevices>(
        account.session,
        [this](QString token) -> QCoro::Task<OwnDeviceWatchPtr> {
          // Recorded so that a test can check which token the watch was opened with.
          tokens.push_back(token);
          return start_watch();
        },
        [] { return QStringLiteral("Desk"); }, *snapshots, std::make_unique<FakeRetryClock>(clock),
        [this](const QString& line) { notes.push_back(line); });
    devices->setAnswerer([this](OwnDeviceAsked ask, MyDevice device) -> QCoro::Task<void> {
      // The ask a1 from the laptop is recorded as "a1:laptop", before the outcome is chosen, so a
      // failing answer leaves its mark too.
      answered.push_back(ask.ask_id + ":" + device.id);
      return answer_ok ? done() : failed();
    });
    devices->setNoticeHandler([this](const EntryNotice& notice) { handed.push_back(notice); });
  }
  void TearDown() override {
    // The model goes first. Then waits are released until none is left, so that a retry loop
    // suspended on the clock can resume and end.
    devices.reset();
    while (clock->release()) {
    }
    QCoreApplication::processEvents();  // the watch closes
  }
  static QCoro::Task<void> done() { co_return; }
  static QCoro::Task<void> failed() {
    // The co_return below cannot be reached but makes this a coroutine, so the exception is kept
    // in the task and thrown at the await, not at the call.
    throw std::runtime_error("busy");
    co_return;
  }
  QCoro::Task<OwnDeviceWatchPtr> start_watch() {
    // Thrown inside a coroutine, so the model meets the failure when it awaits the watch.
    if (watches_fail) throw ShareFailure::no_path;
    auto watch = std::make_shared<FakeWatch>();
    // The test keeps a share of its own, so a watch can still be driven and inspected after the
    // model has let it go.
    watches.push_back(watch);
    co_return watch;
  }
  // Started and connected, with the list read.
  FakeWatch& connected() {
    // The watch opens asynchronously, hence the wait before back() is used. The list is read
    // afterwards so that the known ids are settled before a test pushes events or counts requests.
    devices->start();
    EXPECT_TRUE(wait_until([&] { return !watches.empty(); }));
    await_task(devices->refresh());
    return *watches.back();
  }

  QTemporaryDir folder;
  Account account;
  std::shared_ptr<FakeRetryClock::State> clock = std::make_shared<FakeRetryClock::State>();
  std::unique_ptr<FileSnapshotStore> snapshots;
  std::unique_ptr<MyDevices> devices;
  std::vector<std::shared_ptr<FakeWatch>> watches;
  QStringList tokens;
  QStringList notes;
  QStringList answered;
  QList<EntryNotice> handed;
  // Looked at each time a watch is opened, so a change takes effect at the next attempt and not on
  // a watch already open.
  bool watches_fail = false;
  bool answer_ok = true;
};

TEST_F(OwnDevices, WatchRetriesBackOffAndStartOverAfterAConnection) {
  watches_fail = true;
  devices->start();
  devices->start();  // a second signed-in notification starts no second loop
  using S = std::chrono::seconds;
  // The delay doubles from 5 s up to a ceiling of 120 s: after 80 would come 160, which is cut to
  // 120 and stays there.
  const std::vector<S> expected = {S(5), S(10), S(20), S(40), S(80), S(120), S(120)};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(wait_until([&] { return clock->asked.size() == i + 1; })) << i;
    // The last wait is not released, so the loop is still suspended and the list of delays cannot
    // grow while it is compared.
    if (i + 1 < expected.size()) clock->release();
  }
  EXPECT_EQ(clock->asked, expected);
  // Seven failed attempts and two calls of start() still give a single description of this device.
  EXPECT_EQ(account.service.count("PUT /v1/me/devices/this"), 1) << "described once per sign-in";
  EXPECT_EQ(account.service.last("PUT /v1/me/devices/this")->body, R"({"name":"Desk","device_key":"cQ=="})");

  // A connection resets the delay; its failure waits 5 s again.
  watches_fail = false;
  // Ends the wait that was left open above; the attempt that follows succeeds.
  clock->release();
  ASSERT_TRUE(wait_until([&] { return watches.size() == 1; }));
  EXPECT_EQ(tokens.back(), QStringLiteral("tok"));
  EXPECT_TRUE(notes.contains(QStringLiteral("own watch connected")));
  watches[0]->push(OwnDevicesOnline{{QStringLiteral("laptop")}});
  ASSERT_TRUE(wait_until([&] { return devices->isOnline(QStringLiteral("laptop")); }));
  watches[0]->fail(ShareFailure::peer_left);
  // One more than the seven delays so far, so the wait seen here comes from the failed watch.
  ASSERT_TRUE(wait_until([&] { return clock->asked.size() == expected.size() + 1; }));
  EXPECT_EQ(clock->asked.back(), S(5));
  EXPECT_TRUE(devices->online().isEmpty()) << "a failed watch shows every device offline";
  EXPECT_TRUE(notes.contains(QStringLiteral("own watch ended peerLeft")));
}

TEST_F(OwnDevices, UnknownOnlineDevicesRefreshTheListOnce) {
  FakeWatch& watch = connected();
  // Starting and connecting already read the list, so the test compares against this count and not
  // against zero.
  const int lists = account.service.count("GET /v1/me/devices");
  // Both ids are in the list, so this event causes no request. The next one names two unknown
  // devices and may cause just one.
  watch.push(OwnDevicesOnline{{QStringLiteral("laptop"), QStringLiteral("here")}});
  watch.push(OwnDevicesOnline{{QStringLiteral("new1"), QStringLiteral("new2")}});
  ASSERT_TRUE(wait_until([&] { return account.service.count("GET /v1/me/devices") == lists + 1; }));
  // Gives a second request the chance to show up before the exact count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(account.service.count("GET /v1/me/devices"), lists + 1);
  // Being online comes from the event alone: the refreshed list still has no "new2".
  EXPECT_TRUE(devices->isOnline(QStringLiteral("new2")));
}

TEST_F(OwnDevices, AsksGoToTheAnswererOrAreDeclined) {
  FakeWatch& watch = connected();
  const int lists = account.service.count("GET /v1/me/devices");
  watch.push(OwnDeviceAsked{QStringLiteral("a1"), QStringLiteral("laptop")});
  ASSERT_TRUE(wait_until([&] { return answered.size() == 1; }));
  EXPECT_EQ(answered[0], QStringLiteral("a1:laptop"));
  // Unknown or keyless: one refresh, then declined.
  watch.push(OwnDeviceAsked{QStringLiteral("a2"), QStringLiteral("stranger")});
  watch.push(OwnDeviceAsked{QStringLiteral("a3"), QStringLiteral("old")});
  // The stranger is not in the list and "old" is listed without a key. Each ask reads the list
  // once more before it is declined, which makes the two requests checked next.
  ASSERT_TRUE(wait_until([&] { return watch.declined.size() == 2; }));
  EXPECT_EQ(account.service.count("GET /v1/me/devices"), lists + 2);
  EXPECT_TRUE(notes.contains(QStringLiteral("asked by unknown stranger")));
  // An answerer that fails declines too.
  answer_ok = false;
  // The laptop is known and has a key, so this ask reaches the answerer, and it is the answerer's
  // exception that leads to the decline.
  watch.push(OwnDeviceAsked{QStringLiteral("a4"), QStringLiteral("laptop")});
  ASSERT_TRUE(wait_until([&] { return watch.declined.size() == 3; }));
  EXPECT_EQ(watch.declined, (QStringList{QStringLiteral("a2"), QStringLiteral("a3"), QStringLiteral("a4")}));
}

TEST_F(OwnDevices, NoticesShownByWhereThisComputerStands) {
  FakeWatch& watch = connected();
  struct Case {
    OwnNotice kind;
    const char* from;
    const char* to;
    bool shown;
  };
  // "here" is this computer. An entry is not shown at either of its two ends. A lock after wrong
  // passwords is not shown on the locked device. A lock after wrong codes is hidden where the
  // codes were given but shown on the device they were meant for.
  const Case cases[] = {
      {OwnNotice::entered, "laptop", "old", true},  {OwnNotice::entered, "laptop", "here", false},
      {OwnNotice::entered, "here", "laptop", false}, {OwnNotice::locked, "old", "laptop", true},
      {OwnNotice::locked, "laptop", "here", false},  {OwnNotice::totpLocked, "here", "laptop", false},
      {OwnNotice::totpLocked, "laptop", "here", true}, {OwnNotice::notMe, "laptop", "here", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new id for each case keeps an earlier notice from affecting the next one.
    const QString id = QStringLiteral("e%1").arg(++n);
    const qsizetype before = handed.size();
    watch.push(OwnDeviceNoticed{id, c.kind, QString::fromLatin1(c.from), QString::fromLatin1(c.to)});
    // A following online event marks that the notice was taken.
    watch.push(OwnDevicesOnline{{}});
    // A notice that should appear ends the wait as soon as it comes. For one that should not there
    // is no event to wait for, so the shorter limit simply runs out.
    wait_until([&] { return handed.size() > before; }, c.shown ? 3000 : 200);
    EXPECT_EQ(handed.size() > before, c.shown) << n;
    if (c.shown && handed.size() > before) {
      EXPECT_EQ(handed.back().entryId, id);
      EXPECT_EQ(handed.back().toThisDevice, QString::fromLatin1(c.to) == QLatin1String("here"));
      EXPECT_EQ(devices->notice()->entryId, id);
    }
  }
  // The last notice shown went from laptop to here, and both ids have been turned into names from
  // the device list.
  EXPECT_EQ(handed.back().fromName, QStringLiteral("Laptop"));
  EXPECT_EQ(handed.back().toName, QStringLiteral("Desk"));

  // Disowned here: the notice goes and the "not me" that comes back is not shown.
  account.service.route("POST /v1/me/unattended-entries/e9/not-me", 204);
  watch.push(OwnDeviceNoticed{QStringLiteral("e9"), OwnNotice::entered, QStringLiteral("laptop"), QStringLiteral("old")});
  ASSERT_TRUE(wait_until([&] { return devices->notice() && devices->notice()->entryId == QLatin1String("e9"); }));
  // Disowning e9 also makes the model remember it: the notice pushed below has neither end here,
  // yet it is held back.
  await_task(devices->disown(QStringLiteral("e9")));
  EXPECT_FALSE(devices->notice());
  const qsizetype before = handed.size();
  watch.push(OwnDeviceNoticed{QStringLiteral("e9"), OwnNotice::notMe, QStringLiteral("laptop"), QStringLiteral("old")});
  // Absence can only be shown by waiting, so this is expected to run into its limit.
  wait_until([&] { return handed.size() > before; }, 200);
  EXPECT_EQ(handed.size(), before);
}

TEST_F(OwnDevices, SigningOutClearsEverythingAndEndsTheLoop) {
  FakeWatch& watch = connected();
  watch.push(OwnDevicesOnline{{QStringLiteral("laptop")}});
  devices->keepSnapshot(QStringLiteral("laptop"), QByteArray("jpeg"));
  watch.push(OwnDeviceNoticed{QStringLiteral("e1"), OwnNotice::entered, QStringLiteral("laptop"), QStringLiteral("old")});
  // Events are handled in the order they were pushed, so once the notice is there the online
  // device has been taken in as well. Signing out then has something of every kind to clear.
  ASSERT_TRUE(wait_until([&] { return devices->notice().has_value(); }));
  await_task(account.session.signOut());
  // The reference is still good although the model has dropped the watch, because the fixture's
  // list holds it too.
  EXPECT_TRUE(watch.closed);
  EXPECT_FALSE(devices->devices());
  EXPECT_TRUE(devices->online().isEmpty());
  EXPECT_FALSE(devices->notice());
  EXPECT_FALSE(devices->snapshotOf(QStringLiteral("laptop")));
  // The picture kept above was written in this run, which is what makes the store remove its
  // folder.
  EXPECT_FALSE(QDir(snapshots->folder()).exists());
  // Lets a loop that wrongly went on reach the clock before the clock is checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(clock->waiting.empty()) << "no retry while signed out";
}

TEST_F(OwnDevices, AWatchThatNeedsASignInSignsOut) {
  FakeWatch& watch = connected();
  // Other failures, such as peer_left, lead to a retry. This one ends the session, since a new
  // attempt with the same token would not help.
  watch.fail(ShareFailure::sign_in_required);
  ASSERT_TRUE(wait_until([&] { return !account.session.signedIn(); }));
  EXPECT_EQ(account.session.signedOutCode(), QStringLiteral("signed_out"));
}

TEST_F(OwnDevices, EachNewNoticeIsOneSystemNotification) {
  FakeWatch& watch = connected();
  const auto noticed = [&](const char* id, OwnNotice kind) {
    // Serials are compared, not ids, so a second notice about the same entry still counts as new.
    // With no notice the comparison starts from 0.
    const quint64 before = devices->notice() ? devices->notice()->serial : 0;
    watch.push(OwnDeviceNoticed{QString::fromLatin1(id), kind, QStringLiteral("laptop"), QStringLiteral("old")});
    EXPECT_TRUE(wait_until([&] { return devices->notice() && devices->notice()->serial != before; })) << id;
  };
  // A notice already there when the alerts start is not shown again.
  noticed("e1", OwnNotice::entered);
  QList<EntryNoticeTexts> shown;
  // Built after e1 has arrived, so the alerts must take the notice they find as already seen.
  EntryNoticeAlerts alerts(*devices, [&](const QString& title, const QString& text) { shown.push_back({title, text}); });
  watch.push(OwnDevicesOnline{{QStringLiteral("laptop")}});
  // Once the change has arrived the model has notified its listeners, so the empty list below
  // means the alerts ran and stayed silent.
  ASSERT_TRUE(wait_until([&] { return devices->isOnline(QStringLiteral("laptop")); }));
  EXPECT_TRUE(shown.isEmpty());

  // A new one: once, however often the model notifies afterwards.
  noticed("e2", OwnNotice::locked);
  watch.push(OwnDevicesOnline{{}});
  // Waits for one more notification of the model, which must not show e2 a second time.
  ASSERT_TRUE(wait_until([&] { return !devices->isOnline(QStringLiteral("laptop")); }));
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].title, QStringLiteral("Too many wrong passwords"));
  EXPECT_EQ(shown[0].body, QStringLiteral("Laptop gave the password of Old wrong several times, so Old is locked for a while"));
  // Closing shows nothing; after it the same entry's notice is new again.
  devices->closeNotice();
  EXPECT_EQ(shown.size(), 1);
  // The same id and kind as before, yet shown again, because closing the notice ended the earlier
  // one.
  noticed("e2", OwnNotice::locked);
  EXPECT_EQ(shown.size(), 2);
  // A second notice about the same entry replaces the first and is shown too.
  noticed("e2", OwnNotice::notMe);
  ASSERT_EQ(shown.size(), 3);
  EXPECT_EQ(shown[2].title, QStringLiteral("Someone pressed \"Not me\""));
}

TEST(EntryNoticeTexts, EveryKindWithTheNamesInPlace) {
  struct Case {
    OwnNotice kind;
    const char* title;
    const char* body;
  };
  // Only the sender's name is filled in below, so each text also shows the words that stand in for
  // a missing name, at every place where the entered device is mentioned.
  const Case cases[] = {
      {OwnNotice::entered, "A device was entered without approval",
       "Laptop entered A device of the account with the password and a code from the authenticator app"},
      {OwnNotice::locked, "Too many wrong passwords",
       "Laptop gave the password of A device of the account wrong several times, so A device of the account is "
       "locked for a while"},
      {OwnNotice::totpLocked, "Too many wrong authenticator codes",
       "Laptop gave 5 wrong codes while asking to enter A device of the account, so the codes are locked for 15 "
       "minutes"},
      {OwnNotice::notMe, "Someone pressed \"Not me\"",
       "Laptop was signed out and A device of the account no longer lets devices in without approval"},
  };
  for (const Case& c : cases) {
    EntryNotice notice;
    notice.kind = c.kind;
    notice.fromName = QStringLiteral("Laptop");
    const EntryNoticeTexts texts = entryNoticeTexts(notice);
    // The texts are compared in full, since the names are placed inside them and a swapped pair
    // would otherwise go unnoticed.
    EXPECT_EQ(texts.title, QString::fromUtf8(c.title));
    EXPECT_EQ(texts.body, QString::fromUtf8(c.body));
  }
}

TEST(SystemNotice, AsksTheExecutableAndEndsWhateverItAnswers) {
  testing::FakeChannels channels;
  // Success, no handler and an error: each of the three must let the task end normally.
  const ChannelReply replies[] = {QVariant(), NotImplemented{}, ChannelError{QStringLiteral("failed"), QStringLiteral("no bus"), {}}};
  for (const ChannelReply& reply : replies) {
    // QCoro starts a task when it is called, so the request is already waiting when the reply is
    // given. Awaiting it first would block, because the reply comes from this same function.
    QCoro::Task<void> showing = showSystemNotice(channels, QStringLiteral("T"), QStringLiteral("B"));
    ASSERT_TRUE(channels.answer(QStringLiteral("nivor/notice"), QStringLiteral("show"), reply));
    // await_task would pass on an exception, so a reply that made the function throw would fail
    // the test here.
    await_task(std::move(showing));
  }
  for (const QVariant& arguments : channels.arguments_of(QStringLiteral("nivor/notice"), QStringLiteral("show"))) {
    EXPECT_EQ(arguments.toMap(), (QVariantMap{{QStringLiteral("title"), QStringLiteral("T")}, {QStringLiteral("text"), QStringLiteral("B")}}));
  }
}

// ---- entry without approval --------------------------------------------------

class EntryWithoutApproval : public ::testing::Test {
 protected:
  // Both the session and the core's state are set before the model exists, because start()
  // compares them. A test may call this again; the new model then replaces the old one.
  Unattended& make(UnattendedState core_state, bool signed_in = true) {
    if (!signed_in) account.session.forget(std::nullopt);
    store->state = core_state;
    model = std::make_unique<Unattended>(account.session, std::make_unique<FakeUnattendedStore>(store), preferences);
    await_task(model->start());
    return *model;
  }
  int told(const QByteArray& body) {
    int n = 0;
    // Each comparison adds 0 or 1. The body must match exactly, so turning on and turning off are
    // counted apart.
    for (const auto& r : account.service.requests) n += r.path == "/v1/me/devices/this/unattended" && r.body == body;
    return n;
  }

  Account account;
  testing::FakePreferences preferences;
  std::shared_ptr<FakeUnattendedStore::State> store = std::make_shared<FakeUnattendedStore::State>();
  // Declared last and so destroyed first, while the session and the preferences it was built with
  // still exist.
  std::unique_ptr<Unattended> model;
};

TEST_F(EntryWithoutApproval, StartAgreesWithTheCoreAndTheService) {
  struct Case {
    const char* what;
    bool signed_in;
    UnattendedState core;
    QByteArray listed;
    UnattendedState state;
    int clears;
    int off_told;
  };
  const QByteArray with_password =
      R"({"devices":[{"device_id":"here","last_active_at":"2026-12-15T09:30:00Z","this_device":true,"unattended":"password"}]})";
  const QByteArray without =
      R"({"devices":[{"device_id":"here","last_active_at":"2026-12-15T09:30:00Z","this_device":true}]})";
  // Four ways in which the core and the service can disagree at start. Signed out, the core is
  // cleared and nothing is sent. Outdated, the core is left alone but the service is told "off".
  // When both say on, nothing happens. When the service says off, the core is cleared and the
  // service needs no telling.
  const Case cases[] = {
      {"signed out, the core still holding a verifier", false, UnattendedState::on, with_password,
       UnattendedState::off, 1, 0},
      {"outdated", true, UnattendedState::outdated, with_password, UnattendedState::outdated, 0, 1},
      {"on, and on at the service", true, UnattendedState::on, with_password, UnattendedState::on, 0, 0},
      {"on here, off at the service", true, UnattendedState::on, without, UnattendedState::off, 1, 0},
  };
  for (const Case& c : cases) {
    // A new state for each case, so that its counters start from zero.
    store = std::make_shared<FakeUnattendedStore::State>();
    account.service.requests.clear();
    account.service.route("GET /v1/me/devices", 200, c.listed);
    account.service.route("PUT /v1/me/devices/this/unattended", 204);
    // The first case leaves the session signed out. The record is written again before loading, so
    // this does not depend on whether signing out removed it.
    if (c.signed_in && !account.session.signedIn()) {
      account.device->secret = signed_in_record();
      await_task(account.session.load());
    }
    Unattended& u = make(c.core, c.signed_in);
    // Waits although start() has returned, since the comparison with the service's list may still
    // be running.
    ASSERT_TRUE(wait_until([&] { return u.state() == c.state && store->clears == c.clears; })) << c.what;
    // Lets a surplus clear or request happen before the exact counts are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(store->clears, c.clears) << c.what;
    EXPECT_EQ(told(R"({"kind":null})"), c.off_told) << c.what;
    ASSERT_FALSE(store->keep_running.isEmpty()) << c.what;
    // The app has to keep running only while entry is on, so the last value sent must be true in
    // that state and false in the other two.
    EXPECT_EQ(store->keep_running.back(), c.state == UnattendedState::on) << c.what;
  }
}

TEST_F(EntryWithoutApproval, TurningOnAndOff) {
  Unattended& u = make(UnattendedState::off);
  // The service cannot be told: the core's verifier goes again.
  account.service.route("PUT /v1/me/devices/this/unattended", 503, R"({"code":"network"})");
  // The core takes the password first and the service is told afterwards. When that fails the core
  // is cleared again, so a device does not accept a password the account knows nothing about.
  EXPECT_THROW(await_task(u.turnOn(QStringLiteral("Str0ng-pass"), {})), AccountError);
  EXPECT_EQ(u.state(), UnattendedState::off);
  EXPECT_EQ(store->clears, 1);
  // A refused password changes nothing.
  store->refuse = UnattendedSetFailure::too_short;
  EXPECT_THROW(await_task(u.turnOn(QStringLiteral("x"), {})), UnattendedSetFailure);
  // Still the one request of the failed attempt above: a password the core refuses does not reach
  // the service.
  EXPECT_EQ(told(R"({"kind":"password"})"), 1);
  store->refuse.reset();

  account.service.route("PUT /v1/me/devices/this/unattended", 204);
  await_task(u.turnOn(QStringLiteral("Str0ng-pass"), {}));
  EXPECT_EQ(u.state(), UnattendedState::on);
  EXPECT_EQ(store->keep_running.back(), true);
  EXPECT_EQ(store->password, QStringLiteral("Str0ng-pass"));
  // The password goes to the core alone; the service learns just the kind, "password".
  for (const auto& r : account.service.requests) EXPECT_FALSE(r.body.contains("Str0ng-pass")) << r.path.toStdString();

  // Off here even when the service cannot be told; then pending.
  account.service.route("PUT /v1/me/devices/this/unattended", 503, "");
  // Turning off does not wait for the service to agree. The error still reaches the caller, while
  // the device is closed and the rest is kept as pending.
  EXPECT_THROW(await_task(u.turnOff()), AccountError);
  EXPECT_EQ(u.state(), UnattendedState::off);
  EXPECT_EQ(store->keep_running.back(), false);
  EXPECT_TRUE(u.offPending());
}

TEST_F(EntryWithoutApproval, APendingTurnOffIsSentAgain) {
  // Stands for a turn-off that an earlier run could not deliver.
  preferences.values.insert(QString::fromLatin1(kUnattendedOffPending), true);
  account.service.route("PUT /v1/me/devices/this/unattended", 503, "");
  Unattended& u = make(UnattendedState::off);
  // At start.
  ASSERT_TRUE(wait_until([&] { return told(R"({"kind":null})") == 1; }));
  EXPECT_TRUE(u.offPending());
  // Whenever the account still says "password" for this device while it is off.
  account.service.route("GET /v1/me/devices", 200,
                        R"({"devices":[{"device_id":"here","last_active_at":"2026-12-15T09:30:00Z","this_device":true,"unattended":"password"}]})");
  account.service.route("PUT /v1/me/devices/this/unattended", 204);
  // Reading the list is what sets off the next attempt: it says "password" while the device is
  // off.
  await_task(account.session.listDevices());
  ASSERT_TRUE(wait_until([&] { return !u.offPending(); }));
  // One attempt at start and one after the list, so success ended the retries.
  EXPECT_EQ(told(R"({"kind":null})"), 2);
  EXPECT_FALSE(preferences.values.contains(QString::fromLatin1(kUnattendedOffPending)));
  // A pending turn-off that the service already shows needs no request.
  preferences.values.insert(QString::fromLatin1(kUnattendedOffPending), true);
  account.service.route("GET /v1/me/devices", 200,
                        R"({"devices":[{"device_id":"here","last_active_at":"2026-12-15T09:30:00Z","this_device":true}]})");
  await_task(account.session.listDevices());
  EXPECT_FALSE(u.offPending());
  // The count has not moved: a list without "password" is enough to settle the pending turn-off.
  EXPECT_EQ(told(R"({"kind":null})"), 2);
}

TEST_F(EntryWithoutApproval, SigningOutTurnsItOff) {
  account.service.route("PUT /v1/me/devices/this/unattended", 204);
  Unattended& u = make(UnattendedState::off);
  await_task(u.turnOn(QStringLiteral("Str0ng-pass"), {}));
  await_task(account.session.signOut());
  EXPECT_EQ(u.state(), UnattendedState::off);
  // The state is off at once, while the core's verifier may go a little later, hence the wait.
  EXPECT_TRUE(wait_until([&] { return store->clears == 1; }));
  // Without account info and without the service: no words.
  account.service.route("GET /v1/me/devices", 503, "");
  // The failed list gives an empty result and not an exception, so choosing a password still works
  // offline.
  EXPECT_TRUE(await_task(u.wordsToAvoid()).isEmpty());
  // With nothing stored in the preferences the setting reads as on.
  EXPECT_TRUE(ClipboardOnEntry(preferences).read());
}

// ---- pictures and self details -----------------------------------------------

TEST(DevicePictures, WrittenReadBackAndRemovedOnSignOut) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("snapshots"));
  {
    // The inner block ends this store, so the one created below has written nothing of its own
    // yet. That difference decides what clear() does.
    FileSnapshotStore store(folder);
    store.write(QStringLiteral("a/b c"), QByteArray("one"));
    store.write(QStringLiteral("d"), QByteArray("two"));
    // The id is percent-encoded into the file name; its slash would otherwise point into a
    // subfolder.
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/a%2Fb%20c.jpg")));
  }
  QDir(folder).mkdir(QStringLiteral("x.jpg"));  // a folder, not a picture
  QFile other(folder + QStringLiteral("/notes.txt"));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.close();

  FileSnapshotStore store(folder);
  store.load();
  EXPECT_EQ(store.get(QStringLiteral("a/b c")), QByteArray("one"));
  EXPECT_EQ(store.get(QStringLiteral("d")), QByteArray("two"));
  EXPECT_FALSE(store.get(QStringLiteral("x")));
  EXPECT_FALSE(store.get(QStringLiteral("notes.txt")));
  // Nothing written in this run: a sign-out leaves what was loaded.
  store.clear();
  // If a sign-out at start cleared pictures that had merely been loaded, this would be empty.
  EXPECT_TRUE(store.get(QStringLiteral("d")));
  EXPECT_TRUE(QDir(folder).exists());
  // A single write in this run is enough for the next clear() to remove everything, including the
  // loaded "a/b c" that was not written again.
  store.write(QStringLiteral("d"), QByteArray("three"));
  store.clear();
  EXPECT_FALSE(store.get(QStringLiteral("a/b c")));
  // The whole folder goes, along with the notes file and the subfolder that were not pictures.
  EXPECT_FALSE(QDir(folder).exists());
}

TEST(SelfDescription, NamesAndDetails) {
  struct Case {
    const char* first;
    const char* second;
    const char* joined;
  };
  // A part that is empty or blank is dropped together with the separator, so no dot is left at
  // either end.
  for (const Case& c : {Case{"Nok", "", "Nok"}, Case{"  ", "Desk", "Desk"}, Case{"Nok", "Desk", "Nok · Desk"},
                        Case{"", "", ""}}) {
    EXPECT_EQ(joinedName(QString::fromUtf8(c.first), QString::fromUtf8(c.second)), QString::fromUtf8(c.joined));
  }

  Account account;
  QTemporaryDir dir;
  FileSnapshotStore snapshots(dir.path());
  MyDevices devices(
      account.session, [](QString) -> QCoro::Task<OwnDeviceWatchPtr> { throw ShareFailure::no_path; },
      [] { return QStringLiteral("Desk"); }, snapshots, std::make_unique<FakeRetryClock>(std::make_shared<FakeRetryClock::State>()),
      [](const QString&) {});
  SelfDetails self(account.session, devices, [] { return QStringLiteral("1.0"); });
  account.service.route("GET /v1/me", 200, R"({"account_id":"a","display_name":"   ","show_photo":false,"has_photo":true})");
  // The service does hold a picture, so an empty photo further down comes from show_photo being
  // false and not from a missing picture.
  account.service.route("GET /v1/me/photo", 200, R"({"photo":"/9g="})");
  await_task(account.session.loadInfo());
  EXPECT_FALSE(self.fromAccount()) << "a name of blanks is asked for";
  // With a blank account name the typed one is used.
  EXPECT_EQ(self.details({}, QStringLiteral("Typed")).typed_name, "Typed");
  account.service.route("GET /v1/me", 200, R"({"account_id":"a","display_name":" Nok ","show_photo":false,"has_photo":true})");
  await_task(account.session.loadInfo());
  ASSERT_TRUE(self.fromAccount());
  await_task(devices.refresh());
  const auto details = self.details(QStringLiteral("badge"), QStringLiteral("Typed"));
  // The account's name now wins over the typed one, and " Nok " has lost its blanks.
  EXPECT_EQ(details.typed_name, "Nok");
  EXPECT_EQ(details.device_name, "Desk");
  EXPECT_TRUE(details.photo.empty()) << "a hidden photo is not sent";
  EXPECT_EQ(details.staff_badge, "badge");
  // Joins the same two names as the details, so what the user sees here matches what is sent.
  EXPECT_EQ(self.seenAs(), QStringLiteral("Nok · Desk"));
}

}  // namespace
}  // namespace nivor::ui
