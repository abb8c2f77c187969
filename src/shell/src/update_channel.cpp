#include "nivor/shell/update_channel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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
    if (!start()) {
      responder.value(false);
      return;
    }
    // Answered when the update has started or failed, so that a failed
    // download or check reaches the banner as "did not start".
    auto waiting = std::make_shared<Responder>(std::move(responder));
    installer_->check_interactively([waiting](bool started) { waiting->value(started); });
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
  // checked and installed at once, and the new version starts shown. A
  // request while one runs gets that one's outcome.
  void check_interactively(std::function<void(bool)> done) override {
    interactive_.push_back(std::move(done));
    if (interactive_.size() > 1) {
      log::info("Nivor: an update is already being installed");
      return;
    }
    prepare([this](std::optional<Install> install, const QString& error) {
      const bool installed = install && (*install)();
      if (!install) {
        log::warning(("Nivor: the update did not install: " + (error.isEmpty() ? QStringLiteral("no update") : error))
                         .toStdString());
      }
      for (const auto& waiting : std::exchange(interactive_, {})) waiting(installed);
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
      // Gone with the last copy of the install (used, replaced or dropped).
      auto download = std::shared_ptr<const QString>(new QString(file->path), [](const QString* path) {
        drop_download(*path);
        delete path;
      });
      try {
        std::thread(ready, Job{alive_, *file, std::move(download), install_.check, install_.unpack, install_.replace,
                               install_.app_folder, done})
            .detach();
      } catch (const std::system_error& e) {
        done(std::nullopt, QStringLiteral("starting a thread failed: ") + QString::fromLocal8Bit(e.what()));
      }
    });
  }

 private:
  struct Job {
    std::weak_ptr<int> alive;
    UpdateFile file;
    std::shared_ptr<const QString> download;
    UpdateCheck check;
    ArchiveInstall::Unpack unpack;
    ArchiveInstall::Replace replace;
    QString app_folder;
    std::function<void(std::optional<Install>, const QString&)> done;
  };

  // Off the GUI thread: the core's check (it reads the whole file) and the
  // unpacking; the answer goes back to the GUI thread.
  static void ready(Job job) {
    const QByteArray path = QFile::encodeName(job.file.path);
    const QByteArray digest = job.file.sha256.toLatin1();
    const QByteArray signature = job.file.signature.toLatin1();
    const int check =
        job.check == nullptr ? -1 : job.check(path.constData(), job.file.size, digest.constData(), signature.constData());
    QString error;
    QString unpacked;
    if (check != 0) {
      error = QStringLiteral("the update file failed its check (") + QString::number(check) + ')';
    } else if (job.unpack) {
      unpacked = job.unpack(*job.download, job.app_folder, error);
    } else {
      unpacked = *job.download;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [held = std::move(job), unpacked, error]() mutable {
          // Taken out of the call: the call's last holder may be the sending
          // thread, which would drop the download there at some later time.
          Job job = std::move(held);
          // A folder the install owns, removed when it is not used.
          std::shared_ptr<const QString> prepared;
          if (!unpacked.isEmpty()) {
            const bool folder = static_cast<bool>(job.unpack);
            prepared = std::shared_ptr<const QString>(new QString(unpacked), [folder](const QString* p) {
              if (folder && QFileInfo(*p).isDir() && !QFileInfo(*p).isSymLink()) QDir(*p).removeRecursively();
              delete p;
            });
          }
          if (job.alive.expired()) return;
          if (!prepared) {
            job.done(std::nullopt, error.isEmpty() ? QStringLiteral("the update could not be readied") : error);
            return;
          }
          job.done(
              [replace = std::move(job.replace), prepared, download = job.download, folder = job.app_folder] {
                const bool replaced = replace && replace(*prepared, folder);
                if (!replaced) log::error("Nivor: installing the update failed");
                return replaced;
              },
              QString());
        },
        Qt::QueuedConnection);
  }

  // The file, and the source's download folder when nothing else is in it.
  static void drop_download(const QString& path) {
    QFile::remove(path);
    const QFileInfo folder(QFileInfo(path).path());
    if (folder.fileName().startsWith(QLatin1String("nivor-update-"))) QDir().rmdir(folder.filePath());
  }

  ArchiveInstall install_;
  // Waiting for the interactive update that runs.
  std::vector<std::function<void(bool)>> interactive_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace

std::unique_ptr<UpdateInstaller> make_archive_installer(ArchiveInstall install) {
  return std::make_unique<ArchiveInstaller>(std::move(install));
}

ArchiveInstall::Unpack archive_unpack() { return &unpack_beside; }

ArchiveInstall::Replace archive_replace(std::function<bool(const QString& program)> relaunch) {
  return [relaunch = std::move(relaunch)](const QString& unpacked, const QString& app_folder) {
    QString error;
    if (swap_in(unpacked, app_folder, relaunch, error)) return true;
    log::error(("Nivor: the update was not installed: " + error).toStdString());
    return false;
  };
}

}  // namespace nivor::shell
