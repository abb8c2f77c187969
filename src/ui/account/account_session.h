#pragma once

// The one holder of the signed-in account: token pair, this device's key
// pair, the account info with its photo, and why the last session ended.
// Every account request goes through it, so that it attaches a fresh access
// token, refreshes once for all callers, and signs this device out as soon
// as the service answers with a signed-out code. GUI thread only.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account_api.h"
#include "nivor/ui/host.h"

namespace nivor::ui {

struct DeviceKeyPair {
  QByteArray privateKey;
  QByteArray publicKey;
};

// A browser sign-in that the app executable could not run.
class BrowserChannelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BrowserSession {
 public:
  virtual ~BrowserSession() = default;
  // The address the browser came back to; none when it came back without
  // one (or the address may not open in the browser).
  virtual QCoro::Task<std::optional<QUrl>> open(QUrl address) = 0;
  virtual void close() = 0;
};

class SignInDevice {
 public:
  virtual ~SignInDevice() = default;
  virtual QCoro::Task<std::optional<QString>> readSecret() = 0;
  virtual QCoro::Task<bool> writeSecret(QString text) = 0;
  virtual QCoro::Task<void> deleteSecret() = 0;
  virtual account::DeviceDetails details() = 0;
  virtual QCoro::Task<DeviceKeyPair> newDeviceKey() = 0;
  virtual std::unique_ptr<BrowserSession> browserSession() = 0;
};

// A browser sign-in waits this long for the executable's answer.
inline constexpr std::chrono::minutes kBrowserSignInWait{10};

// Whether `address` may open in the system browser: https with a host, or
// http to localhost or 127.0.0.1.
bool may_open_in_browser(const QUrl& address);

// The core's account secret store, device key and facts, the preference
// "account_device_id", and the browser through "nivor/account".
class SystemSignInDevice : public SignInDevice {
 public:
  SystemSignInDevice(HostChannels& channels, PreferenceStore& preferences)
      : channels_(channels), preferences_(preferences) {}
  QCoro::Task<std::optional<QString>> readSecret() override;
  QCoro::Task<bool> writeSecret(QString text) override;
  QCoro::Task<void> deleteSecret() override;
  account::DeviceDetails details() override;
  QCoro::Task<DeviceKeyPair> newDeviceKey() override;
  std::unique_ptr<BrowserSession> browserSession() override;

 private:
  HostChannels& channels_;
  PreferenceStore& preferences_;
};

// The id the account service knows this installation by: made once (16
// lower-case hexadecimal digits) and kept under "account_device_id".
QString account_device_id(PreferenceStore& preferences);

// The browser sign-in's PKCE pair: 16 random bytes as unpadded base64url
// (22 characters) and its SHA-256 as unpadded base64url (43 characters).
struct CodeVerifier {
  QString verifier;
  QString challenge;
};
CodeVerifier make_code_verifier();
QString code_challenge_of(const QString& verifier);

// The record kept in the secret store; none for a text that is not one.
struct StoredSession {
  TokenPair tokens;
  std::optional<DeviceKeyPair> keyPair;
};
QByteArray session_record(const TokenPair& tokens, const std::optional<DeviceKeyPair>& keyPair);
std::optional<StoredSession> read_session_record(const QString& text);

// The message for an account failure in the current language.
QString accountErrorText(const QString& code);

class AccountSession : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made at start-up")
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
  Q_PROPERTY(QString signedOutCode READ signedOutCodeText NOTIFY changed)
  Q_PROPERTY(bool justCreated READ justCreated NOTIFY changed)

 public:
  using Clock = std::function<Instant()>;

  AccountSession(AccountApi& api, std::unique_ptr<SignInDevice> device, QObject* parent = nullptr,
                 Clock clock = now_instant);
  ~AccountSession() override;

  bool signedIn() const { return tokens_.has_value(); }
  const std::optional<TokenPair>& tokens() const { return tokens_; }
  const std::optional<DeviceKeyPair>& keyPair() const { return key_pair_; }
  const std::optional<AccountInfo>& info() const { return info_; }
  const std::optional<QByteArray>& photo() const { return photo_; }
  const std::optional<QString>& signedOutCode() const { return signed_out_code_; }
  QString signedOutCodeText() const { return signed_out_code_.value_or(QString()); }
  bool justCreated() const { return just_created_; }

  QCoro::Task<void> load();
  QCoro::Task<QString> accessToken();

  QCoro::Task<OtpChallenge> requestOtp(OtpChannel channel, QString destination);
  QCoro::Task<QList<SignInWay>> signInMethods();
  QCoro::Task<void> verifyOtp(QString otpId, QString code);
  QCoro::Task<bool> signInWithBrowser(BrowserProvider provider);
  QCoro::Task<void> signOut();
  QCoro::Task<void> deleteAccount();
  // Signs this device out here: the code is kept as the reason.
  void forget(std::optional<QString> code);

  QCoro::Task<AccountInfo> loadInfo();
  QCoro::Task<void> setDisplayName(QString name);
  QCoro::Task<void> setShowPhoto(bool show);
  QCoro::Task<void> setPhoto(std::optional<QByteArray> jpeg);
  QCoro::Task<std::optional<QString>> staffBadge(QString joinId);
  QCoro::Task<void> answerHeardFrom(QString answer);
  // The same for a screen, nobody waiting.
  Q_INVOKABLE void answerHeardFromLater(const QString& answer);

  QCoro::Task<QList<MyDevice>> listDevices();
  QCoro::Task<void> describeThisDevice(QString name);
  QCoro::Task<void> setUnattended(std::optional<QString> kind);
  QCoro::Task<void> renameDevice(QString deviceId, QString name);
  QCoro::Task<void> signOutDevice(QString deviceId);
  QCoro::Task<QString> unattendedTicket(QString deviceId, QString authenticatorCode);
  QCoro::Task<bool> totpEnrolled();
  QCoro::Task<TotpEnrolment> startTotp();
  QCoro::Task<void> confirmTotp(QString code);
  QCoro::Task<QList<UnattendedEntry>> unattendedEntries();
  QCoro::Task<void> reportUnattendedEntry(QString entryId, QString report);
  QCoro::Task<void> disownUnattendedEntry(QString entryId);
  QCoro::Task<qint64> deleteUnattendedEntries(QString code, std::optional<QStringList> ids);

 signals:
  void changed();
  // Every device list the service answered while signed in.
  void devicesListed(const QList<MyDevice>& devices);

 private:
  struct Refresh;
  static QCoro::Task<void> run_refresh(QPointer<AccountSession> self, std::shared_ptr<Refresh> refresh,
                                       QString refreshToken);
  QCoro::Task<void> save(TokenPair tokens);
  QCoro::Task<void> signed_in(TokenPair tokens, DeviceKeyPair key);
  // Awaits `call`; a signed-out code forgets the session first.
  template <class T>
  QCoro::Task<T> guard(QCoro::Task<T> call);

  AccountApi& api_;
  std::unique_ptr<SignInDevice> device_;
  Clock clock_;
  std::optional<TokenPair> tokens_;
  std::optional<DeviceKeyPair> key_pair_;
  std::shared_ptr<Refresh> refreshing_;
  std::optional<AccountInfo> info_;
  std::optional<QByteArray> photo_;
  std::optional<QString> signed_out_code_;
  bool just_created_ = false;
};

}  // namespace nivor::ui
