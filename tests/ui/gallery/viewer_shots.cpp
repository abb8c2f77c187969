// Shots of the viewer screen (waiting, a picture with the tools and their
// details open, the sharer's hidden screen, the special keys) and of the
// remote workspace with three tabs, at home, and with the switcher open.

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>

#include <memory>

#include "../fake_remotes.h"
#include "../fakes.h"
#include "gallery.h"
#include "messages.h"
#include "remotes.h"
#include "viewer_tools.h"

namespace nivor::ui::gallery {

namespace {

using testing::FakeJoining;

// The picture a sharer would send: a desktop-like gradient with a window.
const QByteArray kFakePicture = R"(import QtQuick
Rectangle {
    anchors.fill: parent
    gradient: Gradient {
        GradientStop { position: 0; color: "#3f6e9a" }
        GradientStop { position: 1; color: "#c9a66b" }
    }
    Rectangle {
        x: parent.width * 0.12; y: parent.height * 0.14
        width: parent.width * 0.5; height: parent.height * 0.55
        radius: 6; color: "#f4f5f7"
        Rectangle { width: parent.width; height: parent.height * 0.1; radius: 6; color: "#d5d9df" }
    }
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: parent.height * 0.06; color: "#20242a" }
}
)";

// Everything a scene made: freed with the content, the sessions' waits
// ended first.
class SceneModels : public QObject {
 public:
  // `place` is built from `preferences`, which works because members are initialised in the order
  // they are declared.
  explicit SceneModels(QObject* parent) : QObject(parent), place(preferences) {
    remotes.set_viewer_display(&display);
  }
  ~SceneModels() override {
    // The body of a destructor runs before the members go, so what waits on a session is woken
    // while the tabs and remotes still exist.
    for (const auto& joining : joinings) joining->ended.fail(ShareFailure::cancelled);
  }

  // Ignores changes to the window and remembers nothing: both settings read as off whatever was
  // saved, so one scene cannot affect the next.
  class NoWindow : public ViewerDisplay {
   public:
    void setFullScreen(bool) override {}
    void setClientSize(int, int) override {}
    bool loadTouchpadMode() const override { return false; }
    void saveTouchpadMode(bool) override {}
    bool loadOriginalSize() const override { return false; }
    void saveOriginalSize(bool) override {}
  };

  // Makes a session and its tab and puts the tab last, so `tabs` follows the order of the calls.
  // The joining is returned for the caller to fill in further; changes to its statistics should
  // come before read_stats().
  std::shared_ptr<FakeJoining> add(const QString& name, std::string os, bool control, bool with_picture,
                                   std::optional<QString> own_device = std::nullopt) {
    auto joining = std::make_shared<FakeJoining>(name, nullptr);
    joining->operating_system = std::move(os);
    joining->answer_switches_at_once = true;
    if (with_picture) {
      // The statistics speak of a 1920 by 1080 picture while the copy below is 160 by 90: the same
      // 16:9 shape with far fewer pixels to fill. 58,720,256 bytes are exactly 56 MiB.
      joining->stats.width = 1920;
      joining->stats.height = 1080;
      joining->stats.frames_received = 4312;
      joining->stats.bytes_received = 58'720'256;
      joining->stats.path = ConnectionPath::direct;
      PictureCopy copy;
      copy.width = 160;
      copy.height = 90;
      // Four bytes a pixel, 57,600 in all. The last pixel, x = 159 and y = 89, starts at 57,596
      // and fills the buffer to its end.
      copy.pixels.resize(std::size_t(copy.width) * copy.height * 4);
      for (std::uint32_t y = 0; y < copy.height; ++y) {
        for (std::uint32_t x = 0; x < copy.width; ++x) {
          std::uint8_t* px = copy.pixels.data() + (y * copy.width + x) * 4;
          // The gradient stays within a byte: the first channel ends at 219, the second at 199,
          // and the third falls from 160 to 116.
          px[0] = std::uint8_t(60 + x);
          px[1] = std::uint8_t(110 + y);
          px[2] = std::uint8_t(160 - y / 2);
          px[3] = 255;
        }
      }
      joining->picture = copy;
    }
    // Kept here as well as in the tab, since the destructor needs it to end the wait.
    joinings.push_back(joining);
    RemoteTabPtr tab = remote_tab(new SessionTab(joining, control, std::move(own_device)));
    tabs.push_back(tab);
    remotes.add(tab);
    return joining;
  }
  // There is no joining behind this tab, so the destructor has no wait to end for it.
  void add_vnc(const QString& name) {
    RemoteTabPtr tab = remote_tab(new VncTab(std::make_shared<testing::FakeVncConnection>(), name, std::nullopt));
    tabs.push_back(tab);
    remotes.add(tab);
  }

  // The order of these members matters. `preferences` comes before `place`, which is built from
  // it, and `display` before `remotes`, which is given its address: members are destroyed in
  // reverse, so the remotes go first.
  testing::FakePreferences preferences;
  quick_share::ViewerCirclePlace place;
  NoWindow display;
  Remotes remotes;
  QList<RemoteTabPtr> tabs;
  QList<std::shared_ptr<FakeJoining>> joinings;
};

// Every item named `name` at or below `item`; delegates of repeaters are
// no QObject children, so the item tree is walked.
QList<QQuickItem*> items_named(QQuickItem* item, const QString& name) {
  // The item itself comes first, then its descendants. The search goes on below a match, so nested
  // items of the same name are found too.
  QList<QQuickItem*> found;
  if (item->objectName() == name) found << item;
  for (QQuickItem* child : item->childItems()) found += items_named(child, name);
  return found;
}

// Gives the scene's frame views a texture and puts the fake picture in
// every picture box.
void show_pictures(QQuickItem* content, FakeHost& host) {
  // The cast is not checked: the host must have been built on FakeChannels.
  static_cast<testing::FakeChannels&>(host.channels())
      .answer(QStringLiteral("nivor/frame"), QStringLiteral("videoTextureId"), QVariant(qint64(7)));
  QQmlEngine* engine = qmlEngine(content);
  QQmlComponent component(engine);
  component.setData(kFakePicture, QUrl(QStringLiteral("qrc:/gallery/FakePicture.qml")));
  for (QQuickItem* box : items_named(content, QStringLiteral("frame-view-box"))) {
    auto* picture = qobject_cast<QQuickItem*>(component.create());
    // create() gives null when the QML does not load; that box then stays without a picture.
    if (picture == nullptr) continue;
    // The parent item puts the picture on the screen, and the QObject parent below makes the box
    // free it. Neither call does the work of the other.
    picture->setParentItem(box);
    picture->setParent(box);
  }
}

// Makes the sessions read their statistics now, so the values set on the joinings are in the shot.
// A screen without a session is passed over.
void read_stats(QQuickItem* content) {
  for (QQuickItem* screen : items_named(content, QStringLiteral("viewing-screen"))) {
    if (auto* session = screen->property("session").value<QObject*>()) QMetaObject::invokeMethod(session, "readStats");
  }
}

// The setup functions find the workspace by its object name and give it its models; the text alone
// has none. The rectangle inside is the home screen.
const QByteArray kWorkspace = R"(RemoteWorkspace {
    objectName: "workspace"
    anchors.fill: parent
    Rectangle {
        anchors.fill: parent
        color: Theme.colors.background
        NivorText { anchors.centerIn: parent; text: qsTranslate("Gallery", "The home screen") }
    }
})";

// The defaults are the plain "picture" shot: a Windows device under control with nothing open.
// Shots name what differs, in the order of declaration.
struct ViewerState {
  bool picture = true;
  bool control = true;
  std::string os = "Windows";
  bool hidden = false;
  bool admin = false;
  bool tools_open = false;
  bool more_open = false;
  bool keys = false;
  bool original = false;
  bool dragging = false;
  bool update_question = false;
  bool message = false;
};

// The state is copied into the returned function, which runs long after the argument is gone.
std::function<void(QQuickItem*, FakeHost&)> viewer_state(ViewerState state) {
  return [state](QQuickItem* content, FakeHost& host) {
    // Not deleted here: the content is its parent and frees it with the scene.
    auto* models = new SceneModels(content);
    auto joining = models->add(QStringLiteral("Anong's PC"), state.os, state.control, state.picture,
                               QStringLiteral("device-1"));
    // Filled in after add() but before read_stats(), which carries the values to the screen.
    joining->stats.screen_hidden = state.hidden;
    joining->stats.admin_windows_unreachable = state.admin;
    // The admin notice comes with an offered update as well, so the "details" shot shows both from
    // one flag.
    joining->update_offered = state.admin || state.update_question ? QStringLiteral("2.4.0") : QString();
    QQuickItem* workspace = content->findChild<QQuickItem*>(QStringLiteral("workspace"));
    workspace->setProperty("place", QVariant::fromValue(&models->place));
    workspace->setProperty("remotes", QVariant::fromValue<QObject*>(&models->remotes));
    // Lets events queued by the new models run before the screens are searched for; the steps
    // below can change nothing but items that already exist.
    QCoreApplication::processEvents();
    if (state.picture) show_pictures(content, host);
    read_stats(content);
    const QList<QQuickItem*> screens = items_named(content, QStringLiteral("viewing-screen"));
    if (screens.isEmpty()) return;
    QQuickItem* screen = screens.first();
    // The choice goes through the session by method name, so the screen changes as it would after
    // a real call, not by a property set from outside.
    if (state.original) {
      if (auto* session = screen->property("session").value<QObject*>())
        QMetaObject::invokeMethod(session, "chooseOriginalSize", Q_ARG(bool, true));
    }
    screen->setProperty("keyboardOpen", state.keys);
    for (QQuickItem* tools : items_named(screen, QStringLiteral("viewer-tools-layer"))) {
      tools->setProperty("open", state.tools_open);
      tools->setProperty("moreOpen", state.more_open);
    }
    // Files dragged over the window: the cover the dragging event shows,
    // kept up while the statistics tick.
    if (state.dragging) {
      for (QQuickItem* cover : items_named(screen, QStringLiteral("viewer-drop-cover")))
        QQmlProperty::write(cover, QStringLiteral("visible"), true);
    }
    if (state.message) {
      Messages::instance().show(
          QCoreApplication::translate("ViewingScreen", "Wait until the previous files have been sent"));
    }
    if (state.update_question) {
      // The dialog is searched for among the QObject children of the first screen; if it is not
      // there, the shot is taken without the question.
      if (QObject* dialog = screen->findChild<QObject*>(QStringLiteral("viewer-update-dialog")))
        QMetaObject::invokeMethod(dialog, "open");
    }
  };
}

// Sets up three tabs: a controlled Windows device, a Mac that is only watched, and a VNC
// connection. The two flags choose what is in front of them.
std::function<void(QQuickItem*, FakeHost&)> workspace_state(bool home, bool switcher) {
  return [home, switcher](QQuickItem* content, FakeHost& host) {
    auto* models = new SceneModels(content);
    auto first = models->add(QStringLiteral("Anong's PC"), "Windows", true, true);
    // The displays must be in the joining before readDisplays() below asks for them. Number 1 of
    // the two is the one shown.
    first->displays_now.displays = {{1, 1920, 1080}, {2, 1280, 1024}};
    first->displays_now.shown = 1;
    models->add(QStringLiteral("Somchai MacBook"), "macOS", false, true);
    models->add_vnc(QStringLiteral("Lab server"));
    models->remotes.readDisplays();
    // Null stands for the home. Otherwise the first tab is shown, the one with two displays.
    models->remotes.show(home ? nullptr : models->tabs[0].get());
    QQuickItem* workspace = content->findChild<QQuickItem*>(QStringLiteral("workspace"));
    workspace->setProperty("place", QVariant::fromValue(&models->place));
    workspace->setProperty("remotes", QVariant::fromValue<QObject*>(&models->remotes));
    QCoreApplication::processEvents();
    show_pictures(content, host);
    read_stats(content);
    if (!switcher) return;
    QQmlComponent component(qmlEngine(content));
    component.setData("import QtQuick\nimport Nivor.Ui\nRemoteSwitcher {}", QUrl(QStringLiteral("qrc:/gallery/S.qml")));
    // The remotes and the visual parent are given as initial properties, so they are set before
    // the switcher is complete instead of after its bindings have run without them.
    QObject* dialog = component.createWithInitialProperties(
        {{QStringLiteral("remotes"), QVariant::fromValue<QObject*>(&models->remotes)},
         {QStringLiteral("parent"), QVariant::fromValue<QObject*>(content)}});
    if (dialog == nullptr) return;
    // The "parent" property above places the popup but does not own it; this makes the content
    // free it.
    dialog->setParent(content);
    QMetaObject::invokeMethod(dialog, "open");
  };
}

}  // namespace

// The scenes share one QML text and differ in their setup function and, where more has to fit, in
// size. No models are made here: each setup function makes its own when it runs.
QList<Shot> viewer_shots() {
  const char* viewer = QT_TRANSLATE_NOOP("Gallery", "Viewer screen");
  const char* workspace = QT_TRANSLATE_NOOP("Gallery", "Remote workspace");
  const QSize size(900, 620);
  QList<Shot> shots;
  shots.append({"viewer", "waiting", viewer, QT_TRANSLATE_NOOP("Gallery", "Waiting for the first picture"), kWorkspace,
                size, viewer_state({.picture = false})});
  shots.append({"viewer", "picture", viewer, QT_TRANSLATE_NOOP("Gallery", "The picture, fitted"), kWorkspace, size,
                viewer_state({})});
  // Taller than the others, as the open details and the notice need the room.
  shots.append({"viewer", "details", viewer,
                QT_TRANSLATE_NOOP("Gallery", "The tools and their details, an admin notice and an update offered"),
                kWorkspace, QSize(900, 760),
                viewer_state({.admin = true, .tools_open = true, .more_open = true})});
  shots.append({"viewer", "view-only", viewer, QT_TRANSLATE_NOOP("Gallery", "View only, an Android sharer, tools open"),
                kWorkspace, size, viewer_state({.control = false, .os = "Android", .tools_open = true, .more_open = true})});
  shots.append({"viewer", "hidden", viewer, QT_TRANSLATE_NOOP("Gallery", "The sharer's screen cannot be seen"),
                kWorkspace, size, viewer_state({.hidden = true})});
  shots.append({"viewer", "keys", viewer, QT_TRANSLATE_NOOP("Gallery", "The special keys of a Mac"), kWorkspace, size,
                viewer_state({.os = "macOS", .keys = true})});
  shots.append({"viewer", "keys-message", viewer, QT_TRANSLATE_NOOP("Gallery", "A message over the special keys"),
                kWorkspace, size, viewer_state({.keys = true, .message = true})});
  shots.append({"viewer", "drop", viewer, QT_TRANSLATE_NOOP("Gallery", "Files dragged over the picture"), kWorkspace,
                size, viewer_state({.dragging = true})});
  shots.append({"viewer", "update-question", viewer,
                QT_TRANSLATE_NOOP("Gallery", "Asked whether to update the other device"), kWorkspace, size,
                viewer_state({.update_question = true})});
  shots.append({"workspace", "three-tabs", workspace,
                QT_TRANSLATE_NOOP("Gallery", "Three tabs, the first with two displays"), kWorkspace, size,
                workspace_state(false, false)});
  // The same three tabs as before; the flag passes null to show(), which leaves no tab in front.
  shots.append({"workspace", "home", workspace, QT_TRANSLATE_NOOP("Gallery", "The home, every tab paused"), kWorkspace,
                size, workspace_state(true, false)});
  shots.append({"workspace", "switcher", workspace, QT_TRANSLATE_NOOP("Gallery", "The switcher"), kWorkspace,
                QSize(900, 760), workspace_state(false, true)});
  return shots;
}

}  // namespace nivor::ui::gallery
