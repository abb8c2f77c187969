/*
 * Sets up the process and supplies facts about the installation and the device. Start-up brings up
 * the runtime first, then clears partial files left by an earlier run. The install facts are one
 * process-wide record behind a mutex: they are set once known and copied into each identity built
 * afterwards, so an identity built earlier carries empty texts and a false flag.
 */
#include "nivor/bridge/services/app.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "nivor/base/debug_log.h"
#include "nivor/bridge/entry/runtime.h"
#include "nivor/session/files.h"

namespace nivor::bridge::services {

namespace {

struct InstallFacts {
  std::string install_id;
  std::string install_source;
  bool new_install = false;
};

// Guards what facts() returns; facts() takes no lock itself, so callers hold this one while they
// use the reference.
std::mutex facts_mutex;
InstallFacts& facts() {
  static auto* stored = new InstallFacts();
  return *stored;
}

// Checks the form only, not that the zone exists: "Etc/GMT+1" passes, while a TZ rule such as
// "CET-1CEST,M3.5.0" fails on its comma.
bool plausible_zone(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '/' || name.find("..") != std::string_view::npos) {
    return false;
  }
  for (const char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                         c == '_' || c == '-' || c == '+';
    if (!allowed) return false;
  }
  return true;
}

// Where this profile keeps the record of its partial files: beside its
// other data, so that a second profile keeps its own.
std::optional<std::string> partial_record_file() {
  // An empty or relative value counts as unset, so HOME is tried next.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::string(data) + "/nivor/partial-files";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/share/nivor/partial-files";
  }
  return std::nullopt;
}

}  // namespace

void init_app() {
  // The runtime and the worker pool come up now rather than at the first
  // network call; panics inside calls are already turned into replies.
  (void)runtime();
  // What a receiver killed mid-transfer left in the folders it wrote to.
  if (const auto record = partial_record_file()) {
    if (const auto removed = session::files::partial_record::start(*record); removed && *removed > 0) {
      ask_note("removed " + std::to_string(*removed) + " partial files of an earlier run");
    }
  }
  ask_note("app started");
}

void ask_note(std::string_view text) { ask_log(text); }

void set_install_facts(std::string install_id, bool new_install, std::string install_source) {
  std::lock_guard lock(facts_mutex);
  // Filled by position in field order, which differs from the parameter order; swapping the two
  // strings would still compile.
  facts() = InstallFacts{std::move(install_id), std::move(install_source), new_install};
}

transport::AppIdentity install_identity(std::string access_token, std::string app_version, std::string platform) {
  transport::AppIdentity identity;
  identity.app_version = std::move(app_version);
  identity.platform = std::move(platform);
  identity.access_token = std::move(access_token);
  // One lock covers all three copies, so they come from the same set_install_facts call.
  std::lock_guard lock(facts_mutex);
  identity.install_id = facts().install_id;
  identity.install_source = facts().install_source;
  identity.new_install = facts().new_install;
  return identity;
}

std::string device_time_zone() {
  if (const char* tz = std::getenv("TZ")) {
    std::string_view name = tz;
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (plausible_zone(name)) return std::string(name);
  }
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/etc/localtime", error);
  if (!error) {
    const std::string text = target.string();
    // In "/usr/share/zoneinfo/Europe/Paris" the match is at 11; skipping its 9 characters leaves
    // "Europe/Paris". Relative link targets work too.
    const auto at = text.find("zoneinfo/");
    if (at != std::string::npos && plausible_zone(text.substr(at + 9))) return text.substr(at + 9);
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line) && plausible_zone(line)) return line;
  return "UTC";
}

}  // namespace nivor::bridge::services
