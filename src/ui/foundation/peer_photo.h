#pragma once

// A requester's photo: outside bytes, so they are checked (size, format,
// dimensions) before any decoding, decoded away from the GUI thread (a
// small file may still take long, say a progressive JPEG of thousands of
// scans), and drawn cut to a circle.

#include <QByteArray>
#include <QFutureWatcher>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQmlIntegration>

#include <optional>

namespace nivor::ui {

// A peer's photo may be at most this many bytes.
inline constexpr qsizetype kPhotoMaxBytes = 64 * 1024;
// ... and at most this wide and high.
inline constexpr int kPhotoMaxSide = 1024;
// Qt's decoding refuses to allocate more than this (MiB), whatever the
// header claimed.
inline constexpr int kPhotoAllocationLimitMb = 8;

// A device picture (DeviceSnapshot) may be a little larger in pixels.
inline constexpr int kSnapshotMaxSide = 2048;

// Photos are decoded on at most this many threads of their own, so a flood
// of slow ones cannot hold the threads other work shares.
inline constexpr int kPhotoDecodeThreads = 2;

// The decoded picture: JPEG or PNG, by its content, within the given limits
// (the photo limits above unless told); none for anything else.
std::optional<QImage> decode_peer_photo(const QByteArray& bytes, qsizetype max_bytes = kPhotoMaxBytes,
                                        int max_side = kPhotoMaxSide);

class PeerPhoto : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QByteArray photo READ photo WRITE set_photo NOTIFY photo_changed)
  // The photo decoded; false shows nothing (callers then draw the letter),
  // also while the decoding runs.
  Q_PROPERTY(bool valid READ valid NOTIFY photo_changed)
  // Round: the centred square cut to a circle (a person); otherwise the
  // whole picture fitted inside (a device picture, with its larger limit).
  Q_PROPERTY(bool round READ round WRITE set_round NOTIFY round_changed)

 public:
  explicit PeerPhoto(QQuickItem* parent = nullptr);

  QByteArray photo() const { return photo_; }
  void set_photo(const QByteArray& photo);
  bool valid() const { return !image_.isNull(); }
  QSize picture_size() const { return image_.size(); }
  bool round() const { return round_; }
  void set_round(bool round);

  void paint(QPainter* painter) override;

 signals:
  void photo_changed();
  void round_changed();

 private:
  QByteArray photo_;
  QImage image_;
  bool round_ = true;
  // The decoding under way; a new one replaces it, and its result is
  // dropped with the item.
  QFutureWatcher<QImage> decoding_;

  void decode();
  void decoded();
};

}  // namespace nivor::ui
