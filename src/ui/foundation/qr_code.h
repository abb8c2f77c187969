#pragma once

// `QrCode { text }`: the text as a QR code, dark modules on white inside a
// quiet zone, so that a scanner reads it on a dark theme too.

#include <QQuickPaintedItem>
#include <QString>
#include <QtQmlIntegration>

#include <vector>

namespace nivor::ui {

// White modules around the code; scanners need 4.
inline constexpr int kQrQuietModules = 4;

// The code's modules (row-major, true = dark) and its side; side 0 when the
// text does not fit in a QR code.
struct QrModules {
  int side = 0;
  std::vector<bool> dark;
};
QrModules qr_modules(const QString& text);

class QrCode : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE set_text NOTIFY text_changed)

 public:
  explicit QrCode(QQuickItem* parent = nullptr);

  QString text() const { return text_; }
  void set_text(const QString& text);

  void paint(QPainter* painter) override;

 signals:
  void text_changed();

 private:
  QString text_;
  QrModules modules_;
};

}  // namespace nivor::ui
