// The account session and its client against the local account service over
// real HTTPS (its test CA trusted through the client's CA option): sign-in by
// code and through a browser that follows the service's own page, the shared
// refresh, and every signed-out code the service gives.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QKeyEvent>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <mutex>

#include <boost/asio/io_context.hpp>
#include <qcoro/qcorosignal.h>

#include "account/account_model.h"
#include "account/account_session.h"
#include "fake_services_core.h"
#include "foundation/native_pictures.h"
#include "account/unattended.h"
#include "fakes.h"
#include "ui_main.h"
#include "fake_account_service.h"
#include "nivor/base/clock.h"
#include "nivor/local_services/account_service.h"
#include "nivor/test_services/io_thread.h"
#include "nivor/test_services/test_ca.h"
#include "task_wait.h"

namespace nivor::ui {
namespace {

using testing::await_task;
using testing::failure_of;
using testing::FakeSignInDevice;
using namespace std::chrono_literals;

// PEM text of the shared test CA's certificate, used both by the raw browser requests and by the
// HttpAccountApi clients.
QByteArray test_ca() { return QByteArray::fromStdString(test_services::shared_ca().ca_cert_pem); }

// Builds the requests that follow_page sends outside the account client.
QNetworkRequest trusted(const QUrl& url) {
  QNetworkRequest request(url);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // Adds the test CA to the default authorities for this request alone; the process-wide TLS
  // defaults stay as they are.
  tls.addCaCertificates(QSslCertificate::fromData(test_ca(), QSsl::Pem));
  request.setSslConfiguration(tls);
  // Redirects must stay unfollowed: follow_page reads the Location header of the form's answer,
  // and following it would lose that address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(10000);
  return request;
}

// The user's browser: opens the sign-in page, answers its form with
// `choice` and the code the services logged for it, and comes back with the
// address the page sent it to.
QCoro::Task<std::optional<QUrl>> follow_page(QNetworkAccessManager* http, QUrl authorize, QString choice,
                                             QString code) {
  QNetworkReply* page = http->get(trusted(authorize));
  // A finished signal that has already fired would not fire again, so waiting on a finished reply
  // would only run into the 10 s timeout.
  if (!page->isFinished()) {
    auto loading = qCoro(page, &QNetworkReply::finished, 10s);
    co_await loading;
  }
  // The result of the wait is not looked at. A page that failed or came too late simply yields
  // text without the form, which ends as nullopt below.
  const QString html = QString::fromUtf8(page->readAll());
  page->deleteLater();
  // The pattern depends on the exact markup: the hidden attempt field must directly follow the
  // form tag. Capture 1 is the form's action, capture 2 the attempt value.
  const QRegularExpressionMatch form = QRegularExpression(
      QStringLiteral(R"re(<form method="post" action="([^"]+)"><input type="hidden" name="attempt" value="([^"]+)")re"))
                                           .match(html);
  if (!form.hasMatch()) co_return std::nullopt;
  QUrlQuery fields;
  fields.addQueryItem(QStringLiteral("attempt"), form.captured(2));
  // This label comes back as the identity's label, which the browser test checks.
  fields.addQueryItem(QStringLiteral("label"), QStringLiteral("Nok"));
  fields.addQueryItem(QStringLiteral("code"), code);
  fields.addQueryItem(QStringLiteral("choice"), choice);
  // The form's action may be relative, so it is resolved against the address of the page it came
  // from.
  QNetworkRequest post = trusted(authorize.resolved(QUrl(form.captured(1))));
  post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
  QNetworkReply* sent = http->post(post, fields.toString(QUrl::FullyEncoded).toUtf8());
  if (!sent->isFinished()) {
    auto sending = qCoro(sent, &QNetworkReply::finished, 10s);
    co_await sending;
  }
  // Without a Location header this is an empty QUrl, which is not valid, so the caller gets
  // nullopt instead of an address.
  const QUrl back = sent->header(QNetworkRequest::LocationHeader).toUrl();
  sent->deleteLater();
  if (!back.isValid()) co_return std::nullopt;
  co_return back;
}

// Runs the service on an io context driven by its own thread while the client and sessions stay on
// the test's Qt thread. Two clocks are kept apart on purpose: service_clock is the service's time,
// and session_ahead shifts only what the sessions take for now. Moving one without the other makes
// a token look stale to one side only.
class AccountOverHttps : public ::testing::Test {
 protected:
  AccountOverHttps() {
    local_services::AccountService::Options options;
    options.folder = std::filesystem::path(data.path().toStdString());
    options.ca = &test_services::shared_ca();
    options.clock = service_clock;
    // The code arrives as a view, so it is copied into a QString, under the same lock that code()
    // takes to read it.
    options.on_code = [this](std::string_view, std::string_view, std::string_view code) {
      std::lock_guard lock(codes_mutex);
      last_code = QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()));
    };
    // The service is attached to the io context before the thread is started on it, and the client
    // comes last because it needs the service's address.
    service = std::make_unique<local_services::AccountService>(io.get_executor(), std::move(options));
    thread = std::make_unique<test_services::IoThread>(io);
    api = std::make_unique<HttpAccountApi>(http, QString::fromStdString(service->url()), test_ca());
  }
  ~AccountOverHttps() override {
    // Lets the client's open requests finish while the service can still answer them. After that
    // the thread goes before the service, the reverse of the order they were made in.
    testing::wait_until([&] { return api->inFlight() == 0; });
    thread.reset();
    service.reset();
  }

  // A session on a device of its own (the installation id is the fake's).
  std::unique_ptr<AccountSession> make_session(std::shared_ptr<FakeSignInDevice::State> device = {}) {
    // Tests that look at the stored secret, or plant one, pass their own state; the others get a
    // fresh one. The browser hook set here reads browser_choice and code() when the session opens
    // the browser, so a test can change the choice between two sign-ins of one session.
    if (!device) device = std::make_shared<FakeSignInDevice::State>();
    // The page's code is the last one the services made.
    device->browser = [this](QUrl authorize) { return follow_page(&http, authorize, browser_choice, code()); };
    // The session keeps using the fixture's client, and its clock reads session_ahead at each
    // call, so a change takes effect on sessions already made. Sessions must therefore be gone
    // before the fixture is.
    return std::make_unique<AccountSession>(*api, std::make_unique<FakeSignInDevice>(device), nullptr,
                                            [this] { return now_instant() + session_ahead; });
  }
  QString code() {
    std::lock_guard lock(codes_mutex);
    return last_code;
  }
  // Holds only for one sign-in at a time: code() is the latest code for whatever address, so
  // another request between the two steps would replace it.
  void sign_in_by_code(AccountSession& session, const QString& address) {
    const OtpChallenge challenge = await_task(session.requestOtp(OtpChannel::email, address));
    await_task(session.verifyOtp(challenge.otpId, code()));
  }

  // Members are destroyed in reverse order, so the service's folder outlives the service, the io
  // context outlives both its users, and the network manager outlives the client built on it.
  QTemporaryDir data;
  std::shared_ptr<FakeClock> service_clock = std::make_shared<FakeClock>();
  boost::asio::io_context io;
  std::unique_ptr<local_services::AccountService> service;
  std::unique_ptr<test_services::IoThread> thread;
  QNetworkAccessManager http;
  std::unique_ptr<HttpAccountApi> api;
  std::mutex codes_mutex;
  QString last_code;
  QString browser_choice = QStringLiteral("continue");
  // How far the sessions' clock runs ahead of real time. The service never sees it.
  std::chrono::seconds session_ahead{0};
};

TEST_F(AccountOverHttps, SignsInWithACodeAndUsesTheAccount) {
  auto device = std::make_shared<FakeSignInDevice::State>();
  auto session = make_session(device);
  EXPECT_TRUE(await_task(session->signInMethods()).contains(SignInWay::email));
  sign_in_by_code(*session, QStringLiteral("nok@example.com"));
  ASSERT_TRUE(session->signedIn());
  EXPECT_TRUE(session->justCreated());
  ASSERT_TRUE(device->secret);
  // The stored secret is a whole session record, and the device's key pair is part of it. The same
  // public key is later expected in the service's device list.
  EXPECT_TRUE(read_session_record(*device->secret)->keyPair);

  await_task(session->describeThisDevice(QStringLiteral("Desk")));
  const QList<MyDevice> devices = await_task(session->listDevices());
  ASSERT_EQ(devices.size(), 1);
  EXPECT_TRUE(devices[0].thisDevice);
  EXPECT_EQ(devices[0].name, QStringLiteral("Desk"));
  EXPECT_EQ(devices[0].deviceKey, session->keyPair()->publicKey);
  await_task(session->setDisplayName(QStringLiteral("Nok S.")));
  EXPECT_EQ(await_task(session->loadInfo()).displayName, QStringLiteral("Nok S."));

  // A wrong code is the service's own failure.
  auto other = make_session();
  const OtpChallenge challenge = await_task(other->requestOtp(OtpChannel::email, QStringLiteral("noi@example.com")));
  // Any fixed guess could by chance be the real code, so 000000 is used unless that is the real
  // one, and then 111111.
  const QString wrong = code() == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
  EXPECT_EQ(failure_of([&] { await_task(other->verifyOtp(challenge.otpId, wrong)); }), QStringLiteral("wrong_code"));
  EXPECT_FALSE(other->signedIn());
}

// Cancelling on the page is an ordinary false and not a failure, and it must leave the session
// able to start again: the second sign-in uses the same session.
TEST_F(AccountOverHttps, SignsInThroughTheBrowserWithPkce) {
  auto session = make_session();
  browser_choice = QStringLiteral("cancel");
  EXPECT_FALSE(await_task(session->signInWithBrowser(BrowserProvider::line)));
  EXPECT_FALSE(session->signedIn());
  browser_choice = QStringLiteral("continue");
  EXPECT_TRUE(await_task(session->signInWithBrowser(BrowserProvider::line)));
  ASSERT_TRUE(session->signedIn());
  const AccountInfo info = await_task(session->loadInfo());
  ASSERT_EQ(info.identities.size(), 1);
  EXPECT_EQ(info.identities[0].method, QStringLiteral("line"));
  EXPECT_EQ(info.identities[0].label, QStringLiteral("Nok"));
}

TEST_F(AccountOverHttps, ThreeCallersShareOneRefresh) {
  auto session = make_session();
  sign_in_by_code(*session, QStringLiteral("nok@example.com"));
  // Kept to prove further down that a refresh really took place.
  const QString first = session->tokens()->refreshToken;
  // The access token now looks stale to the session.
  session_ahead = 15min;
  // QCoro tasks start running when they are called, so all three calls are under way before the
  // first is awaited, and each finds the access token stale.
  auto a = session->listDevices();
  auto b = session->listDevices();
  auto c = session->listDevices();
  // A second refresh would have reused the first's token and ended the session.
  EXPECT_EQ(await_task(std::move(a)).size(), 1);
  EXPECT_EQ(await_task(std::move(b)).size(), 1);
  EXPECT_EQ(await_task(std::move(c)).size(), 1);
  EXPECT_TRUE(session->signedIn());
  // A changed refresh token shows that a refresh happened; the three good answers and the live
  // session show that the old token was not spent twice.
  EXPECT_NE(session->tokens()->refreshToken, first);
  // With the clock back in step the new access token is used as it is, and the service must accept
  // it.
  session_ahead = 0s;
  await_task(session->listDevices());
  EXPECT_TRUE(session->signedIn());
}

TEST_F(AccountOverHttps, EverySignedOutCodeOfTheServiceSignsOut) {
  // Each way the service ends a session, seen by a second holder of the same
  // tokens (`copy`), which is then signed out with that code.
  struct Case {
    // The code is expected twice: as the failure of the copy's call and as its signedOutCode
    // afterwards.
    const char* code;
    std::function<void(AccountSession& first)> end;
    std::function<void(AccountSession& copy)> then;
  };
  const auto list = [](AccountSession& copy) { (void)await_task(copy.listDevices()); };
  int n = 0;  // the case's own address
  const Case cases[] = {
      {"signed_out", [](AccountSession& first) { await_task(first.signOut()); }, list},
      {"signed_in_elsewhere",
       [this, &n](AccountSession&) {
         auto again = make_session();  // the same installation signs in to the account again
         // This address was sent a code just before, so the service's clock is moved on by the
         // resend wait before another is asked for.
         service_clock->advance(local_services::kOtpResendWait);
         sign_in_by_code(*again, QStringLiteral("user%1@example.com").arg(n));
       },
       list},
      {"refresh_reused",
       [this](AccountSession& first) {
         // With the session clock 15 minutes ahead, the first holder refreshes and spends the
         // shared refresh token. The copy reads the same shifted clock, so its own accessToken
         // call presents the token already spent.
         session_ahead = 15min;
         (void)await_task(first.accessToken());
       },
       [](AccountSession& copy) { (void)await_task(copy.accessToken()); }},
      {"expired", [this](AccountSession&) { service_clock->advance(16min); }, list},
  };
  for (const Case& c : cases) {
    // The reuse case leaves the session clock ahead, which would make later cases refresh too
    // early. The advances of service_clock are not undone and add up over the cases.
    session_ahead = 0s;
    auto device = std::make_shared<FakeSignInDevice::State>();
    auto first = make_session(device);
    sign_in_by_code(*first, QStringLiteral("user%1@example.com").arg(++n));
    auto copied = std::make_shared<FakeSignInDevice::State>();
    // Taken after the sign-in, so load() gives the copy the very tokens that the first session
    // holds.
    copied->secret = device->secret;
    auto copy = make_session(copied);
    await_task(copy->load());
    ASSERT_TRUE(copy->signedIn()) << c.code;
    c.end(*first);
    EXPECT_EQ(failure_of([&] { c.then(*copy); }), QString::fromLatin1(c.code));
    EXPECT_FALSE(copy->signedIn()) << c.code;
    EXPECT_EQ(copy->signedOutCode(), QString::fromLatin1(c.code));
    // The stored secret may be erased a little after the call has failed, so this waits for it.
    EXPECT_TRUE(testing::wait_until([&] { return !copied->secret; })) << c.code;
  }
  // A token the service never issued.
  auto forged = std::make_shared<FakeSignInDevice::State>();
  forged->secret = QStringLiteral(R"({"access_token":"x.y","access_expires_at":"%1","refresh_token":"r.s"})")
                       .arg(format_instant(now_instant() + 3600s));
  // The planted record claims an hour of validity, so the session sends the made-up access token
  // instead of trying to refresh first.
  auto session = make_session(forged);
  await_task(session->load());
  EXPECT_EQ(failure_of([&] { (void)await_task(session->listDevices()); }), QStringLiteral("invalid_token"));
  EXPECT_FALSE(session->signedIn());
}

TEST_F(AccountOverHttps, AStalledServiceEndsAsNetwork) {
  // Takes the connection and never answers (not even the TLS handshake).
  QTcpServer silent;
  // Port 0 lets the system choose a free port, which the client's address then reads back.
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  // Short time bounds keep the test quick; the size bound is not what ends this call.
  HttpAccountApi stalled(http, QStringLiteral("https://localhost:%1").arg(silent.serverPort()), test_ca(),
                         AccountBounds{300ms, 300ms, 1024 * 1024});
  EXPECT_EQ(failure_of([&] { (void)await_task(stalled.signInMethods()); }), QStringLiteral("network"));
  // The real service within a small body bound: its answer is refused.
  HttpAccountApi small(http, QString::fromStdString(service->url()), test_ca(), AccountBounds{5s, 5s, 8});
  // The bound is 8 bytes, less than the list of sign-in methods takes, so a complete and valid
  // answer still counts as a network failure.
  EXPECT_EQ(failure_of([&] { (void)await_task(small.signInMethods()); }), QStringLiteral("network"));
  // An answer of the wrong shape: the device list read as the account (the
  // query swallows the path the client adds).
  auto session = make_session();
  sign_in_by_code(*session, QStringLiteral("nok@example.com"));
  // The client appends its path after "then=", so the service sees only a request for the devices.
  // The answer is well-formed but has the wrong shape, which must give kBadAnswer and not
  // "network".
  HttpAccountApi shifted(http, QString::fromStdString(service->url()) + QStringLiteral("/v1/me/devices?then="),
                         test_ca());
  EXPECT_EQ(failure_of([&] { (void)await_task(shifted.me(session->tokens()->accessToken)); }),
            QString::fromLatin1(kBadAnswer));
    // Without the test CA the service is not trusted (a manager of its own: a
  // pooled connection would skip the handshake).
  QNetworkAccessManager fresh;
  HttpAccountApi untrusted(fresh, QString::fromStdString(service->url()));
  EXPECT_EQ(failure_of([&] { (void)await_task(untrusted.signInMethods()); }), QStringLiteral("network"));
}

// The authenticator's base32 secret as bytes; empty for a bad character.
QByteArray base32_bytes(const QString& text) {
  // A character's position in this alphabet is its 5-bit value. Lower case is accepted because the
  // text is raised first.
  static const QByteArray kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  QByteArray out;
  quint32 buffer = 0;
  int bits = 0;
  for (QChar c : text.toUpper()) {
    if (c == QLatin1Char('=')) break;
    const qsizetype v = kAlphabet.indexOf(char(c.toLatin1()));
    if (v < 0) return {};
    // Old bits may fall off the top of the buffer, as no more than 12 are ever pending. For "MZ",
    // 12 and 25 make 409 in 10 bits; shifted right by 2 that gives 102, the letter f, and the 2
    // left-over bits are dropped at the end.
    buffer = (buffer << 5) | quint32(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.append(char((buffer >> bits) & 0xff));
    }
  }
  return out;
}

// The 6-digit time-based code of `secret` at `unix_seconds` (30 s steps).
QString authenticator_code(const QByteArray& secret, qint64 unix_seconds) {
  // Times within the same 30 seconds share a step: 30 to 59 all give 1.
  const quint64 step = quint64(unix_seconds / 30);
  QByteArray counter(8, 0);
  // The counter is hashed as 8 bytes with the highest first, so the lowest byte of the step goes
  // to index 7.
  for (int i = 0; i < 8; ++i) counter[7 - i] = char((step >> (8 * i)) & 0xff);
  const QByteArray mac = QMessageAuthenticationCode::hash(counter, secret, QCryptographicHash::Sha1);
  // The last of the 20 SHA-1 bytes picks an offset from 0 to 15, so the four bytes read from there
  // end at index 18 at the latest.
  const int offset = mac[19] & 0x0f;
  // The top bit is masked off to leave a 31-bit number, and the quint8 casts keep bytes above 127
  // from being sign-extended into the others.
  const quint32 binary = (quint32(mac[offset] & 0x7f) << 24) | (quint32(quint8(mac[offset + 1])) << 16) |
                         (quint32(quint8(mac[offset + 2])) << 8) | quint32(quint8(mac[offset + 3]));
  // Leading zeros belong to the code: a remainder of 42 becomes "000042".
  return QStringLiteral("%1").arg(binary % 1'000'000, 6, 10, QLatin1Char('0'));
}

// zbarimg may take this long to read one picture.
constexpr int kZbarWaitMs = 20'000;

TEST_F(AccountOverHttps, AuthenticatorQrReadsBackAndItsCodeEnrols) {
  const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  if (zbarimg.isEmpty()) GTEST_SKIP() << "zbarimg is not installed";
  auto session = make_session();
  sign_in_by_code(*session, QStringLiteral("nok@example.com"));
  testing::FakePreferences preferences;
  Unattended unattended(*session, std::make_unique<testing::FakeUnattendedStore>(
                                      std::make_shared<testing::FakeUnattendedStore::State>()),
                        preferences);
  EXPECT_FALSE(await_task(unattended.totpEnrolled()));

  QQmlEngine engine;
  // Must come before the component is compiled, or the scene's import of Nivor.Ui would not
  // resolve.
  register_module(engine);
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Nivor.Ui\nRectangle { color: \"white\"; property QtObject unattended\n"
                    " TotpSetupCard { objectName: \"card\"; width: 480; unattended: parent.unattended } }",
                    QUrl(QStringLiteral("qrc:/account_e2e/Scene.qml")));
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  // Creation is split in two so that the property is set before completeCreate, and the card has
  // its object by the time completion handlers run.
  QObject* made = component.beginCreate(engine.rootContext());
  made->setProperty("unattended", QVariant::fromValue<QObject*>(&unattended));
  component.completeCreate();
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(made));
  QQuickWindow window;
  window.resize(520, 1000);
  root->setSize(QSizeF(520, 1000));
  // This sets only the visual parent; root still owns the item.
  root->setParentItem(window.contentItem());
  window.show();
  const auto find = [&](const char* name) { return testing::find_item(root.get(), QString::fromLatin1(name)); };
  // The card shows its code only once the enrolment data is there, so the item may be missing or
  // hidden at first.
  ASSERT_TRUE(testing::wait_until([&] { return find("unattended-totp-qr") && find("unattended-totp-qr")->isVisible(); }, 10000));
  QObject* model = qvariant_cast<QObject*>(find("card")->property("model"));
  const QString url = model->property("url").toString();
  const QString secret = model->property("secret").toString();
  ASSERT_TRUE(url.startsWith(QStringLiteral("otpauth://totp/")));

  // The QR code, as a camera would see it.
  QTemporaryDir pictures;
  const QString path = pictures.filePath(QStringLiteral("qr.png"));
  QCoreApplication::processEvents();
  ASSERT_TRUE(window.grabWindow().save(path));
  QProcess zbar;
  // With --raw only the decoded text is printed, without the symbol type in front, and -q drops
  // the statistics. The line end is trimmed before comparing.
  zbar.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  ASSERT_TRUE(zbar.waitForFinished(kZbarWaitMs));
  EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed().toStdString(), url.toStdString());
  EXPECT_TRUE(url.contains(QStringLiteral("secret=") + secret));

  // A code computed from the secret confirms the enrolment.
  const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(service_clock->wall_now().time_since_epoch()).count();
  // The time is taken from the clock given to the service, not from the real one, so that both
  // sides compute the same step.
  const QString code = authenticator_code(base32_bytes(secret), now);
  QQuickItem* input = testing::find_item(find("unattended-totp-code"), QStringLiteral("code-input"));
  // Keys sent to the window go to the item with active focus, so the input must have it first.
  input->forceActiveFocus();
  for (QChar c : code) {
    // The digit keys are consecutive, so 7 becomes Qt::Key_7; the text argument carries the
    // character itself.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + c.digitValue(), Qt::NoModifier, QString(c));
    QGuiApplication::sendEvent(&window, &press);
  }
  ASSERT_TRUE(testing::wait_until([&] { return find("unattended-totp-confirm")->isEnabled(); }));
  // Emitting the signal directly would work even on a disabled button, which is why the enabled
  // state is awaited first.
  QMetaObject::invokeMethod(find("unattended-totp-confirm"), "clicked");
  // Either outcome ends the wait, so a refused code shows its error text below instead of running
  // into the timeout.
  ASSERT_TRUE(testing::wait_until([&] { return model->property("enrolled").toString() == QLatin1String("yes") ||
                                              !model->property("error").toString().isEmpty(); }, 10000));
  EXPECT_EQ(model->property("error").toString().toStdString(), "");
  // Asks through the Unattended object as well, so the result does not rest on the card's model
  // alone.
  EXPECT_TRUE(await_task(unattended.totpEnrolled()));
}

// The core's JPEG encoder as this test has it: Qt's writer at the best
// quality that fits the limit.
class QtJpegCore : public testing::FakeServicesCore {
 public:
  QCoro::Task<std::optional<QByteArray>> encode_jpeg(QByteArray rgba, std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t max_bytes) override {
    // The image only wraps the bytes without copying them. They live in the coroutine's own
    // parameter, which lasts until the task ends. Four bytes per pixel make rows without padding.
    const QImage image(reinterpret_cast<const uchar*>(rgba.constData()), int(width), int(height), QImage::Format_RGBA8888);
    // Tries nine qualities from 90 down to 10, each into a fresh buffer, and takes the first that
    // fits; if even 10 is too large the result is nullopt.
    for (int quality = 90; quality >= 10; quality -= 10) {
      QByteArray jpeg;
      QBuffer out(&jpeg);
      out.open(QIODevice::WriteOnly);
      image.save(&out, "JPEG", quality);
      if (jpeg.size() <= qsizetype(max_bytes)) co_return jpeg;
    }
    co_return std::nullopt;
  }
};

TEST_F(AccountOverHttps, APickedPhotoGoesUpAsA128PixelSquareAndRefusalsSayWhy) {
  auto session = make_session();
  sign_in_by_code(*session, QStringLiteral("nok@example.com"));
  testing::FakeChannels channels;
  QtJpegCore core;
  NativePictures pictures(channels, core);
  setPhotoPick([&pictures] { return pictures.pickPhoto(); });
  struct Unset {
    // Removes the hook on every way out, including a failed ASSERT. Being declared after pictures,
    // it is destroyed first, so the hook never outlives the object it refers to.
    ~Unset() { setPhotoPick({}); }
  } unset;
  AccountModel model;
  model.setSession(session.get());
  QStringList said;
  QObject::connect(&model, &AccountModel::message, [&](const QString& text) { said.push_back(text); });
  // Starts a pick and then answers it as the platform's file picker would. The size is only the
  // picker's claim; the content comes from core.file_bytes. A failed ASSERT in here leaves the
  // lambda, not the test.
  const auto pick = [&](qint64 size) {
    model.pickPhoto();
    ASSERT_TRUE(channels.answer(testing::kFiles, QStringLiteral("pick"),
                                QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("me.png")},
                                                         {QStringLiteral("path"), QStringLiteral("/home/u/me.png")},
                                                         {QStringLiteral("size"), size}}}));
  };

  // Larger than the limit by the picker's count: refused before any read.
  pick(41'943'041);
  // 40 MB is 40 x 1024 x 1024 = 41,943,040 bytes, so the picked size is one byte over.
  ASSERT_TRUE(testing::wait_until([&] { return said.size() == 1; }));
  EXPECT_EQ(said[0], QStringLiteral("That picture file is too large. Choose one under 40 MB."));
  EXPECT_TRUE(core.reads.empty());
  // Its 30 bytes agree with the size the picker gives, so only the content can be the reason for
  // refusal.
  core.file_bytes = QByteArray("a shopping list, not a picture");
  pick(30);
  ASSERT_TRUE(testing::wait_until([&] { return said.size() == 2; }));
  EXPECT_EQ(said[1], QStringLiteral("That file is not a picture Nivor can read."));

  // A 640 x 480 photo: its centred square, scaled, within the JPEG limit.
  QImage photo(640, 480, QImage::Format_RGB32);
  photo.fill(Qt::darkGreen);
  QPainter painter(&photo);
  // The centred square starts at (640 - 480) / 2 = 80, leaving a green band 80 pixels wide on
  // either side.
  painter.fillRect(80, 0, 480, 480, QColor(200, 40, 40));
  painter.end();
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  photo.save(&out, "PNG");
  core.file_bytes = png;
  pick(png.size());
  ASSERT_TRUE(testing::wait_until([&] { return session->photo().has_value(); }, 10000));
  // Still the two earlier refusals: a photo that succeeds says nothing.
  EXPECT_EQ(said.size(), 2);

  // What the service keeps is what was sent.
  const QString token = await_task(session->accessToken());
  // Read through the client and not the session, so the comparison is with the service's copy and
  // not with the session's own.
  const std::optional<QByteArray> kept = await_task(api->photo(token));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, *session->photo());
  EXPECT_TRUE(await_task(session->loadInfo()).hasPhoto);
  EXPECT_LE(kept->size(), 10'240);
  const QImage back = QImage::fromData(*kept, "JPEG");
  ASSERT_EQ(back.size(), QSize(128, 128));
  // Only the red square: the green bands were cut off.
  EXPECT_GT(qRed(back.pixel(2, 64)), 150);
  // Column 2 comes from about column 87 of the photo when cropped, which is red; squeezing the
  // whole width would take it from column 10, which is green. The limits are loose because JPEG
  // changes colours slightly.
  EXPECT_LT(qGreen(back.pixel(2, 64)), 90);
}

}  // namespace
}  // namespace nivor::ui
