// Shots of the floating viewer tools (closed, open with the "more" panel)
// and of the keyboard panel for a PC and a Mac target with a modifier held.

#include <QQuickItem>

#include <memory>

#include "../fakes.h"
#include "gallery.h"
#include "keyboard_panel.h"
#include "viewer_tools.h"

namespace nivor::ui::gallery {

namespace {

using quick_share::KeyboardPanelModel;
using nivor::ui::RemoteKeyboard;
using quick_share::RemoteKeys;
using quick_share::ViewerCirclePlace;

// Takes the place of the link to the other computer under RemoteKeys: key events end here, so the
// panel can be put into a state without a connection.
class NoKeyboard : public RemoteKeyboard {
 public:
  void sendKeyboard(std::uint32_t, bool) override {}
};

// Must end in a space and the brace that closes the Rectangle: keyboard_qml chops those two
// characters off to put its panel inside, while tools_qml uses the text whole.
const char* kPicture =
    "Rectangle { anchors.fill: parent; gradient: Gradient {"
    " GradientStop { position: 0; color: \"#6d8fb3\" } GradientStop { position: 1; color: \"#d9c39a\" } } }";

// Builds the scene as text in pieces. The first piece leaves the tools array open after its third
// entry, so the extra tools can follow before the bracket that closes it; the optional details
// come next and the picture last, followed by the brace that closes FloatingTools.
QByteArray tools_qml(bool with_more) {
  // The start time is counted back from the moment the scene loads: 754000 ms are 12 minutes 34
  // seconds, so the session's age does not depend on the day the shot is taken.
  QByteArray qml = R"(FloatingTools {
    objectName: "tools"
    anchors.fill: parent
    status: ViewerStatus { peerName: "Studio iMac"; canControl: true; since: new Date(Date.now() - 754000) }
    tools: [
        ViewerTool { key: "viewer-keyboard"; label: qsTranslate("Gallery", "Keyboard"); glyph: "⌨" },
        ViewerTool { key: "viewer-displays"; label: qsTranslate("Gallery", "Displays"); glyph: "▭"; count: 2 },
        ViewerTool { key: "viewer-files"; label: qsTranslate("Gallery", "Files"); glyph: "⇅"; flagged: true })";
  if (with_more) {
    // The leading comma continues the array after the files entry; without it the QML would not
    // parse.
    qml += R"(,
        ViewerTool { key: "viewer-cad"; label: "Ctrl+Alt+Del"; glyph: "Ctrl+Alt+Del"; inBar: false },
        ViewerTool { key: "viewer-size"; label: qsTranslate("Gallery", "Original size"); glyph: "1:1"; inBar: false; flagged: true })";
  }
  qml += "\n    ]\n";
  if (with_more) {
    qml += R"(    details: Component { Column {
        spacing: 12
        ViewerSegments {
            width: parent.width
            title: qsTranslate("Gallery", "Picture")
            value: "fit"
            choices: [{ value: "fit", label: qsTranslate("Gallery", "Fit"), key: "gallery-fit" },
                      { value: "original", label: qsTranslate("Gallery", "Original size"), key: "gallery-original" }]
        }
        ViewerInfoRows {
            width: parent.width
            rows: [{ label: qsTranslate("Gallery", "Connection"), value: "Direct · 42 ms" },
                   { label: qsTranslate("Gallery", "Picture"), value: "2560 × 1440" }]
        }
    } }
)";
  }
  qml += "    " + QByteArray(kPicture) + "\n}";
  return qml;
}

std::function<void(QQuickItem*, FakeHost&)> tools_state(bool open, bool more) {
  return [open, more](QQuickItem* content, FakeHost&) {
    auto* preferences = new testing::FakePreferences;
    auto* place = new ViewerCirclePlace(*preferences, content);
    // The place is a child of the scene's content and is built on these preferences, so they must
    // outlive it. The destroyed signal comes from the QObject destructor, after the place's own
    // destructor has run, which is late enough to delete them.
    QObject::connect(place, &QObject::destroyed, [preferences] { delete preferences; });
    QQuickItem* tools = content->findChild<QQuickItem*>(QStringLiteral("tools"));
    tools->setProperty("place", QVariant::fromValue(place));
    tools->setProperty("open", open);
    tools->setProperty("moreOpen", more);
  };
}

std::function<void(QQuickItem*, FakeHost&)> keyboard_state(const QString& held, const QString& menu) {
  // Both labels are captured by copy, since the references may point at temporaries that are gone
  // by the time the shot is set up.
  return [held, menu](QQuickItem* content, FakeHost&) {
    auto* keys = new RemoteKeys(std::make_shared<NoKeyboard>(), content);
    QQuickItem* panel = content->findChild<QQuickItem*>(QStringLiteral("typing-row"));
    panel->setProperty("keyboard", QVariant::fromValue(keys));
    auto* model = panel->property("model").value<KeyboardPanelModel*>();
    model->hold(held);
    model->tapModifier(menu);
  };
}

// Cutting the last two characters reopens the picture's Rectangle, the panel goes in as its child
// along the bottom edge, and the final brace closes the Rectangle again.
QByteArray keyboard_qml(bool mac) {
  return QByteArray(kPicture).chopped(2) + QByteArray(R"(
    KeyboardPanel {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 54
        targetIsMac: )") +
         (mac ? "true" : "false") + R"(
        offerCtrlAltDel: true
        offerNextLanguage: true
    } })";
}

}  // namespace

QList<Shot> viewer_tools_shots() {
  // The macro marks the words for the translation tools and yields the source text unchanged, so a
  // Shot carries untranslated words.
  const char* title = QT_TRANSLATE_NOOP("Gallery", "Viewer tools");
  const char* keyboard = QT_TRANSLATE_NOOP("Gallery", "Keyboard panel");
  QList<Shot> shots;
  shots.append({"viewer-tools", "circle", title, QT_TRANSLATE_NOOP("Gallery", "The circle, a tool wants attention"),
                tools_qml(false), QSize(520, 420), tools_state(false, false)});
  shots.append({"viewer-tools", "bar-open", title, QT_TRANSLATE_NOOP("Gallery", "The bar open"), tools_qml(true),
                QSize(520, 560), tools_state(true, false)});
  shots.append({"viewer-tools", "more-open", title, QT_TRANSLATE_NOOP("Gallery", "The bar and the more panel"),
                tools_qml(true), QSize(520, 560), tools_state(true, true)});
  shots.append({"keyboard-panel", "pc-held", keyboard,
                QT_TRANSLATE_NOOP("Gallery", "A PC: Shift held, the Ctrl shortcuts open"), keyboard_qml(false),
                QSize(520, 440), keyboard_state("Shift", "Ctrl")});
  shots.append({"keyboard-panel", "mac-held", keyboard,
                QT_TRANSLATE_NOOP("Gallery", "A Mac: Shift held, the Command shortcuts open"), keyboard_qml(true),
                QSize(720, 380), keyboard_state("⇧ Shift", "⌘ Cmd")});
  return shots;
}

}  // namespace nivor::ui::gallery
