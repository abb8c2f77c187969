/*
 * Puts the devices model's latest notice into words for a banner and passes the banner's actions
 * back to that model. Nothing is cached: the getters read the notice anew, and the devices model's
 * change signal is forwarded so that QML asks again. A failed disowning comes back as a message
 * signal, while a success emits nothing here.
 */
#include "entry_notice.h"

#include <QCoreApplication>

#include "account_api.h"
#include "account_session.h"
#include "my_devices.h"

namespace nivor::ui {

namespace {

// These texts have a translation context of their own, "EntryNoticeBanner", which must match the
// one in the QT_TRANSLATE_NOOP marks.
QString notice_text(const char* source) { return QCoreApplication::translate("EntryNoticeBanner", source); }

// A name made only of spaces counts as empty. Any other name is returned as it is, with its outer
// spaces.
QString named_or_any(const QString& name) {
  return name.trimmed().isEmpty() ? notice_text(QT_TRANSLATE_NOOP("EntryNoticeBanner", "A device of the account"))
                                  : name;
}

}  // namespace

// Both names go into a single arg call, so a device name that itself contains "%2" is not filled
// in again. In the texts %1 is the device that asked and %2 the one it asked to enter.
EntryNoticeTexts entryNoticeTexts(const EntryNotice& notice) {
  const QString from = named_or_any(notice.fromName);
  const QString to = named_or_any(notice.toName);
  switch (notice.kind) {
    case OwnNotice::entered:
      return {notice_text(QT_TRANSLATE_NOOP("EntryNoticeBanner", "A device was entered without approval")),
              notice_text(QT_TRANSLATE_NOOP("EntryNoticeBanner",
                                            "%1 entered %2 with the password and a code from the authenticator app"))
                  .arg(from, to)};
    case OwnNotice::locked:
      return {notice_text(QT_TRANSLATE_NOOP("EntryNoticeBanner", "Too many wrong passwords")),
              notice_text(QT_TRANSLATE_NOOP("EntryNoticeBanner",
                                            "%1 gave the password of %2 wrong several times, so %2 is locked for a while"))
                  .arg(from, to)};
    case OwnNotice::totpLocked:
      return {notice_text(QT_TRANSLATE_NOOP("EntryNoticeBanner", "Too many wrong authenticator codes")),
              notice_text(QT_TRANSLATE_NOOP(
                              "EntryNoticeBanner",
                              "%1 gave 5 wrong codes while asking to enter %2, so the codes are locked for 15 minutes"))
                  .arg(from, to)};
    case OwnNotice::notMe:
      return {notice_text(QT_TRANSLATE_NOOP("EntryNoticeBanner", "Someone pressed \"Not me\"")),
              notice_text(QT_TRANSLATE_NOOP("EntryNoticeBanner",
                                            "%1 was signed out and %2 no longer lets devices in without approval"))
                  .arg(from, to)};
  }
  // Only a kind outside the cases above ends here, with both texts empty.
  return {};
}

QObject* EntryNoticeModel::myDevices() const { return devices_; }

void EntryNoticeModel::setMyDevices(QObject* devices) {
  if (devices_) disconnect(devices_, nullptr, this, nullptr);
  // An object of another type becomes null, and the banner is then not shown.
  devices_ = qobject_cast<MyDevices*>(devices);
  if (devices_) connect(devices_, &MyDevices::changed, this, &EntryNoticeModel::changed);
  emit changed();
}

// The getters below test this first, since reading the notice needs both a living devices model
// and a notice in it.
bool EntryNoticeModel::shown() const { return devices_ && devices_->notice(); }
QString EntryNoticeModel::title() const { return shown() ? entryNoticeTexts(*devices_->notice()).title : QString(); }
QString EntryNoticeModel::body() const { return shown() ? entryNoticeTexts(*devices_->notice()).body : QString(); }
bool EntryNoticeModel::notMe() const { return shown() && devices_->notice()->kind == OwnNotice::notMe; }
QString EntryNoticeModel::fromName() const { return shown() ? named_or_any(devices_->notice()->fromName) : QString(); }
QString EntryNoticeModel::toName() const { return shown() ? named_or_any(devices_->notice()->toName) : QString(); }

void EntryNoticeModel::close() {
  if (devices_) devices_->closeNotice();
}

void EntryNoticeModel::disown() {
  // The entry's id is copied into the coroutine, so the request keeps it even if the notice is
  // closed or replaced meanwhile.
  if (shown()) run_disown(this, devices_->notice()->entryId);
}

// The devices model is used before the first wait, right after disown() has tested it. The failure
// text stays empty on success, which is how the last line tells the two apart.
QCoro::Task<void> EntryNoticeModel::run_disown(QPointer<EntryNoticeModel> self, QString entryId) {
  QString failure;
  try {
    QCoro::Task<void> disowning = self->devices_->disown(entryId);
    co_await disowning;
  } catch (const AccountError& error) {
    failure = accountErrorText(error.code());
  } catch (...) {
    failure = accountErrorText(QStringLiteral("bad_answer"));
  }
  // The model may be gone after the wait; its message is then dropped.
  if (self && !failure.isEmpty()) emit self->message(failure);
}

}  // namespace nivor::ui
