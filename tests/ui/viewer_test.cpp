// The viewer of a joined share: its control surface's input, the window
// resize to a picture size, the screen's statistics and size reports, and
// the workspace's tab strip and switcher over the Remotes model.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlListReference>
#include <QWheelEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "common_texts.h"
#include "control_surface.h"
#include "fake_file_link.h"
#include "fake_remotes.h"
#include "fakes.h"
#include "frame_texture.h"
#include "hid_keys.h"
#include "remote_request.h"
#include "remotes.h"
#include "small_services.h"
#include "task_wait.h"
#include "ui_main.h"
#include "viewer_tools.h"
#include "viewing.h"
#include "workspace.h"

namespace nivor::ui {
namespace {

using testing::FakeJoining;
using Clock = ControlInput::Clock;

// The fake gets no shared log here, so tests that use this helper read what was sent from the
// fake's own input list. WorkspaceScene::add builds its fakes with a log instead, because there
// several sessions are watched together.
std::shared_ptr<FakeJoining> joining_named(const QString& name, const std::string& os = "Windows") {
  auto joining = std::make_shared<FakeJoining>(name, nullptr);
  joining->operating_system = os;
  return joining;
}

// ---- control surface

struct MouseEvent {
  // A bit mask of the buttons held after the event, not the button that changed: 1 is left, 2
  // right, 4 middle. So 3 means left and right together, and 0 after 1 means left was let go.
  int buttons;
  // In the units of the surface's size, from its top left corner. Values outside 200 × 100 are
  // legal and stand for a drag that left the picture.
  double x, y;
};

// Each case feeds a run of button masks and positions and compares the complete list of what was
// sent. Positions go out as fractions of the surface: 50, 50 on 200 × 100 becomes 0.25 0.5. A
// changed mask gives a down or up for the button concerned, and an unchanged mask at a new
// position gives a move.
TEST(ControlSurface, MouseButtonsMovesAndClamping) {
  struct Case {
    const char* what;
    std::vector<MouseEvent> events;
    // The complete expected output in order, so a surplus move fails a case just as a missing one
    // does.
    QStringList sent;
  };
  // A surface 200 × 100.
  const Case cases[] = {
      {"press, drag, release",
       {{1, 50, 50}, {1, 100, 50}, {0, 100, 50}},
       {"left down 0.25 0.5", "move 0.5 0.5", "left up 0.5 0.5"}},
      {"left and right in one event", {{3, 20, 10}}, {"left down 0.1 0.1", "right down 0.1 0.1"}},
      {"right let go while left stays", {{3, 20, 10}, {1, 20, 10}},
       {"left down 0.1 0.1", "right down 0.1 0.1", "right up 0.1 0.1"}},
      {"a drag out of the picture is clamped", {{1, 10, 10}, {1, -30, 150}, {0, 250, -5}},
       {"left down 0.05 0.1", "move 0 1", "left up 1 0"}},
      {"hover", {{0, 20, 20}}, {"move 0.1 0.2"}},
      // Hover events repeated for a pointer at rest must not pull the
      // sharer's pointer back again and again.
      {"a pointer at rest sends one move", {{0, 20, 20}, {0, 20, 20}, {0, 20, 20}}, {"move 0.1 0.2"}},
      {"a held button at rest", {{1, 20, 20}, {1, 20, 20}, {1, 30, 20}}, {"left down 0.1 0.2", "move 0.15 0.2"}},
      {"hover where a click ended", {{1, 20, 20}, {0, 20, 20}, {0, 20, 20}}, {"left down 0.1 0.2", "left up 0.1 0.2"}},
      {"away and back", {{0, 20, 20}, {0, 40, 20}, {0, 20, 20}}, {"move 0.1 0.2", "move 0.2 0.2", "move 0.1 0.2"}},
      {"middle", {{4, 100, 0}, {0, 100, 0}}, {"middle down 0.5 0", "middle up 0.5 0"}},
      {"other buttons are ignored", {{8, 20, 20}, {9, 20, 20}}, {"move 0.1 0.2", "left down 0.1 0.2"}},
  };
  // Every case needs its own ControlInput, since what an event sends depends on the buttons and
  // position of the one before. A reused one would start the next case with buttons still held.
  for (const Case& c : cases) {
    auto joining = joining_named("A");
    ControlInput input(joining, true, wheel_scale("Windows"), true);
    // The size goes along with each event. The drag to -30, 150 works out as -0.15 and 1.5 and is
    // limited to 0 and 1; the release at 250, -5 becomes 1 and 0.
    for (const MouseEvent& e : c.events) input.mouse(e.buttons, QPointF(e.x, e.y), QSizeF(200, 100));
    EXPECT_EQ(joining->input, c.sent) << c.what;
  }
}

TEST(ControlSurface, DropsEventsWithoutASizeAndSendsTouchesAsTouches) {
  auto joining = joining_named("A");
  ControlInput input(joining, true, wheel_scale("Windows"), true);
  // With a width of 0 there is no fraction to work out, so the press must be dropped whole rather
  // than sent at some made-up place.
  input.mouse(1, QPointF(10, 10), QSizeF(0, 100));
  // A negative height is refused in the same way as a zero width, for touches as for the mouse.
  input.touch(TouchKind::down, QPointF(10, 10), QSizeF(200, -1));
  EXPECT_TRUE(joining->input.isEmpty());
  input.touch(TouchKind::down, QPointF(50, 25), QSizeF(200, 100));
  // A finger past the right edge is limited like the mouse: 300 / 200 is 1.5 and goes out as 1.
  // The first number of a sent touch is its kind: 0 down, 1 move, 2 up.
  input.touch(TouchKind::move, QPointF(300, 25), QSizeF(200, 100));
  input.touch(TouchKind::up, QPointF(300, 25), QSizeF(200, 100));
  EXPECT_EQ(joining->input, (QStringList{"touch 0 0.25 0.25", "touch 1 1 0.25", "touch 2 1 0.25"}));
}

// The wheel's delta is scaled by the sharer's system, the vertical sign is turned round, and the
// result is rounded and limited. For macOS 3 becomes 3 × 12 = 36, sent as -36. For Windows 50 ×
// 1.2 = 60.
TEST(ControlSurface, WheelStepsByTheSharersSystem) {
  struct Case {
    const char* os;
    QPointF delta;
    int dx, dy;
  };
  // The limits differ by system. On macOS -2000 × 12 would give 24000 and stops at 12000, and
  // Android's 20000 × 1.2 stops at the same figure, while Windows stops at 120, a single notch.
  // Rounding is to the nearest whole step: 3.6 becomes 4.
  const Case cases[] = {
      {"macOS", {0, 3}, 0, -36},
      {"macOS", {2, 0}, 24, 0},          // the horizontal sign stays
      {"macOS", {0, -2000}, 0, 12000},   // limited
      {"Windows", {0, 200}, 0, -120},    // -240, limited to -120
      {"Windows", {0, -50}, 0, 60},
      {"Windows", {0, 1.25}, 0, -2},     // -1.5 rounds away from zero
      {"Windows", {-1.25, 0}, -2, 0},
      {"Android", {0, 3}, 0, -4},        // 3.6
      {"Android", {0, 20000}, 0, -12000},
      {"", {0, 100}, 0, -120},
  };
  for (const Case& c : cases) {
    auto joining = joining_named("A", c.os);
    ControlInput input(joining, sharer_has_keyboard(c.os), wheel_scale(c.os), true);
    input.wheel(c.delta);
    // Comparing with a list of one entry also proves that one wheel event sends exactly one
    // message.
    EXPECT_EQ(joining->input, QStringList{QStringLiteral("wheel %1 %2").arg(c.dx).arg(c.dy)})
        << c.os << " " << c.delta.x() << "," << c.delta.y();
  }
  EXPECT_TRUE(sharer_has_keyboard("macOS"));
  EXPECT_TRUE(sharer_has_keyboard("Windows"));
  EXPECT_FALSE(sharer_has_keyboard("Android"));
  // The system's name is matched with its case, so a name spelled differently counts as a sharer
  // without a keyboard.
  EXPECT_FALSE(sharer_has_keyboard("windows"));
}

TEST(ControlSurface, PhysicalKeysGoAsUsagesOfTheKeyboardPage) {
  struct Case {
    // X key codes are the Linux kernel's key codes plus 8, which is why 7 lies below the offset: A
    // is 30 in the kernel and 38 here.
    std::uint32_t x_keycode;
    // The HID usage page sits in the upper 16 bits and the key in the lower: 0x70004 is page 7,
    // key 4. A result of 0 means that the key has no usage and must not be sent.
    std::uint32_t usage;
  };
  const Case cases[] = {
      {38, 0x70004},   // A
      {52, 0x7001D},   // Z
      {10, 0x7001E},   // 1
      {19, 0x70027},   // 0
      {9, 0x70029},    // Escape
      {36, 0x70028},   // Return
      {23, 0x7002B},   // Tab
      {65, 0x7002C},   // Space
      {49, 0x70035},   // grave
      {94, 0x70064},   // the key beside left Shift on ISO keyboards
      {67, 0x7003A},   // F1
      {96, 0x70045},   // F12
      {113, 0x70050},  // Left
      {111, 0x70052},  // Up
      {119, 0x7004C},  // Delete
      {37, 0x700E0},   // left Control
      {105, 0x700E4},  // right Control
      {133, 0x700E3},  // left Super
      {108, 0x700E6},  // right Alt
      {104, 0x70058},  // keypad Enter
      {0, 0},          // none
      {7, 0},          // below the offset
      {255, 0},        // no key of the table
      {100000, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(hid_usage_of_x_keycode(c.x_keycode), c.usage) << c.x_keycode;

  auto joining = joining_named("A");
  ControlInput input(joining, true, wheel_scale("Windows"), true);
  // The return value tells whether the key has a usage. Code 255 has none, so the call gives false
  // and adds nothing to the three entries expected below, which write the usage in hexadecimal.
  EXPECT_TRUE(input.key(38, true));
  EXPECT_TRUE(input.key(38, true));  // a held key repeats its down
  EXPECT_TRUE(input.key(38, false));
  EXPECT_FALSE(input.key(255, true));
  EXPECT_EQ(joining->input, (QStringList{"key 70004 down", "key 70004 down", "key 70004 up"}));
}

// A keyboard language change is passed on when the surface has the focus, the application is in
// front, the sharer has a keyboard, and at least half a second has gone by since coming to the
// front. Each case breaks at most one of these conditions.
TEST(ControlSurface, KeyboardLanguageChangesRightAfterComingBackAreNotPassedOn) {
  // Times are handed in rather than read from a clock, so the limit can be checked to the
  // microsecond (499'999 against 500'000) without any sleeping.
  const Clock::time_point t0{};
  using std::chrono::microseconds;
  struct Case {
    const char* what;
    const char* os;
    bool focus;
    bool back_to_front;  // the application came to the foreground at t0
    microseconds change_at;
    bool sent;
  };
  const Case cases[] = {
      {"right after coming back", "Windows", true, true, microseconds(100'000), false},
      {"just inside the half second", "Windows", true, true, microseconds(499'999), false},
      {"at the half second", "Windows", true, true, microseconds(500'000), true},
      {"a second later", "macOS", true, true, microseconds(1'000'000), true},
      {"never away", "Windows", true, false, microseconds(0), true},
      {"without the focus", "Windows", false, true, microseconds(1'000'000), false},
      {"a sharer without a keyboard", "Android", true, true, microseconds(1'000'000), false},
  };
  for (const Case& c : cases) {
    auto joining = joining_named("A", c.os);
    // The last argument says whether the application starts in front. A case that comes back must
    // start in the background, so that the lifecycle call below is a real change; the case that
    // was never away starts in front and has no waiting time.
    ControlInput input(joining, sharer_has_keyboard(c.os), wheel_scale(c.os), !c.back_to_front);
    input.focus(c.focus);
    if (c.back_to_front) input.lifecycle(true, t0);
    // Focus and lifecycle may already have sent keyboard messages. They are removed so that the
    // list holds just what the language change causes.
    joining->input.clear();
    input.language_changed(t0 + c.change_at);
    EXPECT_EQ(joining->input.contains("system nextLanguage"), c.sent) << c.what;
  }

  // In the background nothing goes either.
  auto joining = joining_named("A");
  ControlInput input(joining, true, wheel_scale("Windows"), true);
  input.focus(true);
  input.lifecycle(false, t0);
  // Five seconds is well past the half second, so the background alone must be what holds this
  // change back.
  input.language_changed(t0 + std::chrono::seconds(5));
  EXPECT_FALSE(joining->input.contains("system nextLanguage"));
}

// The eight calls give eight messages, one each. "On" needs both the focus and the foreground;
// losing either sends "off", and so do coming to the front without the focus and closing. Repeated
// "off" messages are expected, not merged.
TEST(ControlSurface, KeyboardIsActiveWithTheFocusInTheForeground) {
  auto joining = joining_named("A");
  ControlInput input(joining, true, wheel_scale("Windows"), true);
  const Clock::time_point t0{};
  input.focus(true);
  input.focus(false);
  input.focus(true);
  input.lifecycle(false, t0);  // leaving the foreground releases held keys
  input.lifecycle(true, t0);
  input.focus(false);
  input.lifecycle(true, t0);  // back without the focus
  input.close();
  EXPECT_EQ(joining->input, (QStringList{"keyboard on", "keyboard off", "keyboard on", "keyboard off", "keyboard on",
                                         "keyboard off", "keyboard off", "keyboard off"}));
}

// ---- window resize

// A window whose strip above the picture wraps into a second row when the
// window is narrower than 900 logical pixels; pixel ratio 2.
class WrappingWindow : public ViewerDisplay {
 public:
  void setFullScreen(bool) override {}
  void setClientSize(int width, int height) override {
    // The size is recorded as it was asked for, before the limit to max_physical below, so a test
    // can tell what was requested from what the screen allowed. The window itself is kept in
    // logical pixels, hence the division by the ratio of 2.
    asked.push_back(QSize(width, height));
    window = QSizeF(std::min(width, max_physical.width()) / 2.0, std::min(height, max_physical.height()) / 2.0);
  }
  bool loadTouchpadMode() const override { return false; }
  void saveTouchpadMode(bool) override {}
  // The member stands in for the stored setting, so a test can plant a choice before the session
  // starts or see what the session saved.
  bool loadOriginalSize() const override { return original; }
  void saveOriginalSize(bool on) override { original = on; }

  // It is worked out afresh from the present width, so a resize can change the strip that the
  // resize was based on: 1000 wide has a strip of 40, 640 wide one of 80.
  double strip() const { return window.width() >= 900 ? 40 : 80; }
  std::optional<PictureAreaMeasure> measure() const {
    // An empty result stands for a picture area that no longer exists, for instance because its
    // screen was closed during a resize.
    if (gone) return std::nullopt;
    return PictureAreaMeasure{window, QSizeF(window.width(), window.height() - strip()), 2};
  }
  // The picture's area in real pixels, for comparing with the target size. It uses the strip as it
  // is after the last resize.
  QSize area_physical() const { return QSize(int(window.width() * 2), int((window.height() - strip()) * 2)); }

  // In logical pixels. This start is wider than 900, so the first measurement finds the low strip.
  QSizeF window{1000, 500};
  QSize max_physical{10000, 10000};
  QList<QSize> asked;
  bool original = false;
  bool gone = false;
};

// Target 1280 × 720: the strip of 40 is 80 real pixels, so pass one asks for 720 + 80 = 800. The
// window is now 640 wide, its strip grows to 80, and the area is 640 real pixels high. Pass two
// counts 160 for the strip, asks for 880, and leaves exactly 720.
TEST(ViewerResize, SecondPassCorrectsWhatTheFirstLeft) {
  WrappingWindow window;
  testing::wait_for(resize_for_picture(&window, [&] { return window.measure(); }, 1280, 720,
                                       std::chrono::milliseconds(1)));
  // The first pass measured a 40-high strip, the narrower window wrapped it.
  EXPECT_EQ(window.asked, (QList<QSize>{QSize(1280, 800), QSize(1280, 880)}));
  EXPECT_EQ(window.area_physical(), QSize(1280, 720));

  // A wide target needs one pass; the second asks the same again.
  WrappingWindow wide;
  // 1920 real pixels are 960 logical ones, still above 900, so the strip keeps its 40 and 1080 +
  // 80 = 1160 is right in both passes.
  testing::wait_for(resize_for_picture(&wide, [&] { return wide.measure(); }, 1920, 1080,
                                       std::chrono::milliseconds(1)));
  EXPECT_EQ(wide.asked, (QList<QSize>{QSize(1920, 1160), QSize(1920, 1160)}));
  EXPECT_EQ(wide.area_physical(), QSize(1920, 1080));

  // A screen too small: still two passes, no more.
  WrappingWindow small;
  // The first request ends as 800 × 450 logical, so the target can't be reached. A loop that went
  // on until the size fitted would not finish here.
  small.max_physical = QSize(1600, 900);
  testing::wait_for(resize_for_picture(&small, [&] { return small.measure(); }, 1920, 1080,
                                       std::chrono::milliseconds(1)));
  EXPECT_EQ(small.asked.size(), 2);
}

// Without a measurement the height of the strip is unknown, so no size may be asked for. The same
// check is needed before the second pass, because the area may go away between the two.
TEST(ViewerResize, StopsWhenTheAreaCannotBeMeasured) {
  WrappingWindow window;
  window.gone = true;
  testing::wait_for(resize_for_picture(&window, [&] { return window.measure(); }, 800, 600,
                                       std::chrono::milliseconds(1)));
  EXPECT_TRUE(window.asked.isEmpty());

  // Gone after the first pass.
  WrappingWindow going;
  testing::wait_for(resize_for_picture(&going,
                                       [&]() -> std::optional<PictureAreaMeasure> {
                                         // The measurement is taken before the flag is set. The
                                         // first call thus returns a real size and the second
                                         // finds nothing, which leaves exactly one request.
                                         auto now = going.measure();
                                         going.gone = true;
                                         return now;
                                       },
                                       800, 600, std::chrono::milliseconds(1)));
  EXPECT_EQ(going.asked.size(), 1);
}

// ---- the viewer screen's session model

struct SessionRig {
  // The rig connects session, tab and Remotes but does not call start, so that tests can connect
  // signals, change the kept setting or choose whether the screen is on show beforehand.
  explicit SessionRig(bool can_control = true) {
    remotes.set_viewer_display(&window);
    joining = joining_named("A");
    tab = remote_tab(new SessionTab(joining, can_control, std::nullopt));
    remotes.add(tab);
    viewing = std::make_unique<ViewingSession>();
    viewing->set_remotes(&remotes);
    viewing->set_tab(qobject_cast<SessionTab*>(tab.get()));
  }
  ~SessionRig() {
    // The viewing session goes before its joining is ended, so the end made up here for cleaning
    // up can't be shown as a message by a session that is being taken down.
    viewing.reset();
    joining->ended.fail(ShareFailure::cancelled);
  }
  // Members are destroyed in reverse order. The window stands before Remotes, which was given its
  // address, so it is still there while Remotes and the session go.
  WrappingWindow window;
  Remotes remotes;
  std::shared_ptr<FakeJoining> joining;
  RemoteTabPtr tab;
  std::unique_ptr<ViewingSession> viewing;
};

// The notice follows the change from unset to set, not the flag itself. Five readings with the
// flag set give two notices: one for the first three, one after it was cleared and set again. The
// second uses the other text because service_refuses is set by then.
TEST(ViewingSession, AdminNoticeOnlyWhenTheFlagFirstBecomesSet) {
  SessionRig rig;
  QStringList notices;
  QObject::connect(rig.viewing.get(), &ViewingSession::adminNotice, [&](const QString& text) { notices << text; });
  // The first reading, with the flag unset, must stay silent; it gives the later change something
  // to differ from.
  rig.viewing->start();
  rig.viewing->readStats();
  rig.joining->stats.admin_windows_unreachable = true;
  rig.viewing->readStats();
  rig.viewing->readStats();
  rig.viewing->readStats();
  EXPECT_EQ(notices, QStringList{admin_notice_text(false)});
  rig.joining->stats.admin_windows_unreachable = false;
  rig.viewing->readStats();
  rig.joining->stats.admin_windows_unreachable = true;
  rig.joining->stats.service_refuses = true;
  rig.viewing->readStats();
  EXPECT_EQ(notices, (QStringList{admin_notice_text(false), admin_notice_text(true)}));
}

// Sizes tell the sharer how large the picture is shown; 0 × 0 goes out while it is shown pixel for
// pixel. Of four reported sizes two must be held back, one because of the original size and one
// because the screen is behind the home.
TEST(ViewingSession, SizeReportsOnlyOnScreenAndFitted) {
  SessionRig rig;
  rig.viewing->set_on_screen(true);
  rig.viewing->start();
  rig.joining->stats.width = 1920;
  rig.joining->stats.height = 1080;
  rig.viewing->readStats();
  rig.viewing->reportSize(800, 450);
  rig.viewing->chooseOriginalSize(true);  // 0 × 0 at once
  rig.viewing->reportSize(640, 360);      // not while pixel for pixel
  EXPECT_TRUE(rig.window.original);
  // Going back to fitted sends nothing by itself. The next reported size, 640 × 360, is what
  // replaces the 0 × 0.
  rig.viewing->chooseOriginalSize(false);
  rig.viewing->reportSize(640, 360);
  rig.viewing->set_on_screen(false);
  rig.viewing->reportSize(320, 180);  // behind the home: nothing
  EXPECT_EQ(rig.joining->input, (QStringList{"size 800 450", "size 0 0", "size 640 360"}));

  // Kept "Original": told at the start and again on coming on show; the
  // screen's end tells 0 × 0 too.
  rig.joining->input.clear();
  SessionRig kept;
  // Set once the rig is built but before start, so the test relies on the kept choice being read
  // no earlier than the start.
  kept.window.original = true;
  kept.viewing->start();
  kept.viewing->set_on_screen(true);
  // Destroying the session sends the third 0 × 0. The joining is held by the rig as well, so its
  // list can still be read afterwards.
  kept.viewing.reset();
  EXPECT_EQ(kept.joining->input, (QStringList{"size 0 0", "size 0 0", "size 0 0"}));
}

// Three ends: a plain one, which is worded as peer_left, one with a failure of its own, and one
// the user asked for. The first two show one message, lead home once and remove the tab; the last
// shows no message and leaves the tab in place.
TEST(ViewingSession, EndBySharerShowsTheFailureUnlessTheUserEndedIt) {
  struct Case {
    std::optional<ShareFailure> failure;  // none: a plain end
    bool user_ended;
  };
  for (const Case& c : {Case{std::nullopt, false}, Case{ShareFailure::no_path, false}, Case{std::nullopt, true}}) {
    SessionRig rig;
    QStringList messages;
    int back = 0;
    QObject::connect(rig.viewing.get(), &ViewingSession::message, [&](const QString& text) { messages << text; });
    QObject::connect(rig.viewing.get(), &ViewingSession::backToHome, [&] { ++back; });
    rig.viewing->set_on_screen(true);
    rig.viewing->start();
    // The tab must be marked before the end arrives, since the mark is what tells the user's own
    // end from the sharer's.
    if (c.user_ended) rig.tab->setEnding();
    if (c.failure) {
      rig.joining->ended.fail(*c.failure);
    } else {
      rig.joining->ended.succeed();
    }
    // The session waits for the end in a task that goes on from the event loop, so nothing may be
    // checked before the events have run.
    QCoreApplication::processEvents();
    if (c.user_ended) {
      EXPECT_TRUE(messages.isEmpty());
      EXPECT_EQ(rig.remotes.tabs().size(), 1);  // Remotes.end removes it
    } else {
      EXPECT_EQ(messages, QStringList{ui::failure_text(c.failure.value_or(ShareFailure::peer_left))});
      EXPECT_EQ(back, 1);
      EXPECT_TRUE(rig.remotes.tabs().isEmpty());
    }
  }
}

// Two screens of one window: the one on screen with an open file channel
// takes the window's drops, and only it lets them go.
TEST(ViewingSession, DropsGoToTheScreenOnScreenWithOpenFiles) {
  testing::FakeChannels channels;
  // Both sessions share this one object, as two screens of a window do. That is why a screen has
  // to know whether it is the one holding the drops before it lets them go.
  NativeDeviceFiles device(channels, [] { return QStringLiteral("/tmp"); });
  // Collects every acceptDrops call so far in order, as on or off. The list grows through the
  // test, so a surplus call shows up as well as a wrong last state.
  auto accepts = [&] {
    QStringList list;
    for (const QVariant& each : channels.arguments_of(testing::kFiles, QStringLiteral("acceptDrops")))
      list << (each.toMap().value(QStringLiteral("on")).toBool() ? "on" : "off");
    return list;
  };
  SessionRig a;
  SessionRig b;
  auto link_a = std::make_shared<testing::FakeFileLink>();
  auto link_b = std::make_shared<testing::FakeFileLink>();
  // The session is the parent, so its files object is deleted with it when a.viewing is reset
  // below.
  auto* files_a = new SessionFiles(link_a, device, a.viewing.get());
  auto* files_b = new SessionFiles(link_b, device, b.viewing.get());
  a.viewing->use_files(files_a);
  b.viewing->use_files(files_b);
  a.viewing->set_on_screen(true);
  a.viewing->start();
  b.viewing->start();
  // B has started and has open files too, but it is not on screen, so the single "on" is A's.
  EXPECT_EQ(accepts(), QStringList{"on"});

  channels.from_host(testing::kFiles, QStringLiteral("dragging"), true);
  EXPECT_TRUE(a.viewing->dragging());
  const QVariantList dropped{QVariantMap{{"name", "notes.txt"}, {"path", "/tmp/notes.txt"}, {"size", 12}}};
  channels.from_host(testing::kFiles, QStringLiteral("dropped"), dropped);
  QCoreApplication::processEvents();
  ASSERT_EQ(link_a->sends.size(), 1u);
  EXPECT_EQ(link_a->sends[0].files.at(0).name, QStringLiteral("notes.txt"));
  EXPECT_TRUE(link_b->sends.empty());

  // A moves behind, B comes on screen: B takes the drops; A going later
  // does not take them from B.
  a.viewing->set_on_screen(false);
  // Moving behind also ends a drag in progress, so A doesn't come back later still showing the
  // drop target.
  EXPECT_FALSE(a.viewing->dragging());
  b.viewing->set_on_screen(true);
  EXPECT_EQ(accepts(), (QStringList{"on", "off", "on"}));
  // A gave up the drops when it moved behind. A second "off" at its end would switch off what B
  // holds by now, so the list must stay at three entries.
  a.viewing.reset();
  EXPECT_EQ(accepts(), (QStringList{"on", "off", "on"}));
  channels.from_host(testing::kFiles, QStringLiteral("dropped"), dropped);
  QCoreApplication::processEvents();
  EXPECT_EQ(link_b->sends.size(), 1u);

  // A batch still on its way: the files tool says so instead of picking.
  link_b->sends[0].answer->complete(1);
  QCoreApplication::processEvents();
  QStringList messages;
  QObject::connect(b.viewing.get(), &ViewingSession::message, [&](const QString& text) { messages << text; });
  b.viewing->sendFiles();
  EXPECT_EQ(messages, QStringList{files_busy_text()});
  // The busy message takes the place of the file dialog: the host must not have been asked to pick
  // at all.
  EXPECT_TRUE(channels.arguments_of(testing::kFiles, QStringLiteral("pick")).isEmpty());
  // A's send was never answered. It is settled here so that no task is left waiting on it when the
  // test ends.
  link_a->sends[0].answer->fail(ShareFailure::cancelled);
  QCoreApplication::processEvents();
}

// ---- joining with a code or a link

// Only joins; each answered by the test.
class JoinOnlyApi : public QuickShareApi {
 public:
  // The function has no co_await or co_return, so it throws at the call itself and not later
  // inside a task. A joiner that strayed to another way in would fail at once.
  QCoro::Task<SharingHandlePtr> startShare(PeerInfo) override { throw std::logic_error("no shares here"); }
  QCoro::Task<SharingHandlePtr> startShareForAsk(PeerInfo, QString, QString, QByteArray, QByteArray) override {
    throw std::logic_error("no shares here");
  }
  QCoro::Task<JoiningHandlePtr> startJoin(QString target, QString accessToken) override {
    // Target and access token are joined by a slash, so one string shows both and how the target
    // was trimmed.
    targets << target + QLatin1Char('/') + accessToken;
    // The returned task is tied to the newly added entry. The test settles that entry later, which
    // lets it look at the joiner while the join is still open.
    return testing::settled_task(joins.emplace_back());
  }
  QCoro::Task<JoiningHandlePtr> startJoinOwnDevice(QString, QString, QByteArray, QByteArray) override {
    throw std::logic_error("no own devices here");
  }
  QCoro::Task<OwnDeviceWatchPtr> watchOwnDevices(QString) override { throw std::logic_error("no watch here"); }
  PeerInfo thisDevice(const QString& typedName, const DeviceDetails& = {}) const override {
    return testing::sharer_named(typedName.toStdString());
  }
  QString suggestedName(NameRole role) const override {
    return role == NameRole::remoting ? QStringLiteral("Viewer PC") : QStringLiteral("Sharer");
  }
  void rememberName(NameRole, const QString&) override {}
  QCoro::Task<ControlCheck> checkControl() override { co_return ControlCheck::Ready; }
  void openControlSettings() override {}
  QCoro::Task<MacPermissions> macPermissions() override { co_return MacPermissions{}; }
  QCoro::Task<bool> resetMacPermission(MacPermission) override { co_return false; }
  void openMacSettings(MacPermission) override {}
  void relaunch() override {}

  QStringList targets;
  // A deque keeps references to its entries valid when more are added at the end, so an earlier
  // task's entry stays where it is after a second join.
  std::deque<Settled<JoiningHandlePtr>> joins;
};

TEST(RemoteJoiner, StartsTheJoinAndHandsOutItsRequestOrTheFailure) {
  JoinOnlyApi api;
  Remotes remotes;
  RemoteJoiner joiner(api, remotes);
  QList<RemoteRequest*> requests;
  QStringList failures;
  QObject::connect(&joiner, &RemoteJoiner::requestReady, [&](RemoteRequest* request) { requests << request; });
  QObject::connect(&joiner, &RemoteJoiner::failed, [&](const QString& text) { failures << text; });

  // Nothing is left of this text after trimming, so no join may start and the joiner must stay
  // free for the next call.
  joiner.join(QStringLiteral("   "));
  EXPECT_TRUE(api.targets.isEmpty());
  joiner.join(QStringLiteral("  https://nivor.example/j/abc \n"));
  // The first join is still unanswered, so this one is dropped, not queued: the targets hold a
  // single entry. After the answer the same code is accepted below.
  joiner.join(QStringLiteral("123456789012"));  // one at a time
  EXPECT_TRUE(joiner.busy());
  EXPECT_EQ(api.targets, QStringList{"https://nivor.example/j/abc/"});  // trimmed, no account yet
  api.joins[0].succeed(joining_named("Anong"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(joiner.busy());
  ASSERT_EQ(requests.size(), 1);
  // The name comes from the joining that was handed over, which shows that the request belongs to
  // this join.
  EXPECT_EQ(requests[0]->sharer().toMap().value("typedName").toString(), "Anong");

  joiner.join(QStringLiteral("123456789012"));
  api.joins[1].fail(ShareFailure::no_path);
  QCoreApplication::processEvents();
  EXPECT_EQ(failures, QStringList{ui::failure_text(ShareFailure::no_path)});
  EXPECT_EQ(requests.size(), 1);
  // A request that was handed out belongs to its receiver. It is deleted here while the api,
  // Remotes and the joiner still exist.
  delete requests[0];
}

// ---- workspace, strip and switcher

struct WorkspaceScene {
  WorkspaceScene() {
    // The component below imports Nivor.Ui, so the module has to be registered before its text is
    // loaded.
    register_module(engine);
    remotes.set_viewer_display(&window_display);
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Nivor.Ui\n"
        "RemoteWorkspace { Item { objectName: \"home-content\" } }",
        QUrl(QStringLiteral("qrc:/viewer_test/Scene.qml")));
    // Kept for the tests' first assertion: a constructor can't use ASSERT, so a failed load leaves
    // root empty and the test reports this text.
    error = component.errorString();
    // Creating from a component that failed to load crashes in Qt 6.4.
    if (!component.isReady()) return;
    // The properties are passed in at creation, so bindings that read Remotes find it from their
    // first run instead of starting with null.
    root.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
        {{QStringLiteral("remotes"), QVariant::fromValue<QObject*>(&remotes)},
         {QStringLiteral("place"), QVariant::fromValue(&place)}})));
    if (!root) return;
    window.resize(900, 600);
    root->setParentItem(window.contentItem());
    // A parent item does not size its child, so the root gets the window's size by hand. Without
    // it the workspace would have no area for screens and pointer events.
    root->setSize(QSizeF(900, 600));
    window.show();
    testing::wait_until([this] { return window.isExposed(); });
  }
  ~WorkspaceScene() {
    // The screens go first, while Remotes, the window and the engine they use still exist. After
    // that the ends are given and the event loop lets the waiting tasks run out.
    root.reset();
    // The screens' waits for the sessions' ends finish.
    for (const auto& joining : joinings) joining->ended.fail(ShareFailure::cancelled);
    QCoreApplication::processEvents();
  }

  // The fakes share one log and write their names into it, for example "Anong stop", so a test can
  // tell which session was acted on. The joining is also kept in joinings, because the destructor
  // has to end it.
  std::shared_ptr<FakeJoining> add(const QString& name, std::string os = "Windows") {
    auto joining = std::make_shared<FakeJoining>(name, log);
    joining->operating_system = std::move(os);
    joining->answer_switches_at_once = true;
    joinings.push_back(joining);
    RemoteTabPtr tab = remote_tab(new SessionTab(joining, true, std::nullopt));
    tabs.push_back(tab);
    remotes.add(tab);
    return joining;
  }
  RemoteTabPtr add_vnc(const QString& name) {
    RemoteTabPtr tab = remote_tab(new VncTab(std::make_shared<testing::FakeVncConnection>(log), name, std::nullopt));
    tabs.push_back(tab);
    remotes.add(tab);
    return tab;
  }
  QQuickItem* item(const QString& name) const { return testing::find_item(root.get(), name); }
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found != nullptr && found->isVisible();
  }
  // It sends the item's clicked signal instead of a mouse event, so the result doesn't depend on
  // where the item lies. A failed ASSERT leaves this helper, not the calling test.
  void click(const QString& name) {
    QQuickItem* found = item(name);
    ASSERT_NE(found, nullptr) << name.toStdString();
    QMetaObject::invokeMethod(found, "clicked");
    QCoreApplication::processEvents();
  }
  // Whether the dot of a single strip tab shows it on screen.
  bool dot_active(int index) const {
    QQuickItem* dot = item(QStringLiteral("remote-tab-dot-%1").arg(index));
    return dot != nullptr && dot->property("active").toBool();
  }

  // The order of the members matters: the texture and the language are built from the channels,
  // and root comes after the engine, the window and Remotes so that it is destroyed before them.
  testing::FakeChannels channels;
  FrameTexture texture{channels};
  DeviceLanguage language{channels};
  testing::FakePreferences preferences;
  quick_share::ViewerCirclePlace place{preferences};
  WrappingWindow window_display;
  std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
  Remotes remotes;
  QList<RemoteTabPtr> tabs;
  QList<std::shared_ptr<FakeJoining>> joinings;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
  QString error;
};

TEST(RemoteWorkspace, StripShowsTheTabOnScreenAndPausedOnes) {
  WorkspaceScene scene;
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  EXPECT_FALSE(scene.shown("remote-tab-strip"));
  EXPECT_TRUE(scene.shown("home-content"));

  // Adding a tab also brings it on screen, which is why the home's content is hidden without a
  // call to show.
  scene.add("Anong");
  ASSERT_TRUE(scene.shown("remote-tab-strip"));
  EXPECT_FALSE(scene.shown("home-content"));
  EXPECT_FALSE(scene.item("remote-tab-home")->property("selected").toBool());
  EXPECT_TRUE(scene.item("remote-tab-0")->property("selected").toBool());
  EXPECT_TRUE(scene.dot_active(0));
  EXPECT_FALSE(scene.shown("remote-tab-paused-0"));

  // Null stands for the home. The tab stays in the list and is now marked as paused.
  scene.remotes.show(nullptr);
  QCoreApplication::processEvents();
  EXPECT_TRUE(scene.item("remote-tab-home")->property("selected").toBool());
  EXPECT_FALSE(scene.item("remote-tab-0")->property("selected").toBool());
  EXPECT_FALSE(scene.dot_active(0));
  EXPECT_TRUE(scene.shown("remote-tab-paused-0"));
  EXPECT_TRUE(scene.shown("home-content"));

  // In full screen the strip goes; leaving brings it back.
  scene.remotes.setFullScreen(true);
  QCoreApplication::processEvents();
  EXPECT_FALSE(scene.shown("remote-tab-strip"));
  scene.remotes.setFullScreen(false);
  QCoreApplication::processEvents();
  EXPECT_TRUE(scene.shown("remote-tab-strip"));
}

// A sharer's name is shown as it is, never as markup, also in tooltips.
TEST(RemoteWorkspace, PeerNamesInTooltipsArePlainText) {
  WorkspaceScene scene;
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  scene.add("<b>Anong</b><img src=x>");
  auto tooltips_of = [](QQuickItem* item) {
    QList<QQuickItem*> texts;
    // Tooltips are popups, not items, so they are found among the QObject children and would be
    // missing from childItems. The delay property is what tells them apart.
    for (QObject* child : item->children()) {
      if (!child->property("delay").isValid()) continue;  // not a tooltip
      if (auto* text = child->property("contentItem").value<QQuickItem*>()) texts << text;
    }
    return texts;
  };
  for (const char* name : {"remote-tab-end-0", "viewer-tools"}) {
    QQuickItem* item = scene.item(name);
    ASSERT_NE(item, nullptr) << name;
    const QList<QQuickItem*> texts = tooltips_of(item);
    // Exactly one tooltip is expected, so a change that hides it from this search fails here and
    // doesn't skip the check of the text format.
    ASSERT_EQ(texts.size(), 1) << name;
    EXPECT_EQ(texts[0]->property("textFormat").toInt(), 0) << name;  // Text.PlainText
  }
}

TEST(RemoteWorkspace, HomeAndAddTabsLeadHomeWithoutEndingAnything) {
  WorkspaceScene scene;
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  scene.add("Anong");
  for (const char* name : {"remote-tab-home", "remote-tab-add"}) {
    // The click before led to the home, so the tab is brought back for each of the two buttons.
    // Otherwise the second click would prove nothing.
    scene.remotes.show(scene.tabs[0].get());
    QCoreApplication::processEvents();
    scene.click(name);
    EXPECT_EQ(scene.remotes.onScreen(), nullptr) << name;
    EXPECT_EQ(scene.remotes.tabs().size(), 1) << name;
  }
  EXPECT_FALSE(scene.log->contains("Anong stop"));
  scene.click("remote-tab-0");
  EXPECT_EQ(scene.remotes.onScreen(), scene.tabs[0].get());
}

// Escape, the Back key and the mouse's back button show the home while a
// tab is on screen and end nothing; a screen that holds the keyboard keeps
// Escape for the sharer.
TEST(RemoteWorkspace, GoingBackShowsTheHomeAndKeepsTheSessions) {
  WorkspaceScene scene;
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  scene.window.requestActivate();
  // Built by hand because scene.add makes tabs that may be controlled. A view-only screen doesn't
  // hold the keyboard, so Escape is free to lead home.
  auto view_only = std::make_shared<FakeJoining>(QStringLiteral("Anong"), scene.log);
  view_only->answer_switches_at_once = true;
  scene.joinings.push_back(view_only);
  RemoteTabPtr tab = remote_tab(new SessionTab(view_only, false, std::nullopt));
  scene.tabs.push_back(tab);
  scene.remotes.add(tab);
  const auto press_key = [&](Qt::Key key) {
    // The 9 is the native scan code of Escape. A controlled screen goes by this code and not by
    // the Qt key, and it becomes usage 70029 further down.
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, 9, 0, 0);
    QCoreApplication::sendEvent(&scene.window, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, 9, 0, 0);
    QCoreApplication::sendEvent(&scene.window, &up);
    QCoreApplication::processEvents();
  };
  const auto press_back_button = [&] {
    const QPointF at(450, 300);
    QMouseEvent down(QEvent::MouseButtonPress, at, at, at, Qt::BackButton, Qt::BackButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&scene.window, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, at, at, Qt::BackButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&scene.window, &up);
    QCoreApplication::processEvents();
  };
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"Escape", [&] { press_key(Qt::Key_Escape); }},
      {"Back key", [&] { press_key(Qt::Key_Back); }},
      {"back button", press_back_button},
  };
  for (const auto& [what, go_back] : ways) {
    scene.remotes.show(tab.get());
    // Key events sent to the window go to the item with the active focus. Pressing before the
    // screen has it would send the key elsewhere.
    ASSERT_TRUE(testing::wait_until([&] { return scene.item("viewing-screen")->hasActiveFocus(); })) << what;
    go_back();
    EXPECT_EQ(scene.remotes.onScreen(), nullptr) << what;
    EXPECT_TRUE(scene.shown("home-content")) << what;
    EXPECT_EQ(scene.remotes.tabs().size(), 1) << what;
  }
  // With the home on screen going back is left to the window.
  press_key(Qt::Key_Escape);
  EXPECT_EQ(scene.remotes.onScreen(), nullptr);

  // A controlled screen holds the keyboard: Escape goes to the sharer.
  auto controlled = scene.add("Boun");
  ASSERT_TRUE(testing::wait_until([&] {
    QQuickItem* surface = scene.item("viewer-control-surface");
    return surface != nullptr && surface->hasActiveFocus();
  }));
  // The surface has already sent its keyboard message on getting the focus; removing it leaves
  // just the two messages of Escape.
  controlled->input.clear();
  press_key(Qt::Key_Escape);
  EXPECT_EQ(scene.remotes.onScreen(), scene.tabs.last().get());
  EXPECT_EQ(controlled->input, (QStringList{"key 70029 down", "key 70029 up"}));
  EXPECT_FALSE(scene.log->contains("Anong stop"));
  EXPECT_FALSE(scene.log->contains("Boun stop"));
}

TEST(RemoteWorkspace, SecondDisplayTurnsTheTabIntoAGroupWithinATick) {
  WorkspaceScene scene;
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  auto joining = scene.add("Anong");
  EXPECT_TRUE(scene.shown("remote-tab-0"));
  // The sharer's answer changes without a signal, and the test doesn't call readDisplays. The tab
  // has to notice by its regular reading, for which the wait below allows a second.
  joining->displays_now.displays = {{1, 1920, 1080}, {2, 1280, 1024}};
  joining->displays_now.shown = 2;
  EXPECT_TRUE(testing::wait_until([&] { return scene.shown("remote-tab-group-0"); }, 1000));
  EXPECT_FALSE(scene.shown("remote-tab-0"));
  EXPECT_TRUE(scene.item("remote-tab-0-display-2")->property("selected").toBool());
  EXPECT_FALSE(scene.item("remote-tab-0-display-1")->property("selected").toBool());
  scene.click("remote-tab-0-display-1");
  // The click must go to the session as a request for display 1; the display shown before was 2.
  EXPECT_TRUE(testing::wait_until([&] { return scene.log->contains("Anong display 1"); }));
}

TEST(RemoteWorkspace, EachTabKeepsItsScreenWhileOthersComeAndGo) {
  WorkspaceScene scene;
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  scene.add("Anong");
  auto screens = [&] {
    QList<QQuickItem*> found;
    // Walks the whole item tree, since find_item returns a single item and the test needs the
    // screens of all sessions, hidden ones included.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (item->objectName() == u"viewing-screen") found << item;
      for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(scene.root.get());
    return found;
  };
  ASSERT_EQ(screens().size(), 1);
  // A QPointer becomes null when its item is destroyed. It would show a screen that was thrown
  // away and built again, which a mere count of screens would miss.
  QPointer<QQuickItem> first = screens()[0];
  scene.add("Boun");
  scene.add_vnc("Lab Mac");
  // Three tabs but two screens of this name: the VNC tab has a screen of a different kind.
  ASSERT_EQ(screens().size(), 2);
  EXPECT_TRUE(first && screens().contains(first.data()));
  EXPECT_FALSE(first->isVisible());  // behind the newest tab
  // Removing the middle tab shifts the one after it. Anong's screen must come through this as the
  // same item, or its state would be lost.
  scene.remotes.remove(scene.tabs[1].get());
  QCoreApplication::processEvents();
  EXPECT_TRUE(first && screens().contains(first.data()));
  EXPECT_EQ(screens().size(), 1);
}

// The surface over a real picture box: events of this computer reach the
// session, and the focus follows the tab on screen.
TEST(RemoteWorkspace, ControlSurfaceTakesTheEventsAndTheFocusOfTheTabOnScreen) {
  WorkspaceScene scene;
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  scene.window.requestActivate();
  auto joining = scene.add("Anong");
  QQuickItem* surface = nullptr;
  // Focus alone isn't enough. The surface must also have a width, because positions are sent as
  // fractions of its size and dropped without one.
  ASSERT_TRUE(testing::wait_until([&] {
    surface = scene.item("viewer-control-surface");
    return surface != nullptr && surface->hasActiveFocus() && surface->width() > 0;
  }));
  EXPECT_TRUE(joining->input.contains("keyboard on"));
  joining->input.clear();

  // Half the width and a quarter of the height, so the expected 0.5 and 0.25 hold for whatever
  // size the layout gives. Two different fractions would also show swapped axes.
  const QPointF at = surface->mapToScene(QPointF(surface->width() / 2, surface->height() / 4));
  QMouseEvent press(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&scene.window, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&scene.window, &release);
  QWheelEvent wheel(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&scene.window, &wheel);
  // The 38 is the native scan code, and this is what becomes usage 70004. The text and the Qt key
  // play no part in what is sent.
  QKeyEvent key_down(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
  QCoreApplication::sendEvent(&scene.window, &key_down);
  QKeyEvent key_up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
  QCoreApplication::sendEvent(&scene.window, &key_up);
  EXPECT_EQ(joining->input, (QStringList{"left down 0.5 0.25", "left up 0.5 0.25", "wheel 0 -120", "key 70004 down",
                                         "key 70004 up"}));

  // A change of this computer's keyboard language switches the sharer's.
  if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
    joining->input.clear();
    scene.channels.from_host(QStringLiteral("nivor/keyboard"), QStringLiteral("languageChanged"));
    EXPECT_EQ(joining->input, QStringList{"system nextLanguage"});
  }

  // Behind the home the keyboard is let go.
  scene.remotes.show(nullptr);
  EXPECT_TRUE(testing::wait_until([&] { return !joining->input.isEmpty() && joining->input.last() == "keyboard off"; }));
}

// Without control there must be nothing to send input with: no surface item, no tools and, as the
// empty input list shows, not even a keyboard message.
TEST(RemoteWorkspace, ViewOnlySessionHasNoSurfaceAndNoControlTools) {
  WorkspaceScene scene;
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  auto joining = std::make_shared<FakeJoining>(QStringLiteral("Anong"), scene.log);
  scene.joinings.push_back(joining);
  RemoteTabPtr tab = remote_tab(new SessionTab(joining, false, std::nullopt));
  scene.tabs.push_back(tab);
  scene.remotes.add(tab);
  QCoreApplication::processEvents();
  EXPECT_EQ(scene.item("viewer-control-surface"), nullptr);
  QQuickItem* tools = scene.item("viewer-tools-layer");
  ASSERT_NE(tools, nullptr);
  QQmlListReference list(tools, "tools");
  ASSERT_TRUE(list.isValid());
  EXPECT_EQ(list.count(), 0);
  EXPECT_TRUE(joining->input.isEmpty());
}

// The keys of the screen's tools, with the switcher's count.
std::string tool_keys(QQuickItem* tools) {
  QStringList keys;
  QQmlListReference list(tools, "tools");
  for (qsizetype i = 0; i < list.count(); ++i) {
    QObject* tool = list.at(i);
    QString key = tool->property("key").toString();
    const QVariant count = tool->property("count");
    // Just the switcher carries a count. For a tool without one the property is missing or null,
    // and its key stays bare.
    if (count.isValid() && !count.isNull()) key += QStringLiteral(" %1").arg(count.toInt());
    keys << key;
  }
  return keys.join(QStringLiteral(", ")).toStdString();
}

TEST(RemoteWorkspace, ToolsFollowTheSharersSystemAndTheSwitcherOnlyInFullScreen) {
  WorkspaceScene scene;
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  auto first = scene.add("Anong", "Android");
  // With a single tab the switcher counts that tab's displays, three here. Once a second tab is
  // there it counts the tabs, so the figure falls to 2.
  first->displays_now.displays = {{1, 800, 600}, {2, 800, 600}, {3, 800, 600}};
  // Reads the displays at once, so the test needn't wait for the regular reading.
  scene.remotes.readDisplays();
  QCoreApplication::processEvents();
  auto tools_of = [&](int index) {
    QList<QQuickItem*> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (item->objectName() == u"viewer-tools-layer") found << item;
      for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(scene.root.get());
    // Layers are numbered in the order of the item tree, which here follows the tabs. The text
    // "none" gives a readable mismatch when a screen is missing.
    return found.size() > index ? tool_keys(found[index]) : std::string("none");
  };
  // An Android sharer: no special keys or language, its three system keys.
  EXPECT_EQ(tools_of(0), "viewer-android-back, viewer-android-home, viewer-android-recents");
  scene.remotes.setFullScreen(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(tools_of(0), "viewer-switcher 3, viewer-android-back, viewer-android-home, viewer-android-recents");

  scene.add("Boun", "Windows");
  QCoreApplication::processEvents();
  // Now the number of tabs.
  EXPECT_EQ(tools_of(0), "viewer-switcher 2, viewer-android-back, viewer-android-home, viewer-android-recents");
  EXPECT_EQ(tools_of(1), "viewer-switcher 2, viewer-keyboard, viewer-language, viewer-ctrl-alt-del");
  scene.remotes.setFullScreen(false);
  QCoreApplication::processEvents();
  EXPECT_EQ(tools_of(1), "viewer-keyboard, viewer-language, viewer-ctrl-alt-del");
}

TEST(RemoteSwitcher, ThumbnailsPerTabAndDisplay) {
  WorkspaceScene scene;
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  auto joining = scene.add("Anong");
  joining->displays_now.displays = {{1, 1920, 1080}, {2, 1280, 1024}};
  joining->displays_now.shown = 1;
  scene.remotes.readDisplays();
  scene.add_vnc("Lab Mac");
  // Adding the VNC tab brought that one on screen. Showing the first again makes the session the
  // one being viewed and the VNC tab the paused one, as the labels below expect.
  scene.remotes.show(scene.tabs[0].get());
  QCoreApplication::processEvents();

  QQmlComponent component(&scene.engine);
  component.setData("import QtQuick\nimport Nivor.Ui\nRemoteSwitcher {}", QUrl(QStringLiteral("qrc:/viewer_test/S.qml")));
  // The dialog is created outside the scene, so it needs the scene's root as its parent to have a
  // window to open in.
  std::unique_ptr<QObject> dialog(component.createWithInitialProperties(
      {{QStringLiteral("remotes"), QVariant::fromValue<QObject*>(&scene.remotes)},
       {QStringLiteral("parent"), QVariant::fromValue<QObject*>(scene.root.get())}}));
  ASSERT_TRUE(dialog) << component.errorString().toStdString();
  QMetaObject::invokeMethod(dialog.get(), "open");
  QQuickItem* content = dialog->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(content, nullptr);
  // The search starts at the dialog's own content, because an open popup is not placed under the
  // workspace's root item.
  auto find = [&](const QString& name) { return testing::find_item(content, name); };
  ASSERT_TRUE(testing::wait_until([&] { return find("remote-switcher-0-display-1") != nullptr; }));

  // The session: one per display, the shown one highlighted and viewing.
  EXPECT_EQ(find("remote-switcher-0"), nullptr);
  EXPECT_TRUE(find("remote-switcher-0-display-1")->property("highlighted").toBool());
  EXPECT_FALSE(find("remote-switcher-0-display-2")->property("highlighted").toBool());
  EXPECT_EQ(find("remote-switcher-0-display-1")->property("label").toString(), "Display 1 · Viewing");
  EXPECT_EQ(find("remote-switcher-0-display-2")->property("label").toString(), "Display 2");
  EXPECT_EQ(find("remote-switcher-0-display-2")->property("sizeText").toString(), "1280 × 1024");
  // The VNC tab: exactly one thumbnail, paused.
  ASSERT_NE(find("remote-switcher-1"), nullptr);
  EXPECT_EQ(find("remote-switcher-1")->property("label").toString(), "Paused · last picture");
  for (QQuickItem* each : content->findChildren<QQuickItem*>()) {
    EXPECT_FALSE(each->objectName().startsWith("remote-switcher-1-display")) << each->objectName().toStdString();
  }

  // Ending from the switcher keeps it open, without the tab.
  QMetaObject::invokeMethod(find("remote-switcher-end-1"), "clicked");
  // Ending a tab takes its course through the event loop, so both the list of tabs and the
  // thumbnails are waited for.
  EXPECT_TRUE(testing::wait_until([&] { return scene.remotes.tabs().size() == 1; }));
  EXPECT_TRUE(dialog->property("opened").toBool() || dialog->property("visible").toBool());
  EXPECT_TRUE(testing::wait_until([&] { return find("remote-switcher-1") == nullptr; }));

  // A display thumbnail closes the dialog and asks for that display.
  QMetaObject::invokeMethod(find("remote-switcher-0-display-2"), "clicked");
  EXPECT_TRUE(testing::wait_until([&] { return scene.log->contains("Anong display 2"); }));
  EXPECT_TRUE(testing::wait_until([&] { return !dialog->property("visible").toBool(); }));
  // It destroys itself once closed.
  QPointer<QObject> left = dialog.release();
  testing::wait_until([&] { return left.isNull(); }, 500);
  delete left.data();
}

}  // namespace
}  // namespace nivor::ui
