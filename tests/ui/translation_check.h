#pragma once

// The check that every text of the UI has a finished Thai and Lao form:
// lupdate lists the texts the sources hold, and each must be in the
// committed translation files of both languages.

#include <QString>
#include <QStringList>

#include <optional>

namespace nivor::ui::testing {

struct TranslationGap {
  QString file_language;  // "th", "lo"
  QString context;
  QString source;
  QString why;  // "absent", "unfinished", "empty"
};

// lupdate may not take longer than this over the UI's sources.
inline constexpr int kLupdateTimeoutMs = 120'000;

// Runs `lupdate` over `sources` (folders or files) into `ts_out`; the error
// text when it fails or times out.
std::optional<QString> extract_texts(const QString& lupdate, const QStringList& sources, const QString& ts_out);

// The texts of `extracted` without a finished translation in any of
// `translated` (files of one language, `language`).
QList<TranslationGap> translation_gaps(const QString& extracted, const QStringList& translated,
                                       const QString& language);

}  // namespace nivor::ui::testing
