/*
 * Draws an animated face on a tile and runs its animation. A looping animation takes the progress
 * from 0 to 1 in the cycle time of the kind, and each new value asks for a repaint; paint then
 * passes kind, progress and stillness to paint_mark, which keeps no state and works in a space of
 * 100 by 100 units. Changes of kind, running, stillness, visibility and the desktop's reduced
 * motion all go through restart, which alone starts and stops the animation.
 */
#include "loading_mark.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

#include "theme.h"

namespace nivor::ui {

namespace {

const QColor kTileColor(0x0B, 0x7A, 0x84);
const QColor kRunningLightColor(0x8F, 0xDC, 0xE2);

// The light's path is a rounded square inside the 100-unit tile. At 3.5 from the edge, a pen 5
// wide leaves 1 unit of tile outside the light along the sides.
constexpr double kPathLeft = 3.5;
constexpr double kPathRight = 96.5;
constexpr double kPathRadius = 19.5;
// 93 - 39 = 54 units of straight side; a corner arc is about 30.63, so a lap is about 338.5.
constexpr double kSide = kPathRight - kPathLeft - 2 * kPathRadius;
constexpr double kArc = std::numbers::pi / 2 * kPathRadius;

// Blink: the eyes' height factor at t, a double blink.
double blink_height(double t) {
  struct Key {
    double t;
    double b;
  };
  static constexpr Key keys[] = {{0.36, 1.0}, {0.41, 0.1}, {0.46, 1.0}, {0.50, 0.1}, {0.54, 1.0}};
  // Open at both ends of the cycle, so the loop has no jump. In a cycle of 2200 ms the blink lasts
  // from 792 to 1188 ms.
  if (t < keys[0].t || t >= keys[4].t) return 1.0;
  for (int i = 0; i < 4; ++i) {
    if (t < keys[i + 1].t) {
      // Linear between two keys: t = 0.385 is halfway from 0.36 to 0.41 and gives 0.55.
      const double f = (t - keys[i].t) / (keys[i + 1].t - keys[i].t);
      return keys[i].b + (keys[i + 1].b - keys[i].b) * f;
    }
  }
  return 1.0;
}

}  // namespace

int cycle_ms(LoadingKind kind) {
  switch (kind) {
    case LoadingKind::Person:
      return 2200;
    case LoadingKind::Answer:
      return 900;
    case LoadingKind::Working:
      return 1400;
  }
  return 1400;
}

double light_path_length() { return 4 * kSide + 4 * kArc; }

QPointF light_path_point(double length) {
  const double total = light_path_length();
  double s = std::fmod(length, total);
  // fmod keeps the sign, so a negative length gets one lap added; lengths beyond a lap wrap.
  if (s < 0) s += total;
  constexpr double lo = kPathLeft + kPathRadius;   // 23
  constexpr double hi = kPathRight - kPathRadius;  // 77
  // Clockwise on screen (y down): up the left side's top corner, along the
  // top, down the right, back along the bottom, up the left.
  struct Arc {
    double cx, cy, from;  // start angle, radians, y down
  };
  const auto arc_point = [](const Arc& a, double along) {
    // With y down, a growing angle turns clockwise; pi is the leftmost point of the circle.
    const double angle = a.from + along / kPathRadius;
    return QPointF(a.cx + kPathRadius * std::cos(angle), a.cy + kPathRadius * std::sin(angle));
  };
  constexpr double pi = std::numbers::pi;
  // Each step takes one piece off s until the rest lies within the current piece. Length 40 leaves
  // about 9.37 after the first arc, which is (32.37, 3.5) on the top side.
  if (s < kArc) return arc_point({lo, lo, pi}, s);
  s -= kArc;
  if (s < kSide) return {lo + s, kPathLeft};
  s -= kSide;
  if (s < kArc) return arc_point({hi, lo, 1.5 * pi}, s);
  s -= kArc;
  if (s < kSide) return {kPathRight, lo + s};
  s -= kSide;
  if (s < kArc) return arc_point({hi, hi, 0}, s);
  s -= kArc;
  if (s < kSide) return {hi - s, kPathRight};
  s -= kSide;
  if (s < kArc) return arc_point({lo, hi, 0.5 * pi}, s);
  s -= kArc;
  // No test is needed: s was below one lap, so the rest lies on the left side.
  return {kPathLeft, hi - s};
}

void paint_mark(QPainter& painter, const QRectF& target, LoadingKind kind, double t, bool still) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(target.topLeft());
  // Everything below is in 100 by 100 units; a target that is not square would stretch the mark.
  painter.scale(target.width() / 100.0, target.height() / 100.0);
  painter.setPen(Qt::NoPen);

  // 1. Tile.
  painter.setBrush(kTileColor);
  painter.drawRoundedRect(QRectF(0, 0, 100, 100), 22, 22);

  // The resting pose: eyes centred and open, no nod. A still mark keeps these values, so it looks
  // the same for each kind.
  QPointF look(0, 0);
  double a = 0;
  double b = 1;
  if (!still && kind == LoadingKind::Working) {
    // 2. Running light, 22 % of the path, and the eyes following it.
    const double total = light_path_length();
    const double start = t * total;
    QPainterPath segment(light_path_point(start));
    constexpr int kSteps = 48;
    // 48 short lines, each about 1.55 units of path, follow the corners closely. The end may pass
    // a full lap; light_path_point wraps it, so the light runs on across the start of the path.
    for (int i = 1; i <= kSteps; ++i) segment.lineTo(light_path_point(start + 0.22 * total * i / kSteps));
    painter.setPen(QPen(kRunningLightColor, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(segment);
    // Otherwise the face and eyes would get an outline in the light's colour.
    painter.setPen(Qt::NoPen);
    // 0.11 is the middle of the light's 0.22. Only the direction from the tile's centre counts, so
    // the eyes move at most 3 units sideways and 2.5 up or down.
    const QPointF towards = light_path_point(start + 0.11 * total) - QPointF(50, 50);
    const double distance = std::hypot(towards.x(), towards.y());
    if (distance > 0) look = QPointF(towards.x() / distance * 3, towards.y() / distance * 2.5);
  } else if (!still && kind == LoadingKind::Answer) {
    // 3. Nod.
    a = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t);
  } else if (!still && kind == LoadingKind::Person) {
    // 4. Blink.
    b = blink_height(t);
  }

  // 5. Face.
  painter.setBrush(Qt::white);
  // In a nod a goes from 0 to 1 at half the cycle and back, lifting the face from y = 13 to 6; the
  // eyes rise by the same 7 units.
  painter.drawRoundedRect(QRectF(14, 13 - 7 * a, 72, 50), 10, 10);

  // 6. Eyes.
  for (const QPointF centre : {QPointF(43, 38), QPointF(62, 38)}) {
    painter.save();
    painter.translate(centre + look - QPointF(0, 7 * a));
    // Scaled after the move, so each eye closes about its own centre: at 0.1 its height of 13
    // becomes 1.3.
    painter.scale(1, b);
    painter.setBrush(kTileColor);
    painter.drawEllipse(QPointF(0, 0), 10, 6.5);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(2.5, -4), 2.5, 2.5);
    painter.restore();
  }

  // 7. Smile, scaled about (50,86) by the nod.
  painter.save();
  painter.translate(50, 86);
  // Width and height factors go from 1.08 and 0.82 at rest to 0.96 and 1.08 at the top of the nod.
  painter.scale(1.08 - 0.12 * a, 0.82 + 0.26 * a);
  painter.translate(-50, -86);
  QPainterPath smile(QPointF(27, 72));
  // Two curves between the same corners, the first bending lower, enclose a crescent.
  smile.quadTo(QPointF(50, 96), QPointF(73, 72));
  smile.quadTo(QPointF(50, 82), QPointF(27, 72));
  smile.closeSubpath();
  painter.setBrush(Qt::white);
  painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
  painter.drawPath(smile);
  painter.restore();

  painter.restore();
}

MarkPainter::MarkPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  cycle_ = new QVariantAnimation(this);
  cycle_->setStartValue(0.0);
  cycle_->setEndValue(1.0);
  cycle_->setLoopCount(-1);
  connect(cycle_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { set_progress(v.toDouble()); });
  Theme& theme = Theme::instance();
  connect(&theme, &Theme::reduced_motion_changed, this, &MarkPainter::follow_desktop);
  // The signal tells only of later changes, so the present value is read here, before restart uses
  // it.
  reduced_ = theme.reduced_motion();
  restart();
}

void MarkPainter::follow_desktop() {
  const bool reduced = Theme::instance().reduced_motion();
  if (reduced == reduced_) return;
  reduced_ = reduced;
  emit reduced_motion_changed();
  restart();
  update();
}

void MarkPainter::set_kind(LoadingKind kind) {
  if (kind == kind_) return;
  kind_ = kind;
  emit kind_changed();
  restart();
  // Needed because restart may leave the progress as it is and then asks for no repaint.
  update();
}

void MarkPainter::set_running(bool running) {
  if (running == running_) return;
  running_ = running;
  emit running_changed();
  // No update here: the picture does not depend on running_, so a stopped mark keeps its last
  // frame.
  restart();
}

void MarkPainter::set_still(bool still) {
  if (still == still_) return;
  still_ = still;
  emit still_changed();
  restart();
  update();
}

void MarkPainter::set_progress(double progress) {
  progress = std::clamp(progress, 0.0, 1.0);
  if (progress == progress_) return;
  progress_ = progress;
  emit progress_changed();
  update();
}

void MarkPainter::restart() {
  // Stopped first, so each return below leaves the animation off, and a start begins at 0 with the
  // duration of the current kind.
  cycle_->stop();
  if (reduced_) {
    set_progress(0);
    return;
  }
  if (!running_ || still_ || !isVisible()) return;
  cycle_->setDuration(cycle_ms(kind_));
  cycle_->start();
}

void MarkPainter::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  // A hidden item stops animating; shown again, it starts a new cycle if it is running and may
  // move.
  if (change == ItemVisibleHasChanged) restart();
}

void MarkPainter::paint(QPainter* painter) {
  // The largest centred square: an item of 200 by 120 gets a side of 120 at x = 40, y = 0.
  const double side = std::min(width(), height());
  const QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
  paint_mark(*painter, target, kind_, progress_, still_ || reduced_);
}

}  // namespace nivor::ui
