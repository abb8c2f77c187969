#pragma once

// The files of one running session: at most one outgoing and one incoming
// batch, following the core's file channel. Failures come back as ready
// texts for a short-lived message bar. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQmlIntegration>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bindings/handles.h"
#include "nivor/ui/host.h"

namespace nivor::ui {

using nivor::bridge::FileDeclineReason;
using nivor::bridge::FileOfferFailure;
using nivor::bridge::FileStopReason;
using nivor::bridge::FileUpdate;
using nivor::bridge::FileUpdateKind;

// At most this many files go in one batch.
inline constexpr int kMaxFilesPerSend = 5;
// A pick or drop listing more than this is read no further; it is over the
// send limit anyway.
inline constexpr int kMaxPickedRead = 64;
// Names longer than this are cut where they are shown (the full name is
// still the one the file is saved under).
inline constexpr int kMaxShownNameLength = 255;
// Rows of an offer that the offer card lists; the total still counts them all.
inline constexpr int kMaxShownFileRows = 20;

struct OfferedLocalFile {
  QString name;
  qint64 size = 0;
};

// A file the user picked or dropped, as the executable described it.
struct PickedLocalFile {
  QString name;
  qint64 size = 0;
  std::optional<QString> path;
  std::optional<std::int32_t> descriptor;
  friend bool operator==(const PickedLocalFile&, const PickedLocalFile&) = default;
};

struct SavePlace {
  QString path;
  QStringList granted;  // stays empty on this platform
};

// "1 byte", "0 bytes", "1.5 KB", "100 KB", "2 GB".
QString formatBytes(qint64 bytes);
QString offerFailureText(FileOfferFailure failure, qint64 maxFileSize);
QString declineText(FileDeclineReason reason);
QString stopText(FileStopReason reason, bool incoming);

// The session's file channel. The real one wraps the core's FileHandle;
// tests give one whose asynchronous results they complete in any order.
class FileLink {
 public:
  virtual ~FileLink() = default;
  virtual bool isOpen() const = 0;
  // Signed; larger values read as the largest.
  virtual qint64 maxFileSize() const = 0;
  // The offer id; throws FileOfferFailure.
  virtual QCoro::Task<std::uint32_t> send(std::vector<PickedLocalFile> files) = 0;
  // None once the channel has closed.
  virtual QCoro::Task<std::optional<FileUpdate>> nextUpdate() = 0;
  virtual void decline(std::uint32_t offerId, FileDeclineReason reason) = 0;
  virtual bool acceptIntoFolder(std::uint32_t offerId, const QString& folder, const QStringList& names) = 0;
  // None when unknown; clamped like maxFileSize.
  virtual std::optional<qint64> freeSpace(const QString& path) = 0;
  virtual void cancel(std::uint32_t offerId, bool incoming) = 0;
};

class CoreFileLink : public FileLink {
 public:
  explicit CoreFileLink(bindings::FileHandleImpl handle) : handle_(std::move(handle)) {}
  bool isOpen() const override;
  qint64 maxFileSize() const override;
  QCoro::Task<std::uint32_t> send(std::vector<PickedLocalFile> files) override;
  QCoro::Task<std::optional<FileUpdate>> nextUpdate() override;
  void decline(std::uint32_t offerId, FileDeclineReason reason) override;
  bool acceptIntoFolder(std::uint32_t offerId, const QString& folder, const QStringList& names) override;
  std::optional<qint64> freeSpace(const QString& path) override;
  void cancel(std::uint32_t offerId, bool incoming) override;

 private:
  bindings::FileHandleImpl handle_;
};

// The executable's file services on "nivor/files": picking, closing picked
// descriptors, revealing saved files and drops onto the window.
class NativeDeviceFiles : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made at start-up")
  Q_PROPERTY(QString savedWhere READ savedWhere NOTIFY textsChanged)
  Q_PROPERTY(QString revealLabel READ revealLabel NOTIFY textsChanged)

 public:
  // Where accepted files go; empty when there is no such folder.
  using DownloadsFolder = std::function<QString()>;
  static QString standardDownloads();

  explicit NativeDeviceFiles(HostChannels& channels, DownloadsFolder downloads = &standardDownloads,
                             QObject* parent = nullptr);
  ~NativeDeviceFiles() override;

  // None when the user cancelled (or the reply could not be read).
  QCoro::Task<std::optional<std::vector<PickedLocalFile>>> pick();
  void discard(const std::vector<PickedLocalFile>& files);
  Q_INVOKABLE void reveal(const QStringList& paths);
  std::optional<SavePlace> placeFor() const;
  void finish(const SavePlace& place, bool success);
  QString savedWhere() const;
  QString revealLabel() const;

  // Setting or clearing it also switches drop acceptance on the window.
  void setOnDropped(std::function<void(std::vector<PickedLocalFile>)> onDropped);
  void setOnDragging(std::function<void(bool)> onDragging) { onDragging_ = std::move(onDragging); }

  // The executable's file maps read as picked files; none when one of them
  // has a value of another type (nothing is picked then).
  static std::optional<std::vector<PickedLocalFile>> readFiles(const QVariant& list);

 signals:
  void textsChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  HostChannels& channels_;
  DownloadsFolder downloads_;
  std::function<void(std::vector<PickedLocalFile>)> onDropped_;
  std::function<void(bool)> onDragging_;
};

// One batch of files; SessionFiles changes it in place.
class FileBatch : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by SessionFiles")
  Q_PROPERTY(int offerId READ offerIdForQml NOTIFY changed)
  Q_PROPERTY(bool incoming READ incoming CONSTANT)
  // "asking", "waiting", "moving", "done", "declined" or "stopped".
  Q_PROPERTY(QString stateName READ stateName NOTIFY changed)
  Q_PROPERTY(bool finished READ finished NOTIFY changed)
  Q_PROPERTY(int fileCount READ fileCount CONSTANT)
  // Up to kMaxShownFileRows maps {name, size, sizeText}, names cut for showing.
  Q_PROPERTY(QVariantList shownFiles READ shownFiles CONSTANT)
  // The names joined with ", ", each cut for showing.
  Q_PROPERTY(QString names READ names CONSTANT)
  Q_PROPERTY(double total READ totalForQml CONSTANT)
  Q_PROPERTY(QString totalText READ totalText CONSTANT)
  Q_PROPERTY(double moved READ movedForQml NOTIFY changed)
  // 0 … 100, whole.
  Q_PROPERTY(int percent READ percent NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QStringList savedPaths READ savedPaths NOTIFY changed)
  // The offer card's title: "Wants to send you 2 files · 3 MB".
  Q_PROPERTY(QString offerTitle READ offerTitle NOTIFY changed)

 public:
  enum class State { asking, waiting, moving, done, declined, stopped };

  FileBatch(std::uint32_t offerId, bool incoming, std::vector<OfferedLocalFile> files,
            std::vector<PickedLocalFile> picked, QObject* parent);

  std::uint32_t offerId() const { return offerId_; }
  bool incoming() const { return incoming_; }
  const std::vector<OfferedLocalFile>& files() const { return files_; }
  State state() const { return state_; }
  bool finished() const { return state_ == State::done || state_ == State::declined || state_ == State::stopped; }
  qint64 moved() const { return moved_; }
  qint64 total() const { return total_; }
  std::optional<FileDeclineReason> declineReason() const { return declineReason_; }
  std::optional<FileStopReason> stopReason() const { return stopReason_; }
  QStringList savedPaths() const { return savedPaths_; }
  const std::vector<PickedLocalFile>& picked() const { return picked_; }
  const std::optional<SavePlace>& place() const { return place_; }

  int fileCount() const { return static_cast<int>(files_.size()); }
  QVariantList shownFiles() const;
  QString names() const;
  QString totalText() const { return formatBytes(total_); }
  int percent() const;
  QString statusText() const;
  QString offerTitle() const;
  QString stateName() const;

 signals:
  void changed();

 private:
  friend class SessionFiles;
  bool eventFilter(QObject* watched, QEvent* event) override;
  int offerIdForQml() const { return static_cast<int>(offerId_); }
  double totalForQml() const { return static_cast<double>(total_); }
  double movedForQml() const { return static_cast<double>(moved_); }

  std::uint32_t offerId_;
  bool incoming_;
  std::vector<OfferedLocalFile> files_;
  qint64 total_ = 0;
  State state_;
  qint64 moved_ = 0;
  std::optional<FileDeclineReason> declineReason_;
  std::optional<FileStopReason> stopReason_;
  QStringList savedPaths_;
  std::vector<PickedLocalFile> picked_;
  std::optional<SavePlace> place_;
};

class SessionFiles : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the quick-share facade")
  Q_PROPERTY(bool isOpen READ isOpen NOTIFY changed)
  Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
  Q_PROPERTY(double maxFileSize READ maxFileSizeForQml NOTIFY changed)
  Q_PROPERTY(nivor::ui::FileBatch* sending READ sending NOTIFY changed)
  Q_PROPERTY(nivor::ui::FileBatch* receiving READ receiving NOTIFY changed)
  Q_PROPERTY(bool ended READ ended NOTIFY changed)
  Q_PROPERTY(nivor::ui::NativeDeviceFiles* device READ device CONSTANT)
  // A text for its owner to show once, or null; never set from inside.
  Q_PROPERTY(QVariant notice READ noticeForQml NOTIFY noticeChanged)

 public:
  SessionFiles(std::shared_ptr<FileLink> link, NativeDeviceFiles& device, QObject* parent = nullptr);
  ~SessionFiles() override;

  bool isOpen() const;
  bool canSend() const;
  qint64 maxFileSize() const;
  FileBatch* sending() const { return sending_; }
  FileBatch* receiving() const { return receiving_; }
  bool ended() const { return ended_; }
  NativeDeviceFiles* device() const { return device_; }

  std::optional<QString> notice() const { return notice_; }
  void setNotice(std::optional<QString> notice);
  Q_INVOKABLE void clearNotice() { setNotice(std::nullopt); }

  // Runs after an incoming offer has been recorded.
  void setOnOffer(std::function<void()> onOffer) { onOffer_ = std::move(onOffer); }

  // None: offered (or nothing picked); otherwise the text to show.
  QCoro::Task<std::optional<QString>> pickAndSend();
  QCoro::Task<std::optional<QString>> send(std::vector<PickedLocalFile> files);
  // Completes once the channel has closed.
  QCoro::Task<void> follow();
  QCoro::Task<std::optional<QString>> accept();
  Q_INVOKABLE void decline();
  Q_INVOKABLE void cancel(nivor::ui::FileBatch* batch);
  Q_INVOKABLE void dismiss(nivor::ui::FileBatch* batch);

  // For screens: the same as pickAndSend and accept, a resulting text comes
  // back through message().
  Q_INVOKABLE void pickAndSendFiles();
  Q_INVOKABLE void acceptFiles();
  Q_INVOKABLE void reveal(nivor::ui::FileBatch* batch);

 signals:
  void changed();
  void noticeChanged();
  void offered();
  void message(const QString& text);

 private:
  double maxFileSizeForQml() const { return static_cast<double>(maxFileSize()); }
  QVariant noticeForQml() const { return notice_ ? QVariant(*notice_) : QVariant(); }
  QCoro::Task<void> apply(const FileUpdate& update);
  void declineWith(FileBatch* batch, FileDeclineReason reason);
  void endBatches();
  void setSending(FileBatch* batch);
  void setReceiving(FileBatch* batch);
  void reportTask(QCoro::Task<std::optional<QString>> task);

  std::shared_ptr<FileLink> link_;
  QPointer<NativeDeviceFiles> device_;
  std::function<void()> onOffer_;
  QPointer<FileBatch> sending_;
  QPointer<FileBatch> receiving_;
  bool ended_ = false;
  std::optional<QString> notice_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nivor::ui
