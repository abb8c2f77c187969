#pragma once

// The model of the VNC connect page: one attempt at a time, numbered so
// that the answer of an attempt given up (Cancel, a newer attempt, the page
// gone) is dropped and its connection stopped. The page owns it. GUI
// thread only.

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

class VncConnector : public nivor::ui::ScreenModel, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(nivor::ui::VncService* service MEMBER service_ NOTIFY changed)
  Q_PROPERTY(QVariant device READ deviceValue WRITE setDevice NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(QString address READ address NOTIFY changed)
  Q_PROPERTY(int port READ port NOTIFY changed)
  Q_PROPERTY(bool isMac READ isMac NOTIFY changed)
  Q_PROPERTY(QString userName MEMBER user_name_ NOTIFY changed)
  Q_PROPERTY(QString password MEMBER password_ NOTIFY changed)
  Q_PROPERTY(bool remember MEMBER remember_ NOTIFY changed)
  Q_PROPERTY(bool canConnect READ canConnect NOTIFY changed)
  Q_PROPERTY(bool canRemember READ canRemember NOTIFY changed)

 public:
  using ScreenModel::ScreenModel;

  QVariant deviceValue() const { return QVariant::fromValue(device_); }
  void setDevice(const QVariant& device);
  const VncDevice& device() const { return device_; }
  QString name() const { return device_.name; }
  QString address() const { return device_.address; }
  int port() const { return device_.port; }
  bool isMac() const { return device_.isMac; }
  bool canConnect() const { return !device_.isMac || !user_name_.trimmed().isEmpty(); }
  bool canRemember() const { return service_ != nullptr && service_->canRememberPassword(); }
  int generation() const { return generation_; }

  // A failed attempt says why through message().
  Q_INVOKABLE void connectDevice();
  Q_INVOKABLE void cancel();
  // After the add page: the saved copy of the device, when it is still there.
  Q_INVOKABLE void reloadDevice();

  void classBegin() override {}
  void componentComplete() override;

 signals:
  void changed();
  // The session is a tab now; the pages above the first one close.
  void connected();

 private:
  QCoro::Task<void> fill_saved_password();
  QCoro::Task<void> attempt(int generation, VncDevice device, QString password, std::optional<QString> user);
  QCoro::Task<void> read_device();

  VncService* service_ = nullptr;
  VncDevice device_;
  QString user_name_, password_;
  bool remember_ = true;
  int generation_ = 0;
};

}  // namespace nivor::ui
