#pragma once

// Readiness of this computer for entry without approval: it must sign its
// user in by itself, must not need its disk unlocked first, and must start
// again after a power loss. On Linux the first comes from the display
// manager's configuration (gdm3, LightDM, SDDM), the second from the chain of
// block devices under the root file system (any dm-crypt layer means the disk
// must be unlocked), the third is a firmware setting nobody can read from
// here. Whatever cannot be read is unknown, never ready.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nivor/base/config_files.h"
#include "nivor/bridge/entry/values.h"

namespace nivor::bridge::services::readiness {

using Item = ReadinessItem;
using State = ReadinessState;

// A configuration file larger than this is unreadable.
inline constexpr std::size_t kMaxConfigBytes = config::kMaxConfigBytes;
// Layers of block devices followed below the root device.
inline constexpr int kMaxDeviceDepth = 16;
// How long `open` waits for a settings program before taking a program that
// is still running (its window open) as opened.
inline constexpr std::chrono::seconds kOpenWait{5};

// Where the checks look. Tests point these at fixture trees.
struct Places {
  std::string config_root = "/";  // holds etc/gdm3, etc/lightdm, etc/sddm.conf, ...
  std::string proc = "/proc";
  std::string sys = "/sys";
  std::optional<std::string> user;  // none: unknown

  // The real places, with the user of the environment's USER.
  static Places system();
};

State automatic_sign_in(const Places& places);
State disk_encryption_off(const Places& places);

// Always the three items of this platform: automatic sign-in, disk
// encryption off, start after power loss.
std::vector<std::pair<Item, State>> checks(const Places& places = Places::system());

// Runs programs by absolute path.
class Runner {
 public:
  struct Outcome {
    bool started = false;
    std::optional<int> status;  // none: still running after the wait
  };
  virtual ~Runner() = default;
  virtual Outcome run(const std::string& program, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds wait) = 0;
};
Runner& system_runner();

// Opens the settings that change an item on this desktop: for automatic
// sign-in, those of the display manager the system starts (GNOME's users
// settings for GDM, KDE's login screen settings for SDDM). False when none
// are known here (another display manager, the other items: no window turns
// disk encryption off or reaches the firmware), or the program could not be
// started or failed.
bool open(Item item, Runner& runner = system_runner(), const Places& places = Places::system());

}  // namespace nivor::bridge::services::readiness
