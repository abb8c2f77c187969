/*
 * Runs one connection attempt at a time for the connect page and turns a successful one into a
 * session tab. connectDevice gives each attempt a number, and attempt compares it with generation_
 * once the core answers, which tells a cancelled or overtaken attempt from the current one. An
 * opened connection first waits for the device and its password to be saved, then goes into a tab
 * for Remotes; until then attempt itself has to stop it.
 */
#include "vnc_connector.h"

#include <QDateTime>
#include <QPointer>

#include <utility>

#include "quick_share_api.h"
#include "vnc_session_tab.h"
#include "vnc_texts.h"

namespace nivor::ui {

namespace {

// Takes the pointer by value, so the connection lives until stop() has finished. A VncFailure
// while stopping is dropped; other errors reach run_detached.
QCoro::Task<void> stop_connection(VncConnectionPtr connection) {
  try {
    QCoro::Task<void> stopping = connection->stop();
    co_await stopping;
  } catch (VncFailure) {
  }
}

}  // namespace

// A value that holds no device leaves the current one and the typed user name in place.
void VncConnector::setDevice(const QVariant& device) {
  const std::optional<VncDevice> given = vnc_device_of(device);
  if (!given) return;
  device_ = *given;
  user_name_ = device_.username;
  emit changed();
}

// Runs once QML has set the properties, so service_ and device_ are known here.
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

void VncConnector::connectDevice() {
  if (service_ == nullptr || busy() || !canConnect()) return;
  const int generation = ++generation_;
  std::optional<QString> user;
  if (device_.isMac) user = user_name_.trimmed();
  set_busy(true);
  run_detached(attempt(generation, device_, password_, std::move(user)), "connecting to a VNC device");
}

// Only outdates the number: with attempt 1 waiting for the core, generation_ becomes 2, and the
// late connection is stopped when 1 is compared with 2.
void VncConnector::cancel() {
  ++generation_;
  set_busy(false);
}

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
    // The busy mark may belong to a newer attempt by now, so an outdated failure neither clears it
    // nor shows a text.
    if (!self || generation != generation_) co_return;
    set_busy(false);
    say(vnc_failure_text(failure));
    co_return;
  } catch (...) {
    if (self && generation == generation_) self->set_busy(false);
    throw;
  }
  if (!self || generation != generation_ || !service_alive) {
    run_detached(stop_connection(std::move(connection)), "stopping a VNC session nobody waits for");
    co_return;
  }
  VncApi& api = service->api();
  VncDevice used = device.copyWith(user ? user : std::optional<QString>(device.username),
                                   QDateTime::currentDateTime());
  // Both are read before the waits below, because the page may be gone when they end.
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
    run_detached(stop_connection(connection), "stopping a VNC session whose device was not saved");
    if (self) self->set_busy(false);
    throw;
  }
  if (!self || !service_alive) {
    run_detached(stop_connection(std::move(connection)), "stopping a VNC session nobody waits for");
    co_return;
  }
  set_busy(false);
  device_ = used;
  emit changed();
  Remotes* remotes = service->remotes();
  // The device stays saved with its new time of use, but connected() is not signalled.
  if (remotes == nullptr) {
    run_detached(stop_connection(std::move(connection)), "stopping a VNC session without tabs");
    co_return;
  }
  auto* tab = new VncSessionTab(api, remotes, used, connection, user, service->circlePlace());
  remotes->add(remote_tab(tab));
  emit connected();
}

void VncConnector::reloadDevice() {
  if (service_ != nullptr) run_detached(read_device(), "reading a VNC device again");
}

// A device that is no longer in the list leaves the page's copy as it is.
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
