/*
 * Declares the QML model whose getters read the last answers kept in its optional members, while
 * the invokable methods start the requests that fill them. The properties share one changed()
 * signal, so a change to a member must be followed by it.
 */
#pragma once

// The authenticator's model: its state for the account section, and the
// steps of enrolling it (busy while a code is confirmed). GUI thread only.

#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include <qcoro/qcorotask.h>

#include "account_api.h"
#include "account_texts.h"
#include "screen_model.h"
#include "unattended.h"

namespace nivor::ui {

class TotpModel : public nivor::ui::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(nivor::ui::Unattended* unattended READ unattended WRITE setUnattended NOTIFY changed)
  // "unknown", "yes" or "no".
  Q_PROPERTY(QString enrolled READ enrolled NOTIFY changed)
  Q_PROPERTY(QString secret READ secret NOTIFY changed)
  Q_PROPERTY(QString grouped READ grouped NOTIFY changed)
  Q_PROPERTY(QString url READ url NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)

 public:
  explicit TotpModel(QObject* parent = nullptr) : ScreenModel(parent) {}
  Unattended* unattended() const { return unattended_; }
  void setUnattended(Unattended* unattended);
  QString enrolled() const;
  QString secret() const { return enrolment_ ? enrolment_->secret : QString(); }
  QString grouped() const { return groupedSecret(secret()); }
  QString url() const { return enrolment_ ? enrolment_->url : QString(); }
  QString error() const { return error_; }

  Q_INVOKABLE void read();
  Q_INVOKABLE void start();
  Q_INVOKABLE void confirm(const QString& code);
  Q_INVOKABLE void clearError();
  Q_INVOKABLE void markEnrolled();
  Q_INVOKABLE void copySecret();
  Q_INVOKABLE static bool codeFits(const QString& code);

 signals:
  void changed();
  // Sent after a confirmed code, and also when start() finds the account already enrolled.
  void done();
  void copied();

 private:
  static QCoro::Task<void> run_read(QPointer<TotpModel> self);
  static QCoro::Task<void> run_start(QPointer<TotpModel> self);
  static QCoro::Task<void> run_confirm(QPointer<TotpModel> self, QString code);

  // Turns null when the Unattended object is destroyed, which the null tests in the methods then
  // catch.
  QPointer<Unattended> unattended_;
  // Empty means not known yet, which differs from a known false.
  std::optional<bool> enrolled_;
  // Filled by the answer to start() and dropped by the next start(); secret and url are empty
  // without it.
  std::optional<TotpEnrolment> enrolment_;
  QString error_;
};

}  // namespace nivor::ui
