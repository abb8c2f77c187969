/*
 * Keeps the account's device list, online set and entry notices current through one long-running
 * coroutine that reads an own-devices watch. follow_account reacts to session changes: signing in
 * starts run, signing out clears the state and closes the watch. run_once opens the watch and
 * hands asks and notices to detached coroutines, so it can go on reading while they work. An await
 * gives control back to the event loop, where the object may be destroyed or signed out, so the
 * static coroutines hold a QPointer and test it before using the object again.
 */
#include "my_devices.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtDebug>

#include <qcoro/qcorotimer.h>

#include "account_session.h"
#include "self_details.h"

namespace nivor::ui {

namespace {

QCoro::Task<void> close_watch(OwnDeviceWatchPtr watch) {
  QCoro::Task<void> closing = watch->close();
  co_await closing;
}

}  // namespace

QCoro::Task<void> TimerRetryClock::wait(std::chrono::seconds delay) {
  QCoro::Task<> sleeping = QCoro::sleepFor(delay);
  co_await sleeping;
}

MyDevices::MyDevices(AccountSession& session, WatchStarter watch, std::function<QString()> this_device_name,
                     FileSnapshotStore& snapshots, std::unique_ptr<RetryClock> clock, Note note, QObject* parent)
    : QObject(parent),
      session_(session),
      start_watch_(std::move(watch)),
      this_device_name_(std::move(this_device_name)),
      snapshots_(snapshots),
      clock_(std::move(clock)),
      note_(std::move(note)) {}

MyDevices::~MyDevices() {
  // Closed from the event loop: the run loop it wakes must find this gone.
  if (OwnDeviceWatchPtr watch = std::exchange(watch_, nullptr)) {
    // The lambda holds its own copy of the pointer, and the application is the context object
    // because this one will be gone when the timer fires.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [watch] { run_detached(close_watch(watch), "closing the own-devices watch"); });
  }
}

void MyDevices::start() {
  connect(&session_, &AccountSession::changed, this, &MyDevices::follow_account);
  follow_account();
}

void MyDevices::follow_account() {
  if (!session_.signedIn()) {
    described_ = false;
    bool was_shown = notice_.has_value() || devices_.has_value() || !online_.isEmpty();
    notice_.reset();
    if (watch_) run_detached(close_watch(std::exchange(watch_, nullptr)), "closing the own-devices watch");
    devices_.reset();
    online_.clear();
    snapshots_.clear();
    if (was_shown) emit changed();
    return;
  }
  // After a quick sign-out and sign-in the old loop may still be running; it tests signedIn()
  // itself and carries on, so a second one would open a second watch.
  if (running_) return;
  running_ = true;
  run_detached(run(this), "the own-devices watch");
}

QCoro::Task<void> MyDevices::run(QPointer<MyDevices> self) {
  // Clears the mark however the loop ends, so the next sign-in starts one.
  struct Running {
    QPointer<MyDevices> self;
    ~Running() {
      if (self) self->running_ = false;
    }
  } running{self};
  QCoro::Task<void> looping = run_once(self);
  co_await looping;
}

// With failures in a row the waits are 5, 10, 20, 40, 80 and then 120 s; a watch that opens sets
// the next wait back to 5 s.
QCoro::Task<void> MyDevices::run_once(QPointer<MyDevices> self) {
  std::chrono::seconds delay = kFirstRetry;
  while (self && self->session_.signedIn()) {
    // The handlers below just store the reason, because a coroutine cannot co_await inside a catch
    // block; the wait follows after them.
    std::optional<ShareFailure> ended;
    try {
      if (!self->described_) {
        const QString name = self->this_device_name_();
        QCoro::Task<void> describing = self->session_.describeThisDevice(name);
        co_await describing;
        if (!self) co_return;
        self->described_name_ = name;
        // Set after the await, so a failed description is tried again on the next round.
        self->described_ = true;
      }
      QCoro::Task<QString> getting = self->session_.accessToken();
      const QString token = co_await getting;
      if (!self) co_return;
      QCoro::Task<OwnDeviceWatchPtr> starting = self->start_watch_(token);
      OwnDeviceWatchPtr watch = co_await starting;
      // A sign-out during the opening found watch_ still empty and could not close this watch, so
      // it is closed here.
      if (!self || !self->session_.signedIn()) {
        if (watch) run_detached(close_watch(watch), "closing the own-devices watch");
        co_return;
      }
      self->watch_ = watch;
      self->note_(QStringLiteral("own watch connected"));
      delay = kFirstRetry;
      while (true) {
        QCoro::Task<OwnDeviceEvent> taking = watch->next();
        const OwnDeviceEvent event = co_await taking;
        if (!self) co_return;
        if (const auto* online = std::get_if<OwnDevicesOnline>(&event)) {
          self->online_ = online->devices;
          emit self->changed();
          // One unknown id is enough, since a refresh loads the whole list. find() also returns
          // null before there is a list, so the first online event can load it too.
          for (const QString& id : online->devices) {
            if (self->find(id) == nullptr) {
              run_detached(refresh_quietly(self), "refreshing the device list");
              break;
            }
          }
        } else if (const auto* ask = std::get_if<OwnDeviceAsked>(&event)) {
          self->note_(QStringLiteral("watch asked ") + ask->ask_id);
          // The watch goes along so that a decline is sent on the connection the ask came from,
          // even if watch_ has been replaced by then.
          run_detached(asked(self, *ask, watch), "answering an ask");
        } else if (const auto* notice = std::get_if<OwnDeviceNoticed>(&event)) {
          run_detached(noticed(self, *notice), "an entry notice");
        }
      }
    } catch (ShareFailure failure) {
      ended = failure;
    } catch (const AccountError&) {
      // Counted as a failed watch: wait and try again.
    }
    if (!self) co_return;
    if (ended) {
      self->note_(QStringLiteral("own watch ended ") + share_failure_name(*ended));
      if (*ended == ShareFailure::sign_in_required) self->session_.forget(QStringLiteral("signed_out"));
    }
    self->watch_.reset();
    if (!self->online_.isEmpty()) {
      self->online_.clear();
      emit self->changed();
    }
    // Tested before the wait, so a sign-out ends the loop at once and clears running_ instead of
    // holding it for up to 120 s.
    if (!self->session_.signedIn()) co_return;
    QCoro::Task<void> waiting = self->clock_->wait(delay);
    co_await waiting;
    delay = std::min(delay * 2, kLongestRetry);
  }
}

// Points into devices_, so the result must not be used after a co_await: a refresh or a sign-out
// may have replaced the list. Null means an unknown id or no list yet.
const MyDevice* MyDevices::find(const QString& deviceId) const {
  if (!devices_) return nullptr;
  for (const MyDevice& device : *devices_) {
    if (device.id == deviceId) return &device;
  }
  return nullptr;
}

QCoro::Task<void> MyDevices::refresh() {
  QPointer<MyDevices> self(this);
  QCoro::Task<QList<MyDevice>> listing = session_.listDevices();
  QList<MyDevice> devices = co_await listing;
  // A list that arrives after a sign-out is dropped; storing it would bring back what
  // follow_account cleared.
  if (!self || !session_.signedIn()) co_return;
  devices_ = std::move(devices);
  emit changed();
}

QCoro::Task<void> MyDevices::refresh_quietly(QPointer<MyDevices> self) {
  if (!self) co_return;
  try {
    QCoro::Task<void> refreshing = self->refresh();
    co_await refreshing;
  } catch (const AccountError&) {
  }
}

QCoro::Task<void> MyDevices::rename(QString deviceId, QString name) {
  QCoro::Task<void> renaming = session_.renameDevice(deviceId, name);
  co_await renaming;
  QCoro::Task<void> refreshing = refresh();
  co_await refreshing;
}

QCoro::Task<void> MyDevices::signOutDevice(QString deviceId) {
  QCoro::Task<void> signing = session_.signOutDevice(deviceId);
  co_await signing;
  QCoro::Task<void> refreshing = refresh();
  co_await refreshing;
}

QCoro::Task<void> MyDevices::disown(QString entryId) {
  QPointer<MyDevices> self(this);
  // Noted before the request, because the notMe notice for this entry may reach noticed() while
  // the request is still running.
  disowned_.insert(entryId);
  QCoro::Task<void> disowning = session_.disownUnattendedEntry(entryId);
  co_await disowning;
  if (!self) co_return;
  if (notice_ && notice_->entryId == entryId) notice_.reset();
  QCoro::Task<void> refreshing = refresh_quietly(self);
  co_await refreshing;
  if (self) emit self->changed();
}

QCoro::Task<void> MyDevices::decline(QString askId) {
  if (!watch_) co_return;
  OwnDeviceWatchPtr watch = watch_;
  QCoro::Task<void> declining = watch->decline(askId);
  co_await declining;
}

void MyDevices::closeNotice() {
  if (!notice_) return;
  notice_.reset();
  emit changed();
}

QCoro::Task<void> MyDevices::asked(QPointer<MyDevices> self, OwnDeviceAsked ask, OwnDeviceWatchPtr watch) {
  bool decline = false;
  try {
    const MyDevice* device = self ? self->find(ask.from_device_id) : nullptr;
    // The list may be older than the asking device or its key, so it is loaded once more before
    // declining.
    if (self && (device == nullptr || !device->deviceKey)) {
      QCoro::Task<void> refreshing = self->refresh();
      co_await refreshing;
      device = self ? self->find(ask.from_device_id) : nullptr;
    }
    if (!self || device == nullptr || !device->deviceKey || !self->answer_) {
      if (self) self->note_(QStringLiteral("asked by unknown ") + ask.from_device_id);
      decline = true;
    } else {
      // Copied, as the list may be replaced while the answerer runs.
      const MyDevice found = *device;
      QCoro::Task<void> answering = self->answer_(ask, found);
      co_await answering;
    }
  } catch (const std::exception& error) {
    qDebug() << "answering an ask failed:" << error.what();
    decline = true;
  } catch (ShareFailure failure) {
    qDebug() << "answering an ask failed:" << share_failure_name(failure);
    decline = true;
  } catch (...) {
    qDebug() << "answering an ask failed";
    decline = true;
  }
  if (!decline || !watch) co_return;
  try {
    QCoro::Task<void> declining = watch->decline(ask.ask_id);
    co_await declining;
  } catch (...) {
    // The asking device gives up on its own.
  }
}

QCoro::Task<void> MyDevices::noticed(QPointer<MyDevices> self, OwnDeviceNoticed event) {
  if (!self) co_return;
  if (event.notice == OwnNotice::notMe && self->disowned_.contains(event.entry_id)) co_return;
  if (self->find(event.from_device_id) == nullptr || self->find(event.to_device_id) == nullptr) {
    QCoro::Task<void> refreshing = refresh_quietly(self);
    co_await refreshing;
    if (!self) co_return;
  }
  const std::optional<QString> here = self->thisDeviceId();
  const bool from_here = here && event.from_device_id == *here;
  const bool to_here = here && event.to_device_id == *here;
  bool kept = true;
  // For an entry from A to B, a third computer C keeps all four kinds. B drops entered and locked
  // but keeps totpLocked, and A keeps just notMe.
  switch (event.notice) {
    case OwnNotice::entered:
    case OwnNotice::locked: kept = !from_here && !to_here; break;
    case OwnNotice::totpLocked: kept = !from_here; break;
    case OwnNotice::notMe: kept = true; break;
  }
  if (!kept) co_return;
  const MyDevice* from = self->find(event.from_device_id);
  const MyDevice* to = self->find(event.to_device_id);
  EntryNotice notice{event.entry_id, event.notice, from ? from->name : QString(), to ? to->name : QString(), to_here,
                     ++self->notices_made_};
  self->notice_ = notice;
  emit self->changed();
  // The handler gets the local copy, so a slot on changed() that closes the notice does not affect
  // it.
  if (self->on_notice_) self->on_notice_(notice);
}

std::optional<QByteArray> MyDevices::snapshotOf(const QString& deviceId) const { return snapshots_.get(deviceId); }

void MyDevices::keepSnapshot(const QString& deviceId, const QByteArray& jpeg) {
  snapshots_.write(deviceId, jpeg);
  emit changed();
}

// Prefers the name in the account's list, which follows a rename, over the name last sent by
// run_once. Empty before either is known.
QString MyDevices::thisDeviceName() const {
  if (devices_) {
    for (const MyDevice& device : *devices_) {
      if (device.thisDevice && !device.name.isEmpty()) return device.name;
    }
  }
  return described_name_;
}

std::optional<QString> MyDevices::thisDeviceId() const {
  if (devices_) {
    for (const MyDevice& device : *devices_) {
      if (device.thisDevice) return device.id;
    }
  }
  return std::nullopt;
}

}  // namespace nivor::ui
