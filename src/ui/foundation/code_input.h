#pragma once

// The text rule of the six-digit code entry.

#include <QValidator>
#include <QtQmlIntegration>

namespace nivor::ui {

inline constexpr int kCodeDigits = 6;

// The digits of `text` in order, the rest dropped, cut after `limit`:
// "123 456" -> "123456", "1234567" -> "123456", "1a2" -> "12".
QString keep_code_digits(const QString& text, int limit = kCodeDigits);

// Rewrites what is typed or pasted into keep_code_digits of it.
class CodeValidator : public QValidator {
  Q_OBJECT
  QML_ELEMENT

 public:
  using QValidator::QValidator;
  State validate(QString& input, int& position) const override;
  void fixup(QString& input) const override;
};

}  // namespace nivor::ui
