/*
 * Carries the VNC pages from a saved device to a running session, and supplies their texts and
 * input checks. The page models start their work as detached coroutines; those that touch members
 * after a wait first check through a QPointer that the model still exists. The add page writes
 * devices through the service's api, the list page reads them back, and the connect page opens
 * one, saves it with its new time of use and gives the connection to a tab in Remotes. busy_ keeps
 * a second save, delete or attempt from starting, and the numbers in reads_ and generation_ expose
 * answers that come too late.
 */
#include "vnc_screens.h"

#include <QCoreApplication>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <exception>

#include "quick_share_api.h"

namespace nivor::ui {

namespace {

// The coroutine holds its own shared pointer, so the connection outlives the caller until stop()
// ends. A VncFailure is of no use to anyone at this point and is dropped; other errors go on to
// run_detached.
QCoro::Task<void> stop_connection(VncConnectionPtr connection) {
  try {
    QCoro::Task<void> stopping = connection->stop();
    co_await stopping;
  } catch (VncFailure) {
  }
}

// Whether a QML value holds a device; the device then.
std::optional<VncDevice> device_of(const QVariant& value) {
  if (!value.isValid() || value.isNull() || !value.canConvert<VncDevice>()) return std::nullopt;
  return value.value<VncDevice>();
}

}  // namespace

// Each failure listed returns its own text. The return after the switch serves a number that was
// cast to VncFailure but matches none of them.
QString vnc_failure_text(VncFailure failure) {
  switch (failure) {
    case VncFailure::blocked_public:
      return QCoreApplication::translate("VncTexts", "This address is on the internet. Nivor connects VNC only within a local network or VPN.");
    case VncFailure::blocked_not_a_host:
      return QCoreApplication::translate("VncTexts", "This address is not the address of a single device.");
    case VncFailure::name_not_found:
      return QCoreApplication::translate("VncTexts", "Couldn't find this device. Check the name or address again.");
    case VncFailure::could_not_connect:
      return QCoreApplication::translate("VncTexts", 
          "Couldn't connect to this device. Check that VNC or Screen Sharing is on and that it's on the same "
          "network.");
    case VncFailure::not_vnc:
      return QCoreApplication::translate("VncTexts", "The other device is not a VNC server.");
    case VncFailure::unsupported_version:
      return QCoreApplication::translate("VncTexts", "Nivor doesn't support this VNC server version yet.");
    case VncFailure::unsupported_security:
      return QCoreApplication::translate("VncTexts", "Nivor doesn't support this device's sign-in method yet.");
    case VncFailure::password_required:
      return QCoreApplication::translate("VncTexts", "This device needs a password.");
    case VncFailure::username_required:
      return QCoreApplication::translate("VncTexts", "This device needs a user name and password.");
    case VncFailure::sign_in_refused:
      return QCoreApplication::translate("VncTexts", "The user name or password is incorrect.");
    case VncFailure::protocol:
      return QCoreApplication::translate("VncTexts", "The other device sent data Nivor doesn't recognise.");
    case VncFailure::network:
      return QCoreApplication::translate("VncTexts", "The connection dropped.");
    case VncFailure::cancelled:
      return QCoreApplication::translate("VncTexts", "Cancelled.");
  }
  return QCoreApplication::translate("VncTexts", "The connection dropped.");
}

// Counts calendar days in local time, not spans of 24 hours: used at 23:50 and looked at 20
// minutes later gives 1, so "yesterday". A time in the future gives a negative count and reads as
// today. From 7 days on the date itself is shown, as day/month/year without leading zeros.
QString last_used_text(const std::optional<QDateTime>& last_used, const QDateTime& now) {
  if (!last_used || !last_used->isValid()) return QCoreApplication::translate("VncTexts", "Never connected");
  const QDate used = last_used->toLocalTime().date();
  const qint64 days = used.daysTo(now.toLocalTime().date());
  if (days < 1) return QCoreApplication::translate("VncTexts", "Last used today");
  if (days == 1) return QCoreApplication::translate("VncTexts", "Last used yesterday");
  // The count fills %n, which lets a translation choose its plural form.
  if (days < 7) return QCoreApplication::translate("VncTexts", "Last used %n days ago", nullptr, int(days));
  return QCoreApplication::translate("VncTexts", "Last used %1").arg(QStringLiteral("%1/%2/%3").arg(used.day()).arg(used.month()).arg(used.year()));
}

// Accepts ASCII digits only, so a sign, a decimal point or an inner space gives none. The limit of
// 8 characters keeps toInt() from overflowing, as 99999999 still fits an int. " 5900 " gives 5900,
// while "0" and "70000" fail the range check.
std::optional<int> vnc_port_of(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || trimmed.size() > 8) return std::nullopt;
  for (const QChar c : trimmed) {
    if (c < u'0' || c > u'9') return std::nullopt;
  }
  const int port = trimmed.toInt();
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// ---- The tab

namespace {

// The tab's view of the connection.
class VncTabLink : public VncTabConnection {
 public:
  // Shares ownership of the connection, so the calls forwarded below have a live target as long as
  // the tab keeps this link.
  explicit VncTabLink(VncConnectionPtr connection) : connection_(std::move(connection)) {}
  void setOnScreen(bool onScreen) override { connection_->setOnScreen(onScreen); }
  QCoro::Task<void> stop() override { return connection_->stop(); }
  std::optional<PictureCopy> pictureCopy(std::uint32_t largestWidth) override {
    return connection_->pictureCopy(largestWidth);
  }

 private:
  VncConnectionPtr connection_;
};

}  // namespace

// The base class is initialised before the members, so the link copies the connection and
// device.name is read before both parameters are moved from. The link and vnc_connection_ then
// share one connection.
VncSessionTab::VncSessionTab(VncApi& api, Remotes* remotes, VncDevice device, VncConnectionPtr connection,
                             std::optional<QString> user_name, QObject* circle_place, QObject* parent)
    : VncTab(std::make_shared<VncTabLink>(connection), device.name, std::move(user_name), parent), api_(api),
      remotes_(remotes), device_(std::move(device)), vnc_connection_(std::move(connection)),
      circle_place_(circle_place) {}

// ---- The device list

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

// Gives the whole device, including the user name that the maps of devices() lack.
QVariant VncDeviceList::deviceOf(const QString& id) const {
  for (const VncDevice& device : list_) {
    if (device.id == id) return QVariant::fromValue(device);
  }
  return {};
}

// The number is raised even while an older read is waiting, which makes that one outdated.
void VncDeviceList::reload() {
  if (service_ == nullptr) return;
  run_detached(read(++reads_), "reading the VNC devices");
}

// Example: two reloads leave reads_ at 2; if read 2 answers first, the later answer of read 1
// fails the comparison and cannot bring back an old list. If the read throws, the list shown
// before stays.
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

// The device is a copy in the coroutine, because a reload may replace list_ during the save. The
// star on the page changes only with the reload, so a failed save leaves it as it was.
QCoro::Task<void> VncDeviceList::flip_star(VncDevice device) {
  QPointer<VncDeviceList> self(this);
  QCoro::Task<void> saving = service_->api().saveDevice(device.copyWith(std::nullopt, std::nullopt, !device.starred));
  co_await saving;
  if (self) self->reload();
}

// One column for each full 220 of width, held within 1 to 5: 200 gives 0 and is raised to 1, 700
// gives 3, and 1400 gives 6 and is lowered to 5.
int VncTexts::columnsFor(double width) const { return std::clamp(int(std::floor(width / 220.0)), 1, 5); }

// QML passes the failure as a plain number, so its range is checked before the cast; one outside
// it reads as a dropped connection.
QString VncTexts::failureText(int failure) const {
  if (failure < 0 || failure >= nivor::bridge::EnumInfo<VncFailure>::count) failure = int(VncFailure::network);
  return vnc_failure_text(VncFailure(failure));
}

// Fills a temporary device so that the wording stays in VncDevice::summary().
QString VncTexts::summary(const QString& address, int port, bool isMac) const {
  VncDevice device;
  device.address = address;
  device.port = port;
  device.isMac = isMac;
  return device.summary();
}

QString VncTexts::lastUsedText(const QVariant& lastUsed) const {
  std::optional<QDateTime> when;
  // A null value leaves `when` empty, which reads as never connected.
  if (lastUsed.isValid() && !lastUsed.isNull()) when = lastUsed.toDateTime();
  return last_used_text(when, QDateTime::currentDateTime());
}

// ---- The add page

void VncDeviceEditor::setDevice(const QVariant& device) {
  // Also clears device_ when the value holds none, which turns the page to adding; the text in the
  // fields is not reset.
  device_ = device_of(device);
  if (device_) {
    name_ = device_->name;
    address_ = device_->address;
    port_ = QString::number(device_->port);
    is_mac_ = device_->isMac;
  }
  emit changed();
}

int VncDeviceEditor::addressCheck() const {
  // Without a service the address counts as empty, so canSave() is false.
  if (service_ == nullptr) return int(VncAddressCheck::empty);
  // The core trims the text itself.
  return service_->checkAddress(address_);
}

// Needs a valid port and an address the core does not refuse. A name that still has to be resolved
// may be saved too.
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
  if (busy_ || !canSave() || service_ == nullptr) return;
  busy_ = true;
  emit changed();
  run_detached(finish(run_save(), &VncDeviceEditor::saved), "saving a VNC device");
}

// Copies the fields before its first wait and uses only locals and the api afterwards, so typing
// during the save does not change what is stored. A blank name becomes the address.
QCoro::Task<void> VncDeviceEditor::run_save() {
  VncDevice device;
  device.address = address_.trimmed();
  const QString name = name_.trimmed();
  device.name = name.isEmpty() ? device.address : name;
  device.port = *vnc_port_of(port_);
  device.isMac = is_mac_;
  VncApi& api = service_->api();
  // An edit keeps the id and the values the form does not show; a new device gets a fresh id and
  // is starred only when the list was empty.
  if (device_) {
    device.id = device_->id;
    device.username = device_->username;
    device.lastUsed = device_->lastUsed;
    device.starred = device_->starred;
  } else {
    device.id = new_vnc_device_id();
    QCoro::Task<QList<VncDevice>> reading = api.devices();
    const QList<VncDevice> listed = co_await reading;
    device.starred = listed.isEmpty();
  }
  QCoro::Task<void> saving = api.saveDevice(device);
  co_await saving;
}

void VncDeviceEditor::remove() {
  if (busy_ || !device_ || service_ == nullptr) return;
  busy_ = true;
  emit changed();
  run_detached(finish(run_delete(), &VncDeviceEditor::deleted), "deleting a VNC device");
}

QCoro::Task<void> VncDeviceEditor::run_delete() {
  QCoro::Task<void> deleting = service_->api().deleteDevice(device_->id);
  co_await deleting;
}

// Stores the exception instead of handling it at once, so that busy_ is cleared on both outcomes.
// The signal named by `done` comes after the rethrow and therefore only after a success.
QCoro::Task<void> VncDeviceEditor::finish(QCoro::Task<void> step, void (VncDeviceEditor::*done)()) {
  QPointer<VncDeviceEditor> self(this);
  std::exception_ptr failed;
  try {
    co_await step;
  } catch (...) {
    failed = std::current_exception();
  }
  if (self) {
    busy_ = false;
    emit changed();
  }
  // The failure goes on to the detached task's log.
  if (failed) std::rethrow_exception(failed);
  // Checked again, since a slot on changed() may have deleted the editor.
  if (self) emit(this->*done)();
}

// ---- The connect page

void VncConnector::setDevice(const QVariant& device) {
  const std::optional<VncDevice> given = device_of(device);
  // Unlike the add page, the connect page keeps its device when the value holds none.
  if (!given) return;
  device_ = *given;
  user_name_ = device_.username;
  emit changed();
}

// QML calls this after setting the properties, so the id to look up is already there.
void VncConnector::componentComplete() {
  if (canRemember()) run_detached(fill_saved_password(), "reading a remembered VNC password");
}

QCoro::Task<void> VncConnector::fill_saved_password() {
  QPointer<VncConnector> self(this);
  QCoro::Task<std::optional<QString>> reading = service_->api().savedPassword(device_.id);
  const std::optional<QString> saved = co_await reading;
  // What the user typed meanwhile stays.
  if (!self || !saved || !password_.isEmpty()) co_return;
  password_ = *saved;
  emit changed();
}

// A Mac needs a user name that is not blank, which canConnect() checks; for other devices `user`
// stays empty. The attempt gets copies of the device and password, so later typing does not reach
// it.
void VncConnector::connectDevice() {
  if (service_ == nullptr || busy_ || !canConnect()) return;
  const int generation = ++generation_;
  std::optional<QString> user;
  if (device_.isMac) user = user_name_.trimmed();
  busy_ = true;
  emit changed();
  run_detached(attempt(generation, device_, password_, std::move(user)), "connecting to a VNC device");
}

// The core's call is not interrupted. Its answer finds another number in generation_, and a
// connection that still opens is stopped there.
void VncConnector::cancel() {
  ++generation_;
  busy_ = false;
  emit changed();
}

// Connects, saves, then opens the tab, in that order: a failed connection writes nothing to the
// list, and a failed save opens no tab.
QCoro::Task<void> VncConnector::attempt(int generation, VncDevice device, QString password,
                                        std::optional<QString> user) {
  QPointer<VncConnector> self(this);
  VncService* service = service_;
  QPointer<VncService> service_alive(service);
  VncConnectionPtr connection;
  try {
    QCoro::Task<VncConnectionPtr> connecting = service->api().connect(device, password, user);
    connection = co_await connecting;
  } catch (VncFailure failure) {
    // An outdated attempt must leave busy_ alone, because a newer one may have set it.
    if (!self || generation != generation_) co_return;
    busy_ = false;
    emit changed();
    emit failed(vnc_failure_text(failure));
    co_return;
  } catch (...) {
    if (self && generation == generation_) {
      self->busy_ = false;
      emit self->changed();
    }
    throw;
  }
  // No tab will take this connection, so it has to be stopped here.
  if (!self || generation != generation_ || !service_alive) {
    run_detached(stop_connection(std::move(connection)), "stopping a VNC session nobody waits for");
    co_return;
  }
  VncApi& api = service->api();
  // Stores the user name that was sent for a Mac, and otherwise keeps the one the device had.
  VncDevice used = device.copyWith(user ? user : std::optional<QString>(device.username),
                                   QDateTime::currentDateTime());
  // Taken now because the object may be gone once the saving ends.
  const bool remember = remember_;
  const bool can_remember = canRemember();
  try {
    QCoro::Task<void> saving = api.saveDevice(used);
    co_await saving;
    if (can_remember) {
      QCoro::Task<void> keeping = api.keepPassword(used.id, password, remember);
      co_await keeping;
    }
  } catch (...) {
    // The session is given up and the error passed on, so it ends in the detached task's log and
    // not in failed().
    run_detached(stop_connection(connection), "stopping a VNC session whose device was not saved");
    if (self) {
      self->busy_ = false;
      emit self->changed();
    }
    throw;
  }
  if (!self || !service_alive) {
    run_detached(stop_connection(std::move(connection)), "stopping a VNC session nobody waits for");
    co_return;
  }
  busy_ = false;
  device_ = used;
  emit changed();
  // Without tabs the session is stopped, yet the device stays saved as just used.
  Remotes* remotes = service->remotes();
  if (remotes == nullptr) {
    run_detached(stop_connection(std::move(connection)), "stopping a VNC session without tabs");
    co_return;
  }
  // From here on the connection belongs to the tab, and whoever ends the tab stops it.
  auto* tab = new VncSessionTab(api, remotes, used, connection, user, service->circlePlace());
  remotes->add(remote_tab(tab));
  emit connected();
}

void VncConnector::reloadDevice() {
  if (service_ != nullptr) run_detached(read_device(), "reading a VNC device again");
}

// Finds the device by id after the add page may have changed it. If it was deleted there, no entry
// matches and the old copy stays.
QCoro::Task<void> VncConnector::read_device() {
  QPointer<VncConnector> self(this);
  QCoro::Task<QList<VncDevice>> reading = service_->api().devices();
  const QList<VncDevice> devices = co_await reading;
  if (!self) co_return;
  for (const VncDevice& device : devices) {
    if (device.id == device_.id) {
      // The user name field keeps its text.
      device_ = device;
      emit changed();
      co_return;
    }
  }
}

}  // namespace nivor::ui
