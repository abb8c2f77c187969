// nivor-gallery <out-dir> [filter]: renders every shot in en/th/lo and
// light/dark as <out-dir>/<screen>-<state>-<lang>-<theme>.png. Only shots
// whose file name contains `filter` when one is given. Each picture's texts
// are audited (text_audit.h); the findings go to <out-dir>/text-audit.txt
// and make the run fail.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

#include "../fakes.h"
#include "appearance.h"
#include "frame_texture.h"
#include "gallery.h"
#include "language.h"
#include "text_audit.h"
#include "theme.h"
#include "ui_main.h"

namespace {

using namespace nivor::ui;

// Long enough for the 120 ms changes of the code boxes to settle.
constexpr int kSettleMs = 200;

// Keeps handling events until the time is up, so timers, animations and queued calls go on; a
// plain sleep would freeze them. It can overrun by the last round of events.
void settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Each render makes its own, so calls and answers of one shot cannot reach the next.
class GalleryHost : public gallery::FakeHost {
 public:
  HostChannels& channels() override { return channels_; }
  void not_implemented(const QString& channel, const QString& method) override {
    // The work is done in the condition: it repeats until answer reports false, so several waiting
    // calls are all answered, and none at all is fine.
    while (channels_.answer(channel, method, NotImplemented{})) {
    }
  }

 private:
  testing::FakeChannels channels_;
};

// The page around each shot. render swaps @CONTENT@ for the shot's QML, whose `parent` is then the
// content item, and prepare receives that item through its object name. The properties at the top
// are filled at creation.
const QByteArray kFrame = R"(import QtQuick
import Nivor.Ui
Rectangle {
    id: page
    property string screenTitle
    property string stateTitle
    // The settings the home's header shows: the shot's language, and the
    // appearance left to the system.
    property LanguageSetting languageSetting
    property AppearanceSetting appearanceSetting
    color: Theme.colors.background
    Column {
        id: titles
        x: 16; y: 12; width: parent.width - 32; spacing: 2
        NivorText { width: parent.width; textStyle: "titleLarge"; text: page.screenTitle }
        NivorText { width: parent.width; textStyle: "bodySmall"; text: page.stateTitle }
    }
    Item {
        id: content
        objectName: "gallery-content"
        anchors { top: titles.bottom; left: parent.left; right: parent.right; bottom: parent.bottom; margins: 16 }
        @CONTENT@
    }
    // The shown standard page's fixed actions under `item`, as the app's
    // bar keeps clear of them.
    function actionsHeightIn(item) {
        if (!item.visible)
            return 0
        if (item instanceof PageFrame)
            return item.actionsHeight
        for (let i = 0; i < item.children.length; ++i) {
            const found = actionsHeightIn(item.children[i])
            if (found > 0)
                return found
        }
        return 0
    }
    // The window's one bar, as in the app.
    MessageBar {
        parent: content
        z: 10
        followsMessages: true
        bottomInset: visible ? page.actionsHeightIn(content) : 0
    }
}
)";

// Returns false when the QML does not load, the page is not created or the picture is not written.
// Text findings do not count as failure here; they are added to audit, which main checks
// separately. The order of the locals matters, as they are destroyed in reverse: the page goes
// before the settings and the engine it uses.
bool render(const gallery::Shot& shot, LanguageSetting& language, const QString& path,
            gallery::TranslationRecorder& recorder, QStringList& audit) {
  GalleryHost host;
  FrameTexture texture(host.channels());
  QQmlEngine engine;
  register_module(engine);
  LanguageSwitch language_switch(language, engine);
  // Asked before the language's translator, which the switch put first.
  QCoreApplication::removeTranslator(&recorder);
  // One recorder serves all renders, so it is taken out before going in again. Qt asks the
  // translator installed last first.
  QCoreApplication::installTranslator(&recorder);
  QQmlComponent component(&engine);
  QByteArray qml = kFrame;
  qml.replace("@CONTENT@", shot.qml);
  // The content comes from the bytes; the address serves to name the shot in error messages.
  component.setData(qml, QUrl(QStringLiteral("qrc:/gallery/%1.qml").arg(shot.screen)));
  // Creating from a component that failed to load crashes in Qt 6.4.
  if (!component.isReady()) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(component.errorString()));
    return false;
  }
  // Separate from the setting main makes for the theme: this one only feeds the page's header, and
  // no appearance is chosen on it.
  testing::FakePreferences preferences;
  AppearanceSetting appearance(preferences);
  // The titles are translated here, after the language and the recorder are in place, so they come
  // out in the shot's language and pass through the recorder.
  std::unique_ptr<QQuickItem> page(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
      {{QStringLiteral("screenTitle"), QCoreApplication::translate("Gallery", shot.screen_title)},
       {QStringLiteral("stateTitle"), QCoreApplication::translate("Gallery", shot.state_title)},
       {QStringLiteral("languageSetting"), QVariant::fromValue(&language)},
       {QStringLiteral("appearanceSetting"), QVariant::fromValue(&appearance)}})));
  if (!page) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(component.errorString()));
    return false;
  }
  QQuickWindow window;
  window.resize(shot.size);
  // Sets only the visual parent; the unique_ptr still owns the page.
  page->setParentItem(window.contentItem());
  page->setSize(shot.size);
  window.show();
  window.requestActivate();
  // Gives the scene time to make its channel calls, so that prepare finds them waiting.
  settle(kSettleMs);
  // Calling an empty std::function would throw, and many shots have no prepare. The second wait
  // lets its changes reach the screen.
  if (shot.prepare) {
    shot.prepare(page->findChild<QQuickItem*>(QStringLiteral("gallery-content")), host);
    settle(kSettleMs);
  }
  const QImage image = window.grabWindow();
  if (image.isNull() || !image.save(path)) {
    std::fprintf(stderr, "%s: not written\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  const QString name = QFileInfo(path).fileName();
  // Audited after saving, so a picture with findings is still there to look at.
  for (const gallery::TextFinding& finding : gallery::audit_texts(window, image, recorder.label_pieces())) {
    // Passing all five values in one arg call keeps a "%1" inside a finding's text from being
    // taken for a marker. Newlines become spaces so that each finding stays on one line.
    audit << QStringLiteral("%1: %2: \"%3\" %4 [%5]")
                 .arg(name, finding.kind, finding.text.left(80).replace(u'\n', u' '), finding.detail, finding.where);
    std::fprintf(stderr, "%s\n", qPrintable(audit.last()));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Both must be set before QGuiApplication is made, which picks its platform then. They let the
  // run do without a display or a graphics card.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  if (arguments.size() < 2) {
    std::fprintf(stderr, "usage: nivor-gallery <out-dir> [filter]\n");
    return 2;
  }
  const QDir out(arguments.at(1));
  // Without a second argument this is empty, which turns the filter off.
  const QString filter = arguments.value(2);
  if (!QDir().mkpath(out.path())) return 1;
  Theme::use_fonts();
  {
    // The module's own types first: the shots below register stand-ins
    // derived from them, which the engine otherwise takes for strangers.
    QQmlEngine engine;
    register_module(engine);
  }

  // Built once, untranslated, and used for two appearances times three languages, so six pictures
  // per shot without a filter.
  QList<gallery::Shot> shots = gallery::foundation_shots();
  shots += gallery::quick_share_files_shots();
  shots.append(gallery::quick_share_pages_shots());
  shots.append(gallery::remotes_shots());
  shots.append(gallery::viewer_tools_shots());
  shots.append(gallery::viewer_shots());
  shots.append(gallery::vnc_shots());
  shots.append(gallery::own_device_shots());
  shots.append(gallery::update_shots());
  shots.append(gallery::account_shots());
  shots.append(gallery::home_shots());

  gallery::TranslationRecorder recorder;
  QStringList audit;
  int failed = 0;
  for (const AppAppearance appearance : {AppAppearance::Light, AppAppearance::Dark}) {
    testing::FakePreferences preferences;
    AppearanceSetting appearance_setting(preferences);
    appearance_setting.choose(appearance);
    FixedDesktopLook desktop;
    Theme::instance().follow(&appearance_setting, &desktop);
    // Waits beyond the theme's switching time, so no picture catches colours halfway. Having the
    // appearance as the outer loop means this wait happens only twice.
    settle(Theme::kSwitchMs + 100);
    for (const AppLanguage lang : {AppLanguage::En, AppLanguage::Th, AppLanguage::Lo}) {
      LanguageSetting language(preferences);
      language.choose(lang);
      for (const gallery::Shot& shot : shots) {
        // The filter is matched against this whole name, so it can pick a screen, a state, a
        // language or a theme.
        const QString name = QStringLiteral("%1-%2-%3-%4.png")
                                 .arg(shot.screen, shot.state, language_name(lang), appearance_name(appearance));
        if (!filter.isEmpty() && !name.contains(filter)) continue;
        // A failed shot is counted and the run goes on with the next.
        if (!render(shot, language, out.filePath(name), recorder, audit)) ++failed;
      }
    }
  }
  QCoreApplication::removeTranslator(&recorder);
  QFile report(out.filePath(QStringLiteral("text-audit.txt")));
  // Written even without findings, then holding a single newline, so that results of an earlier
  // run do not linger.
  if (report.open(QIODevice::WriteOnly | QIODevice::Truncate)) report.write((audit.join(u'\n') + u'\n').toUtf8());
  if (!audit.isEmpty()) std::fprintf(stderr, "text audit: %lld findings, in %s\n", static_cast<long long>(audit.size()),
                                      qPrintable(report.fileName()));
  // The condition covers both tests: 0 needs every picture written and no findings.
  return failed == 0 && audit.isEmpty() ? 0 : 1;
}
