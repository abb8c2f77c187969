#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/x_window.h"
#include "two_copies.h"

namespace nivor::app_testing {
namespace {

// The target's screen to reach the asker's window: the ask, the share made
// for it, the entry and the first key frame through encoder and decoder.
constexpr std::chrono::milliseconds kEntryWait{60000};
// An authenticator's time step, and how long the next code may take to come.
constexpr std::chrono::seconds kTotpStep{30};
constexpr std::chrono::milliseconds kNextCodeWait{2 * kTotpStep + 5s};
// A look at whether a screen shows already, where it may not.
constexpr std::chrono::milliseconds kGlanceWait{5000};
// Wrong passwords in a row before the target locks its entry.
constexpr int kWrongBeforeLock = 5;

// The same program under a version always newer than this build's.
constexpr char kNewerVersion[] = "999.0.0";
// B's update: download, check and unpack, the end of the session and the
// new copy's start, on a loaded machine.
constexpr std::chrono::milliseconds kUpdateWait{120000};

constexpr char kAddress[] = "someone@example.com";
constexpr char kPassword[] = "Quiet-Harbour-42";
constexpr char kWrongPassword[] = "Loud-Harbour-17";


// The account's authenticator app: the secret the setup showed, and codes
// for time steps it has not given before (the account service takes each
// step once).
class Authenticator {
 public:
  // `shown` is the setup key as the window shows it: base32, in groups.
  explicit Authenticator(const std::string& shown) {
    std::uint32_t bits = 0;
    int count = 0;
    for (char ch : shown) {
      if (ch == ' ' || ch == '=') continue;
      int value = -1;
      if (ch >= 'A' && ch <= 'Z') value = ch - 'A';
      if (ch >= '2' && ch <= '7') value = ch - '2' + 26;
      if (value < 0) throw std::runtime_error("not a base32 setup key: " + shown);
      bits = (bits << 5) | static_cast<std::uint32_t>(value);
      count += 5;
      if (count >= 8) {
        count -= 8;
        key_.push_back(static_cast<unsigned char>((bits >> count) & 0xFF));
      }
    }
    if (key_.size() < 10) throw std::runtime_error("setup key too short: " + shown);
  }

  // A code of a step not used before, waiting for the clock when the steps
  // up to the next one were all used. The service takes one step either
  // side of its own, so the next step's code, the latest it takes now,
  // stays valid for at least two steps: time to find the field, type it
  // and press Enter on a busy machine.
  std::string next_code() {
    const auto now_step = [] { return static_cast<std::int64_t>(std::time(nullptr)) / kTotpStep.count(); };
    const std::int64_t step = std::max(last_ + 1, now_step() + 1);
    if (!wait_until([&] { return now_step() + 1 >= step; }, kNextCodeWait, 200ms)) {
      throw std::runtime_error("the clock did not reach the next authenticator step");
    }
    last_ = step;
    return code_at(step);
  }

 private:
  // RFC 6238: HMAC-SHA-1 of the big-endian step, dynamically truncated.
  std::string code_at(std::int64_t step) const {
    std::array<unsigned char, 8> counter{};
    for (int i = 7; i >= 0; --i, step >>= 8) counter[static_cast<std::size_t>(i)] = static_cast<unsigned char>(step);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha1(), key_.data(), static_cast<int>(key_.size()), counter.data(), counter.size(), mac, &length) ||
        length != 20) {
      throw std::runtime_error("HMAC failed");
    }
    const int at = mac[19] & 0x0F;
    const std::uint32_t value = (static_cast<std::uint32_t>(mac[at] & 0x7F) << 24) |
                                (static_cast<std::uint32_t>(mac[at + 1]) << 16) |
                                (static_cast<std::uint32_t>(mac[at + 2]) << 8) | mac[at + 3];
    std::string code = std::to_string(value % 1'000'000);
    return std::string(6 - code.size(), '0') + code;
  }

  std::vector<unsigned char> key_;
  std::int64_t last_ = -1;
};

// A copy of the built program in a folder of its own, as an installed app
// is, so that an update can take the folder's place; and an update archive
// of that folder.
struct InstalledApp {
  explicit InstalledApp(const fs::path& folder)
      : program(folder / "app" / "bin" / "nivor"), archive(folder / "update.tar") {
    fs::create_directories(program.parent_path());
    fs::copy_file(NIVOR_APP_PATH, program);
    test_services::run_on_display({}, {"tar", "-C", (folder / "app").string(), "-cf", archive.string(), "."}, {},
                                  static_cast<int>(kStartWait.count()));
  }
  fs::path program;
  fs::path archive;
};

// The processes running `program` (its file as it is now, not one replaced).
std::vector<pid_t> running(const fs::path& program) {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    if (fs::read_symlink(entry.path() / "exe", gone) == program && !gone) pids.push_back(std::stoi(name));
  }
  return pids;
}

// Whether `pid` has ended (a child not yet reaped counts as ended).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto after_name = line.rfind(") ");
  return after_name == std::string::npos || line.compare(after_name + 2, 1, "Z") == 0;
}

// The end of a copy's log without its per-picture lines.
std::string log_of(const Copy& copy, std::size_t tail = 8000) {
  std::ifstream in(copy.debug_log_file());
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" sent frame ") == std::string::npos) kept += line + "\n";
  }
  return kept.size() > tail ? kept.substr(kept.size() - tail) : kept;
}

class OwnDeviceE2e : public ::testing::Test {
 protected:
  // B runs from an installed folder; the services offer it an update.
  OwnDeviceE2e()
      : installed_(scratch_.path / "install"),
        services_(scratch_.path / "services",
                  {"--update-version", kNewerVersion, "--update-file", installed_.archive.string()}),
        target_(scratch_.path / "b", services_.ca_file(), true, installed_.program) {}
  // The copy B's update started is nobody's child.
  ~OwnDeviceE2e() override {
    for (const pid_t pid : running(installed_.program)) {
      if (pid != target_.pid()) ::kill(pid, SIGKILL);
    }
  }

  // The asker starts once the target has signed in, as a second copy with a
  // profile of its own on the target's desktop: one keyring holds both.
  void start_asker() { asker_.emplace(scratch_.path / "a", services_.ca_file(), target_, "second"); }

  // At the target: entry without approval turned on from its account
  // screen, the authenticator enrolled on the way; then back to the home.
  Authenticator turn_on_entry() {
    std::string step;
    try {
      target_.confirm_owner_checks();
      step = "the section";
      target_.click("account-section-unattended");
      step = "the switch";
      target_.click("unattended-switch");
      step = "the setup key";
      Authenticator authenticator(target_.read("unattended-totp-key"));
      step = "the authenticator's code";
      target_.type("The 6-digit code the app shows", authenticator.next_code());
      target_.click("unattended-totp-confirm");
      step = "the password";
      target_.drive("gone", {"unattended-totp-confirm"});
      target_.type("role:password text#1", kPassword);
      target_.type("role:password text#2", kPassword);
      target_.click("unattended-save");
      step = "the section shows it on";
      if (!wait_until([&] { return target_.read("unattended-status") == "On"; }, kControlWait, 200ms)) {
        throw std::runtime_error("entry without approval stays off");
      }
      step = "back to the home";
      target_.click("page-back");
      target_.drive("place", {"home-account"});
      return authenticator;
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("turning on entry, " + step + ": " + e.what() + "\nB shows:\n" +
                               what_shows(target_));
    }
  }

  // At the asker: the target's "Enter" on the own devices list, then the
  // entry dialog with `password` and a fresh code.
  void enter_target(Authenticator& authenticator, const std::string& password) {
    std::string step;
    try {
      step = "the own devices list";
      try {
        asker_->drive("place", {"account-section-devices"}, kGlanceWait);
      } catch (const std::runtime_error&) {
        asker_->click("home-account");  // on the home, not the account screen
      }
      // The window may still be coming back from the ended remote, and a
      // click then is lost: click the section until its list shows.
      const auto until = std::chrono::steady_clock::now() + kEntryWait;
      for (;;) {
        asker_->click("account-section-devices");
        try {
          asker_->drive("place", {"my-device-enter-*"}, kGlanceWait);
          break;
        } catch (const std::runtime_error&) {
          if (std::chrono::steady_clock::now() > until) throw;
        }
      }
      step = "the target's Enter";
      asker_->click("my-device-enter-*");
      step = "the password";
      asker_->type("role:password text", password);
      step = "the code";
      asker_->type("Code from your authenticator app", authenticator.next_code());
      step = "Enter";
      asker_->click("unattended-enter");
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("entering, " + step + ": " + e.what() + "\nA shows:\n" + what_shows(*asker_));
    }
  }

  ScratchDir scratch_;
  InstalledApp installed_;
  LocalServices services_;
  Copy target_;
  std::optional<Copy> asker_;
};

TEST_F(OwnDeviceE2e, AnOwnDeviceIsEnteredWithoutApprovalShowsItsScreenListsTheEntryAndLocksAfterWrongPasswords) {
  ASSERT_NO_THROW(sign_in_by_email(target_, services_, kAddress, true));
  std::optional<Authenticator> authenticator;
  ASSERT_NO_THROW(authenticator.emplace(turn_on_entry()));
  ASSERT_NO_THROW(start_asker());
  {
    SCOPED_TRACE("A starts beside B, on one keyring, and is not signed in");
    std::string label;
    EXPECT_NO_THROW(label = asker_->read("home-account")) << what_shows(*asker_);
    EXPECT_EQ(label, "Sign in");
  }
  ASSERT_NO_THROW(sign_in_by_email(*asker_, services_, kAddress, false));

  {
    SCOPED_TRACE("A enters B with the password and a code; A's window shows B's screen");
    ASSERT_NO_THROW(enter_target(*authenticator, kPassword));
    ASSERT_NO_THROW(asker_->drive("place", {"remote-tab-0"}, kEntryWait))
        << what_shows(*asker_) << "A's log:\n" << asker_->debug_log() << "B's log:\n" << log_of(target_);
    nivor::testing::TestWindow pattern(target_.display(), 0, 0, kScreenWidth, kScreenHeight, kBottomRight);
    pattern.fill({{0, 0, kScreenWidth / 2, kScreenHeight / 2, kTopLeft},
                  {kScreenWidth / 2, 0, kScreenWidth / 2, kScreenHeight / 2, kTopRight},
                  {0, kScreenHeight / 2, kScreenWidth / 2, kScreenHeight / 2, kBottomLeft}});
    std::optional<Quadrants> shown;
    EXPECT_TRUE(wait_until([&] { return (shown = shown_quadrants(grab_screen(asker_->display()))).has_value(); },
                           kEntryWait, kSettleStep))
        << "A's window does not show B's screen\n" << what_shows(*asker_) << "A's log:\n" << asker_->debug_log()
        << "B's log:\n" << log_of(target_);
  }  // B's own window shows again

  {
    SCOPED_TRACE("A ends the session; B's entry history lists the entry");
    ASSERT_NO_THROW(asker_->click("End the remote to *")) << what_shows(*asker_);
    std::string lines;
    ASSERT_NO_THROW({
      target_.click("home-account");
      target_.click("account-section-history");
      lines = target_.drive("texts", {"entry-line-*"});
    }) << what_shows(target_);
    EXPECT_NE(lines.find("Entered"), std::string::npos) << lines;
    ASSERT_NO_THROW(target_.click("page-back")) << what_shows(target_);
  }

  SCOPED_TRACE("wrong passwords: each is refused, the last of a row locks B's entry");
  for (int i = 1; i <= kWrongBeforeLock; ++i) {
    SCOPED_TRACE("wrong password " + std::to_string(i));
    ASSERT_NO_THROW(asker_->drive("gone", {"Wrong password"}));
    ASSERT_NO_THROW(enter_target(*authenticator, kWrongPassword));
    const std::string said = i < kWrongBeforeLock ? "Wrong password" : "Too many wrong tries. Try again in 1 minute.";
    EXPECT_NO_THROW(asker_->drive("place", {said}, kEntryWait)) << what_shows(*asker_);
  }
}

TEST_F(OwnDeviceE2e, AnUpdateOrderedFromTheViewerInstallsOnTheTargetWhichStartsAgainHidden) {
  ASSERT_NO_THROW(sign_in_by_email(target_, services_, kAddress, true));
  std::optional<Authenticator> authenticator;
  ASSERT_NO_THROW(authenticator.emplace(turn_on_entry()));
  ASSERT_NO_THROW(start_asker());
  ASSERT_NO_THROW(sign_in_by_email(*asker_, services_, kAddress, false));
  // B's update and the way it takes: B offers the version, A's viewer asks
  // for it, B readies the update, ends the session for it, puts it in place
  // of its folder and starts it; the new copy starts hidden.
  SCOPED_TRACE("A orders B's waiting update from its viewer");
  ASSERT_NO_THROW(enter_target(*authenticator, kPassword));
  ASSERT_NO_THROW({
    asker_->drive("place", {"remote-tab-0"}, kEntryWait);
    asker_->click("Tools");
    asker_->click("More");
    asker_->click("Update Nivor on this device");
    // A click while the dialog still opens may miss it.
    asker_->click("Update");
    const bool answered = wait_until(
        [&] {
          try {
            asker_->drive("gone", {"Cancel"}, kGlanceWait);
            return true;
          } catch (const std::runtime_error&) {
            asker_->drive("click", {"Update"}, kGlanceWait);
            return false;
          }
        },
        kControlWait, 0ms);
    if (!answered) throw std::runtime_error("the update question stays");
  }) << what_shows(*asker_);

  const pid_t before = target_.pid();
  std::vector<pid_t> after;
  EXPECT_TRUE(wait_until(
      [&] {
        after = running(installed_.program);
        std::erase(after, before);
        return ended(before) && !after.empty();
      },
      kUpdateWait, 200ms))
      << "B's first copy " << (ended(before) ? "ended" : "runs") << ", " << after.size() << " new one(s)\nB's log:\n"
      << log_of(target_);
  EXPECT_NO_THROW(asker_->drive("gone", {"remote-tab-0"})) << what_shows(*asker_);
  // The new copy has started once it watches the account's devices again.
  const auto watching = [&] {
    const std::string log = log_of(target_, std::string::npos);
    const auto started = log.rfind("app started");
    return started != std::string::npos && log.find("own watch connected", started) != std::string::npos &&
           log.find("app started") != started;
  };
  EXPECT_TRUE(wait_until(watching, kStartWait, 200ms)) << "B's log:\n" << log_of(target_);
  EXPECT_TRUE(target_.windows().empty()) << "B's new copy shows a window";
  EXPECT_EQ(running(installed_.program), after) << "B's new copy ended";
}

}  // namespace
}  // namespace nivor::app_testing
