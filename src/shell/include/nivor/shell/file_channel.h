#pragma once

// "nivor/files": picking files to send, file drops on the window, and
// showing received files in the file manager. Files go to the UI program as
// {"name", "path", "size"} records of regular files only. GUI thread only.

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include "nivor/shell/channels.h"

class QEvent;
class QWindow;

namespace nivor::shell {

class NativeTexts;

// The platform's open dialog.
class FilePicker {
 public:
  virtual ~FilePicker() = default;
  struct Request {
    QString prompt;   // the accepting button
    QString message;  // the dialog's title
    bool one_file = false;
    // Name filters such as "Pictures (*.png *.jpg)"; none: every file.
    QStringList filters;
  };
  // Shows a dialog for existing files over `parent`; `done` gets the chosen
  // paths, or none when cancelled. One at a time: false (and no `done`)
  // while a dialog is open.
  virtual bool pick(QWindow* parent, const Request& request,
                    std::function<void(std::optional<QStringList>)> done) = 0;
};
std::unique_ptr<FilePicker> make_dialog_picker();

// Shows files in the file manager.
class FileRevealer {
 public:
  virtual ~FileRevealer() = default;
  // Empty: opens the user's Downloads folder.
  virtual void reveal(const QStringList& paths) = 0;
};
// org.freedesktop.FileManager1.ShowItems on `bus`; when that fails, the
// first file's folder opens through `open_folder` (the desktop's handler
// unless given).
std::unique_ptr<FileRevealer> make_file_manager_revealer(QDBusConnection bus,
                                                         std::function<void(const QUrl&)> open_folder = {});

// The records of the regular files among `urls` (local files only), in order.
QVariantList describe_files(const QList<QUrl>& urls);

// Paths of "reveal" beyond this many are dropped.
inline constexpr qsizetype kMaxRevealPaths = 256;

class FileChannel : public QObject {
  Q_OBJECT

 public:
  FileChannel(ChannelHub& hub, QWindow& window, const NativeTexts& texts, std::unique_ptr<FilePicker> picker,
              std::unique_ptr<FileRevealer> revealer);

  void handle(const QString& method, const QVariant& arguments, Responder responder);
  // The window's drag and drop events; true when one was handled here.
  bool drop_event(QEvent* event);
  bool accepting() const { return accepting_; }

 private:
  void send(const QString& method, const QVariant& value);

  ChannelHub& hub_;
  QPointer<QWindow> window_;
  const NativeTexts& texts_;
  std::unique_ptr<FilePicker> picker_;
  std::unique_ptr<FileRevealer> revealer_;
  bool accepting_ = false;
  bool dragging_ = false;
};

}  // namespace nivor::shell
