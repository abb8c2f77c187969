/*
 * Turns share failures, device kinds, connection paths, names, codes and durations into the text
 * the screens show. A failure becomes an index into one table of English sentences, and the
 * sentence found there is the key for translation, into the shown language or into a given one.
 * Nothing here keeps changing state between calls, so they can come in any order.
 */
#include "common_texts.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include <array>

namespace nivor::ui {

namespace {

// Must equal the context written in the table's macros; otherwise the look-up finds no translation
// and the English sentence is shown.
constexpr const char* kContext = "CommonTexts";

// In the order of the enumeration.
constexpr std::array<const char*, 23> kFailureSources = {
    QT_TRANSLATE_NOOP("CommonTexts", "This link or code doesn't work. Ask the other device for a new one."),
    QT_TRANSLATE_NOOP("CommonTexts", "This device has another request. Try again."),
    QT_TRANSLATE_NOOP("CommonTexts", "Sign in first"),
    QT_TRANSLATE_NOOP("CommonTexts", "Too many tries. Wait a moment and try again."),
    QT_TRANSLATE_NOOP("CommonTexts", "Update the app first"),
    QT_TRANSLATE_NOOP("CommonTexts", "The sharer declined the request"),
    QT_TRANSLATE_NOOP("CommonTexts", "The other side left"),
    QT_TRANSLATE_NOOP("CommonTexts", "Couldn't connect. Check the internet and try again."),
    QT_TRANSLATE_NOOP("CommonTexts", "The link or code isn't valid"),
    QT_TRANSLATE_NOOP("CommonTexts", "This link and code were cancelled. You can make new ones."),
    QT_TRANSLATE_NOOP("CommonTexts", "The other side couldn't see the picture, so sharing stopped"),
    QT_TRANSLATE_NOOP("CommonTexts", "Cancelled"),
    QT_TRANSLATE_NOOP("CommonTexts", "Couldn't reach the server. Check the internet and try again."),
    QT_TRANSLATE_NOOP("CommonTexts", "Something went wrong. Try again."),
    QT_TRANSLATE_NOOP("CommonTexts", "The other side was away from Nivor too long, so the connection ended"),
    QT_TRANSLATE_NOOP("CommonTexts", "The remote session dropped because you were away from Nivor too long"),
    QT_TRANSLATE_NOOP("CommonTexts",
                      "Nivor could not capture this screen, so sharing stopped. Share again; if it keeps happening, "
                      "restart this computer"),
    QT_TRANSLATE_NOOP("CommonTexts",
                      "The other side could not capture its screen, so the connection ended. Ask again"),
    QT_TRANSLATE_NOOP("CommonTexts", "This device ended the connection to install a Nivor update"),
    QT_TRANSLATE_NOOP("CommonTexts",
                      "The other device is installing a Nivor update and opens Nivor again by itself. Once it shows "
                      "as online in My devices, connect again"),
    QT_TRANSLATE_NOOP("CommonTexts", "Wrong password"),
    QT_TRANSLATE_NOOP("CommonTexts", "Too many wrong tries. Try again later."),
    QT_TRANSLATE_NOOP("CommonTexts", "Someone of this account said this entry was not them, so it was ended."),
};
// Checks only the number of sentences. Two in the wrong order still compile and show the wrong
// text, so a new enumeration value needs its sentence at the same position.
static_assert(kFailureSources.size() == std::size_t(nivor::bridge::EnumInfo<ShareFailure>::count));

bool removed_from_names(char32_t c) {
  // Bidi embeddings and overrides (U+202A..U+202E) and isolates
  // (U+2066..U+2069).
  if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return true;
  // Tabs and line breaks are in this category too, so they vanish instead of becoming spaces: "a",
  // tab, "b" gives "ab".
  return QChar::category(c) == QChar::Other_Control;
}

}  // namespace

const char* failure_source(ShareFailure failure) {
  const auto index = std::size_t(failure);
  // An index past the table gets the sentence for unexpected, so the array is not read out of
  // bounds.
  return index < kFailureSources.size() ? kFailureSources[index] : kFailureSources[std::size_t(ShareFailure::unexpected)];
}

QString failure_text(ShareFailure failure) { return QCoreApplication::translate(kContext, failure_source(failure)); }

QString failure_text_in(AppLanguage language, ShareFailure failure) {
  return translate_to(language, kContext, failure_source(failure));
}

// The words are compared exactly: a kind with even one extra space comes back as it was,
// untranslated.
QString device_kind_text(const QString& kind) {
  if (kind == QStringView(kComputerKind)) return QCoreApplication::translate("CommonTexts", "Computer");
  if (kind == QStringView(kPhoneKind)) return QCoreApplication::translate("CommonTexts", "Phone or tablet");
  return kind;
}

QString clean_name(const QString& typed) {
  QString kept;
  kept.reserve(typed.size());
  // Goes by code points, so a character that takes two QChars in UTF-16 is tested whole and its
  // halves are not split.
  for (const char32_t c : typed.toUcs4()) {
    if (removed_from_names(c)) continue;
    if (QChar::requiresSurrogates(c)) {
      kept.append(QChar(QChar::highSurrogate(c)));
      kept.append(QChar(QChar::lowSurrogate(c)));
    } else {
      kept.append(QChar(c));
    }
  }
  kept = kept.trimmed();
  const QList<uint> chars = kept.toUcs4();
  if (chars.size() <= kNameMaxChars) return kept;
  // The cut can leave a space at the end, hence the second trim: 63 letters, a space and a letter
  // are 65 characters, cut to 64 and trimmed to 63.
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), kNameMaxChars).trimmed();
}

QString format_share_code(const QString& code) {
  int group = 0;
  if (code.size() == 12) group = 4;
  if (code.size() == 9) group = 3;
  if (group == 0) return code;
  // "123456789" gives "123 456 789". Spaces count towards the length, so that result, now 11
  // characters, passes through unchanged.
  QStringList parts;
  for (int i = 0; i < code.size(); i += group) parts << code.mid(i, group);
  return parts.join(u' ');
}

QString format_duration(qint64 seconds) {
  if (seconds < 0) seconds = 0;
  const qint64 hours = seconds / 3600;
  // The remainder drops whole hours: 3725 seconds are 62 minutes, so 2 here, and with 1 hour and 5
  // seconds the text is "1:02:05".
  const qint64 minutes = seconds / 60 % 60;
  const qint64 secs = seconds % 60;
  if (hours == 0) return QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QChar(u'0'));
  return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QChar(u'0')).arg(secs, 2, 10, QChar(u'0'));
}

QString joined_name(const QStringList& parts) {
  QStringList kept;
  for (const QString& part : parts) {
    // Trimming serves only the test; a part that is kept joins with its own outer spaces.
    if (!part.trimmed().isEmpty()) kept << part;
  }
  return kept.join(QStringLiteral(" · "));
}

QString CommonTexts::failureText(int failure) const {
  // Checked while still an int, since QML can pass any number, before the cast to the enumeration.
  if (failure < 0 || failure >= nivor::bridge::EnumInfo<ShareFailure>::count) failure = int(ShareFailure::unexpected);
  return failure_text(ShareFailure(failure));
}

QString CommonTexts::pathText(const QString& path) const {
  if (path == QLatin1String("direct")) return QCoreApplication::translate("CommonTexts", "Direct");
  // An unknown path reads the same as a relayed one, not as empty text.
  if (path == QLatin1String("quicRelay") || path == QLatin1String("unknown")) {
    return QCoreApplication::translate("CommonTexts", "Through the server");
  }
  if (path == QLatin1String("wssRelay")) return QCoreApplication::translate("CommonTexts", "Through the server (fallback mode)");
  return {};
}

void CommonTexts::copyText(const QString& text) const {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text, QClipboard::Clipboard);
}

}  // namespace nivor::ui
