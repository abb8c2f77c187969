#pragma once

// Two copies of the built app on one computer, each with its own X display,
// profile and session bus, and the local services on loopback: a person at
// each display. They are driven only from outside: controls found in the
// accessibility tree (AT-SPI, tests/app/drive_ui.py), clicks and keys through
// xdotool on the copy's display, pictures read back from the display.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nivor/test_services/xvfb.h"

namespace nivor::app_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starting a sanitized copy, its services and its accessibility bridge on a
// loaded machine.
inline constexpr std::chrono::milliseconds kStartWait{60000};
// A control to show after the step that leads to it (a round trip through
// the rendezvous service included).
inline constexpr std::chrono::milliseconds kControlWait{30000};
// The local services send a second sign-in code to one address after this.
inline constexpr std::chrono::seconds kCodeResendWait{30};
// How long a sent code may take to reach the services' log before the
// person presses "Send code" again.
inline constexpr std::chrono::milliseconds kSendAgainStep{10000};
// One run of the driver or xdotool, beyond the control's own wait.
inline constexpr std::chrono::milliseconds kToolWait{15000};
inline constexpr int kScreenWidth = 1280;
inline constexpr int kScreenHeight = 800;

// The window's title, with the profile's name when a copy has one.
inline constexpr const char* kWindowTitle = "^Nivor( \\(.+\\))?$";

// The app the copies run and the local services they use: this build's,
// unless a bench names another build.
inline std::string& app_path() {
  static std::string path = NIVOR_APP_PATH;
  return path;
}
inline std::string& services_path() {
  static std::string path = NIVOR_LOCAL_SERVICES_PATH;
  return path;
}
// Whether the copies write the diagnostic log the tests read on a failure.
// A bench of what the app costs turns it off: a person's copy writes none.
inline bool& diagnostic_logs() {
  static bool on = true;
  return on;
}

// Polls `done` every `step` until it holds or `limit` passed.
template <typename F>
bool wait_until(F&& done, std::chrono::milliseconds limit, std::chrono::milliseconds step = 50ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

inline bool port_open(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return open;
}

// A private folder, removed with what it holds.
struct ScratchDir {
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "nivor-e2e-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder");
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// One person's side: a display, a session bus with the accessibility bus on
// it, a profile, and the app.
class Copy {
 public:
  // With `keyring`, an unlocked key store (gnome-keyring's Secret Service)
  // serves the copy's bus, as on a desktop where the person is logged in:
  // the account's device keys and the entry password are kept there.
  // `program` is the app to start: the built one, or a copy installed from it.
  Copy(const fs::path& home, const fs::path& ca_file, bool keyring = false, fs::path program = app_path())
      : home_(home), program_(std::move(program)) {
    make_home(ca_file);
    start_session(keyring);
    start_app();
  }
  // A second copy in `desktop`'s session, as a person starts one beside the
  // first: its own display, folders and profile `profile`, and the first's
  // session bus and key store. `desktop` outlives it.
  Copy(const fs::path& home, const fs::path& ca_file, const Copy& desktop, std::string profile)
      : home_(home), program_(app_path()), profile_(std::move(profile)) {
    make_home(ca_file);
    xvfb_ = std::make_unique<test_services::Xvfb>(test_services::XvfbOptions{kScreenWidth, kScreenHeight});
    bus_ = desktop.bus_;
    start_app();
  }

 private:
  void make_home(const fs::path& ca_file) {
    for (const char* sub : {"config", "data/nivor-local-services", "state", "runtime"})
      fs::create_directories(home_ / sub);
    fs::permissions(home_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // The services' CA and public keys, where the app looks for them.
    for (const char* name : {"ca.pem", "entry-key.pub", "update-key.pub"}) {
      const fs::path from = ca_file.parent_path() / name;
      if (fs::exists(from))
        fs::copy_file(from, home_ / "data/nivor-local-services" / name, fs::copy_options::overwrite_existing);
    }
    // The person's Downloads folder, as their desktop names it.
    fs::create_directories(downloads());
    std::ofstream(home_ / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads().string() << "\"\n";
  }

  void start_session(bool keyring) {
    xvfb_ = std::make_unique<test_services::Xvfb>(test_services::XvfbOptions{kScreenWidth, kScreenHeight});
    const fs::path socket = home_ / "bus";
    bus_ = "unix:path=" + socket.string();
    dbus_ = std::make_unique<test_services::ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + bus_}, environment());
    if (!wait_until([&socket] { return fs::exists(socket); }, kStartWait)) throw std::runtime_error("no session bus");
    // The accessibility bus, started by the session bus and switched on as a
    // screen reader's setting does; ready once it answers.
    const bool enabled = wait_until(
        [this] {
          try {
            run({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                 "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<true>"});
            const std::string reply = run({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                                           "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"});
            const auto from = reply.find('\''), to = reply.rfind('\'');
            if (from == std::string::npos || to <= from + 1) return false;
            run({"gdbus", "call", "--address", reply.substr(from + 1, to - from - 1), "--dest", "org.freedesktop.DBus",
                 "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetId"});
            return true;
          } catch (const std::runtime_error&) {
            return false;
          }
        },
        kStartWait, 200ms);
    if (!enabled) throw std::runtime_error("the accessibility bus did not start");
    if (keyring) {
      keyring_ = std::make_unique<test_services::ChildProcess>(
          std::vector<std::string>{"/bin/sh", "-c",
                                   "printf secret | exec gnome-keyring-daemon --foreground --unlock "
                                   "--components=secrets"},
          environment());
      if (!wait_until([this] { return bus_has("org.freedesktop.secrets"); }, kStartWait, 200ms)) {
        throw std::runtime_error("the key store did not start on " + display());
      }
    }
  }

  void start_app() {
    app_ = std::make_unique<test_services::ChildProcess>(std::vector<std::string>{program_.string()}, environment());
    // Clicks before the window is mapped go to the bare screen.
    const bool shown = wait_until(
        [this] {
          try {
            return !run({"xdotool", "search", "--onlyvisible", "--name", kWindowTitle}).empty();
          } catch (const std::runtime_error&) {
            return false;  // none yet
          }
        },
        kStartWait, 200ms);
    if (!shown) throw std::runtime_error("the app's window did not show on " + display());
  }

 public:
  const std::string& display() const { return xvfb_->display(); }
  pid_t pid() const { return app_->pid(); }

  // The person at this computer answers the system's owner checks (polkit on
  // the bus the copy takes for its system bus) with yes.
  void confirm_owner_checks() {
    if (owner_) return;
    owner_ = std::make_unique<test_services::ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", NIVOR_OWNER_PRESENT}, environment());
    if (!wait_until([this] { return bus_has("org.freedesktop.PolicyKit1"); }, kStartWait, 200ms)) {
      throw std::runtime_error("the owner check did not start on " + display());
    }
  }
  // Whether a service owns `name` on the copy's bus.
  bool bus_has(const std::string& name) const {
    try {
      return run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                  "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name})
                 .find("true") != std::string::npos;
    } catch (const std::runtime_error&) {
      return false;
    }
  }
  const fs::path& home() const { return home_; }
  // The end of the app's diagnostic log, for a report of a step that failed.
  std::string debug_log(std::size_t tail = 6000) const {
    std::ifstream in(debug_log_file(), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.size() > tail ? all.substr(all.size() - tail) : all;
  }
  fs::path debug_log_file() const { return home_ / "state" / "debug.log"; }
  fs::path downloads() const { return home_ / "Downloads"; }

  // The app's top-level windows on its display.
  std::vector<xcb_window_t> windows() const {
    std::vector<xcb_window_t> out;
    try {
      std::istringstream ids(run({"xdotool", "search", "--onlyvisible", "--name", kWindowTitle}));
      for (unsigned long id = 0; ids >> id;) out.push_back(static_cast<xcb_window_t>(id));
    } catch (const std::runtime_error&) {
      // none
    }
    return out;
  }

  // argv on this person's display and session bus; its output. Throws when
  // it fails or outlasts `limit`.
  std::string run(std::vector<std::string> argv, std::chrono::milliseconds limit = kToolWait) const {
    std::vector<std::string> full{"env", "DBUS_SESSION_BUS_ADDRESS=" + bus_};
    full.insert(full.end(), argv.begin(), argv.end());
    return test_services::run_on_display(display(), full, {}, static_cast<int>(limit.count()));
  }

  // The driver's command on this copy's window; its output.
  std::string drive(const std::string& command, const std::vector<std::string>& args,
                    std::chrono::milliseconds wait = kControlWait) const {
    std::vector<std::string> argv{
        "/usr/bin/python3",           NIVOR_DRIVE_UI, "--pid", std::to_string(pid()), "--wait-ms",
        std::to_string(wait.count()), command};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, wait + kToolWait);
  }
  void click(const std::string& control) const { drive("click", {control}); }
  void type(const std::string& control, const std::string& text) const { drive("type", {control, text}); }
  std::string read(const std::string& control, std::chrono::milliseconds wait = kControlWait) const {
    std::string text = drive("read", {control}, wait);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

 private:
  std::vector<std::string> environment() const {
    // The session bus stands in for the system bus too: nothing of the
    // computer's own services reaches the copy.
    return {"DBUS_SESSION_BUS_ADDRESS=" + bus_,
            "DBUS_SYSTEM_BUS_ADDRESS=" + bus_,
            "DISPLAY=" + display(),
            "QT_QPA_PLATFORM=xcb",
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_DATA_HOME=" + (home_ / "data").string(),
            "XDG_STATE_HOME=" + (home_ / "state").string(),
            "XDG_RUNTIME_DIR=" + (home_ / "runtime").string(),
            "NIVOR_PROFILE=" + profile_,
            "NIVOR_DEBUG_LOG=" + (diagnostic_logs() ? debug_log_file().string() : std::string())};
  }

  fs::path home_;
  fs::path program_;
  std::string profile_;
  std::unique_ptr<test_services::Xvfb> xvfb_;
  std::string bus_;
  std::unique_ptr<test_services::ChildProcess> dbus_;
  std::unique_ptr<test_services::ChildProcess> keyring_;
  std::unique_ptr<test_services::ChildProcess> app_;
  std::unique_ptr<test_services::ChildProcess> owner_;
};

// What a copy's window offers, for a report of a step that failed.
inline std::string what_shows(const Copy& copy) {
  try {
    return copy.drive("dump", {});
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

// Keeps the screen of `display` for a person to look the road through; see
// below.
inline void keep_shot(const std::string& display, const std::string& name);

// A shares its screen, B joins with the code A's page shows, A lets B
// control it. Throws, naming the step that could not be taken and what both
// windows offered then.
inline void share_and_join(const Copy& sharer, const Copy& viewer) {
  std::string step;
  try {
    step = "A starts sharing";
    sharer.drive("click", {"home-share-start"}, kStartWait);
    step = "A's page shows the code";
    const std::string code = sharer.drive("read", {"share-code"});
    keep_shot(sharer.display(), "a-code");
    step = "B types the code";
    viewer.drive("type", {"join-target", code}, kStartWait);
    keep_shot(viewer.display(), "b-code-typed");
    step = "B joins";
    viewer.click("home-remote-ask");
    step = "A picks control";
    sharer.click("permission-control");
    keep_shot(sharer.display(), "a-request");
    keep_shot(viewer.display(), "b-waiting");
    step = "A approves";
    sharer.click("share-approve");
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(step + ": " + e.what() + "\nA shows:\n" + what_shows(sharer) + "B shows:\n" +
                             what_shows(viewer));
  }
}

// nivor-local-services on the port the app is built to use, its CA in
// `folder`, its log beside it. Throws when the port is taken or the services
// do not come up.
class LocalServices {
 public:
  // `more` are further options, such as an update to offer.
  explicit LocalServices(const fs::path& folder, const std::vector<std::string>& more = {})
      : ca_(folder / "ca.pem"), log_(folder.parent_path() / "services.log") {
    if (port_open(NIVOR_LOCAL_SERVICES_PORT)) throw std::runtime_error("the local services' port is taken");
    fs::create_directories(folder);
    // Its log is where the one-time sign-in codes go.
    std::vector<std::string> argv{"/bin/sh", "-c", "log=$1; shift; exec \"$@\" 2>>\"$log\"", "sh", log_.string(),
                                  services_path(), "--dir", folder.string(), "--port",
                                  std::to_string(NIVOR_LOCAL_SERVICES_PORT)};
    argv.insert(argv.end(), more.begin(), more.end());
    process_ = std::make_unique<test_services::ChildProcess>(std::move(argv));
    if (!wait_until(
            [this] {
              return fs::exists(ca_) && fs::exists(ca_.parent_path() / "entry-key.pub") &&
                     port_open(NIVOR_LOCAL_SERVICES_PORT);
            },
            kStartWait)) {
      throw std::runtime_error("nivor-local-services did not start");
    }
  }
  const fs::path& ca_file() const { return ca_; }

  // The one-time sign-in codes sent to `destination` so far, oldest first.
  std::vector<std::string> codes_for(const std::string& destination) const {
    static const std::regex line("account: code ([0-9]{6}) for [a-z]+ (.*)");
    std::vector<std::string> codes;
    std::ifstream in(log_);
    std::smatch m;
    for (std::string text; std::getline(in, text);) {
      if (std::regex_search(text, m, line) && m[2] == destination) codes.push_back(m[1]);
    }
    return codes;
  }

 private:
  fs::path ca_;
  fs::path log_;
  std::unique_ptr<test_services::ChildProcess> process_;
};

// The person signs in at `copy` through the home's account button with a
// code sent to `address` (an e-mail address), read from the services' log.
// On the account's first sign-in the heard-from question is skipped. Throws,
// naming the step that could not be taken and what the window offered then.
inline void sign_in_by_email(const Copy& copy, const LocalServices& services, const std::string& address,
                             bool new_account) {
  std::string step;
  try {
    step = "the home's account button";
    copy.click("home-account");
    step = "the e-mail tab";
    // A click while the page still slides in may miss: the field's hint
    // tells which tab is chosen.
    if (!wait_until(
            [&] {
              copy.click("sign-in-tab-email");
              return copy.read("sign-in-destination") == "name@example.com";
            },
            kControlWait, 500ms)) {
      throw std::runtime_error("the e-mail tab does not open");
    }
    step = "the address";
    copy.type("sign-in-destination", address);
    const std::size_t before = services.codes_for(address).size();
    step = "Send code";
    // The service sends one code to an address at a time: a sign-in soon
    // after another is refused, and the person sends again a little later.
    std::vector<std::string> codes;
    const auto deadline = std::chrono::steady_clock::now() + kCodeResendWait + kControlWait;
    while ((codes = services.codes_for(address)).size() <= before) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no code was sent");
      copy.click("sign-in-send-code");
      wait_until([&] { return services.codes_for(address).size() > before; }, kSendAgainStep);
    }
    step = "the code typed";
    copy.type("Enter the code", codes.back());
    if (new_account) {
      step = "the heard-from question skipped";
      // A click while the code page still slides in may miss its field, and
      // the code goes nowhere: typed again while the page still asks for it.
      const auto asked = [&] {
        try {
          copy.read("heard-from-skip", 10s);
          return true;
        } catch (const std::runtime_error&) {
        }
        try {
          copy.type("Enter the code", codes.back());
        } catch (const std::runtime_error&) {
          // The page has moved on meanwhile.
        }
        return false;
      };
      wait_until(asked, kControlWait, 0ms);
      copy.click("heard-from-skip");
    }
    step = "the account screen";
    copy.click("home-account");
    copy.drive("place", {"account-section-devices"});
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("signing in, " + step + ": " + e.what() + "\nthe window shows:\n" + what_shows(copy));
  }
}

// A whole screen read back, 0xRRGGBB per pixel.
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

inline Shot grab_screen(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  Shot shot;
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    throw std::runtime_error("no X server at " + display);
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto* reply = xcb_get_image_reply(c,
                                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                                  screen->width_in_pixels, screen->height_in_pixels, ~0u),
                                    nullptr);
  if (reply && xcb_get_image_data_length(reply) >= screen->width_in_pixels * screen->height_in_pixels * 4) {
    shot.width = screen->width_in_pixels;
    shot.height = screen->height_in_pixels;
    const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply));
    shot.pixels.assign(data, data + static_cast<std::size_t>(shot.width) * shot.height);
    for (auto& p : shot.pixels) p &= 0xFFFFFF;
  }
  std::free(reply);
  xcb_disconnect(c);
  if (shot.pixels.empty()) throw std::runtime_error("the screen could not be read");
  return shot;
}

// Whether `rgb` is within `tolerance` of `want` in every channel: the
// picture went through a video encoder.
inline bool near(std::uint32_t rgb, std::uint32_t want, int tolerance = 60) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>((rgb >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > tolerance) {
      return false;
    }
  }
  return true;
}

// Where a colour shows on a screen: how many pixels, and their bounds.
struct Region {
  long count = 0;
  int left = 0, top = 0, right = -1, bottom = -1;
  int cx() const { return (left + right) / 2; }
  int cy() const { return (top + bottom) / 2; }
};

inline Region region_of(const Shot& shot, std::uint32_t rgb, int step = 2) {
  Region r{0, shot.width, shot.height, -1, -1};
  for (int y = 0; y < shot.height; y += step) {
    for (int x = 0; x < shot.width; x += step) {
      if (!near(shot.at(x, y), rgb)) continue;
      ++r.count;
      r.left = std::min(r.left, x), r.top = std::min(r.top, y);
      r.right = std::max(r.right, x), r.bottom = std::max(r.bottom, y);
    }
  }
  return r;
}

// With NIVOR_ROAD_SHOTS naming a folder, the screen is kept there as
// <count>-<name>.ppm.
inline void keep_shot(const std::string& display, const std::string& name) {
  const char* folder = std::getenv("NIVOR_ROAD_SHOTS");
  if (folder == nullptr || *folder == '\0') return;
  static int count = 0;
  const Shot shot = grab_screen(display);
  std::string file = std::to_string(++count);
  if (file.size() < 2) file.insert(0, "0");
  std::ofstream out(fs::path(folder) / (file + "-" + name + ".ppm"), std::ios::binary);
  out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
  for (const std::uint32_t p : shot.pixels) {
    const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
    out.write(rgb, 3);
  }
}

// Between two looks at a screen that must agree.
inline constexpr std::chrono::milliseconds kSettleStep{500};

// A shared screen in four quadrants, none of them a colour of the UI.
inline constexpr std::uint32_t kTopLeft = 0xFF0000, kTopRight = 0x00FF00, kBottomLeft = 0x0000FF,
                               kBottomRight = 0xFF00FF;

// The quadrants as a viewer's display shows them, when all four show in
// their places and large enough to be the picture rather than a stray pixel.
struct Quadrants {
  Region top_left, top_right, bottom_left, bottom_right;
};
inline std::optional<Quadrants> shown_quadrants(const Shot& shot) {
  Quadrants q{region_of(shot, kTopLeft), region_of(shot, kTopRight), region_of(shot, kBottomLeft),
              region_of(shot, kBottomRight)};
  const long enough = static_cast<long>(shot.width) * shot.height / 4 / 100;  // 1% of the screen, at step 2
  for (const Region* r : {&q.top_left, &q.top_right, &q.bottom_left, &q.bottom_right}) {
    if (r->count < enough) return std::nullopt;
  }
  const bool placed = q.top_left.cx() < q.top_right.cx() && q.bottom_left.cx() < q.bottom_right.cx() &&
                      q.top_left.cy() < q.bottom_left.cy() && q.top_right.cy() < q.bottom_right.cy();
  if (!placed) return std::nullopt;
  return q;
}

}  // namespace nivor::app_testing
