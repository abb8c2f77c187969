/*
 * Connects the UI with files on this computer: the pick dialog, showing files in the file manager,
 * and drag and drop on the window. Calls from the UI arrive in handle(); window events go through
 * drop_event(), which reports back over the hub with "dragging" and "dropped". Picked and dropped
 * files are both described by describe_files, so the UI gets the same records either way. Drops
 * are taken only while the UI has switched them on with acceptDrops.
 */
#include "nivor/shell/file_channel.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QWindow>

#include "nivor/shell/native_texts.h"

namespace nivor::shell {

namespace {

const QString kChannel = QStringLiteral("nivor/files");
// The picture files a profile photo is picked from (names may be upper case).
const QString kPhotoPatterns =
    QStringLiteral("*.png *.jpg *.jpeg *.gif *.bmp *.webp *.PNG *.JPG *.JPEG *.GIF *.BMP *.WEBP");

QList<QUrl> local_files(const QMimeData* data) {
  QList<QUrl> out;
  if (data == nullptr || !data->hasUrls()) return out;
  for (const QUrl& url : data->urls()) {
    // Web addresses and other non-file URLs in the same drag are left out, so a mixed drag still
    // counts if it holds one local file.
    if (url.isLocalFile()) out.push_back(url);
  }
  return out;
}

}  // namespace

// The result can be shorter than the input, or empty: whatever is not an existing file is skipped
// without an error.
QVariantList describe_files(const QList<QUrl>& urls) {
  QVariantList records;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const QFileInfo info(url.toLocalFile());
    // Follows links: a link to nothing or to a folder is not a file.
    if (!info.isFile()) continue;
    records.push_back(QVariantMap{{QStringLiteral("name"), info.fileName()},
                                  {QStringLiteral("path"), info.absoluteFilePath()},
                                  {QStringLiteral("size"), qint64{info.size()}}});
  }
  return records;
}

FileChannel::FileChannel(ChannelHub& hub, QWindow& window, const NativeTexts& texts,
                         std::unique_ptr<FilePicker> picker, std::unique_ptr<FileRevealer> revealer)
    : hub_(hub), window_(&window), texts_(texts), picker_(std::move(picker)), revealer_(std::move(revealer)) {}

void FileChannel::handle(const QString& method, const QVariant& arguments, Responder responder) {
  const QVariantMap map = arguments.toMap();
  if (method == QLatin1String("pick")) {
    if (!window_ || !picker_) {
      // Without a window or a picker the UI gets the same empty answer as for a cancelled dialog.
      responder.value();
      return;
    }
    if (window_->isVisible()) {
      window_->raise();
      window_->requestActivate();
    }
    // Shared between the dialog's callback and the fallback below, as either may have to answer.
    auto shared = std::make_shared<Responder>(std::move(responder));
    // The third field is false for the general dialog and true for the photo one, which also gets
    // a name filter.
    FilePicker::Request request{texts_.get(QStringLiteral("filePanelPrompt")),
                                texts_.get(QStringLiteral("filePanelMessage")), false, {}};
    if (map.value(QStringLiteral("kind")).toString() == QLatin1String("photo")) {
      request = {texts_.get(QStringLiteral("photoPanelPrompt")), texts_.get(QStringLiteral("photoPanelMessage")), true,
                 {texts_.get(QStringLiteral("photoPanelFilter")) + QStringLiteral(" (") + kPhotoPatterns +
                  QLatin1Char(')')}};
    }
    const bool shown = picker_->pick(window_, request, [shared](std::optional<QStringList> paths) {
      // No paths means that nothing was chosen and is answered with null, which differs from an
      // empty list of records.
      if (!paths) {
        shared->value();
        return;
      }
      QList<QUrl> urls;
      for (const QString& path : *paths) urls.push_back(QUrl::fromLocalFile(path));
      shared->value(describe_files(urls));
    });
    if (!shown) shared->value();  // a dialog is already open: it stays
  } else if (method == QLatin1String("acceptDrops")) {
    const QVariant on = map.value(QStringLiteral("on"));
    // Only a real boolean true turns drops on; a missing value, a number or a text turns them off.
    accepting_ = on.metaType().id() == QMetaType::Bool && on.toBool();
    responder.value();
  } else if (method == QLatin1String("reveal")) {
    QStringList paths;
    const QVariant given = map.value(QStringLiteral("paths"));
    if (given.metaType().id() == QMetaType::QVariantList) {
      for (const QVariant& path : given.toList()) {
        // The limit counts accepted paths only; entries that are not strings or not absolute are
        // skipped and use up no place.
        if (paths.size() >= kMaxRevealPaths) break;
        if (path.metaType().id() == QMetaType::QString && QFileInfo(path.toString()).isAbsolute()) {
          paths.push_back(path.toString());
        }
      }
    }
    // Called even when no path was left over, so the revealer has to cope with an empty list.
    if (revealer_) revealer_->reveal(paths);
    responder.value();
  } else if (method == QLatin1String("close") || method == QLatin1String("forget")) {
    // Both are accepted without doing anything, so the UI does not get "not implemented" for them.
    responder.value();
  } else {
    responder.not_implemented();
  }
}

// True means the event was a drag or drop and is finished, even when it was turned down; false
// leaves other events to the window.
bool FileChannel::drop_event(QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // The cast fits both cases, since QDragEnterEvent derives from QDragMoveEvent.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!accepting_ || local_files(drag->mimeData()).isEmpty()) {
        drag->ignore();
        return true;
      }
      drag->setDropAction(Qt::CopyAction);
      drag->accept();
      // Move events come in streams; the flag lets only the first accepted one of a drag be
      // reported.
      if (!dragging_) {
        dragging_ = true;
        send(QStringLiteral("dragging"), true);
      }
      return true;
    }
    case QEvent::DragLeave:
      if (dragging_) {
        dragging_ = false;
        send(QStringLiteral("dragging"), false);
      }
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QList<QUrl> urls = local_files(drop->mimeData());
      if (!accepting_ || urls.isEmpty()) {
        // A refused drop still ends the drag, so the UI is told if it had been shown one.
        if (std::exchange(dragging_, false)) send(QStringLiteral("dragging"), false);
        drop->ignore();
        return true;
      }
      dragging_ = false;
      // The end of the drag is sent before the files. The hub posts calls in order, so the UI
      // leaves its drag state first.
      send(QStringLiteral("dragging"), false);
      // This list can be empty although the drop was accepted, for instance when only folders were
      // dropped.
      send(QStringLiteral("dropped"), describe_files(urls));
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      return true;
    }
    default:
      return false;
  }
}

// Sent without a callback, so a missing UI handler goes unnoticed here.
void FileChannel::send(const QString& method, const QVariant& value) { hub_.call(End::host, kChannel, method, value); }

}  // namespace nivor::shell
