#pragma once

// The bridge face of a session's file service: the FileHandle that the share
// and join handles give out, and the free file operations.
//
// A FileHandle is a copy of the session's FileTransfers plus the session's
// offer book, which remembers the incoming offers seen by next_update so that
// an accept can check the free space for their sizes. The share and join
// handles keep one book per session and pass it to every FileHandle they
// make.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "nivor/bridge/entry/values.h"
#include "nivor/session/files.h"

namespace nivor::bridge {

// Incoming offers by id, as next_update reported them.
class OfferBook {
 public:
  void offered(std::uint32_t offer_id, std::vector<session::files::FileInfo> files);
  // The offer's files, and forgets it; none when unknown.
  std::optional<std::vector<session::files::FileInfo>> take(std::uint32_t offer_id);

 private:
  // Offers the UI never answered are dropped oldest first beyond this.
  static constexpr std::size_t kKept = 16;
  std::mutex mutex_;
  std::map<std::uint32_t, std::vector<session::files::FileInfo>> offers_;
};

class FileHandle {
 public:
  explicit FileHandle(session::files::FileTransfers transfers,
                      std::shared_ptr<OfferBook> book = std::make_shared<OfferBook>())
      : transfers_(std::move(transfers)), book_(std::move(book)) {}

  // Opens every file (on the blocking pool), then offers the batch.
  static boost::asio::awaitable<std::expected<std::uint32_t, FileOfferFailure>> send(
      std::shared_ptr<FileHandle> self, std::vector<PickedFile> files);
  // None once the session's file service has ended.
  static boost::asio::awaitable<std::optional<FileUpdate>> next_update(std::shared_ptr<FileHandle> self);

  // Blocking (folder creation, disk checks): never on a runtime thread. On any
  // failure the offer is declined (no space) and the answer is false.
  bool accept_into_folder(std::uint32_t offer_id, const std::string& folder, const std::vector<std::string>& names);
  // The descriptors become the core's.
  bool accept_into_descriptors(std::uint32_t offer_id, const std::vector<std::int32_t>& descriptors);
  void decline(std::uint32_t offer_id, FileDeclineReason reason);
  void cancel(std::uint32_t offer_id, bool incoming);
  bool is_open() const;
  std::uint64_t max_file_size() const;

 private:
  session::files::FileTransfers transfers_;
  std::shared_ptr<OfferBook> book_;
};

namespace api {

FileUpdate file_update_from(const session::files::FileEvent& event);

// The picked file opened for reading: its path when given, else a
// non-negative descriptor. A descriptor given beside a path is closed. Only
// regular files open (a pipe could keep a reader waiting for ever).
session::files::UniqueFd open_picked(const PickedFile& file);

// Free bytes on the volume of `path`; none when it holds a NUL byte or cannot
// be asked.
std::optional<std::uint64_t> free_space(const std::string& path);

// At most `largest` bytes of the picked file; none when it cannot be opened or
// read, or is larger.
std::optional<Bytes> read_picked_file(const PickedFile& file, std::uint64_t largest);

}  // namespace api

}  // namespace nivor::bridge
