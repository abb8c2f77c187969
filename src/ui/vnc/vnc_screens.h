#pragma once

// What the VNC screens stand on: their texts, the service handed to QML at
// start-up, the tab of an open session, and the models of the device list,
// add and connect pages. Each page owns its model; every await re-checks
// that the model (so the page) still exists. GUI thread only.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQmlIntegration>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "remotes.h"
#include "vnc_connection.h"

namespace nivor::ui {

// Every VncFailure as the sentence the user reads.
QString vnc_failure_text(VncFailure failure);
// When a saved device was last used, by whole local days before `now`.
QString last_used_text(const std::optional<QDateTime>& last_used, const QDateTime& now);
// The port field read: trimmed digits in 1..65535, else none.
std::optional<int> vnc_port_of(const QString& text);

// The helpers of the VNC screens in QML.
class VncTexts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit VncTexts(QObject* parent = nullptr) : QObject(parent) {}
  // A date, or null for never.
  Q_INVOKABLE QString lastUsedText(const QVariant& lastUsed) const;
  // Columns of the device grid for a width: one per 220, 1 to 5.
  Q_INVOKABLE int columnsFor(double width) const;
  // `failure`: the VncFailure's index.
  Q_INVOKABLE QString failureText(int failure) const;
  // A device's line under its name (VncDevice::summary), in the current language.
  Q_INVOKABLE QString summary(const QString& address, int port, bool isMac) const;
};

class VncAddressCheckNames : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(VncAddressCheck)
  QML_UNCREATABLE("an enumeration")

 public:
  // In the core's order.
  enum Value { Empty, Allowed, AllowedVpn, NameToResolve, BlockedPublic, BlockedNotAHost };
  Q_ENUM(Value)
};

// The VNC service and the open sessions, as the VNC screens reach them.
class VncService : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made at start-up")

 public:
  VncService(VncApi& api, Remotes* remotes, QObject* circle_place = nullptr, QObject* parent = nullptr)
      : QObject(parent), api_(api), remotes_(remotes), circle_place_(circle_place) {}

  VncApi& api() const { return api_; }
  Remotes* remotes() const { return remotes_; }
  // Where the floating tools' circle rests (shared with every session).
  QObject* circlePlace() const { return circle_place_; }

  Q_INVOKABLE int checkAddress(const QString& address) const { return int(api_.checkAddress(address)); }
  Q_INVOKABLE bool canRememberPassword() const { return api_.canRememberPassword(); }

 private:
  VncApi& api_;
  QPointer<Remotes> remotes_;
  QPointer<QObject> circle_place_;
};

// The remote tab of one open VNC session; it owns the connection.
class VncSessionTab : public VncTab {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the VNC connect screen")
  Q_PROPERTY(QVariant device READ deviceValue CONSTANT)
  Q_PROPERTY(QObject* connection READ connectionObject CONSTANT)
  Q_PROPERTY(QObject* remotes READ remotesObject CONSTANT)
  Q_PROPERTY(QObject* circlePlace READ circlePlace CONSTANT)

 public:
  VncSessionTab(VncApi& api, Remotes* remotes, VncDevice device, VncConnectionPtr connection,
                std::optional<QString> user_name, QObject* circle_place = nullptr, QObject* parent = nullptr);
  QObject* circlePlace() const { return circle_place_; }

  VncApi& api() const { return api_; }
  const VncDevice& device() const { return device_; }
  QVariant deviceValue() const { return QVariant::fromValue(device_); }
  const VncConnectionPtr& vncConnection() const { return vnc_connection_; }
  QObject* connectionObject() const { return vnc_connection_.get(); }
  Remotes* remotes() const { return remotes_; }
  QObject* remotesObject() const { return remotes_; }

 private:
  VncApi& api_;
  QPointer<Remotes> remotes_;
  VncDevice device_;
  VncConnectionPtr vnc_connection_;
  QPointer<QObject> circle_place_;
};

// The device list page: the saved devices and their stars.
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

// The add page: adds a device, or edits or deletes the one given.
class VncDeviceEditor : public QObject, public QQmlParserStatus {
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
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  using QObject::QObject;

  QVariant deviceValue() const { return device_ ? QVariant::fromValue(*device_) : QVariant(); }
  void setDevice(const QVariant& device);
  bool editing() const { return device_.has_value(); }
  int addressCheck() const;
  bool canSave() const;
  bool busy() const { return busy_; }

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
  // Brings the busy flag down however `step` ended, then signals `done`
  // after a success.
  QCoro::Task<void> finish(QCoro::Task<void> step, void (VncDeviceEditor::*done)());

  VncService* service_ = nullptr;
  std::optional<VncDevice> device_;
  QString name_, address_, port_ = QString::number(kVncDefaultPort);
  bool is_mac_ = true;
  bool busy_ = false;
};

// The connect page: one attempt at a time, numbered so that the answer of
// an attempt given up (Cancel, a newer attempt, the page gone) is dropped
// and its connection stopped.
class VncConnector : public QObject, public QQmlParserStatus {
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
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool canConnect READ canConnect NOTIFY changed)
  Q_PROPERTY(bool canRemember READ canRemember NOTIFY changed)

 public:
  using QObject::QObject;

  QVariant deviceValue() const { return QVariant::fromValue(device_); }
  void setDevice(const QVariant& device);
  const VncDevice& device() const { return device_; }
  QString name() const { return device_.name; }
  QString address() const { return device_.address; }
  int port() const { return device_.port; }
  bool isMac() const { return device_.isMac; }
  bool busy() const { return busy_; }
  bool canConnect() const { return !device_.isMac || !user_name_.trimmed().isEmpty(); }
  bool canRemember() const { return service_ != nullptr && service_->canRememberPassword(); }
  int generation() const { return generation_; }

  Q_INVOKABLE void connectDevice();
  Q_INVOKABLE void cancel();
  // After the add page: the saved copy of the device, when it is still there.
  Q_INVOKABLE void reloadDevice();

  void classBegin() override {}
  void componentComplete() override;

 signals:
  void changed();
  // The attempt failed: the sentence for the message bar.
  void failed(const QString& message);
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
  bool busy_ = false;
  int generation_ = 0;
};

}  // namespace nivor::ui
