#pragma once

// The floating tools over a remote picture: the records a viewer screen
// hands in (ViewerTool, ViewerStatus), the place of the movable circle
// (kept in the preferences, shared by every session) and its geometry.

#include <QDateTime>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QtQmlIntegration>

#include <chrono>

#include "nivor/ui/host.h"

namespace nivor::ui::quick_share {

inline constexpr double kCircleSide = 56;
inline constexpr double kCircleMargin = 12;
inline constexpr double kBarWidth = 64;
inline constexpr double kBarToolHeight = 52;
inline constexpr double kBarFixedHeight = 131;
inline constexpr double kMorePanelWidth = 340;
inline constexpr double kInitialHeightShare = 0.62;
// The circle's glide back to its resting place.
inline constexpr int kSnapMs = 180;

inline const QString kCircleSideKey = QStringLiteral("viewer_circle_side");
inline const QString kCircleHeightKey = QStringLiteral("viewer_circle_height");

struct SafeInsets {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// Where the circle rests, its top-left corner.
QPointF circle_rest(double width, double height, SafeInsets insets, bool on_right, double height_share);
// The corner `at` moved by `by`, kept inside the tools' space.
QPointF circle_drag(QPointF at, QPointF by, double width, double height);
struct CircleDrop {
  bool on_right;
  double height_share;
};
// The side and height a drop at `at` leaves; exactly half the width is the
// left side; the height is kept when there is no height.
CircleDrop circle_drop(QPointF at, double width, double height, double height_share);
// The bar beside the circle at `circle`, for `count` buttons (tools and
// "More"); taller content scrolls.
QRectF bar_place(QPointF circle, bool on_right, int count, double width, double height);
// The "more" panel beside the bar.
QRectF more_place(QRectF bar, bool on_right, double height);

// "m:ss" below one hour, "h:mm:ss" from then on.
QString session_time(std::chrono::seconds running);

// One tool of the bar or of the "more" panel; `used` is its action.
class ViewerTool : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString key MEMBER key NOTIFY changed)
  Q_PROPERTY(QString label MEMBER label NOTIFY changed)
  Q_PROPERTY(QString icon MEMBER icon NOTIFY changed)
  Q_PROPERTY(QString glyph MEMBER glyph NOTIFY changed)
  Q_PROPERTY(QString caption MEMBER caption NOTIFY changed)
  Q_PROPERTY(bool flagged MEMBER flagged NOTIFY changed)
  Q_PROPERTY(bool inBar MEMBER in_bar NOTIFY changed)
  // Undefined: no count.
  Q_PROPERTY(QVariant count MEMBER count NOTIFY changed)

 public:
  using QObject::QObject;

  QString key, label, icon, glyph, caption;
  bool flagged = false;
  bool in_bar = true;
  QVariant count;

 signals:
  void changed();
  void used();
};

class ViewerStatus : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString peerName MEMBER peer_name NOTIFY changed)
  // true: may control; false: view only; undefined: not applicable.
  Q_PROPERTY(QVariant canControl MEMBER can_control NOTIFY changed)
  Q_PROPERTY(QDateTime since MEMBER since NOTIFY changed)

 public:
  using QObject::QObject;

  // The running time at `now`.
  Q_INVOKABLE QString runningTime(const QDateTime& now) const;

  QString peer_name;
  QVariant can_control;
  QDateTime since = QDateTime::currentDateTime();

 signals:
  void changed();
};

// Where the user left the circle, read from and written to the preferences.
class ViewerCirclePlace : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made over the preferences")
  Q_PROPERTY(bool onRight READ on_right NOTIFY changed)
  Q_PROPERTY(double heightShare READ height_share NOTIFY changed)

 public:
  explicit ViewerCirclePlace(PreferenceStore& preferences, QObject* parent = nullptr);

  bool on_right() const { return on_right_; }
  double height_share() const { return height_share_; }

  // Takes the stored values; a missing or unreadable one keeps the current.
  Q_INVOKABLE void load();
  // Snaps a drop at (x, y) and stores the result.
  Q_INVOKABLE void drop(double x, double y, double width, double height);

  Q_INVOKABLE QPointF rest(double width, double height, double left, double top, double right, double bottom) const;
  Q_INVOKABLE QPointF drag(double x, double y, double dx, double dy, double width, double height) const;
  Q_INVOKABLE QRectF bar(double circleX, double circleY, int count, double width, double height) const;
  Q_INVOKABLE QRectF more(const QRectF& bar, double height) const;

 signals:
  void changed();

 private:
  PreferenceStore& preferences_;
  bool on_right_ = true;
  double height_share_ = kInitialHeightShare;
};

}  // namespace nivor::ui::quick_share
