/*
 * Appends timestamped lines to a file named by the environment, opening and closing it for each
 * line so that no state is kept between calls. ask_log only adds its prefix and goes through
 * debug_log, so both follow the same path rules.
 */
#include "nivor/base/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace nivor {

namespace {

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      value = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so a sequence cut off by the end of the text
    // fails here.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // The smallest value that needs each count of continuation bytes. C0 AF decodes to 0x2F with
    // one such byte, below 0x80, and is refused as overlong.
    static constexpr std::uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// The variable's value when it is set and valid text.
const char* text_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !valid_utf8(value)) return nullptr;
  return value;
}

}  // namespace

void debug_log(std::string_view text) {
  const char* name = text_variable("NIVOR_DEBUG_LOG");
  if (name == nullptr || *name == '\0') return;
  std::string path;
  if (name[0] == '/') {
    path = name;
  } else if (const char* home = text_variable("HOME")) {
    path = std::string(home) + "/" + name;
  } else {
    // Without a usable HOME, a relative name is resolved against the working directory.
    path = name;
  }

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  std::string line = std::to_string(ms < 0 ? 0 : ms);
  line += ' ';
  line += text;
  line += '\n';

  // O_APPEND moves each write to the current end of the file, so other threads and processes do
  // not overwrite this line.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return;
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void ask_log(std::string_view text) {
  std::string line = "\town-ask: ";
  line += text;
  debug_log(line);
}

}  // namespace nivor
