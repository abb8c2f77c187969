// The own-device road: the answerer of asks on the asked computer, and the
// asker's unlock loop on the asking one, against fakes of the facade, the
// running share and the account.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "account_session.h"
#include "fake_remotes.h"
#include "in_sight.h"
#include "quick_share/own_ask_answerer.h"
#include "quick_share/remote_asker.h"
#include "quick_share/settled.h"
#include "quick_share/share_flow.h"
#include "task_wait.h"
#include "ui_main.h"

namespace nivor::ui {
namespace {

using testing::run_until_done;

// Runs what is queued without waiting for anything new. One pass can queue more work, such as the
// next step of a waiting coroutine, hence the four passes.
void pump() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A finished task with or without a failure. The throw happens inside the coroutine, so the
// failure is kept in the task and reaches whoever awaits it, not the caller of this function.
QCoro::Task<void> done_or(std::optional<ShareFailure> failure) {
  if (failure) throw *failure;
  co_return;
}

// A share made for an ask; the request is there at once.
class AskSharing : public SharingHandle {
 public:
  QString link() const override { return {}; }
  std::optional<QDateTime> expiresAt() const override { return std::nullopt; }
  bool clipboardOpen() const override { return false; }
  bool clipboardPossible() const override { return true; }
  bool stopWasAsked() const override { return false; }
  QCoro::Task<QString> requestCode() override { return testing::settled_task(Settled<QString>()); }
  QCoro::Task<PeerInfo> waitForRequest() override {
    // Runs before the request is handed over, which lets a test change the rig after the share has
    // started but before the answerer decides.
    if (on_request) on_request();
    return testing::settled_task(request);
  }
  QCoro::Task<bool> waitUntilWithdrawn() override { return testing::settled_task(withdrawn); }
  std::optional<QString> requesterStaffName() override { return std::nullopt; }
  QCoro::Task<ConnectionPath> approve(bool control, bool clipboard) override {
    log << QStringLiteral("approve %1 %2").arg(control).arg(clipboard);
    Settled<ConnectionPath> path;
    path.succeed(ConnectionPath::direct);
    return testing::settled_task(path);
  }
  QCoro::Task<void> reject() override {
    log << "reject";
    return done_or(std::nullopt);
  }
  QCoro::Task<bool> setClipboard(bool open) override {
    Settled<bool> r;
    r.succeed(open);
    return testing::settled_task(r);
  }
  void moveToBackground(const QString&) override {}
  QCoro::Task<void> waitForFirstFrame() override { return testing::settled_void(first_frame); }
  QCoro::Task<void> waitUntilEnded() override { return testing::settled_void(ended); }
  bool sendLink() override { return false; }
  QCoro::Task<void> stop() override {
    log << "stop";
    // Whatever still waits on this share has to be let go, or its coroutines would stay suspended
    // after the stop. This comes before stop_failure is looked at, so the waits end even when the
    // stop itself reports a failure.
    for (Settled<Nothing>* s : {&first_frame, &ended}) s->fail(ShareFailure::cancelled);
    request.fail(ShareFailure::cancelled);
    withdrawn.fail(ShareFailure::cancelled);
    return done_or(stop_failure);
  }
  bool wantsUnlock() const override { return outcome.has_value(); }
  std::optional<QString> unlockEntryId() const override { return entry_id; }
  // Needs outcome to be set, which is what wantsUnlock tells the caller; without it the
  // dereference below has nothing to read.
  QCoro::Task<UnlockOutcome> checkUnlock(UnlockCheck check) override {
    log << "check " + check.access_token + " " + check.asking_device_id;
    Settled<UnlockOutcome> r;
    r.succeed(*outcome);
    return testing::settled_task(r);
  }
  QCoro::Task<void> offerUpdate(QString) override { return done_or(std::nullopt); }
  QCoro::Task<QString> nextUpdateOrder() override { return testing::settled_task(Settled<QString>()); }
  QCoro::Task<void> endForUpdate() override { return done_or(std::nullopt); }

  std::optional<UnlockOutcome> outcome;  // none: no unlock asked for
  std::optional<QString> entry_id = QStringLiteral("entry-1");
  std::optional<ShareFailure> stop_failure;
  std::function<void()> on_request;
  Settled<PeerInfo> request;
  Settled<bool> withdrawn;
  Settled<Nothing> first_frame;
  Settled<Nothing> ended;
  QStringList log;
};

// Shares for asks and joins of own devices, each as the test set it up.
class OwnApi : public QuickShareApi {
 public:
  // This is no coroutine, so the throw leaves at the call itself and an unexpected share by code
  // cannot stay hidden in a task.
  QCoro::Task<SharingHandlePtr> startShare(PeerInfo) override { throw std::logic_error("no code shares here"); }
  QCoro::Task<SharingHandlePtr> startShareForAsk(PeerInfo me, QString token, QString askId, QByteArray own,
                                                 QByteArray peer) override {
    // Noted before the failure is chosen, so starts counts attempts, the failed ones too.
    starts << QString::fromStdString(me.typed_name) + " " + token + " " + askId + " " + own + " " + peer;
    Settled<SharingHandlePtr> r;
    if (start_failure) {
      r.fail(*start_failure);
    } else {
      r.succeed(next);
    }
    return testing::settled_task(r);
  }
  QCoro::Task<JoiningHandlePtr> startJoin(QString target, QString token) override {
    joins << target + "/" + token;
    return testing::settled_task(join);
  }
  // Writes four parts where startJoin writes two, so joins shows which of the two ways was taken.
  // Both hand out the same join, which stays pending until the test settles it.
  QCoro::Task<JoiningHandlePtr> startJoinOwnDevice(QString id, QString token, QByteArray own,
                                                   QByteArray peer) override {
    joins << id + "/" + token + "/" + own + "/" + peer;
    return testing::settled_task(join);
  }
  QCoro::Task<OwnDeviceWatchPtr> watchOwnDevices(QString) override {
    return testing::settled_task(Settled<OwnDeviceWatchPtr>());
  }
  PeerInfo thisDevice(const QString& typedName, const DeviceDetails& = {}) const override {
    return testing::sharer_named(typedName.toStdString());
  }
  QString suggestedName(NameRole) const override { return QStringLiteral("Desk"); }
  void rememberName(NameRole, const QString& name) override { remembered << name; }
  QCoro::Task<ControlCheck> checkControl() override {
    Settled<ControlCheck> r;
    r.succeed(control);
    return testing::settled_task(r);
  }
  void openControlSettings() override {}
  QCoro::Task<MacPermissions> macPermissions() override { co_return MacPermissions{}; }
  QCoro::Task<bool> resetMacPermission(MacPermission) override { co_return false; }
  void openMacSettings(MacPermission) override {}
  void relaunch() override {}

  SharingHandlePtr next;
  std::optional<ShareFailure> start_failure;
  ControlCheck control = ControlCheck::Ready;
  QStringList starts;
  QStringList joins;
  QStringList remembered;
  Settled<JoiningHandlePtr> join;
};

// These helpers take their values by copy, so the coroutine frame holds them and not a caller's
// temporary.
QCoro::Task<QString> text_now(QString text) { co_return text; }
QCoro::Task<PeerInfo> peer_now(PeerInfo peer) { co_return peer; }
QCoro::Task<void> nothing_now() { co_return; }

MyDevice laptop() {
  MyDevice device;
  device.id = QStringLiteral("dev-laptop");
  device.name = QStringLiteral("Laptop");
  device.deviceKey = QByteArray("peer-key");
  return device;
}

// One answerer and what it did.
struct AnswerRig {
  AnswerRig() : active(api) {
    OwnAskAnswerer::Setup setup;
    setup.api = &api;
    setup.activeShare = &active;
    // The lambdas read the rig's fields when they are called, so a test can change tabs, page or
    // own_key after the answerer was built.
    setup.tabsOpen = [this] { return tabs; };
    setup.pageOpen = [this] { return page; };
    setup.ownKey = [this] { return own_key; };
    setup.accessToken = [] { return text_now(QStringLiteral("tok")); };
    setup.self = [] { return peer_now(testing::sharer_named("Me")); };
    setup.decline = [this](QString id) {
      declines << id;
      return nothing_now();
    };
    setup.report = [this](QString id, QString kind) {
      reports << id + " " + kind;
      return nothing_now();
    };
    setup.clipboardOnEntry = [] { return true; };
    answerer = std::make_unique<OwnAskAnswerer>(std::move(setup));
    answerer->setFollower([this](ShareFlow* flow) { followed.push_back(flow); });
  }
  // The answerer goes first, then the queued work runs while the fields that the lambdas above
  // write to still exist.
  ~AnswerRig() {
    answerer.reset();
    pump();
  }

  // A fresh share for the next ask, its request from "Bob".
  AskSharing* share() {
    // The test keeps this pointer to set up the share and to read its log after the answerer got
    // the handle.
    auto* handle = new AskSharing;
    handle->request.succeed(testing::sharer_named("Bob"));
    api.next = share_handle(handle);
    return handle;
  }
  // run_until_done gives back a failure in error instead of throwing it, so the tests can look at
  // the rig after a failed answer.
  testing::Outcome<void> ask(const char* id = "ask-1") {
    return run_until_done(answerer->answer(OwnDeviceAsked{QString::fromLatin1(id), "dev-laptop"}, laptop()));
  }

  OwnApi api;
  // Built from api, so api has to stay declared before it.
  ActiveShare active;
  bool tabs = false;
  // None stands for no navigator yet, false for no page open and true for an open page.
  std::optional<bool> page = false;
  std::optional<QByteArray> own_key = QByteArray("own-key");
  QStringList declines;
  QStringList reports;
  std::vector<ShareFlow*> followed;
  std::unique_ptr<OwnAskAnswerer> answerer;
};

// The rig starts out able to take an ask, and each case spoils one condition. No share is
// prepared, because none may be asked for.
TEST(OwnAskAnswerer, DeclinesWhatItCannotTakeWithoutStartingAShare) {
  struct Case {
    const char* name;
    std::function<void(AnswerRig&)> set;
  };
  const Case cases[] = {
      {"no navigator yet", [](AnswerRig& r) { r.page = std::nullopt; }},
      {"a page open", [](AnswerRig& r) { r.page = true; }},
      {"no key pair here", [](AnswerRig& r) { r.own_key = std::nullopt; }},
      {"a share running", [](AnswerRig& r) { r.active.newShare(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerRig rig;
    c.set(rig);
    EXPECT_FALSE(rig.ask().error);
    EXPECT_EQ(rig.declines, QStringList{"ask-1"});
    EXPECT_TRUE(rig.api.starts.isEmpty());
    EXPECT_FALSE(rig.answerer->busy());
  }
}

// Tabs open × the unlock's outcome × a page opened while the request was
// on its way.
TEST(OwnAskAnswerer, DecisionTable) {
  // Entered means approved by the unlock alone, handedOver left to the person at this computer,
  // rejected turned down with a reject and a stop, refused ended by a stop without a reject.
  enum Result { entered, handedOver, rejected, refused };
  struct Case {
    bool tabs;
    std::optional<UnlockOutcome> outcome;
    bool page_meanwhile;
    Result result;
    QStringList reports;
  };
  using U = UnlockOutcome;
  const QStringList none;
  const QStringList entry{"entry-1 entered"};
  // A page opened meanwhile outweighs even a right password. Otherwise right enters whether tabs
  // are open or not, and wrong or locked end the ask with a report. No unlock, no_ticket and off
  // come down to the tabs: open ones reject, and without them the person is asked. So {true, off,
  // false} is rejected and {false, off, false} is handed over.
  const Case cases[] = {
      {false, std::nullopt, false, handedOver, none},
      {true, std::nullopt, false, rejected, none},
      {false, U::right, false, entered, entry},
      {true, U::right, false, entered, entry},
      {false, U::wrong, false, refused, {"entry-1 wrong_password"}},
      {true, U::locked, false, refused, {"entry-1 locked"}},
      {false, U::no_ticket, false, handedOver, none},
      {true, U::no_ticket, false, rejected, none},
      {false, U::off, false, handedOver, none},
      {true, U::off, false, rejected, none},
      {false, std::nullopt, true, rejected, none},
      {false, U::right, true, rejected, none},
      {true, U::right, true, rejected, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::make_tuple(c.tabs, c.outcome ? int(*c.outcome) : -1, c.page_meanwhile)));
    AnswerRig rig;
    rig.tabs = c.tabs;
    AskSharing* share = rig.share();
    share->outcome = c.outcome;
    // The page is still closed when the ask comes in, so the share does start; it opens only as
    // the answerer waits for the request. That makes the answerer look again before it decides.
    if (c.page_meanwhile) share->on_request = [&rig] { rig.page = true; };

    EXPECT_FALSE(rig.ask().error);
    pump();
    EXPECT_EQ(rig.api.starts, QStringList{"Me tok ask-1 own-key peer-key"});
    EXPECT_TRUE(rig.declines.isEmpty());
    EXPECT_EQ(rig.reports, c.reports);
    EXPECT_FALSE(rig.answerer->busy());
    ShareFlow* flow = rig.active.flow();
    switch (c.result) {
      case entered:
        ASSERT_NE(flow, nullptr);
        EXPECT_EQ(flow->stage(), ShareStage::Sharing);
        EXPECT_TRUE(share->log.contains("check tok dev-laptop"));
        // Control is Ready and clipboardOnEntry says yes, so both are granted.
        EXPECT_TRUE(share->log.contains("approve 1 1"));
        break;
      case handedOver:
        ASSERT_NE(flow, nullptr);
        EXPECT_EQ(flow->stage(), ShareStage::Deciding);
        EXPECT_TRUE(flow->control());
        EXPECT_FALSE(share->log.contains("stop"));
        break;
      case rejected:
        EXPECT_EQ(flow, nullptr);
        // The order counts: the requester is turned down before the share ends. Only the last two
        // entries are compared, as an earlier one is not what this case is about.
        EXPECT_EQ(share->log.mid(share->log.size() - 2), (QStringList{"reject", "stop"}));
        break;
      case refused:
        EXPECT_EQ(flow, nullptr);
        EXPECT_FALSE(share->log.contains("reject"));
        EXPECT_EQ(share->log.last(), "stop");
        break;
    }
    // Only the flows that live on, entered or handed over, are given to the follower, and once.
    EXPECT_EQ(rig.followed.size(), flow != nullptr ? 1u : 0u);
    // A flow that is left running is stopped here, so that its waits end while the rig still
    // exists.
    if (flow) flow->stop();
    pump();
  }
}

TEST(OwnAskAnswerer, EntryReportsEnteredAtOnceAndEndedOnce) {
  AnswerRig rig;
  AskSharing* share = rig.share();
  share->outcome = UnlockOutcome::right;
  EXPECT_FALSE(rig.ask().error);
  // Checked before any pump(): the entry is reported by the time answer() is done.
  EXPECT_EQ(rig.reports, QStringList{"entry-1 entered"});
  ShareFlow* flow = rig.active.flow();
  ASSERT_NE(flow, nullptr);
  flow->stop();
  pump();
  EXPECT_EQ(flow->stage(), ShareStage::Ended);
  // A second stop and a stray change signal both find the flow already ended, and neither may
  // report the end again.
  flow->stop();
  emit flow->changed();
  pump();
  EXPECT_EQ(rig.reports, (QStringList{"entry-1 entered", "entry-1 ended"}));

  // Without an entry id nothing is reported; without control, view only
  // and no clipboard.
  AnswerRig quiet;
  quiet.api.control = ControlCheck::Off;
  AskSharing* second = quiet.share();
  second->outcome = UnlockOutcome::right;
  second->entry_id = std::nullopt;
  EXPECT_FALSE(quiet.ask().error);
  // clipboardOnEntry still says yes, so the second 0 shows that the clipboard is not opened
  // without control.
  EXPECT_TRUE(second->log.contains("approve 0 0"));
  ASSERT_NE(quiet.active.flow(), nullptr);
  quiet.active.flow()->stop();
  pump();
  EXPECT_TRUE(quiet.reports.isEmpty());
}

TEST(OwnAskAnswerer, AFailingStopLeavesItFreeForTheNextAsk) {
  AnswerRig rig;
  rig.tabs = true;  // the request is rejected, then stopped
  AskSharing* share = rig.share();
  share->stop_failure = ShareFailure::network;
  const auto first = rig.ask("ask-1");
  ASSERT_TRUE(first.error);  // the stop's failure passes on
  EXPECT_FALSE(rig.answerer->busy());
  EXPECT_TRUE(rig.answerer->free());

  rig.tabs = false;
  // The first share's waits were all cancelled by its stop, so the next ask needs a new one.
  rig.share();
  EXPECT_FALSE(rig.ask("ask-2").error);
  EXPECT_EQ(rig.api.starts.size(), 2);
  ASSERT_NE(rig.active.flow(), nullptr);
  // Left running, this share would itself cause a decline, and the next part would not show what a
  // failed start does.
  rig.active.flow()->stop();
  pump();

  // A share that cannot start: declined, then the answerer is free again.
  rig.api.start_failure = ShareFailure::network;
  EXPECT_FALSE(rig.ask("ask-3").error);
  // The list holds ask-3 alone, so the first ask was rejected without being declined as well.
  EXPECT_EQ(rig.declines, QStringList{"ask-3"});
  EXPECT_TRUE(rig.answerer->free());
}

// ---- the asker's unlock loop

struct AskerRig {
  AskerRig() {
    RemoteAsker::Setup setup;
    setup.api = &api;
    setup.remotes = &remotes;
    setup.signedIn = [] { return true; };
    setup.namedByAccount = [] { return true; };
    setup.seenAs = [] { return QStringLiteral("Ann"); };
    setup.accessToken = [] { return text_now(QStringLiteral("tok")); };
    setup.ownKey = [] { return std::optional<QByteArray>("own"); };
    // The device as already known and the list fetched anew are kept apart, so a test can let them
    // differ.
    setup.findDevice = [this](const QString&) { return device; };
    setup.listDevices = [this]() -> QCoro::Task<QList<MyDevice>> { return listed(latest); };
    setup.ticket = [this](QString id, QString code) { return ticket(std::move(id), std::move(code)); };
    setup.askSecret = [this](QString name, QString message, QString secret) {
      // Logs name, message and secret in that order; an empty message or secret leaves nothing
      // between the bars.
      dialogs << name + "|" + message + "|" + secret;
      std::optional<EntryChoice> choice;
      // Each dialog takes the next choice. With none left the result stays empty, which stands for
      // a dialog that was closed without an answer.
      if (!choices.empty()) {
        choice = choices.front();
        choices.erase(choices.begin());
      }
      return choice_now(choice);
    };
    setup.details = [](QString typed, bool, QString) { return peer_now(testing::sharer_named(typed.toStdString())); };
    asker = std::make_unique<RemoteAsker>(std::move(setup));
    // The signal hands over a bare pointer and the rig owns it from here, so dropping requests is
    // how a test closes the page.
    QObject::connect(asker.get(), &RemoteAsker::requestReady, [this](RemoteRequest* r) { requests.emplace_back(r); });
    QObject::connect(asker.get(), &RemoteAsker::failed, [this](const QString& m) { failures << m; });
  }
  ~AskerRig() {
    // Requests go before the asker that made them, and the last queued work runs while the lists
    // it may write to are still there.
    requests.clear();
    asker.reset();
    pump();
  }
  static QCoro::Task<QList<MyDevice>> listed(QList<MyDevice> devices) { co_return devices; }
  static QCoro::Task<std::optional<EntryChoice>> choice_now(std::optional<EntryChoice> c) { co_return c; }
  QCoro::Task<QString> ticket(QString id, QString code) {
    // Noted before a refusal is thrown, so tickets lists the refused tries too. Each try takes one
    // refusal, and an empty entry or a used-up list means the ticket T-1.
    tickets << id + " " + code;
    const QString refusal = refusals.isEmpty() ? QString() : refusals.takeFirst();
    if (!refusal.isEmpty()) throw AccountError(refusal);
    co_return QStringLiteral("T-1");
  }

  OwnApi api;
  Remotes remotes;
  std::optional<MyDevice> device = laptop();
  QList<MyDevice> latest;
  std::vector<EntryChoice> choices;
  QStringList refusals;
  QStringList dialogs;
  QStringList tickets;
  QStringList failures;
  std::vector<std::unique_ptr<RemoteRequest>> requests;
  std::unique_ptr<RemoteAsker> asker;
};

TEST(RemoteAsker, UnlockLoopRetriesAWrongCodeWithThePasswordKept) {
  AskerRig rig;
  MyDevice device = laptop();
  device.unattended = QStringLiteral("password");
  // The entry kind is set on the fetched list only, while rig.device has none: the dialog appears
  // because of the latest state.
  rig.latest = {device};
  rig.choices = {EnterWithSecret{" pass word ", "111111"}, EnterWithSecret{" pass word ", "222222"}};
  // One refusal for two choices: 111111 is turned down, then 222222 gets the ticket.
  rig.refusals = {"totp_wrong"};

  rig.asker->askOwn("dev-laptop");
  pump();
  // Shown first with the device's latest name; again with the message and
  // the password as typed; the password never goes to the account.
  EXPECT_EQ(rig.dialogs, (QStringList{"Laptop||", "Laptop|" + wrong_totp_text() + "| pass word "}));
  EXPECT_EQ(rig.tickets, (QStringList{"dev-laptop 111111", "dev-laptop 222222"}));
  EXPECT_EQ(rig.api.joins, QStringList{"dev-laptop/tok/own/peer-key"});
  EXPECT_TRUE(rig.asker->busy());

  auto log = std::make_shared<QStringList>();
  auto joining = std::make_shared<testing::FakeJoining>(QStringLiteral("Laptop"), log);
  rig.api.join.succeed(joining);
  pump();
  ASSERT_EQ(rig.requests.size(), 1u);
  rig.requests[0]->start();
  pump();
  // The password keeps its outer spaces, because a trimmed one would be another password. It goes
  // out next to the ticket.
  EXPECT_TRUE(log->contains("Laptop unattended T-1/ pass word ")) << log->join(", ").toStdString();
  rig.requests.clear();  // the page goes: the ask is over
  // Ends the fake's pending request, after which the asker has to be free.
  joining->requests.back().fail(ShareFailure::cancelled);
  pump();
  EXPECT_FALSE(rig.asker->busy());
}

TEST(RemoteAsker, UnlockLoopWaysOut) {
  MyDevice with_entry = laptop();
  with_entry.unattended = QStringLiteral("password");
  {
    SCOPED_TRACE("ask for approval instead: an ordinary request to the same device");
    AskerRig rig;
    rig.latest = {with_entry};
    rig.choices = {AskForApproval{}};
    rig.asker->askOwn("dev-laptop");
  pump();
    EXPECT_TRUE(rig.tickets.isEmpty());
    EXPECT_EQ(rig.api.joins, QStringList{"dev-laptop/tok/own/peer-key"});
    // Ends the pending join, so nothing waits on it when the rig goes.
    rig.api.join.fail(ShareFailure::cancelled);
    pump();
  }
  {
    SCOPED_TRACE("dialog left: nothing starts");
    AskerRig rig;
    rig.latest = {with_entry};
    rig.asker->askOwn("dev-laptop");
  pump();
    EXPECT_TRUE(rig.api.joins.isEmpty());
    EXPECT_FALSE(rig.asker->busy());
  }
  {
    SCOPED_TRACE("another refusal: its text, nothing starts");
    AskerRig rig;
    rig.latest = {with_entry};
    rig.choices = {EnterWithSecret{"pw", "111111"}};
    // Unlike totp_wrong, this refusal ends the loop: its text goes to failed and no join follows.
    rig.refusals = {"totp_locked"};
    rig.asker->askOwn("dev-laptop");
  pump();
    EXPECT_EQ(rig.failures, QStringList{accountErrorText("totp_locked")});
    EXPECT_TRUE(rig.api.joins.isEmpty());
  }
  {
    SCOPED_TRACE("latest state has no entry kind: no dialog");
    AskerRig rig;
    // The reverse of the retry test: the known device still has the entry kind, but the latest
    // list no longer does, and the list decides.
    rig.latest = {laptop()};
    rig.device = with_entry;
    rig.asker->askOwn("dev-laptop");
    pump();
    EXPECT_TRUE(rig.dialogs.isEmpty());
    EXPECT_EQ(rig.api.joins.size(), 1);
    rig.api.join.fail(ShareFailure::cancelled);
    pump();
  }
}

TEST(RemoteJoiner, JoinsWithTheAccountsTokenWhenThereIsOne) {
  OwnApi api;
  Remotes remotes;
  RemoteJoiner joiner(api, remotes);
  joiner.setAccessToken([] { return text_now(QStringLiteral("tok")); });
  // The spaces around the number are cut before it is sent.
  joiner.join(QStringLiteral(" 123456789012 "));
  pump();
  EXPECT_EQ(api.joins, QStringList{"123456789012/tok"});
  api.join.fail(ShareFailure::cancelled);
  pump();
}

// The password counts as typed, so a single space is enough, while the code is trimmed first and
// then has to be six ASCII digits. A check for any Unicode digit would let the full-width ones
// through.
TEST(EntryRules, EnterNeedsAPasswordAndSixDigits) {
  EXPECT_FALSE(EntryRules::canEnter("", "123456"));
  EXPECT_TRUE(EntryRules::canEnter(" ", "123456"));
  EXPECT_TRUE(EntryRules::canEnter("pw", " 123456 "));
  EXPECT_FALSE(EntryRules::canEnter("pw", "12345"));
  EXPECT_FALSE(EntryRules::canEnter("pw", "12345a"));
  EXPECT_FALSE(EntryRules::canEnter("pw", "１２３４５６"));  // full-width digits
  EXPECT_TRUE(EntryRules::fitsEnglish(""));
  // Space and ~ are the first and last printable ASCII characters; tab lies below that range and
  // is refused.
  EXPECT_TRUE(EntryRules::fitsEnglish(" a~Z!9 "));
  EXPECT_FALSE(EntryRules::fitsEnglish(QStringLiteral("passก")));
  EXPECT_FALSE(EntryRules::fitsEnglish(QStringLiteral("tab\t")));
}

// The dialog as the asker shows it again after a wrong code.
TEST(UnattendedEntryDialog, RetryKeepsThePasswordAndChecksEachKeystroke) {
  QQmlEngine engine;
  register_module(engine);
  QQmlComponent component(&engine);
  // go() sets result back to "unset" before it opens a dialog, so a test can tell a new answer
  // from one left over from an earlier dialog. On finished the choice is kept and the dialog
  // destroyed.
  component.setData("import QtQuick\nimport Nivor.Ui\n"
                    "Item { id: root; property var result: \"unset\"\n"
                    "  function go(message, secret) { result = \"unset\"\n"
                    "    const d = dialog.createObject(root, {deviceName: \"Office\", message: message, secret: secret})\n"
                    "    d.finished.connect(function(choice) { root.result = choice; d.destroy() })\n"
                    "    d.open() }\n"
                    "  Component { id: dialog; UnattendedEntryDialog {} } }",
                    QUrl(QStringLiteral("qrc:/own_device_test/Entry.qml")));
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
  QQuickWindow window;
  window.resize(520, 760);
  // This makes the window show the item but does not pass on ownership; root still deletes it.
  root->setParentItem(window.contentItem());
  window.show();
  const auto find = [&](const char* name) {
    return nivor::ui::testing::find_item(window.contentItem(), QString::fromLatin1(name));
  };
  const auto result = [&] { return root->property("result"); };
  const auto go = [&](const QString& message, const QString& secret) {
    // QML functions without type annotations take their arguments as QVariant, so plain QString
    // arguments would not match.
    QMetaObject::invokeMethod(root.get(), "go", Q_ARG(QVariant, message), Q_ARG(QVariant, secret));
    return nivor::ui::testing::wait_until([&] { return find("unattended-enter") != nullptr; });
  };

  ASSERT_TRUE(go(wrong_totp_text(), QStringLiteral(" old pass ")));
  QQuickItem* password = find("unattended-entry");
  QQuickItem* code = find("unattended-entry-code");
  QQuickItem* enter = find("unattended-enter");
  ASSERT_TRUE(password && code && enter);
  EXPECT_EQ(code->width(), password->width());  // the six boxes share the field's width
  EXPECT_TRUE(find("unattended-entry-message")->isVisible());
  EXPECT_EQ(password->property("text").toString(), " old pass ");
  EXPECT_EQ(password->property("echoMode").toInt(), 2);  // TextInput.Password
  // With the password already filled in, the code is what is missing, so the focus goes there.
  EXPECT_TRUE(nivor::ui::testing::wait_until([&] { return code->property("inputFocused").toBool(); }));
  QMetaObject::invokeMethod(find("unattended-show-secret"), "clicked");
  EXPECT_EQ(password->property("echoMode").toInt(), 0);  // shown

  // Five digits: no Enter, and submitting the boxes does nothing.
  code->setProperty("text", "12345");
  EXPECT_FALSE(enter->isEnabled());
  // The signal is sent directly, past the disabled button, so the dialog has to check the input
  // itself.
  QMetaObject::invokeMethod(code, "submitted", Q_ARG(QString, "12345"));
  EXPECT_EQ(result().toString(), "unset");
  // A Thai letter warns but does not block.
  password->setProperty("text", QStringLiteral(" old passก "));
  EXPECT_TRUE(find("unattended-entry-english-only")->isVisible());
  code->setProperty("text", "123456");
  EXPECT_TRUE(enter->isEnabled());
  // Puts the typed password back, so that the result below can show that its spaces survive.
  password->setProperty("text", QStringLiteral(" old pass "));
  EXPECT_FALSE(find("unattended-entry-english-only")->isVisible());
  QMetaObject::invokeMethod(code, "submitted", Q_ARG(QString, "123456"));
  ASSERT_TRUE(nivor::ui::testing::wait_until([&] { return result().toString() != "unset"; }));
  const QVariantMap entered = result().toMap();
  EXPECT_EQ(entered.value("kind").toString(), "enter");
  EXPECT_EQ(entered.value("password").toString(), " old pass ");
  EXPECT_EQ(entered.value("code").toString(), "123456");

  // "Ask for approval instead" wins over a complete input; no message, no
  // warning card, focus in the password field.
  ASSERT_TRUE(nivor::ui::testing::wait_until([&] { return find("unattended-enter") == nullptr; }));
  ASSERT_TRUE(go(QString(), QString()));
  EXPECT_FALSE(find("unattended-entry-message")->isVisible());
  EXPECT_FALSE(find("unattended-enter")->isEnabled());
  // Looked up again, because password, code and enter point into the first dialog, which is gone.
  find("unattended-entry")->setProperty("text", "pw");
  find("unattended-entry-code")->setProperty("text", "654321");
  QMetaObject::invokeMethod(find("unattended-ask-instead"), "clicked");
  ASSERT_TRUE(nivor::ui::testing::wait_until([&] { return result().toString() != "unset"; }));
  EXPECT_EQ(result().toMap().value("kind").toString(), "approval");
}

// In a low, narrow window (340 × 520) the code boxes are in sight when they
// take the focus; otherwise, with more below the fold, a sign says so until
// the end is reached.
TEST(UnattendedEntryDialog, InALowWindowTheCodeBoxesAreInSightOrASignSaysMoreLiesBelow) {
  QQmlEngine engine;
  register_module(engine);
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Nivor.Ui\n"
                    "Item { id: root\n"
                    "  function go(message, secret) {\n"
                    "    dialog.createObject(root, {deviceName: \"Office desktop\", message: message, secret: secret}).open() }\n"
                    "  Component { id: dialog; UnattendedEntryDialog {} } }",
                    QUrl(QStringLiteral("qrc:/own_device_test/Low.qml")));
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  struct Case {
    const char* what;
    bool wrong_code;
    const char* secret;
  };
  const Case cases[] = {{"again after a wrong code", true, "correct horse"}, {"first ask", false, ""}};
  for (const Case& c : cases) {
    // A new item and window for each case, so no dialog or scroll position carries over.
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
    QQuickWindow window;
    window.resize(340, 520);
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(340, 520));
    window.show();
    const auto find = [&](const char* name) {
      return nivor::ui::testing::find_item(window.contentItem(), QString::fromLatin1(name));
    };
    QMetaObject::invokeMethod(root.get(), "go", Q_ARG(QVariant, c.wrong_code ? wrong_totp_text() : QString()),
                              Q_ARG(QVariant, QString::fromLatin1(c.secret)));
    // The scroller can exist before it is laid out, and with no height the checks below would say
    // nothing about what is in sight.
    ASSERT_TRUE(nivor::ui::testing::wait_until([&] {
      QQuickItem* scroller = find("unattended-entry-scroller");
      return scroller != nullptr && scroller->height() > 0;
    })) << c.what;
    QQuickItem* code = find("unattended-entry-code");
    QQuickItem* scroller = find("unattended-entry-scroller");
    QQuickItem* more = find("unattended-entry-more");
    ASSERT_TRUE(code && scroller && more) << c.what;
    // Focus is not required here; when the boxes do have it, the wait gives the dialog time to
    // scroll to them.
    if (code->property("inputFocused").toBool()) {
      EXPECT_TRUE(nivor::ui::testing::wait_until([&] { return nivor::ui::testing::in_sight(code); })) << c.what;
    }
    if (!nivor::ui::testing::in_sight(code)) {
      EXPECT_TRUE(more->isVisible()) << c.what;
      // contentHeight minus height is the lowest scroll position: 700 in a scroller of 400 gives
      // 300.
      scroller->setProperty("contentY", scroller->property("contentHeight").toDouble() - scroller->height());
      EXPECT_TRUE(nivor::ui::testing::wait_until([&] { return !more->isVisible(); })) << c.what;
      EXPECT_TRUE(nivor::ui::testing::in_sight(code)) << c.what;
    }
  }
}

}  // namespace
}  // namespace nivor::ui
