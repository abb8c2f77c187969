#include "account_api.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>

#include <cmath>
#include <coroutine>
#include <memory>

#include "account_json.h"

namespace nivor::ui {

using account_json::Json;
namespace aj = account_json;

namespace {

using namespace std::chrono;

QString two(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

}  // namespace

// ---- times -------------------------------------------------------------------

std::optional<Instant> parse_instant(const QString& text) {
  static const QRegularExpression form(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
  const QRegularExpressionMatch m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const year_month_day date{year{m.captured(1).toInt()}, month{m.captured(2).toUInt()}, day{m.captured(3).toUInt()}};
  const int hour = m.captured(4).toInt();
  const int minute = m.captured(5).toInt();
  const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  QString fraction = m.captured(7);
  fraction = fraction.left(6).leftJustified(6, QLatin1Char('0'));
  const microseconds micros{fraction.toLongLong()};
  const seconds clock = hours{hour} + minutes{minute} + seconds{second};
  const QString zone = m.captured(8);
  if (zone.isEmpty()) {
    // Local time: the offset of that wall-clock time here.
    const QDateTime local(QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()),
                          QTime(hour, minute, second), Qt::LocalTime);
    if (!local.isValid()) return std::nullopt;
    return Instant{seconds{local.toSecsSinceEpoch()}} + micros;
  }
  Instant at = sys_days{date} + clock + micros;
  if (zone != QLatin1String("Z")) {
    const int sign = zone.front() == QLatin1Char('-') ? -1 : 1;
    const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
    const int oh = digits.left(2).toInt();
    const int om = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    if (oh > 23 || om > 59) return std::nullopt;
    at -= sign * (hours{oh} + minutes{om});
  }
  return at;
}

QString format_instant(Instant at) {
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<microseconds> clock{at - day};
  const auto micros = clock.subseconds().count();
  QString text = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                     .arg(static_cast<int>(date.year()), 4, 10, QLatin1Char('0'))
                     .arg(two(static_cast<int>(static_cast<unsigned>(date.month()))))
                     .arg(two(static_cast<int>(static_cast<unsigned>(date.day()))))
                     .arg(two(static_cast<int>(clock.hours().count())))
                     .arg(two(static_cast<int>(clock.minutes().count())))
                     .arg(two(static_cast<int>(clock.seconds().count())))
                     .arg(static_cast<int>(micros / 1000), 3, 10, QLatin1Char('0'));
  if (micros % 1000 != 0) text += QStringLiteral("%1").arg(static_cast<int>(micros % 1000), 3, 10, QLatin1Char('0'));
  return text + QLatin1Char('Z');
}

Instant now_instant() { return time_point_cast<microseconds>(system_clock::now()); }

// ---- texts -------------------------------------------------------------------

QString percent_encode(const QString& text) {
  static const QByteArray kept = "-_.!~*'()";
  return QString::fromLatin1(text.toUtf8().toPercentEncoding(kept));
}

std::optional<QString> percent_decode(const QString& text) {
  const QByteArray raw = text.toUtf8();
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') continue;
    if (i + 2 >= raw.size() || !std::isxdigit(static_cast<unsigned char>(raw[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      return std::nullopt;
    }
  }
  const QByteArray bytes = QByteArray::fromPercentEncoding(raw);
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return decoded;
}

AccountError::AccountError(QString code) : code_(std::move(code)), what_(text().toStdString()) {}

bool is_signed_out_code(const QString& code) {
  return code == QLatin1String("signed_in_elsewhere") || code == QLatin1String("signed_out") ||
         code == QLatin1String("refresh_reused") || code == QLatin1String("expired") ||
         code == QLatin1String("invalid_token");
}

bool AccountError::signedOut() const { return is_signed_out_code(code_); }

QByteArray TokenPair::toJson() const {
  Json json = Json::object();
  json["access_token"] = accessToken.toStdString();
  json["access_expires_at"] = format_instant(accessExpiresAt).toStdString();
  json["refresh_token"] = refreshToken.toStdString();
  return QByteArray::fromStdString(json.dump());
}

AccountInfo AccountInfo::copyWith(std::optional<QString> name, std::optional<bool> has_photo,
                                  std::optional<bool> show_photo) const {
  AccountInfo copy = *this;
  if (name) copy.displayName = *name;
  if (has_photo) copy.hasPhoto = *has_photo;
  if (show_photo) copy.showPhoto = *show_photo;
  return copy;
}

QString value_name(SignInWay way) {
  switch (way) {
    case SignInWay::phone: return QStringLiteral("phone");
    case SignInWay::email: return QStringLiteral("email");
    case SignInWay::line: return QStringLiteral("line");
    case SignInWay::google: return QStringLiteral("google");
    case SignInWay::apple: return QStringLiteral("apple");
  }
  return {};
}

QString value_name(OtpChannel channel) {
  return channel == OtpChannel::phone ? QStringLiteral("phone") : QStringLiteral("email");
}

QString value_name(BrowserProvider provider) {
  return provider == BrowserProvider::google ? QStringLiteral("google") : QStringLiteral("line");
}

// ---- readers -----------------------------------------------------------------

namespace account_json {

namespace {

[[noreturn]] void bad() { throw AccountError(QString::fromLatin1(kBadAnswer)); }

const Json& object(const std::optional<Json>& body) {
  if (!body || !body->is_object()) bad();
  return *body;
}

const Json* member(const Json& json, const char* key) {
  if (!json.is_object()) bad();
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return nullptr;
  return &*it;
}

QString text(const Json& value) {
  if (!value.is_string()) bad();
  return QString::fromStdString(value.get_ref<const std::string&>());
}

QString required_text(const Json& json, const char* key) {
  const Json* value = member(json, key);
  if (value == nullptr) bad();
  return text(*value);
}

QString optional_text(const Json& json, const char* key, QString fallback = {}) {
  const Json* value = member(json, key);
  return value == nullptr ? fallback : text(*value);
}

bool optional_bool(const Json& json, const char* key, bool fallback) {
  const Json* value = member(json, key);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) bad();
  return value->get<bool>();
}

Instant time_of(const Json& value) {
  const std::optional<Instant> at = parse_instant(text(value));
  if (!at) bad();
  return *at;
}

Instant required_time(const Json& json, const char* key) {
  const Json* value = member(json, key);
  if (value == nullptr) bad();
  return time_of(*value);
}

// None when absent or not a text.
std::optional<Instant> loose_time(const Json& json, const char* key) {
  const Json* value = member(json, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return time_of(*value);
}

void type_only_text(const Json& json, const char* key) {
  if (const Json* value = member(json, key)) (void)text(*value);
}

const Json& required_list(const std::optional<Json>& body, const char* key) {
  const Json* list = member(object(body), key);
  if (list == nullptr || !list->is_array()) bad();
  for (const Json& item : *list) {
    if (!item.is_object()) bad();
  }
  return *list;
}

}  // namespace

std::optional<Json> parse_body(const QByteArray& body) {
  if (body.isEmpty()) return std::nullopt;
  // A NUL byte is never part of a JSON text, and would end nlohmann's input.
  if (body.contains('\0')) throw AccountError(QStringLiteral("network"));
  // The parser checks UTF-8 inside strings; outside them only ASCII is JSON.
  Json json = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
  if (json.is_discarded()) throw AccountError(QStringLiteral("network"));
  return json;
}

std::optional<QString> failure_code(const std::optional<Json>& body) {
  if (!body || !body->is_object()) return std::nullopt;
  auto it = body->find("code");
  if (it == body->end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get_ref<const std::string&>());
}

std::optional<QByteArray> from_base64(const QString& text) {
  const QByteArray raw = text.toLatin1();
  if (raw.size() % 4 != 0 || text.size() != raw.size()) return std::nullopt;
  for (char c : raw) {
    if (c == '-' || c == '_') return std::nullopt;
  }
  auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

TokenPair read_token_pair(const std::optional<Json>& body) {
  const Json& json = object(body);
  TokenPair pair;
  pair.accessToken = required_text(json, "access_token");
  pair.accessExpiresAt = required_time(json, "access_expires_at");
  pair.refreshToken = required_text(json, "refresh_token");
  pair.accountCreated = optional_bool(json, "account_created", false);
  return pair;
}

AccountInfo read_account_info(const std::optional<Json>& body) {
  const Json& json = object(body);
  AccountInfo info;
  info.accountId = required_text(json, "account_id");
  info.displayName = optional_text(json, "display_name");
  if (const Json* identities = member(json, "identities")) {
    if (!identities->is_array()) bad();
    for (const Json& identity : *identities) {
      if (!identity.is_object()) bad();
      info.identities.push_back({required_text(identity, "method"), optional_text(identity, "label")});
    }
  }
  info.isStaff = optional_bool(json, "is_staff", false);
  info.showPhoto = optional_bool(json, "show_photo", true);
  info.hasPhoto = optional_bool(json, "has_photo", false);
  return info;
}

MyDevice read_device(const Json& json) {
  MyDevice device;
  device.id = required_text(json, "device_id");
  device.name = optional_text(json, "name");
  device.platform = optional_text(json, "platform");
  type_only_text(json, "app_version");
  device.lastActiveAt = required_time(json, "last_active_at");
  device.thisDevice = optional_bool(json, "this_device", false);
  if (const Json* key = member(json, "device_key"); key != nullptr && key->is_string()) {
    device.deviceKey = from_base64(text(*key));
    if (!device.deviceKey) bad();
  }
  if (const Json* kind = member(json, "unattended")) device.unattended = text(*kind);
  return device;
}

QList<MyDevice> read_devices(const std::optional<Json>& body) {
  QList<MyDevice> devices;
  for (const Json& item : required_list(body, "devices")) devices.push_back(read_device(item));
  return devices;
}

UnattendedEntry read_entry(const Json& json) {
  UnattendedEntry entry;
  entry.id = required_text(json, "id");
  entry.at = required_time(json, "at");
  type_only_text(json, "from_device_id");
  entry.fromName = optional_text(json, "from_name");
  type_only_text(json, "to_device_id");
  entry.toName = optional_text(json, "to_name");
  entry.outcome = required_text(json, "outcome");
  entry.endedAt = loose_time(json, "ended_at");
  entry.notMeAt = loose_time(json, "not_me_at");
  return entry;
}

QList<UnattendedEntry> read_entries(const std::optional<Json>& body) {
  QList<UnattendedEntry> entries;
  for (const Json& item : required_list(body, "entries")) entries.push_back(read_entry(item));
  return entries;
}

TotpEnrolment read_totp_enrolment(const std::optional<Json>& body) {
  const Json& json = object(body);
  return {required_text(json, "secret"), required_text(json, "url")};
}

OtpChallenge read_otp_challenge(const std::optional<Json>& body) {
  const Json& json = object(body);
  return {required_text(json, "otp_id"), required_time(json, "resend_after")};
}

BrowserStart read_browser_start(const std::optional<Json>& body) {
  const Json& json = object(body);
  BrowserStart start{required_text(json, "attempt_id"), required_text(json, "authorize_url")};
  if (!QUrl(start.authorizeUrl, QUrl::StrictMode).isValid()) bad();
  return start;
}

QList<SignInWay> read_sign_in_ways(const std::optional<Json>& body) {
  QList<SignInWay> ways;
  const Json* methods = member(object(body), "methods");
  if (methods == nullptr) return ways;
  if (!methods->is_array()) bad();
  QStringList names;
  for (const Json& name : *methods) {
    if (name.is_string()) names.push_back(text(name));
  }
  for (SignInWay way : {SignInWay::phone, SignInWay::email, SignInWay::line, SignInWay::google, SignInWay::apple}) {
    if (names.contains(value_name(way))) ways.push_back(way);
  }
  return ways;
}

QByteArray read_photo(const std::optional<Json>& body) {
  const std::optional<QByteArray> bytes = from_base64(required_text(object(body), "photo"));
  if (!bytes) bad();
  return *bytes;
}

QString read_text(const std::optional<Json>& body, const char* key) { return required_text(object(body), key); }

bool read_enrolled(const std::optional<Json>& body) {
  const Json* value = member(object(body), "enrolled");
  if (value == nullptr || !value->is_boolean()) bad();
  return value->get<bool>();
}

qint64 read_deleted(const std::optional<Json>& body) {
  const Json* value = member(object(body), "deleted");
  if (value == nullptr) return 0;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) bad();
    return value->get<qint64>();
  }
  if (!value->is_number_float()) bad();
  const double number = value->get<double>();
  if (!std::isfinite(number) || std::fabs(number) > 9.0e15) bad();
  return static_cast<qint64>(number);
}

void read_any(int kind, const QByteArray& body) {
  const std::optional<Json> json = parse_body(body);
  switch (kind) {
    case 0: (void)read_token_pair(json); break;
    case 1: (void)read_account_info(json); break;
    case 2: (void)read_devices(json); break;
    case 3: (void)read_entries(json); break;
    case 4: (void)read_otp_challenge(json); break;
    case 5: (void)read_browser_start(json); break;
    case 6: (void)read_sign_in_ways(json); break;
    case 7: (void)read_totp_enrolment(json); break;
    default: (void)read_deleted(json); break;
  }
}

}  // namespace account_json

// ---- one exchange ------------------------------------------------------------

namespace {

struct Answer {
  bool failed = false;
  int status = 0;
  QByteArray body;
};

// Reads one reply within the bounds and hands over the answer once.
class AnswerReader : public QObject {
 public:
  AnswerReader(QNetworkReply* reply, AccountBounds bounds, std::function<void(Answer)> done)
      : reply_(reply), bounds_(bounds), done_(std::move(done)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { fail(); });
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { headers(); });
    connect(reply_, &QNetworkReply::readyRead, this, [this] { take(); });
    connect(reply_, &QNetworkReply::finished, this, [this] { finished(); });
    timer_.start(bounds_.answer);
  }
  ~AnswerReader() override {
    if (reply_) {
      reply_->disconnect(this);
      if (!reply_->isFinished()) reply_->abort();
      reply_->deleteLater();
    }
  }

 private:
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
    if (over_) return;
    body_ += reply_->read(bounds_.max_body + 1 - body_.size());
    if (body_.size() > bounds_.max_body) {
      fail();
      return;
    }
    timer_.start(bounds_.body_idle);
  }
  void finished() {
    if (over_) return;
    take();
    if (over_) return;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply_->error();
    // Errors of the transfer itself (connection, TLS, time-out, proxy,
    // protocol); the others are HTTP statuses whose body stays readable.
    const bool transfer = (error > 0 && error < 200) || (error >= 300 && error < 400);
    if (transfer || !status.isValid()) {
      fail();
      return;
    }
    end({false, status.toInt(), body_});
  }
  void fail() {
    if (over_) return;
    end({true, 0, {}});
    if (reply_ && !reply_->isFinished()) reply_->abort();
  }
  void end(Answer answer) {
    over_ = true;
    timer_.stop();
    if (auto done = std::exchange(done_, nullptr)) done(std::move(answer));
  }

  QPointer<QNetworkReply> reply_;
  AccountBounds bounds_;
  std::function<void(Answer)> done_;
  QTimer timer_;
  QByteArray body_;
  bool in_body_ = false;
  bool over_ = false;
};

class AnswerAwaiter {
 public:
  AnswerAwaiter(QNetworkReply* reply, AccountBounds bounds)
      : reply_(reply), bounds_(bounds), state_(std::make_shared<State>()) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    state_->waiting = waiting;
    // The reader answers from signals; the coroutine goes on from the event
    // loop, outside the reply's own emission.
    state_->reader = std::make_unique<AnswerReader>(reply_, bounds_, [state = state_](Answer answer) {
      state->answer = std::move(answer);
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [state] {
            if (std::coroutine_handle<> h = std::exchange(state->waiting, nullptr)) h.resume();
          },
          Qt::QueuedConnection);
    });
  }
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
    : http_(http), base_(std::move(base)), extra_ca_pem_(std::move(extra_ca_pem)), bounds_(bounds) {}

QCoro::Task<QByteArray> HttpAccountApi::send(QByteArray method, QString path, std::optional<QString> token,
                                             std::optional<QByteArray> body) {
  QNetworkRequest request(QUrl::fromEncoded((base_ + path).toUtf8(), QUrl::StrictMode));
  request.setRawHeader("accept", "application/json");
  if (token) request.setRawHeader("authorization", "Bearer " + token->toUtf8());
  if (body) request.setRawHeader("content-type", "application/json; charset=utf-8");
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Our own bounds end the exchange; Qt's only backs them up.
  request.setTransferTimeout(static_cast<int>(std::max(bounds_.answer, bounds_.body_idle).count()) + 1000);
  if (!extra_ca_pem_.isEmpty()) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromData(extra_ca_pem_, QSsl::Pem));
    request.setSslConfiguration(tls);
  }
  QNetworkReply* reply =
      body ? http_.sendCustomRequest(request, method, *body) : http_.sendCustomRequest(request, method);
  struct Counted {
    int& count;
    explicit Counted(int& n) : count(++n) {}
    ~Counted() { --count; }
  };
  Answer answer;
  {
    const Counted counted(in_flight_);
    AnswerAwaiter waiting(reply, bounds_);
    answer = co_await waiting;
  }
  if (answer.failed) throw AccountError(QStringLiteral("network"));
  if (answer.status >= 200 && answer.status <= 299) {
    (void)parsed(answer.body);  // malformed UTF-8 or JSON: "network"
    co_return answer.body;
  }
  std::optional<QString> code;
  try {
    code = aj::failure_code(parsed(answer.body));
  } catch (const AccountError&) {
    // A failure page that is no JSON (a proxy's) still fails by its status.
  }
  throw AccountError(code ? *code : QStringLiteral("http_%1").arg(answer.status));
}

namespace {

Json object_with(std::initializer_list<std::pair<const char*, Json>> members) {
  Json json = Json::object();
  for (const auto& [key, value] : members) json[key] = value;
  return json;
}

}  // namespace

QCoro::Task<TokenPair> HttpAccountApi::refresh(QString refreshToken) {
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

QCoro::Task<TokenPair> HttpAccountApi::verifyOtp(QString otpId, QString code, account::DeviceDetails device) {
  QCoro::Task<QByteArray> sending = send(
      "POST", QStringLiteral("/v1/auth/otp/verify"), std::nullopt,
      body_of(object_with({{"otp_id", std_text(otpId)}, {"code", std_text(code)}, {"device", device_json(device)}})));
  const QByteArray body = co_await sending;
  co_return aj::read_token_pair(parsed(body));
}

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

QCoro::Task<void> HttpAccountApi::signOut(QString token) {
  QCoro::Task<QByteArray> sending = send("POST", QStringLiteral("/v1/auth/sign-out"), token, std::nullopt);
  co_await sending;
}

QCoro::Task<AccountInfo> HttpAccountApi::me(QString token) {
  QCoro::Task<QByteArray> sending = send("GET", QStringLiteral("/v1/me"), token, std::nullopt);
  const QByteArray body = co_await sending;
  co_return aj::read_account_info(parsed(body));
}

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
    if (error.code() == QLatin1String("no_photo")) co_return std::nullopt;
    throw;
  }
  co_return aj::read_photo(parsed(body));
}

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

QCoro::Task<void> HttpAccountApi::describeThisDevice(QString token, QString name, QByteArray publicKey) {
  QCoro::Task<QByteArray> sending = send("PUT", QStringLiteral("/v1/me/devices/this"), token,
                body_of(object_with({{"name", std_text(name)}, {"device_key", publicKey.toBase64().toStdString()}})));
  co_await sending;
}

QCoro::Task<void> HttpAccountApi::setUnattended(QString token, std::optional<QString> kind) {
  QCoro::Task<QByteArray> sending = send("PUT", QStringLiteral("/v1/me/devices/this/unattended"), token,
                body_of(object_with({{"kind", kind ? Json(std_text(*kind)) : Json(nullptr)}})));
  co_await sending;
}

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
