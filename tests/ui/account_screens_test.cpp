// The sign-in, account, own-devices, authenticator and history screens over
// a scripted account service, offscreen.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QNetworkAccessManager>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>
#include <string_view>

#include "account/account_model.h"
#include "account/account_texts.h"
#include "account/entry_history_model.h"
#include "account/my_devices_list_model.h"
#include "account/sign_in_code_model.h"
#include "account/unattended_setup_model.h"
#include "account/account_session.h"
#include "foundation/native_pictures.h"
#include "account/my_devices.h"
#include "account/self_details.h"
#include "account/unattended.h"
#include "fake_account_service.h"
#include "fake_asker.h"
#include "fakes.h"
#include "foundation/messages.h"
#include "in_sight.h"
#include "task_wait.h"
#include "ui_main.h"

namespace nivor::ui::account_screens_test {
namespace {

using testing::await_task;
using testing::FakeAccountService;
using testing::FakePreferences;
using testing::FakeRetryClock;
using testing::FakeSignInDevice;
using testing::FakeUnattendedStore;
using testing::find_item;
using testing::token_answer;
using testing::wait_until;
using namespace std::chrono_literals;

// The expiry is put 3600 s past now_instant(), so the access token in this record is still current
// when the session loads it. The keys and tokens are short dummies that the scripted service has
// no need to check.
QString signed_in_record() {
  return QStringLiteral(
             R"({"access_token":"tok","access_expires_at":"%1","refresh_token":"r","device_key":{"private":"cA==","public":"cQ=="}})")
      .arg(format_instant(now_instant() + 3600s));
}

// A fixed "now" for the code page's countdown.
Instant fixed_now() { return Instant(std::chrono::sys_days(std::chrono::year(2026) / 12 / 17).time_since_epoch()); }

// The models over a scripted service, and one page of QML in a shown window
// with a stack and a message bar.
class Screens : public ::testing::Test {
 protected:
  // These routes give the screens an answer in tests that script nothing for them. A test replaces
  // one by calling service.route() again with the same method and path, as the authenticator tests
  // do to report "enrolled" as true.
  Screens() {
    service.route("PUT /v1/me/devices/this", 204);
    service.route("POST /v1/auth/sign-out", 204);
    service.route("GET /v1/me/unattended-totp", 200, R"({"enrolled":false})");
    // Snapshots live under the fixture's temporary folder, so one test's saved device list cannot
    // turn up in another test.
    snapshots = std::make_unique<FileSnapshotStore>(folder.filePath(QStringLiteral("snapshots")));
    // The watch lambda reads the `watch` member when it is called, not when MyDevices is built. A
    // test can therefore set `watch` after construction, as long as it does so before
    // devices->start().
    devices = std::make_unique<MyDevices>(
        session, [this](QString) -> QCoro::Task<OwnDeviceWatchPtr> { return start_watch(watch); },
        [] { return QStringLiteral("Desk"); }, *snapshots, std::make_unique<FakeRetryClock>(retry),
        [](const QString&) {});
    // As the app's root does: what outlives a page shows in the one bar.
    QObject::connect(devices.get(), &MyDevices::message, &Messages::instance(), &Messages::show);
    unattended = std::make_unique<Unattended>(session, std::make_unique<FakeUnattendedStore>(store), preferences);
  }
  // The teardown order matters. The pick hook is set through a free function and would outlive the
  // fixture, so it is cleared first. The QML scene goes next, while the models it is bound to
  // still exist. Requests still in flight then get to finish before MyDevices is destroyed.
  ~Screens() override {
    setPhotoPick({});
    root.reset();
    wait_until([&] { return api.inFlight() == 0; });
    // A watch loop left waiting for its next event ends here.
    devices.reset();
    // MyDevices is already gone here. Failing the watch resumes a coroutine that may still be
    // waiting on it, and the processEvents() that follows lets that coroutine unwind while the
    // session, api and service members are still alive.
    if (watch) watch->fail(ShareFailure::cancelled);
    QCoreApplication::processEvents();
  }
  // The pointer is taken by value, so the coroutine holds its own share of the watch. With no
  // watch set it fails with no_path, which is what MyDevices meets in tests that never assign one.
  // The throw sits inside a coroutine and so reaches whoever awaits the task, not the code that
  // calls it.
  static QCoro::Task<OwnDeviceWatchPtr> start_watch(std::shared_ptr<testing::FakeWatch> watch) {
    if (!watch) throw ShareFailure::no_path;
    co_return watch;
  }
  // The record has to be in the fake device before load(), because load() is what reads it. Call
  // this before show() when a page should open already signed in.
  void sign_in() {
    device->secret = signed_in_record();
    await_task(session.load());
  }

  // `page`: QML of one page, given `session`, `myDevices`, `unattended`
  // and `bar` in scope.
  void show(const QByteArray& page, QSize size = {520, 900}) {
    // A failed ASSERT in this helper returns from show() only, and the test that called it carries
    // on. The module and the FakeAsker type must be registered before the component is compiled,
    // or its imports and types do not resolve.
    register_module(engine);
    testing::FakeAsker::register_type();
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Nivor.Ui\n"
                      "Item {\n id: scene\n property QtObject session\n property QtObject myDevices\n"
                      " property QtObject unattended\n property alias stack: stack\n"
                      " StackView { id: stack; objectName: \"stack\"; anchors.fill: parent; initialItem: first }\n"
                      " Component { id: first\n" + page + "\n }\n"
                      " MessageBar { id: bar; z: 10; followsMessages: true }\n}\n",
                      QUrl(QStringLiteral("qrc:/account_screens_test/Scene.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // beginCreate() leaves the bindings unevaluated until completeCreate(). Setting the three
    // objects in between means the page sees real models from its first evaluation; a plain
    // create() would run it once against null.
    QObject* made = component.beginCreate(engine.rootContext());
    made->setProperty("session", QVariant::fromValue<QObject*>(&session));
    made->setProperty("myDevices", QVariant::fromValue<QObject*>(devices.get()));
    made->setProperty("unattended", QVariant::fromValue<QObject*>(unattended.get()));
    component.completeCreate();
    // The fixture takes ownership here, which also destroys the scene of an earlier show() call.
    // If the QML root were not an item, the cast would give null and the next line would fail the
    // test.
    root.reset(qobject_cast<QQuickItem*>(made));
    ASSERT_TRUE(root);
    // Sizing comes before the window is shown, so the page settles at the requested width. Tests
    // of narrow and wide layouts depend on that: an account page opened at 500 must not start out
    // wide.
    resize(size);
    root->setParentItem(window.contentItem());
    window.show();
    ASSERT_TRUE(wait_until([this] { return window.isExposed(); }));
  }
  // The scene root is not anchored to the window, so both are sized. Processing events afterwards
  // lets the layout react before the caller looks at it. It needs a root, so it is for use once
  // show() has made one.
  void resize(QSize size) {
    window.resize(size);
    root->setSize(size);
    QCoreApplication::processEvents();
  }
  // The search begins at the window's content item, which is above the scene root, so it is not
  // confined to what the page itself contains. The result is null when nothing has that name.
  QQuickItem* item(const QString& name) const { return find_item(window.contentItem(), name); }
  // isVisible() takes the ancestors into account, so an item inside a hidden parent counts as not
  // shown. A missing item gives false too: a negative check cannot tell "hidden" from "never
  // created". Being scrolled out of view does not make an item invisible here.
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found != nullptr && found->isVisible();
  }
  // Like visibility, this is the effective state: a disabled parent disables its children. An item
  // that does not exist also gives false, so a check for "disabled" passes when the name is
  // missing.
  bool enabled(const QString& name) const {
    QQuickItem* found = item(name);
    return found != nullptr && found->isEnabled();
  }
  // This emits the `clicked` signal itself instead of sending a mouse event. The handlers run
  // before the call returns, and neither visibility, position nor the enabled state is consulted.
  // Tests that care whether a button can be pressed check enabled() or shown() separately.
  void click(const QString& name) {
    QQuickItem* found = item(name);
    ASSERT_NE(found, nullptr) << name.toStdString();
    QMetaObject::invokeMethod(found, "clicked");
  }
  QString text_of(const QString& name) const {
    QQuickItem* found = item(name);
    return found ? found->property("text").toString() : QStringLiteral("<none>");
  }
  // The bar belongs to the scene and is looked up under root, so this may only be called after a
  // successful show(). The bar keeps its last text: waiting for "not empty" proves a new message
  // only if the bar was empty before.
  QString bar_text() const { return root->findChild<QQuickItem*>(QStringLiteral("message-bar"))->property("text").toString(); }
  // The result follows the stack: after a page is pushed, this returns the new page's model. It is
  // null when the stack is empty or the top page has no object in its `model` property.
  QObject* page_model() const {
    auto* stack = item(QStringLiteral("stack"));
    auto* top = qvariant_cast<QQuickItem*>(stack->property("currentItem"));
    return top ? qvariant_cast<QObject*>(top->property("model")) : nullptr;
  }
  // Types `digits` into the code boxes named `name`, as keys.
  void type_code(const QString& name, const QString& digits) {
    // Typing adds to what the boxes already hold, so "12345" followed by "6" makes a full code.
    // The tests use this to stop one digit short and check that nothing has happened yet.
    QQuickItem* boxes = item(name);
    ASSERT_NE(boxes, nullptr);
    QQuickItem* input = find_item(boxes, QStringLiteral("code-input"));
    // The key events go to the window, which hands them to the item with active focus. Without
    // this line the digits would go elsewhere.
    input->forceActiveFocus();
    for (QChar c : digits) {
      // Qt::Key_0 to Qt::Key_9 are consecutive, so '7' becomes Qt::Key_0 + 7, which is Qt::Key_7.
      // For a character that is no digit, digitValue() is -1 and the key would be wrong, so
      // `digits` must hold digits only.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + c.digitValue(), Qt::NoModifier, QString(c));
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_0 + c.digitValue(), Qt::NoModifier, QString(c));
      QGuiApplication::sendEvent(&window, &press);
      QGuiApplication::sendEvent(&window, &release);
    }
    QCoreApplication::processEvents();
  }

  // Members are destroyed in reverse order of declaration, and several hold references to earlier
  // ones: api uses http and the service's address, session uses api, and the models use session.
  // Keep a new member below whatever it refers to.
  QTemporaryDir folder;
  QNetworkAccessManager http;
  FakeAccountService service;
  HttpAccountApi api{http, service.base()};
  // The test and the fake owned by the session share this state. Changing it later, such as its
  // `secret` or `browser`, scripts the fake although the session has taken it over. `retry` and
  // `store` work the same way.
  std::shared_ptr<FakeSignInDevice::State> device = std::make_shared<FakeSignInDevice::State>();
  AccountSession session{api, std::make_unique<FakeSignInDevice>(device)};
  std::shared_ptr<FakeRetryClock::State> retry = std::make_shared<FakeRetryClock::State>();
  std::unique_ptr<FileSnapshotStore> snapshots;
  // The own-devices watch, once a test sets one.
  std::shared_ptr<testing::FakeWatch> watch;
  std::unique_ptr<MyDevices> devices;
  std::shared_ptr<FakeUnattendedStore::State> store = std::make_shared<FakeUnattendedStore::State>();
  FakePreferences preferences;
  std::unique_ptr<Unattended> unattended;
  // The engine, window and root come after the models, so they are destroyed before the objects
  // that QML points at, even if the destructor's explicit reset were not there.
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
};

// The session is reached through `scene`, the id that show() gives its root item. Inside the page
// a bare `session: session` would bind the property to itself.
constexpr const char* kSignInPage = "SignInScreen { session: scene.session }";

TEST(AccountTexts, CountdownAndResendWait) {
  const Instant now = fixed_now();
  struct Case {
    std::chrono::microseconds ahead;
    qint64 wait;
    const char* text;
  };
  // Part of a second counts as a whole one: 64'000'001 us is one microsecond over 64 s and gives
  // 65, shown as "1:05". Rounding down would let the countdown end before the resend time. A time
  // already past gives 0, not a negative wait.
  for (const Case& c : {Case{65s, 65, "1:05"}, Case{42s, 42, "0:42"}, Case{64'000'001us, 65, "1:05"},
                        Case{0s, 0, "0:00"}, Case{-5s, 0, "0:00"}}) {
    const qint64 wait = resendWaitSeconds(now + c.ahead, now);
    EXPECT_EQ(wait, c.wait) << c.ahead.count();
    EXPECT_EQ(countdownText(wait), QString::fromLatin1(c.text));
  }
}

TEST(AccountTexts, LastActiveIsCutToWholeUnits) {
  struct Case {
    std::chrono::microseconds passed;
    const char* text;
  };
  // Units are cut, never rounded up: 59 min 59 s is still "59 minutes ago", and one microsecond
  // short of 24 h is still "23 hours ago". A negative span, which happens when the other clock is
  // ahead, reads as "just now".
  for (const Case& c : {Case{59s, "just now"}, Case{-3h, "just now"}, Case{60s, "1 minute ago"},
                        Case{59min + 59s, "59 minutes ago"}, Case{60min, "1 hour ago"},
                        Case{23h + 59min, "23 hours ago"}, Case{24h - 1us, "23 hours ago"}, Case{24h, "1 day ago"},
                        Case{24h * 9 + 5h, "9 days ago"}}) {
    EXPECT_EQ(lastActiveText(c.passed), QString::fromUtf8(c.text)) << c.passed.count();
  }
}

TEST(AccountTexts, MinutesOfAnEndedEntry) {
  const Instant at = fixed_now();
  struct Case {
    std::chrono::microseconds lasted;
    qint64 minutes;
  };
  // Fractions of a second are dropped first and then the minutes are rounded up. So 60.9 s becomes
  // 60 s and gives 1, while 61 s gives 2. The result never falls below 1, even for an end before
  // the start, and a length of 1'048'577 minutes is held at 1'048'576.
  for (const Case& c : {Case{0s, 1}, Case{60s, 1}, Case{61s, 2}, Case{60'900'000us, 1}, Case{-30s, 1},
                        Case{std::chrono::minutes(1'048'576) + 1min, 1'048'576}}) {
    EXPECT_EQ(entryMinutes(at, at + c.lasted), c.minutes) << c.lasted.count();
  }
  // An entry the service reports as ended shows as entered, with its length.
  EXPECT_EQ(EntryHistoryModel::outcomeText(QStringLiteral("ended"), 0, 61'000), QStringLiteral("Entered for 2 min"));
  // An outcome name this code does not know gets the same text as "asked", so a new value from the
  // service still produces a readable row.
  EXPECT_EQ(EntryHistoryModel::outcomeText(QStringLiteral("asked"), 0, -1),
            EntryHistoryModel::outcomeText(QStringLiteral("surprise"), 0, -1));
}

TEST(AccountTexts, SetupKeyGroups) {
  // Thirty-two characters make eight groups of four. The ten-character key below leaves a short
  // last group, "ij", with no blank after it, and the case of the letters is kept. An empty key
  // stays empty.
  EXPECT_EQ(groupedSecret(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567")),
            QStringLiteral("ABCD EFGH IJKL MNOP QRST UVWX YZ23 4567"));
  EXPECT_EQ(groupedSecret(QStringLiteral("abcdEFGHij")), QStringLiteral("abcd EFGH ij"));
  EXPECT_EQ(groupedSecret(QString()), QString());
}

TEST(AccountTexts, CanSaveThePassword) {
  const QString good = QStringLiteral("Kettle-Harbour-9");
  // These inputs meet every condition. Each case below spoils them in one way, so a refusal can be
  // put down to that condition alone.
  const SaveInputs ready{.saving = false, .allowed = true, .totpEnrolled = true, .password = good, .again = good};
  EXPECT_TRUE(canSave(ready));
  struct Case {
    const char* why;
    std::function<void(SaveInputs&)> change;
  };
  // totpEnrolled is optional: unset means the answer is not known yet, and that blocks saving just
  // as a plain "no" does. The "empty" case clears both fields, so they still match and the refusal
  // must come from the emptiness itself. The last case shows that the two passwords are compared
  // with regard to case.
  const std::vector<Case> cases{
      {"saving", [](SaveInputs& in) { in.saving = true; }},
      {"permissions missing", [](SaveInputs& in) { in.allowed = false; }},
      {"authenticator unknown", [](SaveInputs& in) { in.totpEnrolled.reset(); }},
      {"no authenticator", [](SaveInputs& in) { in.totpEnrolled = false; }},
      {"empty", [](SaveInputs& in) { in.password = in.again = QString(); }},
      {"refused by the rules", [](SaveInputs& in) { in.problem = true; }},
      {"not matching", [](SaveInputs& in) { in.again = in.password + QLatin1Char('x'); }},
      {"case differs", [](SaveInputs& in) { in.again = in.password.toLower(); }},
  };
  for (const Case& c : cases) {
    // Each case works on a fresh copy, so one change does not carry over into the next case.
    SaveInputs in = ready;
    c.change(in);
    EXPECT_FALSE(canSave(in)) << c.why;
  }
}

// Each case loads the page anew against a different answer and then checks the whole list of
// names, both those that must show and those that must not.
TEST_F(Screens, SignInShowsTheWaysTheServiceOffers) {
  struct Case {
    const char* why;
    int status;
    QByteArray body;
    QStringList shown;
  };
  const QStringList everything{"sign-in-line",     "sign-in-google",      "sign-in-or",
                               "sign-in-tab-phone", "sign-in-tab-email",  "sign-in-destination",
                               "sign-in-send-code", "sign-in-unavailable"};
  // An answer that fails or has the wrong shape is not taken as "nothing offered": every way stays
  // available. A well-formed empty list is believed, and shows the unavailable text. The unknown
  // "apple" is ignored, and with a single code channel there are no tabs to choose from.
  const std::vector<Case> cases{
      {"no network: every way", 503, R"({"code":"unavailable"})",
       {"sign-in-line", "sign-in-google", "sign-in-or", "sign-in-tab-phone", "sign-in-tab-email", "sign-in-destination",
        "sign-in-send-code"}},
      {"not an object: every way", 200, "[]",
       {"sign-in-line", "sign-in-google", "sign-in-or", "sign-in-tab-phone", "sign-in-tab-email", "sign-in-destination",
        "sign-in-send-code"}},
      {"email only", 200, R"({"methods":["email"]})", {"sign-in-destination", "sign-in-send-code"}},
      {"google only", 200, R"({"methods":["google","apple"]})", {"sign-in-google"}},
      {"nothing", 200, R"({"methods":[]})", {"sign-in-unavailable"}},
  };
  for (const Case& c : cases) {
    service.route("GET /v1/auth/methods", c.status, c.body);
    // The old scene goes before the new page is created, so nothing from the previous case can be
    // found by name or react to the new answer.
    root.reset();
    show(kSignInPage);
    // The page shows something before the answer arrives, so checking at once would test the wrong
    // state. `waysKnown` also turns true after a failed request, as the 503 case relies on.
    ASSERT_TRUE(wait_until([&] { return page_model()->property("waysKnown").toBool(); })) << c.why;
    for (const QString& name : everything) EXPECT_EQ(shown(name), c.shown.contains(name)) << c.why << " " << name.toStdString();
    // With only email offered there is no tab to press, so the model has to switch the channel by
    // itself.
    if (QString::fromLatin1(c.why) == QLatin1String("email only")) {
      EXPECT_EQ(page_model()->property("channel").toString(), QStringLiteral("email"));
    }
  }
}

TEST_F(Screens, SignInByCodeWithCountdownResendAndAWrongCode) {
  service.route("GET /v1/auth/methods", 200, R"({"methods":["phone","email"]})");
  // No stored record means that load() leaves the session signed out, which is the state this page
  // is for.
  device->secret.reset();
  await_task(session.load());
  show(kSignInPage);
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("sign-in-send-code")); }));

  // Blanks send nothing.
  item(QStringLiteral("sign-in-destination"))->setProperty("text", QStringLiteral("   "));
  click(QStringLiteral("sign-in-send-code"));
  QCoreApplication::processEvents();
  EXPECT_EQ(service.count("POST /v1/auth/otp/request"), 0);

  // A number the service refuses gets the hint with the Thai format.
  service.route("POST /v1/auth/otp/request", 400, R"({"code":"bad_destination"})");
  item(QStringLiteral("sign-in-destination"))->setProperty("text", QStringLiteral(" 12 "));
  click(QStringLiteral("sign-in-send-code"));
  ASSERT_TRUE(wait_until([&] { return !bar_text().isEmpty(); }));
  EXPECT_EQ(bar_text(), QStringLiteral("Enter a Thai number like 081 234 5678. For other countries, enter + and the "
                                       "country code, such as +856 20 1234 5678."));
  // A refusal must leave the page ready for another try: the button works again, and the field
  // still holds exactly what was typed, blanks included.
  EXPECT_TRUE(enabled(QStringLiteral("sign-in-send-code")));
  EXPECT_EQ(text_of(QStringLiteral("sign-in-destination")), QStringLiteral(" 12 "));

  service.route("POST /v1/auth/otp/request", 200,
                QStringLiteral(R"({"otp_id":"o1","resend_after":"%1"})").arg(format_instant(now_instant() + 65s)).toUtf8());
  item(QStringLiteral("sign-in-destination"))->setProperty("text", QStringLiteral(" +1 555 0100 "));
  click(QStringLiteral("sign-in-send-code"));
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("sign-in-code")); }));
  // The quotes stand directly against the number, which proves that the blanks typed around it
  // were removed before sending.
  EXPECT_TRUE(service.last("POST /v1/auth/otp/request")->body.contains("\"+1 555 0100\""));
  // The code page is now on top of the stack, so page_model() returns its model. The cast fails if
  // the stack still shows the sign-in page.
  auto* code_model = qobject_cast<SignInCodeModel*>(page_model());
  ASSERT_NE(code_model, nullptr);

  // The countdown, on a clock of the test's.
  code_model->setResendAfterMs(double(std::chrono::duration_cast<std::chrono::milliseconds>((fixed_now() + 65s).time_since_epoch()).count()));
  // The resend time was just set to 65 s after fixed_now(). With the clock standing at fixed_now()
  // the wait is exactly 65 s, so the text is "1:05" however slowly the test runs.
  code_model->setClock(fixed_now);
  EXPECT_EQ(text_of(QStringLiteral("sign-in-countdown")), QStringLiteral("Didn't get the code? Send again in 1:05"));
  EXPECT_FALSE(shown(QStringLiteral("sign-in-resend")));
  // At the very instant of the resend time the wait is 0, and the countdown gives way to the
  // button. No waiting is needed, as changing the clock updates the page at once.
  code_model->setClock([] { return fixed_now() + 65s; });
  EXPECT_FALSE(shown(QStringLiteral("sign-in-countdown")));
  ASSERT_TRUE(shown(QStringLiteral("sign-in-resend")));

  // A new code: its id is the one checked from now on.
  service.route("POST /v1/auth/otp/request", 200,
                QStringLiteral(R"({"otp_id":"o2","resend_after":"%1"})").arg(format_instant(now_instant() + 30s)).toUtf8());
  click(QStringLiteral("sign-in-resend"));
  // The test must not type before the new id has arrived, or the code could be checked against
  // "o1".
  ASSERT_TRUE(wait_until([&] { return code_model->property("otpId").toString() == QLatin1String("o2"); }));

  // The sixth digit checks the code; a wrong one empties the boxes.
  service.route("POST /v1/auth/otp/verify", 400, R"({"code":"wrong_code"})");
  type_code(QStringLiteral("sign-in-code"), QStringLiteral("12345"));
  // Five of the six digits send nothing. The next call adds the sixth to the same boxes, and that
  // alone starts the check; no button is pressed.
  EXPECT_EQ(service.count("POST /v1/auth/otp/verify"), 0);
  type_code(QStringLiteral("sign-in-code"), QStringLiteral("6"));
  ASSERT_TRUE(wait_until([&] { return bar_text() == QLatin1String("The code is wrong or has expired."); }));
  // The request carries the id from the resend, not the one that opened the page.
  EXPECT_TRUE(service.last("POST /v1/auth/otp/verify")->body.contains("\"o2\""));
  EXPECT_EQ(text_of(QStringLiteral("sign-in-code")), QString());
  EXPECT_TRUE(enabled(QStringLiteral("sign-in-verify")));
}

// Signing in to an account that exists asks nothing more: the code page and
// the sign-in page both close, down to the page they were opened from.
TEST_F(Screens, SignInToAnAccountThatExistsClosesBothPages) {
  service.route("GET /v1/auth/methods", 200, R"({"methods":["email"]})");
  service.route("POST /v1/auth/otp/request", 200,
                QStringLiteral(R"({"otp_id":"o1","resend_after":"%1"})").arg(format_instant(now_instant() + 30s)).toUtf8());
  service.route("POST /v1/auth/otp/verify", 200, token_answer("a", "r", 3600s, false));
  // The session starts signed out, so signedIn() can only become true through the code typed
  // below.
  device->secret.reset();
  await_task(session.load());
  // The bottom page opens sign-in from within itself, as a real caller would. The stack then grows
  // to three: this page, sign-in and code. Closing both must bring the depth back to 1, where
  // closing only the code page would leave 2.
  show("Item {\n objectName: \"below\"\n"
       " Component { id: signInPage; " + QByteArray(kSignInPage) + " }\n"
       " function openSignIn() { StackView.view.push(signInPage) }\n}");
  auto* stack = item(QStringLiteral("stack"));
  QMetaObject::invokeMethod(item(QStringLiteral("below")), "openSignIn");
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("sign-in-send-code")); }));
  item(QStringLiteral("sign-in-destination"))->setProperty("text", QStringLiteral("someone@example.com"));
  click(QStringLiteral("sign-in-send-code"));
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("sign-in-code")); }));

  type_code(QStringLiteral("sign-in-code"), QStringLiteral("123456"));
  ASSERT_TRUE(wait_until([&] { return session.signedIn(); }));
  // Being signed in does not yet mean that the pages have closed, so the depth gets a wait of its
  // own. Checking the top page's name as well proves that the right page was left.
  EXPECT_TRUE(wait_until([&] { return stack->property("depth").toInt() == 1; }))
      << "pages left: " << stack->property("depth").toInt();
  auto* top = qvariant_cast<QQuickItem*>(stack->property("currentItem"));
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->objectName(), QStringLiteral("below"));
}

TEST_F(Screens, SignInFailuresOfTheBrowser) {
  service.route("GET /v1/auth/methods", 200, R"({"methods":["line"]})");
  // The session is ended with a reason before the page opens, so the page has to read it from the
  // session's state and cannot rely on seeing the change happen.
  session.forget(QStringLiteral("signed_in_elsewhere"));
  show(kSignInPage);
  // The reason the last session ended is shown above the ways.
  EXPECT_TRUE(shown(QStringLiteral("sign-in-signed-out")));
  // The reason above is known locally and is checked without waiting. The buttons depend on the
  // service's answer, so they need a wait.
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("sign-in-line")); }));

  // Cancelled in the browser: no message, usable again.
  device->browser = [](QUrl) -> QCoro::Task<std::optional<QUrl>> { co_return std::nullopt; };
  service.route("POST /v1/auth/web/start", 200, R"({"attempt_id":"a","authorize_url":"https://example.com/a"})");
  click(QStringLiteral("sign-in-line"));
  // Both conditions are needed. The count shows that the request really reached the service, and
  // `busy` going false shows that the cancelled browser step has come to its end.
  ASSERT_TRUE(wait_until([&] { return !page_model()->property("busy").toBool() && service.count("POST /v1/auth/web/start") == 1; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(bar_text(), QString());
  EXPECT_TRUE(enabled(QStringLiteral("sign-in-line")));

  // An answer of the wrong shape: the account failure, and not busy.
  service.route("POST /v1/auth/web/start", 200, R"({"attempt":1})");
  // The service answers 200, but without the fields that the previous answer had. That has to end
  // as an ordinary "bad_answer" failure and must not leave the page busy forever.
  click(QStringLiteral("sign-in-line"));
  ASSERT_TRUE(wait_until([&] { return !bar_text().isEmpty(); }));
  EXPECT_EQ(bar_text(), accountErrorText(QStringLiteral("bad_answer")));
  EXPECT_FALSE(page_model()->property("busy").toBool());
}

// The display name is empty on purpose, which makes the screen fall back to a sign-in label. With
// `has_photo` false there is nothing to remove until a test uploads a picture.
const QByteArray kAccount = R"({"account_id":"a1","display_name":"","is_staff":false,"show_photo":true,
  "has_photo":false,"identities":[{"method":"email","label":"nok@example.com"},{"method":"line","label":""}]})";

// Three kinds of card: this computer, an iOS device that reports a password although it cannot be
// remoted, and a Windows one without a device key. The names and ids also serve the notice tests,
// which expect "phone" and "old" to appear as "Phone" and "Old".
const QByteArray kDevices = R"({"devices":[
  {"device_id":"here","name":"Desk","platform":"linux","last_active_at":"2026-12-15T09:30:00Z","this_device":true},
  {"device_id":"phone","name":"Phone","platform":"ios","last_active_at":"2026-12-15T09:30:00Z","device_key":"AAEC","unattended":"password"},
  {"device_id":"old","name":"Old","platform":"windows","last_active_at":"2026-12-15T09:30:00Z"}]})";

// Asking for the history section lets a test see which section the page opens on, since history is
// not something it could confuse with the profile.
constexpr const char* kAccountPage =
    "AccountScreen { session: scene.session; myDevices: scene.myDevices; unattended: scene.unattended; "
    "section: \"history\" }";

TEST_F(Screens, AccountScreenKeepsTheSectionAcrossWidths) {
  service.route("GET /v1/me", 200, kAccount);
  service.route("GET /v1/me/devices", 200, kDevices);
  service.route("GET /v1/me/unattended-entries", 200, R"({"entries":[]})");
  sign_in();
  show(kAccountPage, {900, 800});
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("entry-history-empty")); }));
  EXPECT_EQ(text_of(QStringLiteral("account-section-title")), QStringLiteral("Entry history"));
  // The name falls back to the first way to sign in.
  EXPECT_EQ(text_of(QStringLiteral("account-section-detail-profile")), QStringLiteral("nok@example.com"));
  // The device count comes from MyDevices and not from the account answer, so the list has to be
  // loaded before "3 devices" can be expected.
  await_task(devices->refresh());
  EXPECT_EQ(text_of(QStringLiteral("account-section-detail-devices")), QStringLiteral("3 devices"));
  EXPECT_EQ(text_of(QStringLiteral("account-section-detail-unattended")), QStringLiteral("Off"));

  click(QStringLiteral("account-section-devices"));
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("my-device-phone")); }));
  // Going from 900 to 600 wide leaves the list of sections alone on the page; the open section is
  // hidden and not pushed on top. Going back to 900 must show "My devices" again, not the
  // "history" the page was opened with, which proves that the choice was kept.
  resize({600, 800});
  EXPECT_FALSE(shown(QStringLiteral("account-section-title")));
  EXPECT_FALSE(shown(QStringLiteral("my-device-phone")));
  EXPECT_TRUE(shown(QStringLiteral("account-section-devices")));
  resize({900, 800});
  EXPECT_EQ(text_of(QStringLiteral("account-section-title")), QStringLiteral("My devices"));
  EXPECT_TRUE(wait_until([&] { return shown(QStringLiteral("my-device-phone")); }));
}

TEST_F(Screens, AccountOpenedNarrowOnHistoryPushesIt) {
  service.route("GET /v1/me", 200, kAccount);
  service.route("GET /v1/me/unattended-entries", 200, R"({"entries":[]})");
  sign_in();
  show(kAccountPage, {500, 800});
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("account-page-history")); }));
  // The section list is at depth 1 and the history page lies on top of it, so going back leads to
  // the list. This differs from narrowing a page that was opened wide, which ends on the list
  // itself.
  EXPECT_EQ(item(QStringLiteral("stack"))->property("depth").toInt(), 2);
}

TEST_F(Screens, DeleteAccountAsksFirstAndAFailureLeavesTheScreenUsable) {
  service.route("GET /v1/me", 200, kAccount);
  sign_in();
  show("AccountScreen { session: scene.session; myDevices: scene.myDevices; unattended: scene.unattended }",
       {900, 800});
  click(QStringLiteral("account-delete"));
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("account-delete-confirm")); }));
  click(QStringLiteral("account-dialog-cancel"));
  // The dialog must be gone before it is opened again below, or the next wait would be satisfied
  // by the old one.
  ASSERT_TRUE(wait_until([&] { return !shown(QStringLiteral("account-delete-confirm")); }));
  EXPECT_EQ(service.count("DELETE /v1/me"), 0);

  service.route("DELETE /v1/me", 500, R"({"code":"server"})");
  click(QStringLiteral("account-delete"));
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("account-delete-confirm")); }));
  click(QStringLiteral("account-delete-confirm"));
  ASSERT_TRUE(wait_until([&] { return !bar_text().isEmpty(); }));
  EXPECT_EQ(service.count("DELETE /v1/me"), 1);
  EXPECT_TRUE(enabled(QStringLiteral("account-delete")));
  EXPECT_TRUE(enabled(QStringLiteral("account-sign-out")));
  // A failed deletion must not end the session; the user is still signed in and can try again.
  EXPECT_TRUE(session.signedIn());
}

TEST_F(Screens, DeviceCardsAndTheSignOutDialog) {
  service.route("GET /v1/me/devices", 200, kDevices);
  sign_in();
  show("MyDevicesList { width: 500; myDevices: scene.myDevices; "
       "asker: FakeAsker {} }");
  // "old" is the last device in the list, so the cards before it can be expected once it shows.
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("my-device-old")); }));
  EXPECT_TRUE(shown(QStringLiteral("my-device-here")));
  // iOS: cannot be remoted, no password tag, no ask buttons.
  EXPECT_TRUE(text_of(QStringLiteral("my-device-status-phone")).endsWith(QStringLiteral(" · Cannot be remoted")));
  EXPECT_FALSE(shown(QStringLiteral("my-device-password-phone")));
  EXPECT_FALSE(shown(QStringLiteral("my-device-enter-phone")));
  // Offline: last active, no ask buttons, still a menu.
  EXPECT_TRUE(text_of(QStringLiteral("my-device-status-old")).startsWith(QStringLiteral("Last active ")));
  EXPECT_FALSE(shown(QStringLiteral("my-device-ask-old")));
  EXPECT_TRUE(shown(QStringLiteral("my-device-menu-old")));

  // Renaming to the same name sends nothing.
  auto* list = qobject_cast<MyDevicesListModel*>(qvariant_cast<QObject*>(item(QStringLiteral("my-devices-list"))->property("model")));
  // The blanks around the name are removed before comparing, so " Old " counts as unchanged.
  list->rename(QStringLiteral("old"), QStringLiteral(" Old "));
  QCoreApplication::processEvents();
  EXPECT_EQ(service.count("PUT /v1/me/devices/old/name"), 0);

  // Signing out asks first; a refusal shows its text and frees the menus.
  QMetaObject::invokeMethod(item(QStringLiteral("my-devices-list")), "signOut",
                            Q_ARG(QVariant, QVariant(QVariantMap{{"id", "old"}, {"name", "Old"}})));
  // Sending the sign-out needs the confirmation first. The failing route is set up after the
  // dialog has opened and before it is confirmed.
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("my-device-sign-out-confirm")); }));
  service.route("DELETE /v1/me/devices/old", 500, R"({"code":"server"})");
  click(QStringLiteral("my-device-sign-out-confirm"));
  // Nothing runs the event loop between the click and these two checks, so the model must mark
  // itself busy within the click. That closes the gap in which a second sign-out could be started.
  EXPECT_TRUE(list->signingOut());
  EXPECT_FALSE(enabled(QStringLiteral("my-device-menu-old")));
  ASSERT_TRUE(wait_until([&] { return !bar_text().isEmpty(); }));
  EXPECT_EQ(service.count("DELETE /v1/me/devices/old"), 1);
  // The busy state ends with the failure too. If it were cleared on success alone, the menus would
  // stay disabled after one refusal.
  EXPECT_FALSE(list->signingOut());
  EXPECT_TRUE(enabled(QStringLiteral("my-device-menu-old")));

  // The second column starts at 612 and the third at 924, so it takes 312 more. One less than the
  // limit, 611, still gives a single column, and beyond three the width is left unused: 5000 gives
  // 3 as well.
  EXPECT_EQ(MyDevicesListModel::columnsFor(611), 1);
  EXPECT_EQ(MyDevicesListModel::columnsFor(612), 2);
  EXPECT_EQ(MyDevicesListModel::columnsFor(924), 3);
  EXPECT_EQ(MyDevicesListModel::columnsFor(5000), 3);
}

// The first entry lasts from 09:30:00 to 09:31:01. That is 61 s, which rounds up to "2 min". It
// names no source device, so the title needs a substitute. The second has already been disowned,
// through `not_me_at`, and therefore must not offer "Not me" again.
const QByteArray kEntries = R"({"entries":[
  {"id":"e1","at":"2026-12-15T09:30:00Z","from_name":"","to_name":"Desk","outcome":"ended","ended_at":"2026-12-15T09:31:01Z"},
  {"id":"e2","at":"2026-12-15T09:00:00Z","from_name":"Phone","to_name":"Desk","outcome":"wrong_password","not_me_at":"2026-12-15T09:10:00Z"}]})";

TEST_F(Screens, HistoryDisownAndDeleteDialogs) {
  service.route("GET /v1/me/unattended-entries", 200, kEntries);
  sign_in();
  show("EntryHistorySection { width: 500; session: scene.session; myDevices: scene.myDevices }");
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("entry-e1")); }));
  EXPECT_TRUE(shown(QStringLiteral("entry-not-me-e1")));
  EXPECT_FALSE(shown(QStringLiteral("entry-not-me-e2")));
  EXPECT_TRUE(shown(QStringLiteral("entry-delete-e2")));
  // The rows are read from the model, as one text item on screen would not show title, line and
  // the `entered` flag separately.
  const QVariantList rows = item(QStringLiteral("entry-history"))->property("model").value<QObject*>()->property("entries").toList();
  EXPECT_EQ(rows[0].toMap()[QStringLiteral("title")].toString(), QStringLiteral("A device of the account → Desk"));
  EXPECT_TRUE(rows[0].toMap()[QStringLiteral("line")].toString().endsWith(QStringLiteral(" · Entered for 2 min")));
  EXPECT_TRUE(rows[0].toMap()[QStringLiteral("entered")].toBool());

  // "Not me": cancelling sends nothing; confirming disowns and reloads.
  click(QStringLiteral("entry-not-me-e1"));
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("entry-not-me-confirm")); }));
  click(QStringLiteral("account-dialog-cancel"));
  ASSERT_TRUE(wait_until([&] { return !shown(QStringLiteral("entry-not-me-confirm")); }));
  // The dialog has been opened and cancelled by now, so a count of 0 shows that opening it sends
  // nothing either.
  EXPECT_EQ(service.count("POST /v1/me/unattended-entries/e1/not-me"), 0);
  service.route("POST /v1/me/unattended-entries/e1/not-me", 204);
  service.route("GET /v1/me/devices", 200, kDevices);
  click(QStringLiteral("entry-not-me-e1"));
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("entry-not-me-confirm")); }));
  click(QStringLiteral("entry-not-me-confirm"));
  ASSERT_TRUE(wait_until([&] { return bar_text().startsWith(QStringLiteral("Done.")); }));
  // One load when the page opened and one after the disowning make 2. The reload has its own wait
  // because the message may show before the list is asked for again.
  EXPECT_TRUE(wait_until([&] { return service.count("GET /v1/me/unattended-entries") == 2; }));

  // Deleting needs six digits; a refused code shows in the dialog, emptied.
  click(QStringLiteral("entry-delete-all"));
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("entry-delete-code")); }));
  type_code(QStringLiteral("entry-delete-code"), QStringLiteral("12345"));
  // Here the sixth digit only enables the button. Unlike the sign-in code, a full code sends
  // nothing by itself, since deleting cannot be undone by typing again.
  EXPECT_FALSE(enabled(QStringLiteral("entry-delete-confirm")));
  type_code(QStringLiteral("entry-delete-code"), QStringLiteral("6"));
  EXPECT_TRUE(enabled(QStringLiteral("entry-delete-confirm")));
  service.route("POST /v1/me/unattended-entries/delete", 403, R"({"code":"totp_wrong"})");
  click(QStringLiteral("entry-delete-confirm"));
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("entry-delete-error")); }));
  EXPECT_EQ(text_of(QStringLiteral("entry-delete-error")), accountErrorText(QStringLiteral("totp_wrong")));
  EXPECT_EQ(text_of(QStringLiteral("entry-delete-code")), QString());
  // "Delete all" names no entries: the body has no "ids" at all, which is how this request differs
  // from deleting chosen entries.
  EXPECT_FALSE(service.last("POST /v1/me/unattended-entries/delete")->body.contains("ids"));
}

TEST_F(Screens, EntryNoticeBannerShowsTheLatestNoticeUntilItIsDealtWith) {
  service.route("GET /v1/me/devices", 200, kDevices);
  // The watch must be in place before devices->start(), which is when the fixture's lambda passes
  // it on. The refresh afterwards loads the names that the banner's text uses.
  watch = std::make_shared<testing::FakeWatch>();
  sign_in();
  devices->start();
  await_task(devices->refresh());
  show("Column { width: 500; property int opened: 0\n"
       " EntryNoticeBanner { objectName: \"banner\"; width: 500; myDevices: scene.myDevices;"
       " onHistoryWanted: parent.opened++ } }");
  QQuickItem* banner = item(QStringLiteral("banner"));
  // The column around the banner counts how often the history was asked for. The count lets the
  // test check both that it happens and that disowning does not cause it.
  const auto opened = [&] { return banner->parentItem()->property("opened").toInt(); };
  const auto noticed = [&](const char* id, OwnNotice kind) {
    // The serial is read before the push and compared after it. Comparing ids would not do, as
    // "e4" is sent twice below and its second notice would look like the first. With no notice
    // yet, 0 stands in for the serial.
    const quint64 before = devices->notice() ? devices->notice()->serial : 0;
    watch->push(OwnDeviceNoticed{QString::fromLatin1(id), kind, QStringLiteral("phone"), QStringLiteral("old")});
    EXPECT_TRUE(wait_until([&] { return devices->notice() && devices->notice()->serial != before; })) << id;
    QCoreApplication::processEvents();
  };
  // No notice: the banner takes no room.
  EXPECT_FALSE(shown(QStringLiteral("entry-notice")));
  EXPECT_EQ(banner->implicitHeight(), 0);

  struct Case {
    const char* id;
    OwnNotice kind;
    const char* title;
    bool not_me;
  };
  // The last kind reports that somebody has already pressed "Not me", so it is the one that must
  // not offer the button.
  const Case cases[] = {
      {"e1", OwnNotice::entered, "A device was entered without approval", true},
      {"e2", OwnNotice::locked, "Too many wrong passwords", true},
      {"e3", OwnNotice::totpLocked, "Too many wrong authenticator codes", true},
      {"e4", OwnNotice::notMe, "Someone pressed \"Not me\"", false},
  };
  // None of these notices is closed before the next arrives, so each one has to replace the one on
  // show.
  for (const Case& c : cases) {
    noticed(c.id, c.kind);
    ASSERT_TRUE(shown(QStringLiteral("entry-notice"))) << c.id;
    EXPECT_EQ(text_of(QStringLiteral("entry-notice-title")), QString::fromUtf8(c.title));
    EXPECT_EQ(shown(QStringLiteral("entry-notice-not-me")), c.not_me) << c.id;
    EXPECT_TRUE(shown(QStringLiteral("entry-notice-history")));
    EXPECT_GT(banner->implicitHeight(), item(QStringLiteral("entry-notice"))->height());  // the gap below
  }
  // The notice carries the ids "phone" and "old"; the text shows the names from the device list.
  // This checks the last case of the loop, "e4".
  EXPECT_EQ(text_of(QStringLiteral("entry-notice-body")),
            QStringLiteral("Phone was signed out and Old no longer lets devices in without approval"));

  // Closed: gone; the next notice, even about the same entry, shows again.
  click(QStringLiteral("entry-notice-close"));
  EXPECT_FALSE(shown(QStringLiteral("entry-notice")));
  // Closing must clear the notice in MyDevices as well. If the banner merely hid itself, another
  // page bound to the same object would show it again.
  EXPECT_FALSE(devices->notice());
  noticed("e4", OwnNotice::notMe);
  EXPECT_TRUE(shown(QStringLiteral("entry-notice")));
  // "See history": gone, and the page is asked to open the history.
  click(QStringLiteral("entry-notice-history"));
  EXPECT_FALSE(shown(QStringLiteral("entry-notice")));
  EXPECT_EQ(opened(), 1);

  // "Not me": asked first; a refusal keeps the notice and says why.
  noticed("e5", OwnNotice::entered);
  click(QStringLiteral("entry-notice-not-me"));
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("entry-not-me-confirm")); }));
  service.route("POST /v1/me/unattended-entries/e5/not-me", 403, R"({"code":"forbidden"})");
  click(QStringLiteral("entry-not-me-confirm"));
  ASSERT_TRUE(wait_until([&] { return !bar_text().isEmpty(); }));
  // The bar has stayed empty until now, so the text that appears can only come from this refusal.
  EXPECT_EQ(bar_text(), accountErrorText(QStringLiteral("forbidden")));
  EXPECT_TRUE(shown(QStringLiteral("entry-notice")));
  // Disowned: the notice goes through the model, with the 10-second message.
  service.route("POST /v1/me/unattended-entries/e5/not-me", 204);
  click(QStringLiteral("entry-notice-not-me"));
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("entry-not-me-confirm")); }));
  click(QStringLiteral("entry-not-me-confirm"));
  ASSERT_TRUE(wait_until([&] { return !shown(QStringLiteral("entry-notice")); }));
  EXPECT_TRUE(bar_text().startsWith(QStringLiteral("Done.")));
  // One refused and one accepted request make 2. The notice survived the first and went with the
  // second.
  EXPECT_EQ(service.count("POST /v1/me/unattended-entries/e5/not-me"), 2);
  EXPECT_EQ(opened(), 1);
}

TEST_F(Screens, HistoryReloadsForEachNewNoticeAndShowsAnEndedEntryAsEntered) {
  service.route("GET /v1/me/devices", 200, kDevices);
  service.route("GET /v1/me/unattended-entries", 200, kEntries);
  watch = std::make_shared<testing::FakeWatch>();
  sign_in();
  devices->start();
  await_task(devices->refresh());
  show("EntryHistorySection { width: 500; session: scene.session; myDevices: scene.myDevices }");
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("entry-e1")); }));
  // The service's "ended" report keeps the entry entered, with its length.
  const QVariantMap ended =
      item(QStringLiteral("entry-history"))->property("model").value<QObject*>()->property("entries").toList()[0].toMap();
  EXPECT_TRUE(ended[QStringLiteral("entered")].toBool());
  EXPECT_TRUE(ended[QStringLiteral("line")].toString().endsWith(QStringLiteral(" · Entered for 2 min")));

  // Two notices about one entry are two reloads: told apart by identity.
  for (OwnNotice kind : {OwnNotice::entered, OwnNotice::notMe}) {
    // The count is taken anew in each round and must rise by one. The two notices carry the same
    // entry id, so a page that compared ids would miss the second and the wait would run out.
    const int lists = service.count("GET /v1/me/unattended-entries");
    watch->push(OwnDeviceNoticed{QStringLiteral("e7"), kind, QStringLiteral("phone"), QStringLiteral("old")});
    EXPECT_TRUE(wait_until([&] { return service.count("GET /v1/me/unattended-entries") == lists + 1; }));
  }
}

TEST_F(Screens, DisowningStillAdvisesWhenTheHistoryClosedMeanwhile) {
  service.route("GET /v1/me/unattended-entries", 200, kEntries);
  service.route("GET /v1/me/devices", 200, kDevices);
  service.route("POST /v1/me/unattended-entries/e1/not-me", 204);
  sign_in();
  show("EntryHistorySection { width: 500; session: scene.session; myDevices: scene.myDevices }");
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("entry-not-me-e1")); }));
  click(QStringLiteral("entry-not-me-e1"));
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("entry-not-me-confirm")); }));
  // Clicking returns without running the event loop, so the service's answer cannot have been
  // handled when the page is removed just below.
  click(QStringLiteral("entry-not-me-confirm"));
  // The page goes before the service answers.
  QQmlExpression close(QQmlEngine::contextForObject(root.get()), root.get(), QStringLiteral("stack.clear()"));
  close.evaluate();
  ASSERT_FALSE(close.hasError()) << close.error().toString().toStdString();
  // The section must really be destroyed for this test to mean anything; a hidden one could still
  // receive the answer.
  EXPECT_FALSE(item(QStringLiteral("entry-history")));
  // The message travels from MyDevices through Messages to the bar, as the fixture connects them.
  // No part of that path belongs to the page, so it works after the page has gone.
  ASSERT_TRUE(wait_until([&] { return bar_text().startsWith(QStringLiteral("Done.")); }));
  EXPECT_EQ(service.count("POST /v1/me/unattended-entries/e1/not-me"), 1);
}

// The same picture is encoded afresh at each call, and the tests compare the uploaded and kept
// bytes with a new call. Size, colour, format and quality must therefore stay fixed, so that
// repeated calls give equal bytes.
QByteArray small_jpeg() {
  QImage image(128, 128, QImage::Format_RGB32);
  image.fill(QColor(40, 90, 200));
  QByteArray jpeg;
  QBuffer out(&jpeg);
  out.open(QIODevice::WriteOnly);
  image.save(&out, "JPEG", 80);
  return jpeg;
}

// The picture service's pick as a test drives it: what the next pick gives.
struct ScriptedPick {
  enum class Then { photo, cancel, not_a_picture, too_large };
  Then then = Then::photo;
  // Counted before the outcome is decided, so a test can wait for the pick even when it is
  // cancelled and leaves no other trace.
  int picks = 0;
  // Cancelling is an empty result, while the two refusals are exceptions that reach whoever awaits
  // the task. As a member coroutine it uses `this` while it runs, so the object has to outlive the
  // task; the test's shared pointer sees to that.
  QCoro::Task<std::optional<QByteArray>> pick() {
    ++picks;
    switch (then) {
      case Then::photo: co_return small_jpeg();
      case Then::cancel: co_return std::nullopt;
      case Then::not_a_picture: throw NotAPicture();
      case Then::too_large: throw PhotoTooLarge();
    }
    co_return std::nullopt;
  }
};

TEST_F(Screens, PhotoPickUploadsWhatItGivesAndSaysWhyItRefused) {
  service.route("GET /v1/me", 200, kAccount);
  service.route("PUT /v1/me/photo", 204);
  sign_in();
  auto scripted = std::make_shared<ScriptedPick>();
  // The hook is shared by the whole program and holds its own share of the script. The fixture's
  // destructor puts an empty one back, so later tests do not get this pick.
  setPhotoPick([scripted] { return scripted->pick(); });
  show("AccountScreen { session: scene.session; myDevices: scene.myDevices; unattended: scene.unattended }",
       {900, 800});
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("account-pick-photo")); }));
  EXPECT_FALSE(shown(QStringLiteral("account-remove-photo")));

  struct Case {
    ScriptedPick::Then then;
    const char* said;
  };
  const Case refusals[] = {
      {ScriptedPick::Then::cancel, ""},
      {ScriptedPick::Then::not_a_picture, "That file is not a picture Nivor can read."},
      {ScriptedPick::Then::too_large, "That picture file is too large. Choose one under 40 MB."},
  };
  // The bar keeps its text between cases. Without clearing it, the wait for a message would be met
  // by the previous one.
  const auto clear_bar = [&] { root->findChild<QQuickItem*>(QStringLiteral("message-bar"))->setProperty("text", QString()); };
  for (const Case& c : refusals) {
    clear_bar();
    scripted->then = c.then;
    const int picks = scripted->picks;
    click(QStringLiteral("account-pick-photo"));
    // A cancelled pick gives no message to wait for, so the rise in the pick count is the sign
    // that the click arrived. Events are then processed once more before the bar is checked, so
    // that a message shown by mistake has a chance to appear.
    ASSERT_TRUE(wait_until([&] { return scripted->picks == picks + 1; }));
    if (*c.said != 0) {
      ASSERT_TRUE(wait_until([&] { return !bar_text().isEmpty(); }));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(bar_text(), QString::fromUtf8(c.said));
  }
  EXPECT_EQ(service.count("PUT /v1/me/photo"), 0);
  // None of the three outcomes may reach the service or leave a picture in the session.
  EXPECT_FALSE(session.photo());

  scripted->then = ScriptedPick::Then::photo;
  clear_bar();
  click(QStringLiteral("account-pick-photo"));
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("account-remove-photo")); }));
  EXPECT_EQ(service.count("PUT /v1/me/photo"), 1);
  // The picture travels as base64 inside the body, and its bytes are those the pick gave, without
  // being encoded again on the way.
  EXPECT_TRUE(service.last("PUT /v1/me/photo")->body.contains(small_jpeg().toBase64()));
  EXPECT_EQ(bar_text(), QString());

  // A refused upload keeps the photo as it was and says why.
  service.route("PUT /v1/me/photo", 413, R"({"code":"too_large"})");
  click(QStringLiteral("account-pick-photo"));
  // Wait for the second upload first: the earlier one succeeded without a message, so the bar is
  // empty and the next text belongs to this refusal.
  ASSERT_TRUE(wait_until([&] { return service.count("PUT /v1/me/photo") == 2; }));
  ASSERT_TRUE(wait_until([&] { return !bar_text().isEmpty(); }));
  EXPECT_EQ(bar_text(), accountErrorText(QStringLiteral("too_large")));
  EXPECT_EQ(*session.photo(), small_jpeg());
}

TEST_F(Screens, TurningOnThroughTheOwnerCheckAndClosingTheSetupLeavesItOff) {
  sign_in();
  show("Page { UnattendedSection { width: 500; unattended: scene.unattended } }");
  ASSERT_TRUE(shown(QStringLiteral("unattended-switch")));
  EXPECT_FALSE(shown(QStringLiteral("unattended-clipboard")));
  // The signal is emitted directly with the value the user asked for. The switch is not moved by
  // the test, so the checks on `checked` below concern what the section itself makes of it.
  QMetaObject::invokeMethod(item(QStringLiteral("unattended-switch")), "flipped", Q_ARG(bool, true));
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("unattended-setup-screen")); }));
  // Nothing has been typed and the service reports no authenticator, so there is nothing to save
  // yet.
  EXPECT_FALSE(enabled(QStringLiteral("unattended-save")));
  // Back without saving: off, and the switch usable again.
  QQmlExpression back(QQmlEngine::contextForObject(root.get()), root.get(), QStringLiteral("stack.pop()"));
  back.evaluate();
  EXPECT_FALSE(back.hasError()) << back.error().toString().toStdString();
  // Leaving the setup page has to release the switch. If the section went on waiting for a result,
  // the switch would stay disabled.
  ASSERT_TRUE(wait_until([&] { return enabled(QStringLiteral("unattended-switch")); }));
  EXPECT_FALSE(item(QStringLiteral("unattended-switch"))->property("checked").toBool());
  EXPECT_EQ(unattended->state(), UnattendedState::off);
}

// The app comes back to the foreground, as Qt reports it to the screens.
void back_to_foreground() {
  // The signal is emitted by hand because no real change of focus happens offscreen. Code
  // connected to the signal reacts; the value of applicationState() itself is not changed by this.
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  QCoreApplication::processEvents();
}

TEST_F(Screens, SetupWaitsForWhatThisSessionAllowsAndShowsHowReadyTheComputerIs) {
  // The authenticator is reported as set up and both password fields get the same good password
  // below, so the missing control permission is the one thing left that blocks saving.
  service.route("GET /v1/me/unattended-totp", 200, R"({"enrolled":true})");
  store->permissions = {.screen_recording = true, .control = false, .control_problem = QStringLiteral("noXtest")};
  // One item of each state: not ready, ready and unknown. The checks below expect "unknown" to be
  // treated like "not ready", with help and a button.
  store->readiness = {{ReadinessItem::automatic_sign_in, ReadinessState::not_ready},
                      {ReadinessItem::disk_encryption_off, ReadinessState::ready},
                      {ReadinessItem::start_after_power_loss, ReadinessState::unknown}};
  // The fake can open settings for this item alone. Trying the one for power loss therefore fails,
  // which the test needs further down.
  store->openable = {ReadinessItem::automatic_sign_in};
  sign_in();
  show("UnattendedSetupScreen { unattended: scene.unattended }", {520, 2000});
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("unattended-readiness-startAfterPowerLoss")); }));
  ASSERT_TRUE(wait_until([&] { return page_model()->property("totpEnrolled").toString() == QLatin1String("yes"); }));
  item(QStringLiteral("unattended-secret"))->setProperty("text", QStringLiteral("Kettle-Harbour-9"));
  item(QStringLiteral("unattended-again"))->setProperty("text", QStringLiteral("Kettle-Harbour-9"));
  QCoreApplication::processEvents();

  // Control is not ready: no saving, what is missing and what to do, and no
  // "Allow", as no settings window helps here.
  EXPECT_FALSE(enabled(QStringLiteral("unattended-save")));
  // Rows repeat the same child names, so searching the whole window could find another row's
  // child. This looks inside one row and returns the child only if it is visible. A missing row is
  // reported as a failure, so that a null result for a child is not mistaken for a correct
  // absence.
  const auto in = [&](const char* row, const char* name) -> QQuickItem* {
    QQuickItem* parent = item(QString::fromLatin1(row));
    if (parent == nullptr) {
      ADD_FAILURE() << "no " << row;
      return nullptr;
    }
    QQuickItem* found = find_item(parent, QString::fromLatin1(name));
    return found != nullptr && found->isVisible() ? found : nullptr;
  };
  // ASSERT is needed here because the next line uses the pointer.
  ASSERT_TRUE(in("unattended-permission-control", "unattended-permission-problem"));
  EXPECT_EQ(in("unattended-permission-control", "unattended-permission-problem")->property("text").toString(),
            QStringLiteral("The X display has no XTEST, which Nivor needs to use the mouse and keyboard."));
  EXPECT_FALSE(in("unattended-permission-screen", "unattended-permission-problem"));
  EXPECT_TRUE(shown(QStringLiteral("unattended-permission-fix")));
  EXPECT_FALSE(in("unattended-permission-control", "unattended-permission-allow"));

  // A ready row says so and nothing more; the others give their help and
  // "Open settings".
  struct Row {
    const char* key;
    bool help, open;
  };
  for (const Row& r : {Row{"unattended-readiness-automaticSignIn", true, true},
                       Row{"unattended-readiness-diskEncryptionOff", false, false},
                       Row{"unattended-readiness-startAfterPowerLoss", true, true}}) {
    EXPECT_EQ(in(r.key, "unattended-readiness-help") != nullptr, r.help) << r.key;
    EXPECT_EQ(in(r.key, "unattended-readiness-open") != nullptr, r.open) << r.key;
  }
  // Nothing on this desktop opens the firmware: the row keeps its help text.
  const int reads = store->readiness_reads;
  // The button is offered before it is known whether it can work. A failed attempt removes it, and
  // the help text stays as the remaining way forward.
  QMetaObject::invokeMethod(in("unattended-readiness-startAfterPowerLoss", "unattended-readiness-open"), "clicked");
  // Each attempt to open settings reads the readiness again, whether it worked or not. The counts
  // go from `reads` to +1 here, +2 after the sign-in settings and +3 after the explicit check.
  ASSERT_TRUE(wait_until([&] { return store->readiness_reads == reads + 1; }));
  EXPECT_EQ(store->opened, QList<ReadinessItem>{ReadinessItem::start_after_power_loss});
  EXPECT_FALSE(in("unattended-readiness-startAfterPowerLoss", "unattended-readiness-open"));
  EXPECT_TRUE(in("unattended-readiness-startAfterPowerLoss", "unattended-readiness-help"));
  // Automatic sign-in opens, and stays offered.
  QMetaObject::invokeMethod(in("unattended-readiness-automaticSignIn", "unattended-readiness-open"), "clicked");
  ASSERT_TRUE(wait_until([&] { return store->readiness_reads == reads + 2; }));
  EXPECT_TRUE(in("unattended-readiness-automaticSignIn", "unattended-readiness-open"));
  click(QStringLiteral("unattended-readiness-again"));
  EXPECT_TRUE(wait_until([&] { return store->readiness_reads == reads + 3; }));

  // Fixed meanwhile, and back in the app: both cards read again.
  store->permissions = {.screen_recording = true, .control = true};
  // Index 0 is automatic_sign_in, the first item set above. Changing the store alone does nothing
  // on screen; the page has to read it again.
  store->readiness[0].state = ReadinessState::ready;
  back_to_foreground();
  // Saving becomes possible without typing again, which shows that the password fields kept their
  // text while the permissions were read anew.
  ASSERT_TRUE(wait_until([&] { return enabled(QStringLiteral("unattended-save")); }));
  EXPECT_FALSE(shown(QStringLiteral("unattended-permission-fix")));
  EXPECT_FALSE(in("unattended-readiness-automaticSignIn", "unattended-readiness-help"));
}

// At the window's first size, 1024 x 700, and narrow, "Turn on" is in sight
// without scrolling however long the body grows above it: the
// authenticator to set up first, or the readiness card.
TEST_F(Screens, TurnOnIsInSightHoweverLongThePasswordPage) {
  struct Case {
    const char* what;
    QSize size;
    bool enrolled;
    bool readiness;
  };
  // The first and last cases have the authenticator still to be set up, the second has it done.
  // Between them the page is made long in different ways, at the wide and the narrow size.
  const Case cases[] = {
      {"the authenticator to set up first", {1024, 700}, false, false},
      {"set up, with the readiness card", {1024, 700}, true, true},
      {"narrow, the authenticator to set up first", {520, 700}, false, true},
  };
  sign_in();
  for (const Case& c : cases) {
    service.route("GET /v1/me/unattended-totp", 200, c.enrolled ? R"({"enrolled":true})" : R"({"enrolled":false})");
    // The store lives through all the cases, so the items of the case before are removed before
    // the page is created.
    store->readiness.clear();
    if (c.readiness) {
      store->readiness = {{ReadinessItem::automatic_sign_in, ReadinessState::not_ready},
                          {ReadinessItem::disk_encryption_off, ReadinessState::ready},
                          {ReadinessItem::start_after_power_loss, ReadinessState::unknown}};
    }
    root.reset();
    show("UnattendedSetupScreen { unattended: scene.unattended }", c.size);
    // Save may already show while requests are still running, and an answer could then lengthen
    // the page. The position is worth measuring only after those answers are in.
    ASSERT_TRUE(wait_until([&] { return api.inFlight() == 0 && shown(QStringLiteral("unattended-save")); })) << c.what;
    ASSERT_TRUE(wait_until([&] {
      return page_model()->property("totpEnrolled").toString() == QLatin1String(c.enrolled ? "yes" : "no");
    })) << c.what;
    if (c.readiness) {
      ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("unattended-readiness")); })) << c.what;
    }
    QCoreApplication::processEvents();
    QQuickItem* save = item(QStringLiteral("unattended-save"));
    // shown() is not enough here, since an item below the window's edge still counts as visible.
    // in_sight() judges by position, and the failure text gives that position.
    EXPECT_TRUE(testing::in_sight(save)) << c.what << ": at " << testing::scene_rect(save).y();
    // The body scrolls above the actions, never under them.
    QQuickItem* secret = item(QStringLiteral("unattended-secret"));
    // On a long page the password field may itself be scrolled out of sight. Then there is no
    // overlap to check and the comparison is skipped.
    if (testing::in_sight(secret)) {
      EXPECT_LE(testing::scene_rect(secret).bottom(), testing::scene_rect(save).top()) << c.what;
    }
  }
}

TEST_F(Screens, TheSectionWarnsWhileEntryIsOnAndTheSessionCannotTakeInput) {
  service.route("GET /v1/me/devices", 200, kDevices);
  store->permissions = {.screen_recording = false, .control = false, .screen_problem = QStringLiteral("wayland"),
                        .control_problem = QStringLiteral("wayland")};
  sign_in();
  show("Page { UnattendedSection { width: 500; unattended: scene.unattended } }", {520, 1600});
  // Until the permissions have been read, the warning would be absent in any case. Waiting for the
  // first read makes its absence mean that entry being off is the reason.
  ASSERT_TRUE(wait_until([&] { return store->permission_reads > 0; }));
  QCoreApplication::processEvents();
  // Off: nothing to warn about.
  EXPECT_FALSE(shown(QStringLiteral("unattended-permissions-missing")));
  EXPECT_FALSE(shown(QStringLiteral("unattended-permissions")));

  store->state = UnattendedState::on;
  // Setting the store's state changes nothing by itself; start() makes the model take it over, and
  // the section then follows the model.
  await_task(unattended->start());
  ASSERT_TRUE(wait_until([&] { return shown(QStringLiteral("unattended-permissions-missing")); }));
  EXPECT_TRUE(shown(QStringLiteral("unattended-permissions")));

  // Logged in again with X11 and back in the app: both go.
  store->permissions = {.screen_recording = true, .control = true};
  // The count is taken just before the app returns to the foreground, so a higher one afterwards
  // proves a new read and not an earlier one.
  const int reads = store->permission_reads;
  back_to_foreground();
  ASSERT_TRUE(wait_until([&] { return store->permission_reads > reads; }));
  ASSERT_TRUE(wait_until([&] { return !shown(QStringLiteral("unattended-permissions-missing")); }));
  EXPECT_FALSE(shown(QStringLiteral("unattended-permissions")));
}

TEST_F(Screens, TheAuthenticatorCardShowsWhatWasJustEnrolledWithoutAskingAgain) {
  service.route("GET /v1/me/devices", 200, kDevices);
  service.route("PUT /v1/me/devices/this/unattended", 204);
  service.route("POST /v1/me/unattended-totp/confirm", 204);
  sign_in();
  struct Case {
    const char* why;
    // The action is stored as a function so that it runs after the page has been shown. The test
    // is about an open page that learns of the change.
    std::function<QCoro::Task<void>()> enrol;
  };
  const Case cases[] = {
      // The setup page's own card confirmed a code.
      {"confirmed elsewhere", [&] { return unattended->confirmTotp(QStringLiteral("123456")); }},
      // The setup page saved: the service turns entry on only with an authenticator.
      {"turned on", [&] { return unattended->turnOn(QStringLiteral("Kettle-Harbour-9"), {}); }},
  };
  for (const Case& c : cases) {
    // The service goes on answering "enrolled": false, the fixture's default. A page made anew
    // asks it and starts at "Not set up", so the first case's result does not carry into the
    // second.
    root.reset();
    show("Page { UnattendedSection { width: 500; unattended: scene.unattended } }", {520, 1600});
    ASSERT_TRUE(wait_until([&] {
      return shown(QStringLiteral("unattended-totp-status")) &&
             text_of(QStringLiteral("unattended-totp-status")) == QLatin1String("Not set up");
    })) << c.why;
    const int reads = service.count("GET /v1/me/unattended-totp");
    await_task(c.enrol());
    QCoreApplication::processEvents();
    EXPECT_EQ(text_of(QStringLiteral("unattended-totp-status")), QStringLiteral("Set up")) << c.why;
    EXPECT_FALSE(shown(QStringLiteral("unattended-totp-set-up"))) << c.why;
    // The number of reads must not change. Another request would also bring back the old "false"
    // and undo the "Set up" on the card, so the card has to take the news from the model.
    EXPECT_EQ(service.count("GET /v1/me/unattended-totp"), reads) << c.why;
  }
  EXPECT_EQ(unattended->state(), UnattendedState::on);
}

}  // namespace
}  // namespace nivor::ui::account_screens_test
