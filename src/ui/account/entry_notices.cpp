/*
 * Words entry notices, feeds the in-app banner, raises a system notification for each new notice
 * and carries out "Not me". The banner model and the alerts both follow the change signal of one
 * devices model: the banner reads the current notice on each call, while the alerts remember the
 * last serial. Disowning runs as a coroutine that reports through the devices model, so it does
 * not depend on the page or banner that started it. System notifications go out over a host
 * channel.
 */
#include "entry_notices.h"

#include <QCoreApplication>
#include <QDebug>
#include <QVariantMap>

#include "account_session.h"
#include "foundation/channel_call.h"

namespace nivor::ui {

namespace {

QString notice_tx(const char* source) { return QCoreApplication::translate("AccountScreens", source); }

// Only a truly empty name is replaced; one made of spaces is shown as it is.
QString notice_device(const QString& name) {
  return name.isEmpty() ? notice_tx(QT_TRANSLATE_NOOP("AccountScreens", "A device of the account")) : name;
}

const QString kNoticeChannel = QStringLiteral("nivor/notice");
// The support address named after an entry was disowned.
const QString kSupportEmail = QStringLiteral(NIVOR_SUPPORT_EMAIL);
// How long the message after disowning stays.
constexpr int kDisownedMessageMs = 10'000;

}  // namespace

// Both names are filled in by one arg call, so a "%2" inside a device name stays as written. The
// order is fixed: first the device that asked, then the one it asked to enter.
EntryNoticeTexts entryNoticeTexts(const EntryNotice& notice) {
  const QString from = notice_device(notice.fromName);
  const QString to = notice_device(notice.toName);
  switch (notice.kind) {
    case OwnNotice::entered:
      return {notice_tx(QT_TRANSLATE_NOOP("AccountScreens", "A device was entered without approval")),
              notice_tx(QT_TRANSLATE_NOOP("AccountScreens", "%1 entered %2 with the password and a code from the authenticator app"))
                  .arg(from, to)};
    case OwnNotice::locked:
      return {notice_tx(QT_TRANSLATE_NOOP("AccountScreens", "Too many wrong passwords")),
              notice_tx(QT_TRANSLATE_NOOP("AccountScreens", "%1 gave the password of %2 wrong several times, so %2 is locked for a while"))
                  .arg(from, to)};
    case OwnNotice::totpLocked:
      return {notice_tx(QT_TRANSLATE_NOOP("AccountScreens", "Too many wrong authenticator codes")),
              notice_tx(QT_TRANSLATE_NOOP("AccountScreens", "%1 gave 5 wrong codes while asking to enter %2, so the codes are locked for 15 minutes"))
                  .arg(from, to)};
    case OwnNotice::notMe:
      return {notice_tx(QT_TRANSLATE_NOOP("AccountScreens", "Someone pressed \"Not me\"")),
              notice_tx(QT_TRANSLATE_NOOP("AccountScreens", "%1 was signed out and %2 no longer lets devices in without approval"))
                  .arg(from, to)};
  }
  return {};
}

// Both arguments are held by value, so they last through the wait whatever the caller does. False
// covers a missing devices model as well as a failed request; in the first case nothing is told.
QCoro::Task<bool> disownEntry(QPointer<MyDevices> devices, QString entryId) {
  if (!devices) co_return false;
  // Tests the pointer again on each call, because the devices model may have been destroyed while
  // the request ran.
  auto tell = [devices](const QString& text, int ms) {
    if (devices) devices->tell(text, ms);
  };
  try {
    QCoro::Task<void> disowning = devices->disown(entryId);
    co_await disowning;
  } catch (const AccountError& error) {
    tell(accountErrorText(error.code()), 0);
    co_return false;
  } catch (...) {
    // Anything else under the request is told as a bad answer, never dropped.
    tell(accountErrorText(QStringLiteral("bad_answer")), 0);
    co_return false;
  }
  // Reached only when the request ended without an exception.
  tell(notice_tx(QT_TRANSLATE_NOOP("AccountScreens", "Done. Set a new password on that device before turning it on again, and if you think "
                           "someone has your authenticator app, contact %1 to reset it."))
          .arg(kSupportEmail),
      kDisownedMessageMs);
  co_return true;
}

// ---- EntryNoticeBannerModel

void EntryNoticeBannerModel::setMyDevices(MyDevices* devices) {
  // Ends only the connection stored here. On the first call the handle is still empty, and
  // disconnecting it does nothing.
  disconnect(following_);
  devices_ = devices;
  if (devices_) following_ = connect(devices_, &MyDevices::changed, this, &EntryNoticeBannerModel::changed);
  emit changed();
}

// The pointer leads to the notice held by the devices model, so use it at once and do not keep it:
// closing or replacing the notice ends its use. Null covers both a missing model and a missing
// notice.
const EntryNotice* EntryNoticeBannerModel::notice() const {
  return devices_ && devices_->notice() ? &*devices_->notice() : nullptr;
}

QString EntryNoticeBannerModel::title() const { return notice() ? entryNoticeTexts(*notice()).title : QString(); }
QString EntryNoticeBannerModel::body() const { return notice() ? entryNoticeTexts(*notice()).body : QString(); }
bool EntryNoticeBannerModel::canDisown() const { return notice() && notice()->kind != OwnNotice::notMe; }
QString EntryNoticeBannerModel::fromName() const { return notice() ? notice_device(notice()->fromName) : QString(); }
QString EntryNoticeBannerModel::toName() const { return notice() ? notice_device(notice()->toName) : QString(); }

void EntryNoticeBannerModel::close() {
  // The notice is forgotten in the devices model, so whatever else reads it there loses it too.
  if (devices_) devices_->closeNotice();
}

void EntryNoticeBannerModel::disown() {
  // Also makes sure that there is a notice, which the call below reads without testing.
  if (!canDisown()) return;
  // The answer is not needed: a disowned entry's notice goes through the model.
  disownEntry(devices_, notice()->entryId);
}

// ---- EntryNoticeAlerts

EntryNoticeAlerts::EntryNoticeAlerts(MyDevices& devices, ShowSystemNotice show, QObject* parent)
    : QObject(parent), devices_(&devices), show_(std::move(show)) {
  // Noted before the connection is made, so that the first change signal does not announce an old
  // notice. Without a notice the serial stays 0.
  if (devices.notice()) noted_ = devices.notice()->serial;
  connect(&devices, &MyDevices::changed, this, &EntryNoticeAlerts::follow);
}

// The change signal can come without a new notice, so the serial decides: with 4 noted, another
// signal with 4 does nothing and 5 is shown. A closed notice leaves the noted serial alone.
void EntryNoticeAlerts::follow() {
  if (!devices_ || !devices_->notice() || devices_->notice()->serial == noted_) return;
  // Noted before showing, so that a change signal raised while the notice is shown does not show
  // it twice.
  noted_ = devices_->notice()->serial;
  const EntryNoticeTexts texts = entryNoticeTexts(*devices_->notice());
  // Calling an empty std::function would throw. Without a callback the notice still counts as
  // seen.
  if (show_) show_(texts.title, texts.body);
}

// The texts are copied into the coroutine, but the channels are only referred to and must outlive
// the call.
QCoro::Task<void> showSystemNotice(HostChannels& channels, QString title, QString text) {
  ChannelCallAwaiter call(channels, kNoticeChannel, QStringLiteral("show"),
                          QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("text"), text}});
  const ChannelReply reply = co_await call;
  // An error comes back as one of the reply's alternatives. It is only logged, so the caller does
  // not learn of it.
  if (const auto* failure = std::get_if<ChannelError>(&reply)) {
    qDebug().noquote() << "notice not shown: " + failure->code + (failure->message.isEmpty() ? QString() : ": " + failure->message);
  }
}

}  // namespace nivor::ui
