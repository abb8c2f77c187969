/*
 * Backs the account screens: sign-in, account details, device list, authenticator setup, entry
 * history and unattended access. Each model takes its session, device list or unattended object
 * through a setter, exposes plain values, and emits changed() when they may differ. An action
 * checks its guards, marks the model busy or loading, and starts a static run_ coroutine, which
 * awaits the service, stores the answer and signals the result. QCoro tasks start at once, so a
 * coroutine runs to its first suspension inside the call. Each holds its model through a QPointer
 * and tests it after waiting, since the screen may have closed. Failures become texts through
 * failure_text().
 */
#include "account_screens.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

#include "account_session.h"
#include "entry_notices.h"
#include "foundation/native_pictures.h"
#include "my_devices.h"
#include "unattended.h"

namespace nivor::ui {

namespace {

// The caller wraps its literal in QT_TRANSLATE_NOOP so that Qt's extraction tool finds it; a
// literal passed to tx() alone would never reach the translation files. The context here must
// match the one in those macros, or the lookup misses.
QString tx(const char* source) { return QCoreApplication::translate("AccountScreens", source); }

// A failure a screen shows: the account failure's text, or "bad_answer"'s
// for anything else that went wrong under a request.
QString failure_text(const std::exception_ptr& failure) {
  try {
    // Rethrowing is the only way to get at the type behind an exception_ptr; the handlers below
    // then sort it.
    std::rethrow_exception(failure);
  } catch (const AccountError& error) {
    return accountErrorText(error.code());
  } catch (...) {
    return accountErrorText(QStringLiteral("bad_answer"));
  }
}

// The code of an account failure, or nullopt for any other exception. An empty optional compares
// unequal to every string, so callers can test the result against a code without checking it
// first.
std::optional<QString> account_code(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AccountError& error) {
    return error.code();
  } catch (...) {
    return std::nullopt;
  }
}

// One picker shared by all models of the process, created empty on first use. Until setPhotoPick()
// fills it, AccountModel::pickPhoto() does nothing.
PhotoPick& photo_pick() {
  static PhotoPick pick;
  return pick;
}

// Instants cross to the views as milliseconds in a double, which holds whole numbers exactly up to
// 2^53, far beyond any present time. Parts below a millisecond are dropped.
double ms_of(Instant at) { return double(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count()); }

// Multiplies before the cast to an integer, so a fraction of a millisecond survives: 1.5 ms
// becomes 1500 microseconds.
Instant instant_of_ms(double ms) { return Instant(std::chrono::microseconds(qint64(ms * 1000.0))); }

QString device_or_any(const QString& name) { return name.isEmpty() ? tx(QT_TRANSLATE_NOOP("AccountScreens", "A device of the account")) : name; }

}  // namespace

// Microseconds of the units of a wait or of the time since last active.
constexpr qint64 kSecond = 1000 * 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

void setPhotoPick(PhotoPick pick) { photo_pick() = std::move(pick); }

// Minutes are not rolled into hours and only the seconds are padded: 5 gives "0:05", 75 gives
// "1:15", 3600 gives "60:00". Negative input counts as zero.
QString countdownText(qint64 seconds) {
  seconds = std::max<qint64>(seconds, 0);
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Rounds up, so the wait reads 0 only once the moment has really come. With 1.2 s left, (1200000 +
// 999999) / 1000000 gives 2; with one microsecond left it gives 1.
qint64 resendWaitSeconds(Instant resendAfter, Instant now) {
  const qint64 micros = (resendAfter - now).count();
  if (micros <= 0) return 0;
  return (micros + (kSecond - 1)) / kSecond;
}

// Rounds down to the largest whole unit: 119 s is "1 minute ago", 47 hours is "1 day ago". A
// negative span, as when two clocks disagree, falls under the first test and reads "just now". The
// singular has its own text because "%n minutes ago" without a translation would read "1 minutes
// ago".
QString lastActiveText(std::chrono::microseconds passed) {
  const qint64 micros = passed.count();
  if (micros < kMinute) return tx(QT_TRANSLATE_NOOP("AccountScreens", "just now"));
  if (micros < kHour) {
    const qint64 minutes = micros / kMinute;
    return minutes == 1 ? QCoreApplication::translate("AccountScreens", "1 minute ago")
                        : QCoreApplication::translate("AccountScreens", "%n minutes ago", nullptr, int(minutes));
  }
  if (micros >= kDay) {
    const qint64 days = micros / kDay;
    // The plural count of translate() is an int, so a huge span is capped rather than wrapped to a
    // wrong number. Minutes and hours need no cap: they stay below 60 and 24 here.
    const int shown = days > INT32_MAX ? INT32_MAX : int(days);
    return days == 1 ? QCoreApplication::translate("AccountScreens", "1 day ago")
                     : QCoreApplication::translate("AccountScreens", "%n days ago", nullptr, shown);
  }
  const qint64 hours = micros / kHour;
  return hours == 1 ? QCoreApplication::translate("AccountScreens", "1 hour ago")
                    : QCoreApplication::translate("AccountScreens", "%n hours ago", nullptr, int(hours));
}

// Length of an entry in started minutes, never less than 1: 60 s gives (60 + 59) / 60 = 1, and 61
// s gives 2. An end at or before the start also counts as 1, and the upper bound keeps broken
// times from showing an absurd length.
qint64 entryMinutes(Instant at, Instant endedAt) {
  constexpr qint64 kMostMinutes = 1048576;
  const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(endedAt - at).count();
  if (seconds <= 0) return 1;
  const qint64 minutes = (seconds + 59) / 60;
  return std::clamp<qint64>(minutes, 1, kMostMinutes);
}

// For reading aloud or typing over; the last group may be shorter, so ten characters come out as
// 4, 4 and 2. The spaces are not part of the secret, and TotpModel::copySecret() copies it without
// them.
QString groupedSecret(const QString& secret) {
  QStringList groups;
  for (qsizetype i = 0; i < secret.size(); i += 4) groups.append(secret.mid(i, 4));
  return groups.join(QLatin1Char(' '));
}

// A method without a name here is shown as the service spelled it, so a new one still gets a
// visible row. Brand names are left untranslated.
QString methodName(const QString& method) {
  if (method == QLatin1String("phone")) return tx(QT_TRANSLATE_NOOP("AccountScreens", "Mobile number"));
  if (method == QLatin1String("email")) return tx(QT_TRANSLATE_NOOP("AccountScreens", "Email"));
  if (method == QLatin1String("google")) return QStringLiteral("Google");
  if (method == QLatin1String("line")) return QStringLiteral("LINE");
  if (method == QLatin1String("apple")) return QStringLiteral("Apple");
  return method;
}

// totpEnrolled is a three-way value: comparing with true refuses both "no" and "not known yet", so
// saving waits until the enrolment has been read. The empty check matters because two empty fields
// would otherwise count as equal.
bool canSave(const SaveInputs& in) {
  return !in.saving && in.allowed && in.totpEnrolled == true && !in.password.isEmpty() && !in.problem &&
         in.password == in.again;
}

QString passwordProblemText(UnattendedSetFailure failure) {
  switch (failure) {
    case UnattendedSetFailure::too_long: return tx(QT_TRANSLATE_NOOP("AccountScreens", "Too long"));
    case UnattendedSetFailure::not_english:
      return tx(QT_TRANSLATE_NOOP("AccountScreens", "A password uses English letters, digits and symbols only. Check whether the keyboard is set to another "
                "language."));
    case UnattendedSetFailure::too_short: return tx(QT_TRANSLATE_NOOP("AccountScreens", "A password is at least 12 characters"));
    case UnattendedSetFailure::too_few_kinds:
      return tx(QT_TRANSLATE_NOOP("AccountScreens", "Use at least 3 of these: small letters, capital letters, digits, symbols"));
    case UnattendedSetFailure::predictable: return tx(QT_TRANSLATE_NOOP("AccountScreens", "Too easy to guess: avoid runs such as 1234, abcd or aaaa"));
    case UnattendedSetFailure::common:
      return tx(QT_TRANSLATE_NOOP("AccountScreens", "Holds a common word such as password or qwerty. Choose something only you would think of."));
    case UnattendedSetFailure::personal:
      return tx(QT_TRANSLATE_NOOP("AccountScreens", "Holds your name, email, phone number or this device's name, which others may know"));
    // These two do not concern the typed password, so they share the general text after the
    // switch. With no default case, a compiler can warn when a new failure is added without a
    // text.
    case UnattendedSetFailure::not_available:
    case UnattendedSetFailure::store_failed: break;
  }
  return tx(QT_TRANSLATE_NOOP("AccountScreens", "This computer could not keep it. Try again."));
}

// ---- SignInModel

QObject* SignInModel::session() const { return session_; }

// The old session is disconnected first, or its changes would go on refreshing this model. An
// object of another type casts to null, which leaves the model without a session.
void SignInModel::setSession(QObject* session) {
  if (session_) disconnect(session_, nullptr, this, nullptr);
  session_ = qobject_cast<AccountSession*>(session);
  if (session_) connect(session_, &AccountSession::changed, this, &SignInModel::changed);
  emit changed();
}

// Setting the same channel again emits nothing, so a view that writes back what it has just read
// does not cause another round of updates.
void SignInModel::setChannel(const QString& channel) {
  if (channel_ == channel) return;
  channel_ = channel;
  emit changed();
}

// Empty unless the session carries a code telling why it was signed out.
QString SignInModel::signedOutText() const {
  if (!session_ || !session_->signedOutCode()) return {};
  return accountErrorText(*session_->signedOutCode());
}

void SignInModel::set_busy(bool busy) {
  busy_ = busy;
  emit changed();
}

void SignInModel::load() { run_load(this); }

// The QPointer is taken by value, so it lives in the coroutine's frame and turns null when the
// model is destroyed. The answer is gathered in a local list and touches the model only after that
// check.
QCoro::Task<void> SignInModel::run_load(QPointer<SignInModel> self) {
  QStringList ways;
  try {
    QCoro::Task<QList<SignInWay>> asking = self->session_->signInMethods();
    const QList<SignInWay> answer = co_await asking;
    for (SignInWay way : answer) ways.append(value_name(way));
  } catch (...) {
    // Offline or a broken answer: offer every way; the request itself then
    // tells what is wrong.
    ways = {QStringLiteral("phone"), QStringLiteral("email"), QStringLiteral("line"), QStringLiteral("google"),
            QStringLiteral("apple")};
  }
  if (!self) co_return;
  self->ways_ = ways;
  // Email is preselected only when phone is not offered but email is. The member is set directly,
  // not through setChannel(), so the one changed() below covers both the ways and the channel.
  if (!ways.contains(QLatin1String("phone")) && ways.contains(QLatin1String("email")))
    self->channel_ = QStringLiteral("email");
  emit self->changed();
}

// Blank input is ignored, and busy_ keeps a second click from requesting another code while the
// first request runs.
void SignInModel::sendCode(const QString& destination) {
  const QString trimmed = destination.trimmed();
  if (trimmed.isEmpty() || busy_ || !session_) return;
  set_busy(true);
  run_send(this, trimmed);
}

QCoro::Task<void> SignInModel::run_send(QPointer<SignInModel> self, QString destination) {
  // Copied before the wait: the person may switch channel meanwhile, and both codeSent and the
  // error wording must speak of the channel the code was really requested for.
  const QString channel = self->channel_;
  try {
    QCoro::Task<OtpChallenge> asking = self->session_->requestOtp(
        channel == QLatin1String("email") ? OtpChannel::email : OtpChannel::phone, destination);
    const OtpChallenge challenge = co_await asking;
    if (!self) co_return;
    // Busy is cleared before codeSent goes out, so whoever handles that signal finds the model
    // idle. The resend time travels along in milliseconds, the form
    // SignInCodeModel::setResendAfterMs() takes.
    self->set_busy(false);
    emit self->codeSent(channel, destination, challenge.otpId, ms_of(challenge.resendAfter));
    co_return;
  } catch (...) {
    if (!self) co_return;
    const auto code = account_code(std::current_exception());
    // This refusal is about what the person typed, so it gets advice fitting the channel instead
    // of the general failure text.
    if (code == QLatin1String("bad_destination")) {
      emit self->message(channel == QLatin1String("email")
                             ? tx(QT_TRANSLATE_NOOP("AccountScreens", "That email address isn't valid"))
                             : tx(QT_TRANSLATE_NOOP("AccountScreens", "Enter a Thai number like 081 234 5678. For other countries, enter + and the "
                                  "country code, such as +856 20 1234 5678.")));
    } else {
      emit self->message(failure_text(std::current_exception()));
    }
    self->set_busy(false);
  }
}

void SignInModel::signInWith(const QString& provider) {
  if (busy_ || !session_) return;
  set_busy(true);
  run_browser(this, provider == QLatin1String("line") ? BrowserProvider::line : BrowserProvider::google);
}

// There are three outcomes: true emits signedIn, an exception shows a message, and false ends
// quietly with neither. Busy is cleared in all of them, before signedIn.
QCoro::Task<void> SignInModel::run_browser(QPointer<SignInModel> self, BrowserProvider provider) {
  bool done = false;
  try {
    QCoro::Task<bool> signing = self->session_->signInWithBrowser(provider);
    done = co_await signing;
  } catch (const BrowserChannelError&) {
    if (self) emit self->message(accountErrorText(QStringLiteral("browser")));
  } catch (...) {
    if (self) emit self->message(failure_text(std::current_exception()));
  }
  if (!self) co_return;
  self->set_busy(false);
  if (done) emit self->signedIn();
}

// ---- SignInCodeModel

QObject* SignInCodeModel::session() const { return session_; }

void SignInCodeModel::setSession(QObject* session) {
  session_ = qobject_cast<AccountSession*>(session);
  emit changed();
}

double SignInCodeModel::resendAfterMs() const { return ms_of(resend_after_); }

// Ticks at once, so the countdown is right before any timer has fired.
void SignInCodeModel::setResendAfterMs(double ms) {
  resend_after_ = instant_of_ms(ms);
  tick();
}

// Works the wait out afresh from the clock instead of counting down, so late or skipped ticks
// cannot make it drift.
void SignInCodeModel::tick() {
  wait_ = resendWaitSeconds(resend_after_, clock_());
  emit changed();
}

void SignInCodeModel::set_busy(bool busy) {
  busy_ = busy;
  emit changed();
}

// Only the length is tested here, after trimming; whether the six characters are the right code is
// left to the service.
void SignInCodeModel::verify(const QString& code) {
  const QString trimmed = code.trimmed();
  if (trimmed.size() != 6 || busy_ || !session_) return;
  set_busy(true);
  run_verify(this, trimmed);
}

// A refusal clears busy before it is reported, so the person can try another code at once. The
// challenge id stays, and the next try is checked against the same one.
QCoro::Task<void> SignInCodeModel::run_verify(QPointer<SignInCodeModel> self, QString code) {
  try {
    QCoro::Task<void> checking = self->session_->verifyOtp(self->otp_id_, code);
    co_await checking;
    if (!self) co_return;
    self->set_busy(false);
    emit self->verified();
  } catch (...) {
    if (!self) co_return;
    self->set_busy(false);
    emit self->refused(failure_text(std::current_exception()));
  }
}

void SignInCodeModel::resend() {
  if (busy_ || !session_) return;
  set_busy(true);
  run_resend(this);
}

// A new challenge replaces the old id, and from then on verify() checks codes against the new one.
// On failure the earlier id and resend time both stay in force.
QCoro::Task<void> SignInCodeModel::run_resend(QPointer<SignInCodeModel> self) {
  try {
    QCoro::Task<OtpChallenge> asking = self->session_->requestOtp(
        self->channel_ == QLatin1String("email") ? OtpChannel::email : OtpChannel::phone, self->destination_);
    const OtpChallenge challenge = co_await asking;
    if (!self) co_return;
    self->otp_id_ = challenge.otpId;
    self->resend_after_ = challenge.resendAfter;
    // Set directly rather than through set_busy(), because tick() emits changed() anyway: the
    // views see the idle state and the new wait together.
    self->busy_ = false;
    self->tick();
  } catch (...) {
    if (!self) co_return;
    emit self->message(failure_text(std::current_exception()));
    self->set_busy(false);
  }
}

// ---- AccountModel

QObject* AccountModel::session() const { return session_; }
QObject* AccountModel::myDevices() const { return devices_; }
QObject* AccountModel::unattended() const { return unattended_; }

// The string-based connect lets one helper serve sources of unrelated types, as long as each has a
// changed() signal. The names are matched at run time, so renaming that signal would break this
// without a compile error.
void AccountModel::follow(QObject* source) {
  if (source) connect(source, SIGNAL(changed()), this, SIGNAL(changed()));
}

void AccountModel::setSession(QObject* session) {
  session_ = qobject_cast<AccountSession*>(session);
  follow(session_);
  emit changed();
}

void AccountModel::setMyDevices(QObject* devices) {
  devices_ = qobject_cast<MyDevices*>(devices);
  follow(devices_);
  emit changed();
}

void AccountModel::setUnattended(QObject* unattended) {
  unattended_ = qobject_cast<Unattended*>(unattended);
  follow(unattended_);
  // Availability is asked once, when the object is handed over; unattendedDetail() reads the kept
  // answer each time it is shown.
  if (unattended_) unattended_available_ = unattended_->store().available();
  emit changed();
}

// The session's own record wins; the one kept from the last load is the fallback. The pointer
// leads into one of those two and is not owned, so use it at once and do not hold it across a
// wait, during which either may be replaced.
const AccountInfo* AccountModel::info() const {
  if (session_ && session_->info()) return &*session_->info();
  if (loaded_) return &*loaded_;
  return nullptr;
}

// Falls back from the display name to the label of the first way in, and to an empty text when
// there is neither.
QString AccountModel::shownName() const {
  const AccountInfo* record = info();
  if (!record) return {};
  if (!record->displayName.isEmpty()) return record->displayName;
  if (!record->identities.isEmpty()) return record->identities.first().label;
  return {};
}

QString AccountModel::displayName() const { return info() ? info()->displayName : QString(); }
QByteArray AccountModel::photo() const {
  return session_ && session_->photo() ? *session_->photo() : QByteArray();
}
bool AccountModel::hasPhoto() const { return session_ && session_->photo().has_value(); }
// Counts as shown until a record is known.
bool AccountModel::showPhoto() const { return info() ? info()->showPhoto : true; }
bool AccountModel::isStaff() const { return info() && info()->isStaff; }

QVariantList AccountModel::waysIn() const {
  QVariantList rows;
  if (!info()) return rows;
  for (const SignInMethod& way : info()->identities)
    rows.append(QVariantMap{{QStringLiteral("title"), methodName(way.method)}, {QStringLiteral("label"), way.label}});
  return rows;
}

// Empty while the list has not been read, which is different from a list that was read and holds
// nothing: that gives "0 devices".
QString AccountModel::devicesDetail() const {
  if (!devices_ || !devices_->devices()) return {};
  const int count = int(devices_->devices()->size());
  return count == 1 ? QCoreApplication::translate("AccountScreens", "1 device")
                    : QCoreApplication::translate("AccountScreens", "%n devices", nullptr, count);
}

// Empty when the feature is not available, so the view can tell that apart from "Off". Any state
// other than on reads "Off".
QString AccountModel::unattendedDetail() const {
  if (!unattended_ || !unattended_available_) return {};
  return unattended_->state() == UnattendedState::on ? tx(QT_TRANSLATE_NOOP("AccountScreens", "On")) : tx(QT_TRANSLATE_NOOP("AccountScreens", "Off"));
}

void AccountModel::loadInfo() {
  if (!session_) return;
  info_state_ = QStringLiteral("loading");
  emit changed();
  run_load(this);
}

QCoro::Task<void> AccountModel::run_load(QPointer<AccountModel> self) {
  // Numbers this load so that only the newest may write. If load 1 is still waiting when load 2
  // starts, the counter is 2 when the first answer arrives, 1 does not match, and the answer or
  // failure is dropped without a signal.
  const int generation = ++self->load_generation_;
  try {
    QCoro::Task<AccountInfo> loading = self->session_->loadInfo();
    AccountInfo record = co_await loading;
    if (!self || generation != self->load_generation_) co_return;
    self->loaded_ = std::move(record);
    self->info_state_ = QStringLiteral("ready");
  } catch (...) {
    if (!self || generation != self->load_generation_) co_return;
    // loaded_ is left alone, so info() can go on giving the last good record beside the error.
    self->info_state_ = QStringLiteral("failed");
    // Only an account failure has a text that says something useful here; for anything else the
    // general sentence about loading is clearer than the text for a bad answer.
    self->info_error_ = account_code(std::current_exception()) ? failure_text(std::current_exception())
                                                              : tx(QT_TRANSLATE_NOOP("AccountScreens", "Couldn't load your account"));
  }
  emit self->changed();
}

// Shared end of the small setters. The request has already started when its task arrives here, and
// this coroutine owns the task while it waits. Success is silent; only a failure makes a message.
QCoro::Task<void> AccountModel::run_change(QPointer<AccountModel> self, QCoro::Task<void> change) {
  try {
    co_await change;
  } catch (...) {
    if (self) emit self->message(failure_text(std::current_exception()));
  }
}

// A name that is blank after trimming is ignored, so the display name cannot be cleared this way.
void AccountModel::setDisplayName(const QString& name) {
  if (session_ && !name.trimmed().isEmpty()) run_change(this, session_->setDisplayName(name.trimmed()));
}

void AccountModel::setShowPhoto(bool show) {
  if (session_) run_change(this, session_->setShowPhoto(show));
}

void AccountModel::pickPhoto() {
  if (session_ && photo_pick()) run_pick(this, photo_pick());
}

// The picker is taken by value, so the callable stays alive in this frame while its own coroutine
// runs, even if setPhotoPick() installs another one meanwhile.
QCoro::Task<void> AccountModel::run_pick(QPointer<AccountModel> self, PhotoPick pick) {
  try {
    QCoro::Task<std::optional<QByteArray>> picking = pick();
    const std::optional<QByteArray> jpeg = co_await picking;
    // No bytes means no picture was chosen, which is not an error. The model and its session are
    // tested again because a file dialog can stay open for a long time.
    if (!jpeg || !self || !self->session_) co_return;
    QCoro::Task<void> setting = self->session_->setPhoto(*jpeg);
    co_await setting;
  } catch (const NotAPicture&) {
    if (self) emit self->message(tx(QT_TRANSLATE_NOOP("AccountScreens", "That file is not a picture Nivor can read.")));
  } catch (const PhotoTooLarge&) {
    if (self) {
      // The limit in the text comes from the same constant, in whole megabytes, so the two cannot
      // disagree.
      emit self->message(tx(QT_TRANSLATE_NOOP("AccountScreens", "That picture file is too large. Choose one under %1 MB."))
                             .arg(kMaxPhotoFileBytes / (1024 * 1024)));
    }
  } catch (...) {
    if (self) emit self->message(failure_text(std::current_exception()));
  }
}

// Setting no photo is how one is removed; there is no separate request.
void AccountModel::removePhoto() {
  if (session_) run_change(this, session_->setPhoto(std::nullopt));
}

void AccountModel::signOut() {
  if (busy_ || !session_) return;
  busy_ = true;
  emit changed();
  run_sign_out(this);
}

// The page closes whether or not the request succeeded. busy_ is not cleared here, so a further
// signOut() or deleteAccount() on this model is refused.
QCoro::Task<void> AccountModel::run_sign_out(QPointer<AccountModel> self) {
  try {
    QCoro::Task<void> leaving = self->session_->signOut();
    co_await leaving;
  } catch (...) {
    // The session is forgotten whatever the service said.
  }
  if (self) emit self->closing();
}

void AccountModel::deleteAccount() {
  if (busy_ || !session_) return;
  busy_ = true;
  emit changed();
  run_delete(this);
}

// Unlike signing out, a failed deletion leaves the account in place, so the page becomes usable
// again and says why. It closes only on success or when the session itself turns out to be gone.
QCoro::Task<void> AccountModel::run_delete(QPointer<AccountModel> self) {
  try {
    QCoro::Task<void> deleting = self->session_->deleteAccount();
    co_await deleting;
    if (self) emit self->closing();
  } catch (...) {
    if (!self) co_return;
    self->busy_ = false;
    emit self->changed();
    emit self->message(failure_text(std::current_exception()));
    // Codes that mean this sign-in no longer holds, so staying on the page makes no sense. With
    // "expired" the person gets the message and the page closes; with another code, or a failure
    // without one, only the message is shown.
    static const QStringList kGone{QStringLiteral("signed_in_elsewhere"), QStringLiteral("signed_out"),
                                   QStringLiteral("refresh_reused"), QStringLiteral("expired"),
                                   QStringLiteral("invalid_token")};
    const auto code = account_code(std::current_exception());
    if (code && kGone.contains(*code)) emit self->closing();
  }
}

// ---- MyDevicesListModel

QObject* MyDevicesListModel::myDevices() const { return devices_; }

void MyDevicesListModel::setMyDevices(QObject* devices) {
  devices_ = qobject_cast<MyDevices*>(devices);
  if (devices_) connect(devices_, &MyDevices::changed, this, &MyDevicesListModel::changed);
  emit changed();
}

// Tells an unread list from an empty one; devices() returns no rows for both.
bool MyDevicesListModel::known() const { return devices_ && devices_->devices().has_value(); }

// The division is cut to a whole number and held between 1 and 3. Width 611 gives 623 / 312, so 1
// column; 612 gives exactly 2; 924 gives 936 / 312 = 3, and wider stays at 3.
int MyDevicesListModel::columnsFor(double width) { return std::clamp(int((width + 12) / 312), 1, 3); }

// Gives either this computer's row or those of the other devices, depending on the argument.
// Online devices come first, and within each half the order of the device list is kept.
QVariantList MyDevicesListModel::devices(bool this_device) const {
  QVariantList online;
  QVariantList offline;
  if (!known()) return online;
  // Read once, so that all rows measure "last active" against the same moment.
  const Instant now = clock_();
  for (const MyDevice& device : *devices_->devices()) {
    if (device.thisDevice != this_device) continue;
    const bool is_online = devices_->isOnline(device.id);
    const bool remotable = device.platform != QLatin1String("ios");
    QStringList status{is_online ? tx(QT_TRANSLATE_NOOP("AccountScreens", "Open"))
                                 : tx(QT_TRANSLATE_NOOP("AccountScreens", "Last active %1")).arg(lastActiveText(std::chrono::duration_cast<std::chrono::microseconds>(
                                       now - device.lastActiveAt)))};
    // A device that cannot be remoted says so in place of its platform. An unknown platform is
    // shown as received and an empty one adds nothing, so a line reads like "Open · Windows" or
    // "Last active 5 minutes ago · Cannot be remoted".
    if (!remotable) {
      status.append(tx(QT_TRANSLATE_NOOP("AccountScreens", "Cannot be remoted")));
    } else if (device.platform == QLatin1String("android")) {
      status.append(QStringLiteral("Android"));
    } else if (device.platform == QLatin1String("macos")) {
      status.append(QStringLiteral("macOS"));
    } else if (device.platform == QLatin1String("windows")) {
      status.append(QStringLiteral("Windows"));
    } else if (!device.platform.isEmpty()) {
      status.append(device.platform);
    }
    const auto snapshot = devices_->snapshotOf(device.id);
    // "unattended" is true for any reported kind, while "password" needs that very kind and a
    // device that can be remoted. "askable" needs four things at once: asking is enabled in this
    // model, the device can be remoted, it is online, and it has a device key.
    QVariantMap row{
        {QStringLiteral("id"), device.id},
        {QStringLiteral("name"), device.name},
        {QStringLiteral("platform"), device.platform},
        {QStringLiteral("phone"), device.platform == QLatin1String("android") || device.platform == QLatin1String("ios")},
        {QStringLiteral("online"), is_online},
        {QStringLiteral("remotable"), remotable},
        {QStringLiteral("status"), status.join(QStringLiteral(" · "))},
        {QStringLiteral("password"), remotable && device.unattended == QLatin1String("password")},
        {QStringLiteral("unattended"), device.unattended.has_value()},
        {QStringLiteral("askable"), can_ask_ && remotable && is_online && device.deviceKey.has_value()},
        {QStringLiteral("snapshot"), snapshot ? QVariant(*snapshot) : QVariant()},
    };
    (is_online ? online : offline).append(row);
  }
  return online + offline;
}

void MyDevicesListModel::refresh() {
  if (devices_) run_refresh(this);
}

// Success wipes the text of an earlier failure. Either way changed() is emitted, so the error line
// appears or goes away.
QCoro::Task<void> MyDevicesListModel::run_refresh(QPointer<MyDevicesListModel> self) {
  try {
    QCoro::Task<void> loading = self->devices_->refresh();
    co_await loading;
    if (!self) co_return;
    self->failure_.clear();
  } catch (...) {
    if (!self) co_return;
    self->failure_ = failure_text(std::current_exception());
  }
  emit self->changed();
}

void MyDevicesListModel::rename(const QString& deviceId, const QString& name) {
  if (!known()) return;
  const QString trimmed = name.trimmed();
  for (const MyDevice& device : *devices_->devices()) {
    // For a listed device, an empty or unchanged name ends here without a request. The comparison
    // uses the trimmed name, so adding only spaces counts as no change.
    if (device.id == deviceId && (trimmed.isEmpty() || device.name == trimmed)) return;
  }
  run_rename(this, deviceId, trimmed);
}

QCoro::Task<void> MyDevicesListModel::run_rename(QPointer<MyDevicesListModel> self, QString id, QString name) {
  try {
    QCoro::Task<void> renaming = self->devices_->rename(id, name);
    co_await renaming;
  } catch (...) {
    if (self) emit self->message(failure_text(std::current_exception()));
  }
}

// One device at a time: the optional id is both the busy flag and the mark of which row is being
// signed out.
void MyDevicesListModel::signOutDevice(const QString& deviceId) {
  if (signing_out_ || !devices_) return;
  signing_out_ = deviceId;
  emit changed();
  run_sign_out(this, deviceId);
}

QCoro::Task<void> MyDevicesListModel::run_sign_out(QPointer<MyDevicesListModel> self, QString id) {
  try {
    QCoro::Task<void> leaving = self->devices_->signOutDevice(id);
    co_await leaving;
  } catch (...) {
    if (self) emit self->message(failure_text(std::current_exception()));
  }
  if (!self) co_return;
  // Reached after success and failure alike; without the reset no further device could be signed
  // out from this list.
  self->signing_out_.reset();
  emit self->changed();
}

// ---- TotpModel

QObject* TotpModel::unattended() const { return unattended_; }

void TotpModel::setUnattended(QObject* unattended) {
  if (unattended_) disconnect(unattended_, nullptr, this, nullptr);
  unattended_ = qobject_cast<Unattended*>(unattended);
  // What another card or page just enrolled shows here at once.
  if (unattended_) connect(unattended_, &Unattended::totpEnrolledSeen, this, &TotpModel::markEnrolled);
  emit changed();
}

// Three answers, because "unknown" must not look like "no" while the read is running or after it
// failed.
QString TotpModel::enrolled() const {
  if (!enrolled_) return QStringLiteral("unknown");
  return *enrolled_ ? QStringLiteral("yes") : QStringLiteral("no");
}

// Accepts surrounding spaces but only the ASCII digits 0 to 9, so "123 456" and Thai digits fail.
// The pattern is static and is built only once.
bool TotpModel::codeFits(const QString& code) {
  static const QRegularExpression kSixDigits(QStringLiteral("^[0-9]{6}$"));
  return kSixDigits.match(code.trimmed()).hasMatch();
}

void TotpModel::read() {
  if (unattended_) run_read(this);
}

// A failed read leaves enrolled_ as it was, so an answer already known is not lost.
QCoro::Task<void> TotpModel::run_read(QPointer<TotpModel> self) {
  try {
    QCoro::Task<bool> reading = self->unattended_->totpEnrolled();
    const bool enrolled = co_await reading;
    if (!self) co_return;
    self->enrolled_ = enrolled;
    emit self->changed();
  } catch (...) {
    // Neither status nor button then.
  }
}

// Drops the earlier enrolment before asking for a new one, so an outdated secret is not on show
// while the request runs.
void TotpModel::start() {
  if (!unattended_) return;
  error_.clear();
  enrolment_.reset();
  emit changed();
  run_start(this);
}

QCoro::Task<void> TotpModel::run_start(QPointer<TotpModel> self) {
  try {
    QCoro::Task<TotpEnrolment> starting = self->unattended_->startTotp();
    TotpEnrolment enrolment = co_await starting;
    if (!self) co_return;
    self->enrolment_ = std::move(enrolment);
    emit self->changed();
  } catch (...) {
    if (!self) co_return;
    // The account already has an authenticator, which is the state this page works towards, so it
    // finishes as done instead of showing an error.
    if (account_code(std::current_exception()) == QLatin1String("totp_enrolled")) {
      self->enrolled_ = true;
      emit self->done();
      co_return;
    }
    self->error_ = failure_text(std::current_exception());
    emit self->changed();
  }
}

// confirming_ blocks a second press while the code is being checked. The code is tested by
// codeFits(), which trims for itself, and is then trimmed again for sending.
void TotpModel::confirm(const QString& code) {
  if (!codeFits(code) || confirming_ || !unattended_) return;
  confirming_ = true;
  emit changed();
  run_confirm(this, code.trimmed());
}

QCoro::Task<void> TotpModel::run_confirm(QPointer<TotpModel> self, QString code) {
  try {
    QCoro::Task<void> confirming = self->unattended_->confirmTotp(code);
    co_await confirming;
    if (!self) co_return;
    self->enrolled_ = true;
    emit self->changed();
    emit self->done();
  } catch (...) {
    // A wrong code clears confirming_ and keeps the enrolment, so the person can type the next
    // code against the same secret.
    if (!self) co_return;
    self->confirming_ = false;
    self->error_ = failure_text(std::current_exception());
    emit self->changed();
  }
}

void TotpModel::clearError() {
  if (error_.isEmpty()) return;
  error_.clear();
  emit changed();
}

void TotpModel::markEnrolled() {
  enrolled_ = true;
  emit changed();
}

// Does nothing before start() has brought an enrolment. The secret goes out as received, without
// the spaces groupedSecret() adds for the eye.
void TotpModel::copySecret() {
  if (!enrolment_) return;
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(enrolment_->secret);
  emit copied();
}

// ---- EntryHistoryModel

QObject* EntryHistoryModel::session() const { return session_; }
QObject* EntryHistoryModel::myDevices() const { return devices_; }

void EntryHistoryModel::setSession(QObject* session) {
  session_ = qobject_cast<AccountSession*>(session);
  emit changed();
}

void EntryHistoryModel::setMyDevices(QObject* devices) {
  devices_ = qobject_cast<MyDevices*>(devices);
  if (devices_) {
    // Notes the notice already present, so connecting does not by itself reload the history; 0
    // stands for none.
    noted_notice_ = devices_->notice() ? devices_->notice()->serial : 0;
    connect(devices_, &MyDevices::changed, this, [this] {
      // changed() is emitted for other reasons too. Comparing serials makes the history reload
      // once for each new notice and not at every update of the device list.
      if (!devices_->notice() || devices_->notice()->serial == noted_notice_) return;
      noted_notice_ = devices_->notice()->serial;
      reload();
    });
  }
  emit changed();
}

// A negative end time means that the entry has no recorded end. An entry from 0 to 90000 ms lasts
// 90 s, and (90 + 59) / 60 gives "Entered for 2 min". Any outcome not tested here, "asked" among
// them, gets the last text.
QString EntryHistoryModel::outcomeText(const QString& outcome, double atMs, double endedAtMs) {
  if (outcome == QLatin1String("entered") || outcome == QLatin1String("ended")) {
    if (endedAtMs < 0) return tx(QT_TRANSLATE_NOOP("AccountScreens", "Entered"));
    return tx(QT_TRANSLATE_NOOP("AccountScreens", "Entered for %1 min")).arg(entryMinutes(instant_of_ms(atMs), instant_of_ms(endedAtMs)));
  }
  if (outcome == QLatin1String("wrong_password")) return tx(QT_TRANSLATE_NOOP("AccountScreens", "Wrong password"));
  if (outcome == QLatin1String("locked")) return tx(QT_TRANSLATE_NOOP("AccountScreens", "Wrong passwords; the device locked"));
  if (outcome == QLatin1String("totp_wrong")) return tx(QT_TRANSLATE_NOOP("AccountScreens", "Wrong authenticator code"));
  if (outcome == QLatin1String("totp_locked")) return tx(QT_TRANSLATE_NOOP("AccountScreens", "5 wrong authenticator codes; locked 15 minutes"));
  return tx(QT_TRANSLATE_NOOP("AccountScreens", "Got in with the code; the device has not confirmed"));
}

QVariantList EntryHistoryModel::entries() const {
  QVariantList rows;
  const QLocale locale;
  for (const UnattendedEntry& entry : list_) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(ms_of(entry.at))).toLocalTime();
    // An optional cannot be passed on as a double, so -1 stands for no end, as outcomeText()
    // expects.
    const double ended = entry.endedAt ? ms_of(*entry.endedAt) : -1;
    // "asked" counts as entered, in line with its text: the code was accepted even though the
    // device has not confirmed.
    const bool entered = entry.outcome == QLatin1String("entered") || entry.outcome == QLatin1String("ended") ||
                         entry.outcome == QLatin1String("asked");
    rows.append(QVariantMap{
        {QStringLiteral("id"), entry.id},
        {QStringLiteral("from"), device_or_any(entry.fromName)},
        {QStringLiteral("to"), device_or_any(entry.toName)},
        {QStringLiteral("title"), device_or_any(entry.fromName) + QStringLiteral(" → ") + device_or_any(entry.toName)},
        {QStringLiteral("line"), locale.toString(at.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                                     at.time().toString(QStringLiteral("HH:mm")) + QStringLiteral(" · ") +
                                     outcomeText(entry.outcome, ms_of(entry.at), ended)},
        {QStringLiteral("entered"), entered},
        {QStringLiteral("notMe"), entry.notMeAt.has_value()},
    });
  }
  return rows;
}

void EntryHistoryModel::reload() {
  if (!session_) return;
  state_ = QStringLiteral("loading");
  emit changed();
  run_reload(this);
}

QCoro::Task<void> EntryHistoryModel::run_reload(QPointer<EntryHistoryModel> self) {
  // The same numbering as in AccountModel::run_load(): a reload asked for later makes this one
  // stale, and neither its list nor its failure is then used. That matters here because a notice,
  // a disowning and a deletion can each start one.
  const int generation = ++self->generation_;
  try {
    QCoro::Task<QList<UnattendedEntry>> reading = self->session_->unattendedEntries();
    QList<UnattendedEntry> list = co_await reading;
    if (!self || generation != self->generation_) co_return;
    self->list_ = std::move(list);
    self->state_ = QStringLiteral("ready");
  } catch (...) {
    if (!self || generation != self->generation_) co_return;
    // The old rows stay in list_; only the state and the failure text change.
    self->state_ = QStringLiteral("failed");
    self->failure_ = account_code(std::current_exception()) ? failure_text(std::current_exception())
                                                           : tx(QT_TRANSLATE_NOOP("AccountScreens", "Couldn't read the history"));
  }
  emit self->changed();
}

void EntryHistoryModel::disown(const QString& entryId) {
  if (devices_) run_disown(this, entryId);
}

QCoro::Task<void> EntryHistoryModel::run_disown(QPointer<EntryHistoryModel> self, QString id) {
  // The callback holds its own QPointer, so a message that comes after the page has closed is
  // dropped instead of reaching a dead model.
  QCoro::Task<bool> disowning = disownEntry(self->devices_, id, self->bar_, [self](const QString& text, int ms) {
    if (self) emit self->message(text, ms);
  });
  const bool disowned = co_await disowning;
  // The list is read again only if the entry was really disowned, so that its "notMe" mark comes
  // from the service.
  if (disowned && self) self->reload();
}

// Needs a six-character code. An empty id list is passed on as nullopt, so the request never
// carries an empty selection.
void EntryHistoryModel::deleteEntries(const QString& code, const QStringList& ids) {
  if (deleting_ || code.trimmed().size() != 6 || !session_) return;
  deleting_ = true;
  delete_error_.clear();
  emit changed();
  run_delete(this, code.trimmed(), ids.isEmpty() ? std::nullopt : std::optional<QStringList>(ids));
}

QCoro::Task<void> EntryHistoryModel::run_delete(QPointer<EntryHistoryModel> self, QString code,
                                                std::optional<QStringList> ids) {
  try {
    QCoro::Task<qint64> deleting = self->session_->deleteUnattendedEntries(code, ids);
    co_await deleting;
    if (!self) co_return;
    // Idle state first, then deleted(), then a fresh read, so the rows left are those the service
    // reports and not a local guess.
    self->deleting_ = false;
    emit self->changed();
    emit self->deleted();
    self->reload();
  } catch (...) {
    if (!self) co_return;
    self->deleting_ = false;
    self->delete_error_ = failure_text(std::current_exception());
    emit self->changed();
    emit self->deleteRefused();
  }
}

// ---- Readiness

QString readinessKey(ReadinessItem item) {
  // These keys go out to the views in readiness() and come back in openReadiness(), which finds
  // the item by comparing them, so each must stay distinct.
  switch (item) {
    case ReadinessItem::automatic_sign_in: return QStringLiteral("automaticSignIn");
    case ReadinessItem::disk_encryption_off: return QStringLiteral("diskEncryptionOff");
    case ReadinessItem::start_after_power_loss: return QStringLiteral("startAfterPowerLoss");
    case ReadinessItem::never_sleep: return QStringLiteral("neverSleep");
    case ReadinessItem::windows_hello_only_off: return QStringLiteral("windowsHelloOnlyOff");
    case ReadinessItem::service_installed: return QStringLiteral("serviceInstalled");
    case ReadinessItem::service_allows_nivor: return QStringLiteral("serviceAllowsNivor");
  }
  return {};
}

QString readinessName(ReadinessItem item) {
  switch (item) {
    case ReadinessItem::automatic_sign_in: return tx(QT_TRANSLATE_NOOP("AccountScreens", "Signs in by itself after starting"));
    case ReadinessItem::disk_encryption_off: return tx(QT_TRANSLATE_NOOP("AccountScreens", "Disk encryption off"));
    case ReadinessItem::start_after_power_loss: return tx(QT_TRANSLATE_NOOP("AccountScreens", "Starts by itself when power returns"));
    default: break;  // not reported on this platform
  }
  // An item without a sentence of its own shows its key, so its row is never nameless.
  return readinessKey(item);
}

QString readinessHelp(ReadinessItem item) {
  switch (item) {
    case ReadinessItem::automatic_sign_in:
      return tx(QT_TRANSLATE_NOOP("AccountScreens", "In the login screen's settings (on GNOME: Settings, Users, Automatic Login), turn on "
                "automatic login for your account. Nivor then starts by itself, and you can enter from your other "
                "devices."));
    case ReadinessItem::disk_encryption_off:
      return tx(QT_TRANSLATE_NOOP("AccountScreens", "With an encrypted disk, the computer waits for its passphrase before it starts, so it "
                "cannot sign in by itself."));
    case ReadinessItem::start_after_power_loss:
      return tx(QT_TRANSLATE_NOOP("AccountScreens", "In the computer's firmware setup (BIOS or UEFI), turn on starting after a power loss, "
                "often called \"Restore on AC power loss\". Without it, someone presses the power button. Nivor "
                "cannot read this setting."));
    default: break;
  }
  return {};
}

// ---- UnattendedPermissions

void UnattendedPermissions::setUnattended(Unattended* unattended) { unattended_ = unattended; }

// Empty while nothing has been read and when the permission is granted, so a problem shows only
// once it is known.
QString UnattendedPermissions::screenProblem() const {
  return read_ && !read_->screen_recording ? display_problem_text(read_->screen_problem) : QString();
}

QString UnattendedPermissions::controlProblem() const {
  return read_ && !read_->control ? display_problem_text(read_->control_problem) : QString();
}

QString UnattendedPermissions::fix() const { return missing() ? display_fix_text() : QString(); }

void UnattendedPermissions::check() {
  if (unattended_) run_check(this);
}

QCoro::Task<void> UnattendedPermissions::run_check(QPointer<UnattendedPermissions> self) {
  // Only the newest of overlapping reads is kept.
  const int generation = ++self->generation_;
  QCoro::Task<MacPermissions> reading = self->unattended_->store().permissions();
  MacPermissions read = co_await reading;
  if (!self || self->generation_ != generation) co_return;
  self->read_ = std::move(read);
  emit self->changed();
}

// The view passes a plain number: 1 is accessibility, anything else is screen recording. asked_ is
// announced before the settings open. The check at the end reads the state as it is then; a
// permission granted later needs another check().
void UnattendedPermissions::allow(int permission) {
  if (!unattended_) return;
  asked_ = true;
  emit changed();
  unattended_->store().openPermissionSettings(permission == 1 ? MacPermission::accessibility
                                                              : MacPermission::screenRecording);
  check();
}

// ---- UnattendedSectionModel

UnattendedSectionModel::UnattendedSectionModel(QObject* parent)
    : QObject(parent), permissions_(new UnattendedPermissions(this)) {}


QObject* UnattendedSectionModel::unattended() const { return unattended_; }

void UnattendedSectionModel::setUnattended(QObject* unattended) {
  unattended_ = qobject_cast<Unattended*>(unattended);
  permissions_->setUnattended(unattended_);
  if (unattended_) connect(unattended_, &Unattended::changed, this, &UnattendedSectionModel::changed);
  emit changed();
}

// Without an Unattended object the section reads as off, not available, and with clipboard sharing
// on.
QString UnattendedSectionModel::state() const { return unattended_ ? unattended_->stateName() : QStringLiteral("off"); }
bool UnattendedSectionModel::available() const { return unattended_ && unattended_->store().available(); }
bool UnattendedSectionModel::clipboard() const { return !unattended_ || unattended_->clipboard().read(); }

// First half of a two-step action. busy_ is set here and, when the owner check passes, stays set
// while the next step runs; setDone() must then be called to release it.
void UnattendedSectionModel::set() {
  if (busy_ || !unattended_) return;
  busy_ = true;
  emit changed();
  run_confirm(this, tx(QT_TRANSLATE_NOOP("AccountScreens", "allow entering this computer without approval")));
}

QCoro::Task<void> UnattendedSectionModel::run_confirm(QPointer<UnattendedSectionModel> self, QString reason) {
  OwnerCheck check = OwnerCheck::failed;
  try {
    QCoro::Task<OwnerCheck> asking = self->unattended_->store().confirmOwner(reason);
    check = co_await asking;
  } catch (...) {
    check = OwnerCheck::failed;
  }
  if (!self) co_return;
  // Returns without clearing busy_, which keeps set() and turnOff() blocked until setDone().
  if (check == OwnerCheck::passed) {
    emit self->confirmed();
    co_return;
  }
  self->busy_ = false;
  emit self->changed();
  emit self->message(tx(QT_TRANSLATE_NOOP("AccountScreens", "The check did not pass, so nothing changed")));
}

void UnattendedSectionModel::setDone() {
  busy_ = false;
  emit changed();
}

void UnattendedSectionModel::turnOff() {
  if (busy_ || !unattended_) return;
  busy_ = true;
  emit changed();
  run_off(this);
}

// busy_ is cleared after success and failure alike; a failure adds a message.
QCoro::Task<void> UnattendedSectionModel::run_off(QPointer<UnattendedSectionModel> self) {
  try {
    QCoro::Task<void> turning = self->unattended_->turnOff();
    co_await turning;
  } catch (...) {
    if (self) emit self->message(failure_text(std::current_exception()));
  }
  if (!self) co_return;
  self->busy_ = false;
  emit self->changed();
}

void UnattendedSectionModel::setClipboard(bool share) {
  if (!unattended_) return;
  unattended_->clipboard().write(share);
  emit changed();
}

// ---- UnattendedSetupModel

UnattendedSetupModel::UnattendedSetupModel(QObject* parent)
    : QObject(parent), permissions_(new UnattendedPermissions(this)) {
  // canSaveNow() depends on the permissions, so a change there has to make the views ask this
  // model again.
  connect(permissions_, &UnattendedPermissions::changed, this, &UnattendedSetupModel::changed);
}

QObject* UnattendedSetupModel::unattended() const { return unattended_; }

void UnattendedSetupModel::setUnattended(QObject* unattended) {
  unattended_ = qobject_cast<Unattended*>(unattended);
  permissions_->setUnattended(unattended_);
  emit changed();
}

// An error speaks of the text tried before, so new typing clears it. Setting the same text again
// returns early and leaves the error standing.
void UnattendedSetupModel::setPassword(const QString& text) {
  if (password_ == text) return;
  password_ = text;
  error_.clear();
  emit changed();
}

void UnattendedSetupModel::setAgain(const QString& text) {
  if (again_ == text) return;
  again_ = text;
  error_.clear();
  emit changed();
}

// Worked out at each read from the current password and the words to avoid. An empty field reports
// no problem, so the page does not scold before typing starts; canSave() refuses the empty
// password on its own.
QString UnattendedSetupModel::problem() const {
  if (password_.isEmpty() || !unattended_) return {};
  const auto failure = unattended_->store().passwordProblem(password_, avoid_);
  return failure ? passwordProblemText(*failure) : QString();
}

bool UnattendedSetupModel::canSaveNow() const {
  return canSave({.saving = saving_,
                  .allowed = permissions_->allowed(),
                  .totpEnrolled = totp_enrolled_,
                  .password = password_,
                  .again = again_,
                  .problem = !problem().isEmpty()});
}

QString UnattendedSetupModel::totpEnrolled() const {
  if (!totp_enrolled_) return QStringLiteral("unknown");
  return *totp_enrolled_ ? QStringLiteral("yes") : QStringLiteral("no");
}

// Starts four independent reads. None waits for another, and the page fills in as each one
// answers.
void UnattendedSetupModel::open() {
  if (!unattended_) return;
  permissions_->check();
  checkTotp();
  run_avoid(this);
  checkReadiness();
}

QVariantList UnattendedSetupModel::readiness() const {
  QVariantList rows;
  for (const ReadinessCheck& check : readiness_) {
    // Anything other than ready or not ready, such as a setting that cannot be read, is reported
    // as "unknown".
    const char* state = check.state == ReadinessState::ready       ? "ready"
                        : check.state == ReadinessState::not_ready ? "notReady"
                                                                   : "unknown";
    rows.append(QVariantMap{{QStringLiteral("key"), readinessKey(check.item)},
                            {QStringLiteral("name"), readinessName(check.item)},
                            {QStringLiteral("help"), readinessHelp(check.item)},
                            {QStringLiteral("state"), QString::fromLatin1(state)},
                            {QStringLiteral("canOpen"), !unopenable_.contains(check.item)}});
  }
  return rows;
}

void UnattendedSetupModel::checkReadiness() {
  if (unattended_) run_readiness(this);
}

QCoro::Task<void> UnattendedSetupModel::run_readiness(QPointer<UnattendedSetupModel> self) {
  QCoro::Task<QList<ReadinessCheck>> reading = self->unattended_->store().readiness();
  QList<ReadinessCheck> checks = co_await reading;
  if (!self) co_return;
  self->readiness_ = std::move(checks);
  emit self->changed();
}

// Looks the key up among the rows last read, so an unknown key does nothing. The item is passed by
// value and the loop is left at once, because the check that follows replaces the list being
// walked.
void UnattendedSetupModel::openReadiness(const QString& key) {
  if (!unattended_) return;
  for (const ReadinessCheck& check : readiness_) {
    if (readinessKey(check.item) == key) {
      run_open(this, check.item);
      return;
    }
  }
}

QCoro::Task<void> UnattendedSetupModel::run_open(QPointer<UnattendedSetupModel> self, ReadinessItem item) {
  QCoro::Task<bool> opening = self->unattended_->store().openReadiness(item);
  const bool opened = co_await opening;
  if (!self) co_return;
  // An item whose settings did not open is remembered once, and readiness() then reports canOpen
  // as false for it.
  if (!opened && !self->unopenable_.contains(item)) {
    self->unopenable_.append(item);
    emit self->changed();
  }
  // Read again whatever the outcome, since the person may have changed the setting in the window
  // that opened.
  self->checkReadiness();
}

void UnattendedSetupModel::checkTotp() {
  if (!unattended_) return;
  totp_error_.clear();
  emit changed();
  run_totp(this);
}

QCoro::Task<void> UnattendedSetupModel::run_totp(QPointer<UnattendedSetupModel> self) {
  try {
    QCoro::Task<bool> reading = self->unattended_->totpEnrolled();
    const bool enrolled = co_await reading;
    if (!self) co_return;
    self->totp_enrolled_ = enrolled;
  } catch (...) {
    if (!self) co_return;
    // Only the error is set: an enrolment state known from before stays, and one never read stays
    // "unknown", which keeps saving blocked.
    self->totp_error_ = failure_text(std::current_exception());
  }
  emit self->changed();
}

QCoro::Task<void> UnattendedSetupModel::run_avoid(QPointer<UnattendedSetupModel> self) {
  try {
    QCoro::Task<QStringList> reading = self->unattended_->wordsToAvoid();
    QStringList words = co_await reading;
    if (!self) co_return;
    self->avoid_ = std::move(words);
    // problem() uses these words, so a password accepted a moment ago may now be refused as
    // personal; the views must ask again.
    emit self->changed();
  } catch (...) {
    // The core checks again without them; the service's words are advice.
  }
}

void UnattendedSetupModel::markTotpEnrolled() {
  totp_enrolled_ = true;
  emit changed();
}

// Checks canSaveNow() again here, whatever the button showed. saving_ is part of that check, so a
// second call during the request is turned away.
void UnattendedSetupModel::save() {
  if (!canSaveNow() || !unattended_) return;
  if (!matches()) {
    error_ = tx(QT_TRANSLATE_NOOP("AccountScreens", "The two do not match"));
    emit changed();
    return;
  }
  saving_ = true;
  emit changed();
  run_save(this);
}

QCoro::Task<void> UnattendedSetupModel::run_save(QPointer<UnattendedSetupModel> self) {
  try {
    QCoro::Task<void> turning = self->unattended_->turnOn(self->password_, self->avoid_);
    co_await turning;
    if (self) emit self->saved();
  } catch (const UnattendedSetFailure& failure) {
    if (!self) co_return;
    self->saving_ = false;
    self->error_ = passwordProblemText(failure);
    emit self->changed();
  } catch (...) {
    if (!self) co_return;
    self->saving_ = false;
    self->error_ = failure_text(std::current_exception());
    // The service knows better than the earlier read: once this is false, canSaveNow() refuses
    // until an authenticator is enrolled and markTotpEnrolled() or a new check says so.
    if (account_code(std::current_exception()) == QLatin1String("totp_not_enrolled")) self->totp_enrolled_ = false;
    emit self->changed();
  }
}

}  // namespace nivor::ui
