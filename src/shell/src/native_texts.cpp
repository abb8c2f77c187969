/*
 * Holds the texts shown by native parts of the shell, with English built in. A "set" call goes
 * through text_map, which checks the whole map before merge touches the table, so a bad call
 * changes nothing.
 */
#include "nivor/shell/native_texts.h"

#include <QVariantMap>

namespace nivor::shell {

NativeTexts::NativeTexts()
    : texts_{
          {QStringLiteral("openNivor"), QStringLiteral("Open Nivor")},
          {QStringLiteral("quitNivor"), QStringLiteral("Quit Nivor")},
          {QStringLiteral("stopSharing"), QStringLiteral("Stop sharing")},
          {QStringLiteral("sendFiles"), QStringLiteral("Send files\u2026")},
          {QStringLiteral("shareClipboard"), QStringLiteral("Share the clipboard")},
          {QStringLiteral("filePanelPrompt"), QStringLiteral("Send")},
          {QStringLiteral("filePanelMessage"), QStringLiteral("Choose files to send, up to 5 at a time")},
          {QStringLiteral("photoPanelPrompt"), QStringLiteral("Choose")},
          {QStringLiteral("photoPanelMessage"), QStringLiteral("Choose a profile photo")},
          {QStringLiteral("photoPanelFilter"), QStringLiteral("Pictures")},
      } {}

// An unknown key comes back as its own text, so a missing entry shows up as the key rather than as
// a blank.
QString NativeTexts::get(const QString& key) const { return texts_.value(key, key); }

// Keys absent from the given map keep their present text, so a partial translation leaves English
// for the rest.
void NativeTexts::merge(const QHash<QString, QString>& texts) {
  for (auto it = texts.cbegin(); it != texts.cend(); ++it) texts_.insert(it.key(), it.value());
}

std::optional<QHash<QString, QString>> text_map(const QVariant& value) {
  if (value.metaType().id() != QMetaType::QVariantMap) return std::nullopt;
  QHash<QString, QString> out;
  const QVariantMap map = value.toMap();
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    // One value that is not a string rejects the whole map; converting it would hide a caller's
    // mistake.
    if (it.value().metaType().id() != QMetaType::QString) return std::nullopt;
    out.insert(it.key(), it.value().toString());
  }
  return out;
}

void NativeTexts::handle(const QString& method, const QVariant& arguments, Responder responder) {
  auto texts = method == QLatin1String("set") ? text_map(arguments) : std::nullopt;
  if (!texts) {
    responder.not_implemented();
    return;
  }
  merge(*texts);
  responder.value();
}

}  // namespace nivor::shell
