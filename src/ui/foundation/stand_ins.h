#pragma once

// The long-lived models that start-up makes and the root view holds, in the
// least form start-up needs: updates and the answerer of asks from own
// devices fill them in.

#include <QObject>
#include <QString>

#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "account/account_api.h"
#include "quick_share/joining.h"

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

// Answers asks from the user's own devices; until the share flow answers
// them, each fails and so is declined.
class OwnAskAnswerer : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  QCoro::Task<void> answer(OwnDeviceAsked, MyDevice) {
    throw std::runtime_error("asks from own devices are not answered yet");
    co_return;
  }
};

}  // namespace nivor::ui
