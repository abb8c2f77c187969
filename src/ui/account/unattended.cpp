/*
 * Switches entry without approval on and off, keeping the stored password, the service's flag for
 * this device and the keep-running switch in step. The store classes pass calls to the core and
 * the executable; Unattended orders them and holds the state. start() reads the stored state and
 * settles differences with the service, after which account changes and device lists are followed
 * by signal. Turning on stores the password before telling the service, turning off clears it
 * first, and a preference remembers a turn-off the service has not taken.
 */
#include "unattended.h"

#include <QtDebug>

#include "account_session.h"
#include "bindings/core_lib.h"
#include "quick_share/quick_share_api.h"

namespace nivor::ui {

namespace b = bindings;

namespace {

// Gives the failure's text for the log; a reply that carries a value gives an empty string.
QString reply_text(const ChannelReply& reply) {
  if (const auto* error = std::get_if<ChannelError>(&reply)) return error->code;
  if (std::holds_alternative<NotImplemented>(reply)) return QStringLiteral("not implemented");
  return {};
}

}  // namespace

// ---- the system's side -------------------------------------------------------

bool SystemUnattendedStore::available() { return b::core().unattendedAvailable(); }

QCoro::Task<UnattendedState> SystemUnattendedStore::state() {
  QCoro::Task<UnattendedState> reading = b::core().unattendedState();
  co_return co_await reading;
}

QCoro::Task<void> SystemUnattendedStore::set(QString password, QStringList personal) {
  // The core takes its own text and list types, and toStdString() gives UTF-8. Being locals of the
  // coroutine, the copies last until the call below has finished.
  b::List<b::Text> words;
  for (const QString& word : personal) words.push_back(word.toStdString());
  const b::Text text = password.toStdString();
  QCoro::Task<void> setting = b::core().setUnattended(text, words);
  co_await setting;
}

std::optional<UnattendedSetFailure> SystemUnattendedStore::passwordProblem(const QString& password,
                                                                          const QStringList& personal) {
  // Converted as in set(), so the check and the storing hand the core the same text.
  b::List<b::Text> words;
  for (const QString& word : personal) words.push_back(word.toStdString());
  const auto problem = b::core().unattendedPasswordProblem(password.toStdString(), words);
  if (!problem) return std::nullopt;
  return *problem;
}

QCoro::Task<void> SystemUnattendedStore::clear() {
  QCoro::Task<void> clearing = b::core().clearUnattended();
  co_await clearing;
}

QCoro::Task<QList<ReadinessCheck>> SystemUnattendedStore::readiness() {
  QCoro::Task<b::List<ReadinessCheck>> reading = b::core().unattendedReadiness();
  const b::List<ReadinessCheck> checks = co_await reading;
  co_return QList<ReadinessCheck>(checks.begin(), checks.end());
}

QCoro::Task<bool> SystemUnattendedStore::openReadiness(ReadinessItem item) {
  QCoro::Task<bool> opening = b::core().openReadinessSettings(item);
  co_return co_await opening;
}

QCoro::Task<MacPermissions> SystemUnattendedStore::permissions() { return ask_mac_permissions(channels_); }

void SystemUnattendedStore::openPermissionSettings(MacPermission permission) {
  channels_.call(QStringLiteral("nivor/share"), permission == MacPermission::accessibility ? QStringLiteral("openControlSettings")
                                                                           : QStringLiteral("openScreenSettings"));
}

QCoro::Task<void> SystemUnattendedStore::keepRunning(bool on) {
  const QString value = on ? QStringLiteral("true") : QStringLiteral("false");
  QCoro::Task<ChannelReply> calling = call_channel(channels_, QStringLiteral("nivor/keepRunning"),
                                                   QStringLiteral("set"), QVariantMap{{QStringLiteral("on"), on}});
  const ChannelReply reply = co_await calling;
  if (const auto* status = std::get_if<QVariant>(&reply)) {
    qDebug().noquote() << "Nivor keeps running: " + value + ", launch agent " + status->toString();
  } else {
    qDebug().noquote() << "Nivor keeps running: " + value + " failed: " + reply_text(reply);
  }
}

QCoro::Task<OwnerCheck> SystemUnattendedStore::confirmOwner(QString reason) {
  QCoro::Task<ChannelReply> calling =
      call_channel(channels_, QStringLiteral("nivor/account"), QStringLiteral("confirmOwner"),
                   QVariantMap{{QStringLiteral("reason"), reason}},
                   std::chrono::duration_cast<std::chrono::milliseconds>(kOwnerCheckWait));
  const ChannelReply reply = co_await calling;
  const auto* value = std::get_if<QVariant>(&reply);
  // Only a real boolean true passes. The type is tested because toBool() would also turn the
  // string "true" or the number 1 into true; an error or an unimplemented call fails too.
  co_return value != nullptr && value->metaType().id() == QMetaType::Bool && value->toBool() ? OwnerCheck::passed
                                                                                             : OwnerCheck::failed;
}

bool ClipboardOnEntry::read() const {
  const QVariant value = preferences_.value(QStringLiteral("unattended_clipboard"));
  // A missing value, or one of another type, counts as true.
  return value.metaType().id() == QMetaType::Bool ? value.toBool() : true;
}

void ClipboardOnEntry::write(bool value) {
  if (!preferences_.set_value(QStringLiteral("unattended_clipboard"), value)) {
    qWarning("nivor: the clipboard setting could not be stored");
  }
}

// ---- the model ---------------------------------------------------------------

Unattended::Unattended(AccountSession& session, std::unique_ptr<UnattendedStore> store, PreferenceStore& preferences,
                       QObject* parent)
    : QObject(parent), session_(session), store_(std::move(store)), preferences_(preferences) {}

QString Unattended::stateName() const {
  switch (state_) {
    case UnattendedState::on: return QStringLiteral("on");
    case UnattendedState::outdated: return QStringLiteral("outdated");
    case UnattendedState::off: break;
  }
  return QStringLiteral("off");
}

bool Unattended::offPending() const {
  return preferences_.value(QString::fromLatin1(kUnattendedOffPending)).toBool();
}

void Unattended::set_pending(bool pending) {
  // Writes only on a change. Not pending is stored as the absence of the key, so false is never
  // written.
  if (pending == offPending()) return;
  const QString key = QString::fromLatin1(kUnattendedOffPending);
  if (pending) {
    if (!preferences_.set_value(key, true)) qWarning("nivor: the pending turn-off could not be stored");
  } else {
    preferences_.remove(key);
  }
}

void Unattended::set_state(UnattendedState state) {
  // Assigned before the signal, so listeners read the new state. The keep-running switch follows
  // each call, and outdated turns it off just as off does.
  state_ = state;
  emit changed();
  run_detached(store_->keepRunning(state == UnattendedState::on), "switching keep-running");
}

QCoro::Task<void> Unattended::start() {
  QPointer<Unattended> self(this);
  // Connected before the first wait, so a sign-out during start-up is noticed. Call start() once,
  // since a second call would connect these again.
  connect(&session_, &AccountSession::changed, this, &Unattended::follow_account);
  connect(&session_, &AccountSession::devicesListed, this, &Unattended::follow_listed);
  if (!store_->available()) co_return;
  // state_ is still off here, so only the store and the executable are told. A pending turn-off
  // stays stored, as there is no account to send it for.
  if (!session_.signedIn()) {
    // A computer that was signed out never keeps allowing entry.
    QCoro::Task<void> clearing = store_->clear();
    co_await clearing;
    if (!self) co_return;
    QCoro::Task<void> switching = store_->keepRunning(false);
    co_await switching;
    co_return;
  }
  QCoro::Task<UnattendedState> reading = store_->state();
  const UnattendedState state = co_await reading;
  if (!self) co_return;
  set_state(state);
  // An outdated password no longer allows entry, so the service is told off, and start() waits for
  // that. The other two branches run on their own.
  if (state == UnattendedState::outdated) {
    QCoro::Task<void> sending = send_off(self);
    co_await sending;
  } else if (state == UnattendedState::on) {
    run_detached(follow_server(self), "checking entry without approval at the service");
  } else if (offPending()) {
    run_detached(send_off(self), "sending a pending turn-off");
  }
}

QCoro::Task<void> Unattended::send_off(QPointer<Unattended> self) {
  // One request at a time: start() and a device list can both ask for this.
  if (!self || self->sending_off_) co_return;
  self->sending_off_ = true;
  // Stored before the request, so a failure or a quit during the wait leaves it to be sent again
  // after the next start or device list.
  self->set_pending(true);
  bool sent = false;
  try {
    QCoro::Task<void> telling = self->session_.setUnattended(std::nullopt);
    co_await telling;
    sent = true;
  } catch (const std::exception& error) {
    qDebug() << "turning off entry without approval at the service failed:" << error.what();
  }
  if (!self) co_return;
  self->sending_off_ = false;
  if (sent) self->set_pending(false);
  // Turned on while the "no longer" was on its way: the service must not be
  // left saying off.
  if (sent && self->state_ == UnattendedState::on) {
    try {
      QCoro::Task<void> telling = self->session_.setUnattended(QStringLiteral("password"));
      co_await telling;
    } catch (const std::exception& error) {
      qDebug() << "telling the service about entry without approval failed:" << error.what();
    }
  }
}

QCoro::Task<void> Unattended::follow_server(QPointer<Unattended> self) {
  try {
    QCoro::Task<QList<MyDevice>> listing = self->session_.listDevices();
    const QList<MyDevice> devices = co_await listing;
    if (!self) co_return;
    for (const MyDevice& device : devices) {
      // Only this computer's entry matters; when the list lacks it, nothing changes.
      if (!device.thisDevice) continue;
      // No value means the service has entry off, so the password stored here is cleared to match.
      if (!device.unattended) {
        QCoro::Task<void> turning = self->turnedOffElsewhere();
        co_await turning;
      }
      break;
    }
  } catch (const std::exception&) {
    // Stays on until the next start.
  }
}

void Unattended::follow_account() {
  if (session_.signedIn() || state_ == UnattendedState::off) return;
  // Set before the clearing starts, so another changed signal meanwhile returns at the test above
  // instead of clearing twice.
  set_state(UnattendedState::off);
  run_detached(store_->clear(), "clearing the entry password");
}

void Unattended::follow_listed(const QList<MyDevice>& devices) {
  // While turning on, the service may already say "password" with state_ still off. Without the
  // turning_on_ test, a list arriving then would send a turn-off against the user's choice.
  if (state_ != UnattendedState::off || turning_on_ || !store_->available()) return;
  for (const MyDevice& device : devices) {
    if (!device.thisDevice) continue;
    // Off here, yet other devices would still offer entry: say so again.
    if (device.unattended == QStringLiteral("password")) {
      run_detached(send_off(this), "sending a pending turn-off");
    } else if (!device.unattended && !sending_off_) {
      set_pending(false);  // the service has it off already
    }
    return;
  }
}

QCoro::Task<void> Unattended::turnOn(QString password, QStringList wordsToAvoid) {
  QPointer<Unattended> self(this);
  // Resets turning_on_ on every way out, exceptions included, and does nothing when the object is
  // already gone.
  struct TurningOn {
    QPointer<Unattended> self;
    ~TurningOn() {
      if (self) self->turning_on_ = false;
    }
  } turning{self};
  turning_on_ = true;
  // A refused password throws from here, before the service has heard anything and with the state
  // unchanged.
  QCoro::Task<void> setting = store_->set(password, wordsToAvoid);
  co_await setting;
  // The exception is kept for later because C++ does not allow co_await inside a catch handler,
  // and the clearing below has to be awaited.
  std::exception_ptr failed;
  try {
    QCoro::Task<void> telling = session_.setUnattended(QStringLiteral("password"));
    co_await telling;
  } catch (...) {
    failed = std::current_exception();
  }
  if (!self) co_return;
  if (failed) {
    // Never allow entry that other devices would not offer.
    QCoro::Task<void> clearing = store_->clear();
    co_await clearing;
    // state_ may be on from an earlier password; with the stored one cleared, it has to become
    // off.
    if (self) set_state(UnattendedState::off);
    std::rethrow_exception(failed);
  }
  // Drops an older turn-off, which would otherwise still count as waiting to be sent.
  set_pending(false);
  set_state(UnattendedState::on);
  // The service turns entry on only for an account with an authenticator.
  emit totpEnrolledSeen();
}

QCoro::Task<void> Unattended::turnOff() {
  QPointer<Unattended> self(this);
  // Entry ends here first, whatever the service answers. If the clearing itself throws, neither
  // the state nor the service is touched.
  QCoro::Task<void> clearing = store_->clear();
  co_await clearing;
  if (!self) co_return;
  set_state(UnattendedState::off);
  // Marked before the request: when that throws, the last line is skipped and the mark remains for
  // a later send_off().
  set_pending(true);
  QCoro::Task<void> telling = session_.setUnattended(std::nullopt);
  co_await telling;
  if (self) set_pending(false);
}

QCoro::Task<void> Unattended::turnedOffElsewhere() {
  // Unlike turnOff(), this neither tells the service nor marks anything pending, because the
  // service is where the off came from.
  if (state_ == UnattendedState::off) co_return;
  QPointer<Unattended> self(this);
  QCoro::Task<void> clearing = store_->clear();
  co_await clearing;
  if (self) set_state(UnattendedState::off);
}

QCoro::Task<QStringList> Unattended::wordsToAvoid() {
  QStringList words;
  // Collects the account's display name, its sign-in labels and this computer's name. Without
  // account info only the computer's name can be added, and a failed listing leaves that out.
  if (const auto& info = session_.info()) {
    words.push_back(info->displayName);
    for (const SignInMethod& identity : info->identities) words.push_back(identity.label);
  }
  try {
    QCoro::Task<QList<MyDevice>> listing = session_.listDevices();
    const QList<MyDevice> devices = co_await listing;
    for (const MyDevice& device : devices) {
      if (device.thisDevice) {
        words.push_back(device.name);
        break;
      }
    }
  } catch (const std::exception&) {
    // The words so far.
  }
  co_return words;
}

QCoro::Task<bool> Unattended::totpEnrolled() {
  QCoro::Task<bool> asking = session_.totpEnrolled();
  co_return co_await asking;
}

QCoro::Task<TotpEnrolment> Unattended::startTotp() {
  QPointer<Unattended> self(this);
  try {
    QCoro::Task<TotpEnrolment> asking = session_.startTotp();
    co_return co_await asking;
  } catch (const AccountError& error) {
    // Listeners learn of the authenticator even though the call fails; the same error then goes on
    // to the caller.
    if (self && error.code() == QLatin1String("totp_enrolled")) emit self->totpEnrolledSeen();
    throw;
  }
}

QCoro::Task<void> Unattended::confirmTotp(QString code) {
  QPointer<Unattended> self(this);
  QCoro::Task<void> asking = session_.confirmTotp(code);
  co_await asking;
  // Reached only when the code was accepted, since a refusal throws from the await above.
  if (self) emit self->totpEnrolledSeen();
}

}  // namespace nivor::ui
