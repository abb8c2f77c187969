/*
 * Works out from configuration files whether a display manager signs a given user in by itself.
 * automatic_sign_in picks the manager, and that manager's function names its files; gather merges
 * them in order into one map, in which the function then looks up its own keys. An unreadable file
 * leads to no answer rather than to a no.
 */
#include "nivor/base/config_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <map>
#include <vector>

#include "nivor/base/utf8.h"

namespace nivor::config {

std::string join(const std::string& root, std::string_view relative) {
  if (root.empty() || root.back() != '/') return root + "/" + std::string(relative);
  return root + std::string(relative);
}

FileText read_file(const std::string& path, std::size_t limit) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type check on
  // the open descriptor then turns it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either.
  if (fd < 0) return {errno == ENOENT || errno == ENOTDIR ? Read::absent : Read::unreadable, {}};
  FileText out{Read::ok, {}};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {Read::unreadable, {}};
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.read = Read::unreadable;
      break;
    }
    if (n == 0) break;
    out.text.append(buffer, static_cast<std::size_t>(n));
    // Counting the bytes read, not the size from fstat, also bounds a file that grows meanwhile.
    // Exactly `limit` bytes still pass.
    if (out.text.size() > limit) {
      out.read = Read::unreadable;
      break;
    }
  }
  ::close(fd);
  if (out.read != Read::ok) out.text.clear();
  return out;
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

namespace {

// The names in a folder ending in ".conf", sorted; `read` tells whether the
// folder could be listed.
std::vector<std::string> conf_files(const std::string& folder, Read& read) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    read = errno == ENOENT || errno == ENOTDIR ? Read::absent : Read::unreadable;
    return names;
  }
  read = Read::ok;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // The size check leaves out a file named just ".conf".
    if (name.size() > 5 && name.ends_with(".conf")) names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir promises no order, and later files override earlier ones, so the sort decides which
  // value wins: "10-a.conf" is read before "50-b.conf".
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = folder + "/" + name;
  return names;
}

// Keys of an INI-style file by "section/key"; later files override earlier ones.
using Settings = std::map<std::string, std::string>;

// A line "User = ann" under "[Autologin]" is stored as "Autologin/User" with the value "ann". Keys
// ahead of any section header get an empty section, so the same line there becomes "/User".
void read_ini(std::string_view text, Settings& settings) {
  std::string section;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    // Without a final newline, `end` is npos: the line above took all the rest, and the empty view
    // ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      // The line starts and ends with different characters, so it has at least two and the
      // subtraction cannot wrap.
      section = std::string(trim(line.substr(1, line.size() - 2)));
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // Only the first '=' splits the line; later ones belong to the value.
    settings[section + "/" + std::string(trim(line.substr(0, equals)))] = std::string(trim(line.substr(equals + 1)));
  }
}

// What one display manager's configuration says about this user.
enum class Verdict { absent, unreadable, not_ready, ready };

// Reads the files in order into one set of settings. absent when none
// exists; unreadable when any exists but cannot be read.
Verdict gather(const std::vector<std::string>& files, const std::vector<std::string>& folders, Settings& settings) {
  std::vector<std::string> all;
  bool unreadable = false;
  for (const std::string& folder : folders) {
    Read read = Read::absent;
    auto names = conf_files(folder, read);
    unreadable |= read == Read::unreadable;
    all.insert(all.end(), names.begin(), names.end());
  }
  // The single files come after the folders, so they have the last word over the drop-in files.
  all.insert(all.end(), files.begin(), files.end());
  bool any = false;
  for (const std::string& path : all) {
    const FileText file = read_file(path);
    // This also covers a file that vanished after its folder was listed.
    if (file.read == Read::absent) continue;
    any = true;
    if (file.read == Read::unreadable || !is_utf8(file.text)) {
      unreadable = true;
      continue;
    }
    read_ini(file.text, settings);
  }
  // One unreadable file spoils the whole set, since it might hold an overriding value. not_ready
  // only means here that settings were read; the caller's key lookup decides the rest.
  if (unreadable) return Verdict::unreadable;
  return any ? Verdict::not_ready : Verdict::absent;
}

bool truthy(const std::string& value) {
  std::string v = value;
  std::transform(v.begin(), v.end(), v.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  return v == "true" || v == "1" || v == "yes";
}

Verdict gdm(const std::string& root, const std::string& user) {
  Settings s;
  const Verdict found = gather({join(root, "etc/gdm3/daemon.conf"), join(root, "etc/gdm3/custom.conf"),
                                join(root, "etc/gdm/custom.conf")},
                               {}, s);
  if (found != Verdict::not_ready) return found;
  // operator[] gives an empty value for a missing key. That is neither truthy nor equal to `user`,
  // which automatic_sign_in has checked is not empty.
  const bool automatic = truthy(s["daemon/AutomaticLoginEnable"]) && s["daemon/AutomaticLogin"] == user;
  const bool timed = truthy(s["daemon/TimedLoginEnable"]) && s["daemon/TimedLogin"] == user;
  return automatic || timed ? Verdict::ready : Verdict::not_ready;
}

Verdict lightdm(const std::string& root, const std::string& user) {
  Settings s;
  const Verdict found = gather({join(root, "etc/lightdm/lightdm.conf")},
                               {join(root, "usr/share/lightdm/lightdm.conf.d"),
                                join(root, "etc/lightdm/lightdm.conf.d")},
                               s);
  if (found != Verdict::not_ready) return found;
  for (const auto& [key, value] : s) {
    const std::size_t slash = key.rfind('/');
    const std::string_view section = std::string_view(key).substr(0, slash);
    const bool seat = section == "SeatDefaults" || section.starts_with("Seat:");
    if (seat && key.substr(slash + 1) == "autologin-user" && value == user) return Verdict::ready;
  }
  return Verdict::not_ready;
}

Verdict sddm(const std::string& root, const std::string& user) {
  Settings s;
  const Verdict found = gather({join(root, "etc/sddm.conf")},
                               {join(root, "usr/lib/sddm/sddm.conf.d"), join(root, "etc/sddm.conf.d")},
                               s);
  if (found != Verdict::not_ready) return found;
  return s["Autologin/User"] == user ? Verdict::ready : Verdict::not_ready;
}

}  // namespace

std::optional<bool> automatic_sign_in(const std::string& root, const std::string& user) {
  // An empty name would equal the empty value of a missing key and look like a yes.
  if (user.empty()) return std::nullopt;
  // The display manager the system starts, when it says so.
  const FileText chosen = read_file(join(root, "etc/X11/default-display-manager"));
  if (chosen.read == Read::unreadable) return std::nullopt;
  const auto answer = [](Verdict v) -> std::optional<bool> {
    if (v == Verdict::ready) return true;
    if (v == Verdict::not_ready) return false;
    return std::nullopt;
  };
  if (chosen.read == Read::ok) {
    const std::string_view path = trim(chosen.text);
    // With no slash, rfind gives npos and adding 1 wraps to 0, which keeps the whole name;
    // "/usr/sbin/gdm3" becomes "gdm3".
    const std::string_view name = path.substr(path.rfind('/') + 1);
    if (name == "gdm3" || name == "gdm") return answer(gdm(root, user));
    if (name == "lightdm") return answer(lightdm(root, user));
    if (name == "sddm") return answer(sddm(root, user));
    return std::nullopt;
  }
  // With no default named, all three are asked. One yes is enough; failing that, an unreadable
  // configuration outranks a no, because it might have said yes.
  const Verdict verdicts[] = {gdm(root, user), lightdm(root, user), sddm(root, user)};
  const auto has = [&](Verdict v) { return std::find(std::begin(verdicts), std::end(verdicts), v) != std::end(verdicts); };
  if (has(Verdict::ready)) return true;
  if (has(Verdict::unreadable)) return std::nullopt;
  if (has(Verdict::not_ready)) return false;
  return std::nullopt;
}

}  // namespace nivor::config
