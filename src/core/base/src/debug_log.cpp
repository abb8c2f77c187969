#include "nivor/base/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nivor/base/utf8.h"

namespace nivor {

namespace {

// The variable's value when it is set and valid text.
const char* text_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_utf8(value)) return nullptr;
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
    path = name;
  }

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  std::string line = std::to_string(ms < 0 ? 0 : ms);
  line += ' ';
  line += text;
  line += '\n';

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
