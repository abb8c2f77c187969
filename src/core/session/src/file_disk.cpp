/*
 * Does the disk work of file transfers: opens files to send, stores received ones, checks free
 * space and translates refusals. A received file is written under a partial name and gets its
 * final name only when finish(true) succeeds. SaveTo carries that last step as a finisher, which
 * runs once: through finish(), or as a failure when the object is destroyed or assigned over.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "nivor/base/utf8.h"
#include "nivor/session/files.h"
#include "partial_record.h"

namespace nivor::session::files {
namespace {

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Paths go to the user as text: bytes that are not UTF-8 become U+FFFD.
std::string display_text(const std::string& path) {
  if (is_utf8(path)) return path;
  std::string out;
  for (std::size_t i = 0; i < path.size();) {
    std::size_t len = 1;
    const auto b = static_cast<unsigned char>(path[i]);
    // The lead byte gives the length of the sequence, for example 0xC3 for 2 bytes and 0xE2 for 3.
    if (b >= 0xF0) {
      len = 4;
    } else if (b >= 0xE0) {
      len = 3;
    } else if (b >= 0xC0) {
      len = 2;
    }
    // Only one byte is replaced before trying again at the next, so valid text after a bad byte
    // survives: 'a', 0xFF, 'b' becomes 'a', U+FFFD, 'b'.
    if (b >= 0x80 && (i + len > path.size() || !is_utf8(std::string_view(path).substr(i, len)))) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(path, i, len);
      i += len;
    }
  }
  return out;
}

void set_quarantine(int fd) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string value = quarantine_value(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  // A file system without extended attributes keeps the file unmarked.
  (void)::fsetxattr(fd, kQuarantineAttribute, value.data(), value.size(), 0);
}

}  // namespace

boost::asio::thread_pool& blocking_pool() {
  // Created on the first call and shared by all callers, so at most four blocking jobs run at once
  // and the rest queue.
  static boost::asio::thread_pool pool(4);
  return pool;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far has to be closed first, or it would leak.
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, IoError> UniqueFd::close() {
  if (fd_ < 0) return {};
  // Ownership is given up before the call, so a failed close is not repeated on a number that may
  // already be in use again. Linux frees the descriptor even on EINTR, which is why that counts as
  // success.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::from_errno("close", errno));
  return {};
}

std::expected<SendFile, IoError> SendFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno("open", errno));
  SendFile file;
  // Owned from here on, so the error return below closes it.
  file.file = std::make_shared<UniqueFd>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno("fstat", errno));
  file.size = static_cast<std::uint64_t>(st.st_size);
  const std::size_t slash = path.rfind('/');
  // "/tmp/a.txt" gives "a.txt"; a path without a slash is used whole.
  file.name = slash == std::string::npos ? path : path.substr(slash + 1);
  return file;
}

SaveTo& SaveTo::operator=(SaveTo&& other) noexcept {
  if (this != &other) {
    if (finisher_) (void)finish(false);
    file_ = std::move(other.file_);
    finisher_ = std::move(other.finisher_);
  }
  return *this;
}

SaveTo::~SaveTo() {
  // A destination never completed leaves no partial file behind.
  if (finisher_) (void)finish(false);
}

std::expected<std::optional<std::string>, IoError> SaveTo::finish(bool ok) {
  // Closed before the rename because some file systems report a write error only now. With ok set,
  // such an error turns the result into a failure and the partial file is removed.
  auto closed = file_.close();
  Finisher finisher = std::move(finisher_);
  // A moved-from std::function has an unspecified state; clearing it keeps the destructor from
  // running the finisher again.
  finisher_ = nullptr;
  if (!closed && ok) {
    if (finisher) (void)finisher(false);
    return std::unexpected(closed.error());
  }
  if (!finisher) return std::optional<std::string>();
  return finisher(ok);
}

std::expected<SaveTo, IoError> SaveTo::in_folder(const std::string& folder, std::string_view name) {
  const std::string clean = shorten_name(clean_file_name(name), kStoredNameBytes);
  const std::string partial_name = clean + std::string(kPartSuffix);
  std::string partial;
  int fd = -1;
  // O_EXCL makes the open fail with EEXIST when the name is taken, and only then is the next
  // number tried; any other error would repeat, so it ends the search.
  for (std::uint32_t n = 0; n < kNumberedTries; ++n) {
    partial = join(folder, numbered_name(partial_name, n));
    fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    if (errno != EEXIST) return std::unexpected(IoError::from_errno("open", errno));
  }
  if (fd < 0) return std::unexpected(IoError(IoErrorKind::already_exists));
  set_quarantine(fd);
  partial_record::note_made(partial, fd);

  // Captures copies, since it runs long after in_folder has returned. An empty optional means that
  // the file was given up as asked, a path that it was stored.
  Finisher finisher = [folder, partial, clean](bool ok) -> std::expected<std::optional<std::string>, IoError> {
    const auto remove_partial = [&] {
      ::unlink(partial.c_str());
      partial_record::note_gone(partial);
    };
    if (!ok) {
      remove_partial();
      return std::optional<std::string>();
    }
    // Numbering starts again from 0, so the final number does not depend on the one the partial
    // name got.
    for (std::uint32_t n = 0; n < kNumberedTries; ++n) {
      const std::string final_path = join(folder, numbered_name(clean, n));
      // Never replaces: a name taken meanwhile moves on to the next number.
      if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) {
        partial_record::note_gone(partial);
        return std::optional<std::string>(display_text(final_path));
      }
      if (errno != EEXIST) {
        // Saved first because the unlink in remove_partial may overwrite errno.
        const int err = errno;
        remove_partial();
        return std::unexpected(IoError::from_errno("rename", err));
      }
    }
    remove_partial();
    return std::unexpected(IoError(IoErrorKind::already_exists));
  };
  return SaveTo(UniqueFd(fd), std::move(finisher));
}

std::optional<DeclineReason> check_room(const std::string& folder, const std::vector<FileInfo>& files) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return DeclineReason::NoSpace;
  // 128 bits hold the product of two 64-bit values, and the sum of the offered sizes cannot wrap
  // round to a small number either. Files that fill the space exactly are accepted, but nothing is
  // reserved, so a later write can still run out.
  const unsigned __int128 free_bytes = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
  unsigned __int128 need = 0;
  for (const FileInfo& f : files) need += f.size;
  if (need > free_bytes) return DeclineReason::NoSpace;
  return std::nullopt;
}

std::string_view offer_error_text(OfferError error) {
  switch (error) {
    case OfferError::Off: return "files cannot be sent in this session";
    case OfferError::Busy: return "another batch is still on its way";
    case OfferError::NoFiles: return "no files were given";
    case OfferError::TooMany: return "more files than one batch may hold";
    case OfferError::TooLarge: return "a file is larger than allowed";
    case OfferError::Unreadable: return "a file could not be read";
    case OfferError::Ended: return "the session is over";
  }
  return "the session is over";
}

DeclineReason decline_from_wire(protocol_share::FileAnswerReason reason) {
  using R = protocol_share::FileAnswerReason;
  switch (reason) {
    case R::NoSpace: return DeclineReason::NoSpace;
    case R::TooLarge: return DeclineReason::TooLarge;
    case R::NotAllowed: return DeclineReason::NotAllowed;
    case R::Busy: return DeclineReason::Busy;
    // A reason unknown to this side still counts as a refusal.
    default: return DeclineReason::Declined;
  }
}

protocol_share::FileAnswerReason decline_to_wire(DeclineReason reason) {
  // Relies on the wire values having the same order as DeclineReason, each exactly one higher.
  // Inserting or moving a value in just one of the enums would send the wrong reason.
  return static_cast<protocol_share::FileAnswerReason>(static_cast<std::int32_t>(reason) + 1);
}

}  // namespace nivor::session::files
