/*
 * Joins the record of a device with its running connection, so that a session can be shown as a
 * tab. QML reads the device, the Remotes and the circle place as constant properties, while C++
 * code such as the session view takes the connection and the api from here.
 */
#pragma once

// The remote tab of one open VNC session; it owns the connection. GUI
// thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQmlIntegration>

#include <optional>

#include "remotes.h"
#include "viewer_tools.h"
#include "vnc_connection.h"
#include "vnc_store.h"

namespace nivor::ui {

class VncSessionTab : public nivor::ui::VncTab {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the VNC connect screen")
  Q_PROPERTY(QVariant device READ deviceValue CONSTANT)
  Q_PROPERTY(nivor::ui::Remotes* remotes READ remotes CONSTANT)
  Q_PROPERTY(nivor::ui::quick_share::ViewerCirclePlace* circlePlace READ circlePlace CONSTANT)

 public:
  VncSessionTab(VncApi& api, Remotes* remotes, VncDevice device, VncConnectionPtr connection,
                std::optional<QString> user_name, quick_share::ViewerCirclePlace* circle_place = nullptr,
                QObject* parent = nullptr);
  quick_share::ViewerCirclePlace* circlePlace() const { return circle_place_; }

  VncApi& api() const { return api_; }
  const VncDevice& device() const { return device_; }
  QVariant deviceValue() const { return QVariant::fromValue(device_); }
  const VncConnectionPtr& vncConnection() const { return vnc_connection_; }
  Remotes* remotes() const { return remotes_; }

 private:
  // A plain reference, so the api must outlive the tab.
  VncApi& api_;
  // Turns null once the Remotes object is destroyed, so callers of remotes() check it first.
  QPointer<Remotes> remotes_;
  VncDevice device_;
  VncConnectionPtr vnc_connection_;
  QPointer<quick_share::ViewerCirclePlace> circle_place_;
};

}  // namespace nivor::ui
