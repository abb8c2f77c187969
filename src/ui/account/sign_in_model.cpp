/*
 * Connects the sign-in page to the account session and reports results through signals. load()
 * fills the list of ways in and may move the channel to email; sendCode() requests a code for the
 * current channel, and signInWith() runs the browser sign-in. Each checks its conditions first,
 * then starts a static coroutine that holds the model by QPointer, because the page can close
 * while an answer is awaited. After an await the coroutine tests that pointer before it touches
 * the model.
 */
#include "sign_in_model.h"

#include <QList>

#include "account_texts.h"

namespace nivor::ui {

void SignInModel::setSession(AccountSession* session) {
  // Cutting the old connection first also covers setting the same session twice, which would
  // otherwise connect it twice and emit changed() twice for each change.
  if (session_) disconnect(session_, nullptr, this, nullptr);
  session_ = session;
  if (session_) connect(session_, &AccountSession::changed, this, &SignInModel::changed);
  emit changed();
}

void SignInModel::setChannel(const QString& channel) {
  if (channel_ == channel) return;
  channel_ = channel;
  emit changed();
}

QString SignInModel::signedOutText() const {
  if (!session_ || !session_->signedOutCode()) return {};
  return accountErrorText(*session_->signedOutCode());
}

void SignInModel::load() {
  if (session_) run_load(this);
}

QCoro::Task<void> SignInModel::run_load(QPointer<SignInModel> self) {
  QStringList ways;
  try {
    // self needs no test here: a QCoro task runs at once up to its first suspension, still inside
    // the call from load().
    QCoro::Task<QList<SignInWay>> asking = self->session_->signInMethods();
    const QList<SignInWay> answer = co_await asking;
    for (SignInWay way : answer) ways.append(value_name(way));
  } catch (...) {
    // Offline or a broken answer: offer every way; the request itself then
    // tells what is wrong.
    ways = {QStringLiteral("phone"), QStringLiteral("email"), QStringLiteral("line"), QStringLiteral("google"),
            QStringLiteral("apple")};
  }
  // Placed after the try block so that both the answer and the fallback list pass this test.
  if (!self) co_return;
  self->ways_ = ways;
  // The channel moves only when email is offered and phone is not: "email, google" selects email,
  // while "google" alone leaves the channel as it was.
  if (!ways.contains(QLatin1String("phone")) && ways.contains(QLatin1String("email")))
    self->channel_ = QStringLiteral("email");
  emit self->changed();
}

void SignInModel::sendCode(const QString& destination) {
  const QString trimmed = destination.trimmed();
  if (trimmed.isEmpty() || busy() || !session_) return;
  run_send(this, trimmed);
}

QCoro::Task<void> SignInModel::run_send(QPointer<SignInModel> self, QString destination) {
  auto mark = self->busy_mark();
  // Copied before the wait, so a channel switched meanwhile changes neither the codeSent()
  // arguments nor the choice of error text.
  const QString channel = self->channel_;
  try {
    QCoro::Task<OtpChallenge> asking = self->session_->requestOtp(
        channel == QLatin1String("email") ? OtpChannel::email : OtpChannel::phone, destination);
    const OtpChallenge challenge = co_await asking;
    if (!self) co_return;
    // Busy ends before the signal, so a handler of codeSent() already finds the model free.
    self->set_busy(false);
    emit self->codeSent(channel, destination, challenge.otpId, ms_of(challenge.resendAfter));
  } catch (...) {
    if (!self) co_return;
    if (account_error_code(std::current_exception()) == QLatin1String("bad_destination")) {
      self->say(channel == QLatin1String("email")
                    ? account_tx(QT_TRANSLATE_NOOP("AccountScreens", "That email address isn't valid"))
                    : account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Enter a Thai number like 081 234 5678. For other countries, enter + and the "
                                 "country code, such as +856 20 1234 5678.")));
    } else {
      self->say(account_failure_text(std::current_exception()));
    }
  }
}

void SignInModel::signInWith(const QString& provider) {
  if (busy() || !session_) return;
  run_browser(this, provider == QLatin1String("line") ? BrowserProvider::line : BrowserProvider::google);
}

QCoro::Task<void> SignInModel::run_browser(QPointer<SignInModel> self, BrowserProvider provider) {
  auto mark = self->busy_mark();
  // Stays false when either handler below runs, so a failed sign-in shows its text and signedIn()
  // is not emitted.
  bool done = false;
  try {
    QCoro::Task<bool> signing = self->session_->signInWithBrowser(provider);
    done = co_await signing;
  } catch (const BrowserChannelError&) {
    if (self) self->say(accountErrorText(QStringLiteral("browser")));
  } catch (...) {
    if (self) self->say(account_failure_text(std::current_exception()));
  }
  if (!self) co_return;
  self->set_busy(false);
  if (done) emit self->signedIn();
}

}  // namespace nivor::ui
