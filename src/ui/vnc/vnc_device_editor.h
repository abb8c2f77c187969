#pragma once

// The model of the VNC add page: adds a device, or edits or deletes the
// one given. The page owns it. GUI thread only.

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QtQmlIntegration>

#include <optional>

#include <qcoro/qcorotask.h>

#include "screen_model.h"
#include "vnc_service.h"
#include "vnc_store.h"

namespace nivor::ui {

class VncDeviceEditor : public nivor::ui::ScreenModel, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(nivor::ui::VncService* service MEMBER service_ NOTIFY changed)
  // A VncDevice to edit; unset: a new device.
  Q_PROPERTY(QVariant device READ deviceValue WRITE setDevice NOTIFY changed)
  Q_PROPERTY(bool editing READ editing NOTIFY changed)
  Q_PROPERTY(QString name MEMBER name_ NOTIFY changed)
  Q_PROPERTY(QString address MEMBER address_ NOTIFY changed)
  Q_PROPERTY(QString port MEMBER port_ NOTIFY changed)
  Q_PROPERTY(bool isMac MEMBER is_mac_ NOTIFY changed)
  Q_PROPERTY(int addressCheck READ addressCheck NOTIFY changed)
  Q_PROPERTY(bool canSave READ canSave NOTIFY changed)

 public:
  using ScreenModel::ScreenModel;

  QVariant deviceValue() const { return device_ ? QVariant::fromValue(*device_) : QVariant(); }
  void setDevice(const QVariant& device);
  bool editing() const { return device_.has_value(); }
  int addressCheck() const;
  bool canSave() const;

  Q_INVOKABLE void save();
  Q_INVOKABLE void remove();

  void classBegin() override {}
  void componentComplete() override {}

 signals:
  void changed();
  void saved();
  void deleted();

 private:
  QCoro::Task<void> run_save();
  QCoro::Task<void> run_delete();
  // Holds the busy mark until `step` ends, then signals `done` after a
  // success.
  QCoro::Task<void> finish(QCoro::Task<void> step, void (VncDeviceEditor::*done)());

  VncService* service_ = nullptr;
  std::optional<VncDevice> device_;
  QString name_, address_, port_ = QString::number(kVncDefaultPort);
  bool is_mac_ = true;
};

}  // namespace nivor::ui
