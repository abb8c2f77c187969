#pragma once

// An Ed25519 key pair kept as a PEM file (mode 0600) in the services' data
// folder and made at its first start. A key file that is there but cannot be
// read is never replaced: whatever was signed with it would silently stop
// holding.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nivor/base/bytes.h"

namespace nivor::local_services {

class Ed25519KeyFile {
 public:
  // Throws std::runtime_error naming `what` and the step that failed.
  static Ed25519KeyFile load_or_make(const std::filesystem::path& private_path, std::string_view what);

  const std::array<std::uint8_t, 32>& public_key() const;
  // The 64-byte signature of `message`.
  Bytes sign(ByteView message) const;

  struct Key;
  ~Ed25519KeyFile();
  Ed25519KeyFile(Ed25519KeyFile&&) noexcept;
  Ed25519KeyFile& operator=(Ed25519KeyFile&&) noexcept;

 private:
  explicit Ed25519KeyFile(std::unique_ptr<Key> key);
  std::unique_ptr<Key> key_;
};

// Replaces `path` whole (a temporary, fsync, rename) with `text`, with `mode`;
// false when any step failed.
bool write_small_file(const std::filesystem::path& path, std::string_view text, unsigned mode);
// The whole of a file of at most `limit` bytes; nothing when it is larger or
// cannot be read.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::uintmax_t limit);

}  // namespace nivor::local_services
