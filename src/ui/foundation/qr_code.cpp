/*
 * Encodes a text into a grid of modules when it changes and paints that grid from memory on each
 * repaint. A side of 0 stands for no code, and the item is then a plain white square.
 */
#include "qr_code.h"

#include <QPainter>
#include <qrcodegen.hpp>

#include <cmath>

namespace nivor::ui {

QrModules qr_modules(const QString& text) {
  QrModules modules;
  try {
    const QByteArray bytes = text.toUtf8();
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    const qrcodegen::QrCode code = qrcodegen::QrCode::encodeBinary(data, qrcodegen::QrCode::Ecc::MEDIUM);
    modules.side = code.getSize();
    modules.dark.resize(std::size_t(modules.side) * std::size_t(modules.side));
    for (int y = 0; y < modules.side; ++y) {
      for (int x = 0; x < modules.side; ++x) modules.dark[std::size_t(y * modules.side + x)] = code.getModule(x, y);
    }
  } catch (const qrcodegen::data_too_long&) {
    // Drops anything half filled, so that side and `dark` always agree.
    modules = {};
  }
  return modules;
}

QrCode::QrCode(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void QrCode::set_text(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // Empty text is kept from the encoder, which would make a valid code with no content.
  modules_ = text_.isEmpty() ? QrModules{} : qr_modules(text_);
  emit text_changed();
  update();
}

void QrCode::paint(QPainter* painter) {
  const QRectF box = boundingRect();
  const qreal side = std::min(box.width(), box.height());
  const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  painter->fillRect(square, Qt::white);
  if (modules_.side == 0) return;
  const int total = modules_.side + 2 * kQrQuietModules;
  // Whole pixels a module keep the edges sharp for scanners; the rest of
  // the square is quiet zone.
  const qreal module = std::max<qreal>(1.0, std::floor(side / total));
  // With a side of 200 and 25 modules, total is 33 and a module 6 pixels; the code takes 150 and
  // starts 25 in. Rounding keeps the start on a whole coordinate, as a half pixel would undo the
  // even modules.
  const qreal origin_x = std::round(square.center().x() - module * modules_.side / 2);
  const qreal origin_y = std::round(square.center().y() - module * modules_.side / 2);
  painter->setRenderHint(QPainter::Antialiasing, false);
  for (int y = 0; y < modules_.side; ++y) {
    for (int x = 0; x < modules_.side; ++x) {
      if (modules_.dark[std::size_t(y * modules_.side + x)]) {
        painter->fillRect(QRectF(origin_x + x * module, origin_y + y * module, module, module), Qt::black);
      }
    }
  }
}

}  // namespace nivor::ui
