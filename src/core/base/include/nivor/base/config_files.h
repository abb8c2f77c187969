#pragma once

// Small system configuration files: bounded reading, and what the display
// managers (gdm3, LightDM, SDDM) say about signing a user in by themselves.
// Shared by the readiness checks of the core and the app executable's screen
// lock after an automatic sign-in. Any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nivor::config {

// A configuration file larger than this is unreadable.
inline constexpr std::size_t kMaxConfigBytes = 64 * 1024;

enum class Read { ok, absent, unreadable };

struct FileText {
  Read read = Read::absent;
  std::string text;
};

// A regular file of at most `limit` bytes; anything else is unreadable.
FileText read_file(const std::string& path, std::size_t limit = kMaxConfigBytes);
std::string join(const std::string& root, std::string_view relative);
std::string_view trim(std::string_view s);

// Whether the display manager signs `user` in by itself, read from the
// configuration under `config_root` ("/" on a real system); none when it
// cannot be told (no display manager found, a file unreadable).
std::optional<bool> automatic_sign_in(const std::string& config_root, const std::string& user);

}  // namespace nivor::config
