/*
 * Reads the screen and control permissions through the store of Unattended and turns what is
 * missing into text. Until a first read arrives nothing counts as known, so the texts stay empty;
 * allow() opens a settings window and then starts a new read.
 */
#include "unattended_permissions.h"

#include <utility>

namespace nivor::ui {

void UnattendedPermissions::setUnattended(Unattended* unattended) { unattended_ = unattended; }

QString UnattendedPermissions::screenProblem() const {
  return read_ && !read_->screen_recording ? display_problem_text(read_->screen_problem) : QString();
}

QString UnattendedPermissions::controlProblem() const {
  return read_ && !read_->control ? display_problem_text(read_->control_problem) : QString();
}

QString UnattendedPermissions::fix() const { return missing() ? display_fix_text() : QString(); }

void UnattendedPermissions::check() {
  if (unattended_) run_check(this);
}

QCoro::Task<void> UnattendedPermissions::run_check(QPointer<UnattendedPermissions> self) {
  // Only the newest of overlapping reads is kept.
  const int generation = ++self->generation_;
  QCoro::Task<MacPermissions> reading = self->unattended_->store().permissions();
  MacPermissions read = co_await reading;
  // With two checks under way, numbered 1 and 2, the first finds generation_ at 2 and is dropped,
  // even when its answer comes last.
  if (!self || self->generation_ != generation) co_return;
  self->read_ = std::move(read);
  emit self->changed();
}

void UnattendedPermissions::allow(int permission) {
  if (!unattended_) return;
  asked_ = true;
  emit changed();
  // Only 1 opens the control settings; other numbers open those for screen recording.
  unattended_->store().openPermissionSettings(permission == 1 ? MacPermission::accessibility
                                                              : MacPermission::screenRecording);
  check();
}

}  // namespace nivor::ui
