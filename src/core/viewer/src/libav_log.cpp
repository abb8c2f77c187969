/*
 * Passes libav's log messages to the program's log as warnings, with a cap on the lines written
 * per time window. install() sets the process-wide callback once; route() then formats each
 * message and asks one shared Limiter, under a mutex, whether to write it.
 */
#include "nivor/viewer/libav_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>
#include <string>
#include <string_view>

#include "nivor/base/log.h"

namespace nivor::viewer::libav_log {

Limiter::Verdict Limiter::admit() {
  Verdict verdict;
  const auto now = clock_.now();
  // The count of lines left out is handed over with the first line of a later window, not when the
  // window ends.
  if (now - window_start_ >= kWindow) {
    verdict.left_out_before = left_out_;
    left_out_ = 0;
    written_ = 0;
    window_start_ = now;
  }
  if (written_ < kLinesPerWindow) {
    ++written_;
    verdict.write = true;
  } else {
    ++left_out_;
  }
  return verdict;
}

namespace {

void route(void* avcl, int level, const char* format, std::va_list args) {
  if (level > av_log_get_level()) return;
  // A message may come in pieces; the prefix goes only before a line's first.
  thread_local int print_prefix = 1;
  char buffer[1024];
  std::va_list copy;
  va_copy(copy, args);
  const int length = av_log_format_line2(avcl, level, format, copy, buffer, sizeof buffer, &print_prefix);
  va_end(copy);
  if (length <= 0) return;
  // The length is what the full line needs, as with snprintf, so a length of 2000 is cut to the
  // 1023 characters the buffer holds.
  std::string_view line(buffer, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof buffer - 1));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.remove_suffix(1);
  }
  if (line.empty()) return;

  static std::mutex mutex;
  static Limiter limiter(system_clock());
  Limiter::Verdict verdict;
  {
    std::lock_guard lock(mutex);
    verdict = limiter.admit();
  }
  if (verdict.left_out_before > 0) {
    log::warning("libavcodec: " + std::to_string(verdict.left_out_before) + " more lines left out");
  }
  if (verdict.write) log::warning("libavcodec: " + std::string(line));
}

}  // namespace

void install() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(route); });
}

}  // namespace nivor::viewer::libav_log
