#pragma once

#include <exception>
#include <string_view>

namespace nivor::log {

enum class Level { debug, info, warning, error };

// Writes one syslog-style line ("<n>nivor: text") to stderr, which the journal
// keeps. Thread-safe. Never pass secrets.
void write(Level level, std::string_view text);

inline void debug(std::string_view text) { write(Level::debug, text); }
inline void info(std::string_view text) { write(Level::info, text); }
inline void warning(std::string_view text) { write(Level::warning, text); }
inline void error(std::string_view text) { write(Level::error, text); }

// For the completion of a detached task: logs "<what> failed: <reason>" when
// it ended with an exception, nothing otherwise. A task that ended because it
// was cancelled (an operation-aborted system error) has not failed.
void failure(Level level, std::string_view what, std::exception_ptr error);

// Lines below this level are dropped; NIVOR_LOG_LEVEL=debug|info|warning|error sets it.
void set_min_level(Level level);

}  // namespace nivor::log
