/*
 * Decodes a photo from encoded bytes within strict limits and paints it, either cropped to a
 * circle or fitted whole into the item. Both setters lead through decode(), which replaces the
 * cached image and asks for a repaint, so paint() never decodes.
 */
#include "peer_photo.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace nivor::ui::quick_share {

std::optional<QImage> decode_peer_photo(const QByteArray& bytes, qsizetype max_bytes, int max_side) {
  if (bytes.isEmpty() || bytes.size() > max_bytes) return std::nullopt;
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  // In Qt 6 this limit is static: it applies to every QImageReader in the process.
  reader.setAllocationLimit(kPhotoAllocationLimitMb);
  const QByteArray format = reader.format();
  if (format != "jpeg" && format != "png") return std::nullopt;
  // The size comes from the header, so an oversized picture is refused before its pixels are
  // decoded.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > max_side || size.height() > max_side) return std::nullopt;
  QImage image;
  if (!reader.read(&image) || image.isNull()) return std::nullopt;
  return image;
}

PeerPhoto::PeerPhoto(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void PeerPhoto::set_photo(const QByteArray& photo) {
  if (photo == photo_) return;
  photo_ = photo;
  decode();
  emit photo_changed();
}

void PeerPhoto::set_round(bool round) {
  if (round == round_) return;
  round_ = round;
  // The two shapes use different limits, so a photo refused in one may be accepted in the other.
  decode();
  emit round_changed();
  emit photo_changed();
}

void PeerPhoto::decode() {
  // A refused photo becomes a null image, for which paint() draws nothing.
  image_ = (round_ ? decode_peer_photo(photo_) : decode_peer_photo(photo_, kPhotoMaxBytes, kSnapshotMaxSide))
               .value_or(QImage());
  update();
}

void PeerPhoto::paint(QPainter* painter) {
  if (image_.isNull()) return;
  const QRectF box = boundingRect();
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  if (!round_) {
    QSizeF fitted = image_.size();
    // A 400x200 photo in a 100x100 box becomes 100x50, drawn 25 below the top.
    fitted.scale(box.size(), Qt::KeepAspectRatio);
    painter->drawImage(QRectF(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2,
                              fitted.width(), fitted.height()),
                       image_);
    return;
  }
  const qreal side = std::min(box.width(), box.height());
  const QRectF circle(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  // Cover the circle: the photo's centred square.
  const int square = std::min(image_.width(), image_.height());
  // For a 300x200 photo the square is 200 wide and starts at x 50, y 0.
  const QRect source((image_.width() - square) / 2, (image_.height() - square) / 2, square, square);
  QPainterPath clip;
  clip.addEllipse(circle);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setClipPath(clip);
  painter->drawImage(circle, image_, source);
}

}  // namespace nivor::ui::quick_share
