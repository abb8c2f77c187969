#include "nivor/bridge/services/readiness.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <thread>

#include "nivor/base/utf8.h"

extern char** environ;

namespace nivor::bridge::services::readiness {

namespace {

// What one file or folder gave.
enum class Read { ok, absent, unreadable };

struct FileText {
  Read read = Read::absent;
  std::string text;
};

std::string join(const std::string& root, std::string_view relative) {
  if (root.empty() || root.back() != '/') return root + "/" + std::string(relative);
  return root + std::string(relative);
}

FileText read_file(const std::string& path, std::size_t limit = kMaxConfigBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
    if (out.text.size() > limit) {
      out.read = Read::unreadable;
      break;
    }
  }
  ::close(fd);
  if (out.read != Read::ok) out.text.clear();
  return out;
}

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
    if (name.size() > 5 && name.ends_with(".conf")) names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = folder + "/" + name;
  return names;
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Keys of an INI-style file by "section/key"; later files override earlier ones.
using Settings = std::map<std::string, std::string>;

void read_ini(std::string_view text, Settings& settings) {
  std::string section;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = std::string(trim(line.substr(1, line.size() - 2)));
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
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
  all.insert(all.end(), files.begin(), files.end());
  bool any = false;
  for (const std::string& path : all) {
    const FileText file = read_file(path);
    if (file.read == Read::absent) continue;
    any = true;
    if (file.read == Read::unreadable || !is_utf8(file.text)) {
      unreadable = true;
      continue;
    }
    read_ini(file.text, settings);
  }
  if (unreadable) return Verdict::unreadable;
  return any ? Verdict::not_ready : Verdict::absent;
}

bool truthy(const std::string& value) {
  std::string v = value;
  std::transform(v.begin(), v.end(), v.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  return v == "true" || v == "1" || v == "yes";
}

Verdict gdm(const Places& p, const std::string& user) {
  Settings s;
  const Verdict found = gather({join(p.config_root, "etc/gdm3/daemon.conf"), join(p.config_root, "etc/gdm3/custom.conf"),
                                join(p.config_root, "etc/gdm/custom.conf")},
                               {}, s);
  if (found != Verdict::not_ready) return found;
  const bool automatic = truthy(s["daemon/AutomaticLoginEnable"]) && s["daemon/AutomaticLogin"] == user;
  const bool timed = truthy(s["daemon/TimedLoginEnable"]) && s["daemon/TimedLogin"] == user;
  return automatic || timed ? Verdict::ready : Verdict::not_ready;
}

Verdict lightdm(const Places& p, const std::string& user) {
  Settings s;
  const Verdict found = gather({join(p.config_root, "etc/lightdm/lightdm.conf")},
                               {join(p.config_root, "usr/share/lightdm/lightdm.conf.d"),
                                join(p.config_root, "etc/lightdm/lightdm.conf.d")},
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

Verdict sddm(const Places& p, const std::string& user) {
  Settings s;
  const Verdict found = gather({join(p.config_root, "etc/sddm.conf")},
                               {join(p.config_root, "usr/lib/sddm/sddm.conf.d"), join(p.config_root, "etc/sddm.conf.d")},
                               s);
  if (found != Verdict::not_ready) return found;
  return s["Autologin/User"] == user ? Verdict::ready : Verdict::not_ready;
}

State state_of(Verdict v) {
  switch (v) {
    case Verdict::ready: return State::ready;
    case Verdict::not_ready: return State::not_ready;
    default: return State::unknown;
  }
}

// The "major:minor" of the device mounted at "/", or none.
std::optional<std::string> root_device(const Places& p) {
  const FileText mountinfo = read_file(join(p.proc, "self/mountinfo"), 4 * 1024 * 1024);
  if (mountinfo.read != Read::ok) return std::nullopt;
  std::optional<std::string> device;
  std::string_view text = mountinfo.text;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // id parent major:minor root mount-point ...
    std::string_view fields[5];
    std::size_t n = 0;
    while (n < 5 && !line.empty()) {
      const std::size_t space = line.find(' ');
      fields[n++] = line.substr(0, space);
      line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    if (n == 5 && fields[4] == "/") device = std::string(fields[2]);  // the last mount on "/" is the one seen
  }
  return device;
}

// Whether the device folder or anything below it is a dm-crypt layer. none:
// something on the way could not be read.
std::optional<bool> crypt_below(const Places& p, const std::string& folder, int depth) {
  if (depth > kMaxDeviceDepth) return std::nullopt;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  const FileText uuid = read_file(folder + "/dm/uuid");
  if (uuid.read == Read::unreadable) return std::nullopt;
  if (uuid.read == Read::ok) {
    const std::string_view id = trim(uuid.text);
    if (id.starts_with("CRYPT-")) return true;
    if (id.empty()) return std::nullopt;  // a mapped device that does not say what it is
  }
  const std::string slaves = folder + "/slaves";
  DIR* dir = ::opendir(slaves.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return false;
    return std::nullopt;
  }
  std::vector<std::string> below;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") below.emplace_back(name);
  }
  ::closedir(dir);
  bool any_crypt = false;
  bool all_known = true;
  for (const std::string& name : below) {
    const auto crypt = crypt_below(p, join(p.sys, "class/block/" + name), depth + 1);
    if (!crypt) {
      all_known = false;
    } else {
      any_crypt |= *crypt;
    }
  }
  if (any_crypt) return true;
  if (!all_known) return std::nullopt;
  return false;
}

class SpawnRunner final : public Runner {
 public:
  Outcome run(const std::string& program, const std::vector<std::string>& arguments,
              std::chrono::milliseconds wait) override {
    if (program.empty() || program.front() != '/') return {};
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return {};
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
        return {true, -1};
      }
      if (done < 0 && errno != EINTR) return {true, -1};
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still open: a settings window. Reap it whenever it closes.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {true, std::nullopt};
  }
};

}  // namespace

Places Places::system() {
  Places places;
  if (const char* user = std::getenv("USER"); user != nullptr && is_utf8(user)) places.user = std::string(user);
  return places;
}

State automatic_sign_in(const Places& places) {
  if (!places.user || places.user->empty()) return State::unknown;
  const std::string& user = *places.user;
  // The display manager the system starts, when it says so.
  const FileText chosen = read_file(join(places.config_root, "etc/X11/default-display-manager"));
  if (chosen.read == Read::unreadable) return State::unknown;
  if (chosen.read == Read::ok) {
    const std::string_view path = trim(chosen.text);
    const std::string_view name = path.substr(path.rfind('/') + 1);
    if (name == "gdm3" || name == "gdm") return state_of(gdm(places, user));
    if (name == "lightdm") return state_of(lightdm(places, user));
    if (name == "sddm") return state_of(sddm(places, user));
    return State::unknown;
  }
  const Verdict verdicts[] = {gdm(places, user), lightdm(places, user), sddm(places, user)};
  const auto has = [&](Verdict v) { return std::find(std::begin(verdicts), std::end(verdicts), v) != std::end(verdicts); };
  if (has(Verdict::ready)) return State::ready;
  if (has(Verdict::unreadable)) return State::unknown;
  if (has(Verdict::not_ready)) return State::not_ready;
  return State::unknown;
}

State disk_encryption_off(const Places& places) {
  const auto device = root_device(places);
  if (!device || device->starts_with("0:")) return State::unknown;  // no block device under "/"
  const auto crypt = crypt_below(places, join(places.sys, "dev/block/" + *device), 0);
  if (!crypt) return State::unknown;
  return *crypt ? State::not_ready : State::ready;
}

std::vector<std::pair<Item, State>> checks(const Places& places) {
  return {{Item::automatic_sign_in, automatic_sign_in(places)},
          {Item::disk_encryption_off, disk_encryption_off(places)},
          {Item::start_after_power_loss, State::unknown}};
}

Runner& system_runner() {
  static auto* runner = new SpawnRunner();
  return *runner;
}

bool open(Item item, Runner& runner) {
  std::string program;
  std::vector<std::string> arguments;
  switch (item) {
    case Item::automatic_sign_in:
      program = "/usr/bin/gnome-control-center";
      arguments = {"users"};
      break;
    case Item::disk_encryption_off:
      program = "/usr/bin/gnome-disks";
      break;
    default:
      return false;  // no settings of this platform change it
  }
  const Runner::Outcome outcome =
      runner.run(program, arguments, std::chrono::duration_cast<std::chrono::milliseconds>(kOpenWait));
  return outcome.started && (!outcome.status || *outcome.status == 0);
}

}  // namespace nivor::bridge::services::readiness
