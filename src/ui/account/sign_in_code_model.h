#pragma once

// The sign-in code page's model: checking the code, the wait before a new
// one. GUI thread only.

#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include "account_api.h"
#include "account_session.h"
#include "account_texts.h"
#include "screen_model.h"

namespace nivor::ui {

class SignInCodeModel : public nivor::ui::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(nivor::ui::AccountSession* session READ session WRITE setSession NOTIFY changed)
  Q_PROPERTY(QString channel MEMBER channel_ NOTIFY changed)
  Q_PROPERTY(QString destination MEMBER destination_ NOTIFY changed)
  Q_PROPERTY(QString otpId MEMBER otp_id_ NOTIFY changed)
  Q_PROPERTY(double resendAfterMs READ resendAfterMs WRITE setResendAfterMs NOTIFY changed)
  // Seconds left before a new code may be asked for, as of the last tick().
  Q_PROPERTY(double wait READ wait NOTIFY changed)
  Q_PROPERTY(QString countdown READ countdown NOTIFY changed)

 public:
  using Clock = Instant (*)();
  explicit SignInCodeModel(QObject* parent = nullptr) : ScreenModel(parent) {}
  AccountSession* session() const { return session_; }
  void setSession(AccountSession* session);
  double resendAfterMs() const { return ms_of(resend_after_); }
  void setResendAfterMs(double ms);
  double wait() const { return static_cast<double>(wait_); }
  QString countdown() const { return countdownText(wait_); }
  void setClock(Clock clock) {
    clock_ = clock;
    tick();
  }

  Q_INVOKABLE void tick();
  Q_INVOKABLE void verify(const QString& code);
  Q_INVOKABLE void resend();

 signals:
  void changed();
  void verified();
  // A refused code: the boxes are emptied.
  void refused(const QString& text);

 private:
  static QCoro::Task<void> run_verify(QPointer<SignInCodeModel> self, QString code);
  static QCoro::Task<void> run_resend(QPointer<SignInCodeModel> self);

  QPointer<AccountSession> session_;
  QString channel_;
  QString destination_;
  QString otp_id_;
  Instant resend_after_{};
  qint64 wait_ = 0;
  Clock clock_ = now_instant;
};

}  // namespace nivor::ui
