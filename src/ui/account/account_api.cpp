/*
 * Sends the account service's HTTP requests as coroutines and turns the JSON answers into typed
 * results. Each operation builds a path and body and passes them to send(), which adds the
 * headers, waits for the answer and returns its body or throws AccountError. For the wait,
 * AnswerReader collects one reply within time and size bounds, and AnswerAwaiter resumes the
 * coroutine from the Qt event loop, which therefore has to be running. A broken transfer ends as
 * "network"; an HTTP failure carries the code found in its body, or else "http_" and the status.
 */
#include "account_api.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>

#include <cmath>
#include <coroutine>
#include <memory>

#include "account_json.h"
#include "extra_trust.h"

namespace nivor::ui {

using account_json::Json;
namespace aj = account_json;

// ---- one exchange ------------------------------------------------------------

namespace {

// failed means that no usable HTTP answer came, and then status is 0 and body is empty. A 404 is
// not failed here: it arrives with its status and body, and send() judges it.
struct Answer {
  bool failed = false;
  int status = 0;
  QByteArray body;
};

// Reads one reply within the bounds and hands over the answer once.
class AnswerReader : public QObject {
 public:
  // timer_ first bounds the wait for the headers and later the gap between chunks, while deadline_
  // bounds the whole exchange. Whichever runs out first fails it.
  AnswerReader(QNetworkReply* reply, AccountBounds bounds, std::function<void(Answer)> done)
      : reply_(reply), bounds_(bounds), done_(std::move(done)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { fail(); });
    // The idle bound starts again with every chunk; this one does not.
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] { fail(); });
    deadline_.start(bounds_.whole);
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { headers(); });
    connect(reply_, &QNetworkReply::readyRead, this, [this] { take(); });
    connect(reply_, &QNetworkReply::finished, this, [this] { finished(); });
    timer_.start(bounds_.answer);
  }
  // Takes over disposal of the reply. The disconnect comes before abort(), because abort() emits
  // finished and would otherwise call into an object being destroyed.
  ~AnswerReader() override {
    if (reply_) {
      reply_->disconnect(this);
      if (!reply_->isFinished()) reply_->abort();
      reply_->deleteLater();
    }
  }

 private:
  // Ignores metadata until an HTTP status is there. A declared length above the bound fails at
  // once, before the body is downloaded. take() calls this too, so in_body_ makes sure the switch
  // to the idle bound happens only once.
  void headers() {
    if (over_ || !reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return;
    bool known = false;
    const qint64 length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && length > bounds_.max_body) {
      fail();
      return;
    }
    if (!in_body_) {
      in_body_ = true;
      timer_.start(bounds_.body_idle);
    }
  }
  void take() {
    if (over_) return;
    headers();
    // headers() may just have failed the exchange over its declared length.
    if (over_) return;
    // Reads at most one byte past the bound: with max_body 1000 and 990 bytes held, up to 11 are
    // read. Reaching 1001 proves the body too long without storing the rest, which also covers
    // answers that declare no length or a wrong one.
    body_ += reply_->read(bounds_.max_body + 1 - body_.size());
    if (body_.size() > bounds_.max_body) {
      fail();
      return;
    }
    timer_.start(bounds_.body_idle);
  }
  void finished() {
    if (over_) return;
    // Bytes may still be unread when the reply finishes. This can also fail the exchange, hence
    // the second check of over_.
    take();
    if (over_) return;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply_->error();
    // Errors of the transfer itself (connection, TLS, time-out, proxy, a
    // garbled answer); the others stand for HTTP statuses (a 400 is
    // ProtocolInvalidOperationError) whose body stays readable.
    const bool transfer = (error > 0 && error < 200) || error == QNetworkReply::ProtocolFailure ||
                          error == QNetworkReply::ProtocolUnknownError;
    // A 404 is ContentNotFoundError, 203 in Qt, so it passes as an answer; a refused connection is
    // 1 and fails. Without a status there was no HTTP answer at all.
    if (transfer || !status.isValid()) {
      fail();
      return;
    }
    end({false, status.toInt(), body_});
  }
  // end() runs before abort(), so over_ is already set when abort() emits finished and that signal
  // changes nothing.
  void fail() {
    if (over_) return;
    end({true, 0, {}});
    if (reply_ && !reply_->isFinished()) reply_->abort();
  }
  // Moving done_ out before calling it limits the callback to one call, and also drops the
  // callback's hold on the awaiter's state when this returns.
  void end(Answer answer) {
    over_ = true;
    timer_.stop();
    deadline_.stop();
    if (auto done = std::exchange(done_, nullptr)) done(std::move(answer));
  }

  // Becomes null if the reply is deleted elsewhere, for instance together with its network
  // manager; the destructor and fail() check for that.
  QPointer<QNetworkReply> reply_;
  AccountBounds bounds_;
  std::function<void(Answer)> done_;
  QTimer timer_;
  QTimer deadline_;
  QByteArray body_;
  bool in_body_ = false;
  bool over_ = false;
};

// The state is shared by the awaiter, the reader's callback and the queued resume call, so it
// lives until the last of them is done with it.
class AnswerAwaiter {
 public:
  AnswerAwaiter(QNetworkReply* reply, AccountBounds bounds)
      : reply_(reply), bounds_(bounds), state_(std::make_shared<State>()) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    // Stored before the reader exists, so that an answer can already find the coroutine to resume.
    state_->waiting = waiting;
    // The reader answers from signals; the coroutine goes on from the event
    // loop, outside the reply's own emission.
    state_->reader = std::make_unique<AnswerReader>(reply_, bounds_, [state = state_](Answer answer) {
      state->answer = std::move(answer);
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [state] {
            // The handle is taken out before resuming, so the coroutine cannot be resumed from
            // here a second time.
            if (std::coroutine_handle<> h = std::exchange(state->waiting, nullptr)) h.resume();
          },
          Qt::QueuedConnection);
    });
  }
  // Runs only after the callback has filled in the answer, which is why the optional is read
  // unchecked. The reader goes to deleteLater() instead of being destroyed on the spot, and its
  // destructor then disposes of the reply.
  Answer await_resume() {
    Answer answer = std::move(*state_->answer);
    state_->reader.release()->deleteLater();
    return answer;
  }

 private:
  struct State {
    std::coroutine_handle<> waiting;
    std::optional<Answer> answer;
    std::unique_ptr<AnswerReader> reader;
  };
  QNetworkReply* reply_;
  AccountBounds bounds_;
  std::shared_ptr<State> state_;
};

QByteArray body_of(const Json& json) { return QByteArray::fromStdString(json.dump()); }

std::string std_text(const QString& text) { return text.toStdString(); }

Json device_json(const account::DeviceDetails& device) {
  Json json = Json::object();
  json["device_id"] = std_text(device.deviceId);
  json["platform"] = std_text(device.platform);
  json["app_version"] = std_text(device.appVersion);
  json["time_zone"] = std_text(device.timeZone);
  return json;
}

std::optional<Json> parsed(const QByteArray& body) { return aj::parse_body(body); }

}  // namespace

HttpAccountApi::HttpAccountApi(QNetworkAccessManager& http, QString base, QByteArray extra_ca_pem,
                               AccountBounds bounds)
    : http_(http), base_(std::move(base)), tls_(trust_with(extra_ca_pem)), bounds_(bounds) {}

// The parameters are taken by value because the coroutine outlives the caller's expression, and
// references to temporaries would dangle after the first suspension. Without a token or a body the
// matching header is left out too.
QCoro::Task<QByteArray> HttpAccountApi::send(QByteArray method, QString path, std::optional<QString> token,
                                             std::optional<QByteArray> body) {
  // The path has to be percent-encoded already. Strict mode makes a malformed address invalid
  // instead of repairing it.
  QNetworkRequest request(QUrl::fromEncoded((base_ + path).toUtf8(), QUrl::StrictMode));
  request.setRawHeader("accept", "application/json");
  if (token) request.setRawHeader("authorization", "Bearer " + token->toUtf8());
  if (body) request.setRawHeader("content-type", "application/json; charset=utf-8");
  // A redirect is not followed: a 302 comes back as a status outside 200 to 299 and ends as an
  // AccountError, so the bearer token is not carried on to another address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Our own bounds end the exchange; Qt's only backs them up.
  request.setTransferTimeout(static_cast<int>(std::max(bounds_.answer, bounds_.body_idle).count()) + 1000);
  if (tls_) request.setSslConfiguration(*tls_);
  QNetworkReply* reply =
      body ? http_.sendCustomRequest(request, method, *body) : http_.sendCustomRequest(request, method);
  // Counts in its constructor and uncounts in its destructor, so in_flight_ is also right when the
  // wait ends by an exception or the coroutine is destroyed.
  struct Counted {
    int& count;
    explicit Counted(int& n) : count(++n) {}
    ~Counted() { --count; }
  };
  Answer answer;
  {
    // The inner block ends the count before the answer is judged, so callers that resume or catch
    // an error no longer see this exchange in in_flight_.
    const Counted counted(in_flight_);
    AnswerAwaiter waiting(reply, bounds_);
    answer = co_await waiting;
  }
  if (answer.failed) throw AccountError(QStringLiteral("network"));
  // The parse here only checks the body; the operations that need its content parse it again.
  if (answer.status >= 200 && answer.status <= 299) {
    (void)parsed(answer.body);  // malformed UTF-8 or JSON: "network"
    co_return answer.body;
  }
  // A failure body that names a code gives that code. A 502 with an HTML page fails to parse,
  // leaves code empty and becomes "http_502".
  std::optional<QString> code;
  try {
    code = aj::failure_code(parsed(answer.body));
  } catch (const AccountError&) {
    // A failure page that is no JSON (a proxy's) still fails by its status.
  }
  throw AccountError(code ? *code : QStringLiteral("http_%1").arg(answer.status));
}

namespace {

// Starts from an explicit object, so an object is sent even for an empty list. If a key is
// repeated, the later value wins.
Json object_with(std::initializer_list<std::pair<const char*, Json>> members) {
  Json json = Json::object();
  for (const auto& [key, value] : members) json[key] = value;
  return json;
}

}  // namespace

QCoro::Task<TokenPair> HttpAccountApi::refresh(QString refreshToken) {
  // QCoro tasks start when called, so the request goes out here and the co_await below only
  // collects its outcome. The other operations follow the same pattern.
  QCoro::Task<QByteArray> sending = send("POST", QStringLiteral("/v1/auth/refresh"), std::nullopt,
                                        body_of(object_with({{"refresh_token", std_text(refreshToken)}})));
  const QByteArray body = co_await sending;
  co_return aj::read_token_pair(parsed(body));
}

QCoro::Task<QList<SignInWay>> HttpAccountApi::signInMethods() {
  QCoro::Task<QByteArray> sending = send("GET", QStringLiteral("/v1/auth/methods"), std::nullopt, std::nullopt);
  const QByteArray body = co_await sending;
  co_return aj::read_sign_in_ways(parsed(body));
}

QCoro::Task<OtpChallenge> HttpAccountApi::requestOtp(OtpChannel channel, QString destination) {
  QCoro::Task<QByteArray> sending = send("POST", QStringLiteral("/v1/auth/otp/request"), std::nullopt,
                    body_of(object_with({{"channel", std_text(value_name(channel))},
                                         {"destination", std_text(destination)}})));
  const QByteArray body = co_await sending;
  co_return aj::read_otp_challenge(parsed(body));
}

// Needs no bearer token, as the answer is what supplies the token pair.
QCoro::Task<TokenPair> HttpAccountApi::verifyOtp(QString otpId, QString code, account::DeviceDetails device) {
  QCoro::Task<QByteArray> sending = send(
      "POST", QStringLiteral("/v1/auth/otp/verify"), std::nullopt,
      body_of(object_with({{"otp_id", std_text(otpId)}, {"code", std_text(code)}, {"device", device_json(device)}})));
  const QByteArray body = co_await sending;
  co_return aj::read_token_pair(parsed(body));
}

// This is the first half of PKCE: only the challenge goes out here, and finishBrowserSignIn()
// later sends the verifier it was derived from, together with the attempt's id.
QCoro::Task<BrowserStart> HttpAccountApi::startBrowserSignIn(BrowserProvider provider, QString codeChallenge) {
  QCoro::Task<QByteArray> sending = send("POST", QStringLiteral("/v1/auth/web/start"), std::nullopt,
                                        body_of(object_with({{"provider", std_text(value_name(provider))},
                                                             {"code_challenge", std_text(codeChallenge)},
                                                             {"return_to", "app"}})));
  const QByteArray body = co_await sending;
  co_return aj::read_browser_start(parsed(body));
}

QCoro::Task<TokenPair> HttpAccountApi::finishBrowserSignIn(QString attemptId, QString code, QString codeVerifier,
                                                           account::DeviceDetails device) {
  QCoro::Task<QByteArray> sending = send("POST", QStringLiteral("/v1/auth/web/finish"), std::nullopt,
                                        body_of(object_with({{"attempt_id", std_text(attemptId)},
                                                             {"code", std_text(code)},
                                                             {"code_verifier", std_text(codeVerifier)},
                                                             {"device", device_json(device)}})));
  const QByteArray body = co_await sending;
  co_return aj::read_token_pair(parsed(body));
}

// The body of a successful answer is dropped, but a failure still throws AccountError from the
// co_await. The other operations without a result do the same.
QCoro::Task<void> HttpAccountApi::signOut(QString token) {
  QCoro::Task<QByteArray> sending = send("POST", QStringLiteral("/v1/auth/sign-out"), token, std::nullopt);
  co_await sending;
}

QCoro::Task<AccountInfo> HttpAccountApi::me(QString token) {
  QCoro::Task<QByteArray> sending = send("GET", QStringLiteral("/v1/me"), token, std::nullopt);
  const QByteArray body = co_await sending;
  co_return aj::read_account_info(parsed(body));
}

// Only the given fields are sent, so a missing one does not appear in the patch. The optional is
// tested, not its value: showPhoto set to false still sends "show_photo": false.
QCoro::Task<void> HttpAccountApi::updateAccount(QString token, std::optional<QString> displayName,
                                                std::optional<bool> showPhoto) {
  Json json = Json::object();
  if (displayName) json["display_name"] = std_text(*displayName);
  if (showPhoto) json["show_photo"] = *showPhoto;
  QCoro::Task<QByteArray> sending = send("PATCH", QStringLiteral("/v1/me"), token, body_of(json));
  co_await sending;
}

QCoro::Task<void> HttpAccountApi::deleteAccount(QString token) {
  QCoro::Task<QByteArray> sending = send("DELETE", QStringLiteral("/v1/me"), token, std::nullopt);
  co_await sending;
}

QCoro::Task<std::optional<QByteArray>> HttpAccountApi::photo(QString token) {
  QByteArray body;
  try {
    QCoro::Task<QByteArray> sending = send("GET", QStringLiteral("/v1/me/photo"), token, std::nullopt);
    body = co_await sending;
  } catch (const AccountError& error) {
    // Having no photo is a normal result, not an error; every other code goes on to the caller.
    // Reading the photo happens outside the try, so its errors are not caught here.
    if (error.code() == QLatin1String("no_photo")) co_return std::nullopt;
    throw;
  }
  co_return aj::read_photo(parsed(body));
}

// No value deletes the photo. Otherwise the image travels as base64 inside JSON, which turns 3
// bytes into 4 characters, so 300 kB become about 400 kB.
QCoro::Task<void> HttpAccountApi::setPhoto(QString token, std::optional<QByteArray> jpeg) {
  if (!jpeg) {
    QCoro::Task<QByteArray> sending = send("DELETE", QStringLiteral("/v1/me/photo"), token, std::nullopt);
    co_await sending;
    co_return;
  }
  QCoro::Task<QByteArray> sending = send("PUT", QStringLiteral("/v1/me/photo"), token,
                body_of(object_with({{"photo", jpeg->toBase64().toStdString()}})));
  co_await sending;
}

QCoro::Task<void> HttpAccountApi::setHeardFrom(QString token, QString answer) {
  QCoro::Task<QByteArray> sending = send("PUT", QStringLiteral("/v1/me/heard-from"), token, body_of(object_with({{"answer", std_text(answer)}})));
  co_await sending;
}

QCoro::Task<QList<MyDevice>> HttpAccountApi::listDevices(QString token) {
  QCoro::Task<QByteArray> sending = send("GET", QStringLiteral("/v1/me/devices"), token, std::nullopt);
  const QByteArray body = co_await sending;
  co_return aj::read_devices(parsed(body));
}

// The path says "this" instead of an id, so the token alone tells the service which device is
// meant. The key is raw bytes and needs base64 to fit into JSON.
QCoro::Task<void> HttpAccountApi::describeThisDevice(QString token, QString name, QByteArray publicKey) {
  QCoro::Task<QByteArray> sending = send("PUT", QStringLiteral("/v1/me/devices/this"), token,
                body_of(object_with({{"name", std_text(name)}, {"device_key", publicKey.toBase64().toStdString()}})));
  co_await sending;
}

// No kind is sent as an explicit JSON null, unlike updateAccount(), which leaves absent fields
// out.
QCoro::Task<void> HttpAccountApi::setUnattended(QString token, std::optional<QString> kind) {
  QCoro::Task<QByteArray> sending = send("PUT", QStringLiteral("/v1/me/devices/this/unattended"), token,
                body_of(object_with({{"kind", kind ? Json(std_text(*kind)) : Json(nullptr)}})));
  co_await sending;
}

// The id is encoded because a "/" or "?" in it would otherwise change which path is addressed. The
// other operations that put an id in the path do likewise.
QCoro::Task<void> HttpAccountApi::renameDevice(QString token, QString deviceId, QString name) {
  QCoro::Task<QByteArray> sending = send("PUT", QStringLiteral("/v1/me/devices/%1/name").arg(percent_encode(deviceId)), token,
                body_of(object_with({{"name", std_text(name)}})));
  co_await sending;
}

QCoro::Task<void> HttpAccountApi::signOutDevice(QString token, QString deviceId) {
  QCoro::Task<QByteArray> sending = send("DELETE", QStringLiteral("/v1/me/devices/%1").arg(percent_encode(deviceId)), token, std::nullopt);
  co_await sending;
}

QCoro::Task<QString> HttpAccountApi::unattendedTicket(QString token, QString deviceId, QString totp) {
  QCoro::Task<QByteArray> sending = send("POST", QStringLiteral("/v1/me/devices/%1/unattended-ticket").arg(percent_encode(deviceId)),
                    token, body_of(object_with({{"totp", std_text(totp)}})));
  const QByteArray body = co_await sending;
  co_return aj::read_text(parsed(body), "ticket");
}

QCoro::Task<QString> HttpAccountApi::staffBadge(QString token, QString joinId) {
  QCoro::Task<QByteArray> sending = send("POST", QStringLiteral("/v1/me/staff-badge"), token,
                                        body_of(object_with({{"join_id", std_text(joinId)}})));
  const QByteArray body = co_await sending;
  co_return aj::read_text(parsed(body), "badge");
}

QCoro::Task<bool> HttpAccountApi::totpEnrolled(QString token) {
  QCoro::Task<QByteArray> sending = send("GET", QStringLiteral("/v1/me/unattended-totp"), token, std::nullopt);
  const QByteArray body = co_await sending;
  co_return aj::read_enrolled(parsed(body));
}

// Sends an empty JSON object instead of no body, so the content type header is set as well. The
// same path with GET is what totpEnrolled() asks.
QCoro::Task<TotpEnrolment> HttpAccountApi::startTotp(QString token) {
  QCoro::Task<QByteArray> sending = send("POST", QStringLiteral("/v1/me/unattended-totp"), token, QByteArray("{}"));
  const QByteArray body = co_await sending;
  co_return aj::read_totp_enrolment(parsed(body));
}

QCoro::Task<void> HttpAccountApi::confirmTotp(QString token, QString code) {
  QCoro::Task<QByteArray> sending = send("POST", QStringLiteral("/v1/me/unattended-totp/confirm"), token,
                body_of(object_with({{"code", std_text(code)}})));
  co_await sending;
}

QCoro::Task<QList<UnattendedEntry>> HttpAccountApi::unattendedEntries(QString token) {
  QCoro::Task<QByteArray> sending = send("GET", QStringLiteral("/v1/me/unattended-entries"), token, std::nullopt);
  const QByteArray body = co_await sending;
  co_return aj::read_entries(parsed(body));
}

QCoro::Task<void> HttpAccountApi::reportUnattendedEntry(QString token, QString entryId, QString report) {
  QCoro::Task<QByteArray> sending = send("PUT", QStringLiteral("/v1/me/unattended-entries/%1").arg(percent_encode(entryId)), token,
                body_of(object_with({{"report", std_text(report)}})));
  co_await sending;
}

QCoro::Task<void> HttpAccountApi::disownUnattendedEntry(QString token, QString entryId) {
  QCoro::Task<QByteArray> sending = send("POST", QStringLiteral("/v1/me/unattended-entries/%1/not-me").arg(percent_encode(entryId)), token,
                QByteArray("{}"));
  co_await sending;
}

// Without ids the key is left out entirely, while an empty list is sent as "ids": []; the two
// requests differ, so callers must not swap one for the other. Two ids "a" and "b" give "ids":
// ["a","b"] beside the code.
QCoro::Task<qint64> HttpAccountApi::deleteUnattendedEntries(QString token, QString code,
                                                            std::optional<QStringList> ids) {
  Json json = object_with({{"code", std_text(code)}});
  if (ids) {
    Json list = Json::array();
    for (const QString& id : *ids) list.push_back(std_text(id));
    json["ids"] = list;
  }
  QCoro::Task<QByteArray> sending = send("POST", QStringLiteral("/v1/me/unattended-entries/delete"), token, body_of(json));
  const QByteArray body = co_await sending;
  co_return aj::read_deleted(parsed(body));
}

}  // namespace nivor::ui
