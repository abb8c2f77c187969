/*
 * Installs a new copy of the app folder from a tar archive and falls back to the old copy when the
 * new one does not start. unpack_beside fills a fresh staging folder next to the app folder and
 * checks that it holds a runnable bin/nivor; swap_in then exchanges the two names, runs the
 * caller's start function and, if that fails, exchanges them back. The staging path is the only
 * state passed between the two halves, and install_archive runs them in that order. A failure is
 * reported by a false or empty result together with a text in `error`.
 */
#include "nivor/shell/update_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "nivor/base/log.h"

namespace nivor::shell {

namespace {

// `status` is an errno value at each call here, so the text ends in a number such as "rename
// failed with 13".
QString failed(const char* step, int status) {
  return QString::fromLatin1(step) + QStringLiteral(" failed with ") + QString::number(status);
}

// The entry's path made relative and plain: none when it is absolute or
// climbs with ".."; empty for the archive's root.
std::optional<QByteArray> plain_path(const char* raw) {
  // A leading slash is tested on the raw text, because splitting would lose it: "/etc" and "etc"
  // leave the same pieces.
  if (raw == nullptr || raw[0] == '/') return std::nullopt;
  QByteArrayList kept;
  for (const QByteArray& piece : QByteArray(raw).split('/')) {
    // Doubled slashes and "." add nothing, so "./bin//nivor/" becomes "bin/nivor" and "./" becomes
    // an empty path, which unpack takes for the root.
    if (piece.isEmpty() || piece == ".") continue;
    // Even "a/../b" is refused, although it would end up inside, so no later step has to work out
    // where a path leads.
    if (piece == "..") return std::nullopt;
    kept.push_back(piece);
  }
  return kept.join('/');
}

// A link that stays where it is or goes deeper: relative, no "..". Links
// like these cannot reach outside the folder however they are chained.
bool harmless_link(const char* target) {
  if (target == nullptr || target[0] == '\0' || target[0] == '/') return false;
  // "lib/../x" is refused too: if "lib" is itself a link, the ".." starts from wherever that link
  // points.
  for (const QByteArray& piece : QByteArray(target).split('/')) {
    if (piece == "..") return false;
  }
  return true;
}

// Separate deleters, because libarchive frees read and write handles with different functions.
// They make each early return in unpack release both handles.
struct ReadArchive {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchive {
  void operator()(archive* a) const { archive_write_free(a); }
};

QString archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text == nullptr ? QStringLiteral("unknown") : QString::fromLocal8Bit(text);
}

// Unpacks `archive` into the empty folder `into`.
bool unpack(const QString& archive_path, const QByteArray& into, QString& error) {
  // Entries are read through `in` and recreated on disk through `out`. On failure the files
  // already written stay in `into`; the caller removes the folder.
  std::unique_ptr<archive, ReadArchive> in(archive_read_new());
  std::unique_ptr<archive, WriteArchive> out(archive_write_disk_new());
  if (!in || !out) {
    error = QStringLiteral("the archive reader could not be made");
    return false;
  }
  // Only tar is enabled, plain or gzipped. Any other format or compression ends in one of the read
  // errors below.
  archive_read_support_filter_gzip(in.get());
  archive_read_support_filter_none(in.get());
  archive_read_support_format_tar(in.get());
  // Paths are checked below as well; these keep writes from passing
  // through a link made by an earlier entry.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(in.get(), QFile::encodeName(archive_path).constData(), 64 * 1024) != ARCHIVE_OK) {
    error = QStringLiteral("the archive cannot be read: ") + archive_text(in.get());
    return false;
  }
  std::uint64_t unpacked = 0;
  int entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(in.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) {
      error = QStringLiteral("the archive is damaged: ") + archive_text(in.get());
      return false;
    }
    // Counted before any check, so the root entry and entries that are refused later count as
    // well. Exactly kMaxArchiveEntries entries still pass; the next one fails.
    if (++entries > kMaxArchiveEntries) {
      error = QStringLiteral("the archive holds too many entries");
      return false;
    }
    const char* raw = archive_entry_pathname(entry);
    const std::optional<QByteArray> path = plain_path(raw);
    if (!path) {
      error = QStringLiteral("the archive names a path outside its folder: ") + QString::fromLocal8Bit(raw ? raw : "");
      return false;
    }
    const mode_t type = archive_entry_filetype(entry);
    // Hard links need their own test, ahead of the one on the type: a tar entry for one can carry
    // the type of a regular file and would pass there.
    if (archive_entry_hardlink(entry) != nullptr) {
      error = QStringLiteral("the archive holds a hard link: ") + QString::fromLocal8Bit(*path);
      return false;
    }
    if (type == AE_IFLNK && !harmless_link(archive_entry_symlink(entry))) {
      error = QStringLiteral("the archive holds a link that leads out: ") + QString::fromLocal8Bit(*path);
      return false;
    }
    // What remains to refuse are devices, pipes and sockets; only files, folders and links get
    // through.
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      error = QStringLiteral("the archive holds a special file: ") + QString::fromLocal8Bit(*path);
      return false;
    }
    if (path->isEmpty()) continue;  // the root itself
    const la_int64_t size = archive_entry_size(entry);
    // The room left is compared instead of the sum, so a huge stated size cannot overflow an
    // addition. `unpacked` never exceeds the limit here, because the loop below returns as soon as
    // it does. With a limit of 100 and 70 used, 30 passes and 31 fails.
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxUnpackedBytes - unpacked) {
      error = QStringLiteral("the archive unpacks to too much");
      return false;
    }
    // Owner-writable, never set-id or writable by others.
    const mode_t perm = archive_entry_perm(entry);
    // 04777 becomes 0755 and a read-only file of 0444 becomes 0644. A folder keeps at least 0700
    // for the owner, without which its contents could not be removed again.
    archive_entry_set_perm(entry, (perm & 0755) | (type == AE_IFDIR ? 0700 : 0600));
    // The entry is given its full path under `into`; a relative one would be unpacked into the
    // process's working directory.
    archive_entry_set_pathname(entry, (into + '/' + *path).constData());
    // ARCHIVE_WARN counts as failure as well, so an entry that was only partly restored stops the
    // install.
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      error = QStringLiteral("unpacking ") + QString::fromLocal8Bit(*path) + QStringLiteral(" failed: ") +
              archive_text(out.get());
      return false;
    }
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int read = archive_read_data_block(in.get(), &block, &length, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK) {
        error = QStringLiteral("the archive is damaged: ") + archive_text(in.get());
        return false;
      }
      // The bytes that really arrive are counted, as the size in the header is only a statement
      // checked beforehand.
      unpacked += length;
      if (unpacked > kMaxUnpackedBytes) {
        error = QStringLiteral("the archive unpacks to too much");
        return false;
      }
      if (archive_write_data_block(out.get(), block, length, offset) != ARCHIVE_OK) {
        error = QStringLiteral("unpacking ") + QString::fromLocal8Bit(*path) + QStringLiteral(" failed: ") +
                archive_text(out.get());
        return false;
      }
    }
    // Finishing the entry sets its mode and times and can fail even after all data was written, so
    // the result is checked.
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      error = QStringLiteral("unpacking ") + QString::fromLocal8Bit(*path) + QStringLiteral(" failed: ") +
              archive_text(out.get());
      return false;
    }
  }
  // libarchive puts off the modes and times of folders until the close. Closing here, not in the
  // deleter, lets a failure be reported.
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    error = QStringLiteral("unpacking failed: ") + archive_text(out.get());
    return false;
  }
  return true;
}

// Exchanges the two folders' names in one step where the file system can,
// else by two renames (`a` first moved to `spare`).
bool swap(const QByteArray& a, const QByteArray& b, const QByteArray& spare, QString& error) {
  // RENAME_EXCHANGE needs both names to exist and leaves no moment at which `a` is missing.
  if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0) return true;
  // EINVAL means the file system does not know the flag, ENOSYS that the kernel lacks the call.
  // Other errors, such as missing rights, are reported and no plain rename is tried.
  if (errno != EINVAL && errno != ENOSYS) {
    error = failed("renameat2", errno);
    return false;
  }
  // From here until the second rename succeeds there is no folder at `a`. If that rename fails,
  // the old folder is moved back to its name.
  if (::rename(a.constData(), spare.constData()) != 0) {
    error = failed("rename", errno);
    return false;
  }
  if (::rename(b.constData(), a.constData()) != 0) {
    error = failed("rename", errno);
    ::rename(spare.constData(), a.constData());
    return false;
  }
  if (::rename(spare.constData(), b.constData()) != 0) {
    // The new folder is in place; the old one stays under the spare name.
    log::warning("Nivor: the old app folder stays at " + spare.toStdString());
  }
  return true;
}

}  // namespace

// Returns the staging folder, which then belongs to the caller: swap_in uses it up, and a caller
// that does not go on must delete it. On failure the result is empty and a staging folder already
// made is removed.
QString unpack_beside(const QString& archive, const QString& app_folder, QString& error) {
  // Links are resolved first, so the real folder gets replaced and not a link to it, and "beside"
  // means beside the real one.
  const QString folder = QFileInfo(app_folder).canonicalFilePath();
  if (folder.isEmpty() || folder == QLatin1String("/") || !QFileInfo(folder).isDir()) {
    error = QStringLiteral("the app folder is missing");
    return {};
  }
  // Beside the app folder, so the swap is a rename within one file system.
  const QFileInfo info(folder);
  // For /opt/nivor the work folder is /opt/.nivor.update- plus six random characters. The leading
  // dot hides it, which is why the listing below asks for hidden folders. The pattern also matches
  // the ".old" spare of swap_in.
  const QString work_prefix = QStringLiteral(".") + info.fileName() + QStringLiteral(".update-");
  // Work folders an earlier install left when it was cut short.
  for (const QFileInfo& stale :
       QDir(info.path()).entryInfoList({work_prefix + '*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
    // A link with a matching name is left alone, so nothing is deleted through it.
    if (!stale.isSymLink()) QDir(stale.filePath()).removeRecursively();
  }
  // mkdtemp replaces the six X in place, so it needs this writable buffer, which holds the real
  // name afterwards. The folder is made with mode 0700.
  QByteArray staging = QFile::encodeName(info.path() + '/' + work_prefix + QStringLiteral("XXXXXX"));
  if (::mkdtemp(staging.data()) == nullptr) {
    error = failed("mkdtemp", errno);
    return {};
  }
  const QString unpacked = QFile::decodeName(staging);
  if (!unpack(archive, staging, error)) {
    QDir(unpacked).removeRecursively();
    return {};
  }
  struct stat program {};
  // lstat does not follow links, so bin/nivor must itself be a regular file. unpack adds no
  // execute bit: a program stored as 0644 stays that way and is refused here.
  if (::lstat((staging + "/bin/nivor").constData(), &program) != 0 || !S_ISREG(program.st_mode) ||
      (program.st_mode & S_IXUSR) == 0) {
    QDir(unpacked).removeRecursively();
    error = QStringLiteral("the archive holds no bin/nivor");
    return {};
  }
  return unpacked;
}

// Takes over the folder `unpacked` and removes whatever it holds on return: the new files after a
// failure, the old ones after success. It is kept only when the old version could not be put back,
// since it may then hold the only copy of it.
bool swap_in(const QString& unpacked, const QString& app_folder,
             const std::function<bool(const QString& program)>& start, QString& error) {
  const QByteArray staging = QFile::encodeName(unpacked);
  const auto drop = [&unpacked] { QDir(unpacked).removeRecursively(); };
  const QString folder = QFileInfo(app_folder).canonicalFilePath();
  const QByteArray target = QFile::encodeName(folder);
  // The old folder's mode is carried over, as mkdtemp left the staging folder at 0700 and other
  // users could not enter it. A mode of 0775 becomes 0755.
  struct stat old_info {};
  if (folder.isEmpty() || ::stat(target.constData(), &old_info) != 0 || !S_ISDIR(old_info.st_mode)) {
    drop();
    error = QStringLiteral("the app folder is missing");
    return false;
  }
  ::chmod(staging.constData(), old_info.st_mode & 0755);
  // A name next to the staging folder, used only when swap has to go by way of two renames.
  const QByteArray spare = staging + ".old";
  if (!swap(target, staging, spare, error)) {
    drop();
    return false;
  }
  // `staging` now holds the old files.
  if (!start(folder + QStringLiteral("/bin/nivor"))) {
    QString why;
    // The same exchange again restores both names. `why` is kept apart so that the message can say
    // both that the start failed and why the way back did.
    if (!swap(target, staging, spare, why)) {
      error = QStringLiteral("the new version did not start, and the old one could not be put back: ") + why;
      return false;
    }
    drop();
    error = QStringLiteral("the new version did not start");
    return false;
  }
  // The old version is deleted only now, after `start` has reported success.
  drop();
  return true;
}

bool install_archive(const QString& archive, const QString& app_folder,
                     const std::function<bool(const QString& program)>& start, QString& error) {
  const QString unpacked = unpack_beside(archive, app_folder, error);
  return !unpacked.isEmpty() && swap_in(unpacked, app_folder, start, error);
}

}  // namespace nivor::shell
