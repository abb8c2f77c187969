/*
 * Passes messages on as signals to the bar that listens, and keeps two heights for layout: the
 * bar's own reach and the furthest reach among the registered rows.
 */
#include "messages.h"

#include <QJSEngine>
#include <QQmlEngine>

#include <algorithm>

namespace nivor::ui {

Messages& Messages::instance() {
  static Messages* one = new Messages();
  return *one;
}

Messages* Messages::create(QQmlEngine*, QJSEngine*) {
  Messages* one = &instance();
  // A QML singleton from create() otherwise belongs to the engine, which would delete the object
  // that instance() still hands out.
  QJSEngine::setObjectOwnership(one, QJSEngine::CppOwnership);
  return one;
}

void Messages::show(const QString& text, int ms) {
  if (text.isEmpty()) return;
  emit shown(text, ms);
}

void Messages::hide() { emit hidden(); }

void Messages::setBarReach(double reach) {
  reach = std::max(0.0, reach);
  if (reach == bar_reach_) return;
  bar_reach_ = reach;
  emit barReachChanged();
}

void Messages::keepClear(QObject* row, double reach) {
  if (row == nullptr) return;
  if (reach > 0) {
    // A row that reports 40 and then 60 is connected once; only its stored reach changes.
    if (!rows_.contains(row)) {
      connect(row, &QObject::destroyed, this, [this, row] {
        rows_.remove(row);
        updateRowReach();
      });
    }
    rows_.insert(row, reach);
  } else if (rows_.remove(row) > 0) {
    disconnect(row, &QObject::destroyed, this, nullptr);
  }
  updateRowReach();
}

void Messages::updateRowReach() {
  double reach = 0;
  // Taken afresh over the rows: with 40 and 60 it is 60, and 40 once the second row goes.
  for (const double r : std::as_const(rows_)) reach = std::max(reach, r);
  if (reach == row_reach_) return;
  row_reach_ = reach;
  emit rowReachChanged();
}

}  // namespace nivor::ui
