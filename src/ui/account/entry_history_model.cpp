/*
 * Loads the account's unattended entries through the session, turns them into rows for QML, and
 * sends the requests that disown or delete entries. A successful disowning or deletion does not
 * edit the list but loads it again, and so does a new notice in the devices model. The requests
 * are static coroutines holding a QPointer to the model, so they can end quietly when the page is
 * gone. Setting the session loads nothing by itself; reload() has to be called.
 */
#include "entry_history_model.h"

#include <QDateTime>
#include <QLocale>
#include <QVariantMap>

#include <utility>

#include "account_texts.h"
#include "entry_notices.h"

namespace nivor::ui {

void EntryHistoryModel::setSession(AccountSession* session) {
  session_ = session;
  emit changed();
}

void EntryHistoryModel::setMyDevices(MyDevices* devices) {
  // Drops each connection from the previous devices model, which would otherwise go on causing
  // reloads here.
  if (devices_) disconnect(devices_, nullptr, this, nullptr);
  devices_ = devices;
  if (devices_) {
    // A notice already there counts as seen, so that only a later one causes a reload; 0 stands
    // for no notice.
    noted_notice_ = devices_->notice() ? devices_->notice()->serial : 0;
    connect(devices_, &MyDevices::changed, this, [this] {
      // The signal can come without a new notice, so the serial decides. A closed notice leaves
      // the noted serial as it was.
      if (!devices_->notice() || devices_->notice()->serial == noted_notice_) return;
      noted_notice_ = devices_->notice()->serial;
      reload();
    });
  }
  emit changed();
}

// For "entered" and "ended" the end time picks the text, not the outcome: a negative end means
// none is known. A start of 0 and an end of 90000 ms are 90 seconds, which gives "Entered for 2
// min".
QString EntryHistoryModel::outcomeText(const QString& outcome, double atMs, double endedAtMs) {
  if (outcome == QLatin1String("entered") || outcome == QLatin1String("ended")) {
    if (endedAtMs < 0) return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Entered"));
    return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Entered for %1 min")).arg(entryMinutes(instant_of_ms(atMs), instant_of_ms(endedAtMs)));
  }
  if (outcome == QLatin1String("wrong_password")) return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Wrong password"));
  if (outcome == QLatin1String("locked")) return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Wrong passwords; the device locked"));
  if (outcome == QLatin1String("totp_wrong")) return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Wrong authenticator code"));
  if (outcome == QLatin1String("totp_locked")) return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "5 wrong authenticator codes; locked 15 minutes"));
  // Reached by "asked", and by any outcome not named above.
  return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Got in with the code; the device has not confirmed"));
}

QVariantList EntryHistoryModel::entries() const {
  QVariantList rows;
  const QLocale locale;
  for (const UnattendedEntry& entry : list_) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(ms_of(entry.at))).toLocalTime();
    // -1 marks a missing end, which outcomeText takes as an entry without a length.
    const double ended = entry.endedAt ? ms_of(*entry.endedAt) : -1;
    // "asked" counts as entered too, although its text says that the device has not confirmed.
    const bool entered = entry.outcome == QLatin1String("entered") || entry.outcome == QLatin1String("ended") ||
                         entry.outcome == QLatin1String("asked");
    rows.append(QVariantMap{
        {QStringLiteral("id"), entry.id},
        {QStringLiteral("from"), device_or_any(entry.fromName)},
        {QStringLiteral("to"), device_or_any(entry.toName)},
        {QStringLiteral("title"), device_or_any(entry.fromName) + QStringLiteral(" → ") + device_or_any(entry.toName)},
        {QStringLiteral("line"), locale.toString(at.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                                     at.time().toString(QStringLiteral("HH:mm")) + QStringLiteral(" · ") +
                                     outcomeText(entry.outcome, ms_of(entry.at), ended)},
        {QStringLiteral("entered"), entered},
        {QStringLiteral("notMe"), entry.notMeAt.has_value()},
    });
  }
  return rows;
}

void EntryHistoryModel::reload() {
  if (!session_) return;
  // The old rows stay in the list while the new ones are read; only the state changes.
  state_ = QStringLiteral("loading");
  emit changed();
  run_reload(this);
}

QCoro::Task<void> EntryHistoryModel::run_reload(QPointer<EntryHistoryModel> self) {
  // Each load takes a new number, and only the latest may store its result. If load 1 answers
  // after load 2 has started, the number is already 2 and the answer of load 1 is dropped.
  const int generation = ++self->generation_;
  try {
    QCoro::Task<QList<UnattendedEntry>> reading = self->session_->unattendedEntries();
    QList<UnattendedEntry> list = co_await reading;
    // The model may have been destroyed during the wait, so the pointer is tested before the
    // number is read through it.
    if (!self || generation != self->generation_) co_return;
    self->list_ = std::move(list);
    self->state_ = QStringLiteral("ready");
  } catch (...) {
    // A late failure is dropped as well, or it would replace the state of a newer load.
    if (!self || generation != self->generation_) co_return;
    self->state_ = QStringLiteral("failed");
    self->failure_ = account_error_code(std::current_exception()) ? account_failure_text(std::current_exception())
                                                           : account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Couldn't read the history"));
  }
  emit self->changed();
}

void EntryHistoryModel::disown(const QString& entryId) {
  if (devices_) run_disown(this, entryId);
}

// The id is taken by value so that the coroutine keeps its own copy while it waits. disownEntry
// tells the user the outcome; here a success only refreshes the list.
QCoro::Task<void> EntryHistoryModel::run_disown(QPointer<EntryHistoryModel> self, QString id) {
  QCoro::Task<bool> disowning = disownEntry(self->devices_, id);
  const bool disowned = co_await disowning;
  if (disowned && self) self->reload();
}

void EntryHistoryModel::deleteEntries(const QString& code, const QStringList& ids) {
  // Only the length of the trimmed code is checked, not that it holds digits. " 123456 " passes
  // and is sent as "123456".
  if (busy() || code.trimmed().size() != 6 || !session_) return;
  delete_error_.clear();
  emit changed();
  // An empty list becomes no list at all, which asks for the whole history to be deleted. A caller
  // with nothing selected must therefore not call this.
  run_delete(this, code.trimmed(), ids.isEmpty() ? std::nullopt : std::optional<QStringList>(ids));
}

QCoro::Task<void> EntryHistoryModel::run_delete(QPointer<EntryHistoryModel> self, QString code,
                                                std::optional<QStringList> ids) {
  auto mark = self->busy_mark();
  try {
    QCoro::Task<qint64> deleting = self->session_->deleteUnattendedEntries(code, ids);
    co_await deleting;
    if (!self) co_return;
    // Busy ends before the signal, so that a handler of deleted() finds the model free again.
    self->set_busy(false);
    emit self->deleted();
    self->reload();
  } catch (...) {
    if (!self) co_return;
    self->set_busy(false);
    // The error is stored and announced before deleteRefused(), so its text is in place when the
    // dialog reacts.
    self->delete_error_ = account_failure_text(std::current_exception());
    emit self->changed();
    emit self->deleteRefused();
  }
}

}  // namespace nivor::ui
