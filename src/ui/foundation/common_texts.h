#pragma once

// Texts the quick-share, account and home screens share: the sentence for
// every share failure, the words for a peer's device kind, the cleaning of a
// typed name, the share code and running-time formats, and the QML
// singleton `CommonTexts` that gives them to the screens.

#include <QObject>
#include <QString>
#include <QtQmlIntegration>

#include "language.h"
#include "nivor/bridge/entry/values.h"

namespace nivor::ui {

using nivor::bridge::ShareFailure;

// The English sentence (the translation source) for `failure`.
const char* failure_source(ShareFailure failure);
// The sentence in the language the UI shows now.
QString failure_text(ShareFailure failure);
// The sentence in `language`, whatever the UI shows.
QString failure_text_in(AppLanguage language, ShareFailure failure);

// The two device-kind words peers exchange; they are the same in every
// language.
inline constexpr const char16_t* kComputerKind = u"คอมพิวเตอร์";
inline constexpr const char16_t* kPhoneKind = u"มือถือหรือแท็บเล็ต";
// "Computer" / "Phone or tablet" in the shown language; any other kind text
// comes back unchanged.
QString device_kind_text(const QString& kind);

// Longest name a person may give, in characters (code points).
inline constexpr int kNameMaxChars = 64;
// A typed name as it may be used: control characters and the bidi embedding,
// override and isolate characters removed (they would let a name reorder
// the text around it), white space trimmed at both ends, at most
// kNameMaxChars characters. Empty when nothing is left.
QString clean_name(const QString& typed);

// 12 characters in groups of 4, 9 in groups of 3; anything else unchanged.
QString format_share_code(const QString& code);
// m:ss below an hour, h:mm:ss from an hour; negative counts as 0.
QString format_duration(qint64 seconds);
// The non-blank parts joined by " · ".
QString joined_name(const QStringList& parts);

class CommonTexts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit CommonTexts(QObject* parent = nullptr) : QObject(parent) {}

  // `failure` is the ShareFailure's index; an index outside the enumeration
  // reads as unexpected.
  Q_INVOKABLE QString failureText(int failure) const;
  Q_INVOKABLE QString deviceKindText(const QString& kind) const { return device_kind_text(kind); }
  Q_INVOKABLE QString cleanName(const QString& typed) const { return clean_name(typed); }
  Q_INVOKABLE QString formatShareCode(const QString& code) const { return format_share_code(code); }
  Q_INVOKABLE QString formatDuration(double seconds) const { return format_duration(qint64(seconds)); }
  Q_INVOKABLE QString joinedName(const QStringList& parts) const { return joined_name(parts); }
  // "direct", "quicRelay", "wssRelay", "unknown"; empty for anything else.
  Q_INVOKABLE QString pathText(const QString& path) const;
  // Puts `text` on the system clipboard as plain text.
  Q_INVOKABLE void copyText(const QString& text) const;
};

}  // namespace nivor::ui
