#pragma once

// The long-lived models that start-up makes and the root view holds, in the
// least form start-up needs: the share flow, the account, own devices, entry
// without approval and updates fill them in.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace nivor::ui {

// Device pictures kept as files; in memory until the account's store exists.
class FileSnapshotStore : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  void load() {}
  std::optional<QByteArray> get(const QString& device_id) const {
    auto it = pictures_.find(device_id);
    return it == pictures_.end() ? std::nullopt : std::optional<QByteArray>(*it);
  }
  void put(const QString& device_id, const QByteArray& jpeg) { pictures_.insert(device_id, jpeg); }

 private:
  QHash<QString, QByteArray> pictures_;
};

class Updates : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString appVersion READ app_version CONSTANT)

 public:
  explicit Updates(QString app_version, QObject* parent = nullptr)
      : QObject(parent), app_version_(std::move(app_version)) {}
  QString app_version() const { return app_version_; }
  void start() { started_ = true; }
  bool started() const { return started_; }

 private:
  QString app_version_;
  bool started_ = false;
};

// Signed out until the account's sign-in exists.
class AccountSession : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool signedIn READ signed_in NOTIFY changed)

 public:
  using QObject::QObject;
  void load() {}
  bool signed_in() const { return false; }

 signals:
  void changed();
};

struct EntryNotice {
  QString entry_id;
  enum class Kind { entered, locked, totpLocked, notMe } kind = Kind::entered;
  QString from_name;
  QString to_name;
  bool this_device = false;
};

class MyDevices : public QObject {
  Q_OBJECT

 public:
  using AskHandler = std::function<void(const QString& device_id)>;
  using NoticeHandler = std::function<void(const EntryNotice&)>;

  MyDevices(AccountSession& session, FileSnapshotStore& store, QObject* parent = nullptr)
      : QObject(parent), session_(session), store_(store) {}
  void start() { started_ = true; }
  bool started() const { return started_; }
  std::optional<QByteArray> snapshot_of(const QString& device_id) const { return store_.get(device_id); }
  void keep_snapshot(const QString& device_id, const QByteArray& jpeg) {
    store_.put(device_id, jpeg);
    emit changed();
  }
  void set_ask_handler(AskHandler handler) { ask_ = std::move(handler); }
  void set_notice_handler(NoticeHandler handler) { notice_ = std::move(handler); }
  // An entry notice from the account's watch.
  void notice(const EntryNotice& n) {
    if (notice_) notice_(n);
  }

 signals:
  void changed();

 private:
  AccountSession& session_;
  FileSnapshotStore& store_;
  AskHandler ask_;
  NoticeHandler notice_;
  bool started_ = false;
};

class Unattended : public QObject {
  Q_OBJECT

 public:
  explicit Unattended(AccountSession& session, QObject* parent = nullptr) : QObject(parent), session_(session) {}
  void start() {}
  void turned_off_elsewhere() { ++turned_off_; }
  int turned_off_count() const { return turned_off_; }

 private:
  AccountSession& session_;
  int turned_off_ = 0;
};

// Answers asks from the user's own devices; refuses them until the share
// flow exists.
class OwnAskAnswerer : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  void answer(const QString&) {}
};

}  // namespace nivor::ui
