/*
 * Tells whether this Linux machine signs a user in by itself and whether its root file system lies
 * on an encrypted layer, and can open the desktop's settings window for the first of these. checks
 * gathers the answers from files below the folders in Places, and whatever cannot be read or
 * decided becomes unknown rather than a guess. The disk answer goes from the mount table to a
 * device number and then down through the layers sysfs lists. open picks a program by display
 * manager and starts it through a Runner, which keeps the choice apart from the process handling.
 */
#include "nivor/bridge/services/readiness.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "nivor/base/config_files.h"
#include "nivor/base/utf8.h"

// Handed to the spawned program unchanged, since a settings window needs the session's variables
// to find the display.
extern char** environ;

namespace nivor::bridge::services::readiness {

namespace {

using config::FileText;
using config::join;
using config::Read;
using config::read_file;
using config::trim;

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
    // Only the first five fields are cut out. For "25 1 8:2 / / rw" they are 25, 1, 8:2, / and /,
    // so the mount point matches and the device is 8:2.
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
  // Bounds the recursion. A stack deeper than the limit counts as unknown, not as free of
  // encryption.
  if (depth > kMaxDeviceDepth) return std::nullopt;
  struct stat st {};
  // stat follows links, which matters because the entries under dev/block and class/block in sysfs
  // are links to the device folders.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  // A device that is not a mapped one has no such file. That is neither ok nor unreadable, so the
  // search goes on with the layers below.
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
    // A missing folder means there is nothing below, which is the normal end of the search at a
    // partition. Any other failure leaves the answer open.
    if (errno == ENOENT) return false;
    return std::nullopt;
  }
  // The names are copied first, because readdir may reuse its entry, and the folder is closed
  // before the recursion so that only one is open at a time.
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
  // One encrypted layer settles the answer even when a sibling is unknown. Without one, a single
  // unknown sibling makes the whole unknown: false and none give none, true and none give true.
  if (any_crypt) return true;
  if (!all_known) return std::nullopt;
  return false;
}

class SpawnRunner final : public Runner {
 public:
  // An empty outcome means the program was not started. Otherwise the status is its exit code, -1
  // when it ended by a signal or could not be waited for, or none when it still runs after the
  // wait.
  Outcome run(const std::string& program, const std::vector<std::string>& arguments,
              std::chrono::milliseconds wait) override {
    // posix_spawn does not search PATH, so a relative name would depend on the current folder.
    if (program.empty() || program.front() != '/') return {};
    // The pointers borrow from program and arguments, which outlive the spawn call. The list must
    // end with a null pointer.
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
      // Looked at after waitpid, so even a wait of zero checks the child once.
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

// The name of the display manager the system starts ("gdm3", "sddm", ...);
// empty when it cannot be told.
std::string display_manager(const Places& p) {
  const FileText chosen = read_file(join(p.config_root, "etc/X11/default-display-manager"));
  if (chosen.read == Read::ok) {
    const std::string_view path = trim(chosen.text);
    // "/usr/sbin/gdm3" gives "gdm3". Without a slash rfind gives npos, and adding one wraps to 0,
    // so the whole text is the name.
    return std::string(path.substr(path.rfind('/') + 1));
  }
  // A choice that exists but cannot be read is not replaced by a guess from the configuration
  // folders.
  if (chosen.read == Read::unreadable) return {};
  // No choice written down: the one whose configuration is there.
  struct stat st {};
  if (::stat(join(p.config_root, "etc/gdm3").c_str(), &st) == 0) return "gdm3";
  if (::stat(join(p.config_root, "etc/sddm.conf").c_str(), &st) == 0 ||
      ::stat(join(p.config_root, "etc/sddm.conf.d").c_str(), &st) == 0)
    return "sddm";
  return {};
}

}  // namespace

Places Places::system() {
  Places places;
  // A missing or badly encoded name leaves user unset, which automatic_sign_in answers with
  // unknown.
  if (const char* user = std::getenv("USER"); user != nullptr && is_utf8(user)) places.user = std::string(user);
  return places;
}

State automatic_sign_in(const Places& places) {
  if (!places.user || places.user->empty()) return State::unknown;
  const auto automatic = config::automatic_sign_in(places.config_root, *places.user);
  if (!automatic) return State::unknown;
  return *automatic ? State::ready : State::not_ready;
}

State disk_encryption_off(const Places& places) {
  const auto device = root_device(places);
  if (!device || device->starts_with("0:")) return State::unknown;  // no block device under "/"
  const auto crypt = crypt_below(places, join(places.sys, "dev/block/" + *device), 0);
  if (!crypt) return State::unknown;
  // The sense turns round here: the item is ready when no encrypted layer was found.
  return *crypt ? State::not_ready : State::ready;
}

std::vector<std::pair<Item, State>> checks(const Places& places) {
  return {{Item::automatic_sign_in, automatic_sign_in(places)},
          {Item::disk_encryption_off, disk_encryption_off(places)},
          {Item::start_after_power_loss, State::unknown}};
}

Runner& system_runner() {
  // Never deleted, so the reference stays valid until the process ends.
  static auto* runner = new SpawnRunner();
  return *runner;
}

bool open(Item item, Runner& runner, const Places& places) {
  if (item != Item::automatic_sign_in) return false;
  std::string program;
  std::vector<std::string> arguments;
  const std::string manager = display_manager(places);
  if (manager == "gdm3" || manager == "gdm") {
    program = "/usr/bin/gnome-control-center";
    arguments = {"users"};
  } else if (manager == "sddm") {
    program = "/usr/bin/kcmshell5";
    arguments = {"kcm_sddm"};
  } else {
    return false;  // LightDM and the others have no settings window of their own
  }
  const Runner::Outcome outcome =
      runner.run(program, arguments, std::chrono::duration_cast<std::chrono::milliseconds>(kOpenWait));
  // A window still open after the wait has no status and counts as opened. Status 0 does too,
  // while 1 or -1 means it failed.
  return outcome.started && (!outcome.status || *outcome.status == 0);
}

}  // namespace nivor::bridge::services::readiness
