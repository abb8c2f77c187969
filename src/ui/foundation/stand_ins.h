#pragma once

// The long-lived models that start-up makes and the root view holds, in the
// least form start-up needs: the answerer of asks from own
// devices fills it in.

#include <QObject>
#include <QString>

#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "account/account_api.h"
#include "quick_share/joining.h"

namespace nivor::ui {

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
