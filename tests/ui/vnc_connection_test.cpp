// The VNC service against a fake of the core's VNC calls whose answers the
// test gives: the address check before connecting, failures as they come,
// bounded waits, the remembered password, and the connection wrapper.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "fakes.h"
#include "quick_share/settled.h"
#include "task_wait.h"
#include "vnc/vnc_connection.h"

namespace nivor::ui {
namespace {

using testing::await_task;
using testing::FakeChannels;
using testing::FakePreferences;
using testing::wait_until;

// An answer the test gives later: a value, or a failure thrown as it is.
template <class T>
struct VncStartAnswer {
  // Held by shared pointer so that a test can keep the handle after startVnc has taken the answer
  // off its queue, and settle it much later. The copy in the waiting coroutine keeps it alive
  // meanwhile.
  std::shared_ptr<Settled<T>> result = std::make_shared<Settled<T>>();
  // Looked at first: when it is set, startVnc throws it and `result` is not waited for.
  std::optional<VncFailure> failure;
};

// A session with fixed facts that records pointer events, keys and stops. The calls with empty
// bodies leave no trace, so a test cannot tell from here whether they were made.
class FakeVncSession : public VncSession {
 public:
  std::uint32_t screenWidth() const override { return 1920; }
  std::uint32_t screenHeight() const override { return 1080; }
  bool waitingForPicture() const override { return true; }
  std::uint32_t updatesShown() const override { return 0; }
  std::uint32_t cursorSerial() const override { return 0; }
  std::optional<VncCursor> cursor() const override { return std::nullopt; }
  QString remoteName() const override { return QStringLiteral("desk"); }
  std::optional<PictureCopy> pictureCopy(std::uint32_t) const override { return std::nullopt; }
  void setOnScreen(bool) override {}
  void sendPointer(std::uint8_t buttons, float x, float y) override {
    // The wrapper's position is read at the very moment the event arrives, which lets a test tell
    // "stored, then sent" from "sent, then stored". Without a holder the field is empty.
    pointers.push_back({buttons, x, y, holder ? holder->lastPointer() : std::nullopt});
  }
  void sendWheel(std::int32_t) override {}
  void sendKeyboard(std::uint32_t usage, bool down) override { keys.emplace_back(usage, down); }
  void sendKeyboardTyped(std::uint32_t, bool, const std::optional<QString>&) override {}
  void setKeyboardActive(bool) override {}
  void releaseKeys() override {}
  void sendText(const QString&) override {}
  void nextLanguage() override {}
  QCoro::Task<void> stop() override {
    ++stops;
    co_return;
  }
  QCoro::Task<void> waitUntilEnded() override {
    // Read at each call, so one session can first end quietly and later, once the test sets a
    // failure, end with it. The value itself is thrown, not a wrapper around it.
    if (end_failure) throw *end_failure;
    co_return;
  }

  struct Pointer {
    std::uint8_t buttons;
    float x, y;
    std::optional<QPointF> held_when_sent;
  };
  std::vector<Pointer> pointers;
  std::vector<std::pair<std::uint32_t, bool>> keys;
  int stops = 0;
  std::optional<VncFailure> end_failure;
  // Not owned. The test sets it after connecting, because the wrapper is made around a session
  // that already exists, and the wrapper must still live when pointers are sent.
  VncConnection* holder = nullptr;
};

// The fields stand in the order of startVnc's parameters, since a call is recorded by position.
// User and password stay optional so that an empty text and no text can be told apart.
struct VncStartCall {
  QString address;
  std::uint16_t port;
  std::optional<QString> user;
  std::optional<QString> password;
  bool mac;
};

class FakeVncCore : public VncCore {
 public:
  QCoro::Task<std::shared_ptr<VncSession>> startVnc(QString address, std::uint16_t port,
                                                    std::optional<QString> userName, std::optional<QString> password,
                                                    bool screenSharing) override {
    // Recorded before the answer is looked at, so a start that fails or hangs is counted too.
    starts.push_back({address, port, userName, password, screenSharing});
    // A test must queue one answer for each start it expects: front() on an empty deque is
    // undefined. The answer is copied because pop_front destroys the queued one, while the copy
    // has to last through the wait.
    auto answer = start_answers.front();
    start_answers.pop_front();
    if (answer.failure) throw *answer.failure;
    auto waiter = answer.result->waiter();
    std::shared_ptr<FakeVncSession> session = co_await waiter;
    co_return session;
  }
  VncAddressCheck checkVncAddress(const QString& address) override {
    checked.push_back(address);
    return check;
  }
  bool canRememberVncPassword() override { return can_remember; }
  QCoro::Task<bool> rememberVncPassword(QString key, QString password) override {
    remembered.emplace_back(key, password);
    co_return true;
  }
  QCoro::Task<void> forgetVncPassword(QString key) override {
    // Noted before the possible hang, so a forget that times out is still in the list.
    forgotten.push_back(key);
    // The flag is looked at when the call is made. Clearing it frees later calls, while one
    // already waiting stays until `never` is settled.
    if (forget_hangs) {
      auto waiter = never.waiter();
      co_await waiter;
    }
  }
  QCoro::Task<std::optional<QString>> savedVncPassword(QString) override { co_return saved; }

  // Each start takes the next answer: a failure at once, or a session the
  // test hands over through `result`.
  std::deque<VncStartAnswer<std::shared_ptr<FakeVncSession>>> start_answers;
  VncAddressCheck check = VncAddressCheck::allowed;
  bool can_remember = true;
  bool forget_hangs = false;
  std::optional<QString> saved;
  Settled<Nothing> never;

  std::vector<VncStartCall> starts;
  std::vector<QString> checked;
  std::vector<std::pair<QString, QString>> remembered;
  std::vector<QString> forgotten;
};

VncDevice vnc_device(bool mac = false) {
  VncDevice d;
  d.id = QStringLiteral("1767225600000000");
  d.name = QStringLiteral("Desk");
  d.address = QStringLiteral("10.0.0.5");
  d.port = 5901;
  d.isMac = mac;
  return d;
}

// Members are built in the order written, so the fakes and the limits have to stand before the
// service that is constructed from them.
struct VncFixture {
  FakePreferences prefs;
  FakeChannels channels;
  FakeVncCore core;
  // Short bounds keep the tests of hanging calls quick: each such call gives up after about a
  // fifth of a second.
  VncLimits limits{std::chrono::milliseconds(200), std::chrono::milliseconds(200), std::chrono::milliseconds(200)};
  CoreVncApi api{prefs, channels, core, limits};
};

// Turns the outcome into a value to compare: the failure, or nothing when the connection was made,
// which is then dropped. Another type of exception is not caught and fails the test.
std::optional<VncFailure> connect_failure(QCoro::Task<VncConnectionPtr> task) {
  try {
    await_task(std::move(task));
  } catch (VncFailure failure) {
    return failure;
  }
  return std::nullopt;
}

// No start answer is queued here, because a refused address must not get as far as startVnc. An
// empty address has no failure of its own and is reported as not a host.
TEST(VncConnect, TheAddressCheckRefusesBeforeTheCoreIsAsked) {
  struct Case {
    VncAddressCheck check;
    VncFailure failure;
  };
  for (const Case& c : {Case{VncAddressCheck::blocked_public, VncFailure::blocked_public},
                        Case{VncAddressCheck::blocked_not_a_host, VncFailure::blocked_not_a_host},
                        Case{VncAddressCheck::empty, VncFailure::blocked_not_a_host}}) {
    VncFixture f;
    f.core.check = c.check;
    EXPECT_EQ(connect_failure(f.api.connect(vnc_device(), QString(), std::nullopt)), c.failure);
    EXPECT_EQ(f.core.checked, std::vector<QString>{QStringLiteral("10.0.0.5")});
    EXPECT_TRUE(f.core.starts.empty());
  }
}

// A name passes the first check, so these failures come from the start itself. That includes
// blocked_public, which the core can still give for a name the check let through.
TEST(VncConnect, CoreFailuresArriveUnchangedAndNothingIsSaved) {
  for (VncFailure failure : {VncFailure::name_not_found, VncFailure::sign_in_refused, VncFailure::password_required,
                             VncFailure::blocked_public, VncFailure::cancelled}) {
    VncFixture f;
    f.core.check = VncAddressCheck::name_to_resolve;
    f.core.start_answers.push_back({.failure = failure});
    EXPECT_EQ(connect_failure(f.api.connect(vnc_device(), QString(), std::nullopt)), failure);
    EXPECT_TRUE(f.prefs.values.isEmpty());
  }
}

TEST(VncConnect, PassesTheTypedFieldsAndWrapsTheSession) {
  VncFixture f;
  auto session = std::make_shared<FakeVncSession>();
  f.core.start_answers.push_back({});
  // Settled before connecting, so the start finds its session ready. The first connection gets
  // `session`, the second the other one, since answers are taken in order.
  f.core.start_answers.back().result->succeed(session);
  f.core.start_answers.push_back({});
  f.core.start_answers.back().result->succeed(std::make_shared<FakeVncSession>());

  VncConnectionPtr plain = await_task(f.api.connect(vnc_device(), QString(), std::nullopt));
  // The spaces around the password are part of it and must reach the core untouched.
  VncConnectionPtr mac = await_task(f.api.connect(vnc_device(true), QStringLiteral(" pw "), QStringLiteral("anna")));
  ASSERT_EQ(f.core.starts.size(), 2U);
  const VncStartCall& first = f.core.starts[0];
  EXPECT_EQ(first.address, QStringLiteral("10.0.0.5"));
  EXPECT_EQ(first.port, 5901);
  EXPECT_EQ(first.user, std::nullopt);
  EXPECT_EQ(first.password, QString());  // an empty text, not none
  EXPECT_FALSE(first.mac);
  const VncStartCall& second = f.core.starts[1];
  EXPECT_EQ(second.user, QStringLiteral("anna"));
  EXPECT_EQ(second.password, QStringLiteral(" pw "));
  EXPECT_TRUE(second.mac);
  EXPECT_TRUE(f.prefs.values.isEmpty());

  // The holder shows the position before the core hears of it.
  session->holder = plain.get();
  EXPECT_FALSE(plain->hasPointerPosition());
  plain->sendPointer(1, 0.25, 0.75);
  plain->sendPointer(0, 0.5, 0.5);
  ASSERT_EQ(session->pointers.size(), 2U);
  // If the wrapper sent before storing, the first event would carry no position and the second
  // would carry 0.25, 0.75, the one before it. The fractions used are exact as floats, so
  // comparing them with doubles holds.
  EXPECT_EQ(session->pointers[0].held_when_sent, QPointF(0.25, 0.75));
  EXPECT_EQ(session->pointers[1].held_when_sent, QPointF(0.5, 0.5));
  plain->sendKeyboard(0x70006, true);
  EXPECT_EQ(session->keys, (std::vector<std::pair<std::uint32_t, bool>>{{0x70006, true}}));
  EXPECT_EQ(plain->screenSize(), QSize(1920, 1080));

  // The wrapper hands a failure back as a value: nothing for a quiet end, the failure for a thrown
  // one. A caller needs no catch for it.
  EXPECT_EQ(await_task(plain->waitUntilEnded()), std::nullopt);
  session->end_failure = VncFailure::network;
  EXPECT_EQ(await_task(plain->waitUntilEnded()), VncFailure::network);
  await_task(plain->stop());
  EXPECT_EQ(session->stops, 1);
}

TEST(VncConnect, AStartThatHangsFailsInTimeAndItsLateSessionIsStopped) {
  VncFixture f;
  f.core.start_answers.push_back({});
  // Taken before connecting, since startVnc removes the answer from the queue and the test could
  // no longer reach it there.
  auto pending = f.core.start_answers.front().result;
  EXPECT_EQ(connect_failure(f.api.connect(vnc_device(), QString(), std::nullopt)), VncFailure::could_not_connect);

  auto late = std::make_shared<FakeVncSession>();
  // The caller has already been told of the failure, so no one would hold this session. The
  // service has to go on listening after its time limit and stop what arrives.
  pending->succeed(late);
  EXPECT_TRUE(wait_until([&] { return late->stops == 1; }));
}

TEST(VncPasswords, RememberedOnlyWhenAskedAndPossible) {
  struct Case {
    const char* what;
    bool can_remember;
    bool remember;
    QString password;
    bool remembered;
    bool forgotten;
  };
  const std::vector<Case> cases = {
      {"asked, with a password", true, true, QStringLiteral("pw"), true, false},
      {"asked, with an empty password: the old one goes", true, true, QString(), false, true},
      {"not asked", true, false, QStringLiteral("pw"), false, true},
      {"the core cannot keep passwords", false, true, QStringLiteral("pw"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VncFixture f;
    f.core.can_remember = c.can_remember;
    // Three outcomes are possible: the password is stored, the old one is forgotten, or nothing is
    // asked of the core. The last is for a core that cannot keep passwords, even when remembering
    // was wanted.
    await_task(f.api.keepPassword(QStringLiteral("id1"), c.password, c.remember));
    EXPECT_EQ(!f.core.remembered.empty(), c.remembered);
    if (c.remembered) {
      EXPECT_EQ(f.core.remembered[0], std::make_pair(QStringLiteral("id1"), c.password));
    }
    EXPECT_EQ(f.core.forgotten, c.forgotten ? std::vector<QString>{QStringLiteral("id1")} : std::vector<QString>{});
    EXPECT_TRUE(f.prefs.values.isEmpty());  // never in the preferences
  }

  VncFixture f;
  f.core.saved = QStringLiteral("kept");
  EXPECT_EQ(await_task(f.api.savedPassword(QStringLiteral("id1"))), QStringLiteral("kept"));
  // The fake would still answer "kept", so the empty result shows that the service looks at
  // canRememberVncPassword first.
  f.core.can_remember = false;
  EXPECT_EQ(await_task(f.api.savedPassword(QStringLiteral("id1"))), std::nullopt);
}

TEST(VncDevices, DeleteForgetsThePasswordFirstAndAHungKeyStoreChangesNothing) {
  VncFixture f;
  VncDevice a = vnc_device();
  await_task(f.api.saveDevice(a));
  // An id that is not in the list is still passed on to be forgotten, and the saved device stays.
  await_task(f.api.deleteDevice(QStringLiteral("not saved")));
  EXPECT_EQ(f.core.forgotten, std::vector<QString>{QStringLiteral("not saved")});
  EXPECT_EQ(await_task(f.api.devices()).size(), 1);

  f.core.forget_hangs = true;
  // The forget comes before the removal from the list. When it runs into the time limit the device
  // is still listed, so the same delete can be tried again, as happens below.
  EXPECT_THROW(await_task(f.api.deleteDevice(a.id)), VncTimeout);
  EXPECT_EQ(await_task(f.api.devices()).size(), 1);
  f.core.forget_hangs = false;
  await_task(f.api.deleteDevice(a.id));
  EXPECT_TRUE(await_task(f.api.devices()).isEmpty());
  f.core.never.succeed();  // lets the hung forget end
}

TEST(VncKeepAwake, AMissingHandlerIsIgnoredOtherErrorsArePassedOn) {
  VncFixture f;
  // The call has to be under way before the channel can be answered, so the task is kept and
  // awaited after the answer.
  auto ignored = f.api.keepAwake(true);
  ASSERT_TRUE(f.channels.answer(QStringLiteral("nivor/screen"), QStringLiteral("keepAwake"), NotImplemented{}));
  EXPECT_NO_THROW(await_task(std::move(ignored)));
  EXPECT_EQ(f.channels.arguments_of(QStringLiteral("nivor/screen"), QStringLiteral("keepAwake")),
            QList<QVariant>{QVariant(true)});

  auto failing = f.api.keepAwake(false);
  ASSERT_TRUE(f.channels.answer(QStringLiteral("nivor/screen"), QStringLiteral("keepAwake"),
                                ChannelError{QStringLiteral("busy"), QStringLiteral("no"), {}}));
  // Only the missing handler is swallowed; an error the handler reports itself reaches the caller.
  EXPECT_THROW(await_task(std::move(failing)), VncChannelError);
}

}  // namespace
}  // namespace nivor::ui
