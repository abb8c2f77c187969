// The account service client against a scripted service on loopback: what
// goes on the wire, how answers and failures are read, and the bounds of one
// exchange.

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "account/account_api.h"
#include "account/account_json.h"
#include "fake_account_service.h"
#include "task_wait.h"

namespace nivor::ui {
namespace {

using testing::await_task;
using testing::failure_of;
using testing::FakeAccountService;
using namespace std::chrono_literals;

// Runs HttpAccountApi over a real loopback connection. A test scripts a response under a "METHOD
// path" key, drives the client's task to its end with await_task, then checks the returned value,
// the code failure_of caught, or the request the service recorded. Setting a route again under the
// same key replaces its answer, so the order of routes and calls within a test matters. Time
// parsing and percent encoding are tested as plain functions without the fixture. The last two
// tests build clients with small bounds of their own, so that running into a bound takes about a
// second at most.
class AccountClient : public ::testing::Test {
 protected:
  // The client is constructed from the two members above it, so it has to stay last: members are
  // built in this order and destroyed in reverse.
  QNetworkAccessManager http;
  FakeAccountService service;
  HttpAccountApi api{http, service.base()};
};

TEST(AccountTimes, ReadAndWrittenWithMicroseconds) {
  struct Case {
    const char* text;
    std::optional<const char*> utc;  // none: not a time
  };
  // Zones are folded into UTC: 16:30 at +07:00 and 05:00 at -04:30 are both 09:30. Fractions come
  // back with three digits when the value is whole milliseconds (.5 becomes .500) and with six
  // otherwise. The 9999 row is 01:00 on 1 January 10000 in UTC, a five-digit year.
  const Case cases[] = {
      {"2026-12-15T09:30:00Z", "2026-12-15T09:30:00.000Z"},
      {"2026-12-15T09:30:00.123456Z", "2026-12-15T09:30:00.123456Z"},
      {"2026-12-15T09:30:00.5Z", "2026-12-15T09:30:00.500Z"},
      {"2026-12-15T16:30:00+07:00", "2026-12-15T09:30:00.000Z"},
      {"2026-12-15T05:00:00.000001-04:30", "2026-12-15T09:30:00.000001Z"},
      {"2026-02-30T09:30:00Z", std::nullopt},
      {"2026-12-15T24:00:00Z", std::nullopt},
      {"2026-12-15", std::nullopt},
      {"9999-12-31T23:00:00-02:00", std::nullopt},  // past what can be written back
      {"yesterday", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto at = parse_instant(QString::fromLatin1(c.text));
    // Stops the test unless both sides agree, so that *c.utc below is read only when it holds a
    // value.
    ASSERT_EQ(at.has_value(), c.utc.has_value()) << c.text;
    if (at) {
      EXPECT_EQ(format_instant(*at), QString::fromLatin1(*c.utc)) << c.text;
    }
  }
  // Without a zone the time is local.
  const QDateTime local(QDate(2026, 6, 1), QTime(12, 0), Qt::LocalTime);
  // Qt works out the expected value in the machine's own zone, so the check does not depend on
  // where the test runs.
  EXPECT_EQ(parse_instant(QStringLiteral("2026-06-01T12:00:00"))->time_since_epoch(),
            std::chrono::seconds(local.toSecsSinceEpoch()));

  // 250 microseconds would be lost in a millisecond clock, so this value shows that the token's
  // expiry keeps its full precision.
  TokenPair pair{QStringLiteral("a"), *parse_instant(QStringLiteral("2026-12-15T09:30:00.000250Z")),
                 QStringLiteral("r"), true};
  // The text is compared exactly, so the order of the keys counts. The last member of the pair,
  // true, has no key in the JSON.
  EXPECT_EQ(pair.toJson(),
            R"({"access_token":"a","access_expires_at":"2026-12-15T09:30:00.000250Z","refresh_token":"r"})");
}

TEST(AccountTexts, PercentEncodingOfOneComponent) {
  // An escaped slash keeps an id within one path segment, and a space becomes %20, not a plus
  // sign.
  EXPECT_EQ(percent_encode(QStringLiteral("a/b c")), QStringLiteral("a%2Fb%20c"));
  // The same marks stay unescaped as in JavaScript's encodeURIComponent.
  EXPECT_EQ(percent_encode(QStringLiteral("-_.!~*'()Zz9")), QStringLiteral("-_.!~*'()Zz9"));
  // The letter is U+0E01, three bytes in UTF-8, and each byte gets its own escape.
  EXPECT_EQ(percent_encode(QStringLiteral("ก")), QStringLiteral("%E0%B8%81"));
  EXPECT_EQ(percent_decode(QStringLiteral("a%2Fb%20c")), QStringLiteral("a/b c"));
  // An escape cut short, or bytes that are not UTF-8 such as FF, give no value at all instead of a
  // partly decoded text.
  EXPECT_EQ(percent_decode(QStringLiteral("a%2")), std::nullopt);
  EXPECT_EQ(percent_decode(QStringLiteral("%FF")), std::nullopt);
}

TEST_F(AccountClient, FailuresMapToCodes) {
  struct Case {
    int status;
    QByteArray body;
    const char* code;
  };
  // With an error status the body's code is used if the body is an object with a string there;
  // otherwise the code is http_ plus the status, so {"code":5} with 500 gives http_500. A 200 that
  // cannot be parsed is "network", and one that parses but has the wrong shape is kBadAnswer. The
  // row with a NUL passes its length, 12, because the array would otherwise end at the NUL and
  // hold valid JSON.
  const Case cases[] = {
      {401, R"({"code":"expired"})", "expired"},
      {401, "", "http_401"},
      {400, R"({"code":"wrong_code"})", "wrong_code"},
      {429, R"({"code":"too_many_codes"})", "too_many_codes"},
      {500, R"({"code":5})", "http_500"},
      {502, "<html>bad gateway</html>", "http_502"},
      {403, R"(["code"])", "http_403"},
      {200, "{\"access_token\":", "network"},
      {200, "{\"a\":\"\xff\"}", "network"},
      {200, QByteArray("{\"a\":1}\0junk", 12), "network"},
      {200, R"({"access_token":"a","refresh_token":"r"})", kBadAnswer},
      {200, R"({"access_token":"a","access_expires_at":"soon","refresh_token":"r"})", kBadAnswer},
      {200, R"([1,2])", kBadAnswer},
  };
  for (const Case& c : cases) {
    service.route("POST /v1/auth/refresh", c.status, c.body);
    EXPECT_EQ(failure_of([&] { await_task(api.refresh(QStringLiteral("r"))); }), QString::fromLatin1(c.code))
        << c.status << " " << c.body.toStdString();
  }
  // Being signed out is decided by the service's code and not by the status: a bare 401 does not
  // count.
  EXPECT_TRUE(AccountError(QStringLiteral("expired")).signedOut());
  EXPECT_FALSE(AccountError(QStringLiteral("http_401")).signedOut());
  EXPECT_EQ(AccountError(QStringLiteral("x")).text(), QStringLiteral("AccountError(x)"));

  // No service at all.
  HttpAccountApi nowhere(http, QStringLiteral("http://127.0.0.1:1"));
  // A connection that cannot be made has no status to report, so it shares its code with answers
  // that cannot be read.
  EXPECT_EQ(failure_of([&] { await_task(nowhere.signInMethods()); }), QStringLiteral("network"));
}

TEST_F(AccountClient, RequestsCarryTheirMethodPathHeadersAndBodyInOrder) {
  service.route("PATCH /v1/me", 204);
  // The count arrives as 3.0 and must still come out as the integer 3.
  service.route("POST /v1/me/unattended-entries/delete", 200, R"({"deleted":3.0})");
  // The key holds the encoded path, so the rename below finds this route only if the client
  // escapes the id "a/b c" as one component.
  service.route("PUT /v1/me/devices/a%2Fb%20c/name", 204);
  // An empty body with 200 must pass as success too, not just a 204.
  service.route("PUT /v1/me/devices/this/unattended", 200, "");
  service.route("POST /v1/auth/otp/verify", 200, testing::token_answer("a", "r", 3600s));
  service.route("POST /v1/auth/web/start", 200, R"({"attempt_id":"t1","authorize_url":"https://x.example/a?b=1"})");
  service.route("DELETE /v1/me/photo", 204);
  service.route("PUT /v1/me/photo", 204);

  // The result of last is dereferenced unchecked, so the call has to be made before its body is
  // asked for. It gives the newest request under the key.
  const auto body_of = [&](const QByteArray& method_path) { return service.last(method_path)->body; };
  // Absent fields are left out of the object instead of being sent as null, so two absent ones
  // give {}.
  await_task(api.updateAccount(QStringLiteral("tok"), std::nullopt, std::nullopt));
  EXPECT_EQ(body_of("PATCH /v1/me"), "{}");
  const auto patch = *service.last("PATCH /v1/me");
  EXPECT_EQ(patch.headers.value("authorization"), "Bearer tok");
  EXPECT_EQ(patch.headers.value("accept"), "application/json");
  EXPECT_EQ(patch.headers.value("content-type"), "application/json; charset=utf-8");
  // A false must still be sent: leaving it out would look the same as not changing it.
  await_task(api.updateAccount(QStringLiteral("tok"), std::nullopt, false));
  EXPECT_EQ(body_of("PATCH /v1/me"), R"({"show_photo":false})");
  await_task(api.updateAccount(QStringLiteral("tok"), QStringLiteral("Nok"), true));
  EXPECT_EQ(body_of("PATCH /v1/me"), R"({"display_name":"Nok","show_photo":true})");

  EXPECT_EQ(await_task(api.deleteUnattendedEntries(QStringLiteral("tok"), QStringLiteral("123456"), std::nullopt)), 3);
  EXPECT_EQ(body_of("POST /v1/me/unattended-entries/delete"), R"({"code":"123456"})");
  service.route("POST /v1/me/unattended-entries/delete", 200, "{}");
  // The answer {} has no count and reads as 0, not as a bad answer.
  EXPECT_EQ(await_task(api.deleteUnattendedEntries(QStringLiteral("tok"), QStringLiteral("1"),
                                                   QStringList{QStringLiteral("e1"), QStringLiteral("e2")})),
            0);
  EXPECT_EQ(body_of("POST /v1/me/unattended-entries/delete"), R"({"code":"1","ids":["e1","e2"]})");

  await_task(api.renameDevice(QStringLiteral("tok"), QStringLiteral("a/b c"), QStringLiteral("Desk")));
  EXPECT_EQ(body_of("PUT /v1/me/devices/a%2Fb%20c/name"), R"({"name":"Desk"})");
  // Unlike in updateAccount, absence goes out here as an explicit null, which is how entry is
  // turned off.
  await_task(api.setUnattended(QStringLiteral("tok"), std::nullopt));
  EXPECT_EQ(body_of("PUT /v1/me/devices/this/unattended"), R"({"kind":null})");

  const account::DeviceDetails device{QStringLiteral("d1"), QStringLiteral("linux"), QStringLiteral("1.2"),
                                      QStringLiteral("Asia/Vientiane")};
  const TokenPair pair = await_task(api.verifyOtp(QStringLiteral("o1"), QStringLiteral("123456"), device));
  EXPECT_EQ(pair.accessToken, QStringLiteral("a"));
  const auto verify = *service.last("POST /v1/auth/otp/verify");
  EXPECT_EQ(verify.body, R"({"otp_id":"o1","code":"123456","device":{"device_id":"d1","platform":"linux",)"
                         R"("app_version":"1.2","time_zone":"Asia/Vientiane"}})");
  // Verifying a code takes no token argument, so no authorization header may appear.
  EXPECT_FALSE(verify.headers.contains("authorization"));
  await_task(api.startBrowserSignIn(BrowserProvider::line, QStringLiteral("ch")));
  // No argument carries return_to; the client adds it itself.
  EXPECT_EQ(body_of("POST /v1/auth/web/start"), R"({"provider":"line","code_challenge":"ch","return_to":"app"})");

  // Only the authenticator code goes for an entry ticket.
  service.route("POST /v1/me/devices/d%201/unattended-ticket", 200, R"({"ticket":"t.k"})");
  EXPECT_EQ(await_task(api.unattendedTicket(QStringLiteral("tok"), QStringLiteral("d 1"), QStringLiteral("654321"))),
            QStringLiteral("t.k"));
  EXPECT_EQ(body_of("POST /v1/me/devices/d%201/unattended-ticket"), R"({"totp":"654321"})");

  // The bytes FF D8 are /9g= in Base64, and the slash stays unescaped in the JSON.
  await_task(api.setPhoto(QStringLiteral("tok"), QByteArray("\xff\xd8", 2)));
  EXPECT_EQ(body_of("PUT /v1/me/photo"), R"({"photo":"/9g="})");
  // No picture means a DELETE on the same path, not a PUT with null.
  await_task(api.setPhoto(QStringLiteral("tok"), std::nullopt));
  EXPECT_EQ(service.count("DELETE /v1/me/photo"), 1);
}

TEST_F(AccountClient, AnswersAreReadWithTheirDefaults) {
  service.route("GET /v1/auth/methods", 200, R"({"methods":["apple","email","fax"]})");
  // The result follows the client's own order, email before apple, although the answer lists apple
  // first. The unknown "fax" is dropped without failing the call.
  EXPECT_EQ(await_task(api.signInMethods()), (QList<SignInWay>{SignInWay::email, SignInWay::apple}));
  service.route("GET /v1/auth/methods", 200, "{}");
  EXPECT_TRUE(await_task(api.signInMethods()).isEmpty());

  service.route("GET /v1/me", 200, R"({"account_id":"a1","identities":[{"method":"phone","label":"081"}]})");
  const AccountInfo info = await_task(api.me(QStringLiteral("t")));
  EXPECT_EQ(info.displayName, QString());
  // A missing show_photo reads as true, while the other missing flags read as false.
  EXPECT_TRUE(info.showPhoto);
  EXPECT_FALSE(info.hasPhoto);
  EXPECT_FALSE(info.isStaff);
  ASSERT_EQ(info.identities.size(), 1);
  EXPECT_EQ(info.identities[0].label, QStringLiteral("081"));
  // One identity that is not an object fails the whole answer; it is not skipped.
  service.route("GET /v1/me", 200, R"({"account_id":"a1","identities":["phone"]})");
  EXPECT_EQ(failure_of([&] { await_task(api.me(QStringLiteral("t"))); }), QString::fromLatin1(kBadAnswer));

  service.route("GET /v1/me/devices", 200,
                R"({"devices":[
                  {"device_id":"d1","last_active_at":"2026-12-15T09:30:00Z"},
                  {"device_id":"d2","name":"Desk","last_active_at":"2026-12-15T09:30:00Z","device_key":7,
                   "this_device":true,"unattended":"password","app_version":"1.0"},
                  {"device_id":"d3","last_active_at":"2026-12-15T09:30:00Z","device_key":"AAEC"}]})");
  const QList<MyDevice> devices = await_task(api.listDevices(QStringLiteral("t")));
  ASSERT_EQ(devices.size(), 3);
  EXPECT_EQ(devices[0].name, QString());
  EXPECT_FALSE(devices[0].deviceKey);
  EXPECT_FALSE(devices[0].unattended);
  // A key of the wrong type, here the number 7, reads as no key. A string that is not Base64 is
  // treated more strictly: the last broken answer below fails the whole list.
  EXPECT_FALSE(devices[1].deviceKey);
  EXPECT_TRUE(devices[1].thisDevice);
  EXPECT_EQ(devices[1].unattended, QStringLiteral("password"));
  // AAEC is the bytes 00 01 02. The length is passed because the literal starts with a NUL.
  EXPECT_EQ(devices[2].deviceKey, QByteArray("\x00\x01\x02", 3));
  // One bad entry fails the entire list, so a caller gets a complete list or an error. An
  // app_version that is a number counts as bad, unlike a numeric device_key.
  for (const char* broken : {R"({"devices":{}})", R"({"devices":[1]})", R"({})",
                             R"({"devices":[{"device_id":"d","last_active_at":"x"}]})",
                             R"({"devices":[{"device_id":"d","last_active_at":"2026-12-15T09:30:00Z","app_version":1}]})",
                             R"({"devices":[{"device_id":"d","last_active_at":"2026-12-15T09:30:00Z","device_key":"A"}]})"}) {
    service.route("GET /v1/me/devices", 200, broken);
    EXPECT_EQ(failure_of([&] { await_task(api.listDevices(QStringLiteral("t"))); }), QString::fromLatin1(kBadAnswer))
        << broken;
  }

  service.route("GET /v1/me/unattended-entries", 200,
                R"({"entries":[{"id":"e1","at":"2026-12-15T09:30:00.000001Z","outcome":"entered","ended_at":5}]})");
  const QList<UnattendedEntry> entries = await_task(api.unattendedEntries(QStringLiteral("t")));
  ASSERT_EQ(entries.size(), 1);
  // An ended_at that is not a text is read as absent, so the entry survives.
  EXPECT_FALSE(entries[0].endedAt);
  EXPECT_EQ(format_instant(entries[0].at), QStringLiteral("2026-12-15T09:30:00.000001Z"));

  service.route("GET /v1/me/photo", 404, R"({"code":"no_photo"})");
  // A 404 means "no picture" only together with the code no_photo. With an empty body, as in the
  // next case, it stays an error, since any wrong path could give that.
  EXPECT_EQ(await_task(api.photo(QStringLiteral("t"))), std::nullopt);
  service.route("GET /v1/me/photo", 404, "");
  EXPECT_EQ(failure_of([&] { await_task(api.photo(QStringLiteral("t"))); }), QStringLiteral("http_404"));
  service.route("GET /v1/me/photo", 200, R"({"photo":"/9g="})");
  EXPECT_EQ(await_task(api.photo(QStringLiteral("t"))), QByteArray("\xff\xd8", 2));

  service.route("POST /v1/auth/sign-out", 204);
  await_task(api.signOut(QStringLiteral("t")));
  service.route("POST /v1/auth/sign-out", 200, "<not json>");
  // Signing out returns nothing, yet the body of a 200 is still parsed and must be JSON.
  EXPECT_EQ(failure_of([&] { await_task(api.signOut(QStringLiteral("t"))); }), QStringLiteral("network"));
}

TEST_F(AccountClient, AStalledOrOversizedAnswerEndsAsNetwork) {
  // A body of 2048 bytes is twice the 1024 allowed here.
  HttpAccountApi bounded(http, service.base(), {}, AccountBounds{300ms, 300ms, 1024});
  struct Case {
    const char* what;
    FakeAccountService::Response response;
  };
  const QByteArray big(2048, 'x');
  // The raw responses take over the whole wire text. The second case announces 100 bytes and sends
  // 4, so the client waits for the rest. The last has no Content-Length, so its size shows only
  // while it is being read.
  const Case cases[] = {
      {"no answer", {200, {}, std::nullopt, true}},
      {"headers, then nothing", {200, {}, QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\""), false}},
      {"a body over the bound", {200, "{\"a\":\"" + big + "\"}", std::nullopt, false}},
      {"an unannounced body over the bound",
       {200, {}, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"a\":\"" + big, false}},
  };
  for (const Case& c : cases) {
    service.route("GET /v1/auth/methods", c.response);
    EXPECT_EQ(failure_of([&] { await_task(bounded.signInMethods()); }), QStringLiteral("network")) << c.what;
  }
  // Within the bounds an answer still reads.
  service.route("GET /v1/auth/methods", 200, R"({"methods":["phone"]})");
  // This runs over the same network manager as the ended exchanges, so it also shows that they do
  // not block the next one.
  EXPECT_EQ(await_task(bounded.signInMethods()), QList<SignInWay>{SignInWay::phone});
}

TEST_F(AccountClient, ADrippingAnswerEndsAtTheWholeDeadline) {
  // Headers, then one byte of the body at a time, each well within the idle
  // bound, for far longer than the whole deadline.
  QTcpServer dripping;
  // Port 0 lets the system pick a free port, which is read back when the client's address is
  // built.
  ASSERT_TRUE(dripping.listen(QHostAddress::LocalHost, 0));
  // Becomes null when the socket is deleted, which is what the check in the timer's handler relies
  // on.
  QPointer<QTcpSocket> peer;
  QTimer drip;
  QObject::connect(&dripping, &QTcpServer::newConnection, [&] {
    peer = dripping.nextPendingConnection();
    QObject::connect(peer, &QTcpSocket::readyRead, [&] {
      if (peer->readAll().contains("\r\n\r\n")) {
        // 100000 bytes at one every 50 ms would take well over an hour, so the body cannot
        // complete during the test.
        peer->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{");
        drip.start();
      }
    });
  });
  QObject::connect(&drip, &QTimer::timeout, [&] {
    if (peer) peer->write(" ");
  });
  drip.setInterval(50);
  // A gap of 50 ms stays far below the 2 s bounds, and about 20 bytes in a second stay far below 1
  // MiB. That leaves the last value, 1 s, to end the exchange.
  HttpAccountApi bounded(http, QStringLiteral("http://127.0.0.1:%1").arg(dripping.serverPort()), {},
                         AccountBounds{2s, 2s, 1024 * 1024, 1s});
  EXPECT_EQ(failure_of([&] { await_task(bounded.signInMethods()); }), QStringLiteral("network"));
  // The timer is not stopped anywhere in the test, so it being active shows that the dripping had
  // begun and the client gave up by itself.
  EXPECT_TRUE(drip.isActive()) << "the service was still sending";
}

}  // namespace
}  // namespace nivor::ui
