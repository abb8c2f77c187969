/*
 * Shows a picture from untrusted bytes, decoding it on a small pool of its own. Setting the photo
 * or its shape clears the image and starts a decoding; the future watcher brings the result back
 * to the item's thread, where decoded() stores it and asks for a repaint. Until then the item
 * paints nothing and `valid` is false.
 */
#include "peer_photo.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>
#include <QThreadPool>

#include <memory>

namespace nivor::ui {

std::optional<QImage> decode_peer_photo(const QByteArray& bytes, qsizetype max_bytes, int max_side) {
  // Cheapest checks first: length, then format, then the header's dimensions, and only then the
  // pixels.
  if (bytes.isEmpty() || bytes.size() > max_bytes) return std::nullopt;
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  reader.setAllocationLimit(kPhotoAllocationLimitMb);
  const QByteArray format = reader.format();
  if (format != "jpeg" && format != "png") return std::nullopt;
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > max_side || size.height() > max_side) return std::nullopt;
  QImage image;
  if (!reader.read(&image) || image.isNull()) return std::nullopt;
  return image;
}

namespace {

QThreadPool& photo_threads() {
  // Made on first use and never destroyed, so no destructor waits at exit for a slow decoding.
  static QThreadPool* pool = [] {
    auto* made = new QThreadPool;
    made->setMaxThreadCount(kPhotoDecodeThreads);
    return made;
  }();
  return *pool;
}

}  // namespace

PeerPhoto::PeerPhoto(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(&decoding_, &QFutureWatcherBase::finished, this, &PeerPhoto::decoded);
}

void PeerPhoto::set_photo(const QByteArray& photo) {
  if (photo == photo_) return;
  photo_ = photo;
  decode();
  emit photo_changed();
}

void PeerPhoto::set_round(bool round) {
  if (round == round_) return;
  round_ = round;
  // The side limit depends on the shape, so a picture of 1500 pixels refused as round may pass
  // now. The image is cleared meanwhile, hence photo_changed as well.
  decode();
  emit round_changed();
  emit photo_changed();
}

void PeerPhoto::decode() {
  image_ = QImage();
  update();
  if (photo_.isEmpty()) {
    // Letting go of the earlier future keeps its late result from filling an item that now has no
    // photo.
    decoding_.setFuture(QFuture<QImage>());
    return;
  }
  auto promise = std::make_shared<QPromise<QImage>>();
  promise->start();
  decoding_.setFuture(promise->future());
  // The task takes copies and nothing of the item, which may be destroyed while it runs. A refused
  // photo comes back as a null image, so `valid` stays false.
  photo_threads().start([promise, bytes = photo_, side = round_ ? kPhotoMaxSide : kSnapshotMaxSide] {
    promise->addResult(decode_peer_photo(bytes, kPhotoMaxBytes, side).value_or(QImage()));
    promise->finish();
  });
}

void PeerPhoto::decoded() {
  const QFuture<QImage> future = decoding_.future();
  // An empty future counts as finished too, but result() on it would have nothing to return.
  if (future.resultCount() == 0) return;
  image_ = future.result();
  update();
  emit photo_changed();
}

void PeerPhoto::paint(QPainter* painter) {
  if (image_.isNull()) return;
  const QRectF box = boundingRect();
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  if (!round_) {
    QSizeF fitted = image_.size();
    // A 400 x 200 picture in a 100 x 100 box becomes 100 x 50, drawn 25 below the top.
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
  const QRect source((image_.width() - square) / 2, (image_.height() - square) / 2, square, square);
  QPainterPath clip;
  clip.addEllipse(circle);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setClipPath(clip);
  painter->drawImage(circle, image_, source);
}

}  // namespace nivor::ui
