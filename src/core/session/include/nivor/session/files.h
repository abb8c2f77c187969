#pragma once

// File transfer between the two peers of a running session: batches of one
// to five files offered, answered, streamed on the file channel and written
// to disk under partial names until each file is complete.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/base/io_error.h"
#include "nivor/protocol_share/control.h"
#include "nivor/secure/connection.h"
#include "nivor/session/channels.h"
#include "nivor/session/control_link.h"
#include "nivor/session/pace.h"
#include "nivor/sync/async_mutex.h"
#include "nivor/sync/mpsc.h"
#include "nivor/sync/oneshot.h"

namespace nivor::session::files {

inline constexpr std::size_t kMaxBatchFiles = 5;
inline constexpr std::size_t kChunkBytes = 65'536;
inline constexpr std::size_t kChunkQueue = 32;
inline constexpr std::size_t kStoppedRing = 16;
// The peer's file control bodies waiting for the file task; further ones are
// dropped, so a peer that floods them and never reads the answers holds no
// more than this.
inline constexpr std::size_t kPeerControlQueue = 32;
// Events waiting for the API layer to take them.
inline constexpr std::size_t kEventQueue = 64;
inline constexpr std::chrono::milliseconds kProgressInterval{200};
// While video is queued the file sender looks again after this long.
inline constexpr std::chrono::milliseconds kVideoWaitStep{50};
inline constexpr std::size_t kNameBytes = 255;
inline constexpr std::string_view kPartSuffix = ".nivor-part";
// Numbers tried after a taken name: " (1)" .. " (999)".
inline constexpr std::uint32_t kNumberedTries = 1000;
// The longest cleaned name a destination keeps, so that the partial suffix
// and the longest " (n)" still fit in one file name.
inline constexpr std::size_t kStoredNameBytes = kNameBytes - kPartSuffix.size() - 6;
inline constexpr const char* kQuarantineAttribute = "user.nivor.quarantine";
// Per-file limit when the grant gives none that fits.
inline constexpr std::uint64_t kDefaultMaxFileSize = std::uint64_t{1} << 31;

// ---- Names ---------------------------------------------------------------

// A safe single file name of 1..255 bytes made from any offered name.
std::string clean_file_name(std::string_view name);
// `name` with " (n)" before its extension; the name itself for n = 0.
std::string numbered_name(std::string_view name, std::uint32_t n);
// `name` cut to at most `limit` bytes on a character boundary, keeping an
// extension of up to 16 bytes. Names within the limit are unchanged.
std::string shorten_name(std::string_view name, std::size_t limit);
// The quarantine attribute's value for a time in seconds since the epoch.
std::string quarantine_value(std::int64_t seconds);

// ---- Partial files left by an earlier run -----------------------------------
//
// A process killed mid-transfer cannot remove its partial files. Each one
// SaveTo::in_folder makes is written down in a small record (its device,
// inode and path) until it is finished or removed; the next start removes
// what the record still names. Only a regular file still at its recorded
// path with the recorded identity and the partial suffix is removed, so a
// file someone else put there meanwhile stays.
namespace partial_record {

// The record's size at most: older entries are forgotten beyond it.
inline constexpr std::size_t kMostEntries = 1024;

// From now on records in `record` (a file path; its folder is made).
// Removes the partial files the record names from an earlier run first, and
// gives how many were removed. Does nothing (and gives none) while another
// process of the same profile holds the record. Without a call nothing is
// recorded.
std::optional<std::size_t> start(const std::string& record);
// Lets the record go, as the process's end does; it stays on disk.
void stop();

}  // namespace partial_record

// ---- Blocking work ---------------------------------------------------------

// The bounded pool on which every file read, write, close and rename runs.
boost::asio::thread_pool& blocking_pool();

namespace detail {
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> call_blocking(F work) {
  co_return work();
}
}  // namespace detail

// Runs `work` on the blocking pool; the caller resumes on its own executor.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
  auto op = boost::asio::co_spawn(blocking_pool().get_executor(), detail::call_blocking(std::move(work)),
                                  boost::asio::use_awaitable);
  co_return co_await std::move(op);
}

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();
  // Closes now and reports the close's own failure.
  std::expected<void, IoError> close();

 private:
  int fd_ = -1;
};

// ---- Data model --------------------------------------------------------------

// One file picked for sending: its name as picked, its size from the open
// file and the open file.
struct SendFile {
  std::string name;
  std::uint64_t size = 0;
  std::shared_ptr<UniqueFd> file;

  // Opens `path` read-only (the size is read again when offered).
  static std::expected<SendFile, IoError> open(const std::string& path);
};

// One destination of an accepted incoming file: the open file under its
// partial name, and what makes it final (or removes it). Dropping a SaveTo
// that was not finished removes its partial file.
class SaveTo {
 public:
  using Finisher = std::function<std::expected<std::optional<std::string>, IoError>(bool ok)>;

  SaveTo() = default;
  SaveTo(UniqueFd file, Finisher finisher) : file_(std::move(file)), finisher_(std::move(finisher)) {}
  SaveTo(SaveTo&&) noexcept = default;
  SaveTo& operator=(SaveTo&& other) noexcept;
  ~SaveTo();

  // Creates the partial file for `name` (cleaned here again) in `folder`.
  static std::expected<SaveTo, IoError> in_folder(const std::string& folder, std::string_view name);

  // Closes the file if open, then runs the finisher: the final path on
  // success, nothing when there is no finisher.
  std::expected<std::optional<std::string>, IoError> finish(bool ok);

  UniqueFd take_file() { return std::move(file_); }
  void give_file(UniqueFd file) { file_ = std::move(file); }
  bool has_file() const { return static_cast<bool>(file_); }

 private:
  UniqueFd file_;
  Finisher finisher_;
};

enum class DeclineReason : std::uint8_t { Declined, NoSpace, TooLarge, NotAllowed, Busy };
enum class StopReason : std::uint8_t { CancelledHere, CancelledThere, Failed };

enum class OfferError : std::uint8_t { Off, Busy, NoFiles, TooMany, TooLarge, Unreadable, Ended };
std::string_view offer_error_text(OfferError error);

DeclineReason decline_from_wire(protocol_share::FileAnswerReason reason);
protocol_share::FileAnswerReason decline_to_wire(DeclineReason reason);

struct FileInfo {
  std::string name;
  std::uint64_t size = 0;
  friend bool operator==(const FileInfo&, const FileInfo&) = default;
};

struct Offered {
  std::uint32_t offer_id = 0;
  std::vector<FileInfo> files;
};
struct Progress {
  std::uint32_t offer_id = 0;
  bool incoming = false;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct Declined {
  std::uint32_t offer_id = 0;
  DeclineReason reason{};
};
struct Received {
  std::uint32_t offer_id = 0;
  std::vector<std::string> paths;
};
struct Delivered {
  std::uint32_t offer_id = 0;
};
struct Stopped {
  std::uint32_t offer_id = 0;
  bool incoming = false;
  StopReason reason{};
};
using FileEvent = std::variant<Offered, Progress, Declined, Received, Delivered, Stopped>;

using OfferResult = std::expected<std::uint32_t, OfferError>;

namespace command {
struct Offer {
  std::vector<SendFile> files;
  sync::OneshotSender<OfferResult> reply;
};
struct Accept {
  std::uint32_t offer_id = 0;
  std::vector<SaveTo> destinations;
};
struct Decline {
  std::uint32_t offer_id = 0;
  DeclineReason reason{};
};
struct Cancel {
  std::uint32_t offer_id = 0;
  bool incoming = false;
};
struct Stop {};
}  // namespace command
using Command = std::variant<command::Offer, command::Accept, command::Decline, command::Cancel, command::Stop>;

// What the session lends the file service.
struct FileLink {
  secure::SecureConnectionPtr connection;
  std::shared_ptr<channels::IncomingChannels> channels;
  ControlLinkPtr control;
  std::optional<pace::VideoPace> pace;  // the sharing side's only
};

// Whether `folder` has room for files of `sizes`: NoSpace when it has not or
// cannot be asked.
std::optional<DeclineReason> check_room(const std::string& folder, const std::vector<FileInfo>& files);

// The file service of one running session. Copies share one service; the
// service ends on stop(), when every copy is gone, or when the controls
// queue closes; a batch still open then ends with Stopped (Failed).
class FileTransfers {
 public:
  static FileTransfers start(boost::asio::any_io_executor executor, bool allowed, bool peer_supports,
                             std::uint64_t max_file_size, FileLink link);

  // Checks the files, then offers them to the peer.
  boost::asio::awaitable<OfferResult> offer(std::vector<SendFile> files) const;
  void accept(std::uint32_t offer_id, std::vector<SaveTo> destinations) const;
  void decline(std::uint32_t offer_id, DeclineReason reason) const;
  void cancel(std::uint32_t offer_id, bool incoming) const;
  void stop() const;

  // The next event; nothing once the service has ended and every event was
  // taken. One caller waits at a time.
  boost::asio::awaitable<std::optional<FileEvent>> next_event() const;

  // Hands one of the peer's file control bodies to the service.
  void peer_control(protocol_share::ControlBody body) const;

  std::uint64_t max_file_size() const;
  bool allowed() const;
  bool peer_supports() const;

  // Peer bodies and events waiting now (at most kPeerControlQueue and
  // kEventQueue).
  std::size_t queued_peer_controls() const;
  std::size_t queued_events() const;

  struct Shared;

 private:
  explicit FileTransfers(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace nivor::session::files
