/*
 * Reduces text to its ASCII digits, up to a limit, and applies that rule whenever the validator
 * sees the entry.
 */
#include "code_input.h"

namespace nivor::ui {

QString keep_code_digits(const QString& text, int limit) {
  QString digits;
  for (const QChar c : text) {
    if (digits.size() >= limit) break;
    // ASCII digits only: other scripts' digits are not code digits.
    if (c >= u'0' && c <= u'9') digits.append(c);
  }
  return digits;
}

QValidator::State CodeValidator::validate(QString& input, int& position) const {
  const QString kept = keep_code_digits(input);
  if (kept != input) {
    input = kept;
    position = static_cast<int>(kept.size());
  }
  // Acceptable even when empty or partial, so acceptance does not mean the code is complete.
  return Acceptable;
}

void CodeValidator::fixup(QString& input) const { input = keep_code_digits(input); }

}  // namespace nivor::ui
