/*
 * Checks a typed sign-in code and requests a new one through the session; neither starts while the
 * model is busy. No timer runs here: the countdown moves when tick() is called.
 */
#include "sign_in_code_model.h"

namespace nivor::ui {

void SignInCodeModel::setSession(AccountSession* session) {
  session_ = session;
  emit changed();
}

void SignInCodeModel::setResendAfterMs(double ms) {
  resend_after_ = instant_of_ms(ms);
  tick();
}

void SignInCodeModel::tick() {
  // Worked out from the clock instead of counted down, so a late or missed tick does no harm.
  wait_ = resendWaitSeconds(resend_after_, clock_());
  emit changed();
}

void SignInCodeModel::verify(const QString& code) {
  const QString trimmed = code.trimmed();
  if (trimmed.size() != 6 || busy() || !session_) return;
  run_verify(this, trimmed);
}

QCoro::Task<void> SignInCodeModel::run_verify(QPointer<SignInCodeModel> self, QString code) {
  auto mark = self->busy_mark();
  try {
    QCoro::Task<void> checking = self->session_->verifyOtp(self->otp_id_, code);
    co_await checking;
    if (!self) co_return;
    // Cleared before the signal, so slots on verified() find the model idle.
    self->set_busy(false);
    emit self->verified();
  } catch (...) {
    if (!self) co_return;
    self->set_busy(false);
    emit self->refused(account_failure_text(std::current_exception()));
  }
}

void SignInCodeModel::resend() {
  if (busy() || !session_) return;
  run_resend(this);
}

QCoro::Task<void> SignInCodeModel::run_resend(QPointer<SignInCodeModel> self) {
  auto mark = self->busy_mark();
  try {
    QCoro::Task<OtpChallenge> asking = self->session_->requestOtp(
        self->channel_ == QLatin1String("email") ? OtpChannel::email : OtpChannel::phone, self->destination_);
    const OtpChallenge challenge = co_await asking;
    if (!self) co_return;
    // Later checks must name the new challenge, so its id replaces the old one.
    self->otp_id_ = challenge.otpId;
    self->resend_after_ = challenge.resendAfter;
    self->set_busy(false);
    self->tick();
  } catch (...) {
    if (self) self->say(account_failure_text(std::current_exception()));
  }
}

}  // namespace nivor::ui
