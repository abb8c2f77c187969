/*
 * Drops lines below a process-wide minimum level and writes the others to stderr, one at a time
 * under a mutex, with the syslog priority in front. failure builds its line from an exception and
 * passes it to write.
 */
#include "nivor/base/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <boost/system/errc.hpp>
#include <boost/system/system_error.hpp>

namespace nivor::log {

namespace {

Level initial_level() {
  const char* env = std::getenv("NIVOR_LOG_LEVEL");
  if (!env) return Level::info;
  std::string_view v(env);
  if (v == "debug") return Level::debug;
  if (v == "warning") return Level::warning;
  if (v == "error") return Level::error;
  return Level::info;
}

std::atomic<Level>& min_level() {
  // Built on first use, so the environment is read once; set_min_level then replaces the value.
  static std::atomic<Level> level{initial_level()};
  return level;
}

int syslog_priority(Level level) {
  switch (level) {
    case Level::debug: return 7;
    case Level::info: return 6;
    case Level::warning: return 4;
    case Level::error: return 3;
  }
  return 6;
}

}  // namespace

void set_min_level(Level level) { min_level() = level; }

void write(Level level, std::string_view text) {
  // Relies on the levels being declared from least to most severe.
  if (level < min_level().load()) return;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "<%d>nivor: %.*s\n", syslog_priority(level), static_cast<int>(text.size()), text.data());
}

void failure(Level level, std::string_view what, std::exception_ptr error) {
  if (!error) return;
  std::string line(what);
  line += " failed: ";
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    // Asio's operation_aborted matches this condition on POSIX systems, so cancelled tasks stay
    // silent.
    if (e.code() == boost::system::errc::operation_canceled) return;
    line += e.what();
  } catch (const std::exception& e) {
    line += e.what();
  } catch (...) {
    line += "an unknown exception";
  }
  write(level, line);
}

}  // namespace nivor::log
