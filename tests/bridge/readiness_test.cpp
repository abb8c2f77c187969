// Readiness of this computer from fixture trees: display-manager
// configurations under a configuration root, and /proc and /sys trees for the
// root device's chain.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nivor/bridge/services/readiness.h"

namespace nivor::bridge::services::readiness {
namespace {

namespace fs = std::filesystem;

// Each test builds a small tree under root_ and points places_ at it, so the checks read these
// files instead of the real system's. What a test does not write is missing for the checks too.
class ReadinessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart. A leftover folder of the same name is
    // removed before use.
    root_ = fs::temp_directory_path() / ("nivor-readiness-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    places_.config_root = (root_ / "config").string();
    places_.proc = (root_ / "proc").string();
    places_.sys = (root_ / "sys").string();
    places_.user = "noi";
  }
  void TearDown() override {
    // A test may take permissions away, so they are given back before the removal. The iterator
    // enters a folder only when it moves on, after the body has opened that folder up.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    for (auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_directory() || entry.is_regular_file()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
      }
    }
    fs::remove_all(root_);
  }

  void write(const std::string& relative, const std::string& text) {
    const fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // a check reads it. An existing file is replaced.
    std::ofstream(p) << text;
  }
  // A block device folder under sys/class/block (and sys/dev/block for the root).
  void device(const std::string& name, const std::string& uuid, const std::vector<std::string>& below,
              const std::string& major_minor = {}) {
    // The root device is looked up by its number, the layers below by name, so only a device given
    // a number gets the second folder. An empty base stands for none and is skipped.
    for (const std::string& base : {"sys/class/block/" + name, major_minor.empty() ? "" : "sys/dev/block/" + major_minor}) {
      if (base.empty()) continue;
      fs::create_directories(root_ / base);
      // No uuid means no dm folder at all, as for a plain partition.
      if (!uuid.empty()) write(base + "/dm/uuid", uuid + "\n");
      // Only the name of the lower layer is entered here. The layer itself needs its own call, and
      // a test leaves that out to get a broken chain.
      for (const auto& b : below) fs::create_directories(root_ / base / "slaves" / b);
    }
  }
  void root_mounted_on(const std::string& major_minor) {
    // Only the middle line is mounted on /, and its third field is the device number the check
    // must find. The lines for /proc and /dev are there to be passed over.
    write("proc/self/mountinfo", "22 1 0:21 / /proc rw - proc proc rw\n"
                                 "28 1 " + major_minor + " / / rw,relatime - ext4 /dev/x rw\n"
                                 "29 28 0:5 / /dev rw - devtmpfs udev rw\n");
  }
  // Root reads files whatever their permissions, so the steps with an unreadable file are left out
  // for it.
  bool running_as_root() const { return ::geteuid() == 0; }

  fs::path root_;
  Places places_;
};

struct ManagerCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;
  State expected;
};

TEST_F(ReadinessTest, AutomaticSignInOfThreeDisplayManagers) {
  // gdm3 counts as ready only with both keys in [daemon]; spaces round the equals sign don't
  // matter, a line after # doesn't count. For lightdm the main file has the last word: its empty
  // autologin-user cancels the drop-in's noi. If default-display-manager names a manager, the
  // others are ignored: gdm3 would sign noi in, but lightdm is chosen and has no user, so
  // not_ready.
  const ManagerCase cases[] = {
      {"gdm3 signs this user in",
       {{"config/etc/gdm3/daemon.conf", "[daemon]\nAutomaticLoginEnable = true\nAutomaticLogin = noi\n"}},
       State::ready},
      {"gdm3 signs another user in",
       {{"config/etc/gdm3/daemon.conf", "[daemon]\nAutomaticLoginEnable=true\nAutomaticLogin=somchai\n"}},
       State::not_ready},
      {"gdm3 names this user but is not enabled",
       {{"config/etc/gdm3/daemon.conf", "[daemon]\n# AutomaticLoginEnable=true\nAutomaticLogin=noi\n"}},
       State::not_ready},
      {"gdm3 with the key in another section",
       {{"config/etc/gdm3/daemon.conf", "[security]\nAutomaticLoginEnable=true\nAutomaticLogin=noi\n"}},
       State::not_ready},
      {"lightdm in a drop-in file",
       {{"config/etc/lightdm/lightdm.conf", "[Seat:*]\ngreeter-session=x\n"},
        {"config/etc/lightdm/lightdm.conf.d/50-auto.conf", "[Seat:*]\nautologin-user=noi\n"}},
       State::ready},
      {"lightdm's main file overrides the drop-in",
       {{"config/etc/lightdm/lightdm.conf.d/50-auto.conf", "[SeatDefaults]\nautologin-user=noi\n"},
        {"config/etc/lightdm/lightdm.conf", "[SeatDefaults]\nautologin-user=\n"}},
       State::not_ready},
      {"sddm signs this user in",
       {{"config/etc/sddm.conf.d/kde_settings.conf", "[Autologin]\nRelogin=false\nSession=plasma\nUser=noi\n"}},
       State::ready},
      {"sddm without automatic sign-in", {{"config/etc/sddm.conf", "[Theme]\nCurrent=breeze\n"}}, State::not_ready},
      {"no display manager at all", {}, State::unknown},
      {"the chosen manager decides",
       {{"config/etc/X11/default-display-manager", "/usr/sbin/lightdm\n"},
        {"config/etc/gdm3/daemon.conf", "[daemon]\nAutomaticLoginEnable=true\nAutomaticLogin=noi\n"},
        {"config/etc/lightdm/lightdm.conf", "[Seat:*]\n"}},
       State::not_ready},
      {"a chosen manager we cannot read",
       {{"config/etc/X11/default-display-manager", "/usr/bin/xdm\n"}},
       State::unknown},
  };
  for (const ManagerCase& c : cases) {
    // Files of the case before would otherwise still count, such as a gdm3 configuration that is
    // ready.
    fs::remove_all(root_ / "config");
    for (const auto& [path, text] : c.files) write(path, text);
    EXPECT_EQ(automatic_sign_in(places_), c.expected) << c.what;
  }
}

TEST_F(ReadinessTest, UnknownWhenUserOrFilesCannotBeRead) {
  write("config/etc/gdm3/daemon.conf", "[daemon]\nAutomaticLoginEnable=true\nAutomaticLogin=noi\n");
  // The same files would give ready for noi; without a user there is nobody to compare with.
  Places no_user = places_;
  no_user.user.reset();
  EXPECT_EQ(automatic_sign_in(no_user), State::unknown);

  // A readable file like this one would mean not ready. Unreadable, it changes nothing while gdm3
  // signs the user in, and turns the answer to unknown once gdm3 is gone.
  write("config/etc/sddm.conf", "[Theme]\n");
  if (!running_as_root()) {
    fs::permissions(root_ / "config/etc/sddm.conf", fs::perms::none);
    EXPECT_EQ(automatic_sign_in(places_), State::ready) << "one manager signs this user in";
    fs::remove_all(root_ / "config/etc/gdm3");
    EXPECT_EQ(automatic_sign_in(places_), State::unknown) << "an unreadable file is never taken as not ready";
  }
  fs::remove_all(root_ / "config");
  // One byte over the limit. The gdm3 file is removed first, since its ready would hide the effect
  // of the large file.
  write("config/etc/sddm.conf", std::string(kMaxConfigBytes + 1, '#'));
  EXPECT_EQ(automatic_sign_in(places_), State::unknown) << "a file too large to read";
}

TEST_F(ReadinessTest, DiskEncryptionFromTheRootDevicesChain) {
  // Root on LVM on LUKS on a partition.
  root_mounted_on("253:1");
  // The chain goes from 253:1 to dm-1, through its slaves to dm-0, whose uuid starts with CRYPT,
  // so the disk is encrypted. The item asks for encryption to be off, hence not_ready; the plain
  // partition further down gives ready.
  device("dm-1", "LVM-abc", {"dm-0"}, "253:1");
  device("dm-0", "CRYPT-LUKS2-0123-root_crypt", {"nvme0n1p3"});
  device("nvme0n1p3", "", {});
  EXPECT_EQ(disk_encryption_off(places_), State::not_ready);

  fs::remove_all(root_ / "sys");
  device("sda2", "", {}, "8:2");
  root_mounted_on("8:2");
  EXPECT_EQ(disk_encryption_off(places_), State::ready) << "a plain partition";

  // Major number 0 is used for file systems without a block device of their own.
  root_mounted_on("0:31");
  EXPECT_EQ(disk_encryption_off(places_), State::unknown) << "no block device under /";
  root_mounted_on("8:9");
  EXPECT_EQ(disk_encryption_off(places_), State::unknown) << "a device /sys does not know";

  fs::remove_all(root_ / "sys");
  root_mounted_on("253:1");
  // dm-1 names dm-0 as its lower layer, but dm-0 has no folder yet, so the chain can't be followed
  // to its end.
  device("dm-1", "LVM-abc", {"dm-0"}, "253:1");
  EXPECT_EQ(disk_encryption_off(places_), State::unknown) << "a layer below that cannot be looked at";
  // Now dm-0 exists, with a uuid file that holds only a line break. sda1 is created as well, so
  // the unknown comes from the blank uuid and not from a missing layer.
  device("dm-0", "", {"sda1"});
  fs::create_directories(root_ / "sys/class/block/dm-0/dm");
  write("sys/class/block/dm-0/dm/uuid", "\n");
  device("sda1", "", {});
  EXPECT_EQ(disk_encryption_off(places_), State::unknown) << "a mapped device that does not say what it is";

  fs::remove_all(root_ / "proc");
  EXPECT_EQ(disk_encryption_off(places_), State::unknown) << "no mount table";
}

TEST_F(ReadinessTest, ChecksAlwaysGiveTheThreeItems) {
  const auto list = checks(places_);
  ASSERT_EQ(list.size(), 3U);
  EXPECT_EQ(list[0].first, Item::automatic_sign_in);
  EXPECT_EQ(list[1].first, Item::disk_encryption_off);
  // This state is compared together with its item.
  EXPECT_EQ(list[2], (std::pair{Item::start_after_power_loss, State::unknown}));
  for (const auto& [item, state] : list) EXPECT_EQ(state, State::unknown) << "an empty tree tells nothing";
}

// Starts no program. It notes program and arguments as one line joined by spaces, ignores the time
// limit and answers with whatever the test put into next, by default started with exit status 0.
class RecordingRunner final : public Runner {
 public:
  Outcome run(const std::string& program, const std::vector<std::string>& arguments,
              std::chrono::milliseconds) override {
    runs.push_back(program);
    for (const auto& a : arguments) runs.back() += " " + a;
    return next;
  }
  std::vector<std::string> runs;
  Outcome next{true, 0};
};

TEST_F(ReadinessTest, OpenRunsTheSettingsOfTheDisplayManagerByAbsolutePath) {
  struct Case {
    const char* manager;  // the content of etc/X11/default-display-manager; null: no such file
    const char* other;    // another configuration file present
    const char* run;      // null: nothing to open
  };
  // A manager named in default-display-manager decides; without that file, the configuration
  // present does, and an empty one is enough. For lightdm there is nothing to open, so the call is
  // false and no program runs.
  const Case cases[] = {
      {"/usr/sbin/gdm3\n", nullptr, "/usr/bin/gnome-control-center users"},
      {"/usr/bin/sddm", nullptr, "/usr/bin/kcmshell5 kcm_sddm"},
      {"/usr/sbin/lightdm\n", nullptr, nullptr},
      {nullptr, "config/etc/sddm.conf", "/usr/bin/kcmshell5 kcm_sddm"},
      {nullptr, "config/etc/gdm3/daemon.conf", "/usr/bin/gnome-control-center users"},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_ / "config");
    if (c.manager) write("config/etc/X11/default-display-manager", c.manager);
    if (c.other) write(c.other, "");
    RecordingRunner runner;
    EXPECT_EQ(open(Item::automatic_sign_in, runner, places_), c.run != nullptr) << (c.run ? c.run : "none");
    // Has to stop the test on a mismatch, since runs[0] is read next.
    ASSERT_EQ(runner.runs.size(), c.run ? 1U : 0U);
    if (c.run) {
      EXPECT_EQ(runner.runs[0], c.run);
    }
  }

  write("config/etc/X11/default-display-manager", "/usr/sbin/gdm3");
  RecordingRunner runner;
  // Started but with no status yet means the window is still open, which counts as success. An
  // exit status of 1 or a failed start does not.
  runner.next = {true, std::nullopt};
  EXPECT_TRUE(open(Item::automatic_sign_in, runner, places_)) << "still open: a settings window";
  runner.next = {true, 1};
  EXPECT_FALSE(open(Item::automatic_sign_in, runner, places_));
  runner.next = {false, std::nullopt};
  EXPECT_FALSE(open(Item::automatic_sign_in, runner, places_));
  // Back to success, so that a false below is due to the item and not to the runner. The three
  // runs counted at the end are the three calls above.
  runner.next = {true, 0};
  for (const Item item : {Item::disk_encryption_off, Item::start_after_power_loss, Item::never_sleep,
                          Item::windows_hello_only_off, Item::service_installed, Item::service_allows_nivor}) {
    EXPECT_FALSE(open(item, runner, places_));
  }
  EXPECT_EQ(runner.runs.size(), 3U) << "nothing is run for the other items";
}

TEST(Readiness, SystemRunnerReportsStatus) {
  auto& runner = system_runner();
  EXPECT_EQ(runner.run("/bin/sh", {"-c", "exit 3"}, std::chrono::seconds(30)).status, 3);
  EXPECT_EQ(runner.run("/bin/true", {}, std::chrono::seconds(30)).status, 0);
  EXPECT_FALSE(runner.run("/no/such/program", {}, std::chrono::seconds(1)).started);
  EXPECT_FALSE(runner.run("true", {}, std::chrono::seconds(1)).started) << "only absolute paths";
  // The program sleeps for 2 seconds but is waited for only 100 milliseconds, so the result is
  // started without a status, the case that open takes as a window still open.
  const auto still = runner.run("/bin/sleep", {"2"}, std::chrono::milliseconds(100));
  EXPECT_TRUE(still.started);
  EXPECT_EQ(still.status, std::nullopt);
}

}  // namespace
}  // namespace nivor::bridge::services::readiness
