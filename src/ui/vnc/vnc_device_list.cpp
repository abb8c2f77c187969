/*
 * Reads the saved devices for the list page and flips their stars. Each reload takes the next
 * number from reads_, and read shows its answer only while that number is the newest. Starring
 * saves a changed copy and reloads, so list_ changes only through a read.
 */
#include "vnc_device_list.h"

#include <QPointer>

#include <optional>
#include <utility>

#include "quick_share_api.h"

namespace nivor::ui {

// The user name is left out of the maps; deviceOf hands over the whole device.
QVariantList VncDeviceList::devices() const {
  QVariantList list;
  for (const VncDevice& device : list_) {
    list.push_back(QVariantMap{
        {QStringLiteral("id"), device.id},
        {QStringLiteral("name"), device.name},
        {QStringLiteral("address"), device.address},
        {QStringLiteral("port"), device.port},
        {QStringLiteral("isMac"), device.isMac},
        {QStringLiteral("starred"), device.starred},
        {QStringLiteral("lastUsed"), device.lastUsedAt()},
    });
  }
  return list;
}

QVariant VncDeviceList::deviceOf(const QString& id) const {
  for (const VncDevice& device : list_) {
    if (device.id == id) return QVariant::fromValue(device);
  }
  return {};
}

void VncDeviceList::reload() {
  if (service_ == nullptr) return;
  run_detached(read(++reads_), "reading the VNC devices");
}

// With two reloads under way reads_ is 2, so the answer numbered 1 is dropped even if it comes
// last. A read that throws leaves list_ and loaded_ unchanged.
QCoro::Task<void> VncDeviceList::read(int generation) {
  QPointer<VncDeviceList> self(this);
  QCoro::Task<QList<VncDevice>> reading = service_->api().devices();
  QList<VncDevice> read_list = co_await reading;
  // Only the newest read shows.
  if (!self || generation != reads_) co_return;
  list_ = std::move(read_list);
  loaded_ = true;
  emit changed();
}

void VncDeviceList::star(const QString& id) {
  if (service_ == nullptr) return;
  for (const VncDevice& device : list_) {
    if (device.id == id) {
      run_detached(flip_star(device), "starring a VNC device");
      return;
    }
  }
}

// Works on its own copy, since list_ may be replaced during the save.
QCoro::Task<void> VncDeviceList::flip_star(VncDevice device) {
  QPointer<VncDeviceList> self(this);
  QCoro::Task<void> saving = service_->api().saveDevice(device.copyWith(std::nullopt, std::nullopt, !device.starred));
  co_await saving;
  if (self) self->reload();
}

}  // namespace nivor::ui
