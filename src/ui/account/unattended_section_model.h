#pragma once

// The model of entry without approval on this computer: the switch, the
// owner check and the clipboard choice. Busy from the owner check until the
// setup page closes, and while turning off. GUI thread only.

#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include "screen_model.h"
#include "unattended.h"
#include "unattended_permissions.h"

namespace nivor::ui {

class UnattendedSectionModel : public nivor::ui::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(nivor::ui::Unattended* unattended READ unattended WRITE setUnattended NOTIFY changed)
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(bool available READ available NOTIFY changed)
  Q_PROPERTY(bool clipboard READ clipboard NOTIFY changed)
  Q_PROPERTY(nivor::ui::UnattendedPermissions* permissions READ permissions CONSTANT)

 public:
  explicit UnattendedSectionModel(QObject* parent = nullptr);
  UnattendedPermissions* permissions() const { return permissions_; }
  Unattended* unattended() const { return unattended_; }
  void setUnattended(Unattended* unattended);
  QString state() const;
  bool available() const;
  bool clipboard() const;

  // Asks the owner to confirm; `confirmed` follows when the check passed.
  Q_INVOKABLE void set();
  // The setup page closed, however it closed.
  Q_INVOKABLE void setDone();
  Q_INVOKABLE void turnOff();
  Q_INVOKABLE void setClipboard(bool share);

 signals:
  void changed();
  void confirmed();

 private:
  static QCoro::Task<void> run_confirm(QPointer<UnattendedSectionModel> self, QString reason);
  static QCoro::Task<void> run_off(QPointer<UnattendedSectionModel> self);

  QPointer<Unattended> unattended_;
  UnattendedPermissions* permissions_;
};

}  // namespace nivor::ui
