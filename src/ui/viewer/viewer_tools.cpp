/*
 * Places the floating circle, its bar and the panel beside the bar, and formats a session's
 * running time. The free functions hold no state; ViewerCirclePlace passes them the remembered
 * side and height share. A drag only computes a position, while a drop turns the position into
 * side and share, tries to store both and emits changed, after which rest gives the corner to
 * settle at. Until load runs or a drop happens, the defaults apply.
 */
#include "viewer_tools.h"

#include <algorithm>

namespace nivor::ui::quick_share {

// The share marks the circle's centre, so half a side comes off: 0.62 of a height of 800 without
// insets gives 496 - 28 = 468, inside 12 … 732.
QPointF circle_rest(double width, double height, SafeInsets insets, bool on_right, double height_share) {
  const double x = on_right ? width - insets.right - kCircleSide - kCircleMargin : insets.left + kCircleMargin;
  const double low = insets.top + kCircleMargin;
  const double high = height - insets.bottom - kCircleSide - kCircleMargin;
  // An empty range (a very short space) keeps the circle at its top end.
  const double y = std::max(low, std::min(height_share * height - kCircleSide / 2, high));
  return {x, y};
}

QPointF circle_drag(QPointF at, QPointF by, double width, double height) {
  const QPointF moved = at + by;
  // The inner max keeps the upper bound from falling below 0 in a space smaller than the circle;
  // std::clamp is undefined for reversed bounds.
  return {std::clamp(moved.x(), 0.0, std::max(0.0, width - kCircleSide)),
          std::clamp(moved.y(), 0.0, std::max(0.0, height - kCircleSide))};
}

CircleDrop circle_drop(QPointF at, double width, double height, double height_share) {
  CircleDrop drop{at.x() + kCircleSide / 2 > width / 2, height_share};
  // The inverse of circle_rest: a corner at 468 in a height of 800 gives 496 / 800 = 0.62 again.
  if (height > 0) drop.height_share = std::clamp((at.y() + kCircleSide / 2) / height, 0.0, 1.0);
  return drop;
}

// Tries above the circle, then below, then beside it. Five buttons need 5 * 52 + 131 = 391: a
// circle at y 300 gives -101 above, so 366 below; in a height of 700 that would end at 757, past
// 688, so the bar goes beside the circle at 154.5.
QRectF bar_place(QPointF circle, bool on_right, int count, double width, double height) {
  const double full = count * kBarToolHeight + kBarFixedHeight;
  double x = on_right ? width - 80 : 16;
  double top = circle.y() - full - 10;
  if (top < 12) top = circle.y() + kCircleSide + 10;
  if (top + full > height - 12) {
    top = std::max(12.0, (height - full) / 2);
    x = on_right ? circle.x() - kBarWidth - 10 : circle.x() + kCircleSide + 10;
  }
  return {x, top, kBarWidth, std::min(full, std::max(120.0, height - top - 12))};
}

QRectF more_place(QRectF bar, bool on_right, double height) {
  const double x = on_right ? bar.x() - 10 - kMorePanelWidth : bar.x() + bar.width() + 10;
  return {x, 12, kMorePanelWidth, std::max(0.0, height - 24)};
}

QString session_time(std::chrono::seconds running) {
  // A start later than now gives a negative time, shown as 0:00; 3725 seconds give 1:02:05.
  const long long total = std::max<long long>(0, running.count());
  const long long hours = total / 3600;
  const long long minutes = total / 60 % 60;
  const long long seconds = total % 60;
  if (hours == 0) return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1:%2:%3")
      .arg(hours)
      .arg(minutes, 2, 10, QLatin1Char('0'))
      .arg(seconds, 2, 10, QLatin1Char('0'));
}

QString ViewerStatus::runningTime(const QDateTime& now) const {
  return session_time(std::chrono::seconds(since.isValid() ? since.secsTo(now) : 0));
}

ViewerCirclePlace::ViewerCirclePlace(PreferenceStore& preferences, QObject* parent)
    : QObject(parent), preferences_(preferences) {}

void ViewerCirclePlace::load() {
  const QVariant side = preferences_.value(kCircleSideKey);
  const QVariant share = preferences_.value(kCircleHeightKey);
  if (side.isValid() && side.canConvert<bool>()) on_right_ = side.toBool();
  bool ok = false;
  const double stored = share.toDouble(&ok);
  // The store is outside input: only a share inside 0 … 1 is taken.
  if (share.isValid() && ok && stored >= 0 && stored <= 1) height_share_ = stored;
  emit changed();
}

void ViewerCirclePlace::drop(double x, double y, double width, double height) {
  const CircleDrop d = circle_drop({x, y}, width, height, height_share_);
  on_right_ = d.on_right;
  height_share_ = d.height_share;
  if (!preferences_.set_value(kCircleSideKey, on_right_) ||
      !preferences_.set_value(kCircleHeightKey, height_share_)) {
    // A failed write is only logged; the new place stays in use for this object.
    qWarning("viewer tools: the circle's place was not stored");
  }
  emit changed();
}

QPointF ViewerCirclePlace::rest(double width, double height, double left, double top, double right,
                                double bottom) const {
  return circle_rest(width, height, {left, top, right, bottom}, on_right_, height_share_);
}

QPointF ViewerCirclePlace::drag(double x, double y, double dx, double dy, double width, double height) const {
  return circle_drag({x, y}, {dx, dy}, width, height);
}

QRectF ViewerCirclePlace::bar(double circleX, double circleY, int count, double width, double height) const {
  return bar_place({circleX, circleY}, on_right_, count, width, height);
}

QRectF ViewerCirclePlace::more(const QRectF& bar, double height) const {
  return more_place(bar, on_right_, height);
}

}  // namespace nivor::ui::quick_share
