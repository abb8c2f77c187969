/*
 * Exercises the native window side: frame geometry, the window controller, the sharing menu and
 * bar, and the video texture. The controller tests pass calls through a hub or straight to the
 * controller and read the effects from a fake window that only records them. Full-screen changes
 * there finish when the test says so, which opens up the time in between. The texture tests
 * replace the picture functions with ones that read static variables, set a picture and then call
 * copy_picture themselves. Timers and hub messages need the event loop, so such tests wait with
 * run_until or run_for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <QElapsedTimer>
#include <iostream>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVariantList>

#include "nivor/shell/sharing_menu.h"
#include "nivor/shell/video_texture.h"
#include "nivor/shell/window_controller.h"
#include "shell_test_support.h"

namespace nivor::shell {
namespace {

using testing::call_and_wait;
using testing::run_until;

// The requested size is divided by the scale, the margins are added, the frame is placed at the
// old top-left or centre, and the result is kept inside the visible area. At scale 1.5, 1001 x 751
// gives 667.3 x 500.7, rounded to 667 x 501. The visible area ends at x 1440 and y 900, so an 800
// x 600 frame can start no further than 640, 300.
TEST(ClientFrame, SizeIsScaledPlacedAndClampedToTheVisibleArea) {
  const QRect screen(0, 30, 1440, 870);  // below a 30-pixel panel
  const QMargins none;
  // Margins are given as left, top, right, bottom, so they add 8 to the width and 32 to the
  // height: 800 x 500 becomes 808 x 532.
  const QMargins decorated(4, 28, 4, 4);
  const struct {
    const char* name;
    int width, height;
    bool keep_centre;
    double scale;
    QRect current;
    QMargins margins;
    QRect expected;
  } cases[] = {
      {"scale 2 keeps the top-left", 1600, 1000, false, 2.0, {100, 100, 400, 300}, none, {100, 100, 800, 500}},
      {"frame margins add to the content", 800, 500, false, 1.0, {100, 100, 400, 300}, decorated, {100, 100, 808, 532}},
      {"keeping the centre", 400, 200, true, 1.0, {100, 100, 800, 600}, none, {300, 300, 400, 200}},
      {"pushed back in from the right and bottom", 800, 600, false, 1.0, {1000, 600, 300, 200}, none,
       {640, 300, 800, 600}},
      {"larger than the screen: exactly the visible area", 5000, 4000, false, 1.0, {50, 50, 300, 200}, decorated,
       screen},
      {"above the panel: moved below it", 400, 300, false, 1.0, {10, 0, 300, 200}, none, {10, 30, 400, 300}},
      {"fractional scale rounds", 1001, 751, false, 1.5, {0, 30, 10, 10}, none, {0, 30, 667, 501}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_frame(c.width, c.height, c.keep_centre, c.scale, c.current, c.margins, screen), c.expected)
        << c.name;
  }
}

// A window whose full-screen changes finish when the test says so.
class FakeWindow : public WindowHost {
 public:
  bool full_screen() const override { return full_; }
  // Only the request is counted; full_ keeps its old value until Fixture::finish_transition, as
  // with a window manager that answers later.
  void toggle_full_screen() override { ++toggles; }
  // Scale 1 and the empty margins below make a client size equal to the frame size, so tests can
  // compare the two directly.
  double scale() const override { return 1.0; }
  std::optional<QRect> available_geometry() const override { return QRect(0, 0, 1280, 800); }
  QRect frame() const override { return frame_; }
  QMargins frame_margins() const override { return {}; }
  void set_frame(const QRect& f) override {
    frame_ = f;
    // Counting the calls shows whether a frame was set at all, which the rectangle can't tell when
    // the same value is written again.
    ++frames_set;
  }
  void hide() override { visible = false; }
  void minimize() override { minimized = true; }
  void bring_forward() override {
    visible = true;
    minimized = false;
    ++forwards;
  }
  void set_appearance(Appearance a) override { appearance = a; }

  bool full_ = false;
  QRect frame_{10, 10, 300, 200};
  int toggles = 0;
  int frames_set = 0;
  int forwards = 0;
  bool visible = true;
  bool minimized = false;
  Appearance appearance = Appearance::system;
};

struct Fixture {
  // The controller is built from the window, the hub and the bar, so it is declared after them: it
  // is constructed last and destroyed first.
  Fixture() : controller(window, hub, &bar, [this] { ++quits; }) {
    hub.set_handler(End::host, "nivor/window", [this](const QString& m, const QVariant& a, Responder r) {
      controller.handle(m, a, std::move(r));
    });
  }
  // The window manager finishes the transition that was asked for.
  void finish_transition() {
    // The state flips before the controller is told, so a controller that asks the window during
    // the notification sees the finished state.
    window.full_ = !window.full_;
    controller.full_screen_changed();
  }

  ChannelHub hub;
  NativeTexts texts;
  SharingBar bar{texts};
  FakeWindow window;
  int quits = 0;
  WindowController controller;
};

// A wish made during a transition is kept, not sent. In "on then off", the first wish toggles
// once, the second waits, the first finish finds the window full screen against the wish and
// toggles again, and the second finish settles it: two toggles, not full screen. Sizes are kept
// the same way and reach the window only once it is out of full screen.
TEST(WindowController, FullScreenWishesAndSizesWaitForTheTransition) {
  enum Op { want_on, want_off, finish, size_800x600 };
  const struct {
    const char* name;
    std::vector<Op> ops;
    // This field and the two after it are what must hold once the last op has run.
    bool full_screen;
    int toggles;
    QRect frame;
  } cases[] = {
      {"on", {want_on, finish}, true, 1, {10, 10, 300, 200}},
      {"on then off during one transition", {want_on, want_off, finish, finish}, false, 2, {10, 10, 300, 200}},
      {"on twice during one transition", {want_on, want_on, finish}, true, 1, {10, 10, 300, 200}},
      {"off while not full screen", {want_off}, false, 0, {10, 10, 300, 200}},
      {"a size in full screen waits for the exit", {want_on, finish, size_800x600, want_off, finish}, false, 2,
       {10, 10, 800, 600}},
      {"a size during the transition waits too", {want_on, size_800x600, finish}, true, 1, {10, 10, 300, 200}},
      {"a size when not full screen applies at once", {size_800x600}, false, 0, {10, 10, 800, 600}},
  };
  for (const auto& c : cases) {
    Fixture f;
    for (Op op : c.ops) {
      switch (op) {
        case want_on: f.controller.set_full_screen(true); break;
        case want_off: f.controller.set_full_screen(false); break;
        case finish: f.finish_transition(); break;
        case size_800x600: f.controller.set_client_size(800, 600, false); break;
      }
    }
    EXPECT_EQ(f.window.full_, c.full_screen) << c.name;
    EXPECT_EQ(f.window.toggles, c.toggles) << c.name;
    EXPECT_EQ(f.window.frame_, c.frame) << c.name;
    // No case may end with a transition still open, or later sizes would be held back.
    EXPECT_FALSE(f.controller.full_screen_moving()) << c.name;
  }
}

// No transition is ever finished here, so the controller's own time limit has to end the wait. The
// window is still not full screen then, which is why the kept size can be applied.
TEST(WindowController, AWindowManagerThatNeverAnswersDoesNotHoldTheWindow) {
  Fixture f;
  f.controller.set_full_screen(true);
  f.controller.set_client_size(640, 480, false);
  EXPECT_TRUE(f.controller.full_screen_moving());
  EXPECT_TRUE(run_until([&f] { return !f.controller.full_screen_moving(); }));
  EXPECT_EQ(f.window.frame_, QRect(10, 10, 640, 480)) << "the kept size applies once the wait ended";
}

TEST(WindowController, ChannelCallsReadTheirArguments) {
  Fixture f;
  auto bad = call_and_wait(f.hub, End::ui, "nivor/window", "setClientSize", QVariantList{800, "600", false});
  ASSERT_TRUE(bad && std::holds_alternative<ChannelError>(*bad));
  EXPECT_EQ(std::get<ChannelError>(*bad).code, "bad_arguments");
  // The refused arguments come back unchanged in the error's details.
  EXPECT_EQ(std::get<ChannelError>(*bad).details, QVariant(QVariantList{800LL, "600", false}));
  // The three are a list that is too short, a value that is no list, and a negative width.
  for (const QVariant& wrong : {QVariant(QVariantList{800, 600}), QVariant(7), QVariant(QVariantList{-1, 600, false})}) {
    auto reply = call_and_wait(f.hub, End::ui, "nivor/window", "setClientSize", wrong);
    EXPECT_TRUE(std::holds_alternative<ChannelError>(*reply));
  }
  // None of the four refused calls reached the window, not even with a frame equal to the current
  // one.
  EXPECT_EQ(f.window.frames_set, 0);

  call_and_wait(f.hub, End::ui, "nivor/window", "setFullScreen", "yes");
  // Read as false, the call asks to leave full screen, and the window is not in it, so there is
  // nothing to toggle.
  EXPECT_EQ(f.window.toggles, 0) << "a value that is not a Bool reads as false";

  call_and_wait(f.hub, End::ui, "nivor/window", "moveToBackground", 5);
  // The sharing text is optional. The number 5 is not text, so it is set but empty, which still
  // counts as sharing; it becomes unset only with "comeBack" further down.
  EXPECT_EQ(f.bar.sharing_text(), QString());
  EXPECT_TRUE(f.window.minimized);
  call_and_wait(f.hub, End::ui, "nivor/window", "sharingBarClipboard", QVariantMap{{"possible", true}, {"open", 1}});
  call_and_wait(f.hub, End::ui, "nivor/window", "sharingBarFiles", QVariantMap{{"possible", true}});
  const auto menu = f.bar.menu();
  // The first checkable entry is taken for the clipboard one. It exists because "possible" was
  // true, while the number 1 for "open" leaves it unchecked.
  const auto clipboard = std::find_if(menu.begin(), menu.end(), [](const MenuEntry& e) { return e.checkable; });
  ASSERT_NE(clipboard, menu.end());
  EXPECT_FALSE(clipboard->checked) << "a non-Bool entry reads as false";

  const struct {
    const char* name;
    Appearance appearance;
  } appearances[] = {{"dark", Appearance::dark}, {"light", Appearance::light}, {"system", Appearance::system},
                     {"dark", Appearance::dark}, {"purple", Appearance::system}};
  // Dark is set again before "purple", so the last case shows that an unknown name selects the
  // system look and does not just leave the previous one in place.
  for (const auto& a : appearances) {
    call_and_wait(f.hub, End::ui, "nivor/window", "setAppearance", a.name);
    EXPECT_EQ(f.window.appearance, a.appearance) << a.name;
  }
  auto unknown = call_and_wait(f.hub, End::ui, "nivor/window", "spin");
  EXPECT_TRUE(std::holds_alternative<NotImplemented>(*unknown));

  // "comeBack" without a waiting quit ends the sharing state and brings the
  // window forward.
  call_and_wait(f.hub, End::ui, "nivor/window", "comeBack");
  EXPECT_FALSE(f.bar.sharing_text());
  EXPECT_EQ(f.window.forwards, 1);
  call_and_wait(f.hub, End::ui, "nivor/window", "comeBack");
  EXPECT_EQ(f.window.forwards, 1) << "with no sharing text it only answers";
  // "comeBack" leads to a quit only when one is waiting, and none was requested in this test.
  EXPECT_EQ(f.quits, 0);
}

// The UI end, as the UI program will be: it sees "sharingBarStop" and, when
// told to, ends the share with "comeBack".
struct FakeUi {
  explicit FakeUi(ChannelHub& hub, bool answers) {
    hub.set_handler(End::ui, "nivor/window", [this, &hub, answers](const QString& m, const QVariant&, Responder r) {
      if (m == "sharingBarStop") {
        ++stops;
        if (answers) hub.call(End::ui, "nivor/window", "comeBack");
      }
      // The reply is sent in both modes. With answers false this shows that a plain reply to
      // "sharingBarStop" does not end the wait; only "comeBack" or the time limit does.
      r.value();
    });
  }
  int stops = 0;
};

// A quit during a share first asks the UI to stop it, then completes on whichever comes first,
// "comeBack" or the fallback timer. Whichever comes second must not quit again.
TEST(WindowController, QuitWhileSharingWaitsForComeBackOrThreeSeconds) {
  {
    Fixture f;
    f.controller.request_quit();
    EXPECT_EQ(f.quits, 1) << "nothing shared: quits at once";
  }
  for (const bool answers : {true, false}) {
    Fixture f;
    FakeUi ui(f.hub, answers);
    f.bar.show("Shared with Ann");
    QElapsedTimer timer;
    timer.start();
    f.controller.request_quit();
    f.controller.request_quit();  // a second quit while one waits changes nothing
    EXPECT_EQ(f.quits, 0);
    // The limit is well above the three-second wait, so the fallback has time to fire on a slow
    // machine.
    ASSERT_TRUE(run_until([&f] { return f.quits > 0; }, std::chrono::milliseconds(10000)));
    const auto waited = std::chrono::milliseconds(timer.elapsed());
    // Two quit requests were made, but the UI is asked to stop only once.
    EXPECT_EQ(ui.stops, 1);
    if (answers) {
      EXPECT_LT(waited, kQuitWait) << "comeBack ends the wait";
    } else {
      // The 50 milliseconds are tolerance for a timer that fires slightly early.
      EXPECT_GE(waited, kQuitWait - std::chrono::milliseconds(50)) << "the fallback fires after the wait";
    }
    // After "comeBack" the test runs for 3.3 seconds, past the point where the three-second
    // fallback would fire, so a timer left running would show up as a second quit. Without
    // "comeBack" no other path is pending, and 200 milliseconds are enough.
    testing::run_for(std::chrono::milliseconds(answers ? 3300 : 200));
    EXPECT_EQ(f.quits, 1) << "the other path finds the quit done";
  }
}

// Whatever the desktop, a closed window can be brought back and the
// application quit: without a status item, closing quits, except while entry
// without approval keeps it running or a share's bar window stands in.
TEST(WindowController, ClosingHidesOnlyWhereSomethingBringsTheWindowBack) {
  // Of the six combinations only the one with all three flags false may quit. Any single flag is
  // enough to turn closing into hiding.
  const struct {
    bool status_item, keep_running, sharing;
    bool quits;
  } cases[] = {
      {true, false, false, false}, {true, true, false, false},  {true, false, true, false},
      {false, false, false, true}, {false, true, false, false}, {false, false, true, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    FakeUi ui(f.hub, true);
    f.controller.set_status_item(c.status_item);
    f.controller.set_keep_running(c.keep_running);
    if (c.sharing) f.bar.show("Shared with Ann");
    f.controller.close();
    // The event loop runs briefly so that a quit arriving late would still be counted.
    testing::run_for(std::chrono::milliseconds(50));
    const std::string name = std::string(c.status_item ? "item" : "no item") + (c.keep_running ? ", keep running" : "") +
                             (c.sharing ? ", sharing" : "");
    EXPECT_EQ(f.quits, c.quits ? 1 : 0) << name;
    if (!c.quits) {
      EXPECT_FALSE(f.window.visible) << name;
    }
  }
}

// Three of the four picks are forwarded to the UI under their own method names. Open is handled by
// the controller itself, which brings the hidden window forward, so the UI sees three calls and
// not four.
TEST(WindowController, MenuPicksReachTheUiProgram) {
  Fixture f;
  QStringList seen;
  f.hub.set_handler(End::ui, "nivor/window", [&seen](const QString& m, const QVariant&, Responder r) {
    seen.push_back(m);
    r.value();
  });
  f.window.visible = false;
  for (MenuAction a : {MenuAction::clipboard, MenuAction::send_files, MenuAction::stop, MenuAction::open}) {
    f.controller.menu_picked(a);
  }
  EXPECT_TRUE(run_until([&seen] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (QStringList{"sharingBarClipboard", "sharingBarSendFiles", "sharingBarStop"}));
  EXPECT_TRUE(f.window.visible);
  // The bar was never shown, so nothing is shared and the quit happens within this call.
  f.controller.menu_picked(MenuAction::quit);
  EXPECT_EQ(f.quits, 1);
}

}  // namespace
}  // namespace nivor::shell

namespace nivor::shell {
namespace {

TEST(SharingMenu, TrayMenuAndBarWindowCarryTheEntriesAndTheirPicks) {
  NativeTexts texts;
  SharingBar bar(texts, "0.1.0");
  std::vector<MenuAction> picked;
  SharingMenu menu(bar, [&picked](MenuAction a) { picked.push_back(a); });
  ASSERT_FALSE(menu.has_tray()) << "no tray offscreen";

  bar.show("Shared with Ann");
  bar.set_clipboard(true, false);
  QMenu qmenu;
  menu.build(qmenu);
  QStringList shown;
  for (QAction* a : qmenu.actions()) shown.push_back(a->isSeparator() ? "---" : a->text());
  // There is no entry for sending files because the bar was told about a clipboard but not about
  // files.
  EXPECT_EQ(shown, (QStringList{"Nivor 0.1.0", "---", "Shared with Ann", "---", "Open Nivor", "Share the clipboard",
                                "Stop sharing", "---", "Quit Nivor"}));
  // The title line is only a label, so it can't be picked.
  EXPECT_FALSE(qmenu.actions()[0]->isEnabled());
  // Separators count as actions, so index 6 is "Stop sharing".
  qmenu.actions()[6]->trigger();
  EXPECT_EQ(picked, std::vector<MenuAction>{MenuAction::stop});

  // Without a tray a bar window stands in while the share runs.
  EXPECT_EQ(menu.bar_window(), nullptr);
  // Showing the bar does not create the window by itself; refresh compares the bar's state with
  // what is on screen, and after the bar is hidden it takes the window away again.
  menu.refresh();
  ASSERT_NE(menu.bar_window(), nullptr);
  EXPECT_TRUE(menu.bar_window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  QStringList buttons;
  for (auto* b : menu.bar_window()->findChildren<QPushButton*>()) buttons.push_back(b->text());
  EXPECT_EQ(buttons, (QStringList{"Open Nivor", "Share the clipboard", "Stop sharing", "Quit Nivor"}));
  // Buttons have no separators or labels among them, so here "Stop sharing" is at index 2 and
  // "Quit Nivor" at index 3.
  menu.bar_window()->findChildren<QPushButton*>()[2]->click();
  EXPECT_EQ(picked.back(), MenuAction::stop);
  menu.bar_window()->findChildren<QPushButton*>()[3]->click();
  EXPECT_EQ(picked.back(), MenuAction::quit) << "Quit is there without a tray too";
  bar.hide();
  menu.refresh();
  EXPECT_EQ(menu.bar_window(), nullptr);
}

// A viewer's name is outside text: a name written as markup must neither
// grow the always-on-top bar window nor draw anything but its characters.
TEST(SharingMenuX11, TheViewersNameShowsAsPlainTextAndKeepsTheBarItsSize) {
  NativeTexts texts;
  SharingBar bar(texts);
  SharingMenu menu(bar, [](MenuAction) {});
  // Each call changes the text, refreshes and measures, so all three names go through the same bar
  // window path.
  const auto bar_size = [&](const QString& name) {
    bar.show(name + " is controlling this device");
    menu.refresh();
    return menu.bar_window()->size();
  };
  // 53 characters that pass the name filter.
  const QString hostile = "<table width=3000 height=2000 bgcolor=black><tr><td>A";
  ASSERT_EQ(hostile.size(), 53);
  const QSize usual = bar_size("Ann");
  const QSize normal = bar_size(QString(64, 'W'));  // the longest ordinary name
  const QSize with_markup = bar_size(hostile);
  std::cout << "bar window: " << with_markup.width() << "x" << with_markup.height() << " with the markup name, "
            << normal.width() << "x" << normal.height() << " with a 64-letter name, " << usual.width() << "x"
            << usual.height() << " with \"Ann\"\n";
  EXPECT_LE(with_markup.width(), normal.width());
  EXPECT_LE(with_markup.height(), normal.height());
  auto* label = menu.bar_window()->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_TRUE(label->text().startsWith("<table width=3000")) << label->text().toStdString();

  // The menu shows "&" as itself, not as a shortcut mark.
  bar.show("Tom & Jerry");
  QMenu qmenu;
  menu.build(qmenu);
  // Qt derives the icon text by removing shortcut marks from the action's text. A single "&" would
  // vanish there, so this passes only when the entry escaped it.
  EXPECT_EQ(qmenu.actions()[2]->iconText(), "Tom & Jerry");
  // The tray tip means the same whether its host reads markup or not.
  EXPECT_EQ(inert_markup("<b>Tom & Jerry</b>"), QString::fromUtf8("＜b＞Tom ＆ Jerry＜/b＞"));
}

// Picture functions whose answers the test sets.
struct FakePictures {
  // The lambdas below capture nothing and reach their data through these statics. Values therefore
  // last from one test to the next, and a test has to set what it depends on.
  static inline std::uint32_t width = 0, height = 0;
  static inline std::vector<std::uint8_t> pixels;
  static inline bool copy_fails = false;
  static inline int listeners_set = 0;
  static PictureExports exports() {
    // The listener is counted but never called, so tests call copy_picture themselves. Removing a
    // listener goes through the same function and counts as well.
    return {[](void (*)(void*), void*) { ++listeners_set; },
            [](std::uint32_t* w, std::uint32_t* h) {
              *w = width, *h = height;
              // A width of 0 means there is no picture yet.
              return width > 0;
            },
            [](std::uint8_t* out, std::size_t length) {
              // The copy is refused unless the buffer has exactly the current picture's length,
              // which is how a size change between query and copy comes to light.
              if (copy_fails || length != pixels.size()) return false;
              std::copy(pixels.begin(), pixels.end(), out);
              return true;
            }};
  }
};

TEST(VideoTexture, CopiesTheNewestPictureAndKeepsTheLastOnAFailedCopy) {
  int frames = 0;
  {
    VideoTexture texture(FakePictures::exports(), [&frames] { ++frames; });
    EXPECT_EQ(FakePictures::listeners_set, 1);
    EXPECT_TRUE(texture.latest().isNull());

    FakePictures::width = FakePictures::height = 1;
    FakePictures::pixels = {10, 20, 30, 255};
    texture.copy_picture();
    ASSERT_EQ(texture.latest().size(), QSize(1, 1));
    EXPECT_EQ(texture.latest().pixelColor(0, 0), QColor(10, 20, 30, 255));

    // The size changed between the query and the copy: dropped.
    FakePictures::width = 2;
    // The texture now expects 2 x 1 pixels, 8 bytes, while the picture still holds 4, so the copy
    // is refused.
    texture.copy_picture();
    FakePictures::copy_fails = true;
    // Eight bytes fit the new size, which leaves the failing copy as the only reason to drop this
    // picture.
    FakePictures::pixels.assign(8, 0);
    texture.copy_picture();
    EXPECT_EQ(texture.latest().pixelColor(0, 0), QColor(10, 20, 30, 255));
    EXPECT_EQ(frames, 1);

    FakePictures::copy_fails = false;
    FakePictures::width = kMaxPictureSide + 1;
    texture.copy_picture();
    EXPECT_EQ(frames, 1) << "a picture beyond the limit is dropped";
  }
  EXPECT_EQ(FakePictures::listeners_set, 2) << "the listener is removed with the texture";
  // With no picture functions at all, construction and copying must do nothing and leave the
  // picture null.
  VideoTexture without({}, [&frames] { ++frames; });
  without.copy_picture();
  EXPECT_TRUE(without.latest().isNull());
}

TEST(VideoTexture, APicturePublishedBeforeTheTextureShowsAtOnce) {
  // A VNC server sends its screen once, maybe before the screen looks the
  // texture up, and then nothing while it does not change.
  FakePictures::width = FakePictures::height = 1;
  FakePictures::pixels = {1, 2, 3, 255};
  FakePictures::copy_fails = false;
  int frames = 0;
  VideoTexture texture(FakePictures::exports(), [&frames] { ++frames; });
  // The test has not called copy_picture, so the constructor itself took the waiting picture and
  // announced it.
  EXPECT_EQ(frames, 1);
  ASSERT_EQ(texture.latest().size(), QSize(1, 1));
  EXPECT_EQ(texture.latest().pixelColor(0, 0), QColor(1, 2, 3, 255));
}

// Picture functions that also hand out the changed areas the test sets; the
// copy writes only those, as the core does for a reader that keeps its copy.
struct FakeChanges {
  static inline std::uint32_t width = 0, height = 0;
  static inline std::vector<std::uint8_t> pixels;
  static inline std::vector<PictureArea> areas;
  static inline bool whole_asked = false;
  static PictureExports exports() {
    // The listener function comes from FakePictures. The size and the copy of changed areas are
    // replaced to read this struct's own statics, which hide those of the same name.
    PictureExports e = FakePictures::exports();
    e.size = [](std::uint32_t* w, std::uint32_t* h) {
      *w = width, *h = height;
      return width > 0;
    };
    e.copy_changes = [](std::uint8_t* out, std::size_t length, bool whole, PictureArea* to, std::size_t capacity,
                        std::size_t* count) {
      if (length != pixels.size() || capacity == 0) return false;
      whole_asked = whole;
      std::vector<PictureArea> given = areas;
      // A request for the whole picture overrides the prepared areas with a single one that covers
      // everything.
      if (whole) given = {PictureArea{0, 0, width, height}};
      for (const PictureArea& a : given) {
        for (std::uint32_t y = a.y; y < a.y + a.height; ++y) {
          // Four bytes per pixel, rows without padding. For the area at 2, 1 in a picture 4 wide
          // this is (1 * 4 + 2) * 4 = 24.
          const std::size_t at = (std::size_t{y} * width + a.x) * 4;
          std::copy_n(pixels.begin() + at, std::size_t{a.width} * 4, out + at);
        }
      }
      std::copy(given.begin(), given.end(), to);
      *count = given.size();
      // Areas are handed out once, so another copy without new ones reports no change.
      areas.clear();
      return true;
    };
    return e;
  }
};

// The AMD name contains "LLVM" and is still hardware, so that word alone must not decide. An empty
// name counts as hardware too.
TEST(SceneRenderer, SoftwareRasterizersAreKnownByTheirRendererNames) {
  struct Case {
    const char* renderer;
    bool software;
  };
  for (const Case& c : {Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, Case{"softpipe", true},
                        Case{"Software Rasterizer", true}, Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                        Case{"AMD Radeon RX 6600 (navi23, LLVM 15.0.7, DRM 3.49, 6.1.0-13-amd64)", false},
                        Case{"NVIDIA GeForce GTX 1650/PCIe/SSE2", false}, Case{"", false}}) {
    EXPECT_EQ(is_software_rasterizer(QString::fromLatin1(c.renderer)), c.software) << c.renderer;
  }
}

// Each reader keeps its own position and passes it to read_changes, which hands over what changed
// since then and returns the new position. Several readers can so follow one texture at different
// speeds.
TEST(VideoTexture, ReadersGetTheAreasChangedSinceTheirLastRead) {
  FakeChanges::width = 4, FakeChanges::height = 3;
  FakeChanges::pixels.assign(4 * 3 * 4, 50);
  int frames = 0;
  VideoTexture texture(FakeChanges::exports(), [&frames] { ++frames; });
  // The constructor already copied once, which is also the first of the three frames counted
  // further down.
  EXPECT_TRUE(FakeChanges::whole_asked) << "a new buffer is filled whole";
  struct Read {
    // It stays false when read_changes has nothing to report and does not run the callback.
    bool called = false, whole = false;
    std::vector<QRect> areas;
    QImage picture;
  };
  const auto read = [&texture](std::uint64_t& seen) {
    Read r;
    seen = texture.read_changes(seen, [&r](const QImage& picture, bool whole, const std::vector<QRect>& areas) {
      // The picture is copied in full, so later writes into the texture's buffer can't change what
      // this read saw.
      r = Read{true, whole, areas, picture.copy()};
    });
    return r;
  };
  // Position 0 belongs to a reader that has seen nothing, so its first read is whole.
  std::uint64_t first = 0;
  Read r = read(first);
  ASSERT_TRUE(r.called);
  EXPECT_TRUE(r.whole);
  // The bottom right pixel shows that the fill reached the end of the buffer.
  EXPECT_EQ(r.picture.pixelColor(3, 2), QColor(50, 50, 50, 50));
  EXPECT_FALSE(read(first).called) << "nothing new";

  // Two pictures, each changing one area: a reader that saw neither gets both.
  std::uint64_t second = first;
  // This is byte 24, the red value of the pixel at 2, 1, the same pixel the area on the next line
  // names.
  FakeChanges::pixels[(1 * 4 + 2) * 4] = 200;
  FakeChanges::areas = {PictureArea{2, 1, 1, 1}};
  texture.copy_picture();
  r = read(second);
  EXPECT_FALSE(r.whole);
  EXPECT_EQ(r.areas, std::vector<QRect>{QRect(2, 1, 1, 1)});
  EXPECT_EQ(r.picture.pixelColor(2, 1).red(), 200);
  FakeChanges::pixels[0] = 9;
  FakeChanges::areas = {PictureArea{0, 0, 2, 1}};
  texture.copy_picture();
  // This reader skipped the first of the two pictures, so it gets both areas, the older one first.
  r = read(first);
  EXPECT_FALSE(r.whole);
  EXPECT_EQ(r.areas, (std::vector<QRect>{QRect(2, 1, 1, 1), QRect(0, 0, 2, 1)}));
  EXPECT_EQ(r.picture.pixelColor(0, 0).red(), 9);
  // One frame from construction and one for each of the two changed pictures.
  EXPECT_EQ(frames, 3);

  // The same picture again draws nothing.
  texture.copy_picture();
  EXPECT_EQ(frames, 3);
  EXPECT_FALSE(read(first).called);

  // A reader further behind than the kept areas, and a new size: whole.
  std::uint64_t behind = first;
  // The loop runs once more than the number of kept areas, adding one area each time, so the
  // changes this reader still needs are no longer all there and it has to get the whole picture.
  for (std::size_t i = 0; i <= VideoTexture::kKeptAreas; ++i) {
    FakeChanges::areas = {PictureArea{1, 1, 1, 1}};
    texture.copy_picture();
  }
  EXPECT_TRUE(read(behind).whole);
  FakeChanges::width = 2, FakeChanges::height = 2;
  FakeChanges::pixels.assign(2 * 2 * 4, 70);
  // No areas are set for the new size. The texture has to ask for the whole picture itself, since
  // its old buffer no longer fits.
  texture.copy_picture();
  r = read(behind);
  EXPECT_TRUE(r.whole);
  EXPECT_EQ(r.picture.size(), QSize(2, 2));
  EXPECT_EQ(r.picture.pixelColor(1, 1), QColor(70, 70, 70, 70));
}

}  // namespace
}  // namespace nivor::shell
