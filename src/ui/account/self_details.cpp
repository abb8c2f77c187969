/*
 * Builds the description of this user and computer for the other side of a session, and keeps the
 * last picture of each own device in memory with a copy on disk. In FileSnapshotStore, load fills
 * the hash from the folder, write updates both, and get reads the hash alone. SelfDetails reads
 * the session and MyDevices anew at each call and holds plain references, so both must outlive it.
 */
#include "self_details.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtDebug>

#include "account_api.h"
#include "account_session.h"
#include "my_devices.h"
#include "quick_share/quick_share_api.h"

namespace nivor::ui {

namespace {

// A picture file larger than this is not one of ours (they are at most
// 61,440 bytes) and is not read.
constexpr qint64 kMaxPictureFileBytes = 256 * 1024;

}  // namespace

// "Me" and "Laptop" give "Me · Laptop"; a blank part leaves no stray separator.
QString joinedName(const QString& first, const QString& second) {
  QStringList parts;
  if (!first.trimmed().isEmpty()) parts.push_back(first);
  if (!second.trimmed().isEmpty()) parts.push_back(second);
  return parts.join(QStringLiteral(" · "));
}

QString default_snapshot_folder() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("snapshots"));
}

FileSnapshotStore::FileSnapshotStore(QString folder, QObject* parent)
    : QObject(parent), folder_(folder.isEmpty() ? default_snapshot_folder() : std::move(folder)) {}

void FileSnapshotStore::load() {
  QDir dir(folder_);
  if (!dir.mkpath(QStringLiteral("."))) {
    qDebug() << "reading the device pictures failed:" << "the folder cannot be made";
    return;
  }
  const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    if (!name.endsWith(QLatin1String(".jpg")) || !entry.isFile()) continue;
    // Reverses the naming in write(): "a%2Fb.jpg" gives the id "a/b". A name that does not decode
    // is skipped.
    const std::optional<QString> id = percent_decode(name.chopped(4));
    if (!id) continue;
    QFile file(entry.filePath());
    if (entry.size() > kMaxPictureFileBytes) continue;
    if (!file.open(QIODevice::ReadOnly)) {
      qDebug() << "reading the device pictures failed:" << file.errorString();
      return;
    }
    // The read is capped as well, in case the file has grown since the folder was listed.
    pictures_.insert(*id, file.read(kMaxPictureFileBytes));
  }
}

void FileSnapshotStore::write(const QString& device_id, const QByteArray& jpeg) {
  // Memory comes first, so the picture can be shown in this run even when saving it fails.
  pictures_.insert(device_id, jpeg);
  kept_since_clear_ = true;
  QDir dir(folder_);
  if (!dir.mkpath(QStringLiteral("."))) {
    qDebug() << "keeping a device picture failed:" << "the folder cannot be made";
    return;
  }
  // QSaveFile replaces the old file at commit(), so a failed write leaves the earlier picture
  // whole.
  QSaveFile file(dir.filePath(percent_encode(device_id) + QStringLiteral(".jpg")));
  if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size() || !file.commit()) {
    qDebug() << "keeping a device picture failed:" << file.errorString();
  }
}

void FileSnapshotStore::clear() {
  // MyDevices calls this on session changes while signed out, so the flag saves repeated work on
  // the folder. load() does not set it.
  if (!kept_since_clear_) return;
  pictures_.clear();
  kept_since_clear_ = false;
  QDir dir(folder_);
  if (dir.exists() && !dir.removeRecursively()) {
    qDebug() << "deleting the device pictures failed:" << folder_;
  }
}

std::optional<QByteArray> FileSnapshotStore::get(const QString& device_id) const {
  auto it = pictures_.find(device_id);
  return it == pictures_.end() ? std::nullopt : std::optional<QByteArray>(*it);
}

bool SelfDetails::fromAccount() const {
  return session_.signedIn() && session_.info() && !session_.info()->displayName.trimmed().isEmpty();
}

QString SelfDetails::name() const { return session_.info() ? session_.info()->displayName.trimmed() : QString(); }

QString SelfDetails::deviceName() const { return devices_.thisDeviceName(); }

QString SelfDetails::seenAs() const { return joinedName(name(), deviceName()); }

nivor::bridge::PeerInfo SelfDetails::details(const QString& staffBadge, const QString& typedName) const {
  // Past this line info() is known to be set, which the code below relies on. Without a usable
  // account name, the badge and photo are left out.
  if (!fromAccount()) return this_device(typedName, app_version_());
  nivor::ui::DeviceDetails described;
  described.device_name = deviceName();
  if (session_.info()->showPhoto && session_.photo()) described.photo = *session_.photo();
  described.staff_badge = staffBadge;
  return this_device(name(), app_version_(), described);
}

}  // namespace nivor::ui
