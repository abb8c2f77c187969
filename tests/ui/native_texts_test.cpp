/*
 * Checks the keyed texts that NativeTexts runs through a translate function and sends as one map
 * in a "set" call. The first test holds keys, order and English wording to the table below, the
 * second counts the calls as the language changes, and the third reads the Thai and Lao
 * translation files themselves. A new text therefore needs a row in the table, both counts of 31
 * raised and a finished form in each file.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

#include "fakes.h"
#include "native_texts.h"

namespace nivor::ui {
namespace {

using testing::FakeChannels;

const QString kTexts = QStringLiteral("nivor/texts");

// The executable's order; its first seven keys are the ones it draws.
const std::pair<const char*, const char*> kEnglish[] = {
    {"openNivor", "Open Nivor"},
    {"quitNivor", "Quit Nivor"},
    {"stopSharing", "Stop sharing"},
    {"sendFiles", "Send files\u2026"},
    {"shareClipboard", "Share the clipboard"},
    {"filePanelPrompt", "Send"},
    {"filePanelMessage", "Choose files to send, up to 5 at a time"},
    {"sharingNow", "Sharing the screen. Tap to go back and stop"},
    {"waitingForRequest", "Waiting for someone to ask to join this device"},
    {"remotingNow", "Remoting another device"},
    {"shareLinkChooser", "Send the Nivor link"},
    {"shareQrChooser", "Send the Nivor QR"},
    {"channelSharing", "Screen sharing status"},
    {"channelRequests", "Requests to join"},
    {"channelEnded", "Screen sharing ended"},
    {"channelAway", "Remote session about to drop"},
    {"channelEntries", "Entries into your devices"},
    {"requestTitle", "Someone wants to join this device"},
    {"requestText", "{name} wants to join. Tap to approve or decline"},
    {"filesTitle", "Someone wants to send you files"},
    {"filesText", "{name} wants to send files ({count}). Tap to accept or decline"},
    {"stoppedTitle", "Screen sharing stopped"},
    {"stoppedText", "Tap to go back to Nivor"},
    {"broadcastStartFromApp", "Open Nivor and tap \"Share this screen\" to start sharing"},
    {"broadcastFailed", "Screen sharing stopped. Try sharing again from Nivor"},
    {"broadcastPeerLeft", "The other side left. Screen sharing ended"},
    {"broadcastPeerAway", "The other side was away from Nivor too long. Screen sharing ended"},
    {"broadcastStopped", "Screen sharing stopped"},
    {"photoPanelPrompt", "Choose"},
    {"photoPanelMessage", "Choose a profile photo"},
    {"photoPanelFilter", "Pictures"},
};

QString english(const char*, const char* source) { return QString::fromUtf8(source); }
// Puts the context and the source into the result, so that a test sees what reached the translate
// function: "Open Nivor" gives "th[NativeTexts]:Open Nivor".
QString thai(const char* context, const char* source) {
  return QStringLiteral("th[%1]:%2").arg(QString::fromLatin1(context), QString::fromUtf8(source));
}

TEST(NativeTexts, AreTheEnglishTextsInTheExecutablesOrder) {
  const auto texts = NativeTexts::of(english);
  // Stops the test on a wrong count, since the loop uses the same index for the 31 rows of
  // kEnglish and would read past them.
  ASSERT_EQ(texts.size(), 31);
  for (qsizetype i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i].first, QString::fromLatin1(kEnglish[i].first)) << i;
    EXPECT_EQ(texts[i].second, QString::fromUtf8(kEnglish[i].second)) << kEnglish[i].first;
  }
  // An empty translation falls back to English.
  EXPECT_EQ(NativeTexts::of([](const char*, const char*) { return QString(); }), texts);
}

TEST(NativeTexts, AreSentOncePerLanguageChange) {
  FakeChannels channels;
  NativeTexts native(channels);
  const auto sent = [&] { return channels.arguments_of(kTexts, QStringLiteral("set")); };

  native.language_changed(QStringLiteral("en"), english);
  native.language_changed(QStringLiteral("en"), english);
  ASSERT_EQ(sent().size(), 1);
  QVariantMap map = sent().back().toMap();
  // A map keeps one value per key, so 31 entries also mean that no key comes twice.
  EXPECT_EQ(map.size(), 31);
  EXPECT_EQ(map.value(QStringLiteral("openNivor")), QStringLiteral("Open Nivor"));
  EXPECT_EQ(map.value(QStringLiteral("sendFiles")), QStringLiteral("Send files\u2026"));

  native.language_changed(QStringLiteral("th"), thai);
  native.language_changed(QStringLiteral("th"), thai);
  ASSERT_EQ(sent().size(), 2);
  EXPECT_EQ(sent().back().toMap().value(QStringLiteral("openNivor")), QStringLiteral("th[NativeTexts]:Open Nivor"));

  // English was sent before, but Thai came in between: the comparison is with the last language,
  // not with all that were sent. The calls en, en, th, th, en send three maps.
  native.language_changed(QStringLiteral("en"), english);
  ASSERT_EQ(sent().size(), 3);
  EXPECT_EQ(sent().back().toMap(), map);

  // No handler, or a failure, on the other side: nothing more happens.
  EXPECT_TRUE(channels.answer(kTexts, QStringLiteral("set"), NotImplemented{}));
  EXPECT_TRUE(channels.answer(kTexts, QStringLiteral("set"), ChannelError{QStringLiteral("e"), {}, {}}));
  EXPECT_TRUE(channels.answer(kTexts, QStringLiteral("set"), QVariant()));
}

// Every native text has its finished Thai and Lao form.
TEST(NativeTexts, HaveThaiAndLaoForms) {
  for (const char* language : {"th", "lo"}) {
    QFile file(QStringLiteral(NIVOR_UI_I18N_DIR "/services_%1.ts").arg(QString::fromLatin1(language)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    QXmlStreamReader xml(&file);
    // Both carry over from one element to the next: a context's name comes before its messages,
    // and a message's source before its translation.
    QString context;
    QString source;
    QHash<QString, QString> translated;
    while (!xml.atEnd()) {
      if (xml.readNext() != QXmlStreamReader::StartElement) continue;
      if (xml.name() == QLatin1String("name")) {
        context = xml.readElementText();
      } else if (xml.name() == QLatin1String("source")) {
        source = xml.readElementText();
      } else if (xml.name() == QLatin1String("translation") && context == QLatin1String(kNativeTextsContext)) {
        // A type attribute marks a translation as unfinished or no longer used, so one without it
        // counts as finished. It has to be read first, because readElementText moves the reader on
        // to the closing tag.
        const bool finished = xml.attributes().value(QLatin1String("type")).isEmpty();
        const QString text = xml.readElementText();
        // Keyed by the English text, so equal sources share one form: stoppedTitle and
        // broadcastStopped are both "Screen sharing stopped".
        if (finished && !text.trimmed().isEmpty()) translated.insert(source, text);
      }
    }
    // atEnd is also true after a parse error, which would otherwise show up as missing
    // translations.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    for (const NativeTextSource& text : NativeTexts::sources()) {
      const QString form = translated.value(QString::fromUtf8(text.english));
      EXPECT_FALSE(form.isEmpty()) << language << ": " << text.key;
      // Placeholders stay as written.
      for (const char* placeholder : {"{name}", "{count}"}) {
        // The two sides have to agree, so a placeholder that was added fails like one that was
        // lost.
        EXPECT_EQ(QString::fromUtf8(text.english).contains(QLatin1String(placeholder)),
                  form.contains(QLatin1String(placeholder)))
            << language << ": " << text.key;
      }
    }
  }
}

}  // namespace
}  // namespace nivor::ui
