// The floating viewer tools (the circle's place and geometry) and the
// keyboard panel's key sequences.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "task_wait.h"
#include "fakes.h"
#include "keyboard_panel.h"
#include "messages.h"
#include "ui_main.h"
#include "viewer_tools.h"

namespace nivor::ui::quick_share {
namespace {

using Event = std::pair<std::uint32_t, bool>;

// Stands in for the remote side by appending what the model sends, in call order. Tests compare
// the whole list, so an extra, missing or reordered event fails just as a wrong key does.
class RecordingKeyboard : public RemoteKeyboard {
 public:
  void sendKeyboard(std::uint32_t u, bool down) override { events.emplace_back(u, down); }
  std::vector<Event> events;
};

// Short names keep the event lists readable: D is a key going down and U the same key going up,
// matching the bool of sendKeyboard.
constexpr bool D = true;
constexpr bool U = false;

// One row of the key table: the two platforms, what is done to the panel, and what must come out
// of it.
struct KeyCase {
  const char* name;
  // The two flags work as a pair. Control and Meta are exchanged when they differ and stay as they
  // are when they agree, as the Mac to Mac row shows.
  bool target_is_mac;
  bool this_is_apple;
  std::function<void(KeyboardPanelModel&)> act;
  // Usages as sent, after any exchange, so a row that holds "Ctrl" may expect kLeftMeta here.
  std::vector<Event> expected;
  // Labels of the caps still held at the end, not usages: an exchanged Ctrl is still listed as
  // "Ctrl".
  QStringList held_after;
};

TEST(KeyboardPanel, SendsExactKeySequences) {
  using namespace usage;
  // Holding sends the down event at once; the next plain key goes down and up, and then the held
  // modifiers go up in the order they were pressed. So Shift, Ctrl, Tab gives Shift down, Ctrl
  // down, Tab down, Tab up, Shift up, Ctrl up. A shortcut's own modifiers nest instead: the last
  // one down is the first one up. The numbers passed to pressPlain and sendShortcut are positions
  // in the panel's lists, so reordering those lists changes what these rows press.
  const std::vector<KeyCase> cases{
      // A Mac viewer: Control and Command are exchanged towards a PC.
      {"hold Ctrl then Esc, Mac viewer, Windows target", false, true,
       [](auto& m) { m.hold("Ctrl"); m.pressPlain(0); },
       {{kLeftMeta, D}, {kEscape, D}, {kEscape, U}, {kLeftMeta, U}}, {}},
      {"hold Shift, hold Ctrl, Tab, Mac viewer, Windows target", false, true,
       [](auto& m) { m.hold("Shift"); m.hold("Ctrl"); m.pressPlain(1); },
       {{kLeftShift, D}, {kLeftMeta, D}, {kTab, D}, {kTab, U}, {kLeftShift, U}, {kLeftMeta, U}}, {}},
      // This Linux viewer: no exchange towards a PC ...
      {"hold Ctrl then Esc, Windows target", false, false,
       [](auto& m) { m.hold("Ctrl"); m.pressPlain(0); },
       {{kLeftControl, D}, {kEscape, D}, {kEscape, U}, {kLeftControl, U}}, {}},
      {"hold Shift, hold Ctrl, Tab, Windows target", false, false,
       [](auto& m) { m.hold("Shift"); m.hold("Ctrl"); m.pressPlain(1); },
       {{kLeftShift, D}, {kLeftControl, D}, {kTab, D}, {kTab, U}, {kLeftShift, U}, {kLeftControl, U}}, {}},
      {"Win cap keeps Meta, Windows target", false, false, [](auto& m) { m.hold("Win"); },
       {{kLeftMeta, D}}, {"Win"}},
      // ... and the exchange towards a Mac.
      {"⌘ C, Mac target", true, false, [](auto& m) { m.sendShortcut("⌘ Cmd", 0); },
       {{kLeftControl, D}, {kC, D}, {kC, U}, {kLeftControl, U}}, {}},
      {"⌘ ⇧ 4, Mac target", true, false, [](auto& m) { m.sendShortcut("⌘ Cmd", 6); },
       {{kLeftControl, D}, {kLeftShift, D}, {k4, D}, {k4, U}, {kLeftShift, U}, {kLeftControl, U}}, {}},
      {"hold ⌃ Ctrl then return, Mac target", true, false,
       [](auto& m) { m.hold("⌃ Ctrl"); m.pressPlain(7); },
       {{kLeftMeta, D}, {kEnter, D}, {kEnter, U}, {kLeftMeta, U}}, {}},
      {"⌘ C, Mac target, Mac viewer", true, true, [](auto& m) { m.sendShortcut("⌘ Cmd", 0); },
       {{kLeftMeta, D}, {kC, D}, {kC, U}, {kLeftMeta, U}}, {}},
      // Held modifiers go up after a shortcut, in the order they went down.
      {"hold Alt, Ctrl + C", false, false, [](auto& m) { m.hold("Alt"); m.sendShortcut("Ctrl", 0); },
       {{kLeftAlt, D}, {kLeftControl, D}, {kC, D}, {kC, U}, {kLeftControl, U}, {kLeftAlt, U}}, {}},
      {"Shift + Alt", false, false, [](auto& m) { m.sendShortcut("Shift", 4); },
       {{kLeftShift, D}, {kLeftAlt, D}, {kLeftAlt, U}, {kLeftShift, U}}, {}},
      // Its own cap releases just that modifier.
      {"hold Shift, hold Ctrl, tap Shift", false, false,
       [](auto& m) { m.hold("Shift"); m.hold("Ctrl"); m.tapModifier("Shift"); },
       {{kLeftShift, D}, {kLeftControl, D}, {kLeftShift, U}}, {"Ctrl"}},
      {"holding twice presses once", false, false, [](auto& m) { m.hold("Alt"); m.hold("Alt"); },
       {{kLeftAlt, D}}, {"Alt"}},
      {"Ctrl+Alt+Del sends no keys", false, false, [](auto& m) { m.hold("Alt"); m.sendShortcut("Ctrl", 5); },
       {{kLeftAlt, D}}, {"Alt"}},
      // In the background the remote lets keys go itself: nothing is sent.
      {"background forgets without releases", false, false,
       [](auto& m) { m.hold("Shift"); m.forgetHeld(); m.pressPlain(6); },
       {{kLeftShift, D}, {kBackspace, D}, {kBackspace, U}}, {}},
      {"a new target releases what is held", false, false,
       [](auto& m) { m.hold("Shift"); m.set_target_is_mac(true); },
       {{kLeftShift, D}, {kLeftShift, U}}, {}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder and model for each row, so that a modifier left held by one row cannot add
    // events to the next.
    auto keyboard = std::make_shared<RecordingKeyboard>();
    KeyboardPanelModel model;
    // Both platforms are set before the action because changing the target releases held
    // modifiers; here nothing is held yet, so the setup adds no events of its own.
    model.set_this_is_apple(c.this_is_apple);
    model.set_target_is_mac(c.target_is_mac);
    model.set_keyboard(keyboard);
    c.act(model);
    // Compared while the model is still alive. Its destruction releases what is held, which would
    // add a final Meta up to a row such as "Win cap keeps Meta".
    EXPECT_EQ(keyboard->events, c.expected);
    EXPECT_EQ(model.held(), c.held_after);
  }
}

TEST(KeyboardPanel, MenuOpensClosesAndGoingAwayReleases) {
  auto keyboard = std::make_shared<RecordingKeyboard>();
  // Held by pointer so that the test can destroy the model midway and still read the recorder,
  // which it shares with the model.
  auto model = std::make_unique<KeyboardPanelModel>();
  model->set_keyboard(keyboard);
  int ctrl_alt_del = 0;
  QObject::connect(model.get(), &KeyboardPanelModel::ctrlAltDelChosen, [&] { ++ctrl_alt_del; });

  // Tapping a modifier that is not held opens its menu and sends nothing; the full event list at
  // the end of the test confirms that.
  model->tapModifier("Ctrl");
  EXPECT_EQ(model->open_modifier(), "Ctrl");
  // Six entries make 5 the last valid position, the one used below for Ctrl+Alt+Del.
  EXPECT_EQ(model->shortcuts().size(), 6);
  model->tapModifier("Shift");  // replaces the menu
  EXPECT_EQ(model->open_modifier(), "Shift");
  model->tapModifier("Shift");
  EXPECT_EQ(model->open_modifier(), "");
  model->tapModifier("Ctrl");
  // This entry is announced by a signal instead of being sent as keys, and choosing it closes the
  // menu like a choice that was carried out.
  model->sendShortcut("Ctrl", 5);
  EXPECT_EQ(model->open_modifier(), "");
  EXPECT_EQ(ctrl_alt_del, 1);

  model->hold("Shift");
  model->hold("Alt");
  // Destroying the model must let go of Shift and Alt, or the remote would be left with both
  // pressed.
  model.reset();
  using namespace usage;
  // The list starts at the Shift hold, so the menu taps and the Ctrl+Alt+Del choice before it sent
  // nothing.
  EXPECT_EQ(keyboard->events, (std::vector<Event>{{kLeftShift, D}, {kLeftAlt, D}, {kLeftShift, U}, {kLeftAlt, U}}));
}

// A new model starts with the PC caps; setting the target to a Mac swaps both lists. The positions
// stay meaningful: the last of the eight plain keys is "Enter" or "return", which is what
// pressPlain(7) presses in the table above.
TEST(KeyboardPanel, KeyCapsOfEachTarget) {
  KeyboardPanelModel model;
  auto labels = [](const QVariantList& list) {
    QStringList out;
    for (const QVariant& v : list) out.append(v.toMap().value("label").toString());
    return out;
  };
  EXPECT_EQ(labels(model.modifiers()), (QStringList{"Ctrl", "Shift", "Alt", "Win"}));
  EXPECT_EQ(labels(model.plain_key_list()).last(), "Enter");
  model.set_target_is_mac(true);
  EXPECT_EQ(labels(model.modifiers()), (QStringList{"⌘ Cmd", "⇧ Shift", "⌥ Opt", "⌃ Ctrl"}));
  EXPECT_EQ(labels(model.plain_key_list()),
            (QStringList{"Esc", "Tab", "←", "↑", "↓", "→", "⌫", "return"}));
}

// Tools 400 × 800 without insets unless told.
TEST(FloatingTools, CircleRestsInsideTheSafeArea) {
  // The expected point is the circle's top left corner, while the share gives the height of its
  // centre. The circle is 56 across, hence the 28 taken off.
  struct Case {
    const char* name;
    double w, h;
    // Given in the order left, top, right, bottom.
    SafeInsets insets;
    bool on_right;
    double share;
    QPointF expected;
  };
  // The circle keeps 12 from the edge of the safe area. On the right without insets x is 400 - 12
  // - 56 = 332, and a right inset of 8 makes it 324. A share of 1 with a bottom inset of 20 stops
  // at 800 - 20 - 12 - 56 = 712. In a height of 50 the bottom limit would be -18, above the top
  // limit of 12, and the top limit is taken.
  const std::vector<Case> cases{
      {"nothing stored", 400, 800, {}, true, kInitialHeightShare, {332, 0.62 * 800 - 28}},
      {"left side", 400, 800, {10, 0, 0, 0}, false, 0.5, {22, 372}},
      {"share 0: top limit", 400, 800, {0, 30, 0, 0}, true, 0, {332, 42}},
      {"share 1: bottom limit", 400, 800, {0, 0, 8, 20}, true, 1, {324, 712}},
      {"no room: top end wins", 400, 50, {}, true, 1, {332, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(circle_rest(c.w, c.h, c.insets, c.on_right, c.share), c.expected);
  }
}

TEST(FloatingTools, DropsSnapToASideAndHeight) {
  struct Case {
    const char* name;
    QPointF at;
    double h;
    bool on_right;
    double share;
  };
  // The side and share come from the circle's centre, 28 in from the dropped corner. A corner at
  // (172, 372) has its centre at (200, 400): exactly half of 400, which counts as left, and 400 /
  // 800 = 0.5. A corner at y 900 gives 928 / 800, more than 1, so it is clamped. With a height of
  // 0 there is nothing to divide by, and the previous share of 0.3 comes back.
  const std::vector<Case> cases{
      {"centre exactly at half: left", {172, 372}, 800, false, 0.5},
      {"just past half: right", {172.5, 372}, 800, true, 0.5},
      {"top", {0, 0}, 800, false, 28.0 / 800},
      {"below the space: clamped to 1", {344, 900}, 800, true, 1},
      {"no height: share kept", {344, 0}, 0, true, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CircleDrop drop = circle_drop(c.at, 400, c.h, 0.3);
    EXPECT_EQ(drop.on_right, c.on_right);
    EXPECT_DOUBLE_EQ(drop.height_share, c.share);
  }
  // A drag adds the movement to the starting corner and keeps the whole circle in view, without
  // the margin of 12: x is 10 - 50 = -40, raised to 0, and y is 1010, lowered to 800 - 56 = 744.
  EXPECT_EQ(circle_drag({10, 10}, {-50, 1000}, 400, 800), QPointF(0, 744));
  EXPECT_EQ(circle_drag({10, 10}, {500, -20}, 400, 800), QPointF(344, 0));
}

TEST(FloatingTools, BarStandsAboveBelowOrBesideTheCircle) {
  struct Case {
    const char* name;
    QPointF circle;
    bool on_right;
    int count;
    double h;
    QRectF expected;
  };
  // The bar is 64 wide, centred on the circle but kept 16 from the sides: around the centre at 360
  // it would start at 328, so it moves to 320. Three tools need 287. Above, with a gap of 10, that
  // starts at 468 - 10 - 287 = 171; below, at 12 + 56 + 10 = 78. If neither side has the room, the
  // bar stands next to the circle from y 12 with a height of h - 24, but not under 120: 300 gives
  // 276, while 100 would give 76 and gets 120.
  const std::vector<Case> cases{
      {"above", {332, 468}, true, 3, 800, {320, 171, 64, 287}},
      {"below", {12, 12}, false, 3, 800, {16, 78, 64, 287}},
      {"beside, right, limited", {332, 100}, true, 3, 300, {258, 12, 64, 276}},
      {"beside, left, at least 120", {12, 20}, false, 6, 100, {78, 12, 64, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bar_place(c.circle, c.on_right, c.count, 400, c.h), c.expected);
  }
  // The panel stands 10 from the bar on the side away from the window's edge, 340 wide: 320 - 10 -
  // 340 = -30 on the right, 16 + 64 + 10 = 90 on the left. The negative x is expected, as this
  // function gets no width to limit it with.
  EXPECT_EQ(more_place({320, 171, 64, 287}, true, 800), QRectF(-30, 12, 340, 776));
  EXPECT_EQ(more_place({16, 78, 64, 287}, false, 800), QRectF(90, 12, 340, 776));
}

TEST(FloatingTools, SessionTime) {
  EXPECT_EQ(session_time(std::chrono::seconds(5)), "0:05");
  EXPECT_EQ(session_time(std::chrono::seconds(3599)), "59:59");
  EXPECT_EQ(session_time(std::chrono::seconds(3600)), "1:00:00");
  // 36061 seconds are 10 hours, 1 minute and 1 second. The leading part has no padding; what
  // follows it has two digits.
  EXPECT_EQ(session_time(std::chrono::seconds(36061)), "10:01:01");
}

TEST(FloatingTools, PlaceIsStoredAndReadBack) {
  testing::FakePreferences preferences;
  ViewerCirclePlace first(preferences);
  first.load();  // nothing stored: the initial place
  EXPECT_TRUE(first.on_right());
  EXPECT_DOUBLE_EQ(first.height_share(), kInitialHeightShare);

  first.drop(172, 372, 400, 800);
  // A second object on the same preferences shows that the drop itself wrote the place, with no
  // separate save call.
  ViewerCirclePlace second(preferences);
  second.load();
  EXPECT_FALSE(second.on_right());
  EXPECT_DOUBLE_EQ(second.height_share(), 0.5);

  // A stored height outside 0 … 1 is not taken.
  preferences.values[kCircleHeightKey] = 3.5;
  ViewerCirclePlace third(preferences);
  third.load();
  EXPECT_DOUBLE_EQ(third.height_share(), kInitialHeightShare);
}

// A scene made from QML text, shown in a window: the item fills the window.
class QmlScene {
 public:
  // The module has to be registered before make() runs, since the scene texts import Nivor.Ui.
  QmlScene() { register_module(engine); }

  // Makes the item, with `initial` properties; a failure carries QML's reason.
  ::testing::AssertionResult make(const char* qml, const QString& name, const QVariantMap& initial = {}) {
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/viewer_tools_test/") + name));
    if (!component.isReady()) return ::testing::AssertionFailure() << component.errorString().toStdString();
    // The created object belongs to the caller, so root owns it. The initial properties are set
    // during creation, before the bindings' results are seen by the test.
    root.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(initial)));
    if (!root) return ::testing::AssertionFailure() << "the scene made no item";
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult show(QSize size) {
    window.resize(size);
    // This sets the visual parent and leaves ownership with root, so the window's destruction does
    // not delete the item a second time.
    root->setParentItem(window.contentItem());
    root->setSize(size);
    window.show();
    if (!nivor::ui::testing::wait_until([&] { return window.isExposed(); })) {
      return ::testing::AssertionFailure() << "the window did not show";
    }
    return ::testing::AssertionSuccess();
  }

  // Members are destroyed in reverse order: the window, then the item, then the engine. The engine
  // must stay first, so that it outlives the item made with it.
  QQmlEngine engine;
  std::unique_ptr<QQuickItem> root;
  QQuickWindow window;
};

// The tools in a window, driven by the mouse: a tap opens the bar (after
// the opening hook), a tool closes it before it runs, no "More" when every
// tool is in the bar, and a drag to the left half is stored.
TEST(FloatingTools, TapOpensDragMovesAndIsStored) {
  // Declared before the scene so that it is destroyed after the scene's engine and the objects
  // tied to it.
  testing::FakePreferences preferences;
  QmlScene scene;
  auto* place = new ViewerCirclePlace(preferences, &scene.engine);
  ASSERT_TRUE(scene.make(R"(import QtQuick
import Nivor.Ui
FloatingTools {
    property int uses: 0
    property int openings: 0
    onOpening: openings++
    status: ViewerStatus { peerName: "Desk"; canControl: true }
    tools: [ ViewerTool { key: "viewer-keyboard"; label: "Keyboard"; glyph: "⌨"; onUsed: uses++ } ]
})",
                         "Scene.qml", {{"place", QVariant::fromValue(place)}}));
  std::unique_ptr<QQuickItem>& root = scene.root;
  ASSERT_TRUE(scene.show({400, 800}));
  QQuickWindow& window = scene.window;
  // Sends the event straight to the window and returns when it has been handled. A move names no
  // button of its own but reports the left one as held, and a release reports none held; without
  // that a drag would not look like one. Points are in window coordinates, which equal the root
  // item's here.
  auto mouse = [&](QEvent::Type type, QPointF at) {
    QMouseEvent event(type, at, window.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
    QCoreApplication::sendEvent(&window, &event);
  };

  QQuickItem* circle = nivor::ui::testing::find_item(root.get(), "viewer-tools");
  EXPECT_EQ(circle->position(), QPointF(332, 0.62 * 800 - 28));
  // The centre of the circle: 332 + 28 and 468 + 28.
  mouse(QEvent::MouseButtonPress, {360, 496});
  mouse(QEvent::MouseButtonRelease, {360, 496});
  EXPECT_EQ(root->property("openings").toInt(), 1);
  EXPECT_TRUE(nivor::ui::testing::find_item(root.get(), "viewer-tools-bar")->isVisible());
  EXPECT_FALSE(nivor::ui::testing::find_item(root.get(), "viewer-more")->isVisible());
  QQuickItem* tool = nivor::ui::testing::find_item(root.get(), "viewer-keyboard");
  ASSERT_TRUE(tool);
  QMetaObject::invokeMethod(tool, "clicked");
  EXPECT_FALSE(root->property("open").toBool());
  EXPECT_EQ(root->property("uses").toInt(), 1);

  mouse(QEvent::MouseButtonPress, {360, 496});
  // From (360, 496) to (100, 300) the circle moves by (-260, -196), which puts its centre at (100,
  // 300): left of 200, at a share of 300 / 800.
  for (QPointF at : {QPointF(300, 450), QPointF(200, 380), QPointF(100, 300)}) mouse(QEvent::MouseMove, at);
  mouse(QEvent::MouseButtonRelease, {100, 300});
  EXPECT_EQ(root->property("openings").toInt(), 1);  // a drag is no tap
  EXPECT_EQ(preferences.values.value(kCircleSideKey), QVariant(false));
  EXPECT_DOUBLE_EQ(preferences.values.value(kCircleHeightKey).toDouble(), 300.0 / 800);
  // The circle does not stay where it was let go, at x 72, but goes to the left margin of 12 with
  // y at 0.375 * 800 - 28 = 272. The place is stored at once, while the move is waited for.
  EXPECT_TRUE(nivor::ui::testing::wait_until([&] { return circle->position() == QPointF(12, 272); }))
      << circle->x() << "," << circle->y();
}

// The details are made when the "More" panel opens and go when it closes:
// bound to figures that change with the pictures, hidden they would be worked
// out again and again for nobody.
TEST(FloatingTools, DetailsExistOnlyWhileTheMorePanelShows) {
  testing::FakePreferences preferences;
  QmlScene scene;
  QQmlEngine& engine = scene.engine;
  // In this scene made only counts up, while alive also counts down on destruction. Together they
  // tell a new item from an old one shown again.
  ASSERT_TRUE(scene.make(R"(import QtQuick
import Nivor.Ui
Item {
    property alias tools: tools
    property int made: 0
    property int alive: 0
    FloatingTools {
        id: tools
        anchors.fill: parent
        status: ViewerStatus { peerName: "Desk"; canControl: true }
        details: Component {
            Item {
                objectName: "details"
                implicitHeight: 100
                Component.onCompleted: { ++made; ++alive }
                Component.onDestruction: --alive
            }
        }
    }
})",
                         "Details.qml"));
  auto* place = new ViewerCirclePlace(preferences, &engine);
  std::unique_ptr<QQuickItem>& root = scene.root;
  auto* tools = root->property("tools").value<QObject*>();
  tools->setProperty("place", QVariant::fromValue(place));
  ASSERT_TRUE(scene.show({600, 700}));
  const auto alive = [&] { return root->property("alive").toInt(); };

  EXPECT_EQ(root->property("made").toInt(), 0);
  tools->setProperty("open", true);
  EXPECT_EQ(alive(), 0);  // the bar alone
  tools->setProperty("moreOpen", true);
  EXPECT_EQ(alive(), 1);
  EXPECT_NE(nivor::ui::testing::find_item(root.get(), "details"), nullptr);
  tools->setProperty("moreOpen", false);
  // Creation is checked at once, but destruction is waited for, as it may happen in a later turn
  // of the event loop.
  EXPECT_TRUE(nivor::ui::testing::wait_until([&] { return alive() == 0; }));
  tools->setProperty("moreOpen", true);
  EXPECT_EQ(alive(), 1);
  QMetaObject::invokeMethod(tools, "close");
  EXPECT_TRUE(nivor::ui::testing::wait_until([&] { return alive() == 0; }));
  // Two openings made two items, so closing really destroyed the first one.
  EXPECT_EQ(root->property("made").toInt(), 2);
}

// The open "More" panel ends above the window's message bar while a message
// shows, in a tools layer that does not reach the window's bottom, and takes
// the room back when the message goes.
TEST(FloatingTools, MorePanelKeepsClearOfTheMessageBar) {
  testing::FakePreferences preferences;
  QmlScene scene;
  QQmlEngine& engine = scene.engine;
  // The details are 2000 high, more than the panel can show in a window of 700, so it has to
  // scroll and its bottom edge depends on the room it is given.
  ASSERT_TRUE(scene.make(R"(import QtQuick
import Nivor.Ui
Item {
    property alias tools: tools
    FloatingTools {
        id: tools
        anchors { fill: parent; topMargin: 30; bottomMargin: 20 }
        open: true
        moreOpen: true
        status: ViewerStatus { peerName: "Desk"; canControl: true }
        tools: [ ViewerTool { key: "viewer-keyboard"; label: "Keyboard"; glyph: "⌨" } ]
        details: Component { Item { implicitHeight: 2000 } }
    }
    MessageBar { objectName: "bar"; z: 10; followsMessages: true }
})",
                         "Clear.qml"));
  auto* place = new ViewerCirclePlace(preferences, &engine);
  std::unique_ptr<QQuickItem>& root = scene.root;
  root->property("tools").value<QObject*>()->setProperty("place", QVariant::fromValue(place));
  ASSERT_TRUE(scene.show({600, 700}));
  QQuickItem* panel = nivor::ui::testing::find_item(root.get(), "viewer-more-panel");
  QQuickItem* bar = nivor::ui::testing::find_item(root.get(), "bar");
  ASSERT_TRUE(panel && bar);
  // Panel and bar sit in different parents, one of them inset by margins, so their edges can be
  // compared only in scene coordinates.
  auto panel_bottom = [&] { return panel->mapToScene({0, panel->height()}).y(); };
  auto bar_top = [&] { return bar->mapToScene({0, 0}).y(); };
  const double free_bottom = panel_bottom();
  EXPECT_GT(free_bottom, 600);
  // Cut at its lower edge, the panel shows that it scrolls there.
  QQuickItem* fades = nivor::ui::testing::find_item(root.get(), "viewer-more-fades");
  ASSERT_TRUE(fades);
  // The content is at its start: the fade called right marks the lower edge, where more follows,
  // and the one called left stays hidden.
  EXPECT_TRUE(nivor::ui::testing::find_item(fades, "edge-fade-right")->isVisible());
  EXPECT_FALSE(nivor::ui::testing::find_item(fades, "edge-fade-left")->isVisible());

  Messages::instance().show(QStringLiteral("A message long enough to take a line"));
  ASSERT_TRUE(nivor::ui::testing::wait_until([&] { return bar->isVisible(); }));
  // The reach is measured from the window's bottom up to the bar's top, so it includes the gap
  // under the bar.
  EXPECT_DOUBLE_EQ(Messages::instance().barReach(), 700 - bar_top());
  EXPECT_TRUE(nivor::ui::testing::wait_until([&] { return panel_bottom() <= bar_top(); }))
      << panel_bottom() << " under " << bar_top();
  // The panel gives up the room the bar needs and no more than that; shrinking to almost nothing
  // would also pass the check above.
  EXPECT_GT(panel->height(), 400);

  // Messages is one shared instance, so a message left showing would carry over into other tests.
  Messages::instance().hide();
  EXPECT_EQ(Messages::instance().barReach(), 0);
  EXPECT_TRUE(nivor::ui::testing::wait_until([&] { return panel_bottom() == free_bottom; }));
}

}  // namespace
}  // namespace nivor::ui::quick_share

namespace nivor::ui::quick_share {
namespace {

// The panel's row and menu in a window: a plain key, then Ctrl held from
// its menu, then Tab.
TEST(KeyboardPanel, RowAndMenuSendThroughTheKeyboard) {
  QmlScene scene;
  QQmlEngine& engine = scene.engine;
  ASSERT_TRUE(scene.make(R"(import QtQuick
import Nivor.Ui
Item {
    width: 520; height: 300
    property alias panel: panel
    KeyboardPanel { id: panel; y: 246; width: 520; height: 54 }
})",
                         "Keys.qml"));
  auto recording = std::make_shared<RecordingKeyboard>();
  // Wraps the recorder in an object that can be set as the panel's QML property.
  auto* keys = new RemoteKeys(recording, &engine);
  std::unique_ptr<QQuickItem>& root = scene.root;
  auto* panel = root->property("panel").value<QQuickItem*>();
  panel->setProperty("keyboard", QVariant::fromValue(keys));
  ASSERT_TRUE(scene.show({520, 300}));
  QQuickWindow& window = scene.window;
  auto click = [&](const char* name) {
    // The search starts at the top of the window's items instead of at the scene's root, because
    // the open menu's entries are shown outside the panel's own row.
    QQuickItem* top = window.contentItem()->parentItem() ? window.contentItem()->parentItem() : window.contentItem();
    QObject* target = nivor::ui::testing::find_item(top, QString::fromUtf8(name));
    if (!target) {
      ADD_FAILURE() << name;
      return;
    }
    QMetaObject::invokeMethod(target, "clicked");
  };

  click("typing-key-Esc");
  click("typing-key-Ctrl");
  QObject* menu = panel->findChild<QObject*>(QStringLiteral("typing-shortcuts"));
  ASSERT_TRUE(menu);
  // The menu counts as opened when its opening has finished, so the next step does not meet it
  // halfway.
  EXPECT_TRUE(nivor::ui::testing::wait_until([&] { return menu->property("opened").toBool(); }));
  // A press outside closes it; the cap opens it again.
  QMetaObject::invokeMethod(menu, "close");
  EXPECT_TRUE(nivor::ui::testing::wait_until([&] { return !menu->property("visible").toBool(); }));
  // Closing the menu from outside must also clear the open modifier in the model. Otherwise this
  // tap would count as the second one on the same cap and close the menu instead of opening it.
  click("typing-key-Ctrl");
  EXPECT_TRUE(nivor::ui::testing::wait_until([&] { return menu->property("opened").toBool(); }));
  click("typing-hold-Ctrl");
  EXPECT_TRUE(nivor::ui::testing::wait_until([&] { return !menu->property("visible").toBool(); }));
  click("typing-key-Tab");
  using namespace usage;
  // Opening, closing and reopening the menu left no events. Ctrl goes down when its hold entry is
  // chosen and goes up after Tab.
  EXPECT_EQ(recording->events, (std::vector<Event>{{kEscape, D},
                                                   {kEscape, U},
                                                   {kLeftControl, D},
                                                   {kTab, D},
                                                   {kTab, U},
                                                   {kLeftControl, U}}));
}

// The window's message bar shows above the special-keys row while the row
// shows, in a layer that does not reach the window's bottom, and goes back
// down once the row hides.
TEST(KeyboardPanel, MessageBarShowsAboveTheRow) {
  QmlScene scene;
  QQmlEngine& engine = scene.engine;
  ASSERT_TRUE(scene.make(R"(import QtQuick
import Nivor.Ui
Item {
    property alias panel: panel
    Item {
        anchors { fill: parent; topMargin: 30; bottomMargin: 20 }
        KeyboardPanel {
            id: panel
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: implicitHeight
        }
    }
    MessageBar { objectName: "bar"; z: 10; followsMessages: true }
})",
                         "KeysAndBar.qml"));
  auto* keys = new RemoteKeys(std::make_shared<RecordingKeyboard>(), &engine);
  std::unique_ptr<QQuickItem>& root = scene.root;
  auto* panel = root->property("panel").value<QQuickItem*>();
  panel->setProperty("keyboard", QVariant::fromValue(keys));
  ASSERT_TRUE(scene.show({600, 700}));
  QQuickItem* bar = nivor::ui::testing::find_item(root.get(), "bar");
  ASSERT_TRUE(bar);
  auto row_top = [&] { return panel->mapToScene({0, 0}).y(); };
  auto bar_bottom = [&] { return bar->mapToScene({0, bar->height()}).y(); };

  Messages::instance().show(QStringLiteral("A message long enough to take a line"));
  ASSERT_TRUE(nivor::ui::testing::wait_until([&] { return bar->isVisible(); }));
  EXPECT_TRUE(nivor::ui::testing::wait_until([&] { return bar_bottom() <= row_top(); }))
      << bar_bottom() << " over the row at " << row_top();
  // Measured from the window's bottom, not the layer's, so the layer's margin of 20 is part of it.
  EXPECT_DOUBLE_EQ(Messages::instance().rowReach(), 700 - row_top());

  panel->setVisible(false);
  EXPECT_TRUE(nivor::ui::testing::wait_until([&] { return Messages::instance().rowReach() == 0; }));
  // With no row in the way the bar rests 16 above the window's bottom.
  EXPECT_TRUE(nivor::ui::testing::wait_until([&] { return bar_bottom() == 700 - 16; })) << bar_bottom();
  Messages::instance().hide();
  // A row that goes counts no more.
  panel->setVisible(true);
  // The row reports its reach whether or not a message is showing.
  EXPECT_TRUE(nivor::ui::testing::wait_until([&] { return Messages::instance().rowReach() > 0; }));
  // Destroys the panel while it is visible, which must take its reach back at once. The panel and
  // bar pointers, and the lambdas that use them, are invalid from here on.
  root.reset();
  EXPECT_EQ(Messages::instance().rowReach(), 0);
}

}  // namespace
}  // namespace nivor::ui::quick_share
