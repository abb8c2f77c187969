#pragma once

// The sign-in page's model: the ways in, sending a code, the browser
// sign-in. GUI thread only.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include <qcoro/qcorotask.h>

#include "account_api.h"
#include "account_session.h"
#include "screen_model.h"

namespace nivor::ui {

class SignInModel : public nivor::ui::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(nivor::ui::AccountSession* session READ session WRITE setSession NOTIFY changed)
  Q_PROPERTY(bool waysKnown READ waysKnown NOTIFY changed)
  Q_PROPERTY(QStringList ways READ ways NOTIFY changed)
  Q_PROPERTY(QString channel READ channel WRITE setChannel NOTIFY changed)
  Q_PROPERTY(QString signedOutText READ signedOutText NOTIFY changed)

 public:
  explicit SignInModel(QObject* parent = nullptr) : ScreenModel(parent) {}
  AccountSession* session() const { return session_; }
  void setSession(AccountSession* session);
  bool waysKnown() const { return ways_.has_value(); }
  QStringList ways() const { return ways_.value_or(QStringList()); }
  QString channel() const { return channel_; }
  void setChannel(const QString& channel);
  QString signedOutText() const;

  // Asks for the ways in; all five when that fails.
  Q_INVOKABLE void load();
  Q_INVOKABLE void sendCode(const QString& destination);
  Q_INVOKABLE void signInWith(const QString& provider);

 signals:
  void changed();
  // A code was sent: the code page follows with this challenge.
  void codeSent(const QString& channel, const QString& destination, const QString& otpId, double resendAfterMs);
  void signedIn();

 private:
  static QCoro::Task<void> run_load(QPointer<SignInModel> self);
  static QCoro::Task<void> run_send(QPointer<SignInModel> self, QString destination);
  static QCoro::Task<void> run_browser(QPointer<SignInModel> self, BrowserProvider provider);

  QPointer<AccountSession> session_;
  std::optional<QStringList> ways_;
  QString channel_ = QStringLiteral("phone");
};

}  // namespace nivor::ui
