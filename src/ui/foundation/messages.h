#pragma once

// The one message bar of the window: pages and models hand it their short
// messages here, and the bar at the app's root shows the latest.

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

 public:
  // The one instance of the process, which the engine does not own.
  static Messages& instance();
  static Messages* create(QQmlEngine* engine, QJSEngine* script_engine);

  // Shows `text` for `ms`, or for the bar's usual time when `ms` is 0; it
  // replaces the message showing.
  Q_INVOKABLE void show(const QString& text, int ms = 0);
  Q_INVOKABLE void hide();

 signals:
  void shown(const QString& text, int ms);
  void hidden();

 private:
  Messages() = default;
};

}  // namespace nivor::ui
