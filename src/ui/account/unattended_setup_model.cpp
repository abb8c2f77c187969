/*
 * Gathers what the password page needs, decides when saving is allowed and does the save. open()
 * starts separate readings of the authenticator state, the words to avoid and the readiness; they
 * fill different fields, so they may finish in any order. problem(), canSaveNow() and readiness()
 * are worked out from those fields on each read, so a change of a field only has to be followed by
 * changed. save() applies the canSave() rule again before it turns entry on.
 */
#include "unattended_setup_model.h"

#include <QVariantMap>

#include <utility>

#include "account_texts.h"

namespace nivor::ui {

// An empty optional does not equal true, so an authenticator state not yet known blocks saving
// just as a "no" does. The isEmpty() test is needed because two empty fields match each other and
// problem() reports nothing for an empty password.
bool canSave(const SaveInputs& in) {
  return !in.saving && in.allowed && in.totpEnrolled == true && !in.password.isEmpty() && !in.problem &&
         in.password == in.again;
}

// Failures that are not about the password's content, not_available and store_failed, leave the
// switch and share the general text at the end.
QString passwordProblemText(UnattendedSetFailure failure) {
  switch (failure) {
    case UnattendedSetFailure::too_long: return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Too long"));
    case UnattendedSetFailure::not_english:
      return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "A password uses English letters, digits and symbols only. Check whether the keyboard is set to another "
                "language."));
    case UnattendedSetFailure::too_short: return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "A password is at least 12 characters"));
    case UnattendedSetFailure::too_few_kinds:
      return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Use at least 3 of these: small letters, capital letters, digits, symbols"));
    case UnattendedSetFailure::predictable: return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Too easy to guess: avoid runs such as 1234, abcd or aaaa"));
    case UnattendedSetFailure::common:
      return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Holds a common word such as password or qwerty. Choose something only you would think of."));
    case UnattendedSetFailure::personal:
      return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Holds your name, email, phone number or this device's name, which others may know"));
    case UnattendedSetFailure::not_available:
    case UnattendedSetFailure::store_failed: break;
  }
  return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "This computer could not keep it. Try again."));
}

// These strings work in both directions: readiness() hands them out as row keys, and
// openReadiness() compares against them to find the item again. Two items with the same key would
// make the second unreachable.
QString readinessKey(ReadinessItem item) {
  switch (item) {
    case ReadinessItem::automatic_sign_in: return QStringLiteral("automaticSignIn");
    case ReadinessItem::disk_encryption_off: return QStringLiteral("diskEncryptionOff");
    case ReadinessItem::start_after_power_loss: return QStringLiteral("startAfterPowerLoss");
    case ReadinessItem::never_sleep: return QStringLiteral("neverSleep");
    case ReadinessItem::windows_hello_only_off: return QStringLiteral("windowsHelloOnlyOff");
    case ReadinessItem::service_installed: return QStringLiteral("serviceInstalled");
    case ReadinessItem::service_allows_nivor: return QStringLiteral("serviceAllowsNivor");
  }
  return {};
}

QString readinessName(ReadinessItem item) {
  switch (item) {
    case ReadinessItem::automatic_sign_in: return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Signs in by itself after starting"));
    case ReadinessItem::disk_encryption_off: return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Disk encryption off"));
    case ReadinessItem::start_after_power_loss: return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Starts by itself when power returns"));
    default: break;  // not reported on this platform
  }
  // An item without a name above shows its untranslated key, so never_sleep would read
  // "neverSleep".
  return readinessKey(item);
}

QString readinessHelp(ReadinessItem item) {
  switch (item) {
    case ReadinessItem::automatic_sign_in:
      return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "In the login screen's settings (on GNOME: Settings, Users, Automatic Login), turn on "
                "automatic login for your account. Nivor then starts by itself, and you can enter from your other "
                "devices."));
    case ReadinessItem::disk_encryption_off:
      return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "With an encrypted disk, the computer waits for its passphrase before it starts, so it "
                "cannot sign in by itself."));
    case ReadinessItem::start_after_power_loss:
      return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "In the computer's firmware setup (BIOS or UEFI), turn on starting after a power loss, "
                "often called \"Restore on AC power loss\". Without it, someone presses the power button. Nivor "
                "cannot read this setting."));
    default: break;
  }
  return {};
}

UnattendedSetupModel::UnattendedSetupModel(QObject* parent)
    : ScreenModel(parent), permissions_(new UnattendedPermissions(this)) {
  // canSaveNow() also depends on the permissions and on busy, which change outside this class's
  // setters. Passing both signals on as changed makes bindings on canSave read it again.
  connect(permissions_, &UnattendedPermissions::changed, this, &UnattendedSetupModel::changed);
  connect(this, &ScreenModel::busyChanged, this, &UnattendedSetupModel::changed);
}

void UnattendedSetupModel::setUnattended(Unattended* unattended) {
  unattended_ = unattended;
  permissions_->setUnattended(unattended_);
  emit changed();
}

void UnattendedSetupModel::setPassword(const QString& text) {
  // Writing the same text back must not clear error_, so the message of a failed save stays until
  // either field really changes.
  if (password_ == text) return;
  password_ = text;
  error_.clear();
  emit changed();
}

void UnattendedSetupModel::setAgain(const QString& text) {
  if (again_ == text) return;
  again_ = text;
  error_.clear();
  emit changed();
}

QString UnattendedSetupModel::problem() const {
  // An empty field gives no complaint before anything is typed; canSave() refuses the empty
  // password itself.
  if (password_.isEmpty() || !unattended_) return {};
  const auto failure = unattended_->store().passwordProblem(password_, avoid_);
  return failure ? passwordProblemText(*failure) : QString();
}

bool UnattendedSetupModel::canSaveNow() const {
  return canSave({.saving = busy(),
                  .allowed = permissions_->allowed(),
                  .totpEnrolled = totp_enrolled_,
                  .password = password_,
                  .again = again_,
                  .problem = !problem().isEmpty()});
}

QString UnattendedSetupModel::totpEnrolled() const {
  if (!totp_enrolled_) return QStringLiteral("unknown");
  return *totp_enrolled_ ? QStringLiteral("yes") : QStringLiteral("no");
}

// Returns without waiting for the readings. QCoro tasks start at once and keep running when the
// returned Task is dropped, so the results arrive later through changed.
void UnattendedSetupModel::open() {
  if (!unattended_) return;
  permissions_->check();
  checkTotp();
  run_avoid(this);
  checkReadiness();
}

QVariantList UnattendedSetupModel::readiness() const {
  QVariantList rows;
  for (const ReadinessCheck& check : readiness_) {
    const char* state = check.state == ReadinessState::ready       ? "ready"
                        : check.state == ReadinessState::not_ready ? "notReady"
                                                                   : "unknown";
    // An item counts as openable until run_open() fails to open it once; after that canOpen stays
    // false for the life of this model.
    rows.append(QVariantMap{{QStringLiteral("key"), readinessKey(check.item)},
                            {QStringLiteral("name"), readinessName(check.item)},
                            {QStringLiteral("help"), readinessHelp(check.item)},
                            {QStringLiteral("state"), QString::fromLatin1(state)},
                            {QStringLiteral("canOpen"), !unopenable_.contains(check.item)}});
  }
  return rows;
}

void UnattendedSetupModel::checkReadiness() {
  if (unattended_) run_readiness(this);
}

QCoro::Task<void> UnattendedSetupModel::run_readiness(QPointer<UnattendedSetupModel> self) {
  QCoro::Task<QList<ReadinessCheck>> reading = self->unattended_->store().readiness();
  QList<ReadinessCheck> checks = co_await reading;
  if (!self) co_return;
  self->readiness_ = std::move(checks);
  emit self->changed();
}

void UnattendedSetupModel::openReadiness(const QString& key) {
  if (!unattended_) return;
  for (const ReadinessCheck& check : readiness_) {
    if (readinessKey(check.item) == key) {
      // The item goes by value and the loop ends at once, because run_open() leads to a new
      // reading that replaces the list being walked.
      run_open(this, check.item);
      return;
    }
  }
}

QCoro::Task<void> UnattendedSetupModel::run_open(QPointer<UnattendedSetupModel> self, ReadinessItem item) {
  QCoro::Task<bool> opening = self->unattended_->store().openReadiness(item);
  const bool opened = co_await opening;
  if (!self) co_return;
  if (!opened && !self->unopenable_.contains(item)) {
    self->unopenable_.append(item);
    emit self->changed();
  }
  // Reads again whether or not anything opened, so a setting changed in the meantime shows.
  self->checkReadiness();
}

void UnattendedSetupModel::checkTotp() {
  if (!unattended_) return;
  totp_error_.clear();
  // Only the old error goes. The last known answer stays during the reading and also if it fails,
  // so a known "yes" can stand beside a new totpError.
  emit changed();
  run_totp(this);
}

QCoro::Task<void> UnattendedSetupModel::run_totp(QPointer<UnattendedSetupModel> self) {
  try {
    QCoro::Task<bool> reading = self->unattended_->totpEnrolled();
    const bool enrolled = co_await reading;
    if (!self) co_return;
    self->totp_enrolled_ = enrolled;
  } catch (...) {
    if (!self) co_return;
    self->totp_error_ = account_failure_text(std::current_exception());
  }
  emit self->changed();
}

QCoro::Task<void> UnattendedSetupModel::run_avoid(QPointer<UnattendedSetupModel> self) {
  try {
    QCoro::Task<QStringList> reading = self->unattended_->wordsToAvoid();
    QStringList words = co_await reading;
    if (!self) co_return;
    self->avoid_ = std::move(words);
    // New words can turn a password already typed into a refused one, so problem has to be read
    // again.
    emit self->changed();
  } catch (...) {
    // The core checks again without them; the service's words are advice.
  }
}

void UnattendedSetupModel::markTotpEnrolled() {
  // Takes the answer without asking the service, so saving can be allowed at once.
  totp_enrolled_ = true;
  emit changed();
}

void UnattendedSetupModel::save() {
  if (!canSaveNow() || !unattended_) return;
  if (!matches()) {
    error_ = account_tx(QT_TRANSLATE_NOOP("AccountScreens", "The two do not match"));
    emit changed();
    return;
  }
  // Left busy once saved: the page closes on saved().
  set_busy(true);
  run_save(this);
}

QCoro::Task<void> UnattendedSetupModel::run_save(QPointer<UnattendedSetupModel> self) {
  try {
    QCoro::Task<void> turning = self->unattended_->turnOn(self->password_, self->avoid_);
    co_await turning;
    if (self) emit self->saved();
  } catch (const UnattendedSetFailure& failure) {
    // A refusal is thrown as the enum value itself, so it is caught by type ahead of the catch-all
    // and gets the same texts as problem().
    if (!self) co_return;
    self->set_busy(false);
    self->error_ = passwordProblemText(failure);
    emit self->changed();
  } catch (...) {
    if (!self) co_return;
    self->set_busy(false);
    self->error_ = account_failure_text(std::current_exception());
    // The service's answer overrides an earlier "yes". canSave then stays false until a new
    // reading or markTotpEnrolled() says otherwise.
    if (account_error_code(std::current_exception()) == QLatin1String("totp_not_enrolled")) self->totp_enrolled_ = false;
    emit self->changed();
  }
}

}  // namespace nivor::ui
