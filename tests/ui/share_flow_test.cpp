// The share flow against fakes of the facade and of the running share whose
// results the test completes, in any order; the facade's own parts that
// need no core: names, this device's description, the control check.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_file_link.h"
#include "fake_remotes.h"
#include "fake_sharing.h"
#include "fakes.h"
#include "home/home_model.h"
#include "messages.h"
#include "quick_share/joining.h"
#include "quick_share/quick_share_api.h"
#include "quick_share/settled.h"
#include "quick_share/share_flow.h"
#include "task_wait.h"
#include "ui_main.h"

namespace nivor::ui {
namespace {

using testing::FakeChannels;
using testing::FakePreferences;

using testing::awaited;
using testing::awaited_nothing;
using testing::FakeSharing;
using testing::finished;
using testing::peer;
using testing::settled_with;

// Shares are answered by hand: startShare leaves an open result in starts that the test settles
// when it likes, even out of order. The control and permission checks answer at once. The joining
// and watching calls return a result of which no copy is kept here, so a test cannot complete
// them.
class FakeApi : public QuickShareApi {
 public:
  QCoro::Task<SharingHandlePtr> startShare(PeerInfo me) override {
    // Both lists grow by one in the same call, so index i in started_with and in starts means the
    // same request.
    started_with.push_back(std::move(me));
    return awaited(starts.emplace_back());
  }
  // The values of the ask are dropped, and the call is recorded exactly as a plain share.
  QCoro::Task<SharingHandlePtr> startShareForAsk(PeerInfo me, QString, QString, QByteArray, QByteArray) override {
    return startShare(std::move(me));
  }
  QCoro::Task<JoiningHandlePtr> startJoin(QString, QString) override { return awaited(Settled<JoiningHandlePtr>()); }
  QCoro::Task<JoiningHandlePtr> startJoinOwnDevice(QString, QString, QByteArray, QByteArray) override {
    return awaited(Settled<JoiningHandlePtr>());
  }
  QCoro::Task<OwnDeviceWatchPtr> watchOwnDevices(QString) override { return awaited(Settled<OwnDeviceWatchPtr>()); }
  // Uses the real this_device, so the filtering of the typed name and the reported system are
  // under test too; only the version is fixed.
  PeerInfo thisDevice(const QString& typedName, const DeviceDetails& details) const override {
    return this_device(typedName, QStringLiteral("1.4.0"), details);
  }
  // The real name rules run over the fake preferences, with a fixed host name for when nothing is
  // stored.
  QString suggestedName(NameRole role) const override {
    return suggested_name(preferences, role, QStringLiteral("desk.example.org"));
  }
  void rememberName(NameRole role, const QString& name) override { remember_name(preferences, role, name); }
  // Counted so that a test can prove that no check was made. The answer is the value of control at
  // the moment of the call, so a test sets it before approve() or checkControlSetup().
  QCoro::Task<ControlCheck> checkControl() override {
    ++control_checks;
    return awaited(settled_with(control));
  }
  void openControlSettings() override { ++settings_opened; }
  QCoro::Task<MacPermissions> macPermissions() override { return awaited(settled_with(MacPermissions{true, true})); }
  QCoro::Task<bool> resetMacPermission(MacPermission) override { return awaited(settled_with(false)); }
  void openMacSettings(MacPermission) override {}
  void relaunch() override {}

  FakePreferences preferences;
  std::vector<PeerInfo> started_with;
  // Results the flow is waiting for. One that is neither succeeded nor failed keeps its caller
  // suspended, which is why Rig fails them at the end.
  std::vector<Settled<SharingHandlePtr>> starts;
  ControlCheck control = ControlCheck::Ready;
  int control_checks = 0;
  int settings_opened = 0;
};

// Equality covers kind, failure and text, so comparing whole lists checks the count, the order and
// the exact words in one step.
struct Notice {
  ShareNoticeKind kind;
  QString failure;
  QString text;
  bool operator==(const Notice&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it to print a Notice in a failed
// comparison.
void PrintTo(const Notice& n, std::ostream* os) {
  *os << "notice " << static_cast<int>(n.kind) << " " << n.failure.toStdString() << " " << n.text.toStdString();
}

// Several rounds, because handling one event may post another that a single round could miss.
void pump() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// One flow with its fakes; notices and notifications are counted.
struct Rig {
  // The members already have their initial values here, so the delete inside watch() meets a null
  // pointer.
  Rig() { watch(new ShareFlow(api)); }
  // The order matters. The flow goes first, so that what follows finds no listener; then the open
  // waits are failed so that suspended tasks can finish; the references that keep the shares alive
  // are dropped only after that, since fail_open is called through plain pointers.
  ~Rig() {
    delete flow;
    for (FakeSharing* h : handles) h->fail_open(ShareFailure::cancelled);
    // Starts that were answered during the test get this call as well, so failing a settled result
    // must have no effect.
    for (auto& s : api.starts) s.fail(ShareFailure::cancelled);
    handle_refs.clear();
    pump();
    // Deferred deletes are sent explicitly, so that objects waiting for deletion are gone before
    // the next case begins.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Takes ownership of the given flow and deletes the one before it, whose connections end with
  // it. The counters are not reset. A signal sent before this call, while the flow was being made,
  // is not heard.
  void watch(ShareFlow* made) {
    delete flow;
    flow = made;
    QObject::connect(flow, &ShareFlow::changed, [this] { ++changes; });
    QObject::connect(flow, &ShareFlow::notice, [this](ShareNoticeKind k, const QString& f, const QString& t) {
      notices.push_back({k, f, t});
    });
  }
  // A new fake share; the flow's copy and this one keep it alive.
  FakeSharing* share(const char* link = "https://nivor.example/j/first") {
    // The plain pointer is for steering the fake; ownership lies with the handle stored next to it
    // in handle_refs.
    auto* h = new FakeSharing(QString::fromLatin1(link));
    handles.push_back(h);
    handle_refs.push_back(share_handle(h));
    return h;
  }
  // Finds the owning handle of a share made by share(). For any other pointer the result is null,
  // which would then be handed to the flow as its share.
  SharingHandlePtr ref(FakeSharing* h) {
    for (const auto& r : handle_refs) {
      if (r.get() == h) return r;
    }
    return nullptr;
  }
  // start(name) answered with a new share: the flow waits.
  FakeSharing* waiting(const QString& name = QStringLiteral("Ann")) {
    // The start adds an entry to api.starts, so back() below is the request of this very call.
    flow->start(name);
    FakeSharing* h = share();
    api.starts.back().succeed(ref(h));
    return h;
  }
  // ...and someone asks.
  FakeSharing* deciding() {
    FakeSharing* h = waiting();
    // The flow began waiting for a request as soon as the share arrived, so the open wait already
    // exists. The code has not been answered at this point, and the cases built on this helper
    // rely on that.
    h->requests.back().succeed(peer("Bob", "Bob's laptop"));
    return h;
  }
  // Runs the loop first so that queued notices are counted, then empties the list, so the next
  // call sees only what came after this one.
  std::vector<Notice> take_notices() {
    pump();
    return std::exchange(notices, {});
  }

  FakeApi api;
  ShareFlow* flow = nullptr;
  std::vector<FakeSharing*> handles;
  // Runs parallel to handles and is what keeps those pointers valid until the Rig is destroyed.
  std::vector<SharingHandlePtr> handle_refs;
  std::vector<Notice> notices;
  int changes = 0;
};

// The text is left empty, so a notice that carries its own words does not compare equal to this
// one.
Notice failed(const char* failure) { return {ShareNoticeKind::ShareFailed, QString::fromLatin1(failure), {}}; }
const Notice kWithdrawn{ShareNoticeKind::RequestWithdrawn, {}, {}};

// One row of the table: a name for the output and a body that plays the whole course against a
// fresh Rig.
struct FlowCase {
  const char* name;
  std::function<void(Rig&)> run;
};

// Cases are named by their row in the test lists.
void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class ShareFlowTransitions : public ::testing::TestWithParam<FlowCase> {};

// The Rig is local to the run, so change counts and lists start empty in each case.
TEST_P(ShareFlowTransitions, FollowTheTable) {
  Rig rig;
  GetParam().run(rig);
}

// In these cases index n of a fake's list, such as codes[1] or requests[1], is the nth time the
// flow asked for that thing, counted from zero. Settling an entry carries the flow on at once, so
// stages are checked on the next line, while notices are read through take_notices(), which turns
// the loop first. Reading an index right after a step also proves that the flow asked again.
const FlowCase kCases[] = {
    {"StartWaitsShowsCodeAndLink",
     [](Rig& r) {
       // Spaces at both ends, a right-to-left override and a control character surround the name;
       // what is left after the filter is Ann.
       r.flow->start(QStringLiteral("  Ann\u202e") + QChar(7) + QStringLiteral(" "));
       EXPECT_EQ(r.flow->stage(), ShareStage::Starting);
       // The start is announced once, not once for each field it sets.
       EXPECT_EQ(r.changes, 1);
       // The name the peer sees is safe, and remembered for the next share.
       EXPECT_EQ(r.flow->name(), QStringLiteral("Ann"));
       EXPECT_EQ(r.api.preferences.values.value(QStringLiteral("name.sharing")).toString(), QStringLiteral("Ann"));
       ASSERT_EQ(r.api.started_with.size(), 1u);
       EXPECT_EQ(r.api.started_with[0].typed_name, "Ann");
       EXPECT_EQ(r.api.started_with[0].operating_system, "Linux");
       EXPECT_EQ(r.api.started_with[0].device_kind, kComputerDeviceKind);

       FakeSharing* h = r.share();
       // Set before the share is handed over, so that the flow finds it when it arrives. The check
       // allows two seconds for the time that passes meanwhile.
       h->expires = QDateTime::currentDateTime().addSecs(600);
       r.api.starts[0].succeed(r.ref(h));
       EXPECT_EQ(r.flow->stage(), ShareStage::Waiting);
       EXPECT_EQ(r.flow->link(), QStringLiteral("https://nivor.example/j/first"));
       EXPECT_NEAR(r.flow->secondsLeft(), 600, 2);
       EXPECT_FALSE(r.flow->hasCode());
       // The code and the request are asked for side by side, so neither has to wait for the
       // other.
       ASSERT_EQ(h->codes.size(), 1u);
       ASSERT_EQ(h->requests.size(), 1u);
       // Taken just before the code arrives, to show that it causes exactly one change signal.
       const int before = r.changes;
       h->codes[0].succeed(QStringLiteral("123456789012"));
       EXPECT_EQ(r.changes, before + 1);
       EXPECT_EQ(r.flow->code(), QStringLiteral("123456789012"));
       EXPECT_TRUE(r.flow->hasCode());
       EXPECT_TRUE(r.take_notices().empty());
     }},
    {"RequestBeforeCodeThenApproveViewOnlyFollowsTheSession",
     [](Rig& r) {
       FakeSharing* h = r.waiting();
       // Set before the request is answered, because the flow shows this name from the moment it
       // starts deciding.
       h->staff = QStringLiteral("Dao");
       // The generation rises with the step to Deciding. An answer that was asked for under an
       // older value is ignored, which the late code below shows.
       const int generation = r.flow->generation();
       h->requests[0].succeed(peer("Bob\u202e", "Bob's laptop"));
       EXPECT_EQ(r.flow->stage(), ShareStage::Deciding);
       EXPECT_GT(r.flow->generation(), generation);
       const QVariantMap asker = r.flow->requester().toMap();
       EXPECT_EQ(asker.value(QStringLiteral("deviceName")).toString(), QStringLiteral("Bob's laptop"));
       EXPECT_EQ(asker.value(QStringLiteral("os")).toString(), QStringLiteral("Windows"));
       EXPECT_EQ(asker.value(QStringLiteral("photo")).toByteArray(), QByteArray("\x01\x02\x03", 3));
       EXPECT_EQ(r.flow->requesterStaffName(), QStringLiteral("Dao"));
       EXPECT_FALSE(r.flow->control());
       // The code of the older generation is dropped.
       h->codes[0].succeed(QStringLiteral("123456789012"));
       EXPECT_FALSE(r.flow->hasCode());

       r.flow->approve();
       EXPECT_TRUE(r.flow->busy());
       EXPECT_EQ(r.api.control_checks, 0);  // view only needs no check
       // Neither control nor clipboard was chosen, so both flags reach the share as false.
       ASSERT_EQ(h->approved_with, (std::vector<std::pair<bool, bool>>{{false, false}}));
       h->approvals[0].succeed(ConnectionPath::quic_relay);
       EXPECT_EQ(r.flow->stage(), ShareStage::Sharing);
       EXPECT_FALSE(r.flow->busy());
       EXPECT_EQ(r.flow->path(), QStringLiteral("quicRelay"));
       // An approved session does not count as started yet: the start time and the words on the
       // bar both wait for the first frame.
       EXPECT_FALSE(r.flow->startedAt().isValid());
       ASSERT_EQ(h->first_frames.size(), 1u);
       EXPECT_TRUE(h->bar_texts.empty());
       h->first_frames[0].succeed();
       EXPECT_TRUE(r.flow->startedAt().isValid());
       // The typed name alone, made safe, before the bar's words.
       EXPECT_EQ(h->bar_texts, std::vector<QString>{QStringLiteral("Bob is viewing this screen")});
       ASSERT_EQ(h->ends.size(), 1u);
       // The wait for the end succeeding without a stop by the user means that the other side
       // left, so it still produces a notice.
       h->ends[0].succeed();
       EXPECT_EQ(r.flow->stage(), ShareStage::Ended);
       // At least one stop, as the flow also stops a share whose session ended by itself.
       EXPECT_GE(h->stops, 1);
       EXPECT_EQ(r.take_notices(), std::vector<Notice>{failed("peerLeft")});
     }},
    {"ApproveWithControlWaitsForTheSetupThenApprovesByItself",
     [](Rig& r) {
       FakeSharing* h = r.deciding();
       // Has to be in place before approve(), which asks for the check because control is chosen.
       r.api.control = ControlCheck::Off;
       r.flow->setControl(true);
       r.flow->setClipboard(true);
       r.flow->approve();
       // The check said Off, so the approval is held back: nothing reaches the share, and the flow
       // is not busy, which leaves the user free to change the choice.
       EXPECT_TRUE(r.flow->controlSetup());
       EXPECT_EQ(r.flow->controlCheck(), ControlCheck::Off);
       EXPECT_FALSE(r.flow->busy());
       EXPECT_TRUE(h->approved_with.empty());
       r.flow->openControlSettings();
       EXPECT_EQ(r.api.settings_opened, 1);
       // Choosing view only clears the warning; control again, still off.
       r.flow->setControl(false);
       EXPECT_FALSE(r.flow->controlSetup());
       r.flow->setControl(true);
       r.flow->approve();
       // Asking again while the answer is still Off changes nothing, so this can be repeated
       // without approving by accident.
       r.flow->checkControlSetup();
       EXPECT_TRUE(r.flow->controlSetup());
       EXPECT_TRUE(h->approved_with.empty());
       // Back in the app with the permission there: approved at once.
       r.api.control = ControlCheck::Ready;
       // The held approval goes on from here without a second approve(), with the control and
       // clipboard choices made earlier.
       r.flow->checkControlSetup();
       EXPECT_FALSE(r.flow->controlSetup());
       ASSERT_EQ(h->approved_with, (std::vector<std::pair<bool, bool>>{{true, true}}));
       h->approvals[0].succeed(ConnectionPath::direct);
       h->first_frames[0].succeed();
       EXPECT_EQ(h->bar_texts, std::vector<QString>{QStringLiteral("Bob is controlling this device")});
       EXPECT_EQ(r.flow->stage(), ShareStage::Sharing);
     }},
    {"DeclineReturnsToWaitingOnTheSameShareIgnoringAWithdrawalMeanwhile",
     [](Rig& r) {
       FakeSharing* h = r.deciding();
       // The flow is busy until the answer to the decline comes, and a withdrawal arriving in that
       // time is ignored, so the request is not ended twice and no notice appears.
       r.flow->reject();
       EXPECT_TRUE(r.flow->busy());
       h->withdrawals[0].succeed(true);  // the answer under way decides
       EXPECT_EQ(r.flow->stage(), ShareStage::Deciding);
       h->rejects[0].succeed();
       EXPECT_EQ(r.flow->stage(), ShareStage::Waiting);
       EXPECT_FALSE(r.flow->busy());
       EXPECT_TRUE(r.flow->requester().isNull());
       // The same handle and link with no stop: a decline gives up the request but not the share,
       // so the link already passed on goes on working.
       EXPECT_EQ(r.flow->handle().get(), h);
       EXPECT_EQ(r.flow->link(), QStringLiteral("https://nivor.example/j/first"));
       EXPECT_EQ(h->stops, 0);
       // A new request can come on the same share; the dropped code is asked
       // for again.
       ASSERT_EQ(h->requests.size(), 2u);
       ASSERT_EQ(h->codes.size(), 2u);
       h->codes[1].succeed(QStringLiteral("123456789012"));
       EXPECT_TRUE(r.flow->hasCode());
       h->requests[1].succeed(peer("Cid"));
       EXPECT_EQ(r.flow->stage(), ShareStage::Deciding);
       EXPECT_TRUE(r.take_notices().empty());
     }},
    {"WithdrawalEmitsItsNoticeAndWaitsAgain",
     [](Rig& r) {
       FakeSharing* h = r.deciding();
       // False means that the wait ended for some other reason than a withdrawal, so the decision
       // stays open.
       h->withdrawals[0].succeed(false);  // the wait ended otherwise
       EXPECT_EQ(r.flow->stage(), ShareStage::Deciding);
       EXPECT_TRUE(r.take_notices().empty());
       r.flow->reject();
       h->rejects[0].succeed();
       h->requests[1].succeed(peer("Cid"));
       // The second request has a withdrawal wait of its own, and only a true result there returns
       // the flow to waiting with its notice.
       h->withdrawals[1].succeed(true);
       EXPECT_EQ(r.flow->stage(), ShareStage::Waiting);
       EXPECT_EQ(r.take_notices(), std::vector<Notice>{kWithdrawn});
     }},
    {"FailedDeclineIsShownAndTheShareWaitsAgain",
     [](Rig& r) {
       FakeSharing* h = r.deciding();
       r.flow->reject();
       // The failed decline is reported but does not end the share, which can still take another
       // request.
       h->rejects[0].fail(ShareFailure::network);
       EXPECT_EQ(r.flow->stage(), ShareStage::Waiting);
       EXPECT_EQ(r.take_notices(), std::vector<Notice>{failed("network")});
     }},
    {"CancelledApprovalWaitsAgainWithoutANotice",
     [](Rig& r) {
       FakeSharing* h = r.deciding();
       r.flow->approve();
       // A cancelled approval counts as no failure: the share keeps running and nothing is shown,
       // unlike the no_path failure in the next case.
       h->approvals[0].fail(ShareFailure::cancelled);
       EXPECT_EQ(r.flow->stage(), ShareStage::Waiting);
       EXPECT_EQ(h->stops, 0);
       EXPECT_TRUE(r.take_notices().empty());
     }},
    {"FailedApprovalStopsAndEnds",
     [](Rig& r) {
       FakeSharing* h = r.deciding();
       // The stop of the share fails as well. The flow must reach Ended all the same, and the only
       // notice is the one for the approval.
       h->stop_failure = ShareFailure::network;  // still ends
       r.flow->approve();
       h->approvals[0].fail(ShareFailure::no_path);
       EXPECT_EQ(r.flow->stage(), ShareStage::Ended);
       EXPECT_GE(h->stops, 1);
       EXPECT_EQ(r.take_notices(), std::vector<Notice>{failed("noPath")});
     }},
    {"StartFailureEndsWithItsNotice",
     [](Rig& r) {
       r.flow->start(QStringLiteral("Ann"));
       // No share exists yet, so there is nothing to stop and the flow ends at once.
       r.api.starts[0].fail(ShareFailure::busy);
       EXPECT_EQ(r.flow->stage(), ShareStage::Ended);
       EXPECT_EQ(r.take_notices(), std::vector<Notice>{failed("busy")});
     }},
    {"CodeFailureKeepsTheShareAndAsksAgainOnRequest",
     [](Rig& r) {
       FakeSharing* h = r.waiting();
       // Losing the code costs only the code. The share goes on waiting for requests, since its
       // link does not depend on it.
       h->codes[0].fail(ShareFailure::rate_limited);
       EXPECT_EQ(r.flow->stage(), ShareStage::Waiting);
       EXPECT_TRUE(r.flow->codeFailed());
       EXPECT_EQ(r.take_notices(), std::vector<Notice>{failed("rateLimited")});
       r.flow->requestCodeAgain();
       // The mark is cleared when the code is asked for, not when it arrives, so a new attempt
       // does not look failed while it runs.
       EXPECT_FALSE(r.flow->codeFailed());
       ASSERT_EQ(h->codes.size(), 2u);
       h->codes[1].succeed(QStringLiteral("123456789012"));
       EXPECT_TRUE(r.flow->hasCode());
     }},
    {"RequestWaitFailureEndsAndStops",
     [](Rig& r) {
       FakeSharing* h = r.waiting();
       // Unlike a failed code, a failed wait for requests leaves nothing to go on with, so the
       // share is stopped, once, and the flow ends.
       h->requests[0].fail(ShareFailure::share_voided);
       EXPECT_EQ(r.flow->stage(), ShareStage::Ended);
       EXPECT_EQ(h->stops, 1);
       EXPECT_EQ(r.take_notices(), std::vector<Notice>{failed("shareVoided")});
     }},
    {"WithdrawalWaitFailureEnds",
     [](Rig& r) {
       FakeSharing* h = r.deciding();
       // An error of this wait ends the flow, whereas its false result in the withdrawal case
       // leaves the decision open.
       h->withdrawals[0].fail(ShareFailure::network);
       EXPECT_EQ(r.flow->stage(), ShareStage::Ended);
       EXPECT_EQ(r.take_notices(), std::vector<Notice>{failed("network")});
     }},
    {"FirstFrameFailureEndsWithIt",
     [](Rig& r) {
       FakeSharing* h = r.deciding();
       r.flow->approve();
       h->approvals[0].succeed(ConnectionPath::direct);
       // The session was approved but never showed a frame, so no words were ever sent to the bar.
       h->first_frames[0].fail(ShareFailure::first_frame_timeout);
       EXPECT_EQ(r.flow->stage(), ShareStage::Ended);
       EXPECT_TRUE(h->bar_texts.empty());
       EXPECT_GE(h->stops, 1);
       EXPECT_EQ(r.take_notices(), std::vector<Notice>{failed("firstFrameTimeout")});
     }},
    {"RenewWhileStartingStopsTheLateShare",
     [](Rig& r) {
       r.flow->start(QStringLiteral("Ann"));
       // The first start is still open here. A second one is made at once with the new name, and
       // the result of the first is dealt with whenever it comes.
       r.flow->renew(QStringLiteral("Cat"));
       ASSERT_EQ(r.api.started_with.size(), 2u);
       EXPECT_EQ(r.api.started_with[1].typed_name, "Cat");
       EXPECT_EQ(r.flow->name(), QStringLiteral("Cat"));
       FakeSharing* second = r.share("https://nivor.example/j/second");
       r.api.starts[1].succeed(r.ref(second));
       EXPECT_EQ(r.flow->stage(), ShareStage::Waiting);
       // The first share arrives after the second: stopped, never shown.
       FakeSharing* late = r.share("https://nivor.example/j/late");
       r.api.starts[0].succeed(r.ref(late));
       EXPECT_EQ(late->stops, 1);
       EXPECT_TRUE(late->codes.empty());
       EXPECT_EQ(r.flow->link(), QStringLiteral("https://nivor.example/j/second"));
       EXPECT_EQ(second->stops, 0);
     }},
    {"RenewWhileWaitingStopsTheOldShareAndDropsItsCode",
     [](Rig& r) {
       FakeSharing* first = r.waiting();
       // Set before the renewal, to show that a failing stop of the old share does not hold up the
       // new one.
       first->stop_failure = ShareFailure::network;  // still renews
       r.flow->renew();
       EXPECT_EQ(first->stops, 1);
       EXPECT_EQ(r.flow->stage(), ShareStage::Starting);
       // The old link disappears at once, so it cannot be passed on while the next share is still
       // starting.
       EXPECT_EQ(r.flow->link(), QString());
       ASSERT_EQ(r.api.started_with.size(), 2u);
       // Without a name given, the renewal keeps the one from the first start.
       EXPECT_EQ(r.api.started_with[1].typed_name, "Ann");
       // The old share answers after it was replaced. Its code must not appear, or it would be
       // shown beside the new link.
       first->codes[0].succeed(QStringLiteral("111111111111"));
       EXPECT_FALSE(r.flow->hasCode());
       FakeSharing* second = r.share("https://nivor.example/j/second");
       r.api.starts[1].succeed(r.ref(second));
       second->codes[0].succeed(QStringLiteral("222222222222"));
       EXPECT_EQ(r.flow->code(), QStringLiteral("222222222222"));
       // Renew is for a share that is not yet asked for.
       second->requests[0].succeed(peer("Bob"));
       r.flow->renew();
       EXPECT_EQ(r.flow->stage(), ShareStage::Deciding);
     }},
    {"UserStopEndsWithoutANoticeAlthoughTheSessionEnds",
     [](Rig& r) {
       FakeSharing* h = r.deciding();
       r.flow->approve();
       h->approvals[0].succeed(ConnectionPath::direct);
       h->first_frames[0].succeed();
       r.flow->stop();
       // The stage changes directly, without waiting for the share to confirm the stop.
       EXPECT_EQ(r.flow->stage(), ShareStage::Ended);
       EXPECT_TRUE(r.flow->stopping());
       // The session's end now arrives as a failure. As the user had already stopped, it must not
       // turn into a notice.
       h->ends[0].fail(ShareFailure::cancelled);
       EXPECT_TRUE(r.take_notices().empty());
       r.flow->stop();  // a second stop does nothing
       EXPECT_EQ(r.flow->stage(), ShareStage::Ended);
     }},
    {"SharingBarStopEndsTheSessionWithoutANotice",
     [](Rig& r) {
       FakeSharing* h = r.deciding();
       r.flow->approve();
       h->approvals[0].succeed(ConnectionPath::direct);
       // Plays a stop asked for on the sharing bar, here after the approval but before the first
       // frame. The wait for that frame then fails, and this too stays silent.
       h->ask_stop();
       EXPECT_EQ(r.flow->stage(), ShareStage::Ended);
       EXPECT_GE(h->stops, 1);
       h->first_frames[0].fail(ShareFailure::cancelled);
       EXPECT_TRUE(r.take_notices().empty());
     }},
    {"AskFlowEndsWhenItsRequestIsWithdrawnOrDeclined",
     [](Rig& r) {
       FakeSharing* h = r.share();
       // A flow made for a given request begins in Deciding with its share already at hand, so
       // start() is not called. watch() deletes the Rig's default flow.
       r.watch(ShareFlow::forRequest(r.api, true, r.ref(h), peer("Own")));
       EXPECT_EQ(r.flow->stage(), ShareStage::Deciding);
       EXPECT_TRUE(r.flow->control());
       h->withdrawals[0].succeed(true);
       // The ordinary flow would go back to Waiting here; this one was made for a single request
       // and ends with it.
       EXPECT_EQ(r.flow->stage(), ShareStage::Ended);
       EXPECT_EQ(r.take_notices(), std::vector<Notice>{kWithdrawn});

       FakeSharing* other = r.share();
       r.watch(ShareFlow::forRequest(r.api, true, r.ref(other), peer("Own")));
       r.flow->reject();
       other->rejects[0].succeed();
       EXPECT_EQ(r.flow->stage(), ShareStage::Ended);
       // Declining also stops the share, which the ordinary flow keeps for the next request.
       EXPECT_EQ(other->stops, 1);
       EXPECT_TRUE(r.take_notices().empty());
     }},
    {"ApprovedFlowSharesAtOnceWithoutClipboardForViewOnly",
     [](Rig& r) {
       FakeSharing* h = r.share();
       // Made for a request that is already approved, so it begins in Sharing and waits directly
       // for the first frame. The session is view only, and the clipboard is therefore off
       // whatever was wished for.
       r.watch(ShareFlow::approved(r.api, true, false, r.ref(h), peer("Own")));
       EXPECT_EQ(r.flow->stage(), ShareStage::Sharing);
       EXPECT_FALSE(r.flow->clipboard());
       h->first_frames[0].succeed();
       EXPECT_EQ(h->bar_texts, std::vector<QString>{QStringLiteral("Own is viewing this screen")});
       h->ends[0].fail(ShareFailure::peer_away_too_long);
       EXPECT_EQ(r.flow->stage(), ShareStage::Ended);
       EXPECT_EQ(r.take_notices(), std::vector<Notice>{failed("peerAwayTooLong")});
     }},
    {"ASessionThatLosesItsConnectionSaysSo",
     [](Rig& r) {
       FakeSharing* h = r.deciding();
       r.flow->approve();
       h->approvals[0].succeed(ConnectionPath::quic_relay);
       h->first_frames[0].succeed();
       // The same failure on a decline gives a notice without text. After a session that was
       // running it carries its own words, so the user reads of a lost connection.
       h->ends[0].fail(ShareFailure::network);
       EXPECT_EQ(r.flow->stage(), ShareStage::Ended);
       EXPECT_EQ(r.take_notices(), (std::vector<Notice>{{ShareNoticeKind::ShareFailed, QStringLiteral("network"),
                                                         QStringLiteral("The connection dropped.")}}));
     }},
    {"WrongCodesVoidTheCodeUntilANewOneIsAskedForAndTheShareWaitsOn",
     [](Rig& r) {
       FakeSharing* h = r.waiting();
       h->codes[0].succeed(QStringLiteral("123456789012"));
       const int changes = r.changes;
       // A locked failure of the request wait voids the code and nothing else: no stop, no notice,
       // only a change signal so that the screen can show it.
       h->requests[0].fail(ShareFailure::locked);
       EXPECT_EQ(r.flow->stage(), ShareStage::Waiting);
       EXPECT_FALSE(r.flow->hasCode());
       EXPECT_TRUE(r.flow->codeVoided());
       EXPECT_GT(r.changes, changes);
       EXPECT_EQ(h->stops, 0);
       EXPECT_TRUE(r.take_notices().empty());
       // The link still works: the share waits on, asking for no code itself.
       ASSERT_EQ(h->requests.size(), 2u);
       // The count stays at one, so a voided code is not replaced until the user asks for a new
       // one.
       EXPECT_EQ(h->codes.size(), 1u);
       r.flow->requestCodeAgain();
       EXPECT_FALSE(r.flow->codeVoided());
       ASSERT_EQ(h->codes.size(), 2u);
       h->codes[1].succeed(QStringLiteral("987654321098"));
       EXPECT_EQ(r.flow->code(), QStringLiteral("987654321098"));
       h->requests[1].succeed(peer("Bob"));
       EXPECT_EQ(r.flow->stage(), ShareStage::Deciding);
       // A decline keeps the code; the next closing voids it again.
       r.flow->reject();
       h->rejects[0].succeed();
       EXPECT_EQ(r.flow->code(), QStringLiteral("987654321098"));
       // The third wait: the first was locked, the second brought Bob, and this one was started by
       // the decline.
       h->requests[2].fail(ShareFailure::locked);
       EXPECT_TRUE(r.flow->codeVoided());
       EXPECT_EQ(h->codes.size(), 2u);
     }},
    {"AFlowThatGoesStopsItsShare",
     [](Rig& r) {
       FakeSharing* h = r.deciding();
       delete r.flow;
       // Cleared so that the delete in the Rig's destructor meets a null pointer.
       r.flow = nullptr;
       EXPECT_EQ(h->stops, 1);
       // Its late answers find nobody.
       h->withdrawals[0].succeed(true);
       // The waits outlive the flow that started them. Settling them now must neither touch the
       // deleted object nor produce a notice.
       h->codes[0].succeed(QStringLiteral("123456789012"));
       EXPECT_TRUE(r.take_notices().empty());
     }},
};

// Makes one test of each row, so a failing course can be run alone.
INSTANTIATE_TEST_SUITE_P(Cases, ShareFlowTransitions, ::testing::ValuesIn(kCases));

// ActiveShare signals a change when it takes a flow and when that flow ends, not for the stages
// between, which is why the count goes from 1 to 2 across a start, a wait and a stop.
TEST(ActiveShare, HoldsTheFlowUntilItEndsAlsoWhenTheCoreStopFails) {
  FakeApi api;
  ActiveShare active(api);
  int changes = 0;
  QObject::connect(&active, &ActiveShare::changed, [&] { ++changes; });
  ShareFlow* flow = active.newShare();
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(active.flow(), flow);
  EXPECT_EQ(changes, 1);
  flow->start(QStringLiteral("Ann"));
  auto* h = new FakeSharing(QStringLiteral("https://nivor.example/j/1"));
  // Holds the share beyond the flow, so that h can still be used at the end of the test.
  SharingHandlePtr ref = share_handle(h);
  h->stop_failure = ShareFailure::network;
  api.starts[0].succeed(ref);
  flow->stop();
  EXPECT_EQ(flow->stage(), ShareStage::Ended);
  EXPECT_EQ(active.flow(), nullptr);
  EXPECT_EQ(changes, 2);
  // The next share replaces the ended one.
  QPointer<ShareFlow> old = flow;
  ShareFlow* next = active.newShare();
  EXPECT_EQ(active.flow(), next);
  // The replaced flow is deleted later, not inside newShare(), and no event loop runs here that
  // would do it, so the pending deletion is sent by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
  // Fails the waits still open on this share so that no task stays suspended on it.
  h->fail_open(ShareFailure::cancelled);
}

// The home words the end of a session that ran and lost its connection as
// such, not as the server out of reach.
TEST(ActiveShare, TheHomeSaysASessionLostItsConnection) {
  FakeApi api;
  ActiveShare active(api);
  HomeModel home;
  // The home listens to the ActiveShare and not to one flow, so it is connected before any flow
  // exists.
  home.setActiveShare(&active);
  QStringList messages;
  QObject::connect(&home, &HomeModel::message, [&](const QString& text) { messages << text; });
  ShareFlow* flow = active.newShare();
  flow->start(QStringLiteral("Ann"));
  auto* h = new FakeSharing(QStringLiteral("https://nivor.example/j/1"));
  SharingHandlePtr ref = share_handle(h);
  api.starts[0].succeed(ref);
  h->requests[0].succeed(peer("Bob"));
  flow->approve();
  h->approvals[0].succeed(ConnectionPath::direct);
  // The first frame makes this a session that ran; the network failure after it is what the
  // wording depends on.
  h->first_frames[0].succeed();
  h->ends[0].fail(ShareFailure::network);
  pump();
  // Comparing the whole list also proves that the end is announced once.
  EXPECT_EQ(messages, QStringList{QStringLiteral("The connection dropped.")});
  h->fail_open(ShareFailure::cancelled);
}

TEST(ShareFlowInQml, ScreensReadTheStageTheFieldsAndTheNotices) {
  FakeApi api;
  ActiveShare active(api);
  QQmlEngine engine;
  // Has to come before the component is set up, because its text imports the module registered
  // here.
  register_module(engine);
  QQmlComponent component(&engine);
  // The scene is created before a share exists, so each binding guards against a null flow. The
  // property setupOff is true while controlCheck equals Ready, and heard keeps the last failure
  // after the flow is gone.
  component.setData(R"(import QtQuick
import Nivor.Ui
QtObject {
  required property ActiveShare active
  readonly property ShareFlow flow: active.flow
  readonly property bool waiting: flow !== null && flow.stage === ShareStage.Waiting
  readonly property bool setupOff: flow !== null && flow.controlCheck === ControlCheck.Ready
  readonly property string asker: flow !== null && flow.requester !== null ? flow.requester.typedName : "-"
  property string heard: ""
  property Connections c: Connections {
    target: active
    function onNotice(kind, failure, text) { heard = kind === ShareNotice.ShareFailed ? failure : "other" }
  }
}
)",
                    QUrl(QStringLiteral("qrc:/share_flow_test/Scene.qml")));
  // The property active is marked required in QML, so it has to be given at creation; creating the
  // object without it would fail.
  std::unique_ptr<QObject> scene(
      component.createWithInitialProperties({{QStringLiteral("active"), QVariant::fromValue(&active)}}));
  ASSERT_NE(scene, nullptr) << component.errorString().toStdString();
  ShareFlow* flow = active.newShare();
  // The flow exists now but has not been started, so the binding has been evaluated against a real
  // stage and is still false.
  EXPECT_FALSE(scene->property("waiting").toBool());
  EXPECT_EQ(scene->property("asker").toString(), QStringLiteral("-"));
  flow->start(QStringLiteral("Ann"));
  auto* h = new FakeSharing(QStringLiteral("https://nivor.example/j/1"));
  SharingHandlePtr ref = share_handle(h);
  api.starts[0].succeed(ref);
  EXPECT_TRUE(scene->property("waiting").toBool());
  EXPECT_TRUE(scene->property("setupOff").toBool());
  h->requests[0].succeed(peer("Bob"));
  EXPECT_EQ(scene->property("asker").toString(), QStringLiteral("Bob"));
  // Ends the flow with a failure, which reaches the scene through the notice signal of the
  // ActiveShare rather than through the flow itself.
  h->withdrawals[0].fail(ShareFailure::network);
  pump();
  EXPECT_EQ(scene->property("heard").toString(), QStringLiteral("network"));
  h->fail_open(ShareFailure::cancelled);
}

// The flow takes a text out of the file model's notice holder and sends it on as its own notice,
// so the holder is empty again afterwards. That matters because setNotice stays quiet when the
// value is unchanged: without the clearing, the same refusal could not be shown twice.
TEST(ShareFlowFiles, EachTextOfTheSessionFilesBecomesOneNoticeUntilTheEnd) {
  FakeChannels channels;
  NativeDeviceFiles device(channels);
  // Declared before the Rig so that it outlives the flow that listens to it.
  SessionFiles files(std::make_shared<testing::FakeFileLink>(), device);
  Rig rig;
  EXPECT_EQ(rig.flow->files(), nullptr);
  FakeSharing* h = rig.share();
  // Set before the flow is made, because an approved flow takes up the files of its share as it
  // begins.
  h->files_model = &files;
  // A text held before the session began is shown too.
  files.setNotice(QStringLiteral("Files cannot be saved on this device"));
  // The flow is made before watch() connects to it, so a notice sent during its making would be
  // lost. The text held earlier must therefore be passed on later, which the next check shows.
  rig.watch(ShareFlow::approved(rig.api, false, true, rig.ref(h), peer("Bob")));
  EXPECT_EQ(rig.flow->files(), &files);
  const auto text = [](const char* t) { return Notice{ShareNoticeKind::ShareText, {}, QString::fromUtf8(t)}; };
  EXPECT_EQ(rig.take_notices(), std::vector<Notice>{text("Files cannot be saved on this device")});
  EXPECT_FALSE(files.notice());

  files.setNotice(QStringLiteral("Wait until the previous files have been sent"));
  EXPECT_FALSE(files.notice());
  EXPECT_EQ(rig.take_notices(), std::vector<Notice>{text("Wait until the previous files have been sent")});

  // After the end the text stays where it is, unseen by the flow.
  rig.flow->stop();
  // Once the flow has ended it no longer empties the holder, so the text can still be read from
  // there by others.
  files.setNotice(QStringLiteral("late"));
  EXPECT_EQ(files.notice(), QStringLiteral("late"));
  EXPECT_TRUE(rig.take_notices().empty());
}

// The bar is told of a change in what is possible, and the comparison of the whole list of told
// values proves that no message is repeated.
TEST(QuickShareFacade, SharingBarOffersFilesWhileTheChannelIsOpenAndItsItemPicksAndSends) {
  const QString window = QStringLiteral("nivor/window");
  FakeChannels channels;
  NativeDeviceFiles device(channels);
  auto link = std::make_shared<testing::FakeFileLink>();
  SessionFiles files(link, device);
  QObject share;
  auto* bar = new SharingBarFiles(channels, files, &share);
  bar->claim(&share);
  // Routes the host's window calls to the sharing bar's actions; without it, the item calls sent
  // below would find no handler.
  channels.set_handler(window, sharing_bar_handler({}));
  QCoro::Task<void> following = files.follow();
  // The history of the possible flag as sent to the host, oldest first.
  const auto told = [&] {
    QList<bool> possible;
    for (const QVariant& a : channels.arguments_of(window, QStringLiteral("sharingBarFiles")))
      possible.push_back(a.toMap().value(QStringLiteral("possible")).toBool());
    return possible;
  };
  const auto picks = [&] { return channels.arguments_of(testing::kFiles, QStringLiteral("pick")).size(); };
  // Shapes one picked file as the host would send it. The size decides its fate here: the fake
  // link allows 1000 bytes, so 5000 is refused and 10 is offered.
  const auto file = [](const char* name, int size) {
    return QVariantList{QVariantMap{{QStringLiteral("name"), QString::fromLatin1(name)},
                                    {QStringLiteral("size"), size},
                                    {QStringLiteral("path"), QStringLiteral("/home/u/") + QString::fromLatin1(name)}}};
  };

  // Before the window goes behind the bar, the bar shows nothing and its
  // item does nothing.
  channels.from_host(window, QStringLiteral("sharingBarSendFiles"));
  EXPECT_EQ(picks(), 0);
  EXPECT_TRUE(told().isEmpty());
  // From here the bar reports its state, beginning with true because the link is open.
  bar->shown();
  EXPECT_EQ(told(), QList<bool>{true});

  // The item brings the window forward and picks; a refusal waits in the
  // file model's notice for the flow.
  channels.from_host(window, QStringLiteral("sharingBarSendFiles"));
  EXPECT_EQ(channels.arguments_of(window, QStringLiteral("bringToFront")).size(), 1);
  ASSERT_EQ(picks(), 1);
  // The refusal cannot be returned to the host's item, which only started the pick, so it is left
  // in the notice and nothing goes to the core.
  ASSERT_TRUE(channels.answer(testing::kFiles, QStringLiteral("pick"), QVariant(file("disk.iso", 5000))));
  EXPECT_TRUE(files.notice().has_value());
  EXPECT_TRUE(link->sends.empty());
  // Emptied by hand, since no flow is listening in this test; otherwise the last check of the
  // notice would read the old text.
  files.clearNotice();
  channels.from_host(window, QStringLiteral("sharingBarSendFiles"));
  ASSERT_TRUE(channels.answer(testing::kFiles, QStringLiteral("pick"), QVariant(file("notes.txt", 10))));
  ASSERT_EQ(link->sends.size(), 1u);
  EXPECT_EQ(link->sends[0].files[0].name, QStringLiteral("notes.txt"));
  EXPECT_FALSE(files.notice());

  // The channel closes: the bar takes the item away, once.
  link->sends[0].answer->complete(7);
  // The flag goes down before close() so that whoever looks at the link when the end is announced
  // already sees it closed.
  link->open = false;
  link->close();
  EXPECT_EQ(told(), (QList<bool>{true, false}));
  testing::wait_for(following);
  // These actions are reached through a function and not owned by the test, so they are emptied to
  // leave nothing that refers to the local objects.
  sharing_bar_actions() = {};
}

TEST(PermissionChecks, TheNoticeShowsWhatTheExecutableAnswers) {
  FakeChannels channels;
  FakePreferences preferences;
  // The two functions give the app version and the host name; this test needs neither, so both are
  // empty.
  CoreQuickShareApi api(
      channels, preferences, [] { return QString(); }, [] { return QString(); });
  ActiveShare active(api);
  QQmlEngine engine;
  register_module(engine);
  QQmlComponent component(&engine);
  component.setData(R"(import QtQuick
import Nivor.Ui
Item {
  width: 480; height: 600
  required property ActiveShare active
  PermissionNotice { objectName: "notice"; width: parent.width; facade: active.permissions }
}
)",
                    QUrl(QStringLiteral("qrc:/share_flow_test/Notice.qml")));
  std::unique_ptr<QObject> root(
      component.createWithInitialProperties({{QStringLiteral("active"), QVariant::fromValue(&active)}}));
  ASSERT_NE(root, nullptr) << component.errorString().toStdString();
  const QString share = QStringLiteral("nivor/share");
  auto* notice = root->findChild<QObject*>(QStringLiteral("notice"));
  ASSERT_NE(notice, nullptr);
  // Hidden until the executable has answered, so no warning shows on the strength of a missing
  // answer.
  EXPECT_FALSE(notice->property("visible").toBool());
  // The three questions come one after the other, so each can be answered only once the one before
  // it is done. The last is asked on a later turn of the loop, hence the repeated attempts until
  // answer() finds it pending.
  ASSERT_TRUE(channels.answer(share, QStringLiteral("screenReady"), QVariant(false)));
  ASSERT_TRUE(channels.answer(share, QStringLiteral("controlReady"), QVariant(true)));
  ASSERT_TRUE(testing::wait_until([&] {
    return channels.answer(share, QStringLiteral("displayReadiness"),
                           QVariantMap{{QStringLiteral("screen"), QStringLiteral("noMitShm")},
                                       {QStringLiteral("settings"), true}});
  }, 30'000));
  pump();
  EXPECT_TRUE(notice->property("visible").toBool());

  // Emits the button's signal by name, which needs no window, layout or mouse position.
  QMetaObject::invokeMethod(root->findChild<QObject*>(QStringLiteral("permission-open-settings")), "clicked");
  EXPECT_EQ(channels.arguments_of(share, QStringLiteral("openScreenSettings")).size(), 1);
  // This executable resets nothing: the notice says so and nothing relaunches.
  QStringList shown;
  // The message source is shared by the process, so the connection is tied to this local object.
  // Being declared after the list, it goes first, and no later message can write into a list that
  // is gone.
  QObject listener;
  QObject::connect(&Messages::instance(), &Messages::shown, &listener, [&](const QString& text, int) { shown << text; });
  QMetaObject::invokeMethod(root->findChild<QObject*>(QStringLiteral("permission-reset")), "clicked");
  EXPECT_EQ(channels.arguments_of(share, QStringLiteral("resetPermission")),
            QList<QVariant>{QStringLiteral("ScreenCapture")});
  // False means that nothing was reset. The user is told so, and a relaunch, which would change
  // nothing, is not asked for.
  ASSERT_TRUE(channels.answer(share, QStringLiteral("resetPermission"), QVariant(false)));
  pump();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown.first().startsWith(QStringLiteral("Couldn't reset")));
  EXPECT_TRUE(channels.arguments_of(share, QStringLiteral("relaunch")).isEmpty());
  // This button relaunches directly, without depending on the reset.
  QMetaObject::invokeMethod(root->findChild<QObject*>(QStringLiteral("permission-reopen")), "clicked");
  EXPECT_EQ(channels.arguments_of(share, QStringLiteral("relaunch")).size(), 1);
}

TEST(QuickShareFacade, NamesAndThisDeviceAreSafeForPeers) {
  // Control and reordering characters go; 64 characters at most, never half
  // a surrogate pair.
  EXPECT_EQ(peer_name(QStringLiteral(" A\u202Eb\u2066c") + QChar(0) + QStringLiteral("d\n ")), QStringLiteral("Abcd"));
  // 63 letters and two characters outside the basic plane make 65 code points but 67 UTF-16 units.
  // The cap counts code points, so the first of the two stays whole and the second is cut off.
  const QString long_name = QString(63, QLatin1Char('x')) + QString::fromUcs4(U"\U0001F600\U0001F600");
  const QString capped = peer_name(long_name);
  EXPECT_EQ(capped.toUcs4().size(), 64);
  EXPECT_TRUE(capped.endsWith(QString::fromUcs4(U"\U0001F600")));

  // Called without device details, so the photo and the device name stay empty instead of being
  // guessed.
  const PeerInfo me = this_device(QStringLiteral("Ann\u202E"), QStringLiteral("1.4.0"));
  EXPECT_EQ(me.typed_name, "Ann");
  EXPECT_EQ(me.device_kind, "คอมพิวเตอร์");
  EXPECT_EQ(me.operating_system, "Linux");
  EXPECT_EQ(me.app_version, "1.4.0");
  EXPECT_TRUE(me.photo.empty());
  EXPECT_TRUE(me.device_name.empty());

  FakeChannels channels;
  FakePreferences preferences;
  CoreQuickShareApi api(
      channels, preferences, [] { return QStringLiteral("1.4.0"); }, [] { return QStringLiteral("desk"); });
  // Nothing is stored yet, so the host name is suggested.
  EXPECT_EQ(api.suggestedName(NameRole::sharing), QStringLiteral("desk"));
  // Each role has its own key, so the name remembered for remoting leaves the one for sharing
  // alone.
  api.rememberName(NameRole::remoting, QStringLiteral("Office"));
  EXPECT_EQ(preferences.values.value(QStringLiteral("name.remoting")).toString(), QStringLiteral("Office"));
  EXPECT_EQ(api.suggestedName(NameRole::remoting), QStringLiteral("Office"));
  preferences.values.insert(QStringLiteral("name.sharing"), QString());
  EXPECT_EQ(api.suggestedName(NameRole::sharing), QString());  // an empty stored name stays empty
  EXPECT_EQ(suggested_name(preferences, NameRole::remoting, QStringLiteral("a.b")), QStringLiteral("Office"));
  preferences.values.clear();
  // With the store empty the host name is used again, cut at the first dot: box.local becomes box.
  EXPECT_EQ(suggested_name(preferences, NameRole::sharing, QStringLiteral("box.local")), QStringLiteral("box"));
}

// A peer's names pass the same filter wherever they are shown: the request
// on the share page, the staff name, a joined share's tab and its sharer.
TEST(QuickShareFacade, PeerNamesAreFilteredWhereverTheyAreShown) {
  // Line breaks, a space and two reordering characters around a name that is also too long: Bob
  // and 70 letters make 73 visible characters.
  const std::string hostile = "\n Bob\u202E\u2066" + std::string(70, 'x') + "\r";
  // 3 letters of the name and 61 more fill the limit of 64.
  const QString clean = QStringLiteral("Bob") + QString(61, u'x');
  Rig rig;
  FakeSharing* h = rig.waiting();
  h->staff = QString::fromStdString(hostile);
  h->requests[0].succeed(peer(hostile, "Laptop\u202A\n"));
  ASSERT_EQ(rig.flow->stage(), ShareStage::Deciding);
  const QVariantMap asker = rig.flow->requester().toMap();
  EXPECT_EQ(asker.value(QStringLiteral("typedName")).toString(), clean);
  EXPECT_EQ(asker.value(QStringLiteral("deviceName")).toString(), QStringLiteral("Laptop"));
  EXPECT_EQ(rig.flow->requesterStaffName(), clean);

  // A joined share takes the sharer's name by another way than the flow, through its tab, so the
  // same input is checked there without the Rig.
  auto joining = std::make_shared<testing::FakeJoining>(QString::fromStdString(hostile), nullptr);
  SessionTab tab(joining, true, std::nullopt);
  EXPECT_EQ(tab.title(), clean);
  EXPECT_EQ(tab.sharerMap().toMap().value(QStringLiteral("typedName")).toString(), clean);
}

TEST(QuickShareFacade, ControlCheckAsksTheExecutable) {
  FakeChannels channels;
  FakePreferences preferences;
  CoreQuickShareApi api(
      channels, preferences, [] { return QString(); }, [] { return QString(); });
  // Pairs one possible reply of the executable with what the check makes of it. An error counts as
  // Off, but a missing method counts as Ready, so an executable that cannot check does not block
  // control.
  struct Answer {
    ChannelReply reply;
    ControlCheck check;
  };
  const Answer answers[] = {
      {QVariant(true), ControlCheck::Ready},
      {QVariant(false), ControlCheck::Off},
      {ChannelError{QStringLiteral("x"), {}, {}}, ControlCheck::Off},
      {NotImplemented{}, ControlCheck::Ready},  // an executable without the check
  };
  for (const Answer& a : answers) {
    // Started before the answer is given, since answer() completes a pending call.
    QCoro::Task<ControlCheck> checking = api.checkControl();
    ASSERT_TRUE(channels.answer(QStringLiteral("nivor/share"), QStringLiteral("controlReady"), a.reply));
    EXPECT_EQ(testing::wait_for(checking), a.check);
  }
  // No answer counts as false, after the bound.
  QCoro::Task<ChannelReply> silent = call_channel(channels, QStringLiteral("nivor/share"),
                                                  QStringLiteral("controlReady"), {}, std::chrono::milliseconds(20));
  const ChannelReply reply = testing::wait_for(silent);
  ASSERT_TRUE(std::holds_alternative<ChannelError>(reply));
  EXPECT_EQ(std::get<ChannelError>(reply).code, QStringLiteral("timeout"));

  api.openControlSettings();
  EXPECT_EQ(channels.arguments_of(QStringLiteral("nivor/share"), QStringLiteral("openControlSettings")).size(), 1);

  // Both permissions, asked one after the other; no bool counts as false.
  QCoro::Task<MacPermissions> permissions = api.macPermissions();
  ASSERT_TRUE(channels.answer(QStringLiteral("nivor/share"), QStringLiteral("screenReady"), QVariant(true)));
  ASSERT_TRUE(channels.answer(QStringLiteral("nivor/share"), QStringLiteral("controlReady"), NotImplemented{}));
  // Asked once the control answer has settled, on a later turn of the loop.
  ASSERT_TRUE(testing::wait_until([&] {
    return channels.answer(QStringLiteral("nivor/share"), QStringLiteral("displayReadiness"), NotImplemented{});
  }, 30'000));
  const MacPermissions got = testing::wait_for(permissions);
  EXPECT_TRUE(got.screen_recording);
  // The same missing method that checkControl() reads as Ready counts as not granted here, because
  // this result reports a permission and does not open the way for an approval.
  EXPECT_FALSE(got.control);
  // The permission is passed to the executable by the name ScreenCapture, not by the name used in
  // the code.
  QCoro::Task<bool> reset = api.resetMacPermission(MacPermission::screenRecording);
  EXPECT_EQ(channels.arguments_of(QStringLiteral("nivor/share"), QStringLiteral("resetPermission")),
            QList<QVariant>{QStringLiteral("ScreenCapture")});
  ASSERT_TRUE(channels.answer(QStringLiteral("nivor/share"), QStringLiteral("resetPermission"), QVariant(false)));
  EXPECT_FALSE(testing::wait_for(reset));
  api.openMacSettings(MacPermission::screenRecording);
  EXPECT_EQ(channels.arguments_of(QStringLiteral("nivor/share"), QStringLiteral("openScreenSettings")).size(), 1);
}

// The record has no field for its kind; the fields that are set decide. An ask id comes first,
// then an entry id, and with neither the record is a list of devices online.
TEST(QuickShareFacade, OwnDeviceRecordsBecomeEventsAndUnknownNoticesAreSkipped) {
  OwnEvent online;
  online.online = std::vector<std::string>{"a", "b"};
  const auto devices = own_device_event(online);
  ASSERT_TRUE(devices && std::holds_alternative<OwnDevicesOnline>(*devices));
  EXPECT_EQ(std::get<OwnDevicesOnline>(*devices).devices, (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
  // A record with nothing set is a valid event that says no device is online, not an unreadable
  // one.
  const auto none_online = own_device_event(OwnEvent{});
  ASSERT_TRUE(none_online);
  EXPECT_TRUE(std::get<OwnDevicesOnline>(*none_online).devices.isEmpty());

  OwnEvent notice;
  notice.entry_id = "e1";
  notice.notice = "totp_locked";
  notice.to_device_id = "me";
  const auto noticed = own_device_event(notice);
  ASSERT_TRUE(noticed && std::holds_alternative<OwnDeviceNoticed>(*noticed));
  EXPECT_EQ(std::get<OwnDeviceNoticed>(*noticed).notice, OwnNotice::totpLocked);
  // A missing sender becomes an empty string, while for an ask the missing sender makes the whole
  // record unusable.
  EXPECT_EQ(std::get<OwnDeviceNoticed>(*noticed).from_device_id, QString());
  EXPECT_EQ(std::get<OwnDeviceNoticed>(*noticed).to_device_id, QStringLiteral("me"));
  // A notice this program does not know gives no event, as does an entry id without any notice.
  notice.notice = "renamed";
  EXPECT_FALSE(own_device_event(notice));
  notice.notice.reset();
  EXPECT_FALSE(own_device_event(notice));

  OwnEvent ask;
  ask.ask_id = "ask-1";
  ask.entry_id = "e2";                  // an ask id decides
  EXPECT_FALSE(own_device_event(ask));  // without its asking device
  ask.from_device_id = "phone";
  const auto asked = own_device_event(ask);
  ASSERT_TRUE(asked && std::holds_alternative<OwnDeviceAsked>(*asked));
  EXPECT_EQ(std::get<OwnDeviceAsked>(*asked).ask_id, QStringLiteral("ask-1"));
}

TEST(QuickShareFacade, ActivityReachesTheCoreOncePerInterval) {
  ActivityGate gate;
  // Times are passed in, so the test needs no waiting; the starting point itself is arbitrary.
  const auto t0 = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
  EXPECT_TRUE(gate.note(t0));
  EXPECT_FALSE(gate.note(t0 + std::chrono::seconds(4)));
  // Exactly one interval later is already enough. The refusal one second after that shows that the
  // interval is counted from the last accepted note, not from the first.
  EXPECT_TRUE(gate.note(t0 + kActivityNoteInterval));
  EXPECT_FALSE(gate.note(t0 + kActivityNoteInterval + std::chrono::seconds(1)));
}

TEST(QuickShareFacade, ViewerWindowRequestsAndPreferences) {
  FakeChannels channels;
  FakePreferences preferences;
  NativeViewerDisplay display(channels, preferences);
  display.setClientSize(1280, 720);
  display.setFullScreen(true);
  // What the executable checks: 64-bit integers and a bool.
  const QVariantList size =
      channels.arguments_of(QStringLiteral("nivor/window"), QStringLiteral("setClientSize")).value(0).toList();
  ASSERT_EQ(size.size(), 3);
  // A plain int would compare equal by value but arrive as another type, so the type itself is
  // checked.
  EXPECT_EQ(size[0].metaType().id(), QMetaType::LongLong);
  EXPECT_EQ(size[1].toLongLong(), 720);
  EXPECT_EQ(size[2], QVariant(false));
  EXPECT_EQ(channels.arguments_of(QStringLiteral("nivor/window"), QStringLiteral("setFullScreen")),
            QList<QVariant>{true});
  // Nothing is stored yet, and a missing preference reads as false.
  EXPECT_FALSE(display.loadOriginalSize());
  display.saveOriginalSize(true);
  EXPECT_TRUE(display.loadOriginalSize());
  EXPECT_EQ(preferences.values.value(QStringLiteral("viewer.originalSize")), QVariant(true));
  // The touchpad mode has its own stored value, so saving the original size does not change it.
  EXPECT_FALSE(display.loadTouchpadMode());
}

}  // namespace
}  // namespace nivor::ui
