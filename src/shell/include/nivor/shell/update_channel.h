#pragma once

// "nivor/update": an interactive update, and a quiet one that downloads in
// the background, says when it is ready and installs on request, after
// which the new version starts hidden ("NivorHideAfterUpdate"). The
// platform's installer does the work; on Linux that is a download of the
// feed's archive, checked by the core and unpacked in place of the app
// folder. GUI thread only.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "nivor/shell/channels.h"
#include "nivor/shell/plugins.h"

namespace nivor::shell {

class UpdateInstaller {
 public:
  // True when the new version was installed and started (this copy then
  // ends); false when nothing changed.
  using Install = std::function<bool()>;
  virtual ~UpdateInstaller() = default;
  // Whether updates can be installed here; `error` says why not.
  virtual bool start(QString& error) = 0;
  // The installer's own interactive update; `done(true)` once it started
  // (here: the new version was installed and starts), `done(false)` when it
  // did not. Exactly one `done` per call.
  virtual void check_interactively(std::function<void(bool started)> done) = 0;
  // Downloads and checks an update in the background; `done` gets what
  // installs it at once (which ends this copy), or none with an error (empty
  // when there simply was no update). Exactly one `done` per call.
  virtual void prepare(std::function<void(std::optional<Install>, const QString& error)> done) = 0;
};

class UpdateChannel {
 public:
  // `preferences` keeps "NivorHideAfterUpdate" for the new version.
  UpdateChannel(std::unique_ptr<UpdateInstaller> installer, Preferences& preferences);
  void handle(const QString& method, const QVariant& arguments, Responder responder);

 private:
  bool start();

  std::unique_ptr<UpdateInstaller> installer_;
  Preferences& preferences_;
  bool started_ = false;
  std::shared_ptr<Responder> ready_;        // the waiting "prepareQuietly"
  std::optional<UpdateInstaller::Install> install_;
};

// The feed's "linux" entry, downloaded to `path`.
struct UpdateFile {
  QString path;
  std::uint64_t size = 0;
  QString sha256;
  QString signature;
};

// Fetches the newest update file; none with an error (empty: no update).
class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  virtual void fetch(std::function<void(std::optional<UpdateFile>, const QString& error)> done) = 0;
};

// The core's check of an update file (nivor_update_check_file): 0 genuine.
using UpdateFileCheck = int (*)(const char* path, std::uint64_t size, const char* sha256_hex,
                                const char* signature_base64) noexcept;
// The same, possibly bound to a key other than the built-in one.
using UpdateCheck = std::function<int(const char* path, std::uint64_t size, const char* sha256_hex,
                                      const char* signature_base64)>;

// Installs a checked archive over an install of this program that its user
// owns (a folder of its own, the program in its bin/); a package-managed
// install, or one the user cannot write, refuses to start. The check and the
// unpacking run on a thread of their own, so "prepareQuietly" answers true
// only for an update that is ready to be swapped in.
struct ArchiveInstall {
  QString app_folder;                        // holds bin/nivor
  std::unique_ptr<UpdateSource> source;      // may be null: nothing to fetch
  UpdateCheck check;                         // empty: nothing passes
  // Readies a checked archive for `replace`: the path `replace` is given
  // (a folder, removed when it is not used), or empty with `error`. Empty:
  // `replace` gets the archive itself.
  using Unpack = std::function<QString(const QString& archive, const QString& app_folder, QString& error)>;
  Unpack unpack;
  // Puts what `unpack` made in place of the folder and relaunches; false
  // when it did not (the old files stay).
  using Replace = std::function<bool(const QString& unpacked, const QString& app_folder)>;
  Replace replace;
};
std::unique_ptr<UpdateInstaller> make_archive_installer(ArchiveInstall install);

// The real steps: unpack_beside, and swap_in whose new program `relaunch`
// starts (and which ends this copy when it returns true).
ArchiveInstall::Unpack archive_unpack();
ArchiveInstall::Replace archive_replace(std::function<bool(const QString& program)> relaunch);

}  // namespace nivor::shell
