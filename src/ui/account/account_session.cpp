/*
 * Keeps one account signed in: it obtains a token pair by a one-time code or through the system
 * browser, stores it with a device key, and attaches a live access token to the account requests.
 * Both sign-in paths end in signed_in, and every loss of the session ends in forget; between them
 * they keep the tokens, the key and the cached info and photo in step. Requests first await
 * accessToken, which shares a single running refresh among its callers, and then mostly run
 * through guard, which drops the session on a signed-out code. Because other work can run at any
 * co_await, code that resumes checks the session again before it writes shared state.
 * SystemSignInDevice supplies the storage, keys and browser behind this.
 */
#include "account_session.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QtDebug>

#include <coroutine>
#include <vector>

#include "account_json.h"
#include "bindings/core_lib.h"
#include "channel_call.h"
#include "quick_share/quick_share_api.h"

namespace nivor::ui {

namespace aj = account_json;
using account_json::Json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kAccountChannel = "nivor/account";
// An access token closer than this to its expiry is refreshed first.
constexpr auto kRefreshMargin = 60s;

// Uses the URL alphabet, with - and _ in place of + and /, and drops the = padding, so the text
// can stand in a query without escaping. 16 bytes give 22 characters instead of the padded 24.
QByteArray url_base64(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Draws from the operating system's generator, because the results become identifiers and PKCE
// verifiers. The buffer starts uninitialised, so the generator has to fill the whole range.
QByteArray random_bytes(int count) {
  QByteArray bytes(count, Qt::Uninitialized);
  QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
  return bytes;
}

// Makes a deep copy with an explicit length, so zero bytes inside a key survive and the result
// does not depend on the lifetime of the source buffer.
QByteArray key_bytes(const bindings::Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Runs a browser sign-in as one channel call whose reply carries the address the browser came back
// to. An empty result means there is no usable address, while a channel failure throws
// BrowserChannelError, so callers can tell the two apart.
class SystemBrowser : public BrowserSession {
 public:
  explicit SystemBrowser(HostChannels& channels) : channels_(channels) {}
  QCoro::Task<std::optional<QUrl>> open(QUrl address) override {
    // The address comes from the service's answer, so it is checked here before anything outside
    // the app is asked to open it.
    if (!may_open_in_browser(address)) co_return std::nullopt;
    QVariantMap arguments{{QStringLiteral("url"), address.toString(QUrl::FullyEncoded)}};
    QCoro::Task<ChannelReply> calling =
        call_channel(channels_, QString::fromLatin1(kAccountChannel), QStringLiteral("openBrowser"), arguments,
                     std::chrono::duration_cast<std::chrono::milliseconds>(kBrowserSignInWait));
    // The reply is one of three things: an error and a missing handler both throw, and only a
    // plain value goes on to be read as an address.
    const ChannelReply reply = co_await calling;
    if (const auto* error = std::get_if<ChannelError>(&reply)) {
      throw BrowserChannelError(("the browser sign-in failed: " + error->code).toStdString());
    }
    if (std::holds_alternative<NotImplemented>(reply)) throw BrowserChannelError("no browser sign-in here");
    const QVariant value = std::get<QVariant>(reply);
    // A reply without a string, such as a null value, counts as coming back without an address. An
    // empty string ends the same way below, since an empty QUrl is not valid.
    if (value.metaType().id() != QMetaType::QString) co_return std::nullopt;
    const QUrl back(value.toString(), QUrl::StrictMode);
    if (!back.isValid()) co_return std::nullopt;
    co_return back;
  }
  void close() override {}

 private:
  HostChannels& channels_;
};

// Closes the browser session on every way out of a scope, including early returns and exceptions.
// It does not own the pointer, so it must be declared after the owner and is then destroyed before
// it.
struct CloseBrowser {
  BrowserSession* browser;
  ~CloseBrowser() { browser->close(); }
};

}  // namespace

bool may_open_in_browser(const QUrl& address) {
  if (!address.isValid()) return false;
  if (address.scheme() == QLatin1String("https")) return !address.host().isEmpty();
  return address.scheme() == QLatin1String("http") &&
         (address.host() == QLatin1String("localhost") || address.host() == QLatin1String("127.0.0.1"));
}

QString account_device_id(PreferenceStore& preferences) {
  const QVariant stored = preferences.value(QStringLiteral("account_device_id"));
  // A stored value that is empty or not a string counts as missing and is replaced by a new id.
  if (stored.metaType().id() == QMetaType::QString && !stored.toString().isEmpty()) return stored.toString();
  const QString id = QString::fromLatin1(random_bytes(8).toHex());
  // When storing fails the new id is still returned, but the next call finds nothing stored and
  // makes a different one.
  if (!preferences.set_value(QStringLiteral("account_device_id"), id)) {
    qWarning("nivor: the account device id could not be stored");
  }
  return id;
}

// An unavailable store and a store without a record both give an empty result, so load treats them
// alike as nobody signed in.
QCoro::Task<std::optional<QString>> SystemSignInDevice::readSecret() {
  if (!bindings::core().accountSecretAvailable()) co_return std::nullopt;
  QCoro::Task<bindings::Optional<bindings::Text>> reading = bindings::core().accountSecretRead();
  const bindings::Optional<bindings::Text> text = co_await reading;
  if (!text) co_return std::nullopt;
  co_return QString::fromStdString(*text);
}

QCoro::Task<bool> SystemSignInDevice::writeSecret(QString text) {
  if (!bindings::core().accountSecretAvailable()) co_return false;
  // The converted copy lives in the coroutine frame until the write has finished.
  const bindings::Text secret = text.toStdString();
  QCoro::Task<bool> writing = bindings::core().accountSecretWrite(secret);
  co_return co_await writing;
}

QCoro::Task<void> SystemSignInDevice::deleteSecret() {
  if (!bindings::core().accountSecretAvailable()) co_return;
  QCoro::Task<void> deleting = bindings::core().accountSecretDelete();
  co_await deleting;
}

// Not a pure read: the first call may create and store the device id. The values are matched to
// the fields by position, so their order matters.
account::DeviceDetails SystemSignInDevice::details() {
  return {account_device_id(preferences_), QStringLiteral("linux"),
          QString::fromStdString(bindings::core().appVersion()),
          QString::fromStdString(bindings::core().deviceTimeZone())};
}

QCoro::Task<DeviceKeyPair> SystemSignInDevice::newDeviceKey() {
  QCoro::Task<bindings::DeviceKey> making = bindings::core().newDeviceKey();
  const bindings::DeviceKey key = co_await making;
  co_return DeviceKeyPair{key_bytes(key.private_key), key_bytes(key.public_key)};
}

std::unique_ptr<BrowserSession> SystemSignInDevice::browserSession() {
  return std::make_unique<SystemBrowser>(channels_);
}

// Hashes the verifier's text, not the 16 random bytes behind it, because the PKCE S256 method
// recomputes the challenge from the verifier string as sent.
QString code_challenge_of(const QString& verifier) {
  return QString::fromLatin1(url_base64(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)));
}

CodeVerifier make_code_verifier() {
  const QString verifier = QString::fromLatin1(url_base64(random_bytes(16)));
  return {verifier, code_challenge_of(verifier)};
}

// Looks the code up in a table first, then falls back to a general signed-out message, then to a
// general sign-in failure, so an unknown code still gets a text. The table is built once and holds
// source strings only; QT_TRANSLATE_NOOP just marks them for extraction.
QString accountErrorText(const QString& code) {
  static const QHash<QString, const char*> texts = {
      {QStringLiteral("network"),
       QT_TRANSLATE_NOOP("AccountErrors", "Can't reach the server. Check your internet and try again.")},
      {QStringLiteral("too_many_codes"),
       QT_TRANSLATE_NOOP("AccountErrors", "Too many codes asked for. Wait a moment and try again.")},
      {QStringLiteral("otp_send_failed"), QT_TRANSLATE_NOOP("AccountErrors", "Couldn't send the code. Try again.")},
      {QStringLiteral("unsupported_destination"),
       QT_TRANSLATE_NOOP("AccountErrors", "Codes can't be sent to numbers in this country yet. Try email instead.")},
      {QStringLiteral("wrong_code"), QT_TRANSLATE_NOOP("AccountErrors", "The code is wrong or has expired.")},
      {QStringLiteral("too_many_tries"), QT_TRANSLATE_NOOP("AccountErrors", "Too many wrong codes. Ask for a new one.")},
      {QStringLiteral("method_not_configured"),
       QT_TRANSLATE_NOOP("AccountErrors", "This way to sign in isn't available yet. Try another one.")},
      {QStringLiteral("signed_in_elsewhere"),
       QT_TRANSLATE_NOOP("AccountErrors", "This account signed in on another device.")},
      {QStringLiteral("unattended_off"),
       QT_TRANSLATE_NOOP("AccountErrors", "That device no longer allows entering without approval")},
      {QStringLiteral("too_many_tickets"),
       QT_TRANSLATE_NOOP("AccountErrors", "Too many tries into that device this hour. Try again later.")},
      {QStringLiteral("totp_wrong"),
       QT_TRANSLATE_NOOP("AccountErrors", "Wrong code from the authenticator app. Check the app and try again.")},
      {QStringLiteral("totp_locked"),
       QT_TRANSLATE_NOOP("AccountErrors", "Too many wrong codes. Wait 15 minutes and try again.")},
      {QStringLiteral("totp_not_enrolled"),
       QT_TRANSLATE_NOOP("AccountErrors",
                         "This account has no authenticator app yet. Set it up on the account screen first.")},
      {QStringLiteral("totp_enrolled"),
       QT_TRANSLATE_NOOP("AccountErrors",
                         "This account already has an authenticator app. To change it, contact Nivor support.")},
      {QStringLiteral("totp_not_configured"),
       QT_TRANSLATE_NOOP("AccountErrors", "The server cannot check authenticator codes yet. Try again later.")},
  };
  const char* source = texts.value(code, nullptr);
  if (source == nullptr && is_signed_out_code(code) && code != QLatin1String("signed_in_elsewhere")) {
    source = QT_TRANSLATE_NOOP("AccountErrors", "You've been signed out. Sign in again.");
  }
  if (source == nullptr) source = QT_TRANSLATE_NOOP("AccountErrors", "Couldn't sign in. Try again.");
  // Translation happens on each call, so a language change takes effect although the table is
  // static.
  return QCoreApplication::translate("AccountErrors", source);
}

// ---- the session -------------------------------------------------------------

struct AccountSession::Refresh {
  std::vector<std::coroutine_handle<>> waiting;
  bool done = false;
  std::optional<TokenPair> tokens;
  std::exception_ptr error;
};

namespace {

// Suspends a caller until a refresh is done and carries no result; the caller reads that from the
// Refresh afterwards. It holds references into the Refresh, so the caller must keep its shared
// pointer across the co_await. There is no lock: checking done and joining the list rely on
// everything running on one thread.
class RefreshAwaiter {
 public:
  using Refresh = std::shared_ptr<void>;
  RefreshAwaiter(bool& done, std::vector<std::coroutine_handle<>>& waiting) : done_(done), waiting_(waiting) {}
  bool await_ready() const noexcept { return done_; }
  void await_suspend(std::coroutine_handle<> h) { waiting_.push_back(h); }
  void await_resume() const noexcept {}

 private:
  bool& done_;
  std::vector<std::coroutine_handle<>>& waiting_;
};

}  // namespace

// Takes ownership of the device but only refers to the api, which must therefore outlive the
// session.
AccountSession::AccountSession(AccountApi& api, std::unique_ptr<SignInDevice> device, QObject* parent, Clock clock)
    : QObject(parent), api_(api), device_(std::move(device)), clock_(std::move(clock)) {}

AccountSession::~AccountSession() = default;

template <class T>
QCoro::Task<T> AccountSession::guard(QCoro::Task<T> call) {
  // The session may be destroyed while the call is pending, so it is reached through a QPointer
  // afterwards.
  QPointer<AccountSession> self(this);
  try {
    if constexpr (std::is_void_v<T>) {
      co_await call;
    } else {
      co_return co_await call;
    }
  } catch (const AccountError& error) {
    // Forgetting comes before the rethrow, so a caller that catches the error already finds the
    // session signed out. Other error codes leave the session alone.
    if (error.signedOut() && self) self->forget(error.code());
    throw;
  }
}

// Restores the session from the secret store. With no record it returns without a signal; a text
// that cannot be read as a record leaves the session signed out but still emits changed.
QCoro::Task<void> AccountSession::load() {
  QCoro::Task<std::optional<QString>> reading = device_->readSecret();
  const std::optional<QString> text = co_await reading;
  if (!text) co_return;
  std::optional<StoredSession> stored = read_session_record(*text);
  if (stored) {
    // A record may hold tokens without a key pair. A key is then made and the record written
    // again, so the next start finds both.
    if (!stored->keyPair) {
      try {
        QCoro::Task<DeviceKeyPair> making = device_->newDeviceKey();
        stored->keyPair = co_await making;
      } catch (const std::exception& error) {
        qWarning("nivor: no device key for the stored session: %s", error.what());
        // Without a key the session is not restored, but the stored record is left in place, so a
        // later load can try again.
        stored.reset();
      }
      if (stored) {
        tokens_ = stored->tokens;
        // The key must be set before save is called, because save takes the tokens from its
        // argument but the key from this member.
        key_pair_ = stored->keyPair;
        QCoro::Task<void> saving = save(stored->tokens);
        co_await saving;
      }
    } else {
      tokens_ = stored->tokens;
      key_pair_ = stored->keyPair;
    }
  }
  emit changed();
}

// A store that does not keep the record is no error: the session goes on in memory and lasts until
// the app ends.
QCoro::Task<void> AccountSession::save(TokenPair tokens) {
  QCoro::Task<bool> writing = device_->writeSecret(QString::fromUtf8(session_record(tokens, key_pair_)));
  const bool kept = co_await writing;
  if (!kept) qDebug("the system did not keep the tokens; sign in again next time");
}

// Returns the current token while it is fresh enough; otherwise it starts a refresh or joins the
// running one, and rethrows that refresh's error to each waiting caller.
QCoro::Task<QString> AccountSession::accessToken() {
  if (!tokens_) throw AccountError(QStringLiteral("signed_out"));
  // Copies: QCoro 0.8 moves out of a non-const lvalue that is co_returned.
  if (tokens_->accessExpiresAt - clock_() > kRefreshMargin) co_return QString(tokens_->accessToken);
  // The local pointer keeps the Refresh alive for the lines below, since run_refresh clears the
  // member before the waiters wake.
  std::shared_ptr<Refresh> refresh = refreshing_;
  if (!refresh) {
    // The member is set before the refresh starts. If it were set afterwards, a refresh that
    // finished at once would have nothing to clear and its finished state would stay behind for
    // later callers.
    refresh = refreshing_ = std::make_shared<Refresh>();
    run_detached(run_refresh(this, refresh, tokens_->refreshToken), "refreshing the tokens");
  }
  RefreshAwaiter waiting(refresh->done, refresh->waiting);
  co_await waiting;
  if (refresh->error) std::rethrow_exception(refresh->error);
  co_return QString(refresh->tokens->accessToken);
}

// Static and handed a QPointer, so it can finish and wake its waiters even when the session is
// destroyed during the request. The refresh token is its own copy, which stays comparable after
// tokens_ changes.
QCoro::Task<void> AccountSession::run_refresh(QPointer<AccountSession> self, std::shared_ptr<Refresh> refresh,
                                              QString refreshToken) {
  try {
    // The pointer is used unchecked only here, because a QCoro task runs at once up to its first
    // suspension, while the calling session still exists.
    QCoro::Task<TokenPair> asking = self->api_.refresh(refreshToken);
    TokenPair pair = co_await asking;
    pair.accountCreated = false;
    // A sign-out meanwhile is not undone by a refresh that was in flight.
    if (self && self->tokens_ && self->tokens_->refreshToken == refreshToken) {
      self->tokens_ = pair;
      QCoro::Task<void> saving = self->save(pair);
      co_await saving;
    }
    // Set after the save, so waiters resume only once the write has ended, and an exception from
    // the save reaches them as the error instead. They get the pair even if the session has moved
    // on.
    refresh->tokens = pair;
  } catch (const AccountError& error) {
    // The same comparison for failures: a signed-out answer for an old refresh token does not end
    // a session that began since.
    if (error.signedOut() && self && self->tokens_ && self->tokens_->refreshToken == refreshToken) {
      self->forget(error.code());
    }
    // Failures that are not a signed-out code keep the tokens, so the next accessToken call simply
    // starts another refresh.
    refresh->error = std::current_exception();
  } catch (...) {
    refresh->error = std::current_exception();
  }
  // Cleared only while it still points to this refresh; after a new sign-in it may already belong
  // to another one.
  if (self && self->refreshing_ == refresh) self->refreshing_.reset();
  refresh->done = true;
  // The list is moved out first, so nothing that runs later can change it during the loop. Each
  // waiter resumes from the event loop rather than inside this coroutine, and the call is posted
  // to the application object, so waking does not depend on the session.
  for (std::coroutine_handle<> waiting : std::exchange(refresh->waiting, {})) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
  }
}

// Needs neither token nor guard, since it serves people who are not signed in yet; errors go
// straight to the caller.
QCoro::Task<OtpChallenge> AccountSession::requestOtp(OtpChannel channel, QString destination) {
  QCoro::Task<OtpChallenge> asking = api_.requestOtp(channel, destination);
  co_return co_await asking;
}

QCoro::Task<QList<SignInWay>> AccountSession::signInMethods() {
  QCoro::Task<QList<SignInWay>> asking = api_.signInMethods();
  co_return co_await asking;
}

// The common end of both sign-in paths. All members change before the first suspension, so
// listeners of changed never see a mix of two accounts, and the interface does not wait for the
// write.
QCoro::Task<void> AccountSession::signed_in(TokenPair tokens, DeviceKeyPair key) {
  key_pair_ = key;
  tokens_ = tokens;
  just_created_ = tokens.accountCreated;
  signed_out_code_.reset();
  info_.reset();
  photo_.reset();
  // Lets go of a refresh begun for the previous session; otherwise accessToken could join it and
  // return the earlier account's token.
  refreshing_.reset();
  emit changed();
  QCoro::Task<void> saving = save(tokens);
  co_await saving;
}

// If making the key or verifying the code throws, signed_in is not reached and an existing session
// stays as it was.
QCoro::Task<void> AccountSession::verifyOtp(QString otpId, QString code) {
  // The key first: tokens issued for a device that then has no key would be
  // lost with nobody holding them.
  QCoro::Task<DeviceKeyPair> making = device_->newDeviceKey();
  const DeviceKeyPair key = co_await making;
  QCoro::Task<TokenPair> verifying = api_.verifyOtp(otpId, code, device_->details());
  const TokenPair tokens = co_await verifying;
  QCoro::Task<void> signing = signed_in(tokens, key);
  co_await signing;
}

// Returns false when the sign-in simply did not happen: no address came back, it belonged to
// another attempt, or the user cancelled. Real failures throw, and true means the session is
// already in place.
QCoro::Task<bool> AccountSession::signInWithBrowser(BrowserProvider provider) {
  // Only the challenge goes out at the start; the verifier stays in this frame until the code is
  // exchanged, which ties the two requests together.
  const CodeVerifier pkce = make_code_verifier();
  const std::unique_ptr<BrowserSession> browser = device_->browserSession();
  const CloseBrowser closing{browser.get()};
  QCoro::Task<BrowserStart> starting = api_.startBrowserSignIn(provider, pkce.challenge);
  const BrowserStart start = co_await starting;
  QCoro::Task<std::optional<QUrl>> opening = browser->open(QUrl(start.authorizeUrl, QUrl::StrictMode));
  const std::optional<QUrl> back = co_await opening;
  if (!back) co_return false;
  const QUrlQuery query(*back);
  // Checked before error and code are read, so an answer to another attempt has no effect at all.
  // If the attempt started is a1, an address with attempt=a0 gives false even when it carries a
  // code.
  if (!query.hasQueryItem(QStringLiteral("attempt")) ||
      query.queryItemValue(QStringLiteral("attempt"), QUrl::FullyDecoded) != start.attemptId) {
    co_return false;
  }
  if (query.hasQueryItem(QStringLiteral("error"))) {
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    if (error == QLatin1String("cancelled")) co_return false;
    throw AccountError(error);
  }
  // An address with the right attempt but neither an error nor a code cannot be completed, so it
  // is reported as a failure rather than a cancellation.
  if (!query.hasQueryItem(QStringLiteral("code"))) throw AccountError(QStringLiteral("invalid_sign_in"));
  const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
  // Made before the code is exchanged, for the same reason as in verifyOtp.
  QCoro::Task<DeviceKeyPair> making = device_->newDeviceKey();
  const DeviceKeyPair key = co_await making;
  QCoro::Task<TokenPair> finishing = api_.finishBrowserSignIn(start.attemptId, code, pkce.verifier, device_->details());
  const TokenPair tokens = co_await finishing;
  QCoro::Task<void> signing = signed_in(tokens, key);
  co_await signing;
  co_return true;
}

// Clears the memory at once and deletes the stored record in the background, so callers need not
// wait. A running refresh is not stopped; it finds tokens_ empty when it returns and keeps
// nothing.
void AccountSession::forget(std::optional<QString> code) {
  tokens_.reset();
  key_pair_.reset();
  info_.reset();
  photo_.reset();
  signed_out_code_ = std::move(code);
  emit changed();
  run_detached(device_->deleteSecret(), "deleting the stored tokens");
}

QCoro::Task<void> AccountSession::signOut() {
  // The service is told first, because that needs a token which forget would remove. The call
  // skips guard, as the session is forgotten below in any case.
  if (tokens_) {
    try {
      QCoro::Task<QString> getting = accessToken();
      const QString token = co_await getting;
      QCoro::Task<void> telling = api_.signOut(token);
      co_await telling;
    } catch (const AccountError&) {
      // Signed out here whatever the service said.
    }
  }
  // Passing no code also clears a reason that a failed refresh may have recorded just above, so a
  // deliberate sign-out shows none.
  forget(std::nullopt);
}

// Unlike signOut, a failure reaches the caller and the session is forgotten only after the service
// has accepted. A signed-out code is the exception, since guard or the refresh then forgets it.
QCoro::Task<void> AccountSession::deleteAccount() {
  QCoro::Task<QString> getting = accessToken();
  const QString token = co_await getting;
  QCoro::Task<void> deleting = guard(api_.deleteAccount(token));
  co_await deleting;
  forget(std::nullopt);
}

QCoro::Task<AccountInfo> AccountSession::loadInfo() {
  QCoro::Task<QString> getting = accessToken();
  const QString token = co_await getting;
  QCoro::Task<AccountInfo> reading = guard(api_.me(token));
  const AccountInfo info = co_await reading;
  // The session may have ended during the request. The caller still gets the answer, but it is not
  // cached for an account that is gone.
  if (!tokens_) co_return info;
  info_ = info;
  if (!info.hasPhoto) {
    photo_.reset();
  } else if (!photo_) {
    QCoro::Task<std::optional<QByteArray>> fetching = guard(api_.photo(token));
    std::optional<QByteArray> photo = co_await fetching;
    if (tokens_) photo_ = std::move(photo);
  }
  emit changed();
  co_return info;
}

QCoro::Task<void> AccountSession::setDisplayName(QString name) {
  QCoro::Task<QString> getting = accessToken();
  const QString token = co_await getting;
  QCoro::Task<void> changing = guard(api_.updateAccount(token, name, std::nullopt));
  co_await changing;
  // The cached info is patched only after the service accepted the change, which saves a reload.
  // If no info was loaded yet it stays empty rather than half filled.
  if (info_) info_ = info_->copyWith(name, std::nullopt, std::nullopt);
  emit changed();
}

QCoro::Task<void> AccountSession::setShowPhoto(bool show) {
  QCoro::Task<QString> getting = accessToken();
  const QString token = co_await getting;
  QCoro::Task<void> changing = guard(api_.updateAccount(token, std::nullopt, show));
  co_await changing;
  if (info_) info_ = info_->copyWith(std::nullopt, std::nullopt, show);
  emit changed();
}

QCoro::Task<void> AccountSession::setPhoto(std::optional<QByteArray> jpeg) {
  QCoro::Task<QString> getting = accessToken();
  const QString token = co_await getting;
  QCoro::Task<void> changing = guard(api_.setPhoto(token, jpeg));
  co_await changing;
  // With no jpeg this empties the cached photo and hasPhoto turns false below, so the two stay in
  // agreement.
  photo_ = jpeg;
  if (info_) info_ = info_->copyWith(std::nullopt, jpeg.has_value(), std::nullopt);
  emit changed();
}

// Decides from the cached info, so it gives none until loadInfo has succeeded. An AccountError
// also becomes none, though guard will already have ended the session on a signed-out code.
QCoro::Task<std::optional<QString>> AccountSession::staffBadge(QString joinId) {
  if (!info_ || !info_->isStaff) co_return std::nullopt;
  try {
    QCoro::Task<QString> getting = accessToken();
    const QString token = co_await getting;
    QCoro::Task<QString> asking = guard(api_.staffBadge(token, joinId));
    co_return co_await asking;
  } catch (const AccountError&) {
    co_return std::nullopt;
  }
}

QCoro::Task<void> AccountSession::answerHeardFrom(QString answer) {
  // Cleared before sending, so justCreated turns false at once whatever the request does. An
  // AccountError is only logged and the answer is not sent again.
  just_created_ = false;
  emit changed();
  try {
    QCoro::Task<QString> getting = accessToken();
    const QString token = co_await getting;
    QCoro::Task<void> sending = guard(api_.setHeardFrom(token, answer));
    co_await sending;
  } catch (const AccountError& error) {
    qDebug() << "heard-from not sent:" << error.code();
  }
}

void AccountSession::answerHeardFromLater(const QString& answer) {
  // The coroutine takes the answer by value, so the caller's string may go away while the request
  // runs.
  run_detached(answerHeardFrom(answer), "sending the heard-from answer");
}

QCoro::Task<QList<MyDevice>> AccountSession::listDevices() {
  QCoro::Task<QString> getting = accessToken();
  const QString token = co_await getting;
  QCoro::Task<QList<MyDevice>> listing = guard(api_.listDevices(token));
  QList<MyDevice> devices = co_await listing;
  // After a sign-out during the request, listeners get no signal, but the caller still receives
  // the list.
  if (tokens_) emit devicesListed(devices);
  co_return devices;
}

QCoro::Task<void> AccountSession::describeThisDevice(QString name) {
  if (!key_pair_) co_return;
  // Copied before the first co_await, because a sign-out meanwhile would empty key_pair_.
  const QByteArray publicKey = key_pair_->publicKey;
  QCoro::Task<QString> getting = accessToken();
  const QString token = co_await getting;
  QCoro::Task<void> telling = guard(api_.describeThisDevice(token, name, publicKey));
  co_await telling;
}

// The requests that only pass through the signed-out guard.
#define NIVOR_GUARDED(Type, call)                  \
  QCoro::Task<QString> getting = accessToken();    \
  const QString token = co_await getting;          \
  QCoro::Task<Type> requesting = guard(api_.call); \
  co_return co_await requesting;

// NIVOR_GUARDED forms the whole body here and in the methods below: it declares the token that its
// argument names, and ends in co_return, so nothing may follow it.
QCoro::Task<void> AccountSession::setUnattended(std::optional<QString> kind) {
  NIVOR_GUARDED(void, setUnattended(token, kind))
}
QCoro::Task<void> AccountSession::renameDevice(QString deviceId, QString name) {
  NIVOR_GUARDED(void, renameDevice(token, deviceId, name))
}
QCoro::Task<void> AccountSession::signOutDevice(QString deviceId) {
  NIVOR_GUARDED(void, signOutDevice(token, deviceId))
}
// A code that does not mean signed out passes through guard with the session intact, and
// accountErrorText can turn it into a message.
QCoro::Task<QString> AccountSession::unattendedTicket(QString deviceId, QString authenticatorCode) {
  NIVOR_GUARDED(QString, unattendedTicket(token, deviceId, authenticatorCode))
}
QCoro::Task<bool> AccountSession::totpEnrolled() { NIVOR_GUARDED(bool, totpEnrolled(token)) }
QCoro::Task<TotpEnrolment> AccountSession::startTotp() { NIVOR_GUARDED(TotpEnrolment, startTotp(token)) }
QCoro::Task<void> AccountSession::confirmTotp(QString code) { NIVOR_GUARDED(void, confirmTotp(token, code)) }
QCoro::Task<QList<UnattendedEntry>> AccountSession::unattendedEntries() {
  NIVOR_GUARDED(QList<UnattendedEntry>, unattendedEntries(token))
}
QCoro::Task<void> AccountSession::reportUnattendedEntry(QString entryId, QString report) {
  NIVOR_GUARDED(void, reportUnattendedEntry(token, entryId, report))
}
QCoro::Task<void> AccountSession::disownUnattendedEntry(QString entryId) {
  NIVOR_GUARDED(void, disownUnattendedEntry(token, entryId))
}
// The optional list is handed on unchanged, so an absent list and an empty one remain distinct for
// the api.
QCoro::Task<qint64> AccountSession::deleteUnattendedEntries(QString code, std::optional<QStringList> ids) {
  NIVOR_GUARDED(qint64, deleteUnattendedEntries(token, code, ids))
}

#undef NIVOR_GUARDED

}  // namespace nivor::ui
