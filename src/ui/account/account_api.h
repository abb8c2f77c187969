#pragma once

// The client of the account service: one asynchronous operation per request,
// each answer read into a typed record or failing with an AccountError.
// GUI thread only.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QSslConfiguration;

namespace nivor::ui {

// An instant with the microseconds the service writes (QDateTime keeps
// milliseconds only).
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// ISO-8601: date, "T", time, optional fraction, "Z" or an offset; without a
// zone the time is local. None when the text is no such time.
std::optional<Instant> parse_instant(const QString& text);
// UTC, milliseconds and "Z"; three more digits only when the microseconds
// are not zero: 2026-12-15T09:30:00.000Z.
QString format_instant(Instant at);
Instant now_instant();

// One URI component: every character but letters, digits and - _ . ! ~ * ' ( )
// as "%" and two hexadecimal digits of its UTF-8 bytes.
QString percent_encode(const QString& text);
// The reverse; none when a "%" is not followed by two hexadecimal digits or
// the bytes are no UTF-8.
std::optional<QString> percent_decode(const QString& text);

class AccountError : public std::exception {
 public:
  explicit AccountError(QString code);
  const QString& code() const { return code_; }
  // One of the codes after which the account counts as signed out.
  bool signedOut() const;
  // "AccountError(<code>)"
  QString text() const { return QStringLiteral("AccountError(%1)").arg(code_); }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  QString code_;
  std::string what_;
};

bool is_signed_out_code(const QString& code);

// The code of a success answer that is not of the shape the request fixes.
inline constexpr const char* kBadAnswer = "bad_answer";

struct TokenPair {
  QString accessToken;
  Instant accessExpiresAt{};
  QString refreshToken;
  bool accountCreated = false;  // never written back
  // Exactly "access_token", "access_expires_at", "refresh_token".
  QByteArray toJson() const;
};

struct SignInMethod {
  QString method;
  QString label;
};

struct AccountInfo {
  QString accountId;
  QString displayName;
  QList<SignInMethod> identities;
  bool isStaff = false;
  bool showPhoto = true;
  bool hasPhoto = false;

  AccountInfo copyWith(std::optional<QString> name, std::optional<bool> has_photo,
                       std::optional<bool> show_photo) const;
};

struct MyDevice {
  QString id;
  QString name;
  QString platform;
  Instant lastActiveAt{};
  bool thisDevice = false;
  std::optional<QByteArray> deviceKey;
  std::optional<QString> unattended;
};

struct UnattendedEntry {
  QString id;
  Instant at{};
  QString fromName;
  QString toName;
  QString outcome;
  std::optional<Instant> endedAt;
  std::optional<Instant> notMeAt;
};

struct TotpEnrolment {
  QString secret;
  QString url;
};

struct OtpChallenge {
  QString otpId;
  Instant resendAfter{};
};

struct BrowserStart {
  QString attemptId;
  QString authorizeUrl;
};

namespace account {
// This device as sent with a sign-in (the quick-share DeviceDetails is
// another record).
struct DeviceDetails {
  QString deviceId;
  QString platform;
  QString appVersion;
  QString timeZone;
};
}  // namespace account

enum class SignInWay { phone, email, line, google, apple };
enum class OtpChannel { phone, email };
enum class BrowserProvider { google, line };
QString value_name(SignInWay way);
QString value_name(OtpChannel channel);
QString value_name(BrowserProvider provider);

// Every operation fails with AccountError; "token" is the bearer token.
class AccountApi {
 public:
  virtual ~AccountApi() = default;
  virtual QCoro::Task<TokenPair> refresh(QString refreshToken) = 0;
  virtual QCoro::Task<QList<SignInWay>> signInMethods() = 0;
  virtual QCoro::Task<OtpChallenge> requestOtp(OtpChannel channel, QString destination) = 0;
  virtual QCoro::Task<TokenPair> verifyOtp(QString otpId, QString code, account::DeviceDetails device) = 0;
  virtual QCoro::Task<BrowserStart> startBrowserSignIn(BrowserProvider provider, QString codeChallenge) = 0;
  virtual QCoro::Task<TokenPair> finishBrowserSignIn(QString attemptId, QString code, QString codeVerifier,
                                                     account::DeviceDetails device) = 0;
  virtual QCoro::Task<void> signOut(QString token) = 0;
  virtual QCoro::Task<AccountInfo> me(QString token) = 0;
  virtual QCoro::Task<void> updateAccount(QString token, std::optional<QString> displayName,
                                          std::optional<bool> showPhoto) = 0;
  virtual QCoro::Task<void> deleteAccount(QString token) = 0;
  virtual QCoro::Task<std::optional<QByteArray>> photo(QString token) = 0;
  virtual QCoro::Task<void> setPhoto(QString token, std::optional<QByteArray> jpeg) = 0;
  virtual QCoro::Task<void> setHeardFrom(QString token, QString answer) = 0;
  virtual QCoro::Task<QList<MyDevice>> listDevices(QString token) = 0;
  virtual QCoro::Task<void> describeThisDevice(QString token, QString name, QByteArray publicKey) = 0;
  virtual QCoro::Task<void> setUnattended(QString token, std::optional<QString> kind) = 0;
  virtual QCoro::Task<void> renameDevice(QString token, QString deviceId, QString name) = 0;
  virtual QCoro::Task<void> signOutDevice(QString token, QString deviceId) = 0;
  virtual QCoro::Task<QString> unattendedTicket(QString token, QString deviceId, QString totp) = 0;
  virtual QCoro::Task<QString> staffBadge(QString token, QString joinId) = 0;
  virtual QCoro::Task<bool> totpEnrolled(QString token) = 0;
  virtual QCoro::Task<TotpEnrolment> startTotp(QString token) = 0;
  virtual QCoro::Task<void> confirmTotp(QString token, QString code) = 0;
  virtual QCoro::Task<QList<UnattendedEntry>> unattendedEntries(QString token) = 0;
  virtual QCoro::Task<void> reportUnattendedEntry(QString token, QString entryId, QString report) = 0;
  virtual QCoro::Task<void> disownUnattendedEntry(QString token, QString entryId) = 0;
  virtual QCoro::Task<qint64> deleteUnattendedEntries(QString token, QString code,
                                                      std::optional<QStringList> ids) = 0;
};

// The bounds of one exchange with the service.
struct AccountBounds {
  // Sending the request and receiving the status and headers.
  std::chrono::milliseconds answer{30000};
  // Reading the body: this long without a byte ends it.
  std::chrono::milliseconds body_idle{30000};
  // A larger body is refused.
  qint64 max_body = 1024 * 1024;
  // The whole exchange, however the bytes trickle in.
  std::chrono::milliseconds whole{60000};
};

class HttpAccountApi : public AccountApi {
 public:
  // `base`: the service's https address without a trailing "/".
  // `extra_ca_pem`: trusted beside the system's store (the local services').
  HttpAccountApi(QNetworkAccessManager& http, QString base, QByteArray extra_ca_pem = {}, AccountBounds bounds = {});

  QCoro::Task<TokenPair> refresh(QString refreshToken) override;
  QCoro::Task<QList<SignInWay>> signInMethods() override;
  QCoro::Task<OtpChallenge> requestOtp(OtpChannel channel, QString destination) override;
  QCoro::Task<TokenPair> verifyOtp(QString otpId, QString code, account::DeviceDetails device) override;
  QCoro::Task<BrowserStart> startBrowserSignIn(BrowserProvider provider, QString codeChallenge) override;
  QCoro::Task<TokenPair> finishBrowserSignIn(QString attemptId, QString code, QString codeVerifier,
                                             account::DeviceDetails device) override;
  QCoro::Task<void> signOut(QString token) override;
  QCoro::Task<AccountInfo> me(QString token) override;
  QCoro::Task<void> updateAccount(QString token, std::optional<QString> displayName,
                                  std::optional<bool> showPhoto) override;
  QCoro::Task<void> deleteAccount(QString token) override;
  QCoro::Task<std::optional<QByteArray>> photo(QString token) override;
  QCoro::Task<void> setPhoto(QString token, std::optional<QByteArray> jpeg) override;
  QCoro::Task<void> setHeardFrom(QString token, QString answer) override;
  QCoro::Task<QList<MyDevice>> listDevices(QString token) override;
  QCoro::Task<void> describeThisDevice(QString token, QString name, QByteArray publicKey) override;
  QCoro::Task<void> setUnattended(QString token, std::optional<QString> kind) override;
  QCoro::Task<void> renameDevice(QString token, QString deviceId, QString name) override;
  QCoro::Task<void> signOutDevice(QString token, QString deviceId) override;
  QCoro::Task<QString> unattendedTicket(QString token, QString deviceId, QString totp) override;
  QCoro::Task<QString> staffBadge(QString token, QString joinId) override;
  QCoro::Task<bool> totpEnrolled(QString token) override;
  QCoro::Task<TotpEnrolment> startTotp(QString token) override;
  QCoro::Task<void> confirmTotp(QString token, QString code) override;
  QCoro::Task<QList<UnattendedEntry>> unattendedEntries(QString token) override;
  QCoro::Task<void> reportUnattendedEntry(QString token, QString entryId, QString report) override;
  QCoro::Task<void> disownUnattendedEntry(QString token, QString entryId) override;
  QCoro::Task<qint64> deleteUnattendedEntries(QString token, QString code, std::optional<QStringList> ids) override;

  // Exchanges under way.
  int inFlight() const { return in_flight_; }

  // One request: the answer body (empty: none) of a 2xx status; any other
  // status, a failed exchange or a body that is no JSON fails.
  QCoro::Task<QByteArray> send(QByteArray method, QString path, std::optional<QString> token,
                               std::optional<QByteArray> body);

 private:
  QNetworkAccessManager& http_;
  QString base_;
  std::shared_ptr<const QSslConfiguration> tls_;  // null: the default trust
  AccountBounds bounds_;
  int in_flight_ = 0;
};

}  // namespace nivor::ui
