// Shots of the VNC screens: the device list (empty, with stars), the add
// and edit page (an address note and an address error), the connect page
// (asking, connecting, a failure) and the session screen (a picture with
// its facts, waiting for the picture, the special keys, an end message).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QtQml>

#include <memory>

#include "../fake_vnc.h"
#include "../fakes.h"
#include "gallery.h"
#include "remotes.h"
#include "viewer_tools.h"
#include "vnc_connector.h"
#include "vnc_device_editor.h"
#include "vnc_service.h"
#include "vnc_session_tab.h"
#include "vnc_session_view.h"
#include "vnc_texts.h"

namespace nivor::ui::gallery {

namespace {

using testing::FakeVncApi;

// Stands in for the executable's texture item: a made-up desktop.
class GalleryDesktop : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(qint64 textureId MEMBER texture_id)

 public:
  // Sizes are fractions of the item's box, so the desktop keeps its look in whatever shape the
  // session screen gives it: in a box 1000 wide the window starts at 120 and is 500 wide.
  void paint(QPainter* painter) override {
    const QRectF box = boundingRect();
    QLinearGradient sky(box.topLeft(), box.bottomRight());
    sky.setColorAt(0, QColor(0x2f, 0x5d, 0x8a));
    sky.setColorAt(1, QColor(0xc9, 0x8f, 0x5a));
    painter->fillRect(box, sky);
    painter->fillRect(QRectF(0, 0, box.width(), box.height() * 0.04), QColor(30, 30, 30, 200));
    painter->setBrush(QColor(250, 250, 250));
    painter->setPen(Qt::NoPen);
    painter->drawRoundedRect(QRectF(box.width() * 0.12, box.height() * 0.16, box.width() * 0.5, box.height() * 0.55), 6, 6);
    painter->setBrush(QColor(220, 226, 235));
    painter->drawRect(QRectF(box.width() * 0.12, box.height() * 0.16, box.width() * 0.5, box.height() * 0.06));
    painter->fillRect(QRectF(box.width() * 0.2, box.height() * 0.88, box.width() * 0.6, box.height() * 0.08),
                      QColor(255, 255, 255, 90));
  }
  // Reached from QML through the textureId property, so a screen can set it as it would on the
  // real item; the drawing does not depend on its value.
  qint64 texture_id = 0;
};

// The fakes of one shot, gone with its scene.
class VncShotModels : public QObject {
 public:
  // The parent is the scene's content in the states below, so the models live as long as the page
  // that uses them and need no other owner.
  explicit VncShotModels(QObject* parent) : QObject(parent) {}
  // Runs before the members are destroyed, so a coroutine resumed here still finds the api and the
  // service. The gate of the failed shot was settled earlier, so succeed() has to bear a second
  // call.
  ~VncShotModels() override {
    // An attempt still waiting ends, so no coroutine is left behind.
    for (auto& gate : gates) gate->succeed();
  }
  // The order of these members matters: the place is built on the preferences, and the service on
  // the api, the remotes and the place. Members are destroyed in reverse, so the service goes
  // before what it points to.
  FakeVncApi api;
  Remotes remotes;
  testing::FakePreferences preferences;
  quick_share::ViewerCirclePlace place{preferences};
  VncService service{api, &remotes, &place};
  // Holds the gates of connection attempts, shared with the api's answers, so that the destructor
  // can open one that the shot left closed.
  std::vector<std::shared_ptr<Settled<Nothing>>> gates;
};

// The last use is counted back from today: 0 is now, 3 is three days ago, and a negative number
// leaves lastUsed unset, for a device not used yet. A user name is filled in for a Mac alone.
VncDevice gallery_device(const char* id, const char* name, const char* address, int port, bool mac, int days_ago,
                         bool starred) {
  VncDevice d;
  d.id = QString::fromLatin1(id);
  d.name = QString::fromUtf8(name);
  d.address = QString::fromLatin1(address);
  d.port = port;
  d.isMac = mac;
  d.username = mac ? QStringLiteral("anong") : QString();
  if (days_ago >= 0) d.lastUsed = QDateTime::currentDateTime().addDays(-days_ago);
  d.starred = starred;
  return d;
}

// Chosen to vary the cards: used today, three days and forty days ago, and not at all; a name too
// long for its card; a Mac among others. The first and the third are starred, which the caption of
// the list shot counts on.
QList<VncDevice> sample_devices() {
  return {gallery_device("1", "Studio iMac", "192.0.2.10", 5900, true, 0, true),
          gallery_device("2", "Reception PC with a long name that does not fit", "192.0.2.24", 5901, false, 3, false),
          gallery_device("3", "Build server", "203.0.113.40", 5900, false, -1, true),
          gallery_device("4", "Warehouse laptop", "100.64.12.9", 5900, false, 40, false)};
}

// The frame imports no controls: the page stack is made inside.
const QByteArray kPageHost =
    "Item { id: host; objectName: \"vnc-pages\"; anchors.fill: parent\n"
    "  property var pages: Qt.createQmlObject('import QtQuick\\nimport QtQuick.Controls.Basic\\n"
    "StackView { anchors.fill: parent\\n"
    "function open(url, properties) { push(url, properties, StackView.Immediate) } }', host, 'VncPages')\n"
    "  function open(url, properties) { pages.open(url, properties) } }";

// Calls the open function of kPageHost. QML functions with untyped parameters take QVariant, hence
// both arguments are wrapped. The push there is immediate, and the callers look for the page's
// objects as soon as this returns. Without the host item nothing is opened.
void open_page(QQuickItem* content, const char* page, QVariantMap properties) {
  QObject* pages = content->findChild<QObject*>(QStringLiteral("vnc-pages"));
  if (pages == nullptr) return;
  QMetaObject::invokeMethod(
      pages, "open",
      Q_ARG(QVariant, QVariant(QUrl(QStringLiteral("qrc:/nivor/ui/Nivor/Ui/vnc/%1.qml").arg(QLatin1String(page))))),
      Q_ARG(QVariant, properties));
}

std::function<void(QQuickItem*, FakeHost&)> list_state(bool with_devices) {
  return [with_devices](QQuickItem* content, FakeHost&) {
    auto* models = new VncShotModels(content);
    // Filled before the page opens, so a list read during its creation already has the devices.
    if (with_devices) models->api.list = sample_devices();
    open_page(content, "VncListScreen", {{QStringLiteral("service"), QVariant::fromValue(&models->service)}});
  };
}

// Reaches the two forms of the page by different ways: editing hands over a finished device as a
// page property, while a new one is typed into the page's editor after it is open. The address is
// captured as a bare pointer, so callers must pass a string that lives on, such as a literal.
std::function<void(QQuickItem*, FakeHost&)> add_state(bool editing, const char* address) {
  return [editing, address](QQuickItem* content, FakeHost&) {
    auto* models = new VncShotModels(content);
    QVariantMap properties{{QStringLiteral("service"), QVariant::fromValue(&models->service)}};
    if (editing) {
      VncDevice device = gallery_device("2", "Reception PC", address, 5901, false, 3, false);
      properties.insert(QStringLiteral("device"), QVariant::fromValue(device));
    }
    open_page(content, "VncAddScreen", properties);
    // The editor is made by the page, so it can be looked up only after open_page. When editing,
    // the name and address have come in with the device and are left alone.
    if (auto* editor = content->findChild<VncDeviceEditor*>(); editor != nullptr && !editing) {
      editor->setProperty("name", QStringLiteral("Studio iMac"));
      editor->setProperty("address", QString::fromLatin1(address));
    }
  };
}

enum class ConnectState { asking, busy, failed };

// Drives one connect page to three points: asking stops once the password is filled in, busy
// starts an attempt whose gate stays closed, and failed opens that gate so the attempt goes on to
// its prepared refusal.
std::function<void(QQuickItem*, FakeHost&)> connect_state(ConnectState state) {
  return [state](QQuickItem* content, FakeHost&) {
    auto* models = new VncShotModels(content);
    models->api.can_remember = true;
    const VncDevice device = gallery_device("1", "Studio iMac", "192.0.2.10", 5900, true, 0, true);
    open_page(content, "VncConnectScreen", {{QStringLiteral("service"), QVariant::fromValue(&models->service)},
                                            {QStringLiteral("device"), QVariant::fromValue(device)}});
    auto* connector = content->findChild<VncConnector*>();
    if (connector == nullptr) return;
    connector->setProperty("password", QStringLiteral("secret"));
    if (state == ConnectState::asking) return;
    // The refusal is prepared before connectDevice() so that the attempt finds it. Its gate is
    // kept in the models at once, because the busy shot leaves it closed until the scene is torn
    // down.
    auto& answer = models->api.answer(nullptr, VncFailure::sign_in_refused);
    models->gates.push_back(answer.gate);
    connector->connectDevice();
    if (state == ConnectState::failed) answer.gate->succeed();
  };
}

enum class SessionState { picture, tools, waiting, keys, ended };

// Builds a session over a fake link, loads the session screen for it, answers its requests for a
// texture with id 7 until answer() returns false, and then applies the one change that the state
// asks for. Waiting differs earlier, in the link itself, before the tab is made from it.
std::function<void(QQuickItem*, FakeHost&)> session_state(SessionState state) {
  return [state](QQuickItem* content, FakeHost& host) {
    // The painted desktop is registered before the session screen is loaded below. A local static
    // does it once per process, though this function runs again for each session shot.
    static const int registered = qmlRegisterType<GalleryDesktop>("Nivor.Shell", 1, 0, "ExternalTexture");
    (void)registered;
    auto* models = new VncShotModels(content);
    auto connection = testing::fake_vnc_link();
    connection->size = QSize(1440, 900);
    connection->waiting = state == SessionState::waiting;
    connection->updates = 0;
    const VncDevice device = gallery_device("1", "Studio iMac", "192.0.2.10", 5901, true, 0, true);
    auto* tab = new VncSessionTab(models->api, &models->remotes, device, connection, QStringLiteral("anong"),
                                  &models->place);
    models->remotes.add(remote_tab(tab));
    // A second session beside the first, as the tools shot announces. It is added last, so the
    // first tab is then put on screen explicitly.
    auto* other = new VncSessionTab(models->api, &models->remotes, device, testing::fake_vnc_link(), std::nullopt);
    models->remotes.add(remote_tab(other));
    models->remotes.show(tab);
    QObject* host_item = content->findChild<QObject*>(QStringLiteral("session-host"));
    if (host_item == nullptr) return;
    QMetaObject::invokeMethod(host_item, "open", Q_ARG(QVariant, QVariant::fromValue<QObject*>(tab)));
    // The picture's texture.
    while (dynamic_cast<testing::FakeChannels&>(host.channels())
               .answer(QStringLiteral("nivor/frame"), QStringLiteral("videoTextureId"), QVariant(qint64{7}))) {
    }
    // The view is made by the session screen, so it can be found only after the loader has run;
    // without it the shot stays as loaded.
    auto* view = content->findChild<VncSessionView*>();
    if (view == nullptr) return;
    if (state == SessionState::picture) {
      // The rate is set before poll(), so the poll can pick it up for the open facts.
      connection->updates_per_second = 24;
      view->setInfoOpen(true);
      view->poll();
      QElapsedTimer waited;
      // Real time has to pass here, not just a few turns of the event loop. Events are handled in
      // slices of at most 10 ms until 300 ms are over, so timers and animations go on meanwhile.
      waited.start();
      while (waited.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (state == SessionState::tools) {
      for (QQuickItem* item : content->findChildren<QQuickItem*>()) {
        // The class name of a QML type carries a generated suffix after the type's own name, so
        // the start is compared and not the whole.
        if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("FloatingTools")))
          item->setProperty("open", true);
      }
    }
    if (state == SessionState::keys) view->setKeyboardOpen(true);
    // The view's own signal is emitted by hand, with the words for a network failure, so the
    // screen shows its end message without the link having to break.
    if (state == SessionState::ended) emit view->message(vnc_failure_text(VncFailure::network), 0);
  };
}

// Passing the tab to setSource makes it an initial property: the screen has its tab while it is
// being created and its first bindings do not see an empty one.
const QByteArray kSessionHost =
    "Loader { id: loader; objectName: \"session-host\"; anchors.fill: parent\n"
    "  function open(tab) { loader.setSource(\"qrc:/nivor/ui/Nivor/Ui/vnc/VncSessionScreen.qml\", {tab: tab}) } }";

}  // namespace

// Each entry pairs a scene text and a size with a state function. The list and connect pages share
// kPageHost and differ only in that function, the session shots use the loader host instead.
QList<Shot> vnc_shots() {
  QList<Shot> shots;
  const char* list = QT_TRANSLATE_NOOP("Gallery", "VNC device list");
  shots.append({"vnc-list", "empty", list, QT_TRANSLATE_NOOP("Gallery", "No device saved yet"), kPageHost,
                QSize(520, 620), list_state(false)});
  shots.append({"vnc-list", "devices", list, QT_TRANSLATE_NOOP("Gallery", "Saved devices, two starred"), kPageHost,
                QSize(1000, 760), list_state(true)});
  shots.append({"vnc-list", "narrow", list, QT_TRANSLATE_NOOP("Gallery", "Saved devices in a narrow window"),
                kPageHost, QSize(480, 1300), list_state(true)});
  const char* add = QT_TRANSLATE_NOOP("Gallery", "VNC add page");
  shots.append({"vnc-add", "new", add, QT_TRANSLATE_NOOP("Gallery", "A new device on the local network"), kPageHost,
                QSize(520, 1200), add_state(false, "192.0.2.10")});
  shots.append({"vnc-add", "edit-blocked", add, QT_TRANSLATE_NOOP("Gallery", "Editing, an internet address"),
                kPageHost, QSize(520, 1300), add_state(true, "203.0.113.7")});
  shots.append({"vnc-add", "wide-vpn", add, QT_TRANSLATE_NOOP("Gallery", "Wide window, a VPN address"), kPageHost,
                QSize(900, 1000), add_state(false, "100.64.1.2")});
  shots.append({"vnc-add", "name", add, QT_TRANSLATE_NOOP("Gallery", "A device name, checked when connecting"),
                kPageHost, QSize(520, 1200), add_state(false, "studio-imac.local")});
  // An address ending in 255 is the broadcast address of a usual /24 network, so it names no
  // single device.
  shots.append({"vnc-add", "not-a-host", add, QT_TRANSLATE_NOOP("Gallery", "An address that is not one device"),
                kPageHost, QSize(520, 1260), add_state(false, "192.0.2.255")});
  const char* connect = QT_TRANSLATE_NOOP("Gallery", "VNC connect page");
  shots.append({"vnc-connect", "asking", connect, QT_TRANSLATE_NOOP("Gallery", "A Mac: user name and password"),
                kPageHost, QSize(520, 1000), connect_state(ConnectState::asking)});
  shots.append({"vnc-connect", "busy", connect, QT_TRANSLATE_NOOP("Gallery", "Connecting"), kPageHost, QSize(520, 700),
                connect_state(ConnectState::busy)});
  shots.append({"vnc-connect", "failed", connect, QT_TRANSLATE_NOOP("Gallery", "The sign-in was refused"), kPageHost,
                QSize(520, 1000), connect_state(ConnectState::failed)});
  const char* session = QT_TRANSLATE_NOOP("Gallery", "VNC session");
  shots.append({"vnc-session", "info", session, QT_TRANSLATE_NOOP("Gallery", "The picture and its connection facts"),
                kSessionHost, QSize(900, 640), session_state(SessionState::picture)});
  shots.append({"vnc-session", "tools", session, QT_TRANSLATE_NOOP("Gallery", "The tools open, two sessions"),
                kSessionHost, QSize(640, 520), session_state(SessionState::tools)});
  shots.append({"vnc-session", "waiting", session, QT_TRANSLATE_NOOP("Gallery", "Waiting for the first picture"),
                kSessionHost, QSize(640, 480), session_state(SessionState::waiting)});
  shots.append({"vnc-session", "keys", session, QT_TRANSLATE_NOOP("Gallery", "The special keys of a Mac"),
                kSessionHost, QSize(720, 520), session_state(SessionState::keys)});
  shots.append({"vnc-session", "ended", session, QT_TRANSLATE_NOOP("Gallery", "The server closed the session"),
                kSessionHost, QSize(640, 480), session_state(SessionState::ended)});
  return shots;
}

}  // namespace nivor::ui::gallery

#include "vnc_shots.moc"
