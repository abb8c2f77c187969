// The account session over the real client and a scripted service: the
// stored record, the shared refresh, the signed-out codes and both sign-ins.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QUrlQuery>

#include "account/account_session.h"
#include "account/unattended.h"
#include "fake_account_service.h"
#include "fakes.h"
#include "task_wait.h"
#include "ui_main.h"

namespace nivor::ui {
namespace {

using testing::await_task;
using testing::failure_of;
using testing::FakeAccountService;
using testing::FakeSignInDevice;
using testing::token_answer;
using namespace std::chrono_literals;

// Builds the text of a stored session record whose access token runs out `in` from now; the
// refresh token is "r0" throughout. `device_key_json` goes in unquoted and unchecked, so a caller
// can pass an object, an object with bad contents, or a bare 7 to get a member of the wrong type.
QString record(const QString& access, std::chrono::seconds in, const QString& device_key_json = {}) {
  // The literal leaves its brace open so that a device key can still be added; the return closes
  // it. With access "a" and no key the text ends in "refresh_token":"r0"}.
  QString text = QStringLiteral(R"({"access_token":"%1","access_expires_at":"%2","refresh_token":"r0")")
                     .arg(access, format_instant(now_instant() + in));
  if (!device_key_json.isEmpty()) text += QStringLiteral(",\"device_key\":") + device_key_json;
  return text + QLatin1Char('}');
}

// Both halves are valid Base64, which is what loading needs; compare the "%%%" key below, which
// makes the whole record unusable.
const QString kKey = QStringLiteral(R"({"private":"cHJpdmF0ZQ==","public":"cHVibGlj"})");

// Runs a real AccountSession and HttpAccountApi against the scripted service, with the device side
// faked. `device` is shared with the fake that the session owns, so a test can script the device
// and read what was stored while the session holds it. The members' order matters: the session is
// declared last and so goes first, before the api it was built on, and the api goes before `http`.
class AccountSessionModel : public ::testing::Test {
 protected:
  // Puts `stored` on the current device, replaces the session and loads it. The previous session
  // is destroyed here, so references from an earlier call must not be used afterwards. The device
  // state is not reset: its counters run on unless the test assigns a new State first.
  AccountSession& make(std::optional<QString> stored = std::nullopt) {
    device->secret = std::move(stored);
    session = std::make_unique<AccountSession>(api, std::make_unique<FakeSignInDevice>(device));
    // Waits for loading to end, so a test starts from a settled signed-in or signed-out state.
    await_task(session->load());
    return *session;
  }

  // Lets requests still under way finish before the session, the api and the service are
  // destroyed; a test may end without having awaited each of them.
  void TearDown() override { testing::wait_until([&] { return api.inFlight() == 0; }); }

  QNetworkAccessManager http;
  FakeAccountService service;
  HttpAccountApi api{http, service.base()};
  std::shared_ptr<FakeSignInDevice::State> device = std::make_shared<FakeSignInDevice::State>();
  std::unique_ptr<AccountSession> session;
};

// A record counts only if it parses, has a refresh token and has no broken key. A missing key, or
// a key member that is not an object, is repaired by making a new one, whereas an object with
// undecodable contents leaves the session signed out.
TEST_F(AccountSessionModel, LoadsTheStoredRecord) {
  struct Case {
    const char* what;
    std::optional<QString> stored;
    bool signed_in;
    int keys_made;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, false, 0},
      {"not JSON", QStringLiteral("{"), false, 0},
      {"no refresh token", QStringLiteral(R"({"access_token":"a","access_expires_at":"2030-01-01T00:00:00Z"})"),
       false, 0},
      {"a key that is no Base64", record("a", 3600s, R"({"private":"%%%","public":"cHVibGlj"})"), false, 0},
      {"with its key", record("a", 3600s, kKey), true, 0},
      {"without a key: one is made and kept", record("a", 3600s), true, 1},
      {"a key member that is no object: one is made", record("a", 3600s, "7"), true, 1},
  };
  for (const Case& c : cases) {
    // A new State for each case, so `keys_made` counts that case alone and not the ones before it.
    device = std::make_shared<FakeSignInDevice::State>();
    AccountSession& s = make(c.stored);
    EXPECT_EQ(s.signedIn(), c.signed_in) << c.what;
    // A signed-in session has a key pair and a signed-out one has none, so both are compared with
    // the same flag.
    EXPECT_EQ(s.keyPair().has_value(), c.signed_in) << c.what;
    EXPECT_EQ(device->keys_made, c.keys_made) << c.what;
    // The stored text stays as it was unless a key had to be added.
    if (c.keys_made == 0) {
      // Holds for rejected records too: loading "{" signs nobody in but does not erase the text.
      EXPECT_EQ(device->secret, c.stored) << c.what;
    }
  }
  // Looks at the last case, where the member was 7: it has been replaced by an object, placed
  // straight after the refresh token. The match is on raw text, so it also fixes the order in
  // which the members are written.
  EXPECT_TRUE(device->secret->contains(QStringLiteral(R"("refresh_token":"r0","device_key":{"private":)")));
  // Reads the saved text back to show that the new key on disk is the one the running session
  // uses, not a second one.
  const auto again = read_session_record(*device->secret);
  ASSERT_TRUE(again && again->keyPair);
  EXPECT_EQ(again->keyPair->publicKey, session->keyPair()->publicKey);
}

// The two lifetimes stand either side of the limit: with 61 s left the token is handed out as it
// is, with 59 s left it is refreshed first although it has not yet expired.
TEST_F(AccountSessionModel, AccessTokensAreRefreshedOnceForAllCallers) {
  AccountSession& s = make(record("fresh", 61s, kKey));
  EXPECT_EQ(await_task(s.accessToken()), QStringLiteral("fresh"));
  EXPECT_EQ(service.count("POST /v1/auth/refresh"), 0);

  // This destroys the session behind `s`, so the rest of the test goes through `session`.
  make(record("stale", 59s, kKey));
  service.route("POST /v1/auth/refresh", 200, token_answer("new", "r1", 3600s, true));
  // All three calls are made before any is awaited. A QCoro task starts running when called, so
  // the second and third find the first one's refresh under way and have to share it.
  auto a = session->accessToken();
  auto b = session->accessToken();
  auto c = session->accessToken();
  EXPECT_EQ(await_task(std::move(a)), QStringLiteral("new"));
  EXPECT_EQ(await_task(std::move(b)), QStringLiteral("new"));
  EXPECT_EQ(await_task(std::move(c)), QStringLiteral("new"));
  // Three callers, one request. The refresh token changes from r0 to r1 with the answer, so a
  // second request sent alongside would have carried a token already used.
  EXPECT_EQ(service.count("POST /v1/auth/refresh"), 1);
  EXPECT_EQ(service.last("POST /v1/auth/refresh")->body, R"({"refresh_token":"r0"})");
  // Saved with the new pair; "account_created" is never stored.
  EXPECT_TRUE(device->secret->contains(QStringLiteral(R"("refresh_token":"r1")")));
  EXPECT_FALSE(device->secret->contains(QStringLiteral("account_created")));
  // A later caller finds the new token valid.
  EXPECT_EQ(await_task(session->accessToken()), QStringLiteral("new"));
  EXPECT_EQ(service.count("POST /v1/auth/refresh"), 1);
}

// A 502 says nothing about the tokens, so the caller gets the error while the session stays signed
// in. The next call has to start a new refresh rather than repeat the failed one, hence two
// requests in the end.
TEST_F(AccountSessionModel, ARefreshThatFailsOnTheWayKeepsTheTokens) {
  AccountSession& s = make(record("stale", 10s, kKey));
  service.route("POST /v1/auth/refresh", 502, "");
  EXPECT_EQ(failure_of([&] { await_task(s.accessToken()); }), QStringLiteral("http_502"));
  EXPECT_TRUE(s.signedIn());
  service.route("POST /v1/auth/refresh", 200, token_answer("new", "r1", 3600s));
  EXPECT_EQ(await_task(s.accessToken()), QStringLiteral("new"));
  EXPECT_EQ(service.count("POST /v1/auth/refresh"), 2);
}

TEST_F(AccountSessionModel, EverySignedOutCodeSignsThisDeviceOut) {
  for (const char* code : {"signed_in_elsewhere", "signed_out", "refresh_reused", "expired", "invalid_token"}) {
    const QByteArray body = QByteArray(R"({"code":")") + code + "\"}";
    // Met by the refresh...
    AccountSession& s = make(record("stale", 10s, kKey));
    service.route("POST /v1/auth/refresh", 401, body);
    EXPECT_EQ(failure_of([&] { await_task(s.listDevices()); }), QString::fromLatin1(code));
    EXPECT_FALSE(s.signedIn()) << code;
    EXPECT_FALSE(s.keyPair()) << code;
    EXPECT_EQ(s.signedOutCode(), QString::fromLatin1(code));
    // Waited for, because the record may be erased only after the caller has seen the failure.
    EXPECT_TRUE(testing::wait_until([&] { return !device->secret; })) << code;
    // Once signed out, asking for a token fails with "signed_out" whichever code ended the
    // session; the original code stays in signedOutCode().
    EXPECT_EQ(failure_of([&] { await_task(s.accessToken()); }), QStringLiteral("signed_out"));
    // ...or by a request.
    AccountSession& t = make(record("fresh", 3600s, kKey));
    service.route("GET /v1/me/devices", 401, body);
    EXPECT_EQ(failure_of([&] { await_task(t.listDevices()); }), QString::fromLatin1(code));
    EXPECT_FALSE(t.signedIn()) << code;
  }
  // Other failures leave the session.
  AccountSession& s = make(record("fresh", 3600s, kKey));
  // Same status as above but a code outside the list: the code decides, not the 401. The refresh
  // route still answers 401 from the loop, so a refresh tried here would end the session and fail
  // the test.
  service.route("GET /v1/me/devices", 401, R"({"code":"wrong_code"})");
  EXPECT_EQ(failure_of([&] { await_task(s.listDevices()); }), QStringLiteral("wrong_code"));
  EXPECT_TRUE(s.signedIn());
}

TEST_F(AccountSessionModel, SigningOutWorksWithoutTheService) {
  AccountSession& s = make(record("fresh", 3600s, kKey));
  service.route("POST /v1/auth/sign-out", 503, "");
  // Must not throw: the service's 503 does not keep the user signed in on this device.
  await_task(s.signOut());
  EXPECT_FALSE(s.signedIn());
  // A sign-out the user asked for leaves no code, unlike one forced by the service.
  EXPECT_EQ(s.signedOutCode(), std::nullopt);
  // The request still carried the access token, so it has to be taken before the session forgets
  // its tokens.
  EXPECT_EQ(service.last("POST /v1/auth/sign-out")->headers.value("authorization"), "Bearer fresh");
}

TEST_F(AccountSessionModel, SignsInWithACodeAfterMakingTheDeviceKey) {
  AccountSession& s = make();
  // Loading with nothing stored makes no key, so the first attempt to make one is in verifyOtp,
  // where it fails.
  device->key_fails = true;
  // The service would accept the code, so the exception below can come only from the device key.
  service.route("POST /v1/auth/otp/verify", 200, token_answer("a", "r", 3600s, true));
  EXPECT_THROW(await_task(s.verifyOtp(QStringLiteral("o"), QStringLiteral("123456"))), std::runtime_error);
  EXPECT_EQ(service.count("POST /v1/auth/otp/verify"), 0) << "no tokens are issued to a device without a key";
  EXPECT_FALSE(s.signedIn());

  device->key_fails = false;
  await_task(s.verifyOtp(QStringLiteral("o"), QStringLiteral("123456")));
  EXPECT_TRUE(s.signedIn());
  // Set from the account-created mark in the token answer, the last argument of token_answer
  // above.
  EXPECT_TRUE(s.justCreated());
  // The key is saved in the same record as the tokens, so the next start finds both.
  EXPECT_TRUE(read_session_record(*device->secret)->keyPair.has_value());
  service.route("PUT /v1/me/heard-from", 204);
  await_task(s.answerHeardFrom(QStringLiteral("friend")));
  // Answering clears the mark, which is what keeps the question from being put again.
  EXPECT_FALSE(s.justCreated());
  EXPECT_EQ(service.last("PUT /v1/me/heard-from")->body, R"({"answer":"friend"})");
}

// Three kinds of ending: signed in, given up quietly (false, no error) and failed with a code. An
// answer for another attempt counts as given up, because its code does not belong to the attempt
// "t1" that the service started.
TEST_F(AccountSessionModel, BrowserSignInEndsByWhatTheBrowserCameBackWith) {
  struct Case {
    const char* what;
    std::optional<QString> query;  // none: the browser came back with nothing
    std::optional<bool> result;    // none: fails with `code`
    const char* code;
  };
  const Case cases[] = {
      {"nothing", std::nullopt, false, ""},
      {"another attempt", QStringLiteral("attempt=t2&code=c"), false, ""},
      {"cancelled", QStringLiteral("attempt=t1&error=cancelled"), false, ""},
      {"refused", QStringLiteral("attempt=t1&error=access_denied"), std::nullopt, "access_denied"},
      {"neither code nor error", QStringLiteral("attempt=t1"), std::nullopt, "invalid_sign_in"},
      {"signed in", QStringLiteral("attempt=t1&code=c%2B1"), true, ""},
  };
  service.route("POST /v1/auth/web/start", 200, R"({"attempt_id":"t1","authorize_url":"https://id.example/a?x=1"})");
  service.route("POST /v1/auth/web/finish", 200, token_answer("a", "r", 3600s));
  for (const Case& c : cases) {
    device = std::make_shared<FakeSignInDevice::State>();
    // Plays the browser: checks the address it is given and comes back with this case's query, or
    // with nothing.
    device->browser = [query = c.query](QUrl address) -> QCoro::Task<std::optional<QUrl>> {
      EXPECT_EQ(address.toString(), QStringLiteral("https://id.example/a?x=1"));
      if (!query) return []() -> QCoro::Task<std::optional<QUrl>> { co_return std::nullopt; }();
      // The query is passed as a parameter because a coroutine copies its parameters into its own
      // frame; a capture would live in the temporary lambda, which is gone once this statement
      // ends.
      return [](QString q) -> QCoro::Task<std::optional<QUrl>> { co_return QUrl(QStringLiteral("nivor://auth?") + q); }(*query);
    };
    AccountSession& s = make();
    // The service outlives the cases and its counts add up, so each case compares with the count
    // before it.
    const int finishes = service.count("POST /v1/auth/web/finish");
    if (c.result) {
      EXPECT_EQ(await_task(s.signInWithBrowser(BrowserProvider::google)), *c.result) << c.what;
    } else {
      EXPECT_EQ(failure_of([&] { await_task(s.signInWithBrowser(BrowserProvider::google)); }),
                QString::fromLatin1(c.code))
          << c.what;
    }
    // The browser session is closed exactly once however the sign-in ends, errors included.
    EXPECT_EQ(device->browsers_closed, 1) << c.what;
    EXPECT_EQ(s.signedIn(), c.result.value_or(false)) << c.what;
    // The finish request goes out only when the browser brought a code for the right attempt.
    EXPECT_EQ(service.count("POST /v1/auth/web/finish") - finishes, c.result.value_or(false) ? 1 : 0) << c.what;
  }
  // The finish carries the verifier whose SHA-256 was the challenge.
  const auto start = QJsonDocument::fromJson(service.last("POST /v1/auth/web/start")->body).object();
  // Only the last case reaches the finish, and it also made the last start, so the two bodies
  // belong to one attempt. A case added after "signed in" would break that pairing.
  const auto finish = QJsonDocument::fromJson(service.last("POST /v1/auth/web/finish")->body).object();
  const QString verifier = finish.value(QStringLiteral("code_verifier")).toString();
  EXPECT_EQ(verifier.size(), 22);
  EXPECT_EQ(start.value(QStringLiteral("code_challenge")).toString(), code_challenge_of(verifier));
  // A SHA-256 hash has 32 bytes, 256 bits; at 6 bits a character that takes 43 characters of
  // Base64 without padding.
  EXPECT_EQ(start.value(QStringLiteral("code_challenge")).toString().size(), 43);
  // The query held c%2B1: it must be decoded once, and the plus must not turn into a space.
  EXPECT_EQ(finish.value(QStringLiteral("code")).toString(), QStringLiteral("c+1"));
  EXPECT_EQ(finish.value(QStringLiteral("attempt_id")).toString(), QStringLiteral("t1"));
}

TEST_F(AccountSessionModel, AccountInfoPhotoAndBadge) {
  AccountSession& s = make(record("fresh", 3600s, kKey));
  service.route("GET /v1/me", 200, R"({"account_id":"a","display_name":"Nok","has_photo":true})");
  service.route("GET /v1/me/photo", 200, R"({"photo":"/9g="})");
  await_task(s.loadInfo());
  EXPECT_EQ(s.photo(), QByteArray("\xff\xd8", 2));
  await_task(s.loadInfo());
  EXPECT_EQ(service.count("GET /v1/me/photo"), 1) << "a held photo is not fetched again";
  // Without "has_photo" in the answer the photo held so far is dropped, so a photo removed
  // elsewhere does not linger.
  service.route("GET /v1/me", 200, R"({"account_id":"a","display_name":"Nok"})");
  await_task(s.loadInfo());
  EXPECT_EQ(s.photo(), std::nullopt);

  // Not staff: no request.
  EXPECT_EQ(await_task(s.staffBadge(QStringLiteral("j1"))), std::nullopt);
  EXPECT_EQ(service.count("POST /v1/me/staff-badge"), 0);
  service.route("PATCH /v1/me", 204);
  await_task(s.setDisplayName(QStringLiteral("Noi")));
  // The 204 has no body and the info is not loaded again, so the new name is set in the held info
  // by the call itself.
  EXPECT_EQ(s.info()->displayName, QStringLiteral("Noi"));
}

// Drives the HeardFromAsker component in a real window. `done` on the root item counts its
// callbacks, while the service counts the answers sent.
TEST_F(AccountSessionModel, HeardFromIsAskedOnceOfANewAccount) {
  QQmlEngine engine;
  register_module(engine);
  // Turns each QML warning into a test failure; a binding error would otherwise only be logged.
  QObject::connect(&engine, &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
    for (const QQmlError& w : warnings) ADD_FAILURE() << w.toString().toStdString();
  });
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Nivor.Ui\n"
                    "Item { id: root; property int done: 0; property QtObject session\n"
                    "  HeardFromAsker { id: asker; host: root }\n"
                    "  function go() { asker.ask(session, function() { root.done += 1 }) } }",
                    QUrl(QStringLiteral("qrc:/account_test/HeardFrom.qml")));
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  // The pointer stays the owner: setParentItem below sets only the visual parent, which places the
  // item in the window where `find` looks.
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
  QQuickWindow window;
  window.resize(480, 800);
  root->setParentItem(window.contentItem());
  window.show();
  const auto find = [&](const QString& name) { return testing::find_item(window.contentItem(), name); };
  service.route("POST /v1/auth/otp/verify", 200, token_answer("a", "r", 3600s, true));
  service.route("PUT /v1/me/heard-from", 204);

  struct Case {
    const char* press;  // none: the dialog closes another way
    QByteArray sent;
  };
  // Closing the dialog without choosing sends the same answer as pressing skip.
  const Case cases[] = {{"heard-from-friend", R"({"answer":"friend"})"},
                        {"heard-from-skip", R"({"answer":"skipped"})"},
                        {nullptr, R"({"answer":"skipped"})"}};
  // Callbacks and requests are counted apart because they grow differently: each case adds two
  // callbacks, one from the dialog and one from the repeated call, but a single request. After
  // three cases that is 6 and 3.
  int finished = 0;
  int sent = 0;
  const auto done = [&] { return root->property("done").toInt(); };
  for (const Case& c : cases) {
    AccountSession& s = make();
    await_task(s.verifyOtp(QStringLiteral("o"), QStringLiteral("123456")));
    ASSERT_TRUE(s.justCreated());
    // Set anew in each case, since make() has just destroyed the session the property pointed to.
    root->setProperty("session", QVariant::fromValue<QObject*>(&s));
    QMetaObject::invokeMethod(root.get(), "go");
    ASSERT_TRUE(testing::wait_until([&] { return find(QStringLiteral("heard-from-skip")) != nullptr; }));
    EXPECT_TRUE(find(QStringLiteral("heard-from-pelmo_staff")));
    if (c.press) {
      QMetaObject::invokeMethod(find(QString::fromLatin1(c.press)), "clicked");
    } else {
      // The open one (those closed before may not have gone yet).
      QObject* dialog = nullptr;
      for (QObject* d : root->findChildren<QObject*>(QStringLiteral("heard-from"))) {
        if (!d->property("done").toBool()) dialog = d;
      }
      ASSERT_TRUE(dialog);
      QMetaObject::invokeMethod(dialog, "close");
    }
    ASSERT_TRUE(testing::wait_until([&] { return done() == finished + 1; }));
    ++finished;
    // Waited for separately from the callback, so the test does not depend on which of the two
    // comes first.
    ASSERT_TRUE(testing::wait_until([&] { return service.count("PUT /v1/me/heard-from") == sent + 1; }));
    ++sent;
    EXPECT_EQ(service.last("PUT /v1/me/heard-from")->body, c.sent);
    EXPECT_FALSE(s.justCreated());
    // Asked once: a second time ends at once and sends nothing.
    QMetaObject::invokeMethod(root.get(), "go");
    // Checked without waiting: for an account already asked, the callback must run inside the
    // ask() call.
    EXPECT_EQ(done(), ++finished);
    // Gives a request queued by mistake the chance to go out before the count is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(service.count("PUT /v1/me/heard-from"), sent);
  }
}

TEST(AccountDeviceId, MadeOnceAsSixteenHexDigits) {
  testing::FakePreferences preferences;
  const QString id = account_device_id(preferences);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(id).hasMatch());
  // The second call gets the same preferences, so it must return the stored id instead of making
  // another.
  EXPECT_EQ(account_device_id(preferences), id);
  EXPECT_FALSE(may_open_in_browser(QUrl(QStringLiteral("file:///etc/passwd"))));
  // Plain http is refused for a named host but accepted for the loopback address below; https is
  // accepted for a named host.
  EXPECT_FALSE(may_open_in_browser(QUrl(QStringLiteral("http://id.example/"))));
  EXPECT_TRUE(may_open_in_browser(QUrl(QStringLiteral("http://127.0.0.1:8080/a"))));
  EXPECT_TRUE(may_open_in_browser(QUrl(QStringLiteral("https://id.example/a"))));
}

// Each call is started first, then answered through the fake, then awaited. Awaiting before the
// answer is given would leave the task with nothing to finish it.
TEST(AccountSystemSide, BrowserAndOwnerChecksGoThroughTheChannels) {
  testing::FakeChannels channels;
  testing::FakePreferences preferences;
  SystemSignInDevice device(channels, preferences);
  const auto browser = device.browserSession();
  // Only web pages reach the executable.
  EXPECT_EQ(await_task(browser->open(QUrl(QStringLiteral("file:///etc/passwd")))), std::nullopt);
  EXPECT_TRUE(channels.calls.empty());
  auto opening = browser->open(QUrl(QStringLiteral("https://id.example/a?b=1")));
  ASSERT_TRUE(channels.answer(QStringLiteral("nivor/account"), QStringLiteral("openBrowser"),
                              QVariant(QStringLiteral("nivor://auth/callback?attempt=t&code=c"))));
  EXPECT_EQ(await_task(std::move(opening)), QUrl(QStringLiteral("nivor://auth/callback?attempt=t&code=c")));
  EXPECT_EQ(channels.calls.back().arguments.toMap().value(QStringLiteral("url")).toString(),
            QStringLiteral("https://id.example/a?b=1"));
  auto cancelled = browser->open(QUrl(QStringLiteral("https://id.example/a")));
  // An empty reply means the user gave up and yields nothing; an error reply, further down, throws
  // instead, so callers can tell the two apart.
  channels.answer(QStringLiteral("nivor/account"), QStringLiteral("openBrowser"), QVariant());
  EXPECT_EQ(await_task(std::move(cancelled)), std::nullopt);
  auto failing = browser->open(QUrl(QStringLiteral("https://id.example/a")));
  channels.answer(QStringLiteral("nivor/account"), QStringLiteral("openBrowser"), ChannelError{QStringLiteral("browser")});
  EXPECT_THROW(await_task(std::move(failing)), BrowserChannelError);

  SystemUnattendedStore store(channels);
  struct Case {
    ChannelReply reply;
    OwnerCheck check;
  };
  // Only a boolean true passes. The text "true" is in the list because QVariant's toBool() would
  // turn it into true; errors and a missing handler count as a failed check, not as an exception.
  const Case cases[] = {{QVariant(true), OwnerCheck::passed},
                        {QVariant(false), OwnerCheck::failed},
                        {QVariant(QStringLiteral("true")), OwnerCheck::failed},
                        {ChannelError{QStringLiteral("x")}, OwnerCheck::failed},
                        {NotImplemented{}, OwnerCheck::failed}};
  for (const Case& c : cases) {
    auto confirming = store.confirmOwner(QStringLiteral("Turn on"));
    ASSERT_TRUE(channels.answer(QStringLiteral("nivor/account"), QStringLiteral("confirmOwner"), c.reply));
    EXPECT_EQ(await_task(std::move(confirming)), c.check);
  }
  // What this session allows, and what it lacks; an executable that says
  // nothing more leaves the problems empty and no settings to open.
  struct Readiness {
    const char* why;
    bool screen, control;
    ChannelReply details;
    const char* screen_problem;
    const char* control_problem;
  };
  // The flags and the problem texts come from different replies and are not derived from each
  // other: in "not said" the screen is not ready, yet its problem is empty. "no XTEST" leaves out
  // "settings", which then reads as false.
  const Readiness readiness[] = {
      {"ready", true, true, QVariant(QVariantMap{{"screen", ""}, {"control", ""}, {"settings", false}}), "", ""},
      {"wayland", false, false, QVariant(QVariantMap{{"screen", "wayland"}, {"control", "wayland"}, {"settings", false}}),
       "wayland", "wayland"},
      {"no XTEST", true, false, QVariant(QVariantMap{{"screen", ""}, {"control", "noXtest"}}), "", "noXtest"},
      {"not said", false, true, NotImplemented{}, "", ""},
  };
  for (const Readiness& r : readiness) {
    // One reading takes three channel calls: two plain flags, then the details that explain them.
    auto reading = store.permissions();
    ASSERT_TRUE(channels.answer(QStringLiteral("nivor/share"), QStringLiteral("screenReady"), QVariant(r.screen)));
    ASSERT_TRUE(channels.answer(QStringLiteral("nivor/share"), QStringLiteral("controlReady"), QVariant(r.control)));
    ASSERT_TRUE(channels.answer(QStringLiteral("nivor/share"), QStringLiteral("displayReadiness"), r.details));
    const MacPermissions got = await_task(std::move(reading));
    EXPECT_EQ(got.screen_recording, r.screen) << r.why;
    EXPECT_EQ(got.control, r.control) << r.why;
    EXPECT_EQ(got.screen_problem, QString::fromLatin1(r.screen_problem)) << r.why;
    EXPECT_EQ(got.control_problem, QString::fromLatin1(r.control_problem)) << r.why;
    EXPECT_FALSE(got.settings) << r.why;
  }

  auto switching = store.keepRunning(true);
  ASSERT_TRUE(channels.answer(QStringLiteral("nivor/keepRunning"), QStringLiteral("set"), ChannelError{QStringLiteral("x")}));
  await_task(std::move(switching));  // a failed switch is only logged
  // The request did go out with the wanted state; only its failure is swallowed.
  EXPECT_EQ(channels.arguments_of(QStringLiteral("nivor/keepRunning"), QStringLiteral("set")).back(),
            QVariant(QVariantMap{{QStringLiteral("on"), true}}));
}

TEST(AccountErrorTexts, ByCode) {
  EXPECT_EQ(accountErrorText(QStringLiteral("expired")), QStringLiteral("You've been signed out. Sign in again."));
  EXPECT_EQ(accountErrorText(QStringLiteral("signed_in_elsewhere")),
            QStringLiteral("This account signed in on another device."));
  // A code without a text of its own falls back to the general sign-in message, whereas "network"
  // has one that points to the connection.
  EXPECT_EQ(accountErrorText(QStringLiteral("http_502")), QStringLiteral("Couldn't sign in. Try again."));
  EXPECT_EQ(accountErrorText(QStringLiteral("network")),
            QStringLiteral("Can't reach the server. Check your internet and try again."));
}

}  // namespace
}  // namespace nivor::ui
