/*
 * Moves files between the two sides of a session and keeps the state of each transfer for the
 * screen. SessionFiles holds at most one outgoing and one incoming FileBatch. send gives picked
 * files to the core through the link and makes the outgoing batch; follow waits for updates one by
 * one, and apply makes the incoming batch from an offer or writes the update into the batch it
 * belongs to. accept and decline answer an offer. The steps started from buttons return a text to
 * show, or none, and reportTask emits it. Transfers advance only while follow runs.
 */
#include "session_files.h"

#include "channel_call.h"

#include "bindings/core_lib.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStandardPaths>
#include <QVariantList>
#include <QVariantMap>

#include <coroutine>
#include <limits>
#include <utility>

namespace nivor::ui {

namespace {

// The channel is used both ways: pick, close, reveal and acceptDrops go out, while dropped and
// dragging come in.
const QString kSessionFilesChannel = QStringLiteral("nivor/files");

// A plain cast would make values from 2^63 on negative. Here they become the largest qint64,
// 9223372036854775807, so the size comparisons elsewhere still hold.
qint64 clamped_size(quint64 value) {
  constexpr auto largest = static_cast<quint64>(std::numeric_limits<qint64>::max());
  return static_cast<qint64>(std::min(value, largest));
}

QString shown_file_name(const QString& name) {
  if (name.size() <= kMaxShownNameLength) return name;
  // The ellipsis comes on top of the limit, so a shortened name is one character longer than
  // kMaxShownNameLength.
  return name.left(kMaxShownNameLength) + QChar(0x2026);
}

// Tests the stored type, not whether a conversion would work: QVariant would turn the text "12" or
// a bool into a number, and a record with such a value is to be refused.
bool is_integer_value(const QVariant& value) {
  switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- texts

QString formatBytes(qint64 bytes) {
  if (bytes < 1024) {
    if (bytes == 1) return QCoreApplication::translate("SessionFiles", "1 byte");
    const int count = static_cast<int>(bytes);
    return QCoreApplication::translate("SessionFiles", "%n bytes", nullptr, count);
  }
  // Values step up until they are below 1024 or GB is reached, so 2 TB is written as "2048 GB".
  // Below 100 there is one decimal, and a trailing ".0" is cut: 1536 bytes give "1.5 KB", 1048576
  // give "1 MB", 153600 give "150 KB".
  static const char* const units[] = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  while (value >= 1024.0 && unit < 2) {
    value /= 1024.0;
    ++unit;
  }
  QString written = QString::number(value, 'f', value < 100.0 ? 1 : 0);
  if (written.endsWith(QLatin1String(".0"))) written.chop(2);
  return written + u' ' + QLatin1String(units[unit]);
}

// maxFileSize matters for too_large alone, so callers with another failure may pass 0. The return
// after the switch serves a value outside the enumeration.
QString offerFailureText(FileOfferFailure failure, qint64 maxFileSize) {
  switch (failure) {
    case FileOfferFailure::off:
      return QCoreApplication::translate("SessionFiles", "This session cannot send files");
    case FileOfferFailure::busy:
      return QCoreApplication::translate("SessionFiles", "Wait until the previous files have been sent");
    case FileOfferFailure::no_files:
      return QCoreApplication::translate("SessionFiles", "No files chosen");
    case FileOfferFailure::too_many:
      return QCoreApplication::translate("SessionFiles", "You can send up to %1 files at a time. Choose again.").arg(kMaxFilesPerSend);
    case FileOfferFailure::too_large:
      return QCoreApplication::translate("SessionFiles", "Files over %1 cannot be sent").arg(formatBytes(maxFileSize));
    case FileOfferFailure::unreadable:
      return QCoreApplication::translate("SessionFiles", "The chosen files cannot be opened");
    case FileOfferFailure::ended:
      return QCoreApplication::translate("SessionFiles", "The session has ended");
  }
  return QCoreApplication::translate("SessionFiles", "This session cannot send files");
}

QString declineText(FileDeclineReason reason) {
  switch (reason) {
    // Shares the general text below with values outside the enumeration.
    case FileDeclineReason::declined:
      break;
    case FileDeclineReason::no_space:
      return QCoreApplication::translate("SessionFiles", "Not enough space on the other device");
    case FileDeclineReason::too_large:
      return QCoreApplication::translate("SessionFiles", "The files are larger than the other side accepts");
    case FileDeclineReason::not_allowed:
      return QCoreApplication::translate("SessionFiles", "The other side cannot receive files");
    case FileDeclineReason::busy:
      return QCoreApplication::translate("SessionFiles", "The other side is receiving other files");
  }
  return QCoreApplication::translate("SessionFiles", "The other side declined the files");
}

QString stopText(FileStopReason reason, bool incoming) {
  switch (reason) {
    case FileStopReason::cancelled_here:
      return QCoreApplication::translate("SessionFiles", "Cancelled");
    case FileStopReason::cancelled_there:
      return QCoreApplication::translate("SessionFiles", "The other side cancelled");
    case FileStopReason::failed:
      break;
  }
  // Only a failure is worded by direction; the two cancellations read the same for sending and
  // receiving.
  return incoming ? QCoreApplication::translate("SessionFiles", "Receiving files failed") : QCoreApplication::translate("SessionFiles", "Sending files failed");
}

// ---- CoreFileLink

// The synchronous calls back properties and buttons: a failure of the
// bridge (a disposed handle, a core that panicked) is logged and read as the
// safe answer rather than thrown into the UI.
bool CoreFileLink::isOpen() const {
  try {
    return handle_.isOpen();
  } catch (const std::exception& e) {
    qWarning("ui: reading the file channel failed: %s", e.what());
    return false;
  }
}

qint64 CoreFileLink::maxFileSize() const {
  try {
    return clamped_size(handle_.maxFileSize());
  } catch (const std::exception& e) {
    qWarning("ui: reading the file size limit failed: %s", e.what());
    // With a limit of 0, SessionFiles::send refuses each file that is not empty.
    return 0;
  }
}

// Unlike the synchronous calls, this one lets failures through: SessionFiles::send turns a
// FileOfferFailure into a text, and reportTask logs other exceptions.
QCoro::Task<std::uint32_t> CoreFileLink::send(std::vector<PickedLocalFile> files) {
  bindings::List<nivor::bridge::PickedFile> picked;
  picked.reserve(files.size());
  for (const PickedLocalFile& f : files) {
    nivor::bridge::PickedFile p;
    p.name = f.name.toStdString();
    // Path and descriptor are independent and each may be missing; an absent one stays unset
    // rather than becoming an empty text.
    if (f.path) p.path = f.path->toStdString();
    p.descriptor = f.descriptor;
    picked.push_back(std::move(p));
  }
  // The handle travels in the frame: the call keeps its own reference.
  const bindings::FileHandleImpl handle = handle_;
  QCoro::Task<std::uint32_t> sending = handle.send(picked);
  co_return co_await sending;
}

QCoro::Task<std::optional<FileUpdate>> CoreFileLink::nextUpdate() {
  // Copied for the same reason as in send. This wait can last as long as the session, so the link
  // may well go before it ends.
  const bindings::FileHandleImpl handle = handle_;
  QCoro::Task<std::optional<FileUpdate>> next = handle.nextUpdate();
  co_return co_await next;
}

void CoreFileLink::decline(std::uint32_t offerId, FileDeclineReason reason) {
  try {
    handle_.decline(offerId, reason);
  } catch (const std::exception& e) {
    qWarning("ui: declining files failed: %s", e.what());
  }
}

bool CoreFileLink::acceptIntoFolder(std::uint32_t offerId, const QString& folder, const QStringList& names) {
  bindings::List<bindings::Text> list;
  list.reserve(static_cast<std::size_t>(names.size()));
  for (const QString& n : names) list.push_back(n.toStdString());
  try {
    return handle_.acceptIntoFolder(offerId, folder.toStdString(), list);
  } catch (const std::exception& e) {
    qWarning("ui: accepting files failed: %s", e.what());
    // False makes SessionFiles::accept mark the batch as stopped, the same as when the core itself
    // refuses.
    return false;
  }
}

std::optional<qint64> CoreFileLink::freeSpace(const QString& path) {
  try {
    const std::optional<quint64> free = bindings::core().freeSpace(path.toStdString());
    // No value means the space is unknown, which accept does not treat as too little: it goes on
    // with the transfer.
    if (!free) return std::nullopt;
    return clamped_size(*free);
  } catch (const std::exception& e) {
    qWarning("ui: reading the free space failed: %s", e.what());
    return std::nullopt;
  }
}

void CoreFileLink::cancel(std::uint32_t offerId, bool incoming) {
  try {
    handle_.cancel(offerId, incoming);
  } catch (const std::exception& e) {
    qWarning("ui: cancelling files failed: %s", e.what());
  }
}

// ---- NativeDeviceFiles

QString NativeDeviceFiles::standardDownloads() {
  return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

NativeDeviceFiles::NativeDeviceFiles(HostChannels& channels, DownloadsFolder downloads, QObject* parent)
    : QObject(parent), channels_(channels), downloads_(std::move(downloads)) {
  // Qt sends LanguageChange to the application object, so the filter sits there. The application
  // must exist before this object is made; Qt drops the filter when this object is destroyed.
  QCoreApplication::instance()->installEventFilter(this);
  channels_.set_handler(kSessionFilesChannel, [this, alive = QPointer<NativeDeviceFiles>(this)](
                                           const QString& method, const QVariant& arguments, ChannelAnswer answer) {
    // The answer goes out before the work, as the platform side needs no result. alive is tested
    // after it, so a call that arrives or continues once the object has gone touches no member.
    answer(QVariant());
    if (!alive) return;
    if (method == QLatin1String("dropped")) {
      // One unreadable record discards the whole drop, so a user never sends just a part of what
      // was dropped without knowing it.
      std::optional<std::vector<PickedLocalFile>> files = readFiles(arguments);
      if (!files) {
        qWarning("ui: dropped files could not be read");
        return;
      }
      if (!files->empty() && onDropped_) onDropped_(std::move(*files));
    } else if (method == QLatin1String("dragging")) {
      // An argument that is not a bool counts as false, which ends the dragging state rather than
      // leaving it on.
      if (onDragging_) onDragging_(arguments.metaType().id() == QMetaType::Bool && arguments.toBool());
    }
  });
}

bool NativeDeviceFiles::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange) emit textsChanged();
  // False lets the event travel on to the application and to other filters.
  return false;
}

// The handler captures this, so it is taken off the channel before the members go.
NativeDeviceFiles::~NativeDeviceFiles() { channels_.set_handler(kSessionFilesChannel, {}); }

// Turns the platform's list into records. A missing or null list gives an empty vector, while a
// wrong type anywhere in a record gives no value, and callers tell the two apart.
std::optional<std::vector<PickedLocalFile>> NativeDeviceFiles::readFiles(const QVariant& list) {
  std::vector<PickedLocalFile> files;
  if (!list.isValid() || list.isNull()) return files;
  if (list.metaType().id() != QMetaType::QVariantList) return std::nullopt;
  const QVariantList records = list.toList();
  for (const QVariant& record : records) {
    // Reading stops at the limit without an error, and records past it are not looked at.
    if (static_cast<int>(files.size()) >= kMaxPickedRead) break;
    if (record.metaType().id() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = record.toMap();
    const QVariant name = map.value(QStringLiteral("name"));
    const QVariant size = map.value(QStringLiteral("size"));
    if (name.metaType().id() != QMetaType::QString || !is_integer_value(size)) return std::nullopt;
    PickedLocalFile file;
    file.name = name.toString();
    // The unsigned 64-bit type needs its own path: read as signed, a huge size would come out
    // negative and be refused below instead of clamped.
    if (size.metaType().id() == QMetaType::ULongLong) {
      file.size = clamped_size(size.toULongLong());
    } else {
      file.size = size.toLongLong();
      if (file.size < 0) return std::nullopt;
    }
    const QVariant path = map.value(QStringLiteral("path"));
    if (path.isValid() && !path.isNull()) {
      if (path.metaType().id() != QMetaType::QString) return std::nullopt;
      file.path = path.toString();
    }
    const QVariant descriptor = map.value(QStringLiteral("descriptor"));
    if (descriptor.isValid() && !descriptor.isNull()) {
      if (!is_integer_value(descriptor)) return std::nullopt;
      const qlonglong d = descriptor.toLongLong();
      // A descriptor has to fit in 32 signed bits: 0 and 2147483647 pass, -1 and 2147483648 refuse
      // the list. Without the test the cast could name a different descriptor.
      if (d < 0 || d > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
      file.descriptor = static_cast<std::int32_t>(d);
    }
    files.push_back(std::move(file));
  }
  return files;
}

QCoro::Task<std::optional<std::vector<PickedLocalFile>>> NativeDeviceFiles::pick() {
  // The open panel waits on the user as long as it is open.
  ChannelCallAwaiter call(channels_, kSessionFilesChannel, QStringLiteral("pick"), QVariantMap{{QStringLiteral("max"), kMaxFilesPerSend}});
  const ChannelReply reply = co_await call;
  if (const auto* failure = std::get_if<ChannelError>(&reply)) {
    qWarning("ui: picking files failed with %s: %s", qPrintable(failure->code), qPrintable(failure->message));
  }
  const QVariant* answer = std::get_if<QVariant>(&reply);
  // A failed call and a null answer both end here as no value. readFiles would have made an empty
  // vector of the null.
  if (answer == nullptr || !answer->isValid() || answer->isNull()) co_return std::nullopt;
  std::optional<std::vector<PickedLocalFile>> files = readFiles(*answer);
  if (!files) qWarning("ui: the picked files could not be read");
  co_return files;
}

// For files that will not be sent: their open descriptors go back to the platform side to be
// closed. Files known by path alone hold nothing open, and without any descriptor no call is made.
void NativeDeviceFiles::discard(const std::vector<PickedLocalFile>& files) {
  QVariantList descriptors;
  for (const PickedLocalFile& f : files) {
    if (f.descriptor) descriptors.push_back(*f.descriptor);
  }
  if (descriptors.isEmpty()) return;
  channels_.call(kSessionFilesChannel, QStringLiteral("close"), QVariantMap{{QStringLiteral("descriptors"), descriptors}});
}

void NativeDeviceFiles::reveal(const QStringList& paths) {
  channels_.call(kSessionFilesChannel, QStringLiteral("reveal"), QVariantMap{{QStringLiteral("paths"), paths}});
}

std::optional<SavePlace> NativeDeviceFiles::placeFor() const {
  const QString folder = downloads_ ? downloads_() : QString();
  // Without a folder there is no place to save, and accept then declines the offer.
  if (folder.isEmpty()) return std::nullopt;
  return SavePlace{folder, {}};
}

// The place is a bare folder path with nothing to release, so the end of a transfer needs no work
// here.
void NativeDeviceFiles::finish(const SavePlace&, bool) {}

QString NativeDeviceFiles::savedWhere() const { return QCoreApplication::translate("SessionFiles", "the Downloads folder"); }

QString NativeDeviceFiles::revealLabel() const { return QCoreApplication::translate("SessionFiles", "Show in folder"); }

void NativeDeviceFiles::setOnDropped(std::function<void(std::vector<PickedLocalFile>)> onDropped) {
  onDropped_ = std::move(onDropped);
  // The platform is told with each change whether drops are wanted; an empty function turns them
  // off.
  channels_.call(kSessionFilesChannel, QStringLiteral("acceptDrops"),
                 QVariantMap{{QStringLiteral("on"), static_cast<bool>(onDropped_)}});
}

// ---- FileBatch

FileBatch::FileBatch(std::uint32_t offerId, bool incoming, std::vector<OfferedLocalFile> files,
                     std::vector<PickedLocalFile> picked, QObject* parent)
    : QObject(parent),
      offerId_(offerId),
      incoming_(incoming),
      files_(std::move(files)),
      state_(incoming ? State::asking : State::waiting),
      picked_(std::move(picked)) {
  // Sizes are non-negative; the sum saturates at the largest value.
  for (const OfferedLocalFile& f : files_) {
    const qint64 size = std::max<qint64>(f.size, 0);
    // The room left is compared before adding, so the sum itself cannot overflow: with 10 left
    // below the maximum, a size of 20 sets the total to the maximum instead of wrapping to a
    // negative number.
    total_ = size > std::numeric_limits<qint64>::max() - total_ ? std::numeric_limits<qint64>::max() : total_ + size;
  }
  // The texts follow the language.
  QCoreApplication::instance()->installEventFilter(this);
}

bool FileBatch::eventFilter(QObject* watched, QEvent* event) {
  // The texts are translated anew at each read, so announcing a change is enough to make bindings
  // fetch them in the new language.
  if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange) emit changed();
  return false;
}

QVariantList FileBatch::shownFiles() const {
  QVariantList rows;
  for (const OfferedLocalFile& f : files_) {
    if (rows.size() >= kMaxShownFileRows) break;
    // The size goes out as a double, the number type of QML's JavaScript; it is exact up to 2^53
    // bytes.
    rows.push_back(QVariantMap{{QStringLiteral("name"), shown_file_name(f.name)},
                               {QStringLiteral("size"), static_cast<double>(f.size)},
                               {QStringLiteral("sizeText"), formatBytes(f.size)}});
  }
  return rows;
}

QString FileBatch::names() const {
  QStringList shown;
  for (const OfferedLocalFile& f : files_) {
    if (shown.size() >= kMaxShownFileRows) break;
    shown.push_back(shown_file_name(f.name));
  }
  return shown.join(QStringLiteral(", "));
}

int FileBatch::percent() const {
  // Offers made up of empty files have a total of 0. They count as complete, which also avoids the
  // division by zero.
  if (total_ <= 0) return 100;
  // Floating point keeps the multiplication by 100 from overflowing on large sizes. The result is
  // cut, not rounded, so 999 of 1000 bytes show 99 and 100 appears only when everything has moved;
  // more than the total still gives 100.
  const long double share = static_cast<long double>(std::max<qint64>(moved_, 0)) * 100.0L / total_;
  return static_cast<int>(std::min<long double>(share, 100.0L));
}

QString FileBatch::statusText() const {
  const int n = fileCount();
  switch (state_) {
    case State::asking:
      return QCoreApplication::translate("SessionFiles", "Waiting for your answer");
    case State::waiting:
      return n == 1 ? QCoreApplication::translate("SessionFiles", "Waiting for the other side to accept 1 file…")
                    : QCoreApplication::translate("SessionFiles", "Waiting for the other side to accept %n files…",
                                                  nullptr, n);
    case State::moving:
      if (incoming_) {
        // translate() fills in %n first and leaves %1 for arg(), so the percentage cannot be
        // mistaken for the count.
        return (n == 1 ? QCoreApplication::translate("SessionFiles", "Receiving 1 file · %1%")
                       : QCoreApplication::translate("SessionFiles", "Receiving %n files · %1%", nullptr, n))
            .arg(percent());
      }
      return (n == 1 ? QCoreApplication::translate("SessionFiles", "Sending 1 file · %1%")
                     : QCoreApplication::translate("SessionFiles", "Sending %n files · %1%", nullptr, n))
          .arg(percent());
    case State::done:
      if (incoming_) {
        return n == 1 ? QCoreApplication::translate("SessionFiles", "Received 1 file")
                      : QCoreApplication::translate("SessionFiles", "Received %n files", nullptr, n);
      }
      return n == 1 ? QCoreApplication::translate("SessionFiles", "Sent 1 file") : QCoreApplication::translate("SessionFiles", "Sent %n files", nullptr, n);
    case State::declined:
      // A missing reason falls back to the general text, so the line is not empty.
      return declineText(declineReason_.value_or(FileDeclineReason::declined));
    case State::stopped:
      return stopText(stopReason_.value_or(FileStopReason::failed), incoming_);
  }
  return {};
}

// These words are not translated, unlike statusText, so they stay the same when the language
// changes.
QString FileBatch::stateName() const {
  switch (state_) {
    case State::asking:
      return QStringLiteral("asking");
    case State::waiting:
      return QStringLiteral("waiting");
    case State::moving:
      return QStringLiteral("moving");
    case State::done:
      return QStringLiteral("done");
    case State::declined:
      return QStringLiteral("declined");
    case State::stopped:
      return QStringLiteral("stopped");
  }
  return {};
}

QString FileBatch::offerTitle() const {
  const int n = fileCount();
  return (n == 1 ? QCoreApplication::translate("SessionFiles", "Wants to send you 1 file · %1")
                 : QCoreApplication::translate("SessionFiles", "Wants to send you %n files · %1", nullptr, n))
      .arg(totalText());
}

// ---- SessionFiles

SessionFiles::SessionFiles(std::shared_ptr<FileLink> link, NativeDeviceFiles& device, QObject* parent)
    : QObject(parent), link_(std::move(link)), device_(&device) {}

// The coroutines hold their own shared pointer to this flag, so they can still read it after the
// object has gone and learn that they must not touch its members.
SessionFiles::~SessionFiles() { *alive_ = false; }

// ended_ is set when follow finishes and is not cleared again, so the session stays closed here
// whatever the link reports.
bool SessionFiles::isOpen() const { return link_->isOpen() && !ended_; }

// One outgoing batch at a time: a new one may replace the last as soon as that is done, declined
// or stopped.
bool SessionFiles::canSend() const { return isOpen() && (!sending_ || sending_->finished()); }

qint64 SessionFiles::maxFileSize() const { return link_->maxFileSize(); }

void SessionFiles::setNotice(std::optional<QString> notice) {
  if (notice == notice_) return;
  notice_ = std::move(notice);
  emit noticeChanged();
}

void SessionFiles::setSending(FileBatch* batch) {
  // Deleted later rather than at once, because the caller may still hold the old batch, as dismiss
  // does, or be inside one of its signals. Setting the same batch again must not delete it.
  if (sending_ && sending_ != batch) sending_->deleteLater();
  sending_ = batch;
}

void SessionFiles::setReceiving(FileBatch* batch) {
  if (receiving_ && receiving_ != batch) receiving_->deleteLater();
  receiving_ = batch;
}

QCoro::Task<std::optional<QString>> SessionFiles::pickAndSend() {
  const std::shared_ptr<bool> alive = alive_;
  QPointer<NativeDeviceFiles> device = device_;
  if (!device) co_return std::nullopt;
  QCoro::Task<std::optional<std::vector<PickedLocalFile>>> picking = device->pick();
  std::optional<std::vector<PickedLocalFile>> files = co_await picking;
  // The panel may have outlived this object, so the flag is read before send is called on it.
  // Choosing nothing returns no text, as there is nothing to report.
  if (!*alive || !files || files->empty()) co_return std::nullopt;
  QCoro::Task<std::optional<QString>> sending = send(std::move(*files));
  co_return co_await sending;
}

// Offers the files to the other side. The result is a text for the user when that does not work,
// and no value on success. Session state, number and sizes are checked here first, so an obvious
// refusal never reaches the core.
QCoro::Task<std::optional<QString>> SessionFiles::send(std::vector<PickedLocalFile> files) {
  const std::shared_ptr<bool> alive = alive_;
  const std::shared_ptr<FileLink> link = link_;
  std::optional<QString> refusal;
  if (!canSend()) {
    refusal = isOpen() ? QCoreApplication::translate("SessionFiles", "Wait until the previous files have been sent") : QCoreApplication::translate("SessionFiles", "This session cannot send files");
  } else if (files.size() > static_cast<std::size_t>(kMaxFilesPerSend)) {
    refusal = offerFailureText(FileOfferFailure::too_many, 0);
  } else {
    const qint64 limit = maxFileSize();
    for (const PickedLocalFile& f : files) {
      if (f.size > limit) {
        refusal = offerFailureText(FileOfferFailure::too_large, limit);
        break;
      }
    }
  }
  if (refusal) {
    // The core has not seen these files, so their descriptors have to be closed from here.
    if (device_) device_->discard(files);
    co_return refusal;
  }

  // Read before the wait, because the failure text below needs it and this object may be gone by
  // then.
  const qint64 limit = maxFileSize();
  std::uint32_t offerId = 0;
  try {
    // The link is given a copy, so the list is still here to fill the batch afterwards.
    QCoro::Task<std::uint32_t> offering = link->send(files);
    offerId = co_await offering;
  } catch (FileOfferFailure failure) {
    co_return offerFailureText(failure, limit);
  }
  // The batch becomes a child of this object, so it can only be made while the object exists.
  if (!*alive) co_return std::nullopt;
  std::vector<OfferedLocalFile> offered;
  offered.reserve(files.size());
  // Names and sizes are copied out before the next line moves the picked files into the batch.
  for (const PickedLocalFile& f : files) offered.push_back({f.name, f.size});
  setSending(new FileBatch(offerId, false, std::move(offered), std::move(files), this));
  emit changed();
  co_return std::nullopt;
}

// Runs for as long as the session has updates. One is applied completely before the next is asked
// for, so they take effect in the order they arrive. A link that is closed from the start returns
// without marking the session as ended.
QCoro::Task<void> SessionFiles::follow() {
  const std::shared_ptr<bool> alive = alive_;
  const std::shared_ptr<FileLink> link = link_;
  if (!link->isOpen()) co_return;
  for (;;) {
    QCoro::Task<std::optional<FileUpdate>> next = link->nextUpdate();
    std::optional<FileUpdate> update;
    try {
      update = co_await next;
    } catch (const std::exception& e) {
      // Nothing more can come through a channel the bridge fails on.
      qWarning("ui: waiting for file updates failed: %s", e.what());
    }
    if (!*alive) co_return;
    // Both the end of the channel and a failure leave update empty, and both close the session
    // below.
    if (!update) break;
    QCoro::Task<void> applying = apply(*update);
    co_await applying;
    if (!*alive) co_return;
    emit changed();
  }
  // Set before the batches are ended, so whoever reacts to their signals already finds isOpen()
  // and canSend() false.
  ended_ = true;
  endBatches();
  emit changed();
}

QCoro::Task<void> SessionFiles::apply(const FileUpdate& update) {
  if (update.kind == FileUpdateKind::offered) {
    std::vector<OfferedLocalFile> files;
    files.reserve(update.files.size());
    for (const nivor::bridge::OfferedFile& f : update.files) {
      files.push_back({QString::fromStdString(f.name), clamped_size(f.size)});
    }
    // A new offer takes the incoming slot, and the batch that was there is deleted.
    setReceiving(new FileBatch(update.offer_id, true, std::move(files), {}, this));
    emit offered();
    if (onOffer_) onOffer_();
    co_return;
  }
  FileBatch* batch = update.incoming ? receiving_.data() : sending_.data();
  // Updates can arrive for a batch that has been declined, dismissed or replaced. The offer number
  // tells them apart, so a late one does not change the batch now in the slot.
  if (batch == nullptr || batch->offerId_ != update.offer_id) co_return;
  switch (update.kind) {
    case FileUpdateKind::offered:
      break;
    case FileUpdateKind::progress:
      batch->moved_ = clamped_size(update.bytes_moved);
      // The first progress also takes an outgoing batch from waiting to moving; no separate update
      // says that the other side accepted.
      batch->state_ = FileBatch::State::moving;
      break;
    case FileUpdateKind::declined:
      batch->state_ = FileBatch::State::declined;
      batch->declineReason_ = update.decline_reason;
      break;
    case FileUpdateKind::received: {
      batch->state_ = FileBatch::State::done;
      // The last progress may stop short of the total, so it is filled up to make percent() give
      // 100.
      batch->moved_ = batch->total_;
      QStringList paths;
      for (const std::string& p : update.saved_places) paths.push_back(QString::fromStdString(p));
      // Kept in the batch for reveal(), which has no other source for the places.
      batch->savedPaths_ = paths;
      if (batch->place_ && device_) device_->finish(*batch->place_, true);
      break;
    }
    case FileUpdateKind::delivered:
      batch->state_ = FileBatch::State::done;
      batch->moved_ = batch->total_;
      break;
    case FileUpdateKind::stopped:
      batch->state_ = FileBatch::State::stopped;
      batch->stopReason_ = update.stop_reason;
      // place_ is set only once an offer was accepted, so an outgoing batch or an unanswered offer
      // has nothing to finish.
      if (batch->place_ && device_) device_->finish(*batch->place_, false);
      break;
  }
  emit batch->changed();
  co_return;
}

void SessionFiles::endBatches() {
  for (QPointer<FileBatch>* slot : {&sending_, &receiving_}) {
    FileBatch* batch = slot->data();
    if (batch == nullptr || batch->finished()) continue;
    // An offer nobody can answer any more is taken away instead of being shown as failed. Outgoing
    // batches start as waiting, so this concerns the incoming slot. Batches already finished keep
    // their result on screen.
    if (batch->state_ == FileBatch::State::asking) {
      if (slot == &receiving_) setReceiving(nullptr);
      continue;
    }
    batch->state_ = FileBatch::State::stopped;
    batch->stopReason_ = FileStopReason::failed;
    if (batch->place_ && device_) device_->finish(*batch->place_, false);
    emit batch->changed();
  }
}

QCoro::Task<std::optional<QString>> SessionFiles::accept() {
  FileBatch* batch = receiving_.data();
  // A second press finds the batch moving and does nothing, so an offer is not accepted twice.
  if (batch == nullptr || batch->state_ != FileBatch::State::asking) co_return std::nullopt;
  const std::optional<SavePlace> place = device_ ? device_->placeFor() : std::nullopt;
  if (!place) {
    declineWith(batch, FileDeclineReason::declined);
    co_return QCoreApplication::translate("SessionFiles", "This device does not allow saving files");
  }
  const std::optional<qint64> free = link_->freeSpace(place->path);
  // An exact fit passes: 800 free bytes take an offer of 800, while 799 decline it. The total is
  // the saturated sum, so huge sizes cannot wrap round and slip under the limit.
  if (free && *free < batch->total_) {
    // The place was handed out by placeFor and will not be used, so it is finished as unsuccessful
    // before the offer is declined.
    device_->finish(*place, false);
    declineWith(batch, FileDeclineReason::no_space);
    co_return QCoreApplication::translate("SessionFiles", "Not enough space on this device");
  }
  QStringList names;
  // The full names are passed, not the shortened ones made for the screen.
  for (const OfferedLocalFile& f : batch->files_) names.push_back(f.name);
  if (!link_->acceptIntoFolder(batch->offerId_, place->path, names)) {
    device_->finish(*place, false);
    // The batch stays in its slot as stopped, so the user sees the failure until it is dismissed;
    // a declined offer vanishes at once.
    batch->state_ = FileBatch::State::stopped;
    batch->stopReason_ = FileStopReason::failed;
    emit batch->changed();
    emit changed();
    co_return QCoreApplication::translate("SessionFiles", "Files cannot be saved on this device");
  }
  // From here on apply or endBatches finishes the place, whichever sees the end of the transfer.
  batch->place_ = place;
  batch->state_ = FileBatch::State::moving;
  emit batch->changed();
  emit changed();
  co_return std::nullopt;
}

// The offer number is read before the slot is cleared, which gives up the batch. Nothing of a
// declined offer remains on screen.
void SessionFiles::declineWith(FileBatch* batch, FileDeclineReason reason) {
  link_->decline(batch->offerId_, reason);
  if (batch == receiving_) setReceiving(nullptr);
  emit changed();
}

void SessionFiles::decline() {
  if (receiving_ && receiving_->state_ == FileBatch::State::asking) declineWith(receiving_, FileDeclineReason::declined);
}

void SessionFiles::cancel(FileBatch* batch) {
  if (batch == nullptr || batch->finished()) return;
  if (batch != sending_ && batch != receiving_) return;
  // The state is not changed here: the batch becomes stopped when the matching update comes back
  // through follow, so files that finish first still count as done.
  link_->cancel(batch->offerId_, batch->incoming_);
}

void SessionFiles::dismiss(FileBatch* batch) {
  // A running batch cannot be dismissed, since its updates would then find no batch; cancel comes
  // first.
  if (batch == nullptr || !batch->finished()) return;
  bool cleared = false;
  if (batch == sending_) {
    setSending(nullptr);
    cleared = true;
  }
  if (batch == receiving_) {
    setReceiving(nullptr);
    cleared = true;
  }
  if (cleared) emit changed();
}

// Task and pointer are passed as parameters, which live in the coroutine's frame. As captures they
// would go with the temporary lambda at the first suspension. The guarded pointer lets the task
// finish after this object has gone, without emitting.
void SessionFiles::reportTask(QCoro::Task<std::optional<QString>> task) {
  // Fire and forget: the result, or a failure that would be lost otherwise.
  [](QCoro::Task<std::optional<QString>> running, QPointer<SessionFiles> self) -> QCoro::Task<void> {
    try {
      const std::optional<QString> result = co_await running;
      if (result && self) emit self->message(*result);
    } catch (const std::exception& e) {
      qWarning("ui: a file step failed: %s", e.what());
    } catch (...) {
      qWarning("ui: a file step failed");
    }
  }(std::move(task), QPointer<SessionFiles>(this));
}

void SessionFiles::pickAndSendFiles() { reportTask(pickAndSend()); }

void SessionFiles::acceptFiles() { reportTask(accept()); }

void SessionFiles::reveal(FileBatch* batch) {
  if (batch == nullptr || !device_) return;
  // The list is empty until a received update has filled it, so this has a use for a finished
  // incoming batch.
  device_->reveal(batch->savedPaths_);
}

}  // namespace nivor::ui
