/*
 * Backs the switch for entering this computer without approval. It keeps no copy of the setting:
 * the getters read the attached Unattended object, whose changed signal is passed on. Turning on
 * runs from set() through the owner check to confirmed, after which setDone() must be called to
 * release busy. The static coroutines hold a QPointer, as the model can be destroyed while they
 * wait.
 */
#include "unattended_section_model.h"

#include "account_texts.h"

namespace nivor::ui {

UnattendedSectionModel::UnattendedSectionModel(QObject* parent)
    : ScreenModel(parent), permissions_(new UnattendedPermissions(this)) {}

void UnattendedSectionModel::setUnattended(Unattended* unattended) {
  // Without this, attaching the same object twice would emit changed twice for each change.
  if (unattended_) disconnect(unattended_, nullptr, this, nullptr);
  unattended_ = unattended;
  permissions_->setUnattended(unattended_);
  if (unattended_) connect(unattended_, &Unattended::changed, this, &UnattendedSectionModel::changed);
  emit changed();
}

QString UnattendedSectionModel::state() const { return unattended_ ? unattended_->stateName() : QStringLiteral("off"); }
bool UnattendedSectionModel::available() const { return unattended_ && unattended_->store().available(); }
// With no object attached this reads true, although state() then reads "off".
bool UnattendedSectionModel::clipboard() const { return !unattended_ || unattended_->clipboard().read(); }

void UnattendedSectionModel::set() {
  if (busy() || !unattended_) return;
  set_busy(true);
  run_confirm(this, account_tx(QT_TRANSLATE_NOOP("AccountScreens", "allow entering this computer without approval")));
}

QCoro::Task<void> UnattendedSectionModel::run_confirm(QPointer<UnattendedSectionModel> self, QString reason) {
  OwnerCheck check = OwnerCheck::failed;
  try {
    QCoro::Task<OwnerCheck> asking = self->unattended_->store().confirmOwner(reason);
    check = co_await asking;
  } catch (...) {
    check = OwnerCheck::failed;
  }
  if (!self) co_return;
  // Returning with busy still set blocks set() and turnOff() until setDone().
  if (check == OwnerCheck::passed) {
    emit self->confirmed();
    co_return;
  }
  self->set_busy(false);
  self->say(account_tx(QT_TRANSLATE_NOOP("AccountScreens", "The check did not pass, so nothing changed")));
}

void UnattendedSectionModel::setDone() { set_busy(false); }

void UnattendedSectionModel::turnOff() {
  if (busy() || !unattended_) return;
  run_off(this);
}

QCoro::Task<void> UnattendedSectionModel::run_off(QPointer<UnattendedSectionModel> self) {
  // Held in the coroutine's frame, so it lasts through the wait.
  auto mark = self->busy_mark();
  try {
    QCoro::Task<void> turning = self->unattended_->turnOff();
    co_await turning;
  } catch (...) {
    if (self) self->say(account_failure_text(std::current_exception()));
  }
}

void UnattendedSectionModel::setClipboard(bool share) {
  if (!unattended_) return;
  unattended_->clipboard().write(share);
  emit changed();
}

}  // namespace nivor::ui
