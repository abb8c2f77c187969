/*
 * Turns raw picture copies into images, mirrors the model's open tabs as list rows, and paints a
 * still of one tab. The list resynchronises whenever the model signals a change, touching only
 * rows that came or went. The still is fetched once, when its QML item is complete, and passes
 * through picture_image() before painting crops it to the box.
 */
#include "workspace.h"

#include <QPainter>

namespace nivor::ui {

std::optional<QImage> picture_image(const PictureCopy& copy) {
  if (copy.width == 0 || copy.height == 0) return std::nullopt;
  // Computed in 64 bits, so large dimensions can't wrap and match a small buffer: 65536 × 65536 ×
  // 4 is 2^34. A 2 × 2 copy must hold exactly 16 bytes.
  const std::uint64_t bytes = std::uint64_t(copy.width) * copy.height * 4;
  if (bytes != copy.pixels.size()) return std::nullopt;
  QImage image(int(copy.width), int(copy.height), QImage::Format_RGBA8888);
  if (image.isNull()) return std::nullopt;
  const std::size_t row = std::size_t(copy.width) * 4;
  for (std::uint32_t y = 0; y < copy.height; ++y) {
    // Goes through scanLine() so that the image's own row stride applies; the result owns its
    // pixels.
    std::memcpy(image.scanLine(int(y)), copy.pixels.data() + y * row, row);
  }
  return image;
}

// ---- RemoteTabList

RemoteTabList::RemoteTabList(QObject* parent) : QAbstractListModel(parent) {}

void RemoteTabList::set_remotes(Remotes* model) {
  if (model == remotes_) return;
  if (remotes_) disconnect(remotes_, nullptr, this, nullptr);
  remotes_ = model;
  if (remotes_) connect(remotes_, &Remotes::changed, this, &RemoteTabList::follow);
  follow();
  emit remotes_changed();
}

// With rows A, B, C and a model holding C, D, this removes B, then A, and appends D. New tabs go
// last, so row order can differ from the model's.
void RemoteTabList::follow() {
  QList<RemoteTab*> now;
  if (remotes_) {
    for (const RemoteTabPtr& tab : remotes_->tabs()) now.push_back(tab.get());
  }
  const int before = int(tabs_.size());
  // Walks from the bottom so that a removal doesn't shift rows still to be checked. Null pointers
  // of destroyed tabs go too.
  for (int row = int(tabs_.size()) - 1; row >= 0; --row) {
    if (tabs_[row] && now.contains(tabs_[row].data())) continue;
    beginRemoveRows({}, row, row);
    tabs_.removeAt(row);
    endRemoveRows();
  }
  for (RemoteTab* tab : now) {
    bool known = false;
    for (const auto& kept : tabs_) known |= kept.data() == tab;
    if (known) continue;
    beginInsertRows({}, int(tabs_.size()), int(tabs_.size()));
    tabs_.push_back(tab);
    endInsertRows();
  }
  // Swapping one tab for another leaves the count equal and emits nothing.
  if (before != int(tabs_.size())) emit count_changed();
}

int RemoteTabList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(tabs_.size()); }

QVariant RemoteTabList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(tabs_.size())) return {};
  // May be null if the tab was destroyed before the next follow().
  RemoteTab* tab = tabs_[index.row()];
  if (role == TabRole) return QVariant::fromValue<QObject*>(tab);
  if (role == VncRole) return tab != nullptr && tab->isVnc();
  return {};
}

QHash<int, QByteArray> RemoteTabList::roleNames() const { return {{TabRole, "tab"}, {VncRole, "isVnc"}}; }

// ---- PictureOf

PictureOf::PictureOf(QQuickItem* parent) : QQuickPaintedItem(parent) {}

// Waits for completion because tab, remotes and maxWidth are set by then. Later changes to them
// don't fetch a new picture.
void PictureOf::componentComplete() {
  QQuickPaintedItem::componentComplete();
  Remotes* remotes = remotes_.data();
  RemoteTab* tab = tab_.data();
  if (remotes == nullptr || tab == nullptr || max_width_ <= 0) return;
  const std::optional<PictureCopy> copy = remotes->pictureOf(tab, std::uint32_t(max_width_));
  if (!copy) return;
  // A copy is at most kThumbnailWidth wide: made here, not in the background.
  if (std::optional<QImage> image = picture_image(*copy)) {
    image_ = std::move(*image);
    emit changed();
    update();
  }
}

void PictureOf::paint(QPainter* painter) {
  if (image_.isNull() || width() <= 0 || height() <= 0) return;
  // Cover the box, cropping the middle of the picture.
  const double scale = std::max(width() / image_.width(), height() / image_.height());
  // The part of the picture that fills the box. A 300 × 300 image in a 200 × 100 box scales by
  // 2/3, so 300 × 150 is shown, starting 75 pixels down.
  const QSizeF shown(width() / scale, height() / scale);
  const QRectF source((image_.width() - shown.width()) / 2, (image_.height() - shown.height()) / 2, shown.width(),
                      shown.height());
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(QRectF(0, 0, width(), height()), image_, source);
}

}  // namespace nivor::ui
