#pragma once

// The long-lived models that start-up makes and the root view holds, in the
// least form start-up needs: the update check fills them in.

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>


namespace nivor::ui {

class Updates : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString appVersion READ app_version CONSTANT)

 public:
  explicit Updates(QString app_version, QObject* parent = nullptr)
      : QObject(parent), app_version_(std::move(app_version)) {}
  QString app_version() const { return app_version_; }
  void start() { started_ = true; }
  bool started() const { return started_; }

 private:
  QString app_version_;
  bool started_ = false;
};

}  // namespace nivor::ui
