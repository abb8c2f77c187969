#pragma once

// The application's mark: the tile with a face, drawn as a progress mark
// that runs a light round the tile (working), nods (answer) or blinks
// (person), and still as the logo.

#include <QPointF>
#include <QQuickPaintedItem>
#include <QtQmlIntegration>

class QPainter;
class QVariantAnimation;

namespace nivor::ui {

class LoadingKindNames : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(LoadingKind)
  QML_UNCREATABLE("an enumeration")

 public:
  // The order chooses the cycle: 2,200 ms, 900 ms, 1,400 ms.
  enum Value { Person, Answer, Working };
  Q_ENUM(Value)
};
using LoadingKind = LoadingKindNames::Value;

int cycle_ms(LoadingKind kind);

// The point at `length` along the running light's path (the rounded square
// (3.5,3.5)-(96.5,96.5), radius 19.5, clockwise from the top of its left
// side), on the 100 by 100 grid; `length` wraps.
QPointF light_path_point(double length);
double light_path_length();

// Draws the mark at animation value `t` (0..1) into `target`.
void paint_mark(QPainter& painter, const QRectF& target, LoadingKind kind, double t, bool still);

// The painted mark. Runs its cycle from creation while the desktop does not
// ask for reduced motion; then it stands still at its first frame.
class MarkPainter : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(nivor::ui::LoadingKindNames::Value kind READ kind WRITE set_kind NOTIFY kind_changed)
  // False stops the cycle where it is (the logo; the gallery's frames).
  Q_PROPERTY(bool running READ running WRITE set_running NOTIFY running_changed)
  Q_PROPERTY(double progress READ progress WRITE set_progress NOTIFY progress_changed)
  // Drawn without animation (tile, face, eyes, smile): the logo.
  Q_PROPERTY(bool still READ still WRITE set_still NOTIFY still_changed)
  // The desktop asks for reduced motion: drawn still at the first frame.
  Q_PROPERTY(bool reducedMotion READ reduced_motion NOTIFY reduced_motion_changed)

 public:
  explicit MarkPainter(QQuickItem* parent = nullptr);

  LoadingKind kind() const { return kind_; }
  void set_kind(LoadingKind kind);
  bool running() const { return running_; }
  void set_running(bool running);
  double progress() const { return progress_; }
  void set_progress(double progress);
  bool still() const { return still_; }
  void set_still(bool still);
  bool reduced_motion() const { return reduced_; }

  void paint(QPainter* painter) override;

 protected:
  // A hidden mark does not animate.
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 signals:
  void kind_changed();
  void running_changed();
  void progress_changed();
  void still_changed();
  void reduced_motion_changed();

 private:
  void restart();
  void follow_desktop();

  LoadingKind kind_ = LoadingKind::Working;
  bool running_ = true;
  bool still_ = false;
  bool reduced_ = false;
  double progress_ = 0;
  QVariantAnimation* cycle_ = nullptr;
};

}  // namespace nivor::ui
