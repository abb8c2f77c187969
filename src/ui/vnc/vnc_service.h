#pragma once

// The VNC service and the open sessions, as the VNC screens reach them:
// made at start-up and handed to QML. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration>

#include "remotes.h"
#include "viewer_tools.h"
#include "vnc_connection.h"

namespace nivor::ui {

class VncService : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made at start-up")

 public:
  VncService(VncApi& api, Remotes* remotes, quick_share::ViewerCirclePlace* circle_place = nullptr,
             QObject* parent = nullptr)
      : QObject(parent), api_(api), remotes_(remotes), circle_place_(circle_place) {}

  VncApi& api() const { return api_; }
  Remotes* remotes() const { return remotes_; }
  // Where the floating tools' circle rests (shared with every session).
  quick_share::ViewerCirclePlace* circlePlace() const { return circle_place_; }

  Q_INVOKABLE int checkAddress(const QString& address) const { return int(api_.checkAddress(address)); }
  Q_INVOKABLE bool canRememberPassword() const { return api_.canRememberPassword(); }

 private:
  VncApi& api_;
  QPointer<Remotes> remotes_;
  QPointer<quick_share::ViewerCirclePlace> circle_place_;
};

}  // namespace nivor::ui
