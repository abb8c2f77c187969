/*
 * Lets the user pick files in a dialog and shows given files in the desktop's file manager. The
 * picker returns at once and answers later from the dialog's signals, one dialog at a time. The
 * revealer asks the file manager over D-Bus and opens a plain folder when that call fails or there
 * are no files to show.
 */
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QWindow>

#include "dbus_call.h"
#include "nivor/base/log.h"
#include "nivor/shell/file_channel.h"

namespace nivor::shell {

namespace {

class DialogPicker final : public FilePicker {
 public:
  // Deleting a dialog that is still open raises its destroyed signal, so a waiting `done` is
  // called with nullopt from inside this destructor.
  ~DialogPicker() override { delete dialog_.data(); }

  bool pick(QWindow* parent, const Request& request, std::function<void(std::optional<QStringList>)> done) override {
    // On false `done` is never called. The pointer clears itself only once the dialog is deleted,
    // so a pick made from inside the answer to the last one is refused too.
    if (dialog_) return false;
    // The platform theme's own dialog where there is one (the portal's, GTK's).
    auto* dialog = new QFileDialog(nullptr, request.message);
    dialog_ = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(request.one_file ? QFileDialog::ExistingFile : QFileDialog::ExistingFiles);
    if (!request.filters.isEmpty()) dialog->setNameFilters(request.filters);
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
    dialog->setWindowModality(Qt::ApplicationModal);
    // Forces the native window into being; without it windowHandle() may still be null and the
    // dialog would not be tied to its parent.
    dialog->winId();
    if (parent != nullptr && dialog->windowHandle() != nullptr) dialog->windowHandle()->setTransientParent(parent);
    // Both signals below share this one callback. Whichever comes first empties it, so an accepted
    // dialog does not answer again with nullopt when it is deleted.
    auto shared = std::make_shared<std::function<void(std::optional<QStringList>)>>(std::move(done));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, shared](int result) {
      auto answer = std::exchange(*shared, nullptr);
      if (!answer) return;
      if (result == QDialog::Accepted) {
        answer(dialog->selectedFiles());
      } else {
        answer(std::nullopt);
      }
    });
    // A dialog that goes without finishing still answers.
    QObject::connect(dialog, &QObject::destroyed, [shared] {
      if (auto answer = std::exchange(*shared, nullptr)) answer(std::nullopt);
    });
    dialog->open();
    return true;
  }

 private:
  QPointer<QFileDialog> dialog_;
};

class FileManagerRevealer final : public FileRevealer {
 public:
  FileManagerRevealer(QDBusConnection bus, std::function<void(const QUrl&)> open_folder)
      : bus_(std::move(bus)), open_folder_(std::move(open_folder)) {
    if (!open_folder_) open_folder_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  }

  void reveal(const QStringList& paths) override {
    if (paths.isEmpty()) {
      const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
      open_folder_(QUrl::fromLocalFile(downloads.isEmpty() ? QDir::homePath() : downloads));
      return;
    }
    QStringList uris;
    for (const QString& path : paths) uris.push_back(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // The fallback opens one folder only, that of the first path, even when the files lie in
    // several.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(paths.first()).absolutePath());
    bounded_call(bus_, call, &context_, [open = open_folder_, folder](const QDBusMessage& reply) {
      if (reply.type() == QDBusMessage::ReplyMessage) return;
      log::info(("Nivor: no file manager to show the files (" + reply.errorMessage() + "); opening their folder")
                    .toStdString());
      open(folder);
    });
  }

 private:
  QDBusConnection bus_;
  std::function<void(const QUrl&)> open_folder_;
  QObject context_;
};

}  // namespace

std::unique_ptr<FilePicker> make_dialog_picker() { return std::make_unique<DialogPicker>(); }

std::unique_ptr<FileRevealer> make_file_manager_revealer(QDBusConnection bus,
                                                         std::function<void(const QUrl&)> open_folder) {
  return std::make_unique<FileManagerRevealer>(std::move(bus), std::move(open_folder));
}

}  // namespace nivor::shell
