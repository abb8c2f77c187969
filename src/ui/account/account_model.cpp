/*
 * Feeds the account page from three objects it does not own (session, devices, unattended entry)
 * and runs the page's actions as coroutines that nobody awaits. Getters compute their value on
 * each call, so a forwarded changed() is enough to refresh the page. Each action starts at once,
 * holds the model through a QPointer and looks at it again after a wait, because the page may be
 * gone by then. Sign-out and deletion share the busy flag and end in closing(); the other changes
 * only report a failure.
 */
#include "account_model.h"

#include <QCoreApplication>
#include <QStringList>
#include <QVariantMap>

#include <utility>

#include "account_texts.h"
#include "native_pictures.h"

namespace nivor::ui {

namespace {

// A function-local static is built on first use, so start-up code may set the pick whatever the
// order of static initialisation.
PhotoPick& photo_pick() {
  static PhotoPick pick;
  return pick;
}

}  // namespace

void setPhotoPick(PhotoPick pick) { photo_pick() = std::move(pick); }

// The string form of connect finds changed() at run time, since the source is known here only as a
// QObject. A null source is accepted, which lets the setters detach an object.
void AccountModel::follow(QObject* source) {
  if (source) connect(source, SIGNAL(changed()), this, SIGNAL(changed()));
}

void AccountModel::setSession(AccountSession* session) {
  session_ = session;
  follow(session_);
  emit changed();
}

void AccountModel::setMyDevices(MyDevices* devices) {
  devices_ = devices;
  follow(devices_);
  emit changed();
}

void AccountModel::setUnattended(Unattended* unattended) {
  unattended_ = unattended;
  follow(unattended_);
  // Availability is read once, here. Later changes must come through setUnattendedAvailable, and
  // setting null keeps the last value.
  if (unattended_) unattended_available_ = unattended_->store().available();
  emit changed();
}

// The session's own record wins; the one kept by run_load serves only while the session has none
// or is gone. The pointer is for immediate use and must not be held across a co_await.
const AccountInfo* AccountModel::info() const {
  if (session_ && session_->info()) return &*session_->info();
  if (loaded_) return &*loaded_;
  return nullptr;
}

// Falls back from the display name to the label of the first sign-in method, then to an empty
// text.
QString AccountModel::shownName() const {
  const AccountInfo* record = info();
  if (!record) return {};
  if (!record->displayName.isEmpty()) return record->displayName;
  if (!record->identities.isEmpty()) return record->identities.first().label;
  return {};
}

QString AccountModel::displayName() const { return info() ? info()->displayName : QString(); }
QByteArray AccountModel::photo() const {
  return session_ && session_->photo() ? *session_->photo() : QByteArray();
}
bool AccountModel::hasPhoto() const { return session_ && session_->photo().has_value(); }
bool AccountModel::showPhoto() const { return info() ? info()->showPhoto : true; }
bool AccountModel::isStaff() const { return info() && info()->isStaff; }

QVariantList AccountModel::waysIn() const {
  QVariantList rows;
  if (!info()) return rows;
  for (const SignInMethod& way : info()->identities)
    rows.append(QVariantMap{{QStringLiteral("title"), methodName(way.method)}, {QStringLiteral("label"), way.label}});
  return rows;
}

QString AccountModel::devicesDetail() const {
  if (!devices_ || !devices_->devices()) return {};
  const int count = int(devices_->devices()->size());
  // An unloaded list gives an empty text above, while a loaded empty one gives "0 devices". The
  // singular is a text of its own because %n has no plural forms without a translation.
  return count == 1 ? QCoreApplication::translate("AccountScreens", "1 device")
                    : QCoreApplication::translate("AccountScreens", "%n devices", nullptr, count);
}

QString AccountModel::unattendedDetail() const {
  if (!unattended_ || !unattended_available_) return {};
  return unattended_->state() == UnattendedState::on ? account_tx(QT_TRANSLATE_NOOP("AccountScreens", "On")) : account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Off"));
}

// The state turns to "loading" before the request starts, while an earlier loaded_ stays in place,
// so the page can go on showing it. run_load relies on the session check made here.
void AccountModel::loadInfo() {
  if (!session_) return;
  info_state_ = QStringLiteral("loading");
  emit changed();
  run_load(this);
}

QCoro::Task<void> AccountModel::run_load(QPointer<AccountModel> self) {
  // Only the newest load may write its result. With two quick calls numbered 1 and 2, answer 1
  // finds the counter at 2 and is dropped, whichever arrives first.
  const int generation = ++self->load_generation_;
  try {
    QCoro::Task<AccountInfo> loading = self->session_->loadInfo();
    AccountInfo record = co_await loading;
    if (!self || generation != self->load_generation_) co_return;
    self->loaded_ = std::move(record);
    self->info_state_ = QStringLiteral("ready");
  } catch (...) {
    // The model is tested before its counter is read, as it may have been destroyed during the
    // wait.
    if (!self || generation != self->load_generation_) co_return;
    self->info_state_ = QStringLiteral("failed");
    // An error that carries an account code gets the text for it; anything else gets the general
    // sentence.
    self->info_error_ = account_error_code(std::current_exception()) ? account_failure_text(std::current_exception())
                                                              : account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Couldn't load your account"));
  }
  emit self->changed();
}

// The change passed in is already running, as QCoro tasks start when called; this only waits for
// it and reports a failure. On success nothing is emitted here, so new values reach the page
// through the session's changed().
QCoro::Task<void> AccountModel::run_change(QPointer<AccountModel> self, QCoro::Task<void> change) {
  try {
    co_await change;
  } catch (...) {
    if (self) self->say(account_failure_text(std::current_exception()));
  }
}

void AccountModel::setDisplayName(const QString& name) {
  // "  Ann " is sent as "Ann". A blank name is ignored without a message, so the name cannot be
  // cleared this way.
  if (session_ && !name.trimmed().isEmpty()) run_change(this, session_->setDisplayName(name.trimmed()));
}

void AccountModel::setShowPhoto(bool show) {
  if (session_) run_change(this, session_->setShowPhoto(show));
}

void AccountModel::pickPhoto() {
  if (session_ && photo_pick()) run_pick(this, photo_pick());
}

// The pick is taken by value so that the function object lives in the coroutine frame until the
// picking ends, even if setPhotoPick replaces the shared one meanwhile.
QCoro::Task<void> AccountModel::run_pick(QPointer<AccountModel> self, PhotoPick pick) {
  try {
    QCoro::Task<std::optional<QByteArray>> picking = pick();
    const std::optional<QByteArray> jpeg = co_await picking;
    // Cancelling ends quietly. The model and its session are both checked again because either may
    // vanish while the user chooses.
    if (!jpeg || !self || !self->session_) co_return;
    QCoro::Task<void> setting = self->session_->setPhoto(*jpeg);
    co_await setting;
  } catch (const NotAPicture&) {
    if (self) self->say(account_tx(QT_TRANSLATE_NOOP("AccountScreens", "That file is not a picture Nivor can read.")));
  } catch (const PhotoTooLarge&) {
    if (self) {
      // Integer division shows whole megabytes, rounded down.
      self->say(account_tx(QT_TRANSLATE_NOOP("AccountScreens", "That picture file is too large. Choose one under %1 MB."))
                             .arg(kMaxPhotoFileBytes / (1024 * 1024)));
    }
  } catch (...) {
    if (self) self->say(account_failure_text(std::current_exception()));
  }
}

void AccountModel::removePhoto() {
  if (session_) run_change(this, session_->setPhoto(std::nullopt));
}

// Busy is set before the coroutine starts, so a second press or a deletion during the sign-out is
// ignored. It is not cleared here, since the page closes at the end either way.
void AccountModel::signOut() {
  if (busy() || !session_) return;
  set_busy(true);
  run_sign_out(this);
}

QCoro::Task<void> AccountModel::run_sign_out(QPointer<AccountModel> self) {
  try {
    QCoro::Task<void> leaving = self->session_->signOut();
    co_await leaving;
  } catch (...) {
    // The session is forgotten whatever the service said.
  }
  if (self) emit self->closing();
}

void AccountModel::deleteAccount() {
  if (busy() || !session_) return;
  set_busy(true);
  run_delete(this);
}

// Unlike sign-out, a failed deletion leaves the account in place, so busy is cleared for another
// try and the page stays open unless the error means the sign-in itself is gone.
QCoro::Task<void> AccountModel::run_delete(QPointer<AccountModel> self) {
  try {
    QCoro::Task<void> deleting = self->session_->deleteAccount();
    co_await deleting;
    if (self) emit self->closing();
  } catch (...) {
    if (!self) co_return;
    self->set_busy(false);
    self->say(account_failure_text(std::current_exception()));
    // The same five codes as in is_signed_out_code; a change to one list belongs in the other too.
    static const QStringList kGone{QStringLiteral("signed_in_elsewhere"), QStringLiteral("signed_out"),
                                   QStringLiteral("refresh_reused"), QStringLiteral("expired"),
                                   QStringLiteral("invalid_token")};
    const auto code = account_error_code(std::current_exception());
    if (code && kGone.contains(*code)) emit self->closing();
  }
}

}  // namespace nivor::ui
