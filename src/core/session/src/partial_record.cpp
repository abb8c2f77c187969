/*
 * Remembers the partial files this process has made, so that leftovers of a run that ended early
 * can be removed by a later start. Starting takes a lock file, deletes recorded files that still
 * match, and begins an empty record; each file made or gone afterwards rewrites the record on
 * disk. One Record under one mutex holds the state, and notes are ignored while its file name is
 * empty: before start, after stop, or when start failed.
 */
#include "partial_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "nivor/base/log.h"
#include "nivor/session/files.h"

namespace nivor::session::files::partial_record {

namespace {

// A record line: device, inode and the path in hexadecimal (a path may hold
// any byte but NUL, a line feed included).
struct Entry {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string path;
};

struct Record {
  std::mutex mutex;
  std::string file;  // empty: nothing is recorded
  // Kept open for as long as the record is in use, because closing it releases the lock.
  int lock_fd = -1;
  std::vector<Entry> entries;
};

Record& the_record() {
  // Never destroyed, so a call made during static destruction still finds a live mutex.
  static auto* record = new Record();
  return *record;
}

// A record line is at most this long: two numbers and a path of PATH_MAX.
constexpr std::size_t kLongestLine = 2 * 20 + 2 + 2 * 4096;

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Unsigned, because a negative char would shift to a negative index into kDigits. The byte
    // 0x41 becomes "41".
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    // The pair "00" is refused since no path holds a NUL. Uppercase digits are refused too, as
    // to_hex does not write them.
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number that fits: "", "12x" and "-1" all give nothing.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::vector<Entry> read_entries(const std::string& file) {
  std::vector<Entry> entries;
  std::ifstream in(file);
  std::string line;
  // Malformed lines are skipped without counting towards kMostEntries.
  while (entries.size() < kMostEntries && std::getline(in, line)) {
    if (line.size() > kLongestLine) continue;
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos) continue;
    const auto device = number(std::string_view(line).substr(0, first));
    const auto inode = number(std::string_view(line).substr(first + 1, second - first - 1));
    auto path = from_hex(std::string_view(line).substr(second + 1));
    if (!device || !inode || !path || path->empty()) continue;
    entries.push_back(Entry{*device, *inode, std::move(*path)});
  }
  return entries;
}

// Written whole under another name and moved over the record, so that a
// crash midway leaves the old record or the new one.
void write_entries(const Record& record) {
  const std::string fresh = record.file + ".new";
  {
    // The stream lives only in this block, so it is closed before the rename moves the file.
    std::ofstream out(fresh, std::ios::trunc);
    for (const Entry& entry : record.entries) {
      out << entry.device << ' ' << entry.inode << ' ' << to_hex(entry.path) << '\n';
    }
    if (!out) {
      log::warning("files: the record of partial files could not be written");
      return;
    }
  }
  if (std::rename(fresh.c_str(), record.file.c_str()) != 0) {
    log::warning("files: the record of partial files could not be written");
  }
}

bool ends_with_suffix(const std::string& path) {
  // Strictly longer: a path that is nothing but the suffix does not count.
  return path.size() > kPartSuffix.size() && path.compare(path.size() - kPartSuffix.size(), kPartSuffix.size(),
                                                          kPartSuffix) == 0;
}

// Still the file this app made: same place, same identity, still partial.
bool still_ours(const Entry& entry) {
  struct stat st {};
  // lstat looks at a symbolic link itself, so a link put at the path fails the regular-file test
  // instead of passing for its target.
  if (!ends_with_suffix(entry.path) || ::lstat(entry.path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == entry.device &&
         static_cast<std::uint64_t>(st.st_ino) == entry.inode;
}

// The caller holds the mutex. The record file stays on disk, where a later start reads it.
void let_go(Record& record) {
  record.file.clear();
  record.entries.clear();
  if (record.lock_fd >= 0) ::close(record.lock_fd);
  record.lock_fd = -1;
}

}  // namespace

std::optional<std::size_t> start(const std::string& file) {
  Record& record = the_record();
  std::lock_guard lock(record.mutex);
  // Must come before the lock is taken: flock ties the lock to the open description, so a second
  // start in this process would otherwise collide with its own. It also leaves nothing recorded if
  // start fails below.
  let_go(record);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
  // One process of a profile keeps the record; another copy started beside
  // it must not take its partial files for leftovers.
  const int lock_fd = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return std::nullopt;
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    return std::nullopt;
  }
  record.lock_fd = lock_fd;
  record.file = file;
  std::size_t removed = 0;
  for (const Entry& entry : read_entries(file)) {
    if (still_ours(entry) && ::unlink(entry.path.c_str()) == 0) ++removed;
  }
  // The entries are still empty here, so the old ones are not carried over.
  write_entries(record);
  return removed;
}

void stop() {
  Record& record = the_record();
  std::lock_guard lock(record.mutex);
  let_go(record);
}

void note_made(const std::string& path, int fd) {
  Record& record = the_record();
  std::lock_guard lock(record.mutex);
  if (record.file.empty()) return;
  struct stat st {};
  // Asks the descriptor, not the path, so the identity is that of the file actually open.
  if (::fstat(fd, &st) != 0) return;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return;
  // New entries go to the end, so the first is the oldest and is forgotten when the record is
  // full.
  if (record.entries.size() >= kMostEntries) record.entries.erase(record.entries.begin());
  record.entries.push_back(
      Entry{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), absolute.string()});
  write_entries(record);
}

void note_gone(const std::string& path) {
  Record& record = the_record();
  std::lock_guard lock(record.mutex);
  if (record.file.empty()) return;
  std::error_code error;
  // Making the path absolute does not need the file to exist, which matters as it is already
  // renamed or removed. Relative paths match only if the working directory is the same as in
  // note_made.
  const std::string absolute = std::filesystem::absolute(path, error).string();
  if (error) return;
  const auto before = record.entries.size();
  std::erase_if(record.entries, [&](const Entry& entry) { return entry.path == absolute; });
  if (record.entries.size() != before) write_entries(record);
}

}  // namespace nivor::session::files::partial_record
