#pragma once

// The account's own devices on this computer: the list from the account
// service, which of them are online, the latest entry notice and the device
// pictures. While signed in it keeps one own-devices watch open, reopening
// it after 5 s, doubling up to 120 s. Asks from own devices go to the
// answerer. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account_api.h"
#include "quick_share/joining.h"

namespace nivor::ui {

class AccountSession;
class FileSnapshotStore;

struct EntryNotice {
  QString entryId;
  OwnNotice kind = OwnNotice::entered;
  QString fromName;
  QString toName;
  bool toThisDevice = false;
  // Notices are told apart by this, not by their content: each notice the
  // model keeps gets a new one.
  quint64 serial = 0;
};

// The waits between two tries of the watch; tests drive their own.
class RetryClock {
 public:
  virtual ~RetryClock() = default;
  virtual QCoro::Task<void> wait(std::chrono::seconds delay) = 0;
};

// A real timer.
class TimerRetryClock : public RetryClock {
 public:
  QCoro::Task<void> wait(std::chrono::seconds delay) override;
};

inline constexpr std::chrono::seconds kFirstRetry{5};
inline constexpr std::chrono::seconds kLongestRetry{120};

class MyDevices : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made at start-up")
  Q_PROPERTY(bool listed READ listed NOTIFY changed)

 public:
  using WatchStarter = std::function<QCoro::Task<OwnDeviceWatchPtr>(QString accessToken)>;
  // Answers one ask; a failure declines it.
  using AskAnswer = std::function<QCoro::Task<void>(OwnDeviceAsked ask, MyDevice device)>;
  using NoticeHandler = std::function<void(const EntryNotice&)>;
  // One line of the core's debug log (the "ui: " prefix is added there).
  using Note = std::function<void(const QString&)>;

  MyDevices(AccountSession& session, WatchStarter watch, std::function<QString()> this_device_name,
            FileSnapshotStore& snapshots, std::unique_ptr<RetryClock> clock, Note note, QObject* parent = nullptr);
  ~MyDevices() override;

  void setAnswerer(AskAnswer answer) { answer_ = std::move(answer); }
  void setNoticeHandler(NoticeHandler handler) { on_notice_ = std::move(handler); }

  void start();
  QCoro::Task<void> refresh();
  QCoro::Task<void> rename(QString deviceId, QString name);
  QCoro::Task<void> signOutDevice(QString deviceId);
  QCoro::Task<void> disown(QString entryId);
  QCoro::Task<void> decline(QString askId);
  void closeNotice();

  bool listed() const { return devices_.has_value(); }
  const std::optional<QList<MyDevice>>& devices() const { return devices_; }
  const QSet<QString>& online() const { return online_; }
  const std::optional<EntryNotice>& notice() const { return notice_; }
  bool isOnline(const QString& deviceId) const { return online_.contains(deviceId); }
  bool watching() const { return watch_ != nullptr; }
  std::optional<QByteArray> snapshotOf(const QString& deviceId) const;
  void keepSnapshot(const QString& deviceId, const QByteArray& jpeg);
  QString thisDeviceName() const;
  std::optional<QString> thisDeviceId() const;
  // Tells the window how work on the account's devices went when it may
  // outlive the page that started it; `ms` 0: the bar's usual time.
  void tell(const QString& text, int ms = 0) { emit message(text, ms); }

 signals:
  void changed();
  // The app's root shows it in the window's message bar, as every screen
  // model's message: for `ms`, or for the bar's usual time when 0.
  void message(const QString& text, int ms);

 private:
  void follow_account();
  static QCoro::Task<void> run(QPointer<MyDevices> self);
  static QCoro::Task<void> run_once(QPointer<MyDevices> self);
  static QCoro::Task<void> asked(QPointer<MyDevices> self, OwnDeviceAsked ask, OwnDeviceWatchPtr watch);
  static QCoro::Task<void> noticed(QPointer<MyDevices> self, OwnDeviceNoticed event);
  static QCoro::Task<void> refresh_quietly(QPointer<MyDevices> self);
  const MyDevice* find(const QString& deviceId) const;

  AccountSession& session_;
  WatchStarter start_watch_;
  std::function<QString()> this_device_name_;
  FileSnapshotStore& snapshots_;
  std::unique_ptr<RetryClock> clock_;
  Note note_;
  AskAnswer answer_;
  NoticeHandler on_notice_;
  std::optional<EntryNotice> notice_;
  quint64 notices_made_ = 0;
  QSet<QString> disowned_;
  std::optional<QList<MyDevice>> devices_;
  QSet<QString> online_;
  OwnDeviceWatchPtr watch_;
  bool running_ = false;
  bool described_ = false;
  QString described_name_;
};

}  // namespace nivor::ui
