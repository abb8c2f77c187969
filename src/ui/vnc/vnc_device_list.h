#pragma once

// The model of the VNC device list page: the saved devices and their
// stars. The page owns it. GUI thread only.

#include <QList>
#include <QObject>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQmlIntegration>

#include <qcoro/qcorotask.h>

#include "vnc_service.h"
#include "vnc_store.h"

namespace nivor::ui {

class VncDeviceList : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(nivor::ui::VncService* service MEMBER service_ NOTIFY serviceChanged)
  // Each {id, name, address, port, isMac, starred, lastUsed (date or null)}.
  Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)
  Q_PROPERTY(bool loaded READ loaded NOTIFY changed)

 public:
  using QObject::QObject;

  QVariantList devices() const;
  bool loaded() const { return loaded_; }
  const QList<VncDevice>& list() const { return list_; }

  // Starts a new read; the list shows once it completes.
  Q_INVOKABLE void reload();
  Q_INVOKABLE void star(const QString& id);
  // The VncDevice with this id as read last; undefined when none.
  Q_INVOKABLE QVariant deviceOf(const QString& id) const;

  void classBegin() override {}
  void componentComplete() override { reload(); }

 signals:
  void serviceChanged();
  void changed();

 private:
  QCoro::Task<void> read(int generation);
  QCoro::Task<void> flip_star(VncDevice device);

  VncService* service_ = nullptr;
  QList<VncDevice> list_;
  bool loaded_ = false;
  int reads_ = 0;
};

}  // namespace nivor::ui
