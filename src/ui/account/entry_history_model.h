#pragma once

// The entry history's model: the list, disowning and deleting (busy while
// entries are deleted). GUI thread only.

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include <qcoro/qcorotask.h>

#include "account_api.h"
#include "account_session.h"
#include "my_devices.h"
#include "screen_model.h"

namespace nivor::ui {

class EntryHistoryModel : public nivor::ui::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(nivor::ui::AccountSession* session READ session WRITE setSession NOTIFY changed)
  Q_PROPERTY(nivor::ui::MyDevices* myDevices READ myDevices WRITE setMyDevices NOTIFY changed)
  // "loading", "failed" or "ready".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(QString failure READ failure NOTIFY changed)
  // {id, title, line, entered, notMe} per entry.
  Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
  Q_PROPERTY(QString deleteError READ deleteError NOTIFY changed)

 public:
  explicit EntryHistoryModel(QObject* parent = nullptr) : ScreenModel(parent) {}
  AccountSession* session() const { return session_; }
  void setSession(AccountSession* session);
  MyDevices* myDevices() const { return devices_; }
  void setMyDevices(MyDevices* devices);
  QString state() const { return state_; }
  QString failure() const { return failure_; }
  QVariantList entries() const;
  QString deleteError() const { return delete_error_; }

  Q_INVOKABLE void reload();
  // How it went is told through the devices model, which outlives the page.
  Q_INVOKABLE void disown(const QString& entryId);
  // `ids` empty: all history.
  Q_INVOKABLE void deleteEntries(const QString& code, const QStringList& ids);
  Q_INVOKABLE static QString outcomeText(const QString& outcome, double atMs, double endedAtMs);

 signals:
  void changed();
  void deleted();
  // The delete dialog's code is emptied.
  void deleteRefused();

 private:
  static QCoro::Task<void> run_reload(QPointer<EntryHistoryModel> self);
  static QCoro::Task<void> run_disown(QPointer<EntryHistoryModel> self, QString id);
  static QCoro::Task<void> run_delete(QPointer<EntryHistoryModel> self, QString code, std::optional<QStringList> ids);

  QPointer<AccountSession> session_;
  QPointer<MyDevices> devices_;
  QString state_ = QStringLiteral("loading");
  QString failure_;
  QList<UnattendedEntry> list_;
  int generation_ = 0;
  QString delete_error_;
  quint64 noted_notice_ = 0;
};

}  // namespace nivor::ui
