/*
 * Translates file transfers between the UI's values and a session's file service: picked files are
 * opened and offered, service events become updates, and answers to incoming offers become
 * destinations or refusals. The file list of an incoming offer goes into the book in next_update
 * and is taken out by the first accept or decline, so its sizes can be checked against the free
 * space once, and only when next_update has reported the offer before. Descriptors get an owner
 * before they are checked further, so an early return closes them.
 */
#include "nivor/bridge/api/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <variant>

namespace nivor::bridge {

namespace asio = boost::asio;
namespace files = session::files;

// An id offered again has its list replaced. The map is ordered by id, so beyond the limit the
// lowest id goes first: with offers 1 to 16 held, adding 17 drops 1.
void OfferBook::offered(std::uint32_t offer_id, std::vector<files::FileInfo> infos) {
  std::lock_guard lock(mutex_);
  offers_[offer_id] = std::move(infos);
  while (offers_.size() > kKept) offers_.erase(offers_.begin());
}

// Finds and removes under one lock, so of two answers racing for the same offer only one gets the
// list.
std::optional<std::vector<files::FileInfo>> OfferBook::take(std::uint32_t offer_id) {
  std::lock_guard lock(mutex_);
  auto at = offers_.find(offer_id);
  if (at == offers_.end()) return std::nullopt;
  auto infos = std::move(at->second);
  offers_.erase(at);
  return infos;
}

namespace api {

namespace {

// There is no default case, so a compiler can warn about an enumerator left out; the return after
// the switch catches a value outside the enumeration.
FileDeclineReason decline_reason(files::DeclineReason reason) {
  switch (reason) {
    case files::DeclineReason::Declined: return FileDeclineReason::declined;
    case files::DeclineReason::NoSpace: return FileDeclineReason::no_space;
    case files::DeclineReason::TooLarge: return FileDeclineReason::too_large;
    case files::DeclineReason::NotAllowed: return FileDeclineReason::not_allowed;
    case files::DeclineReason::Busy: return FileDeclineReason::busy;
  }
  return FileDeclineReason::declined;
}

FileStopReason stop_reason(files::StopReason reason) {
  switch (reason) {
    case files::StopReason::CancelledHere: return FileStopReason::cancelled_here;
    case files::StopReason::CancelledThere: return FileStopReason::cancelled_there;
    case files::StopReason::Failed: return FileStopReason::failed;
  }
  return FileStopReason::failed;
}

FileOfferFailure offer_failure(files::OfferError error) {
  switch (error) {
    case files::OfferError::Off: return FileOfferFailure::off;
    case files::OfferError::Busy: return FileOfferFailure::busy;
    case files::OfferError::NoFiles: return FileOfferFailure::no_files;
    case files::OfferError::TooMany: return FileOfferFailure::too_many;
    case files::OfferError::TooLarge: return FileOfferFailure::too_large;
    case files::OfferError::Unreadable: return FileOfferFailure::unreadable;
    case files::OfferError::Ended: return FileOfferFailure::ended;
  }
  return FileOfferFailure::ended;
}

// The reverse of decline_reason. The two must stay in step, or a reason would change its meaning
// between sending and receiving.
files::DeclineReason session_reason(FileDeclineReason reason) {
  switch (reason) {
    case FileDeclineReason::declined: return files::DeclineReason::Declined;
    case FileDeclineReason::no_space: return files::DeclineReason::NoSpace;
    case FileDeclineReason::too_large: return files::DeclineReason::TooLarge;
    case FileDeclineReason::not_allowed: return files::DeclineReason::NotAllowed;
    case FileDeclineReason::busy: return files::DeclineReason::Busy;
  }
  return files::DeclineReason::Declined;
}

// Opens a path without waiting on it and keeps it only when it is a regular file.
files::UniqueFd open_regular(const std::string& path) {
  // c_str() ends at the first NUL, so a longer path with a NUL inside would open whatever its
  // first part names.
  if (path.find('\0') != std::string::npos) return {};
  // O_NONBLOCK lets the open of a pipe without a writer return at once, so fstat can turn it away;
  // O_NOCTTY keeps a terminal from becoming the process's controlling one.
  files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return {};
  struct stat st {};
  // Asks the open descriptor, not the path, so the file judged is the one that will be read even
  // if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // Non-blocking mode was needed for the open alone. Just that bit is cleared; the other flags
  // stay as they were.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
  return fd;
}

}  // namespace

FileUpdate file_update_from(const files::FileEvent& event) {
  FileUpdate update;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        update.offer_id = e.offer_id;
        if constexpr (std::is_same_v<E, files::Offered>) {
          update.kind = FileUpdateKind::offered;
          update.incoming = true;
          for (const files::FileInfo& f : e.files) update.files.push_back(OfferedFile{f.name, f.size});
        } else if constexpr (std::is_same_v<E, files::Progress>) {
          update.kind = FileUpdateKind::progress;
          update.incoming = e.incoming;
          update.bytes_moved = e.done;
          update.bytes_in_all = e.total;
        } else if constexpr (std::is_same_v<E, files::Declined>) {
          update.kind = FileUpdateKind::declined;
          update.decline_reason = decline_reason(e.reason);
        } else if constexpr (std::is_same_v<E, files::Received>) {
          update.kind = FileUpdateKind::received;
          update.incoming = true;
          update.saved_places = e.paths;
        } else if constexpr (std::is_same_v<E, files::Delivered>) {
          update.kind = FileUpdateKind::delivered;
        } else {
          // Takes whatever event type is left. A new type that also has incoming and reason could
          // end up here and be reported as stopped, so give it its own branch.
          update.kind = FileUpdateKind::stopped;
          update.incoming = e.incoming;
          update.stop_reason = stop_reason(e.reason);
        }
      },
      event);
  return update;
}

files::UniqueFd open_picked(const PickedFile& file) {
  // The descriptor is ours whatever happens: closed when a path is used.
  files::UniqueFd given(file.descriptor && *file.descriptor >= 0 ? *file.descriptor : -1);
  if (file.path) return open_regular(*file.path);
  if (!given) return {};
  struct stat st {};
  if (::fstat(given.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return given;
}

std::optional<std::uint64_t> free_space(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. It is widened
  // before the product: 2,000,000 blocks of 4096 bytes are 8,192,000,000, more than 32 bits hold.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::optional<Bytes> read_picked_file(const PickedFile& file, std::uint64_t largest) {
  files::UniqueFd fd = open_picked(file);
  if (!fd) return std::nullopt;
  Bytes bytes;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal can interrupt the read before it brings any data; that is no failure of the file,
    // so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
    // Checked after each piece, so memory passes the limit by one buffer at most. With largest
    // 100000, the first 65536 bytes stay and a second full read makes 131072, which gives none. A
    // file of exactly largest bytes passes, and an empty file gives empty bytes, not none.
    if (bytes.size() > largest) return std::nullopt;
  }
  return bytes;
}

}  // namespace api

namespace {

// When all is false the list is empty, so a caller never gets a part of the picks.
struct Opened {
  std::vector<files::SendFile> files;
  bool all = true;
};

// Takes every descriptor over first, so none is left open when one fails.
Opened open_all(std::vector<PickedFile> picked) {
  Opened opened;
  for (PickedFile& p : picked) {
    files::UniqueFd fd = api::open_picked(p);
    if (!fd) {
      opened.all = false;
      continue;
    }
    opened.files.push_back(files::SendFile{std::move(p.name), 0, std::make_shared<files::UniqueFd>(std::move(fd))});
  }
  // Dropping the list also closes the files that did open.
  if (!opened.all) opened.files.clear();
  return opened;
}

// Owns the picks while they wait for the blocking pool. The call moves them out, so one object
// serves one call.
struct OpenAll {
  std::vector<PickedFile> picked;
  Opened operator()() { return open_all(std::move(picked)); }
};

}  // namespace

// The self parameter lives in the coroutine frame and keeps transfers_ alive across both waits. An
// empty pick list comes back with all still true, so it is left to offer to judge.
asio::awaitable<std::expected<std::uint32_t, FileOfferFailure>> FileHandle::send(std::shared_ptr<FileHandle> self,
                                                                                  std::vector<PickedFile> picked) {
  auto opening = files::run_blocking(OpenAll{std::move(picked)});
  Opened opened = co_await std::move(opening);
  if (!opened.all) co_return std::unexpected(FileOfferFailure::unreadable);
  auto offer = self->transfers_.offer(std::move(opened.files));
  files::OfferResult result = co_await std::move(offer);
  if (!result) co_return std::unexpected(api::offer_failure(result.error()));
  co_return *result;
}

asio::awaitable<std::optional<FileUpdate>> FileHandle::next_update(std::shared_ptr<FileHandle> self) {
  auto next = self->transfers_.next_event();
  std::optional<files::FileEvent> event = co_await std::move(next);
  if (!event) co_return std::nullopt;
  // The book is filled before the update is returned, so an accept made in answer to it finds the
  // sizes.
  if (const auto* offered = std::get_if<files::Offered>(&*event)) self->book_->offered(offered->offer_id, offered->files);
  co_return api::file_update_from(*event);
}

bool FileHandle::accept_into_folder(std::uint32_t offer_id, const std::string& folder,
                                    const std::vector<std::string>& names) {
  const auto refuse = [&] {
    transfers_.decline(offer_id, files::DeclineReason::NoSpace);
    return false;
  };
  std::vector<files::FileInfo> sizes;
  // The entry is gone even if this accept is refused further down; a second accept of the same id
  // takes the else branch.
  if (auto offered = book_->take(offer_id)) {
    // The task drops an accept whose count differs, which would leave the
    // offer hanging.
    if (offered->size() != names.size()) return refuse();
    sizes = std::move(*offered);
  } else {
    // Sizes are unknown here, so each file counts as empty in the room check.
    for (const std::string& name : names) sizes.push_back(files::FileInfo{name, 0});
  }
  std::error_code ec;
  // A folder that already exists sets no error. It has to be there before the room check and the
  // destinations below use it.
  std::filesystem::create_directories(folder, ec);
  if (ec || folder.find('\0') != std::string::npos) return refuse();
  // A result that tests true is a problem, not a yes to there being room.
  if (files::check_room(folder, sizes)) return refuse();
  std::vector<files::SaveTo> destinations;
  for (const std::string& name : names) {
    auto destination = files::SaveTo::in_folder(folder, name);
    if (!destination) return refuse();  // the ones made remove their partial files
    destinations.push_back(std::move(*destination));
  }
  // Reached only when every name has its destination, in the order of names. True means the accept
  // was handed over; how the transfer ends comes later through next_update.
  transfers_.accept(offer_id, std::move(destinations));
  return true;
}

bool FileHandle::accept_into_descriptors(std::uint32_t offer_id, const std::vector<std::int32_t>& descriptors) {
  (void)book_->take(offer_id);
  std::vector<files::SaveTo> destinations;
  bool all = true;
  // Goes on past a bad entry so the others still get an owner: for 5, -1, 7 both 5 and 7 are taken
  // over, then the offer is declined.
  for (const std::int32_t fd : descriptors) {
    if (fd < 0) {
      all = false;
      continue;
    }
    destinations.emplace_back(files::UniqueFd(fd), files::SaveTo::Finisher());
  }
  if (!all) {
    transfers_.decline(offer_id, files::DeclineReason::NoSpace);
    return false;
  }
  transfers_.accept(offer_id, std::move(destinations));
  return true;
}

// Takes the offer out of the book as well, so an answered offer does not use up one of the kept
// places.
void FileHandle::decline(std::uint32_t offer_id, FileDeclineReason reason) {
  (void)book_->take(offer_id);
  transfers_.decline(offer_id, api::session_reason(reason));
}

void FileHandle::cancel(std::uint32_t offer_id, bool incoming) { transfers_.cancel(offer_id, incoming); }
// Both must hold: files are allowed in this session, and the peer supports them.
bool FileHandle::is_open() const { return transfers_.allowed() && transfers_.peer_supports(); }
std::uint64_t FileHandle::max_file_size() const { return transfers_.max_file_size(); }

}  // namespace nivor::bridge
