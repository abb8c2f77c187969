// The open remote tabs, the switch of the tab on screen, and the access
// request that turns a join into a tab.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <map>

#include "common_texts.h"
#include "fake_remotes.h"
#include "remote_request.h"
#include "remotes.h"
#include "task_wait.h"
#include "ui_main.h"

namespace nivor::ui {
namespace {

using testing::FakeJoining;

class FakeViewerWindow : public ViewerDisplay {
 public:
  void setFullScreen(bool on) override { full_screen.push_back(on); }
  void setClientSize(int, int) override {}
  bool loadTouchpadMode() const override { return false; }
  void saveTouchpadMode(bool) override {}
  bool loadOriginalSize() const override { return false; }
  void saveOriginalSize(bool) override {}
  QList<bool> full_screen;
};

// Remotes over fake sessions named A, B, C..., all logging into one list.
struct TabsRig {
  // The display is handed over as a plain pointer. It is declared before `remotes`, so it is
  // destroyed after it and the pointer holds for the whole life of `remotes`.
  TabsRig() { remotes.set_viewer_display(&display); }

  // An unknown name throws from `at`. Ending a tab does not erase its entry here, so a script can
  // still answer a switch of a session that has already been ended.
  FakeJoining& session(const QString& name) { return *joinings.at(name); }
  RemoteTabPtr tab(const QString& name) { return tabs.at(name); }
  // Builds a session, wraps it in a tab and opens it. The value of `at_once` is copied into the
  // session here, so changing the flag later affects only tabs added afterwards.
  RemoteTabPtr add(const QString& name, std::optional<QString> own_device = std::nullopt) {
    auto joining = std::make_shared<FakeJoining>(name, log);
    joining->answer_switches_at_once = at_once;
    joinings[name] = joining;
    RemoteTabPtr made = remote_tab(new SessionTab(joining, true, std::move(own_device)));
    tabs[name] = made;
    remotes.add(made);
    return made;
  }
  // The tab that is wanted, with "-" for the home. It can differ from `on_screen` while a switch
  // is still waiting for its answers.
  QString shown() const { return remotes.shownTab() ? remotes.shownTab()->title() : QStringLiteral("-"); }
  QString on_screen() const { return remotes.onScreen() ? remotes.onScreen()->title() : QStringLiteral("-"); }

  // One step of a script: "add A", "show A", "home", "answer A",
  // "fail A" (the oldest switch of A fails), "end A", "clear" (the log).
  void step(const QString& line) {
    // For a step of one word, such as "home", the second section is empty, which is fine because
    // that branch does not look up a name.
    const QString op = line.section(QLatin1Char(' '), 0, 0);
    const QString name = line.section(QLatin1Char(' '), 1, 1);
    if (op == u"add") {
      add(name);
    } else if (op == u"show") {
      remotes.show(tab(name).get());
    } else if (op == u"home") {
      remotes.show(nullptr);
    } else if (op == u"answer") {
      // Fails the step when A has no switch waiting, so a script must match the switches really
      // asked for. The assertion leaves only `step`; the caller's loop goes on with the next line.
      ASSERT_TRUE(session(name).answer_switch()) << line.toStdString();
    } else if (op == u"fail") {
      ASSERT_TRUE(session(name).answer_switch(ShareFailure::peer_left)) << line.toStdString();
    } else if (op == u"end") {
      // Waits for the ending to finish, so the steps after it and the final checks see its result.
      testing::wait_for(remotes.end(tab(name)));
    } else if (op == u"clear") {
      log->clear();
    } else {
      FAIL() << "unknown step " << line.toStdString();
    }
  }

  // One list shared by all sessions of the rig, so the order of messages between different tabs
  // can be checked too.
  std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
  bool at_once = false;
  FakeViewerWindow display;
  Remotes remotes;
  std::map<QString, std::shared_ptr<FakeJoining>> joinings;
  std::map<QString, RemoteTabPtr> tabs;
};

struct TabSwitchCase {
  const char* name;
  QStringList script;
  QStringList heard;
  const char* shown;
  const char* on_screen;
};

// Runs each script on a new rig and compares what the sessions heard, then the tab wanted and the
// tab on screen.
TEST(Remotes, SwitchChainTellsTheCoreOneSwitchAtATime) {
  // Three tabs, A on screen, the core told so.
  const QStringList three = {"add A", "add B", "answer A", "answer B", "add C", "answer B", "answer C",
                             "show A",  "answer C", "answer A", "clear"};
  // A switch that has begun runs through both halves before a newer wish counts. With A on screen,
  // "show B" then "show A" still gives A off, B on, and only then B off, A on. From "home" there
  // is no second half, so after A off the latest wish, C, is taken and B hears nothing. Ending a
  // tab removes it from the running switch: B stops, and its late answer does not bring it back.
  const TabSwitchCase cases[] = {
      {"a first tab is on screen already", {"add A"}, {}, "A", "A"},
      {"a second tab: the first off, then it on", {"add A", "add B", "answer A", "answer B"}, {"A off", "B on"}, "B",
       "B"},
      {"a tab added over the home is shown at once",
       {"add A", "home", "answer A", "add B"},
       {"A off"},
       "B",
       "B"},
      {"A off, B on, B off, A on",
       three + QStringList{"show B", "show A", "answer A", "answer B", "answer B", "answer A"},
       {"A off", "B on", "B off", "A on"},
       "A",
       "A"},
      {"a tab wanted only while a switch ran is never heard of",
       three + QStringList{"home", "show B", "show C", "answer A", "answer C"},
       {"A off", "C on"},
       "C",
       "C"},
      {"a failed switch off still lets the next tab on",
       three + QStringList{"show B", "fail A", "answer B"},
       {"A off", "B on"},
       "B",
       "B"},
      {"ending the tab on screen stops it and switches nothing",
       three + QStringList{"end A"},
       {"A stop"},
       "-",
       "-"},
      {"ending a tab during its switch on leaves the home",
       three + QStringList{"show B", "answer A", "end B", "answer B"},
       {"A off", "B on", "B stop"},
       "-",
       "-"},
  };
  for (const TabSwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    TabsRig rig;
    for (const QString& line : c.script) rig.step(line);
    // Compares the full list, so an extra message or a wrong order fails as well as a missing one.
    EXPECT_EQ(*rig.log, c.heard);
    EXPECT_EQ(rig.shown(), QString::fromLatin1(c.shown));
    EXPECT_EQ(rig.on_screen(), QString::fromLatin1(c.on_screen));
    // Shows that the script answered every switch, so the two tabs above were read at rest and not
    // halfway.
    EXPECT_FALSE(rig.remotes.switching());
  }
}

TEST(Remotes, RemoveNotifiesOnceAndTheLastTabLeavesFullScreen) {
  TabsRig rig;
  rig.add(QStringLiteral("A"));
  rig.remotes.setFullScreen(true);
  int changed = 0;
  // Connected after the add and the full screen call, so only notifications caused by the removals
  // are counted.
  QObject::connect(&rig.remotes, &Remotes::changed, [&changed] { ++changed; });
  // Holds the tab through both removals, so the second call passes a pointer to a tab that still
  // exists but is no longer in the list.
  RemoteTabPtr a = rig.tab(QStringLiteral("A"));
  rig.remotes.remove(a.get());
  rig.remotes.remove(a.get());
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(rig.remotes.tabs().isEmpty());
  EXPECT_FALSE(rig.remotes.fullScreen());
  EXPECT_FALSE(rig.remotes.remote_on_screen());
  // One call on and one off: the removal itself told the window to leave full screen, and the
  // repeated removal did not tell it again.
  EXPECT_EQ(rig.display.full_screen, (QList<bool>{true, false}));
}

TEST(Remotes, ReadDisplaysNotifiesOnlyOnAChange) {
  using D = nivor::bridge::RemoteDisplay;
  // The base value: one display with id 1, 1920 by 1080, and 1 as the shown id. Each case below
  // either repeats it or changes it in one respect, so a comparison that skips a field is caught.
  const RemoteDisplays one{{D{1, 1920, 1080}}, 1};
  struct Case {
    const char* name;
    RemoteDisplays next;
    bool notifies;
  };
  const Case cases[] = {
      {"the same", one, false},
      {"one height alone", {{D{1, 1920, 1200}}, 1}, true},
      {"the width", {{D{1, 1280, 1080}}, 1}, true},
      {"the id", {{D{2, 1920, 1080}}, 2}, true},
      {"the shown id", {{D{1, 1920, 1080}}, 7}, true},
      {"a second display", {{D{1, 1920, 1080}, D{2, 800, 600}}, 1}, true},
      {"none", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TabsRig rig;
    auto joining = std::make_shared<FakeJoining>(QStringLiteral("A"), rig.log);
    // Must be set before the tab is added, because the first read happens during the add.
    joining->displays_now = one;
    auto tab = remote_tab(new SessionTab(joining, false, std::nullopt));
    rig.remotes.add(tab);
    // add reads the displays at once.
    EXPECT_EQ(static_cast<SessionTab*>(tab.get())->displays(), one);
    int changed = 0;
    QObject::connect(&rig.remotes, &Remotes::changed, [&changed] { ++changed; });
    joining->displays_now = c.next;
    rig.remotes.readDisplays();
    // The second read finds the values just stored, so it must stay silent. A changed case
    // therefore ends at 1 and not 2.
    rig.remotes.readDisplays();
    EXPECT_EQ(changed, c.notifies ? 1 : 0);
    EXPECT_EQ(static_cast<SessionTab*>(tab.get())->displays(), c.next);
  }
}

TEST(Remotes, OwnDevicePicturesWhileSuchASessionRunsAndOnceMoreAtItsEnd) {
  TabsRig rig;
  QStringList kept;
  // The first callback supplies the stored picture for a device id, which `snapshotOf` returns;
  // the second receives each new copy, noted here as id, size and byte count.
  rig.remotes.set_picture_callbacks(
      [](const QString& id) -> std::optional<QByteArray> { return QByteArray("jpeg of ") + id.toUtf8(); },
      [&](const QString& id, const QByteArray& rgba, int width, int height) {
        kept.push_back(QStringLiteral("%1 %2x%3 %4").arg(id).arg(width).arg(height).arg(rgba.size()));
      });
  EXPECT_EQ(rig.remotes.snapshotOf(QStringLiteral("dev-1")), QByteArray("jpeg of dev-1"));
  // Set before the adds, since each session takes the flag when it is made. The switches below
  // then need no answers from the test.
  rig.at_once = true;
  rig.add(QStringLiteral("B"));
  EXPECT_FALSE(rig.remotes.snapshotsRunning());
  rig.add(QStringLiteral("A"), QStringLiteral("dev-1"));
  EXPECT_TRUE(rig.remotes.snapshotsRunning());
  // A picture of 2 by 1 pixels at 4 bytes each, hence 8 bytes, which is the last number in the
  // expected "dev-1 2x1 8".
  rig.session(QStringLiteral("A")).picture = PictureCopy{2, 1, nivor::bridge::Bytes(8, 0)};
  // Takes A off the screen first, so the final copy is shown to be made for a tab in the
  // background as well.
  rig.remotes.show(rig.tab(QStringLiteral("B")).get());
  rig.log->clear();
  testing::wait_for(rig.remotes.end(rig.tab(QStringLiteral("A"))));
  // The copy has to come before the stop, as it is taken from the session that is about to end.
  EXPECT_EQ(*rig.log, (QStringList{"A copy 320", "A stop"}));
  EXPECT_EQ(kept, (QStringList{"dev-1 2x1 8"}));
  // The timer stops with the last own device, though B remains.
  EXPECT_FALSE(rig.remotes.snapshotsRunning());
  // B has no own device: nothing more is copied.
  rig.log->clear();
  testing::wait_for(rig.remotes.end(rig.tab(QStringLiteral("B"))));
  EXPECT_EQ(*rig.log, (QStringList{"B stop"}));
}

// ---- The access request ----

struct RequestRig {
  // By default the request asks for approval, the details are already there and the normal time
  // limit applies. Passing `unlock` turns it into an unattended request instead. The callbacks
  // capture `this`, so a rig must stay where it was built.
  explicit RequestRig(std::optional<UnlockSecret> unlock = std::nullopt,
                      std::optional<QString> own_device = std::nullopt,
                      std::chrono::milliseconds timeout = kRequestAnswerTimeout) {
    joining = std::make_shared<FakeJoining>(QStringLiteral("S"), log);
    details_ready.succeed(testing::sharer_named("Me"));
    RemoteRequest::Setup setup;
    setup.joining = joining;
    setup.remotes = &remotes;
    // Reads `details_ready` when called, not when the rig is built, so a test can put an unsettled
    // one in its place before `start`.
    setup.details = [this]() { return testing::settled_task(details_ready); };
    setup.unlock = std::move(unlock);
    setup.own_device_id = std::move(own_device);
    setup.note_approved = [this] { ++approvals; };
    setup.answer_timeout = timeout;
    request = std::make_unique<RemoteRequest>(std::move(setup));
    QObject::connect(request.get(), &RemoteRequest::done, [this](const QString& message) {
      messages.push_back(message);
    });
  }
  int stops() const { return int(log->count(QStringLiteral("S stop"))); }

  std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
  std::shared_ptr<FakeJoining> joining;
  Settled<PeerInfo> details_ready;
  Remotes remotes;
  // Held by pointer so a test can destroy the request early, as happens when its page goes away,
  // while the session and the tabs live on.
  std::unique_ptr<RemoteRequest> request;
  QStringList messages;
  int approvals = 0;
};

TEST(RemoteRequest, LockOutMinutesRoundUp) {
  // Any started minute counts as a whole one: 60 seconds give 1, 61 give 2.
  const std::pair<std::uint32_t, int> cases[] = {{1, 1}, {59, 1}, {60, 1}, {61, 2}, {120, 2}, {121, 3}, {3600, 60}};
  for (auto [seconds, minutes] : cases) EXPECT_EQ(lockout_minutes(seconds), minutes) << seconds;
  // The largest 32-bit value: 4294967295 / 60 is 71582788.25, rounded up to 71582789. Adding 59
  // before dividing in 32 bits would wrap round to 58 and give 0.
  EXPECT_EQ(lockout_minutes(0xFFFFFFFFu), 71582789);
  EXPECT_EQ(lockout_text(61), QStringLiteral("Too many wrong tries. Try again in 2 minutes."));
  EXPECT_EQ(lockout_text(60), QStringLiteral("Too many wrong tries. Try again in 1 minute."));
  EXPECT_EQ(lockout_text(1), QStringLiteral("Too many wrong tries. Try again in 1 minute."));
}

// Follows one request from `start` to its answer. Admission opens a tab and leaves the session
// running; a failure stops the session once and opens none. In both cases `done` is emitted
// exactly once.
TEST(RemoteRequest, OutcomesOfTheAnswer) {
  struct Case {
    const char* name;
    bool unlock;
    std::optional<ShareFailure> failure;  // none: admitted
    bool control;
    // Used only for a locked answer. Zero means no waiting time is known, and the general text for
    // that failure is expected instead of a number of minutes.
    std::uint32_t locked_seconds;
    RemoteRequestState state;
    // Empty for an admission and for a cancel by the core. `done` is still emitted then, so the
    // expected list holds one empty string and is not an empty list.
    QString message;
  };
  const Case cases[] = {
      {"control granted", false, std::nullopt, true, 0, RemoteRequestState::Admitted, {}},
      {"view only, without approval", true, std::nullopt, false, 0, RemoteRequestState::Admitted, {}},
      {"declined", false, ShareFailure::declined, false, 0, RemoteRequestState::Failed,
       ui::failure_text(ShareFailure::declined)},
      {"wrong password", true, ShareFailure::wrong_secret, false, 0, RemoteRequestState::Failed,
       ui::failure_text(ShareFailure::wrong_secret)},
      {"locked for 61 s", true, ShareFailure::locked, false, 61, RemoteRequestState::Failed,
       QStringLiteral("Too many wrong tries. Try again in 2 minutes.")},
      {"locked for 60 s", true, ShareFailure::locked, false, 60, RemoteRequestState::Failed,
       QStringLiteral("Too many wrong tries. Try again in 1 minute.")},
      {"locked, no seconds known", true, ShareFailure::locked, false, 0, RemoteRequestState::Failed,
       ui::failure_text(ShareFailure::locked)},
      {"cancelled by the core", false, ShareFailure::cancelled, false, 0, RemoteRequestState::Failed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestRig rig(c.unlock ? std::optional(UnlockSecret{QStringLiteral("T"), QStringLiteral("pw")}) : std::nullopt,
                   c.unlock ? std::optional(QStringLiteral("dev-1")) : std::nullopt);
    rig.joining->locked_seconds = c.locked_seconds;
    rig.request->start();
    // A second start must do nothing; the next check finds a single request.
    rig.request->start();
    ASSERT_EQ(rig.joining->requests.size(), 1u);
    // The way in depends on the secret: with one, the session gets its two parts, "T/pw"; without
    // one, it gets the name from the details, "Me".
    EXPECT_EQ(rig.log->first(), c.unlock ? QStringLiteral("S unattended T/pw") : QStringLiteral("S access Me"));
    EXPECT_TRUE(rig.messages.isEmpty());
    if (c.failure) {
      rig.joining->requests.front().fail(*c.failure);
    } else {
      rig.joining->requests.front().succeed(c.control);
    }
    EXPECT_EQ(rig.request->state(), c.state);
    EXPECT_EQ(rig.messages, QStringList{c.message});
    const bool admitted = c.state == RemoteRequestState::Admitted;
    EXPECT_EQ(rig.stops(), admitted ? 0 : 1);
    // Counted for every admission, including the unattended one where nobody was asked.
    EXPECT_EQ(rig.approvals, admitted ? 1 : 0);
    ASSERT_EQ(rig.remotes.tabs().size(), admitted ? 1 : 0);
    if (admitted) {
      auto* tab = qobject_cast<SessionTab*>(rig.remotes.tabs().front().get());
      ASSERT_NE(tab, nullptr);
      EXPECT_EQ(tab->canControl(), c.control);
      EXPECT_EQ(tab->ownDeviceId(), c.unlock ? std::optional(QStringLiteral("dev-1")) : std::nullopt);
      EXPECT_EQ(rig.remotes.onScreen(), tab);
      // The page has gone by the time it is disposed: the tab keeps the session.
      rig.request.reset();
      EXPECT_EQ(rig.stops(), 0);
    }
  }
}

TEST(RemoteRequest, AGonePageStopsItsSessionOnceWhateverTheAnswer) {
  struct Case {
    const char* name;
    bool destroy;  // else cancelled
    std::optional<ShareFailure> failure;
    // The total after the answer has come. The page's going stops the session once; an admission
    // that arrives afterwards adds a second stop, so the total is 2, while a failure leaves it at
    // 1.
    int stops;
  };
  const Case cases[] = {
      {"cancelled, then the request ends as cancelled", false, ShareFailure::cancelled, 1},
      {"cancelled, then admitted all the same", false, std::nullopt, 2},
      {"page destroyed, then admitted", true, std::nullopt, 2},
      {"page destroyed, then declined", true, ShareFailure::declined, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestRig rig;
    rig.request->start();
    ASSERT_EQ(rig.joining->requests.size(), 1u);
    if (c.destroy) {
      rig.request.reset();
    } else {
      rig.request->cancel();
      // Cancelling again must not add another stop, which the count of 1 below confirms.
      rig.request->cancel();
      EXPECT_EQ(rig.request->state(), RemoteRequestState::Cancelled);
    }
    EXPECT_EQ(rig.stops(), 1);
    // The rig holds the session itself, so the answer can still arrive after the request object
    // has been destroyed.
    if (c.failure) {
      rig.joining->requests.front().fail(*c.failure);
    } else {
      rig.joining->requests.front().succeed(true);
    }
    EXPECT_EQ(rig.stops(), c.stops);
    // Once the page is gone, a late answer has no visible effect, not even an admission: no
    // message, no tab and no approval noted.
    EXPECT_TRUE(rig.messages.isEmpty());
    EXPECT_TRUE(rig.remotes.tabs().isEmpty());
    EXPECT_EQ(rig.approvals, 0);
  }
}

TEST(RemoteRequest, NoAnswerInTimeWithdrawsTheRequest) {
  // 30 ms in place of the normal limit keeps the test short. The request is left unanswered, so
  // only the timer can end it.
  RequestRig rig(std::nullopt, std::nullopt, std::chrono::milliseconds(30));
  rig.request->start();
  ASSERT_TRUE(testing::wait_until([&] { return !rig.messages.isEmpty(); }));
  EXPECT_EQ(rig.request->state(), RemoteRequestState::Failed);
  EXPECT_EQ(rig.messages, QStringList{QStringLiteral("The sharer did not answer in time. Try again.")});
  EXPECT_EQ(rig.stops(), 1);
  // The stopped session's request then ends as cancelled: nothing more.
  rig.joining->requests.front().fail(ShareFailure::cancelled);
  EXPECT_EQ(rig.messages.size(), 1);
  EXPECT_EQ(rig.stops(), 1);
}

TEST(RemoteRequest, CancelledWhileTheDetailsAreComingSendsNoRequest) {
  RequestRig rig;
  // Swaps the settled details for pending ones before `start`, which leaves the request waiting
  // for them when it is cancelled.
  rig.details_ready = Settled<PeerInfo>();
  rig.request->start();
  rig.request->cancel();
  rig.details_ready.succeed(testing::sharer_named("Me"));
  EXPECT_TRUE(rig.joining->requests.empty());
  // The session is stopped although it never sent a request; the details arriving later neither
  // send one nor stop it again.
  EXPECT_EQ(rig.stops(), 1);
}

// Drives the real page in a `StackView`. The test never calls `start` itself, so the request seen
// below was begun by the page.
TEST(RemoteRequest, ThePageAsksOnceShownAndItsCancelStopsTheSessionOnce) {
  QQmlEngine engine;
  // Has to run before the component is created, as its source imports `Nivor.Ui`.
  register_module(engine);
  RequestRig rig;
  QQmlComponent component(&engine);
  // The transitions are null so that push and pop take effect without an animation. The empty
  // first item keeps the stack at depth 1 after the page has been popped.
  component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Nivor.Ui\n"
                    "StackView { id: stack; width: 520; height: 900\n"
                    "  pushEnter: null; pushExit: null; popEnter: null; popExit: null\n"
                    "  initialItem: Item {}\n"
                    "  Component { id: page; RemoteRequestPage {} }\n"
                    "  function open(request) { return stack.push(page, {request: request}) }\n}",
                    QUrl(QStringLiteral("qrc:/remotes_test/Stack.qml")));
  // Declared after the rig and the engine, so it is destroyed before them and the page does not
  // outlive the request it refers to.
  std::unique_ptr<QObject> stack(component.create());
  ASSERT_TRUE(stack) << component.errorString().toStdString();
  QVariant pushed;
  QMetaObject::invokeMethod(stack.get(), "open", Q_RETURN_ARG(QVariant, pushed),
                            Q_ARG(QVariant, QVariant::fromValue<QObject*>(rig.request.get())));
  ASSERT_TRUE(testing::wait_until([&] { return rig.joining->requests.size() == 1; }));
  auto* page = pushed.value<QQuickItem*>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->property("title").toString(), QStringLiteral("Waiting for approval"));
  QObject* cancel = page->findChild<QObject*>(QStringLiteral("remote-request-cancel"));
  ASSERT_NE(cancel, nullptr);
  // Emits the button's signal directly, so no window or mouse event is needed.
  QMetaObject::invokeMethod(cancel, "clicked");
  EXPECT_TRUE(testing::wait_until([&] { return stack->property("depth").toInt() == 1; }));
  EXPECT_EQ(rig.stops(), 1);
  // The withdrawn request now ends as cancelled; this must neither stop the session again nor
  // produce a message.
  rig.joining->requests.front().fail(ShareFailure::cancelled);
  EXPECT_EQ(rig.stops(), 1);
  EXPECT_TRUE(rig.messages.isEmpty());
}

TEST(RemoteRequest, AdmittedFromAPageOverTheWorkspaceGoesBackToTheWorkspace) {
  QQmlEngine engine;
  register_module(engine);
  RequestRig rig;
  QQmlComponent component(&engine);
  // Puts a devices page between the workspace and the request page, giving depth 3. Popping only
  // the request page would leave depth 2 with the devices on top.
  component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Nivor.Ui\n"
                    "StackView { id: stack; width: 520; height: 900\n"
                    "  pushEnter: null; pushExit: null; popEnter: null; popExit: null\n"
                    "  initialItem: Item { objectName: \"workspace\" }\n"
                    "  Component { id: devices; Item { objectName: \"devices\" } }\n"
                    "  Component { id: page; RemoteRequestPage {} }\n"
                    "  function open(request) { stack.push(devices); return stack.push(page, {request: request}) }\n}",
                    QUrl(QStringLiteral("qrc:/remotes_test/Stack.qml")));
  std::unique_ptr<QObject> stack(component.create());
  ASSERT_TRUE(stack) << component.errorString().toStdString();
  QVariant pushed;
  QMetaObject::invokeMethod(stack.get(), "open", Q_RETURN_ARG(QVariant, pushed),
                            Q_ARG(QVariant, QVariant::fromValue<QObject*>(rig.request.get())));
  ASSERT_TRUE(testing::wait_until([&] { return rig.joining->requests.size() == 1; }));
  rig.joining->requests.front().succeed(true);
  // Depth 1 means both upper pages have gone. The count is printed on failure to show how far the
  // stack got.
  EXPECT_TRUE(testing::wait_until([&] { return stack->property("depth").toInt() == 1; }))
      << "pages: " << stack->property("depth").toInt();
  auto* top = qvariant_cast<QQuickItem*>(stack->property("currentItem"));
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->objectName(), QStringLiteral("workspace"));
  EXPECT_EQ(rig.remotes.tabs().size(), 1);
}

}  // namespace
}  // namespace nivor::ui
