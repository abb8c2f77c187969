#include "peer_photo.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace nivor::ui::quick_share {

std::optional<QImage> decode_peer_photo(const QByteArray& bytes) {
  if (bytes.isEmpty() || bytes.size() > kPhotoMaxBytes) return std::nullopt;
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  reader.setAllocationLimit(kPhotoAllocationLimitMb);
  const QByteArray format = reader.format();
  if (format != "jpeg" && format != "png") return std::nullopt;
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kPhotoMaxSide || size.height() > kPhotoMaxSide) return std::nullopt;
  QImage image;
  if (!reader.read(&image) || image.isNull()) return std::nullopt;
  return image;
}

PeerPhoto::PeerPhoto(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void PeerPhoto::set_photo(const QByteArray& photo) {
  if (photo == photo_) return;
  photo_ = photo;
  image_ = decode_peer_photo(photo_).value_or(QImage());
  emit photo_changed();
  update();
}

void PeerPhoto::paint(QPainter* painter) {
  if (image_.isNull()) return;
  const QRectF box = boundingRect();
  const qreal side = std::min(box.width(), box.height());
  const QRectF circle(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  // Cover the circle: the photo's centred square.
  const int square = std::min(image_.width(), image_.height());
  const QRect source((image_.width() - square) / 2, (image_.height() - square) / 2, square, square);
  QPainterPath clip;
  clip.addEllipse(circle);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setClipPath(clip);
  painter->drawImage(circle, image_, source);
}

}  // namespace nivor::ui::quick_share
