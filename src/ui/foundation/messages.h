#pragma once

// The one message bar of the window: pages and models hand it their short
// messages here, and the bar at the app's root shows the latest.

#include <QHash>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace nivor::ui {

class Messages : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // How far up from the window's bottom the showing bar reaches, so floating
  // panels can end above it; 0 while no message shows. The bar keeps it.
  Q_PROPERTY(double barReach READ barReach WRITE setBarReach NOTIFY barReachChanged)
  // How far up from the window's bottom the rows fixed at its bottom edge
  // reach (the viewer's special keys), so the bar shows above them.
  Q_PROPERTY(double rowReach READ rowReach NOTIFY rowReachChanged)

 public:
  // The one instance of the process, which the engine does not own.
  static Messages& instance();
  static Messages* create(QQmlEngine* engine, QJSEngine* script_engine);

  // Shows `text` for `ms`, or for the bar's usual time when `ms` is 0; it
  // replaces the message showing.
  Q_INVOKABLE void show(const QString& text, int ms = 0);
  Q_INVOKABLE void hide();

  double barReach() const { return bar_reach_; }
  void setBarReach(double reach);

  double rowReach() const { return row_reach_; }
  // `row` now reaches `reach` up from the window's bottom; 0 while it does
  // not show. A destroyed row counts no more.
  Q_INVOKABLE void keepClear(QObject* row, double reach);

 signals:
  void shown(const QString& text, int ms);
  void hidden();
  void barReachChanged();
  void rowReachChanged();

 private:
  Messages() = default;

  void updateRowReach();

  double bar_reach_ = 0;
  QHash<QObject*, double> rows_;
  double row_reach_ = 0;
};

}  // namespace nivor::ui
