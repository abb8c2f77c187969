/*
 * Checks what was typed on the add page, then saves it as a new or changed device, or deletes the
 * one being edited. save and remove test their conditions first and pass the started task to
 * finish, which keeps the editor busy until it ends and signals only a success. device_ tells the
 * two modes apart: empty means a new device.
 */
#include "vnc_device_editor.h"

#include <QPointer>

#include "quick_share_api.h"
#include "vnc_texts.h"

namespace nivor::ui {

// A value without a device empties device_, so the next save makes a new device, while the fields
// keep their text.
void VncDeviceEditor::setDevice(const QVariant& device) {
  device_ = vnc_device_of(device);
  if (device_) {
    name_ = device_->name;
    address_ = device_->address;
    port_ = QString::number(device_->port);
    is_mac_ = device_->isMac;
  }
  emit changed();
}

int VncDeviceEditor::addressCheck() const {
  if (service_ == nullptr) return int(VncAddressCheck::empty);
  // The core trims the text itself.
  return service_->checkAddress(address_);
}

bool VncDeviceEditor::canSave() const {
  if (!vnc_port_of(port_)) return false;
  switch (VncAddressCheck(addressCheck())) {
    case VncAddressCheck::allowed:
    case VncAddressCheck::allowed_vpn:
    case VncAddressCheck::name_to_resolve:
      return true;
    case VncAddressCheck::empty:
    case VncAddressCheck::blocked_public:
    case VncAddressCheck::blocked_not_a_host:
      break;
  }
  return false;
}

void VncDeviceEditor::save() {
  if (busy() || !canSave() || service_ == nullptr) return;
  run_detached(finish(run_save(), &VncDeviceEditor::saved), "saving a VNC device");
}

QCoro::Task<void> VncDeviceEditor::run_save() {
  VncDevice device;
  device.address = address_.trimmed();
  const QString name = name_.trimmed();
  device.name = name.isEmpty() ? device.address : name;
  // save() has asked canSave() just before, so the port is known to parse.
  device.port = *vnc_port_of(port_);
  device.isMac = is_mac_;
  VncApi& api = service_->api();
  // The form has no fields for these four, so an edit carries them over from the given device.
  if (device_) {
    device.id = device_->id;
    device.username = device_->username;
    device.lastUsed = device_->lastUsed;
    device.starred = device_->starred;
  } else {
    device.id = new_vnc_device_id();
    QCoro::Task<QList<VncDevice>> reading = api.devices();
    const QList<VncDevice> listed = co_await reading;
    // The first device of an empty list starts with a star.
    device.starred = listed.isEmpty();
  }
  QCoro::Task<void> saving = api.saveDevice(device);
  co_await saving;
}

void VncDeviceEditor::remove() {
  if (busy() || !device_ || service_ == nullptr) return;
  run_detached(finish(run_delete(), &VncDeviceEditor::deleted), "deleting a VNC device");
}

QCoro::Task<void> VncDeviceEditor::run_delete() {
  QCoro::Task<void> deleting = service_->api().deleteDevice(device_->id);
  co_await deleting;
}

QCoro::Task<void> VncDeviceEditor::finish(QCoro::Task<void> step, void (VncDeviceEditor::*done)()) {
  QPointer<VncDeviceEditor> self(this);
  {
    // A failure goes on to the detached task's log.
    BusyMark mark = busy_mark();
    co_await step;
  }
  // The scope above has ended, so a slot on saved or deleted finds the editor no longer busy.
  if (self) emit(this->*done)();
}

}  // namespace nivor::ui
