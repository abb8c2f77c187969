/*
 * Runs real copies of the program, finds their controls by name, sends them input with xdotool and
 * judges the result from outside: grabbed screens, pointer positions, events at a test window and
 * files on disk. A window painted in four quadrants fills the screen being viewed, so finding the
 * quadrants on the viewer's display proves that the picture arrived and also yields the
 * coordinates for clicks and drops. One fixture pairs a sharer with a viewer, the other points a
 * viewer at an Xvnc server. Each test is one long session whose steps build on the state the
 * earlier ones left, so their order matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "support/x_window.h"
#include "two_copies.h"
#include "xdnd_source.h"

namespace nivor::app_testing {
namespace {

// The shared screen to reach the viewer's window: the share's start, the
// first key frame and its way through the encoder and decoder.
constexpr std::chrono::milliseconds kPictureWait{30000};
// A key or click from the viewer to arrive on the shared display.
constexpr std::chrono::milliseconds kInputWait{10000};
// How long a person's own pointer must stay put while a viewer's rests.
constexpr std::chrono::milliseconds kPointerRest{1500};
// An accepted file of 100 kB to be whole in the sharer's Downloads.
constexpr std::chrono::milliseconds kFileWait{30000};

// Whether `path` holds exactly `content`, for wait_until.
auto whole_in(fs::path path, std::string content) {
  // The lambda owns both strings, so it may outlive this call. It reopens the file at every poll:
  // a missing file reads as empty and a half-written one compares unequal, so both simply count as
  // not there yet.
  return [path = std::move(path), content = std::move(content)] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {}) == content;
  };
}

// Used in assertion messages, whose operands gtest evaluates only on failure. The iterator throws
// when the folder does not exist, and the order of the names is unspecified.
std::string names_in(const fs::path& folder) {
  std::string names;
  for (const auto& e : fs::directory_iterator(folder)) names += e.path().filename().string() + " ";
  return names;
}

// Clicks at `at` on `display` until a left press reaches `pattern` (control
// may follow the first picture by a moment); how many clicks it took, or 0.
int click_until_it_arrives(const std::string& display, nivor::testing::TestWindow& pattern, const Region& at) {
  int clicks = 0;
  // Every poll clicks again and then looks at the events, with no pause between polls beyond the
  // time xdotool takes. A press that arrives just after its own look is seen one round later, so
  // the count can be higher than the number of clicks really needed.
  const bool arrived = wait_until(
      [&] {
        test_services::run_on_display(
            display, {"xdotool", "mousemove", std::to_string(at.cx()), std::to_string(at.cy()), "click", "1"});
        ++clicks;
        for (const auto& e : pattern.events()) {
          if (e.type == XCB_BUTTON_PRESS && e.detail == 1) return true;
        }
        return false;
      },
      kInputWait, 0ms);
  // On a timeout clicks were made, yet the answer is 0, so callers need only test for more than 0.
  return arrived ? clicks : 0;
}

// Types n, i, v on `display`; the keys that reach `pattern` meanwhile.
std::vector<std::uint32_t> keys_that_arrive(const std::string& display, nivor::testing::TestWindow& pattern) {
  test_services::run_on_display(display, {"xdotool", "key", "--delay", "50", "n", "i", "v"});
  std::vector<std::uint32_t> typed;
  const auto deadline = std::chrono::steady_clock::now() + kInputWait;
  // Stops at the third key or at the deadline, so a lost key costs the whole kInputWait and gives
  // a shorter list. The inner loop takes the full batch, so a repeated key in it makes the list
  // longer than three and fails the callers' exact comparison.
  while (typed.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : pattern.events()) {
      // The event carries a keycode, which depends on the display's keyboard map. Keysyms of Latin
      // letters equal their character codes, which is why callers can compare with 'n', 'i' and
      // 'v'.
      if (e.type == XCB_KEY_PRESS) typed.push_back(pattern.keysym_of(e.detail));
    }
  }
  return typed;
}

// The strip's home tab hides the picture on `viewer`, the first tab brings it
// back.
void expect_tabs_switch(const Copy& viewer) {
  viewer.click("remote-tab-home");
  EXPECT_TRUE(wait_until([&] { return !shown_quadrants(grab_screen(viewer.display())); }, kPictureWait));
  keep_shot(viewer.display(), "b-home-tab");
  viewer.click("remote-tab-0");
  EXPECT_TRUE(wait_until([&] { return shown_quadrants(grab_screen(viewer.display())).has_value(); }, kPictureWait));
}

std::pair<int, int> pointer_on(const std::string& display) {
  const std::string out = test_services::run_on_display(display, {"xdotool", "getmouselocation", "--shell"});
  int x = -1, y = -1;
  // Output that does not parse leaves the coordinates at -1, a position that no real pointer has.
  std::sscanf(out.c_str(), "X=%d\nY=%d", &x, &y);
  return {x, y};
}

// The members are built in this order because each needs the ones before it: the folders lie in
// scratch_, and both copies take the certificate file from services_. Destruction runs the other
// way, so the copies go before the services and the folder they use.
class ViewingE2e : public ::testing::Test {
 protected:
  ViewingE2e()
      : services_(scratch_.path / "services"),
        sharer_(scratch_.path / "a", services_.ca_file()),
        viewer_(scratch_.path / "b", services_.ca_file()) {}

  ScratchDir scratch_;
  LocalServices services_;
  Copy sharer_;
  Copy viewer_;
};

TEST_F(ViewingE2e, TheViewerSeesAndControlsTabsSwitchFilesGoBothWaysAndTheStopEndsIt) {
  // Seeing another screen takes an account; sharing does not.
  ASSERT_NO_THROW(sign_in_by_email(viewer_, services_, "viewer@example.com", true));
  ASSERT_NO_THROW(viewer_.click("page-back")) << what_shows(viewer_);
  ASSERT_NO_THROW(share_and_join(sharer_, viewer_));
  int picture_x = 0, picture_y = 0;
  {
    // Over A's own window once the share runs: A's screen is the pattern.
    nivor::testing::TestWindow pattern(sharer_.display(), 0, 0, kScreenWidth, kScreenHeight, kBottomRight,
                                       XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS);
    // Only three rectangles are painted; the bottom right quadrant keeps kBottomRight, the colour
    // given to the constructor.
    pattern.fill({{0, 0, kScreenWidth / 2, kScreenHeight / 2, kTopLeft},
                  {kScreenWidth / 2, 0, kScreenWidth / 2, kScreenHeight / 2, kTopRight},
                  {0, kScreenHeight / 2, kScreenWidth / 2, kScreenHeight / 2, kBottomLeft}});
    // X delivers typed keys to the focused window, so the key step below depends on this.
    pattern.focus();

    // Shown, and in the same place twice: the picture box may still be
    // finding its size when the first picture arrives.
    std::optional<Quadrants> shown, before;
    const auto same_place = [](const Region& a, const Region& b) {
      return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    ASSERT_TRUE(wait_until(
        [&] {
          shown = shown_quadrants(grab_screen(viewer_.display()));
          // The first poll can never settle, since `before` is still empty. A grab without the
          // picture empties `before` again, after which two matching grabs in a row are needed
          // once more. The corner quadrants at both ends are compared, so a move as well as a
          // change of size counts as unsettled.
          const bool settled = shown && before && same_place(shown->top_left, before->top_left) &&
                               same_place(shown->bottom_right, before->bottom_right);
          before = shown;
          return settled;
        },
        kPictureWait, kSettleStep))
        << "B's window does not show A's screen";
    keep_shot(sharer_.display(), "a-sharing");
    keep_shot(viewer_.display(), "b-sees-a");

    {
      SCOPED_TRACE("a click on the picture's top-right quadrant lands there on A, and the pointer follows");
      const auto started = std::chrono::steady_clock::now();
      const int clicks = click_until_it_arrives(viewer_.display(), pattern, shown->top_right);
      ASSERT_GT(clicks, 0);
      std::cout
          << "a click arrived after " << clicks << " click(s), "
          << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
          << " ms\n";
      // Read only after the click has arrived, so A's pointer must already be in the clicked
      // quadrant.
      const auto [ax, ay] = pointer_on(sharer_.display());
      EXPECT_GT(ax, kScreenWidth / 2);
      EXPECT_LT(ay, kScreenHeight / 2);
      // A move alone, without a button, moves A's pointer too.
      const Region& to = shown->bottom_left;
      // The bottom left lies across both middle lines from the quadrant clicked before, so the
      // check below can pass only if x and y have both changed.
      test_services::run_on_display(viewer_.display(),
                                    {"xdotool", "mousemove", std::to_string(to.cx()), std::to_string(to.cy())});
      EXPECT_TRUE(wait_until(
          [&] {
            const auto [mx, my] = pointer_on(sharer_.display());
            return mx < kScreenWidth / 2 && my > kScreenHeight / 2;
          },
          kInputWait))
          << "A's pointer stays at " << pointer_on(sharer_.display()).first << ","
          << pointer_on(sharer_.display()).second;
    }
    {
      SCOPED_TRACE("while B's pointer rests on the picture, A's own pointer stays where A moves it");
      // Top left on A, away from where B's pointer put it.
      const int x = kScreenWidth / 4, y = kScreenHeight / 4;
      test_services::run_on_display(sharer_.display(), {"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
      // A pull back came 50 to 290 ms after each of A's moves.
      const bool pulled = wait_until([&] { return pointer_on(sharer_.display()) != std::pair{x, y}; }, kPointerRest);
      EXPECT_FALSE(pulled) << "A's pointer went to " << pointer_on(sharer_.display()).first << ","
                           << pointer_on(sharer_.display()).second;
    }
    {
      SCOPED_TRACE("keys typed in B's window reach A's focused window");
      EXPECT_EQ(keys_that_arrive(viewer_.display(), pattern), (std::vector<std::uint32_t>{'n', 'i', 'v'}));
    }
    {
      SCOPED_TRACE("the strip's home tab hides the picture, the session's tab shows it again");
      expect_tabs_switch(viewer_);
    }
    // The middle between the centres of two opposite quadrants is the centre of the picture:
    // centres at (200, 150) and (600, 450) give (400, 300). It is kept outside the block because
    // `shown` ends with it, while the drop comes after the pattern has gone and A's own controls
    // can be reached again.
    picture_x = (shown->top_left.cx() + shown->bottom_right.cx()) / 2;
    picture_y = (shown->top_left.cy() + shown->bottom_right.cy()) / 2;
  }  // A's own window shows again

  SCOPED_TRACE("a file dropped on the viewer's window arrives in A's Downloads once A accepts");
  std::string content;
  // Steps of 7 through 26 letters visit every letter before repeating (a, h, o, v, c and so on),
  // so a piece that is missing, or shifted by anything but a multiple of 26, changes the content.
  // The largest product, 699,993, fits an int.
  for (int i = 0; i < 100'000; ++i) content += static_cast<char>('a' + i * 7 % 26);
  const fs::path sent = scratch_.path / "notes.txt";
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before it is offered.
  std::ofstream(sent, std::ios::binary) << content;
  XdndSource source(viewer_.display());
  const xcb_window_t target = source.aware_window(viewer_.windows());
  ASSERT_NE(target, 0u) << "B's window takes no drops";
  // True means only that B's window took the drop. The file itself moves after A accepts, which
  // the wait on A's Downloads checks.
  EXPECT_TRUE(source.drop(target, picture_x, picture_y, {"file://" + sent.string()}));
  ASSERT_NO_THROW(sharer_.drive("read", {"accept-files"})) << what_shows(sharer_);
  keep_shot(sharer_.display(), "a-file-offered");
  ASSERT_NO_THROW(sharer_.click("accept-files")) << what_shows(sharer_);
  const fs::path arrived = sharer_.downloads() / "notes.txt";
  EXPECT_TRUE(wait_until(whole_in(arrived, content), kFileWait)) << "A's Downloads hold: " << names_in(sharer_.downloads());

  {
    SCOPED_TRACE("a file A picks in its file dialog arrives in B's Downloads once B accepts");
    // Another name and length than the first file, so neither transfer can pass for the other.
    const std::string reply = content.substr(0, 30'000);
    const fs::path picked = scratch_.path / "reply.txt";
    std::ofstream(picked, std::ios::binary) << reply;
    // The driving calls report trouble by throwing. One handler for the whole sequence turns that
    // into a failure that shows both windows, as the cause may lie on either side.
    try {
      sharer_.click("send-files");
      sharer_.drive("type", {"File name:", picked.string()});
      keep_shot(sharer_.display(), "a-file-dialog");
      sharer_.run({"xdotool", "key", "Return"});
      viewer_.drive("read", {"accept-files"});
      keep_shot(viewer_.display(), "b-file-offered");
      viewer_.click("accept-files");
    } catch (const std::runtime_error& e) {
      FAIL() << e.what() << "\nA shows:\n" << what_shows(sharer_) << "B shows:\n" << what_shows(viewer_);
    }
    EXPECT_TRUE(wait_until(whole_in(viewer_.downloads() / "reply.txt", reply), kFileWait))
        << "B's Downloads hold: " << names_in(viewer_.downloads());
  }

  SCOPED_TRACE("A stops sharing: B's tab ends, both are home again");
  ASSERT_NO_THROW(sharer_.click("share-stop")) << what_shows(sharer_);
  EXPECT_NO_THROW(viewer_.drive("read", {"home-share-start"})) << what_shows(viewer_);
  EXPECT_NO_THROW(sharer_.drive("read", {"home-share-start"})) << "the ended share's page stays\n"
                                                                 << what_shows(sharer_);
  keep_shot(sharer_.display(), "a-stopped");
  keep_shot(viewer_.display(), "b-home-again");
  EXPECT_FALSE(shown_quadrants(grab_screen(viewer_.display())));
}

// A free TCP port on loopback, for a VNC server to take.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  std::uint16_t port = 0;
  // The port in `a` is zero, which asks the kernel to pick a free one; getsockname then tells
  // which. If a step fails the result stays 0. The socket never listens and is closed before
  // returning, so that the server can bind the port itself.
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
    port = ntohs(a.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

constexpr int kVncWidth = 800, kVncHeight = 600;
// Eight characters, the most that classic VNC password authentication takes into account.
constexpr char kVncPassword[] = "right-pw";

// TigerVNC's Xvnc on loopback, signing in with a VNC password.
class PasswordXvnc {
 public:
  explicit PasswordXvnc(const fs::path& folder) : port_(free_port()) {
    const fs::path file = folder / "vnc-passwd";
    // With -f, vncpasswd reads the plain password from its input and writes the password file
    // format to its output. The stream closes with this statement, before Xvnc is given the file.
    std::ofstream(file, std::ios::binary)
        << test_services::run_on_display(":0", {"vncpasswd", "-f"}, std::string(kVncPassword) + "\n");
    // VncAuth as the only security type forces the password step. -nolisten tcp concerns the X
    // protocol's own TCP port, not the RFB port set by -rfbport.
    auto server = test_services::start_x_server(
        {"Xvnc", "-rfbport", std::to_string(port_), "-localhost", "-geometry",
         std::to_string(kVncWidth) + "x" + std::to_string(kVncHeight), "-depth", "24", "-AlwaysShared", "-nolisten",
         "tcp", "-SecurityTypes", "VncAuth", "-rfbauth", file.string()});
    process_ = std::move(server.process);
    display_ = server.display;
    // The RFB port opens after the display.
    if (!wait_until([this] { return port_open(port_); }, kStartWait)) throw std::runtime_error("Xvnc did not listen");
  }
  std::uint16_t port() const { return port_; }
  const std::string& display() const { return display_; }
  // Ends the X display together with the VNC service, so nothing can be drawn or read on display()
  // afterwards.
  void kill() { process_->kill(); }

 private:
  std::uint16_t port_;
  std::string display_;
  std::unique_ptr<test_services::ChildProcess> process_;
};

class VncThroughWindows : public ::testing::Test {
 protected:
  VncThroughWindows()
      : services_(scratch_.path / "services"),
        viewer_(scratch_.path / "b", services_.ca_file(), /*keyring=*/true),
        server_(scratch_.path) {}

  // From the home, connects to the one device of the list; `password`
  // empty: the one the connect page holds already.
  void connect(const std::string& password) {
    viewer_.click("home-vnc-all");
    viewer_.click("vnc-device-*");
    // Skipping this step is what makes a reconnect meaningful: if the picture then comes, the
    // password was not typed again but remembered.
    if (!password.empty()) viewer_.drive("type", {"role:password text", password});
    viewer_.click("vnc-connect");
  }
  // B's display shows the VNC server's screen, settled in one place.
  std::optional<Quadrants> picture() {
    std::optional<Quadrants> shown, before;
    // The result of the wait is not used: after a timeout the last grab is returned, which is
    // empty when it held no picture. Callers therefore test the optional itself.
    wait_until(
        [&] {
          shown = shown_quadrants(grab_screen(viewer_.display()));
          const bool settled = shown && before && shown->top_left.left == before->top_left.left &&
                               shown->bottom_right.right == before->bottom_right.right;
          before = shown;
          return settled;
        },
        kPictureWait, kSettleStep);
    return shown;
  }

  ScratchDir scratch_;
  LocalServices services_;
  Copy viewer_;
  PasswordXvnc server_;
};

TEST_F(VncThroughWindows, AddedConnectedWithARememberedPasswordSeenControlledAndEndedWhenTheServerGoes) {
  nivor::testing::TestWindow pattern(server_.display(), 0, 0, kVncWidth, kVncHeight, kBottomRight,
                                     XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS);
  pattern.fill({{0, 0, kVncWidth / 2, kVncHeight / 2, kTopLeft},
                {kVncWidth / 2, 0, kVncWidth / 2, kVncHeight / 2, kTopRight},
                {0, kVncHeight / 2, kVncWidth / 2, kVncHeight / 2, kBottomLeft}});
  pattern.focus();

  // Set before the calls it describes, so the handler can name the stage at which one of them
  // threw.
  std::string step;
  try {
    step = "signed in: the home shows the VNC devices";
    sign_in_by_email(viewer_, services_, "vnc@example.com", true);
    viewer_.click("page-back");
    step = "the VNC list opens from the home";
    viewer_.drive("click", {"home-vnc-all"}, kStartWait);
    step = "a device is added at 127.0.0.1";
    viewer_.click("vnc-add");
    viewer_.drive("type", {"vnc-name", "Test desk"});
    viewer_.drive("type", {"vnc-address", "127.0.0.1"});
    // The port is picked at run time by free_port, so it has to be typed in rather than left to a
    // default.
    viewer_.drive("type", {"vnc-port", std::to_string(server_.port())});
    viewer_.click("vnc-kind-other");
    viewer_.click("vnc-save");
    step = "connected with the password, remembered (as the page offers by default)";
    viewer_.click("vnc-device-*");
    viewer_.drive("type", {"role:password text", kVncPassword});
    viewer_.click("vnc-connect");
  } catch (const std::runtime_error& e) {
    FAIL() << step << ": " << e.what() << "\nB shows:\n" << what_shows(viewer_);
  }
  std::optional<Quadrants> shown = picture();

  ASSERT_TRUE(shown) << "B's window does not show the VNC server's screen\n" << what_shows(viewer_);

  {
    SCOPED_TRACE("clicks and keys in B's window reach the VNC server's screen");
    ASSERT_GT(click_until_it_arrives(viewer_.display(), pattern, shown->top_right), 0);
    const auto [x, y] = pointer_on(server_.display());
    // The centre of the top right quadrant is about (600, 150) on this 800 by 600 screen, so the
    // bounds of 400 and 300 leave ample room for scaling and rounding.
    EXPECT_GT(x, kVncWidth / 2);
    EXPECT_LT(y, kVncHeight / 2);
    EXPECT_EQ(keys_that_arrive(viewer_.display(), pattern), (std::vector<std::uint32_t>{'n', 'i', 'v'}));
  }
  {
    SCOPED_TRACE("the home tab hides the picture, the VNC tab shows it again");
    expect_tabs_switch(viewer_);
  }
  {
    SCOPED_TRACE("ended from its tab and connected again without typing the password");
    ASSERT_NO_THROW(viewer_.click("End the remote to*")) << what_shows(viewer_);
    // The old picture must be gone before connecting again, or picture() could find the ended
    // session's quadrants and pass without a new connection.
    EXPECT_TRUE(wait_until([&] { return !shown_quadrants(grab_screen(viewer_.display())); }, kPictureWait));
    ASSERT_NO_THROW(connect({})) << what_shows(viewer_);
    ASSERT_TRUE(picture()) << "the remembered password did not connect\n" << what_shows(viewer_);
  }

  SCOPED_TRACE("the server goes: the tab ends with the sentence of a dropped connection");
  // The last step, because the pattern's display goes down with the server.
  server_.kill();
  EXPECT_NO_THROW(viewer_.drive("read", {"The connection dropped."})) << what_shows(viewer_);
  EXPECT_FALSE(shown_quadrants(grab_screen(viewer_.display())));
}

}  // namespace
}  // namespace nivor::app_testing
