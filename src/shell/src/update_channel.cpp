#include "nivor/shell/update_channel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include "nivor/base/log.h"
#include "nivor/shell/update_archive.h"

namespace nivor::shell {

UpdateChannel::UpdateChannel(std::unique_ptr<UpdateInstaller> installer, Preferences& preferences)
    : installer_(std::move(installer)), preferences_(preferences) {}

bool UpdateChannel::start() {
  if (started_) return true;
  if (!installer_) return false;
  QString error;
  if (!installer_->start(error)) {
    // A later call tries again.
    log::warning(("Nivor: the updater did not start: " + error).toStdString());
    return false;
  }
  started_ = true;
  return true;
}

void UpdateChannel::handle(const QString& method, const QVariant&, Responder responder) {
  if (method == QLatin1String("install")) {
    const bool started = start();
    if (started) installer_->check_interactively();
    responder.value(started);
  } else if (method == QLatin1String("prepareQuietly")) {
    if (ready_ || !start()) {
      responder.value(false);
      return;
    }
    ready_ = std::make_shared<Responder>(std::move(responder));
    installer_->prepare([this, ready = ready_](std::optional<UpdateInstaller::Install> install, const QString& error) {
      if (ready_ != ready) return;
      ready_.reset();
      if (install) {
        install_ = std::move(install);
        ready->value(true);
        return;
      }
      if (!error.isEmpty()) log::warning(("Nivor: quiet update stopped: " + error).toStdString());
      ready->value(false);
    });
  } else if (method == QLatin1String("installQuietly")) {
    if (!install_) {
      responder.value(false);
      return;
    }
    UpdateInstaller::Install install = std::move(*install_);
    install_.reset();
    // Set before the new version starts, which reads it.
    const QString hide = QStringLiteral("NivorHideAfterUpdate");
    preferences_.setValue(hide, true);
    preferences_.sync();
    const bool installed = install();
    if (!installed) {
      // This copy goes on; a later start of it must not be hidden.
      preferences_.remove(hide);
      preferences_.sync();
    }
    responder.value(installed);
  } else {
    responder.not_implemented();
  }
}

namespace {

class ArchiveInstaller final : public UpdateInstaller {
 public:
  explicit ArchiveInstaller(ArchiveInstall install) : install_(std::move(install)) {}

  bool start(QString& error) override {
    const QFileInfo folder(install_.app_folder);
    const QString path = folder.canonicalFilePath();
    // Files the package manager owns are its to replace.
    const bool packaged = path == QLatin1String("/usr") || path.startsWith(QLatin1String("/usr/"));
    // The new folder is made beside this one and renamed into its place.
    if (path.isEmpty() || packaged || !folder.isDir() || !folder.isWritable() ||
        !QFileInfo(path + "/bin").isWritable() || !QFileInfo(QFileInfo(path).path()).isWritable()) {
      error = QStringLiteral("this copy is installed where only the package manager can replace it");
      return false;
    }
    return true;
  }

  // No installer windows here: the update the banner offered is downloaded,
  // checked and installed at once, and the new version starts shown.
  void check_interactively() override {
    if (interactive_) {
      log::info("Nivor: an update is already being installed");
      return;
    }
    interactive_ = true;
    prepare([this](std::optional<Install> install, const QString& error) {
      interactive_ = false;
      if (install) {
        (*install)();
      } else {
        log::warning(("Nivor: the update did not install: " + (error.isEmpty() ? QStringLiteral("no update") : error))
                         .toStdString());
      }
    });
  }

  void prepare(std::function<void(std::optional<Install>, const QString&)> done) override {
    if (!install_.source) {
      done(std::nullopt, QStringLiteral("no update source"));
      return;
    }
    install_.source->fetch([this, done](std::optional<UpdateFile> file, const QString& error) {
      if (!file) {
        done(std::nullopt, error);
        return;
      }
      const QByteArray path = QFile::encodeName(file->path);
      const QByteArray digest = file->sha256.toLatin1();
      const QByteArray signature = file->signature.toLatin1();
      const int check = install_.check == nullptr
                            ? -1
                            : install_.check(path.constData(), file->size, digest.constData(), signature.constData());
      if (check != 0) {
        drop_download(file->path);
        done(std::nullopt, QStringLiteral("the update file failed its check (") + QString::number(check) + ')');
        return;
      }
      // Gone with the last copy of the install (used, replaced or dropped).
      auto download = std::shared_ptr<const QString>(new QString(file->path), [](const QString* path) {
        drop_download(*path);
        delete path;
      });
      done(
          [replace = install_.replace, download, folder = install_.app_folder] {
            const bool replaced = replace && replace(*download, folder);
            if (!replaced) log::error("Nivor: installing the update failed");
            return replaced;
          },
          QString());
    });
  }

 private:
  // The file, and the source's download folder when nothing else is in it.
  static void drop_download(const QString& path) {
    QFile::remove(path);
    const QFileInfo folder(QFileInfo(path).path());
    if (folder.fileName().startsWith(QLatin1String("nivor-update-"))) QDir().rmdir(folder.filePath());
  }

  ArchiveInstall install_;
  bool interactive_ = false;
};

}  // namespace

std::unique_ptr<UpdateInstaller> make_archive_installer(ArchiveInstall install) {
  return std::make_unique<ArchiveInstaller>(std::move(install));
}

ArchiveInstall::Replace archive_replace(std::function<bool(const QString& program)> relaunch) {
  return [relaunch = std::move(relaunch)](const QString& archive, const QString& app_folder) {
    QString error;
    if (install_archive(archive, app_folder, relaunch, error)) return true;
    log::error(("Nivor: the update was not installed: " + error).toStdString());
    return false;
  };
}

}  // namespace nivor::shell
