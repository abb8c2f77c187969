/*
 * Holds the table of native texts and sends it, translated, to the executable whenever the
 * language changes. The table keeps the English sources, marked for the translation tools but not
 * translated there, so the same entries serve each language. of() looks them up at the time of the
 * call, and language_changed() sends the outcome as one map of key to text and remembers the
 * locale.
 */
#include "native_texts.h"

#include <QtGlobal>

#include <array>

namespace nivor::ui {

namespace {

const QString kTextsChannel = QStringLiteral("nivor/texts");

// The executable reads the first seven; it keeps the rest.
constexpr std::array<NativeTextSource, 31> kNativeTextSources{{
    {"openNivor", QT_TRANSLATE_NOOP("NativeTexts", "Open Nivor")},
    {"quitNivor", QT_TRANSLATE_NOOP("NativeTexts", "Quit Nivor")},
    {"stopSharing", QT_TRANSLATE_NOOP("NativeTexts", "Stop sharing")},
    {"sendFiles", QT_TRANSLATE_NOOP("NativeTexts", "Send files…")},
    {"shareClipboard", QT_TRANSLATE_NOOP("NativeTexts", "Share the clipboard")},
    {"filePanelPrompt", QT_TRANSLATE_NOOP("NativeTexts", "Send")},
    {"filePanelMessage", QT_TRANSLATE_NOOP("NativeTexts", "Choose files to send, up to 5 at a time")},
    {"sharingNow", QT_TRANSLATE_NOOP("NativeTexts", "Sharing the screen. Tap to go back and stop")},
    {"waitingForRequest", QT_TRANSLATE_NOOP("NativeTexts", "Waiting for someone to ask to join this device")},
    {"remotingNow", QT_TRANSLATE_NOOP("NativeTexts", "Remoting another device")},
    {"shareLinkChooser", QT_TRANSLATE_NOOP("NativeTexts", "Send the Nivor link")},
    {"shareQrChooser", QT_TRANSLATE_NOOP("NativeTexts", "Send the Nivor QR")},
    {"channelSharing", QT_TRANSLATE_NOOP("NativeTexts", "Screen sharing status")},
    {"channelRequests", QT_TRANSLATE_NOOP("NativeTexts", "Requests to join")},
    {"channelEnded", QT_TRANSLATE_NOOP("NativeTexts", "Screen sharing ended")},
    {"channelAway", QT_TRANSLATE_NOOP("NativeTexts", "Remote session about to drop")},
    {"channelEntries", QT_TRANSLATE_NOOP("NativeTexts", "Entries into your devices")},
    {"requestTitle", QT_TRANSLATE_NOOP("NativeTexts", "Someone wants to join this device")},
    {"requestText", QT_TRANSLATE_NOOP("NativeTexts", "{name} wants to join. Tap to approve or decline")},
    {"filesTitle", QT_TRANSLATE_NOOP("NativeTexts", "Someone wants to send you files")},
    {"filesText", QT_TRANSLATE_NOOP("NativeTexts", "{name} wants to send files ({count}). Tap to accept or decline")},
    {"stoppedTitle", QT_TRANSLATE_NOOP("NativeTexts", "Screen sharing stopped")},
    {"stoppedText", QT_TRANSLATE_NOOP("NativeTexts", "Tap to go back to Nivor")},
    {"broadcastStartFromApp",
     QT_TRANSLATE_NOOP("NativeTexts", "Open Nivor and tap \"Share this screen\" to start sharing")},
    {"broadcastFailed", QT_TRANSLATE_NOOP("NativeTexts", "Screen sharing stopped. Try sharing again from Nivor")},
    {"broadcastPeerLeft", QT_TRANSLATE_NOOP("NativeTexts", "The other side left. Screen sharing ended")},
    {"broadcastPeerAway",
     QT_TRANSLATE_NOOP("NativeTexts", "The other side was away from Nivor too long. Screen sharing ended")},
    {"broadcastStopped", QT_TRANSLATE_NOOP("NativeTexts", "Screen sharing stopped")},
    {"photoPanelPrompt", QT_TRANSLATE_NOOP("NativeTexts", "Choose")},
    {"photoPanelMessage", QT_TRANSLATE_NOOP("NativeTexts", "Choose a profile photo")},
    {"photoPanelFilter", QT_TRANSLATE_NOOP("NativeTexts", "Pictures")},
}};

}  // namespace

// A view of the constant table, valid for the whole run.
std::span<const NativeTextSource> NativeTexts::sources() { return kNativeTextSources; }

// Gives one pair for each table entry, in table order, and never an empty text for an entry with
// an English source.
QList<std::pair<QString, QString>> NativeTexts::of(const Translate& translate) {
  QList<std::pair<QString, QString>> texts;
  texts.reserve(static_cast<qsizetype>(kNativeTextSources.size()));
  for (const NativeTextSource& source : kNativeTextSources) {
    // The lookup context must equal the one written in the table's macros, or the translations
    // filed under it are not found. An empty `translate` is allowed and gives the English texts.
    QString text = translate ? translate(kNativeTextsContext, source.english) : QString();
    if (text.isEmpty()) text = QString::fromUtf8(source.english);
    // Keys are plain ASCII, but the English texts are not (the ellipsis in "Send files…"), hence
    // UTF-8 above and Latin-1 here.
    texts.push_back({QString::fromLatin1(source.key), std::move(text)});
  }
  return texts;
}

void NativeTexts::language_changed(const QString& locale, const Translate& translate) {
  // Nothing is stored before the first call, so that one always sends, even for an empty locale.
  // Going from "en" to "de" and back sends three times, as only the last locale is kept.
  if (sent_locale_ == locale) return;
  // Set before the answer comes, so a repeated call with this locale sends nothing more, whatever
  // the reply.
  sent_locale_ = locale;
  QVariantMap map;
  // The map sorts by key, so the table's order does not survive here; the receiver has to go by
  // the keys.
  for (auto& [key, text] : of(translate)) map.insert(key, text);
  // The reply handler captures nothing, so it may run after this object is gone.
  channels_.call(kTextsChannel, QStringLiteral("set"), map, [](const ChannelReply& reply) {
    // The executable keeps its English texts; a missing handler is normal.
    if (const auto* error = std::get_if<ChannelError>(&reply)) {
      qWarning("sending the native texts failed with %s: %s", qPrintable(error->code), qPrintable(error->message));
    }
  });
}

}  // namespace nivor::ui
