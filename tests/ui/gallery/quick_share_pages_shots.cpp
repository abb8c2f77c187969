// Shots of the share page in each stage and of the permission notice.

#include <QCoreApplication>
#include <QQuickItem>
#include <QVariantMap>

#include <coroutine>
#include <memory>

#include "../fake_share_flow.h"
#include "gallery.h"
#include "session_files.h"

namespace nivor::ui::gallery {

namespace {

// A requester as the flow gives it: typed name, device kind, system,
// version, device name, photo, staff badge.
void ask(QQuickItem* content, bool with_photo) {
  // The lookup goes by object name through the content's children. A scene without that object is
  // left untouched and the shot is still taken.
  QObject* flow = content->findChild<QObject*>(QStringLiteral("fake-flow"));
  if (flow == nullptr) return;
  // The whole map goes in with one write, so the page never sees half a requester. Without a photo
  // the key stays and holds an empty byte array.
  flow->setProperty("requester", QVariantMap{{QStringLiteral("typedName"), QStringLiteral("Anong P.")},
                                             {QStringLiteral("deviceKind"), QStringLiteral("คอมพิวเตอร์")},
                                             {QStringLiteral("os"), QStringLiteral("Windows 11")},
                                             {QStringLiteral("appVersion"), QStringLiteral("1.4.2")},
                                             {QStringLiteral("deviceName"), QStringLiteral("Office PC")},
                                             {QStringLiteral("photo"), with_photo ? testing::sample_photo() : QByteArray()},
                                             {QStringLiteral("staffBadge"), QString()}});
}

// The size of the long share-page stages. Stages with more or less to show pass their own height
// at the same width of 520, and the wide shot passes both.
const QSize kPage{520, 1120};

// An open file channel that takes every offer and reports nothing.
class PageShotLink : public FileLink {
 public:
  bool isOpen() const override { return true; }
  // The shift is done in 64 bits: 1 << 31 is 2,147,483,648, one more than a 32-bit int can hold.
  // The numbers 2,400,000 and 48,000 that with_files() gives for its two files lie far below it.
  qint64 maxFileSize() const override { return qint64{1} << 31; }
  // Finishes with 1 without waiting, whatever the list holds. A second call gives 1 again, so a
  // scene that must tell two batches apart by this number needs another link.
  QCoro::Task<std::uint32_t> send(std::vector<PickedLocalFile>) override { co_return 1u; }
  // Ends at once with no update instead of waiting for one, so no coroutine stays suspended here
  // when the scene is freed.
  QCoro::Task<std::optional<FileUpdate>> nextUpdate() override { co_return std::nullopt; }
  void decline(std::uint32_t, FileDeclineReason) override {}
  // Says yes without touching the folder or the names, so nothing is written to the disk of the
  // machine that takes the shots.
  bool acceptIntoFolder(std::uint32_t, const QString&, const QStringList&) override { return true; }
  std::optional<qint64> freeSpace(const QString&) override { return std::nullopt; }
  void cancel(std::uint32_t, bool) override {}
};

// The running share's files: one batch on its way to the viewer.
void with_files(QQuickItem* content, FakeHost& host) {
  // ask() returns silently when the flow is missing, so the flow is looked up and checked again
  // here before anything is made.
  ask(content, true);
  QObject* flow = content->findChild<QObject*>(QStringLiteral("fake-flow"));
  if (flow == nullptr) return;
  // The content is the parent of this object and of the files below, and frees both with the
  // scene. The folder is a fixed text, so the shot does not depend on who runs it.
  auto* device = new NativeDeviceFiles(host.channels(), [] { return QStringLiteral("/home/user/Downloads"); }, content);
  auto* files = new SessionFiles(std::make_shared<PageShotLink>(), *device, content);
  (void)files->send({{QStringLiteral("report.pdf"), 2'400'000, {}, {}}, {QStringLiteral("budget.xlsx"), 48'000, {}, {}}});
  // Handed over after send(), so the page gets the files with the batch already in them. The
  // variant carries the pointer; the content keeps the ownership.
  flow->setProperty("files", QVariant::fromValue(files));
}

}  // namespace

// Builds the list and draws nothing: the QML texts and the setup functions are kept in the shots
// and used later. A setup function gets the content of its scene, so it can reach objects by name
// that the QML text has already made.
QList<Shot> quick_share_pages_shots() {
  using testing::share_page_qml;
  QList<Shot> shots;
  // QT_TRANSLATE_NOOP marks the text for the translation tools and gives it back unchanged. It has
  // to be looked up later in the same context, "Gallery".
  const char* page = QT_TRANSLATE_NOOP("Gallery", "Share page");
  shots.append({"share-page", "starting", page, QT_TRANSLATE_NOOP("Gallery", "Making the share"),
                share_page_qml("stage: 0"), QSize(520, 520)});
  // 587 seconds are 9 minutes and 47 seconds, so both the minutes and the seconds of the countdown
  // have something to show.
  shots.append({"share-page", "waiting", page, QT_TRANSLATE_NOOP("Gallery", "Code and QR code"),
                share_page_qml("stage: 1; code: \"428017395126\"; secondsLeft: 587"), kPage});
  // Still stage 1: the failure is a flag beside the stage, and no code is set while the time goes
  // on.
  shots.append({"share-page", "waiting-code-failed", page, QT_TRANSLATE_NOOP("Gallery", "The code did not come"),
                share_page_qml("stage: 1; codeFailed: true; secondsLeft: 587"), kPage});
  shots.append({"share-page", "waiting-code-voided", page, QT_TRANSLATE_NOOP("Gallery", "Wrong codes closed the code"),
                share_page_qml("stage: 1; codeVoided: true; secondsLeft: 587"), kPage});
  // Expiry is no stage of its own. This differs from the "waiting" shot in secondsLeft alone, 0
  // instead of 587.
  shots.append({"share-page", "expired", page, QT_TRANSLATE_NOOP("Gallery", "Expired"),
                share_page_qml("stage: 1; code: \"428017395126\"; secondsLeft: 0"), kPage});
  // The requester comes through the setup function because the photo is binary data, which does
  // not fit into the QML text.
  shots.append({"share-page", "deciding-view", page, QT_TRANSLATE_NOOP("Gallery", "Someone asks, view only"),
                share_page_qml("stage: 2; code: \"428017395126\""), kPage,
                [](QQuickItem* content, FakeHost&) { ask(content, true); }});
  // The problem and its fix are looked up when the QML runs, so they follow the language in place.
  // Both must match the source texts of the DisplayReadiness context letter by letter, or the
  // lookup gives the English back. The quotes around the session name are escaped twice, once for
  // C++ and once for QML.
  shots.append({"share-page", "deciding-control", page,
                QT_TRANSLATE_NOOP("Gallery", "Staff asks, control, clipboard, setup pending"),
                share_page_qml("stage: 2; control: true; clipboard: true; controlSetup: true; "
                               "controlProblem: qsTranslate(\"DisplayReadiness\", "
                               "\"This is a Wayland session: Nivor can see and control the screen only in an X11 session.\"); "
                               "controlFix: qsTranslate(\"DisplayReadiness\", \"Log out, choose an X11 session on the login "
                               "screen (such as \\\"GNOME on Xorg\\\"), log in and open Nivor again.\"); "
                               "requesterStaffName: \"Kittipong S.\""),
                QSize(520, 1360), [](QQuickItem* content, FakeHost&) { ask(content, false); }});
  // The start is counted back from now, 245,000 ms or 4 minutes and 5 seconds, so the time shown
  // does not depend on when the shots are taken.
  shots.append({"share-page", "sharing", page, QT_TRANSLATE_NOOP("Gallery", "Sharing with control"),
                share_page_qml("stage: 3; control: true; clipboard: true; path: \"quicRelay\"; "
                               "startedAt: new Date(Date.now() - 245000)"),
                QSize(520, 760), [](QQuickItem* content, FakeHost&) { ask(content, true); }});
  // 3,723,000 ms are 1 hour, 2 minutes and 3 seconds, which brings hours into the duration.
  // with_files() calls ask() itself, so it is the whole setup.
  shots.append({"share-page", "sharing-files", page, QT_TRANSLATE_NOOP("Gallery", "Sharing, sending files"),
                share_page_qml("stage: 3; control: false; path: \"direct\"; "
                               "startedAt: new Date(Date.now() - 3723000)"),
                QSize(520, 900), with_files});
  shots.append({"share-page", "ended", page, QT_TRANSLATE_NOOP("Gallery", "Ended"), share_page_qml("stage: 4"),
                QSize(520, 300)});
  shots.append({"share-page", "wide", page, QT_TRANSLATE_NOOP("Gallery", "Wide window, someone asks"),
                share_page_qml("stage: 2"), QSize(900, 1040),
                [](QQuickItem* content, FakeHost&) { ask(content, true); }});

  // The panel shots reuse the share page's scene text; the third argument names the type to build
  // in place of the default one.
  const char* panel = QT_TRANSLATE_NOOP("Gallery", "Share panel");
  shots.append({"share-panel", "waiting", panel, QT_TRANSLATE_NOOP("Gallery", "Code and QR code, wide home"),
                share_page_qml("stage: 1; code: \"428017395126\"; secondsLeft: 587", {}, "ShareFlowPanel"),
                QSize(560, 640)});
  shots.append({"share-panel", "deciding", panel, QT_TRANSLATE_NOOP("Gallery", "Someone asks, wide home"),
                share_page_qml("stage: 2; code: \"428017395126\"", {}, "ShareFlowPanel"), QSize(560, 900),
                [](QQuickItem* content, FakeHost&) { ask(content, true); }});
  shots.append({"share-panel", "sharing", panel, QT_TRANSLATE_NOOP("Gallery", "Sharing with control, wide home"),
                share_page_qml("stage: 3; control: true; clipboard: true; path: \"direct\"; "
                               "startedAt: new Date(Date.now() - 245000)",
                               {}, "ShareFlowPanel"),
                QSize(560, 560), [](QQuickItem* content, FakeHost&) { ask(content, true); }});

  // The timer fires once, 20 ms after the scene starts, so the dialog is asked for when its host
  // already exists. The callback is empty: the name goes nowhere.
  shots.append({"name-dialog", "typed", QT_TRANSLATE_NOOP("Gallery", "Name dialog"),
                QT_TRANSLATE_NOOP("Gallery", "A name typed"),
                "Item { id: host; anchors.fill: parent\n"
                "  NameAsker { id: asker; host: host }\n"
                "  Timer { running: true; interval: 20; onTriggered: asker.ask(qsTranslate(\"ShareParts\", \"Name the person asking will see\"),"
                " \"\", \"Somchai K.\", function(name) {}) } }",
                QSize(520, 360)});

  shots.append({"peer-card", "phone", QT_TRANSLATE_NOOP("Gallery", "Peer card"),
                QT_TRANSLATE_NOOP("Gallery", "A phone with its picture"),
                "Column { width: parent.width; spacing: 12\n"
                "  PeerCard { objectName: \"peer\"; width: parent.width;"
                " intro: qsTranslate(\"ShareParts\", \"The person asking will see\") } }",
                QSize(520, 520), [](QQuickItem* content, FakeHost&) {
                  QObject* card = content->findChild<QObject*>(QStringLiteral("peer"));
                  if (card == nullptr) return;
                  // The typed name starts with two spaces on purpose of the scene's data: the card
                  // is handed the text untrimmed.
                  card->setProperty("peer", QVariantMap{{QStringLiteral("typedName"), QStringLiteral("  Anong P.")},
                                                        {QStringLiteral("deviceKind"), QStringLiteral("มือถือหรือแท็บเล็ต")},
                                                        {QStringLiteral("os"), QStringLiteral("Android 14")},
                                                        {QStringLiteral("appVersion"), QStringLiteral("1.4.2")},
                                                        {QStringLiteral("deviceName"), QStringLiteral("Pixel 8")},
                                                        {QStringLiteral("photo"), QByteArray()}});
                  // The picture goes in through a property of its own, while the "photo" entry of
                  // the peer stays empty.
                  card->setProperty("devicePicture", testing::sample_photo(200));
                }});

  const char* notice = QT_TRANSLATE_NOOP("Gallery", "Permission notice");
  // A facade in plain QML. answer() gives an object whose then() calls back at once, so the notice
  // has its answers without a turn of the event loop: both permissions missing, and a reset that
  // fails. Opening the settings and relaunching do nothing.
  const QByteArray facade =
      "PermissionNotice { id: notice; width: parent.width\n"
      "  facade: QtObject {\n"
      "    function answer(value) { return { then: function(done) { done(value) } } }\n"
      "    function macPermissions() { return answer({ screenRecording: false, accessibility: false }) }\n"
      "    function resetMacPermission(permission) { return answer(false) }\n"
      "    function openMacSettings(permission) {}\n"
      "    function relaunch() {} } }\n";
  shots.append({"permission-notice", "first", notice, QT_TRANSLATE_NOOP("Gallery", "Screen recording not allowed"),
                facade, QSize(520, 360)});
  // The handler follows the closing brace of the notice, so it belongs to the object around it and
  // reaches the notice by its id. openedSettings is set before reset(), whose answer from the
  // facade is false.
  shots.append({"permission-notice", "opened-settings", notice,
                QT_TRANSLATE_NOOP("Gallery", "After opening the settings, reset failed"),
                facade + "Component.onCompleted: { notice.openedSettings = true; notice.reset() }", QSize(520, 760)});
  return shots;
}

}  // namespace nivor::ui::gallery
