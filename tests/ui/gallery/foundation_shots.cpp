// Shots of the root view and the shared visual elements.

#include <QCoreApplication>
#include <QQuickItem>

#include "../fake_remotes.h"
#include "gallery.h"
#include "remotes.h"

namespace nivor::ui::gallery {

namespace {

// One session on screen, waiting for its first picture; freed with the
// content, the session's wait ended first.
class SessionOnScreen : public QObject {
 public:
  // By the time this body runs the member initialisers below have built joining and remotes, so
  // the tab can be added straight away.
  explicit SessionOnScreen(QObject* parent) : QObject(parent) {
    joining->answer_switches_at_once = true;
    remotes.add(remote_tab(new SessionTab(joining, false, std::nullopt)));
  }
  // Runs before the members are destroyed, so joining and remotes are both still alive when the
  // failure is delivered.
  ~SessionOnScreen() override { joining->ended.fail(ShareFailure::cancelled); }

  // Kept here as well as passed to the tab, so that the destructor can still reach it. Declared
  // before remotes because members are destroyed in reverse order: remotes goes first, joining
  // after it.
  std::shared_ptr<testing::FakeJoining> joining =
      std::make_shared<testing::FakeJoining>(QStringLiteral("Anong's PC"), nullptr);
  // Held by value and lent to the QML as a plain pointer, so it lives exactly as long as this
  // object.
  Remotes remotes;
};

}  // namespace

// The titles are only marked for translation here; render translates them later in the "Gallery"
// context. Screen and state together form the file name, so each pair must be unique, or a later
// picture would overwrite an earlier one.
QList<Shot> foundation_shots() {
  QList<Shot> shots;
  // The size is that of the whole picture, titles and margins included, so the content gets less
  // than 460 in height.
  shots.append({"root", "home", QT_TRANSLATE_NOOP("Gallery", "Root view"), QT_TRANSLATE_NOOP("Gallery", "Ground"),
                "NivorApp { appVersion: \"0.9.0\" }", QSize(520, 460)});
  shots.append({"root", "remote-on-screen", QT_TRANSLATE_NOOP("Gallery", "Root view"),
                QT_TRANSLATE_NOOP("Gallery", "Ground"),
                "NivorApp { appVersion: \"0.9.0\" }", QSize(520, 300), [](QQuickItem* content, FakeHost&) {
                  // Owned by the content item, because the session must outlast this lambda: the
                  // picture is taken only after a further wait. A local would be gone by then.
                  auto* session = new SessionOnScreen(content);
                  // The property is given as a QObject pointer, hence the explicit template
                  // argument. If no item has this object name, the shot is still taken, but
                  // without the session.
                  if (QQuickItem* app = content->findChild<QQuickItem*>(QStringLiteral("nivor-app")))
                    app->setProperty("remotes", QVariant::fromValue<QObject*>(&session->remotes));
                }});

  // One frozen moment of a loading mark.
  struct Frame {
    // Lower case for the file name; with its first letter raised it is also the QML enumerator.
    const char* kind;
    const char* title;
    // Progress handed to the mark as it is, and as a percentage in the file name.
    double t;
  };
  const Frame frames[] = {
      {"working", QT_TRANSLATE_NOOP("Gallery", "Working"), 0.0},
      {"working", QT_TRANSLATE_NOOP("Gallery", "Working"), 0.25},
      {"working", QT_TRANSLATE_NOOP("Gallery", "Working"), 0.5},
      {"working", QT_TRANSLATE_NOOP("Gallery", "Working"), 0.8},
      {"answer", QT_TRANSLATE_NOOP("Gallery", "Waiting for an answer"), 0.25},
      {"answer", QT_TRANSLATE_NOOP("Gallery", "Waiting for an answer"), 0.5},
      {"person", QT_TRANSLATE_NOOP("Gallery", "Person"), 0.2},
      {"person", QT_TRANSLATE_NOOP("Gallery", "Person"), 0.39},
      {"person", QT_TRANSLATE_NOOP("Gallery", "Person"), 0.41},
  };
  for (const Frame& f : frames) {
    const QString kind = QString::fromLatin1(f.kind);
    // "working" becomes "W" + "orking", giving LoadingKind.Working.
    const QString enumerator = kind.left(1).toUpper() + kind.mid(1);
    // The percentage is padded to three digits: 0.25 gives "working-t025", and the close pair 0.39
    // and 0.41 stay apart as t039 and t041. Rounding matters because a product such as f.t * 100
    // can land just below the whole number. In the QML each arg call fills both places of its
    // marker, so the large and the small mark show the same kind and progress.
    shots.append({"loading", QStringLiteral("%1-t%2").arg(kind).arg(qRound(f.t * 100), 3, 10, QChar(u'0')),
                  QT_TRANSLATE_NOOP("Gallery", "Loading mark"), f.title,
                  QStringLiteral("Row { anchors.centerIn: parent; spacing: 24\n"
                                 "  LoadingMark { kind: LoadingKind.%1; size: 160; running: false; progress: %2 }\n"
                                 "  LoadingMark { anchors.verticalCenter: parent.verticalCenter; kind: LoadingKind.%1;"
                                 " size: 40; running: false; progress: %2 } }")
                      .arg(enumerator)
                      .arg(f.t)
                      .toUtf8()});
  }
  shots.append({"loading", "still", QT_TRANSLATE_NOOP("Gallery", "Loading mark"), QT_TRANSLATE_NOOP("Gallery", "Still"),
                "Row { anchors.centerIn: parent; spacing: 24\n"
                "  LoadingMark { kind: LoadingKind.Working; size: 160; still: true }\n"
                "  LoadingMark { kind: LoadingKind.Answer; size: 160; still: true } }"});
  shots.append({"logo", "still", QT_TRANSLATE_NOOP("Gallery", "Logo"), QT_TRANSLATE_NOOP("Gallery", "Still"),
                "NivorLogo { anchors.centerIn: parent }", QSize(320, 200)});

  const char* boxes = "CodeBoxes { id: boxes; width: 340; anchors.centerIn: parent; %1 }";
  // The body lands inside the braces of CodeBoxes, so it must be property settings separated by
  // semicolons. An empty body leaves a valid object with its defaults.
  const auto code = [boxes](const char* body) { return QString::fromLatin1(boxes).arg(QLatin1String(body)).toUtf8(); };
  shots.append({"code-boxes", "empty", QT_TRANSLATE_NOOP("Gallery", "Code boxes"), QT_TRANSLATE_NOOP("Gallery", "Empty"),
                code("")});
  // Focus is asked for during creation, before the page has a window; render activates the window
  // afterwards, which an item needs to hold active focus.
  shots.append({"code-boxes", "two-focused", QT_TRANSLATE_NOOP("Gallery", "Code boxes"),
                QT_TRANSLATE_NOOP("Gallery", "Two digits, focused"),
                code("text: \"42\"; Component.onCompleted: forceInputFocus()")});
  shots.append({"code-boxes", "six", QT_TRANSLATE_NOOP("Gallery", "Code boxes"),
                QT_TRANSLATE_NOOP("Gallery", "Six digits"), code("text: \"428017\"")});
  shots.append({"code-boxes", "disabled", QT_TRANSLATE_NOOP("Gallery", "Code boxes"),
                QT_TRANSLATE_NOOP("Gallery", "Disabled"), code("text: \"428\"; enabled: false")});

  shots.append({"frame-view", "looking", QT_TRANSLATE_NOOP("Gallery", "Frame view"),
                QT_TRANSLATE_NOOP("Gallery", "Looking for the picture"), "FrameView { anchors.fill: parent }"});
  // Same QML as the shot before; only the answer from the host makes the difference.
  shots.append({"frame-view", "no-texture", QT_TRANSLATE_NOOP("Gallery", "Frame view"),
                QT_TRANSLATE_NOOP("Gallery", "No picture"), "FrameView { anchors.fill: parent }", QSize(520, 300),
                [](QQuickItem*, FakeHost& host) {
                  // Reaches only calls already made, which is why it belongs in prepare, after the
                  // scene has had time to ask.
                  host.not_implemented(QStringLiteral("nivor/frame"), QStringLiteral("videoTextureId"));
                }});

  // Texts of the controls shot, looked up by the QML with qsTranslate.
  static const char* const control_texts[] = {
      QT_TRANSLATE_NOOP("Gallery", "Continue"), QT_TRANSLATE_NOOP("Gallery", "Cancel"),
      QT_TRANSLATE_NOOP("Gallery", "Stop"), QT_TRANSLATE_NOOP("Gallery", "More"),
      QT_TRANSLATE_NOOP("Gallery", "Name of this device"), QT_TRANSLATE_N_NOOP("Gallery", "%n file(s) waiting")};
  (void)control_texts;
  // The content is 520 - 2 * 16 = 488 wide, so the outlined and danger buttons get (488 - 20) / 3
  // = 156 each, the 20 being the two gaps; the text button keeps its own width. The last text
  // passes 3 as the count for %n.
  shots.append({"controls", "buttons", QT_TRANSLATE_NOOP("Gallery", "Buttons and fields"),
                QT_TRANSLATE_NOOP("Gallery", "Ready"),
                "Column { anchors.fill: parent; spacing: 10\n"
                "  NivorButton { width: parent.width; text: qsTranslate(\"Gallery\", \"Continue\") }\n"
                "  Row { spacing: 10; width: parent.width\n"
                "    NivorButton { kind: NivorButton.Outlined; width: (parent.width - 20) / 3;"
                " text: qsTranslate(\"Gallery\", \"Cancel\") }\n"
                "    NivorButton { kind: NivorButton.Danger; width: (parent.width - 20) / 3;"
                " text: qsTranslate(\"Gallery\", \"Stop\") }\n"
                "    NivorButton { kind: NivorButton.Text; text: qsTranslate(\"Gallery\", \"More\") } }\n"
                "  NivorTextField { width: parent.width; placeholderText: qsTranslate(\"Gallery\", \"Name of this device\") }\n"
                "  NivorText { width: parent.width; textStyle: \"bodySmall\";"
                " text: qsTranslate(\"Gallery\", \"%n file(s) waiting\", \"\", 3) } }",
                QSize(520, 380)});
  // Uses only texts already marked in control_texts; a new text in this QML needs an entry there
  // too.
  shots.append({"controls", "on-accent", QT_TRANSLATE_NOOP("Gallery", "Buttons and fields"),
                QT_TRANSLATE_NOOP("Gallery", "On an accent panel"),
                "Rectangle { anchors.fill: parent; radius: 16; color: Theme.colors.accent\n"
                "  Column { anchors.fill: parent; anchors.margins: 16; spacing: 10\n"
                "    NivorButton { overAccent: true; width: parent.width; text: qsTranslate(\"Gallery\", \"Continue\") }\n"
                "    NivorButton { overAccent: true; enabled: false; width: parent.width;"
                " text: qsTranslate(\"Gallery\", \"Cancel\") }\n"
                "    NivorTextField { overAccent: true; width: parent.width;"
                " placeholderText: qsTranslate(\"Gallery\", \"Name of this device\") } } }",
                QSize(520, 330)});
  return shots;
}

}  // namespace nivor::ui::gallery
