/*
 * Turns the state held by MyDevices into rows for QML and passes the user's refresh, rename and
 * sign-out on to it. Rows are built anew when a property is read, and MyDevices::changed is
 * forwarded as this model's own signal so that views read them again. The run_ coroutines hold a
 * QPointer to the model, which may be destroyed while a request is under way. A failed refresh
 * stays in failure_, while a failed rename or sign-out is reported through say().
 */
#include "my_devices_list_model.h"

#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <chrono>

#include "account_texts.h"

namespace nivor::ui {

void MyDevicesListModel::setMyDevices(MyDevices* devices) {
  if (devices_) disconnect(devices_, nullptr, this, nullptr);
  devices_ = devices;
  if (devices_) connect(devices_, &MyDevices::changed, this, &MyDevicesListModel::changed);
  emit changed();
}

bool MyDevicesListModel::known() const { return devices_ && devices_->devices().has_value(); }

// n columns need 312n - 12, as the last has no gap after it, so 12 is added before dividing: a
// width of 612 gives 2 and 611 gives 1. The clamp turns the 0 of a width of 200 into 1 and the 6
// of 2000 into 3.
int MyDevicesListModel::columnsFor(double width) { return std::clamp(int((width + 12) / 312), 1, 3); }

// Online devices come first, and within both groups the order of the account's list is kept. Empty
// while no list is known.
QVariantList MyDevicesListModel::devices(bool this_device) const {
  QVariantList online;
  QVariantList offline;
  if (!known()) return online;
  const Instant now = clock_();
  for (const MyDevice& device : *devices_->devices()) {
    if (device.thisDevice != this_device) continue;
    const bool is_online = devices_->isOnline(device.id);
    const bool remotable = device.platform != QLatin1String("ios");
    QStringList status{is_online ? account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Open"))
                                 : account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Last active %1")).arg(lastActiveText(std::chrono::duration_cast<std::chrono::microseconds>(
                                       now - device.lastActiveAt)))};
    if (!remotable) {
      status.append(account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Cannot be remoted")));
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
    // "askable" needs canAsk, a platform that can be remoted, and an online device with a key.
    // "unattended" tells that some value is set, while "password" asks for that one value.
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

QCoro::Task<void> MyDevicesListModel::run_refresh(QPointer<MyDevicesListModel> self) {
  try {
    QCoro::Task<void> loading = self->devices_->refresh();
    co_await loading;
    if (!self) co_return;
    self->failure_.clear();
  } catch (...) {
    if (!self) co_return;
    self->failure_ = account_failure_text(std::current_exception());
  }
  emit self->changed();
}

void MyDevicesListModel::rename(const QString& deviceId, const QString& name) {
  if (!known()) return;
  const QString trimmed = name.trimmed();
  for (const MyDevice& device : *devices_->devices()) {
    // Compared after trimming: for a device named "Office", typing " Office " sends nothing.
    if (device.id == deviceId && (trimmed.isEmpty() || device.name == trimmed)) return;
  }
  run_rename(this, deviceId, trimmed);
}

QCoro::Task<void> MyDevicesListModel::run_rename(QPointer<MyDevicesListModel> self, QString id, QString name) {
  try {
    QCoro::Task<void> renaming = self->devices_->rename(id, name);
    co_await renaming;
  } catch (...) {
    if (self) self->say(account_failure_text(std::current_exception()));
  }
}

void MyDevicesListModel::signOutDevice(const QString& deviceId) {
  // One sign-out runs at a time; a second request is ignored until the first has ended.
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
    if (self) self->say(account_failure_text(std::current_exception()));
  }
  if (!self) co_return;
  // Reached after success and failure alike, since a mark left behind would block later sign-outs.
  self->signing_out_.reset();
  emit self->changed();
}

}  // namespace nivor::ui
