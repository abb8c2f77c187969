// Language, appearance, theme, translations and the shared visual elements.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <cstdio>

#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QRegularExpression>
#include <QSet>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

#include "appearance.h"
#include "code_input.h"
#include "fakes.h"
#include "task_wait.h"
#include "frame_texture.h"
#include "language.h"
#include "loading_mark.h"
#include "look.h"
#include "theme.h"
#include "translation_check.h"
#include "ui_main.h"

namespace nivor::ui {
namespace {

using testing::FakeChannels;
using testing::FakePreferences;
using testing::extract_texts;
using testing::translation_gaps;
using testing::wait_until;

// One QML scene in a shown offscreen window.
struct Scene {
  // Builds the scene in a fixed order: the module is registered before the component is compiled,
  // and the root is hung into the window and sized before the window is shown. If the QML fails,
  // root stays null and the window stays hidden, so a test must assert root first and print error,
  // which holds the reasons.
  explicit Scene(const QByteArray& qml, QSize size = {480, 320}) {
    register_module(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Nivor.Ui\n" + qml, QUrl(QStringLiteral("qrc:/look_test/Scene.qml")));
    root.reset(qobject_cast<QQuickItem*>(component.create()));
    error = component.errorString();
    if (!root) return;
    window.resize(size);
    root->setParentItem(window.contentItem());
    root->setSize(size);
    window.show();
    window.requestActivate();
    wait_until([this] { return window.isExposed(); });
  }
  template <typename T = QQuickItem>
  T* find(const char* name) const {
    // Searches the object tree below root, so root itself is not found by its own name, and
    // neither are items that a Repeater made; box() below goes through the item tree for those.
    return root ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }

  // Members are destroyed from the last to the first: root goes before the window it is shown in
  // and before the engine that its bindings run on. Keep this order.
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
  QString error;
};

TEST(DeviceLanguage, FirstSupportedPreferredLocaleWins) {
  struct Case {
    QStringList locales;
    AppLanguage expected;
  };
  // The list is walked in order of preference. With de-DE, lo-LA, en-GB the German entry is
  // skipped and Lao wins before English is reached; en_US before th gives English, since English
  // counts as supported too. Both separators, - and _, are read, and a list without a match, even
  // an empty one, falls back to English.
  const Case cases[] = {
      {{"th-TH", "en-US"}, AppLanguage::Th},
      {{"de-DE", "lo-LA", "en-GB"}, AppLanguage::Lo},
      {{"de", "lo", "en"}, AppLanguage::Lo},
      {{"fr-FR"}, AppLanguage::En},
      {{}, AppLanguage::En},
      {{"en_US", "th"}, AppLanguage::En},
      {{"xx", "lo_LA"}, AppLanguage::Lo},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device_language(c.locales), c.expected) << c.locales.join(u',').toStdString();
  }
}

// The system's preferred languages come from the environment: a copy of
// this program reports the choice for LANGUAGE=de:lo:en.
TEST(DeviceLanguage, FollowsTheLanguageVariable) {
  // The branch the copy takes: it prints its choice and returns, so it does not start another copy
  // of itself.
  if (qEnvironmentVariable("NIVOR_LANGUAGE_CHILD") == QLatin1String("1")) {
    std::printf("language: %s\n", qPrintable(language_name(device_language(QLocale::system().uiLanguages()))));
    return;
  }
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // LC_ALL and LC_MESSAGES outrank LANG, so values inherited from the machine would decide the
  // result if they stayed.
  environment.remove(QStringLiteral("LC_ALL"));
  environment.remove(QStringLiteral("LC_MESSAGES"));
  environment.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
  environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("de:lo:en"));
  environment.insert(QStringLiteral("NIVOR_LANGUAGE_CHILD"), QStringLiteral("1"));
  QProcess child;
  child.setProcessEnvironment(environment);
  // The filter makes the copy run this one test. A separate process has the variables from its
  // start and leaves the environment of the other tests alone.
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=DeviceLanguage.FollowsTheLanguageVariable")});
  ASSERT_TRUE(child.waitForFinished(30000));
  // German is not supported, so the second entry of de:lo:en is the one expected.
  EXPECT_TRUE(child.readAllStandardOutput().contains("language: lo"));
}

TEST(LookSettings, LoadReadsStoredNamesAndUnknownAsSystem) {
  struct Case {
    QVariant stored;
    AppLanguage language;
    AppAppearance appearance;
  };
  // Each value is stored under both keys, which shows that a setting takes its own names and no
  // others: "th" sets the language while the appearance reads it as unknown. "Dark" with a capital
  // is unknown as well, and so is a number.
  const Case cases[] = {
      {QStringLiteral("th"), AppLanguage::Th, AppAppearance::System},
      {QStringLiteral("lo"), AppLanguage::Lo, AppAppearance::System},
      {QStringLiteral("dark"), AppLanguage::System, AppAppearance::Dark},
      {QStringLiteral("light"), AppLanguage::System, AppAppearance::Light},
      {QStringLiteral("de"), AppLanguage::System, AppAppearance::System},
      {QStringLiteral("Dark"), AppLanguage::System, AppAppearance::System},
      {{}, AppLanguage::System, AppAppearance::System},
      {42, AppLanguage::System, AppAppearance::System},
  };
  for (const Case& c : cases) {
    FakePreferences preferences;
    // An invalid variant stands for a first start: nothing is written, so the keys are absent
    // instead of holding a null.
    if (c.stored.isValid()) {
      preferences.values.insert(QStringLiteral("language"), c.stored);
      preferences.values.insert(QStringLiteral("appearance"), c.stored);
    }
    LanguageSetting language(preferences);
    AppearanceSetting appearance(preferences);
    language.load();
    appearance.load();
    EXPECT_EQ(language.value(), c.language) << c.stored.toString().toStdString();
    EXPECT_EQ(appearance.value(), c.appearance) << c.stored.toString().toStdString();
  }
}

TEST(LookSettings, ChooseTellsAtOnceThenStoresAndKeepsAFailedStore) {
  FakePreferences preferences;
  LanguageSetting language(preferences);
  AppearanceSetting appearance(preferences);
  int language_changes = 0;
  // The check inside the handler works because the language is chosen just once here; at a second
  // choice the key would already be there.
  QObject::connect(&language, &LanguageSetting::value_changed, [&] {
    ++language_changes;
    // Told before the value is stored.
    EXPECT_FALSE(preferences.values.contains(QStringLiteral("language")));
  });
  language.choose(AppLanguage::Lo);
  EXPECT_EQ(language_changes, 1);
  EXPECT_EQ(preferences.values.value(QStringLiteral("language")), QStringLiteral("lo"));
  EXPECT_EQ(language.locale().language(), QLocale::Lao);

  appearance.choose(AppAppearance::Dark);
  EXPECT_EQ(preferences.values.value(QStringLiteral("appearance")), QStringLiteral("dark"));

  // With writes refused the choice still holds for the running program, while the store keeps the
  // older value: light in memory, dark on disk. The next start would therefore come up dark again.
  preferences.fail_writes = true;
  appearance.choose(AppAppearance::Light);
  EXPECT_EQ(appearance.value(), AppAppearance::Light);
  EXPECT_EQ(preferences.values.value(QStringLiteral("appearance")), QStringLiteral("dark"));
}

TEST(LookSettings, WindowGetsTheAppearanceOnLoadAndOnEveryChange) {
  QQmlEngine engine;
  QQuickWindow window;
  FakeChannels channels;
  FakePreferences preferences;
  preferences.values.insert(QStringLiteral("appearance"), QStringLiteral("dark"));
  FixedDesktopLook desktop;
  UiHost host{engine, window, channels, preferences, {}};
  // Starting the look already sends the stored appearance to the window, before anybody chooses
  // anything. That is the single "dark" expected next; the two choices after it add one call each,
  // in order.
  const Look look = start_look(host, &desktop);
  EXPECT_EQ(channels.arguments_of(QStringLiteral("nivor/window"), QStringLiteral("setAppearance")),
            QVariantList{QStringLiteral("dark")});
  look.appearance->choose(AppAppearance::System);
  look.appearance->choose(AppAppearance::Light);
  EXPECT_EQ(channels.arguments_of(QStringLiteral("nivor/window"), QStringLiteral("setAppearance")),
            (QVariantList{QStringLiteral("dark"), QStringLiteral("system"), QStringLiteral("light")}));
  // A refusal is only logged.
  EXPECT_TRUE(channels.answer(QStringLiteral("nivor/window"), QStringLiteral("setAppearance"),
                              ChannelError{QStringLiteral("bad-argument"), QStringLiteral("no"), {}}));
  // The theme is one object for the whole process, while the setting and the desktop look belong
  // to this test. It must let go of them before they are destroyed, and the next test then starts
  // without them.
  Theme::instance().follow(nullptr, nullptr);
}

TEST(ThemeSwitch, FollowsSettingAndDesktopAndBlendsOver200Ms) {
  FakePreferences preferences;
  AppearanceSetting appearance(preferences);
  FixedDesktopLook desktop;
  Theme& theme = Theme::instance();
  // The setting was never loaded or chosen, so it stands at System and the desktop look decides.
  theme.follow(&appearance, &desktop);
  // An earlier test may have left other colours showing, so wait until the light set is fully
  // reached before measuring a change.
  ASSERT_TRUE(wait_until([&] { return theme.colors()->shown() == light_colors(); }));
  EXPECT_FALSE(theme.dark());

  // The first argument is dark, the second reduced motion. dark() changes at once, but the shown
  // colours run after it: right after the call they must not yet equal the dark set. The wait of
  // up to a second leaves a slow machine room beyond the 200 ms blend.
  desktop.set(true, false);  // system setting follows the desktop
  EXPECT_TRUE(theme.dark());
  EXPECT_NE(theme.colors()->shown(), dark_colors());  // still blending
  ASSERT_TRUE(wait_until([&] { return theme.colors()->shown() == dark_colors(); }, 1000));
  EXPECT_EQ(theme.colors()->background(), QColor(0x0E, 0x14, 0x16));

  // An explicit choice wins over the desktop, which is still dark here.
  appearance.choose(AppAppearance::Light);
  EXPECT_FALSE(theme.dark());
  // Reduced motion switches without blending.
  desktop.set(true, true);
  appearance.choose(AppAppearance::Dark);
  // No waiting here on purpose: with reduced motion the full set must be in place when choose()
  // returns.
  EXPECT_EQ(theme.colors()->shown(), dark_colors());
  EXPECT_EQ(theme.colors()->accent(), QColor(0x4A, 0xAB, 0xB4));
  appearance.choose(AppAppearance::Light);
  EXPECT_EQ(theme.colors()->shown(), light_colors());
  EXPECT_EQ(theme.colors()->at(ColorRole::background), QColor(0xF5, 0xF6, 0xF7));
  theme.follow(nullptr, nullptr);
}

TEST(Translations, TranslateToGivesTheLanguageAskedForAndFillsCounts) {
  const char* context = "FrameView";
  const char* source = "This platform can't show the picture yet";
  const QString thai = translate_to(AppLanguage::Th, context, source);
  const QString lao = translate_to(AppLanguage::Lo, context, source);
  // A missing translation would give the source text back, so being unequal to it proves that a
  // translation was found. Comparing Thai with Lao then catches one language standing in for the
  // other.
  EXPECT_NE(thai, QString::fromUtf8(source));
  EXPECT_NE(lao, QString::fromUtf8(source));
  EXPECT_NE(thai, lao);
  EXPECT_EQ(translate_to(AppLanguage::En, context, source), QString::fromUtf8(source));
  // Unknown texts stay English; %n is filled in every language.
  EXPECT_EQ(translate_to(AppLanguage::Th, "Nowhere", "%n left, %Ln in all", 1234), QStringLiteral("1234 left, 1,234 in all"));
}

TEST(Translations, LanguageChoiceRetranslatesTheScene) {
  FakeChannels channels;
  // Made before the scene, because the FrameView in it depends on the texture's answer from the
  // host.
  FrameTexture texture(channels);
  FakePreferences preferences;
  LanguageSetting language(preferences);
  language.choose(AppLanguage::En);
  // The setting reaches QML as a property and pick() chooses through it, so the test covers the
  // enum values and the call as a screen would use them, not just the C++ side.
  Scene scene(
      "FrameView { anchors.fill: parent; property LanguageSetting setting\n"
      "  function pick(thai) { setting.choose(thai ? AppLanguage.Th : AppLanguage.En) } }");
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  scene.root->setProperty("setting", QVariant::fromValue(&language));
  // Joins the setting to this engine. English was chosen before it was made, so the first text
  // checked is the source text.
  LanguageSwitch language_switch(language, scene.engine);
  // Without a handler on the host the view shows its "can't show" text, which gives the test a
  // translated text to watch.
  ASSERT_TRUE(channels.answer(QStringLiteral("nivor/frame"), QStringLiteral("videoTextureId"), NotImplemented{}));
  QQuickItem* text = scene.find("frame-view-unavailable");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->property("text").toString(), QStringLiteral("This platform can't show the picture yet"));
  QMetaObject::invokeMethod(scene.root.get(), "pick", Q_ARG(QVariant, true));
  EXPECT_EQ(language.value(), AppLanguage::Th);
  EXPECT_EQ(preferences.values.value(QStringLiteral("language")), QStringLiteral("th"));
  // The same item is read again, not a new one: the text has to change in place while the scene is
  // running.
  EXPECT_EQ(text->property("text").toString(),
            translate_to(AppLanguage::Th, "FrameView", "This platform can't show the picture yet"));
  QMetaObject::invokeMethod(scene.root.get(), "pick", Q_ARG(QVariant, false));
  EXPECT_EQ(text->property("text").toString(), QStringLiteral("This platform can't show the picture yet"));
}

TEST(CodeDigits, KeepsDigitsInOrderUpToSix) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Non-digits are dropped first and the limit counts what is left, so "123 456" keeps its last
  // digit although it has seven characters. Only ASCII digits count: the Arabic-Indic ones are
  // dropped.
  const Case cases[] = {
      {"123 456", "123456"}, {"1234567", "123456"}, {"12a3b", "123"}, {"abc", ""},
      {"", ""},              {" 9-8-7 ", "987"},    {"١٢٣", ""},      {"12\n34\t56 78", "123456"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keep_code_digits(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
  }
}

// Repeaters' items are found through the item tree, not the object tree.
QQuickItem* box(const Scene& scene, int index) {
  // Returns what find_item() gives for names code-box-0 to code-box-5, the six boxes counted from
  // the left.
  return nivor::ui::testing::find_item(scene.root.get(), QStringLiteral("code-box-%1").arg(index));
}

TEST(CodeBoxes, PasteTypingAndBoxStates) {
  Scene scene("Item { CodeBoxes { objectName: \"boxes\"; width: 340 } }");
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  QQuickItem* boxes = scene.find("boxes");
  QQuickItem* input = scene.find("code-input");
  ASSERT_NE(input, nullptr);
  // The current box depends on focus, so it has to be real before anything is pasted.
  input->forceActiveFocus();
  ASSERT_TRUE(input->hasActiveFocus());

  QGuiApplication::clipboard()->setText(QStringLiteral("12"));
  QMetaObject::invokeMethod(input, "paste");
  EXPECT_EQ(boxes->property("text").toString(), QStringLiteral("12"));
  // Two digits with focus: 1 and 2 filled, 3 current, the rest empty.
  EXPECT_EQ(boxes->property("current").toInt(), 2);
  const QColor surface = Theme::instance().colors()->surface();
  // The fill of a box may reach its colour gradually. Wait until the first box has left the plain
  // surface colour rather than reading it once.
  ASSERT_TRUE(wait_until([&] { return box(scene, 0)->property("color").value<QColor>() != surface; }));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(box(scene, i)->property("filled").toBool(), i < 2) << i;
    EXPECT_EQ(box(scene, i)->property("isCurrent").toBool(), i == 2) << i;
  }
  // Without focus no box is current, although two digits are still there and the third box is the
  // next to fill.
  input->setFocus(false);
  scene.root->forceActiveFocus();
  EXPECT_EQ(boxes->property("current").toInt(), -1);

  input->forceActiveFocus();
  // Selecting first makes the paste replace the 12. Otherwise the old digits would take up two of
  // the six places.
  QMetaObject::invokeMethod(input, "selectAll");
  QGuiApplication::clipboard()->setText(QStringLiteral("123 456"));
  QMetaObject::invokeMethod(input, "paste");
  EXPECT_EQ(boxes->property("text").toString(), QStringLiteral("123456"));
  // The input has focus again, but with six digits there is no next box, so current is -1 for a
  // second reason.
  EXPECT_EQ(boxes->property("current").toInt(), -1);

  // A seventh digit is refused; letters are dropped.
  QKeyEvent seven(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
  // Sent to the window and not to the input, so the key takes the normal way through the focused
  // item.
  QCoreApplication::sendEvent(&scene.window, &seven);
  EXPECT_EQ(boxes->property("text").toString(), QStringLiteral("123456"));
  boxes->setProperty("text", QString());
  // Key code 0 leaves the text as the one thing the input can go by. Of 4, x, 2 the letter is
  // dropped and 42 remains.
  for (const char* key : {"4", "x", "2"}) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromLatin1(key));
    QCoreApplication::sendEvent(&scene.window, &press);
  }
  EXPECT_EQ(boxes->property("text").toString(), QStringLiteral("42"));

  // Eight digits pasted over a selection are cut to the first six instead of being refused as a
  // whole.
  QGuiApplication::clipboard()->setText(QStringLiteral("12345678"));
  QMetaObject::invokeMethod(input, "selectAll");
  QMetaObject::invokeMethod(input, "paste");
  EXPECT_EQ(boxes->property("text").toString(), QStringLiteral("123456"));
}

TEST(CodeBoxes, DisabledIsHalfOpaqueAndTakesNoInput) {
  Scene scene("CodeBoxes { enabled: false; width: 340 }");
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  EXPECT_DOUBLE_EQ(scene.root->opacity(), 0.5);
  QQuickItem* input = scene.find("code-input");
  // Asking for focus and sending a key are both tried on the disabled control; the text has to
  // stay empty after them.
  input->forceActiveFocus();
  QKeyEvent one(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
  QCoreApplication::sendEvent(&scene.window, &one);
  EXPECT_EQ(scene.root->property("text").toString(), QString());
}

TEST(NivorText, BoldAndSizeKeepTheStylesFontFamilies) {
  // Three cases side by side: the style alone, the style with bold, and bold with a size of its
  // own and no style named. Each must keep the theme's list of font families.
  Scene scene("Column { NivorText { objectName: \"plain\"; textStyle: \"titleMedium\"; text: \"A\" }"
              " NivorText { objectName: \"bold\"; textStyle: \"titleMedium\"; bold: true; text: \"A\" }"
              " NivorText { objectName: \"sized\"; bold: true; pixelSize: 12; text: \"A\" } }");
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  const auto font_of = [&](const char* name) { return scene.find(name)->property("font").value<QFont>(); };
  const QStringList families = Theme::font_families();
  for (const char* name : {"plain", "bold", "sized"}) EXPECT_EQ(font_of(name).families(), families) << name;
  // Bold may change the weight and nothing else, so the size is compared with the one the style
  // gives.
  EXPECT_EQ(font_of("bold").pixelSize(), Theme::font(QStringLiteral("titleMedium")).pixelSize());
  EXPECT_EQ(font_of("bold").weight(), QFont::Bold);
  // Guards the check above: if the style were bold already, the bold switch would prove nothing.
  EXPECT_LT(font_of("plain").weight(), QFont::Bold);
  EXPECT_EQ(font_of("sized").pixelSize(), 12);
}

// Setting `font.*` on a NivorText replaces the style's font (families,
// size) with the default one, so no QML file may do it: the styles go
// through `textStyle`, `bold` and `pixelSize`.
TEST(NivorText, NoInstanceSetsItsFontItself) {
  const QString root = QStringLiteral(NIVOR_SOURCE_DIR) + QStringLiteral("/src/ui");
  QDirIterator files(root, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
  // Matches the opening of a NivorText up to its brace. The match's end is used below to tell that
  // brace from others on the line.
  static const QRegularExpression opens(QStringLiteral(R"(\bNivorText\s*\{)"));
  static const QRegularExpression sets_font(QStringLiteral(R"(^\s*font(\.\w+)?\s*:)"));
  int scanned = 0;
  while (files.hasNext()) {
    const QString path = files.next();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    ++scanned;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // Depth inside the innermost NivorText block; -1 outside any.
    std::vector<int> open_blocks;
    // Counts the open braces up to the current point in the file. open_blocks keeps, for each
    // NivorText still open, the depth just outside its brace.
    int depth = 0;
    for (qsizetype n = 0; n < lines.size(); ++n) {
      const QString& line = lines[n];
      const QRegularExpressionMatch m = opens.match(line);
      // Tested before this line's braces are counted, so depth is the one at the start of the
      // line. A block opened at depth 1 has its own properties at depth 2; a font at depth 3
      // belongs to an item nested in it and is let through. NivorText.qml itself is exempt, as the
      // style has to set the font somewhere.
      if (!open_blocks.empty() && depth == open_blocks.back() + 1 && sets_font.match(line).hasMatch() &&
          !path.endsWith(QStringLiteral("/NivorText.qml"))) {
        ADD_FAILURE() << path.mid(root.size()).toStdString() << ":" << n + 1 << ": " << line.trimmed().toStdString();
      }
      for (qsizetype i = 0; i < line.size(); ++i) {
        // The rest of the line after // is skipped, so a brace in a comment does not shift the
        // depth.
        if (line[i] == u'/' && i + 1 < line.size() && line[i + 1] == u'/') break;
        if (line[i] == u'{') {
          // capturedEnd() is one past the brace, so capturedEnd() - 1 is the brace itself. The
          // depth is pushed before it is raised, which is the value the closing brace comes back
          // to.
          if (m.hasMatch() && i == m.capturedEnd() - 1) open_blocks.push_back(depth);
          ++depth;
        } else if (line[i] == u'}') {
          --depth;
          // The depth was lowered first, so being equal to the stored value means that this brace
          // closes the innermost NivorText.
          if (!open_blocks.empty() && depth == open_blocks.back()) open_blocks.pop_back();
        }
      }
    }
  }
  // Keeps the test from passing on nothing: with a wrong folder the loop would find no file and
  // report no failure.
  EXPECT_GT(scanned, 50);
}

// WCAG 2 contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b) {
  // Relative luminance: each channel is turned from its sRGB value into linear light, then the
  // three are weighted with green counting most. Alpha is ignored, which is why see-through
  // colours have to be blended before they come here.
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  // The lighter colour goes on top whichever way round the two are passed. White on black gives (1
  // + 0.05) / (0 + 0.05) = 21, the highest possible ratio.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Gives the colour of the first text directly inside the item. Deeper texts are not looked at, and
// without a text the result is an invalid colour, which the caller has to check for.
QColor text_color_in(const QQuickItem* item) {
  for (QQuickItem* child : item->childItems()) {
    if (child->inherits("QQuickText")) return child->property("color").value<QColor>();
  }
  return {};
}

// Hints, letter badges, the VNC tag and the checkbox tick are enabled text:
// each must reach 4.5:1 against what it is drawn on, in either theme.
TEST(Contrast, EnabledTextReachesFourAndAHalfToOneInBothThemes) {
  // Two known values check the helper itself before it judges the theme. Grey 0x77 on white comes
  // to 4.48, just short of the limit, so an error in the formula would show where it matters.
  EXPECT_NEAR(contrast(Qt::white, Qt::black), 21.0, 1e-9);
  EXPECT_NEAR(contrast(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
  FakePreferences preferences;
  AppearanceSetting appearance(preferences);
  FixedDesktopLook desktop;
  desktop.set(false, true);  // reduced motion: the theme switches at once
  Theme& theme = Theme::instance();
  theme.follow(&appearance, &desktop);
  Scene scene("Rectangle { color: Theme.colors.surfaceRaised\n"
              " NivorTextField { objectName: \"field\"; placeholderText: \"Name\" }\n"
              " NameBadge { objectName: \"badge\"; name: \"Ann\" }\n"
              " NameBadge { objectName: \"accent-badge\"; name: \"Ann\"; accent: true }\n"
              " VncTag { large: true } }");
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  for (const AppAppearance look : {AppAppearance::Light, AppAppearance::Dark}) {
    appearance.choose(look);
    // With reduced motion the whole set is in place at once. Without this check a half-blended
    // colour could be measured and blamed on the theme.
    ASSERT_EQ(theme.colors()->shown(), look == AppAppearance::Dark ? dark_colors() : light_colors());
    const char* theme_name = look == AppAppearance::Dark ? "dark" : "light";
    auto* field = scene.find("field");
    auto* badge = scene.find("badge");
    auto* accent_badge = scene.find("accent-badge");
    auto* tag = scene.find("remote-tab-vnc");
    ASSERT_TRUE(field && badge && accent_badge && tag);
    const auto fill = [](const QQuickItem* item) { return item->property("color").value<QColor>(); };
    // Each ink is paired with the ground it is really drawn on: the placeholder with the field's
    // background, a letter with its badge, the tag with the scene's raised surface. The tick is
    // taken straight from the theme's roles.
    const struct {
      const char* what;
      QColor ink;
      QColor ground;
    } pairs[] = {
        {"placeholder", field->property("placeholderTextColor").value<QColor>(),
         fill(field->property("background").value<QQuickItem*>())},
        {"badge letter", text_color_in(badge), fill(badge)},
        {"accent badge letter", text_color_in(accent_badge), fill(accent_badge)},
        {"VNC tag", text_color_in(tag), fill(scene.root.get())},
        {"checkbox tick", theme.colors()->on_accent(), theme.colors()->primary()},
    };
    for (const auto& pair : pairs) {
      // An invalid colour reads as black and could pass against a light ground, so a missing item
      // or property has to fail here.
      ASSERT_TRUE(pair.ink.isValid() && pair.ground.isValid()) << pair.what;
      EXPECT_GE(contrast(pair.ink, pair.ground), 4.5)
          << pair.what << " in " << theme_name << ": " << pair.ink.name().toStdString() << " on "
          << pair.ground.name().toStdString();
    }
  }
  theme.follow(nullptr, nullptr);
}

// The message bar in both themes and the viewer's always-dark chrome: each
// text colour on each ground it is drawn on.
TEST(Contrast, MessageBarAndViewerChromeTextReachFourAndAHalfToOne) {
  // Blends a see-through colour onto an opaque one, channel by channel: top times alpha plus
  // ground times the rest. A channel of 1.0 at alpha 0.25 over 0.2 gives 0.25 + 0.15 = 0.4. The
  // result is opaque, as contrast() needs.
  const auto over = [](const QColor& top, const QColor& ground) {
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + ground.redF() * (1 - a), top.greenF() * a + ground.greenF() * (1 - a),
                            top.blueF() * a + ground.blueF() * (1 - a));
  };
  // The two sets are read directly, so neither the theme object nor a scene is needed and nothing
  // has to be switched back afterwards.
  for (const ColorSet* set : {&light_colors(), &dark_colors()}) {
    const QColor ink = QColor::fromRgb(set->at(static_cast<std::size_t>(ColorRole::message_text)));
    const QColor ground = QColor::fromRgb(set->at(static_cast<std::size_t>(ColorRole::message_background)));
    EXPECT_GE(contrast(ink, ground), 4.5) << "message bar in " << (set == &dark_colors() ? "dark" : "light");
  }
  using V = ViewerColors;
  // The card is blended once and used as the ground for both of its texts; the panel and the scrim
  // are blended in the table itself.
  const QColor card = over(V::card(), V::ground());
  const struct {
    const char* what;
    QColor ink;
    QColor ground;
  } pairs[] = {
      {"tab label", V::text_muted(), V::strip()},
      {"hovered tab label", V::text_muted(), V::tab_hovered()},
      {"selected tab label", V::text(), V::tab_selected()},
      {"paused", V::paused(), V::strip()},
      {"switcher size", V::text_muted(), V::thumbnail()},
      {"waiting text", V::text_dim(), V::ground()},
      {"hidden-screen notice", V::text_soft(), over(V::panel(), V::ground())},
      {"drop cover", V::text(), over(V::scrim(), V::ground())},
      {"file card title", V::text(), card},
      {"file card line", V::card_text_muted(), card},
  };
  for (const auto& pair : pairs) {
    EXPECT_GE(contrast(pair.ink, pair.ground), 4.5)
        << pair.what << ": " << pair.ink.name().toStdString() << " on " << pair.ground.name().toStdString();
  }
}

// Each kind keeps its shape and label colour: filled 56 high with corners
// of 16, outlined 52 and 14, text and quiet at least 44 with corners of 10.
TEST(NivorButton, KindsKeepTheirShapesAndLabelColours) {
  // The first button names no kind, so it also checks that filled is the default. The quiet one is
  // given a text colour, which has to win over whatever the kind would use.
  Scene scene("Column { width: 300\n"
              " NivorButton { objectName: \"filled\"; text: \"Go\" }\n"
              " NivorButton { objectName: \"danger\"; kind: NivorButton.Danger; text: \"Stop\" }\n"
              " NivorButton { objectName: \"outlined\"; kind: NivorButton.Outlined; text: \"Cancel\" }\n"
              " NivorButton { objectName: \"text\"; kind: NivorButton.Text; text: \"More\" }\n"
              " NivorButton { objectName: \"quiet\"; kind: NivorButton.Quiet; text: \"Delete\";"
              " textColor: Theme.colors.dangerText } }",
              {300, 400});
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  const NivorColors& colors = *Theme::instance().colors();
  // The kind column is also the objectName in the scene above, so a new row needs a button of the
  // same name there.
  const struct {
    const char* kind;
    double height;
    double radius;
    QColor label;
  } cases[] = {
      {"filled", 56, 16, colors.on_accent()},     {"danger", 56, 16, colors.on_accent()},
      {"outlined", 52, 14, colors.text()},        {"text", 44, 10, colors.accent_strong()},
      {"quiet", 44, 10, colors.danger_text()},
  };
  for (const auto& c : cases) {
    auto* button = scene.find(c.kind);
    ASSERT_TRUE(button) << c.kind;
    // The implicit height is the button's own wish, before any layout stretches it. For text and
    // quiet buttons it must be exactly 44 here, the least they may have.
    EXPECT_EQ(button->implicitHeight(), c.height) << c.kind;
    EXPECT_EQ(button->property("background").value<QQuickItem*>()->property("radius").toDouble(), c.radius) << c.kind;
    EXPECT_EQ(button->property("contentItem").value<QQuickItem*>()->property("color").value<QColor>(), c.label)
        << c.kind;
  }
}

// Colours come from the theme's roles. The sign-in buttons keep their
// brands' own colours and the authenticator code its white square.
TEST(Colours, NoQmlFileOutsideTheBrandsWritesItsOwn) {
  const QString root = QStringLiteral(NIVOR_SOURCE_DIR) + QStringLiteral("/src/ui");
  // Paths are relative to root and keep their leading slash, because mid(root.size()) cuts just
  // behind "ui". An entry without the slash would never match.
  const QSet<QString> own_colours{QStringLiteral("/account/SignInScreen.qml"),
                                  QStringLiteral("/account/ProviderButton.qml"),
                                  QStringLiteral("/account/TotpSetupCard.qml")};
  // Finds three kinds of literal: a quoted # with 3 to 8 hex digits, the quoted names white and
  // black, and a Qt colour function whose first argument starts with a number. Qt.rgba(c.r, ...)
  // built from a theme colour therefore passes, and so does "transparent".
  static const QRegularExpression literal(
      QStringLiteral(R"re("#[0-9A-Fa-f]{3,8}"|"(white|black)"|Qt\.(rgba|hsla|hsva)\(\s*[0-9.])re"));
  QDirIterator files(root, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
  int scanned = 0;
  while (files.hasNext()) {
    QFile file(files.next());
    const QString name = file.fileName().mid(root.size());
    if (own_colours.contains(name)) continue;
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ++scanned;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
      EXPECT_FALSE(literal.match(lines[i]).hasMatch()) << name.toStdString() << ":" << i + 1 << ": "
                                                      << lines[i].trimmed().toStdString();
    }
  }
  // A wrong root would give no files and no failures; this bound makes that case fail.
  EXPECT_GT(scanned, 50);
}

// A caption that shrinks to fit ends up below the smallest text style;
// captions wrap instead.
TEST(Captions, NoCaptionShrinksToFit) {
  const QString root = QStringLiteral(NIVOR_SOURCE_DIR) + QStringLiteral("/src/ui");
  QDirIterator files(root, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
  // Innermost blocks: a text item's own properties.
  static const QRegularExpression block(QStringLiteral(R"(\{[^{}]*\})"));
  // A caption is recognised by the word caption on the same line as its text property. A text
  // split over lines is not counted.
  static const QRegularExpression caption_text(QStringLiteral(R"(\btext:[^\n]*caption)"));
  int captions = 0;
  while (files.hasNext()) {
    QFile file(files.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    auto blocks = block.globalMatch(QString::fromUtf8(file.readAll()));
    while (blocks.hasNext()) {
      const QString body = blocks.next().captured();
      if (!caption_text.match(body).hasMatch()) continue;
      ++captions;
      // Looks at the block's own body, so a fontSizeMode on a neighbouring item is not held
      // against the caption.
      EXPECT_FALSE(body.contains(QStringLiteral("fontSizeMode"))) << file.fileName().mid(root.size()).toStdString();
    }
  }
  // If captions were renamed the search would find none and the test would say nothing; at least
  // two must turn up.
  EXPECT_GE(captions, 2);
}

// The name's ink, not its line box, sits on the logo's centre line.
TEST(HomeHeader, NameIsCentredBesideTheLogo) {
  Scene scene("HomeHeader { width: 480 }", {480, 48});
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  auto* logo = scene.find("nivor-logo");
  QQuickItem* name = nullptr;
  // The name has no objectName to go by, so it is found by its text. If several items carry that
  // text, the last one is used.
  for (QQuickItem* item : scene.root->findChildren<QQuickItem*>()) {
    if (item->property("text").toString() == QLatin1String("Nivor")) name = item;
  }
  ASSERT_TRUE(logo && name);
  const QImage shot = scene.window.grabWindow();
  ASSERT_FALSE(shot.isNull());
  const QRectF box = name->mapRectToScene(QRectF(0, 0, name->width(), name->height()));
  // The background colour is sampled 4 pixels to the right of the name, in the third row, where no
  // letter is drawn.
  const QRgb ground = shot.pixel(qRound(box.right()) + 4, 2);
  int top = -1, bottom = -1;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = qRound(box.left()); x < qRound(box.right()); ++x) {
      // A row counts as ink as soon as one pixel differs from the ground, smoothed edges included.
      // The first such row sets top and each later one moves bottom down, so the break leaves the
      // rest of a row unread.
      if (shot.pixel(x, y) == ground) continue;
      if (top < 0) top = y;
      bottom = y;
      break;
    }
  }
  ASSERT_GE(top, 0);
  const double logo_centre = logo->mapToScene(QPointF(0, logo->height() / 2)).y();
  // Pixel row y covers y to y + 1, hence the added 1: ink rows 10 to 29 have their centre at 20,
  // not 19.5. The 3 pixels of tolerance leave room for how a font draws its letters.
  EXPECT_NEAR((top + bottom + 1) / 2.0, logo_centre, 3.0) << "ink rows " << top << ".." << bottom;
}

// A row cut at an edge shows a fade there, and only while more lies beyond.
TEST(EdgeFades, ShowWhereTheRowHasMore) {
  Scene scene("Item { Flickable { id: view; objectName: \"view\"; width: 200; height: 40; contentWidth: 500\n"
              "  Row { Repeater { model: 10; Rectangle { width: 50; height: 40 } } } }\n"
              " EdgeFades { view: view; ground: \"black\" } }");
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  auto* view = scene.find("view");
  auto* left = scene.find("edge-fade-left");
  auto* right = scene.find("edge-fade-right");
  ASSERT_TRUE(view && left && right);
  // The view is 200 wide, so a content of 500 can move by 300. At 0 more lies to the right, at 150
  // on both sides, at 300 to the left alone. A content of 200 fits and shows no fade.
  const struct {
    double content_width;
    double content_x;
    bool left;
    bool right;
  } cases[] = {{500, 0, false, true}, {500, 150, true, true}, {500, 300, true, false}, {200, 0, false, false}};
  for (const auto& c : cases) {
    view->setProperty("contentWidth", c.content_width);
    view->setProperty("contentX", c.content_x);
    EXPECT_EQ(left->isVisible(), c.left) << c.content_width << " at " << c.content_x;
    EXPECT_EQ(right->isVisible(), c.right) << c.content_width << " at " << c.content_x;
  }
  // A column: the fades sit at its top and bottom.
  Scene column("Item { Flickable { id: view; objectName: \"view\"; width: 200; height: 100; contentHeight: 300 }\n"
               " EdgeFades { view: view; vertical: true; ground: \"black\" } }");
  ASSERT_TRUE(column.root) << column.error.toStdString();
  // The same two fades serve a column: the left one becomes the top and the right one the bottom,
  // under unchanged names.
  auto* tall = column.find("view");
  auto* top = column.find("edge-fade-left");
  auto* bottom = column.find("edge-fade-right");
  ASSERT_TRUE(tall && top && bottom);
  EXPECT_EQ(bottom->y() + bottom->height(), 100);
  EXPECT_EQ(bottom->width(), 200);
  for (const auto& c : cases) {
    // The column is 100 high where the row was 200 wide, so taking 100 off the content keeps the
    // range: 400 - 100 is again 300, and 200 - 100 just fits. The row's expectations can be used
    // as they are.
    tall->setProperty("contentHeight", c.content_width - 100);
    tall->setProperty("contentY", c.content_x);
    EXPECT_EQ(top->isVisible(), c.left) << c.content_width << " at " << c.content_x;
    EXPECT_EQ(bottom->isVisible(), c.right) << c.content_width << " at " << c.content_x;
  }
}

// foundation/ is the floor: the start-up in app/ and the areas build on it,
// never the other way round. The include paths are flat, so a bare header
// name of an area counts as well as one with its folder.
TEST(Layout, FoundationIncludesNothingOfTheAreasOrTheApp) {
  const QDir ui(QStringLiteral(NIVOR_SOURCE_DIR) + QStringLiteral("/src/ui"));
  const QStringList above = {QStringLiteral("app"),   QStringLiteral("account"), QStringLiteral("home"),
                             QStringLiteral("quick_share"), QStringLiteral("vnc"), QStringLiteral("update")};
  // Collects bare file names without their folders, as a flat include path would see them,
  // subfolders included.
  const auto headers_under = [&](const QString& folder) {
    QSet<QString> names;
    QDirIterator it(ui.filePath(folder), {QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) names.insert(QFileInfo(it.next()).fileName());
    return names;
  };
  QSet<QString> area_headers;
  for (const QString& folder : above) area_headers.unite(headers_under(folder));
  // A header known to be in app/ must be in the set. Otherwise a moved or misspelt folder would
  // leave the set short and let forbidden includes through.
  ASSERT_TRUE(area_headers.contains(QStringLiteral("ui_app.h")));
  const QSet<QString> own_headers = headers_under(QStringLiteral("foundation"));
  // Takes quoted includes only; those in angle brackets are not looked at.
  static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""));
  QDirIterator files(ui.filePath(QStringLiteral("foundation")), {QStringLiteral("*.h"), QStringLiteral("*.cpp")},
                     QDir::Files, QDirIterator::Subdirectories);
  int scanned = 0;
  while (files.hasNext()) {
    const QString path = files.next();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    ++scanned;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
      const QRegularExpressionMatch m = include.match(lines[n]);
      if (!m.hasMatch()) continue;
      const QString named = m.captured(1);
      const QString name = QFileInfo(named).fileName();
      // Two ways to break the rule: a path whose first part is an area, such as "account/x.h", or
      // a bare name such as "ui_app.h". A bare name that foundation/ has as well is let through,
      // since it may mean foundation's own header.
      const bool by_folder = above.contains(named.section(u'/', 0, 0));
      const bool by_name = !named.contains(u'/') && area_headers.contains(name) && !own_headers.contains(name);
      EXPECT_FALSE(by_folder || by_name) << ui.relativeFilePath(path).toStdString() << ":" << n + 1 << ": "
                                         << lines[n].trimmed().toStdString();
    }
  }
  EXPECT_GT(scanned, 20);
}

TEST(FrameView, WithoutHandlerAsksOnceAndShowsTheText) {
  FakeChannels channels;
  // The texture outlives the first scene, and the answer is kept in it and not in the view. That
  // is what lets later views do without asking.
  FrameTexture texture(channels);
  {
    Scene scene("FrameView { anchors.fill: parent }");
    ASSERT_TRUE(scene.root) << scene.error.toStdString();
    QQuickItem* mark = scene.find("loading-mark");
    ASSERT_NE(mark, nullptr);
    // While the question is open the loading mark stands in for the picture; the answer has to
    // take it away.
    EXPECT_TRUE(mark->isVisible());
    ASSERT_TRUE(channels.answer(QStringLiteral("nivor/frame"), QStringLiteral("videoTextureId"), NotImplemented{}));
    EXPECT_FALSE(mark->isVisible());
    QQuickItem* text = scene.find("frame-view-unavailable");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("This platform can't show the picture yet"));
  }
  Scene again("Row { FrameView { width: 100; height: 100 } FrameView { width: 100; height: 100 } }");
  ASSERT_TRUE(again.root) << again.error.toStdString();
  // Three views were made in all, two of them after the answer, and the host was asked once.
  EXPECT_EQ(channels.arguments_of(QStringLiteral("nivor/frame"), QStringLiteral("videoTextureId")).size(), 1);
}

// Stands in for the executable's texture item.
class FakeExternalTexture : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(qint64 textureId MEMBER texture_id)

 public:
  // Public so that the test can read back what the view wrote through the textureId property.
  qint64 texture_id = 0;
};

TEST(FrameView, ShowsTheTextureAndReportsPhysicalSizeOnlyOnChange) {
  // Registered before the scene is compiled, since the view looks the type up by this module and
  // name. Being static, it happens once even if the test is run repeatedly in one process.
  static const int registered =
      qmlRegisterType<FakeExternalTexture>("Nivor.Shell", 1, 0, "ExternalTexture");
  (void)registered;
  FakeChannels channels;
  FrameTexture texture(channels);
  // The callback makes a new list with each report added, so the test can count the calls as well
  // as read the sizes.
  Scene scene(
      "Item {\n"
      "  property var sizes: []\n"
      "  FrameView { objectName: \"frame\"; width: 400; height: 300; aspectRatio: 2\n"
      "    sizeCallback: function(w, h) { parent.sizes = parent.sizes.concat([[w, h]]) } }\n"
      "}");
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  // A 64-bit id, the type the fake's property has. Once it is known the view makes its texture
  // item.
  ASSERT_TRUE(channels.answer(QStringLiteral("nivor/frame"), QStringLiteral("videoTextureId"), QVariant(qint64{7})));
  auto* fake = scene.root->findChild<FakeExternalTexture*>();
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(fake->texture_id, 7);
  EXPECT_EQ(fake->width(), 400);
  // The frame is 400 by 300, but at an aspect ratio of 2 the picture is 400 wide and 400 / 2 = 200
  // high.
  EXPECT_EQ(fake->height(), 200);
  QQuickItem* frame = scene.find("frame");
  // Lets waiting events run before the list is read, so that a report sent a little later is
  // counted too, as is one too many.
  const auto sizes = [&] {
    QCoreApplication::processEvents();
    return scene.root->property("sizes").value<QJSValue>().toVariant().toList();
  };
  ASSERT_EQ(sizes().size(), 1);
  EXPECT_EQ(sizes()[0].toList(), (QVariantList{400, 200}));
  // Width still limits the picture: 320 is more than the 200 it needs, so its size is unchanged
  // and nothing may be reported.
  frame->setHeight(320);  // the box stays 400 by 200
  frame->setWidth(400);
  EXPECT_EQ(sizes().size(), 1);
  frame->setWidth(500);  // 500 by 250
  EXPECT_EQ(sizes().size(), 2);
  // The picture is 500 / 2 = 250 high already; the frame now fits it exactly and the size stays
  // the same.
  frame->setHeight(250);  // the same
  ASSERT_EQ(sizes().size(), 2);
  EXPECT_EQ(sizes()[1].toList(), (QVariantList{500, 250}));
  // A new callback hears the current size once.
  scene.root->setProperty("sizes", QVariant::fromValue(QJSValue(QJSValue::UndefinedValue)));
  QQmlProperty::write(frame, QStringLiteral("sizeCallback"),
                      QVariant::fromValue(scene.engine.evaluate(QStringLiteral("(function(w, h) {})"))));
  // The new callback does nothing itself, so the size last reported is read from the view's own
  // record.
  EXPECT_EQ(frame->property("_reported").value<QJSValue>().toVariant().toList(), (QVariantList{500, 250}));
}

TEST(LoadingMark, CyclesByKindAndStandsStillForReducedMotion) {
  EXPECT_EQ(cycle_ms(LoadingKind::Person), 2200);
  EXPECT_EQ(cycle_ms(LoadingKind::Answer), 900);
  EXPECT_EQ(cycle_ms(LoadingKind::Working), 1400);
  // The path is a rounded square: four straight sides of 54 and four quarter circles of radius
  // 19.5, which make one full circle. Together that is 216 + 122.5, about 338.5.
  EXPECT_NEAR(light_path_length(), 4 * 54 + 3.14159265 * 19.5 * 2, 1e-6);
  // The path starts at the left edge, x 3.5, and closes where it began, at y 3.5 + 19.5 = 23, the
  // end of the top left corner.
  EXPECT_NEAR(light_path_point(0).x(), 3.5, 1e-9);
  EXPECT_NEAR(light_path_point(light_path_length()).y(), 23, 1e-9);

  FixedDesktopLook desktop;
  // No setting is followed, just the desktop look, which supplies the reduced motion used below.
  Theme::instance().follow(nullptr, &desktop);
  Scene scene("Row { LoadingMark { objectName: \"a\"; kind: LoadingKind.Answer; size: 40 } NivorLogo {} }");
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  auto* painter = scene.find("a")->findChild<MarkPainter*>();
  ASSERT_NE(painter, nullptr);
  ASSERT_TRUE(wait_until([&] { return painter->progress() > 0; }));
  auto* logo = scene.find("nivor-logo")->findChild<MarkPainter*>();
  // The logo is the same painter held still, so it stays at 0 while the mark beside it is already
  // running.
  EXPECT_TRUE(logo->still());
  EXPECT_EQ(logo->progress(), 0);
  EXPECT_EQ(scene.find("nivor-logo")->width(), 34);

  desktop.set(false, true);
  // Checked at once and again after events have run: progress has to go back to 0 and not merely
  // stop where it was.
  EXPECT_EQ(painter->progress(), 0);
  EXPECT_TRUE(painter->reduced_motion());
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_EQ(painter->progress(), 0);
  // A new kind brings a new cycle length, and taking it over must not start the motion again.
  painter->setProperty("kind", LoadingKind::Working);
  EXPECT_EQ(painter->progress(), 0);
  desktop.set(false, false);
  ASSERT_TRUE(wait_until([&] { return painter->progress() > 0; }));
  // Hidden, it rests.
  scene.find("a")->setVisible(false);
  const double rested = painter->progress();
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  // The condition never holds, so this simply lets 50 ms pass with events running. At 900 ms a
  // cycle, a mark still moving would have gone on visibly by then.
  wait_until([] { return false; }, 50);
  EXPECT_EQ(painter->progress(), rested);
  Theme::instance().follow(nullptr, nullptr);
}

TEST(LoadingMark, DrawsLightNodAndBlinkOnTheGrid) {
  const QColor tile(0x0B, 0x7A, 0x84);
  const QColor light(0x8F, 0xDC, 0xE2);
  const QColor white(Qt::white);
  struct Case {
    LoadingKind kind;
    double t;
    bool still;
    QPointF at;  // on the 100 by 100 grid
    QColor expected;
  };
  // The offsets are in quarters of the path. 0.1 lies just behind the start and 2.1 is half a
  // round further on, so at t 0.5 the light has left the first point and reached the second.
  const double quarter = light_path_length() / 4;
  const Case cases[] = {
      // The light starts at the top of the left side and runs clockwise.
      {LoadingKind::Working, 0.0, false, light_path_point(0.1 * quarter), light},
      {LoadingKind::Working, 0.5, false, light_path_point(0.1 * quarter), tile},
      {LoadingKind::Working, 0.5, false, light_path_point(2.1 * quarter), light},
      {LoadingKind::Working, 0.0, true, light_path_point(0.1 * quarter), tile},
      // Eyes: open at t 0.2, nearly shut at 0.41 (the face shows through).
      {LoadingKind::Person, 0.2, false, {40, 41}, tile},
      {LoadingKind::Person, 0.41, false, {40, 41}, white},
      {LoadingKind::Person, 0.41, true, {40, 41}, tile},
      // The nod lifts the face by 7 at t 0.5: its lower edge leaves (50,60).
      {LoadingKind::Answer, 0.0, false, {50, 60}, white},
      {LoadingKind::Answer, 0.5, false, {50, 60}, tile},
  };
  for (const Case& c : cases) {
    // The image is 200 wide for a grid of 100, so grid points are doubled when the pixel is read
    // below. It starts transparent, so a point the mark leaves unpainted matches none of the
    // expected colours.
    QImage image(200, 200, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint_mark(painter, QRectF(0, 0, 200, 200), c.kind, c.t, c.still);
    // The painter has to be finished before the image is read.
    painter.end();
    const QColor got = image.pixelColor((c.at * 2).toPoint());
    EXPECT_EQ(got.name().toStdString(), c.expected.name().toStdString())
        << static_cast<int>(c.kind) << " t=" << c.t << " still=" << c.still << " at " << c.at.x() << "," << c.at.y();
  }
}

TEST(Translations, EveryUiTextHasAFinishedThaiAndLaoForm) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString extracted = temp.filePath(QStringLiteral("texts.ts"));
  const QString root = QStringLiteral(NIVOR_SOURCE_DIR);
  // The texts are collected afresh from the sources, gallery included, so a text added without a
  // translation is noticed even if nobody updated the .ts files.
  const auto error = extract_texts(QStringLiteral(NIVOR_LUPDATE), {root + "/src/ui", root + "/tests/ui/gallery"}, extracted);
  ASSERT_FALSE(error) << error->toStdString();
  // The files the build compiles into the library, and every file that the
  // translations folder holds must be among them.
  const QStringList compiled = QStringLiteral(NIVOR_UI_TS_FILES).split(u',', Qt::SkipEmptyParts);
  const QDir i18n(root + QStringLiteral("/src/ui/i18n"));
  // A translation file lying in the folder but left out of the build would look finished and never
  // be shown.
  for (const QString& name : i18n.entryList({QStringLiteral("*.ts")})) {
    EXPECT_TRUE(compiled.contains(i18n.filePath(name))) << name.toStdString() << " is not in NIVOR_UI_TS_FILES";
  }
  for (const char* code : {"th", "lo"}) {
    const QString language = QString::fromLatin1(code);
    QStringList files;
    for (const QString& path : compiled) {
      // The language is taken from the end of the file name, _th.ts or _lo.ts. A file named
      // otherwise is checked for neither language.
      if (path.endsWith(QStringLiteral("_") + language + QStringLiteral(".ts"))) files << path;
    }
    for (const testing::TranslationGap& gap : translation_gaps(extracted, files, language)) {
      ADD_FAILURE() << language.toStdString() << " " << gap.why.toStdString() << ": " << gap.context.toStdString()
                    << " \"" << gap.source.toStdString() << "\"";
    }
  }
}

// The gallery's fixtures borrow screen texts with qsTranslate: a wrong
// context would show English in the Thai and Lao pictures.
TEST(Translations, GalleryFixturesBorrowTextsUnderTheirOwnContext) {
  const QString root = QStringLiteral(NIVOR_SOURCE_DIR) + QStringLiteral("/tests/ui/gallery");
  QDirIterator files(root, {QStringLiteral("*.cpp")}, QDir::Files);
  // Finds calls inside C++ string literals, where the quotes are written with a backslash. The
  // text may not hold a backslash itself, so one with an escape in it is not matched.
  static const QRegularExpression borrowed(QStringLiteral(R"re(qsTranslate\(\\"(\w+)\\", \\"([^\\]+)\\"\))re"));
  int checked = 0;
  while (files.hasNext()) {
    QFile file(files.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    auto matches = borrowed.globalMatch(QString::fromUtf8(file.readAll()));
    while (matches.hasNext()) {
      const QRegularExpressionMatch m = matches.next();
      // The gallery's own texts are not borrowed from a screen; the test before this one covers
      // them.
      if (m.captured(1) == QLatin1String("Gallery")) continue;
      const QByteArray context = m.captured(1).toUtf8();
      const QByteArray source = m.captured(2).toUtf8();
      ++checked;
      for (const AppLanguage language : {AppLanguage::Th, AppLanguage::Lo}) {
        // translate_to() gives an unknown pair back in English, so a result equal to the source
        // means that the context is wrong or the translation is missing.
        EXPECT_NE(translate_to(language, context.constData(), source.constData()).toStdString(),
                  source.toStdString())
            << file.fileName().mid(root.size()).toStdString() << ": " << context.constData() << " / "
            << source.constData();
      }
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(Translations, CheckFindsAbsentUnfinishedAndEmptyTexts) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  // Writes a file below the temporary folder; its parent folder must exist, hence the mkpath
  // before the first call.
  const auto write = [&](const QString& name, const QByteArray& text) {
    QFile file(temp.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  QDir(temp.path()).mkpath(QStringLiteral("src"));
  // Five texts, one for each outcome: Alpha is done, Beta unfinished, Gamma absent from the
  // translations, Delta empty, and the counted one done with plural forms.
  write(QStringLiteral("src/Card.qml"),
        "import QtQuick\nText { text: qsTr(\"Alpha\") + qsTr(\"Beta\") + qsTr(\"Gamma\") + "
        "qsTr(\"%n day(s)\", \"\", 2) + qsTr(\"Delta\") }\n");
  // Thai has a single plural form, so one numerusform is complete and "%n day(s)" must not be
  // reported.
  write(QStringLiteral("card_th.ts"),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"th\">\n"
        "<context><name>Card</name>\n"
        "<message><source>Alpha</source><translation>อัลฟา</translation></message>\n"
        "<message><source>Beta</source><translation type=\"unfinished\">เบตา</translation></message>\n"
        "<message><source>Delta</source><translation></translation></message>\n"
        "<message numerus=\"yes\"><source>%n day(s)</source><translation><numerusform>%n วัน</numerusform>"
        "</translation></message>\n"
        "</context>\n</TS>\n");
  const QString extracted = temp.filePath(QStringLiteral("texts.ts"));
  const auto error = extract_texts(QStringLiteral(NIVOR_LUPDATE), {temp.filePath(QStringLiteral("src"))}, extracted);
  ASSERT_FALSE(error) << error->toStdString();
  QStringList found;
  for (const auto& gap : translation_gaps(extracted, {temp.filePath(QStringLiteral("card_th.ts"))}, "th")) {
    found << gap.source + QStringLiteral(":") + gap.why;
  }
  // Sorted so that the comparison does not depend on the order in which the gaps are found.
  found.sort();
  EXPECT_EQ(found, (QStringList{"Beta:unfinished", "Delta:empty", "Gamma:absent"}));
}

}  // namespace
}  // namespace nivor::ui

#include "look_test.moc"
