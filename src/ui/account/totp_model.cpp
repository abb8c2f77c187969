/*
 * Keeps what is known about the account's authenticator and leads through enrolling one. read()
 * asks for the status; start() fetches an enrolment with the secret and url to show, and confirm()
 * sends the typed code and ends in done(). The requests go through Unattended, whose
 * totpEnrolledSeen signal also marks this model enrolled. The coroutines hold the model by
 * QPointer and stop when it is gone by the time an answer arrives.
 */
#include "totp_model.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

#include <utility>

namespace nivor::ui {

void TotpModel::setUnattended(Unattended* unattended) {
  if (unattended_) disconnect(unattended_, nullptr, this, nullptr);
  unattended_ = unattended;
  // What another card or page just enrolled shows here at once.
  if (unattended_) connect(unattended_, &Unattended::totpEnrolledSeen, this, &TotpModel::markEnrolled);
  emit changed();
}

QString TotpModel::enrolled() const {
  if (!enrolled_) return QStringLiteral("unknown");
  return *enrolled_ ? QStringLiteral("yes") : QStringLiteral("no");
}

bool TotpModel::codeFits(const QString& code) {
  // Exactly six ASCII digits after trimming: " 012345 " fits, "12345" and "123 456" do not.
  static const QRegularExpression kSixDigits(QStringLiteral("^[0-9]{6}$"));
  return kSixDigits.match(code.trimmed()).hasMatch();
}

void TotpModel::read() {
  if (unattended_) run_read(this);
}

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

void TotpModel::start() {
  if (!unattended_) return;
  // The old error and secret go before the request, so a failed start leaves no earlier secret on
  // show.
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
    // Already enrolled is an end to the steps, not an error. Unattended::startTotp() emits
    // totpEnrolledSeen before it rethrows this code, so markEnrolled() has already sent changed().
    if (account_error_code(std::current_exception()) == QLatin1String("totp_enrolled")) {
      self->enrolled_ = true;
      emit self->done();
      co_return;
    }
    self->error_ = account_failure_text(std::current_exception());
    emit self->changed();
  }
}

void TotpModel::confirm(const QString& code) {
  if (!codeFits(code) || busy() || !unattended_) return;
  // Left busy once confirmed: the page closes on done().
  set_busy(true);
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
    if (!self) co_return;
    // The enrolment is kept and busy ends, so another code can be tried for the same secret.
    self->set_busy(false);
    self->error_ = account_failure_text(std::current_exception());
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

void TotpModel::copySecret() {
  // Without an enrolment there is nothing to copy, so copied() is not sent either.
  if (!enrolment_) return;
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(enrolment_->secret);
  emit copied();
}

}  // namespace nivor::ui
