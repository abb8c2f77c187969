#pragma once

// The model of the list of the account's devices: renaming and signing
// them out. GUI thread only.

#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include <qcoro/qcorotask.h>

#include "account_api.h"
#include "my_devices.h"
#include "screen_model.h"

namespace nivor::ui {

class MyDevicesListModel : public nivor::ui::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(nivor::ui::MyDevices* myDevices READ myDevices WRITE setMyDevices NOTIFY changed)
  Q_PROPERTY(bool known READ known NOTIFY changed)
  Q_PROPERTY(QString failure READ failure NOTIFY changed)
  // {id, name, platform, phone, status?, remotable, online, password,
  // unattended, askable, snapshot} per device.
  Q_PROPERTY(QVariantList thisDevices READ thisDevices NOTIFY changed)
  Q_PROPERTY(QVariantList others READ others NOTIFY changed)
  Q_PROPERTY(bool signingOut READ signingOut NOTIFY changed)
  Q_PROPERTY(bool canAsk MEMBER can_ask_ NOTIFY changed)

 public:
  using Clock = Instant (*)();
  explicit MyDevicesListModel(QObject* parent = nullptr) : ScreenModel(parent) {}
  MyDevices* myDevices() const { return devices_; }
  void setMyDevices(MyDevices* devices);
  bool known() const;
  QString failure() const { return failure_; }
  QVariantList thisDevices() const { return devices(true); }
  QVariantList others() const { return devices(false); }
  bool signingOut() const { return signing_out_.has_value(); }
  void setClock(Clock clock) { clock_ = clock; }

  Q_INVOKABLE void refresh();
  // Sends nothing when the name is unchanged.
  Q_INVOKABLE void rename(const QString& deviceId, const QString& name);
  Q_INVOKABLE void signOutDevice(const QString& deviceId);
  // Whole columns of 300 plus a gap of 12 in `width`, 1 to 3.
  Q_INVOKABLE static int columnsFor(double width);

 signals:
  void changed();

 private:
  QVariantList devices(bool this_device) const;
  static QCoro::Task<void> run_refresh(QPointer<MyDevicesListModel> self);
  static QCoro::Task<void> run_rename(QPointer<MyDevicesListModel> self, QString id, QString name);
  static QCoro::Task<void> run_sign_out(QPointer<MyDevicesListModel> self, QString id);

  QPointer<MyDevices> devices_;
  QString failure_;
  std::optional<QString> signing_out_;
  bool can_ask_ = false;
  Clock clock_ = now_instant;
};

}  // namespace nivor::ui
