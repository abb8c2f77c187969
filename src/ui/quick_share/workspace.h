#pragma once

// Two pieces of the remote workspace: the open tabs as a list model that
// keeps each tab's row (and so its screen) while others come and go, and
// a still picture of a tab for the switcher. GUI thread only.

#include <QAbstractListModel>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQmlIntegration>

#include <optional>

#include "remotes.h"

namespace nivor::ui {

// The switcher's pictures are taken at most this wide.
inline constexpr std::uint32_t kThumbnailWidth = 300;

// A picture copy as an image; none when it is empty or its pixels do not
// fill width × height × 4 bytes.
std::optional<QImage> picture_image(const PictureCopy& copy);

class RemoteTabList : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(nivor::ui::Remotes* remotes READ remotes WRITE set_remotes NOTIFY remotes_changed)
  Q_PROPERTY(int count READ count NOTIFY count_changed)

 public:
  enum Role { TabRole = Qt::UserRole + 1, VncRole };

  explicit RemoteTabList(QObject* parent = nullptr);

  Remotes* remotes() const { return remotes_; }
  void set_remotes(Remotes* remotes);
  int count() const { return int(tabs_.size()); }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void remotes_changed();
  void count_changed();

 private:
  // Removes the rows of gone tabs and appends the new ones; rows of tabs
  // that stay are left alone.
  void follow();

  QPointer<Remotes> remotes_;
  QList<QPointer<RemoteTab>> tabs_;
};

// One still copy of a tab's picture, taken when the item is made, drawn
// to cover its box.
class PictureOf : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(nivor::ui::RemoteTab* tab MEMBER tab_ NOTIFY changed)
  Q_PROPERTY(nivor::ui::Remotes* remotes MEMBER remotes_ NOTIFY changed)
  Q_PROPERTY(int maxWidth MEMBER max_width_ NOTIFY changed)
  Q_PROPERTY(bool hasPicture READ has_picture NOTIFY changed)

 public:
  explicit PictureOf(QQuickItem* parent = nullptr);

  bool has_picture() const { return !image_.isNull(); }
  void paint(QPainter* painter) override;

 signals:
  void changed();

 protected:
  void componentComplete() override;

 private:
  QPointer<RemoteTab> tab_;
  QPointer<Remotes> remotes_;
  int max_width_ = int(kThumbnailWidth);
  QImage image_;
};

}  // namespace nivor::ui
