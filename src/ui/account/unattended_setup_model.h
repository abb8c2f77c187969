#pragma once

// The model of the page that sets the password of entry without approval
// (busy while it is saved), with the rules and texts of that page. GUI
// thread only.

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include <qcoro/qcorotask.h>

#include "nivor/bridge/entry/values.h"
#include "screen_model.h"
#include "unattended.h"
#include "unattended_permissions.h"

namespace nivor::ui {

using nivor::bridge::ReadinessCheck;
using nivor::bridge::ReadinessItem;
using nivor::bridge::ReadinessState;
using nivor::bridge::UnattendedSetFailure;

// Whether the entry-without-approval password may be saved.
struct SaveInputs {
  bool saving = false;
  bool allowed = false;  // screen recording and accessibility known and allowed
  std::optional<bool> totpEnrolled;
  QString password;
  QString again;
  bool problem = false;  // the core's rules refuse the password
};
bool canSave(const SaveInputs& in);
// The message for a password the core refuses.
QString passwordProblemText(UnattendedSetFailure failure);
// "automaticSignIn", ...: a readiness item as the screens key it.
QString readinessKey(ReadinessItem item);
// The name and the help text of a readiness item on this platform.
QString readinessName(ReadinessItem item);
QString readinessHelp(ReadinessItem item);

class UnattendedSetupModel : public nivor::ui::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(nivor::ui::Unattended* unattended READ unattended WRITE setUnattended NOTIFY changed)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
  Q_PROPERTY(QString again READ again WRITE setAgain NOTIFY changed)
  Q_PROPERTY(QString problem READ problem NOTIFY changed)
  Q_PROPERTY(bool matches READ matches NOTIFY changed)
  // Follows busy too: nothing is saved twice.
  Q_PROPERTY(bool canSave READ canSaveNow NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  // "unknown", "yes" or "no".
  Q_PROPERTY(QString totpEnrolled READ totpEnrolled NOTIFY changed)
  Q_PROPERTY(QString totpError READ totpError NOTIFY changed)
  Q_PROPERTY(nivor::ui::UnattendedPermissions* permissions READ permissions CONSTANT)
  // {key, name, help, state ("ready", "notReady", "unknown"), canOpen} per
  // readiness check, in the core's order; key is the item's name, such as
  // "automaticSignIn".
  Q_PROPERTY(QVariantList readiness READ readiness NOTIFY changed)

 public:
  explicit UnattendedSetupModel(QObject* parent = nullptr);
  UnattendedPermissions* permissions() const { return permissions_; }
  QVariantList readiness() const;
  Unattended* unattended() const { return unattended_; }
  void setUnattended(Unattended* unattended);
  QString password() const { return password_; }
  void setPassword(const QString& text);
  QString again() const { return again_; }
  void setAgain(const QString& text);
  QString problem() const;
  bool matches() const { return password_ == again_; }
  bool canSaveNow() const;
  QString error() const { return error_; }
  QString totpEnrolled() const;
  QString totpError() const { return totp_error_; }

  // Reads the permissions, the authenticator state, the words to avoid and
  // the readiness.
  Q_INVOKABLE void open();
  Q_INVOKABLE void checkReadiness();
  // Opens the settings of the check with this key where this desktop has
  // them, then checks again; else the row keeps only its help text.
  Q_INVOKABLE void openReadiness(const QString& key);
  Q_INVOKABLE void checkTotp();
  Q_INVOKABLE void markTotpEnrolled();
  Q_INVOKABLE void save();

 signals:
  void changed();
  void saved();

 private:
  static QCoro::Task<void> run_totp(QPointer<UnattendedSetupModel> self);
  static QCoro::Task<void> run_avoid(QPointer<UnattendedSetupModel> self);
  static QCoro::Task<void> run_save(QPointer<UnattendedSetupModel> self);
  static QCoro::Task<void> run_readiness(QPointer<UnattendedSetupModel> self);
  static QCoro::Task<void> run_open(QPointer<UnattendedSetupModel> self, ReadinessItem item);

  QPointer<Unattended> unattended_;
  QString password_;
  QString again_;
  QStringList avoid_;
  QString error_;
  std::optional<bool> totp_enrolled_;
  QString totp_error_;
  UnattendedPermissions* permissions_;
  QList<ReadinessCheck> readiness_;
  // Items that nothing on this desktop opens.
  QList<ReadinessItem> unopenable_;
};

}  // namespace nivor::ui
