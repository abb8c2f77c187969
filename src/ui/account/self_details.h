#pragma once

// How this user and computer are described to the other side of a session,
// and the last picture seen of each own device. GUI thread only.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "nivor/bridge/entry/values.h"

namespace nivor::ui {

class AccountSession;
class MyDevices;

// The parts that are not blank, unchanged, joined with " · ".
QString joinedName(const QString& first, const QString& second);

// The folder "snapshots" of the application-support folder.
QString default_snapshot_folder();

// One JPEG file a device in the picture folder: the id percent-encoded as one
// URI component, then ".jpg".
class FileSnapshotStore : public QObject {
  Q_OBJECT

 public:
  // `folder` is made on first use; empty: default_snapshot_folder().
  explicit FileSnapshotStore(QString folder = {}, QObject* parent = nullptr);

  // Reads every kept picture into memory.
  void load();
  void write(const QString& device_id, const QByteArray& jpeg);
  // Forgets every picture, in memory and on disk, once one was written since
  // start-up or the last clear.
  void clear();
  std::optional<QByteArray> get(const QString& device_id) const;
  const QString& folder() const { return folder_; }

 private:
  QString folder_;
  QHash<QString, QByteArray> pictures_;
  bool kept_since_clear_ = false;
};

class SelfDetails {
 public:
  SelfDetails(const AccountSession& session, const MyDevices& devices, std::function<QString()> app_version)
      : session_(session), devices_(devices), app_version_(std::move(app_version)) {}

  // Signed in with account info whose display name is not blank.
  bool fromAccount() const;
  QString name() const;
  QString deviceName() const;
  QString seenAs() const;
  nivor::bridge::PeerInfo details(const QString& staffBadge = {}, const QString& typedName = {}) const;

 private:
  const AccountSession& session_;
  const MyDevices& devices_;
  std::function<QString()> app_version_;
};

}  // namespace nivor::ui
