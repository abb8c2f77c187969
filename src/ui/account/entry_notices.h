#pragma once

// Telling the user about entries without approval into the account's
// devices: the texts of an entry notice, the in-app banner's model and the
// system notification of each new notice. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include <qcoro/qcorotask.h>

#include "my_devices.h"
#include "nivor/ui/host.h"

namespace nivor::ui {

struct EntryNoticeTexts {
  QString title;
  QString body;
};
// The title and body of a notice in the current language; an empty device
// name reads "A device of the account".
EntryNoticeTexts entryNoticeTexts(const EntryNotice& notice);

// Disowns an entry and tells how it went through `devices`, which outlives
// the asking page, so the advice still shows when that page has closed
// meanwhile. True when it was disowned.
QCoro::Task<bool> disownEntry(QPointer<MyDevices> devices, QString entryId);

// The banner of the latest entry notice.
class EntryNoticeBannerModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(nivor::ui::MyDevices* myDevices READ myDevices WRITE setMyDevices NOTIFY changed)
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  // "Not me" is offered for every kind but a "not me" notice itself.
  Q_PROPERTY(bool canDisown READ canDisown NOTIFY changed)
  // The notice's names as the disowning dialog shows them.
  Q_PROPERTY(QString fromName READ fromName NOTIFY changed)
  Q_PROPERTY(QString toName READ toName NOTIFY changed)

 public:
  explicit EntryNoticeBannerModel(QObject* parent = nullptr) : QObject(parent) {}
  MyDevices* myDevices() const { return devices_; }
  void setMyDevices(MyDevices* devices);
  bool shown() const { return notice() != nullptr; }
  QString title() const;
  QString body() const;
  bool canDisown() const;
  QString fromName() const;
  QString toName() const;

  // Forgets the notice (the close button, and before "See history").
  Q_INVOKABLE void close();
  // Disowns the notice's entry (asked first by the banner); how it went is
  // told through the devices model.
  Q_INVOKABLE void disown();

 signals:
  void changed();

 private:
  const EntryNotice* notice() const;

  QPointer<MyDevices> devices_;
  QMetaObject::Connection following_;
};

// Shows each new entry notice as a system notification. A notice already
// there when it starts is not shown again.
class EntryNoticeAlerts : public QObject {
  Q_OBJECT

 public:
  using ShowSystemNotice = std::function<void(const QString& title, const QString& text)>;
  EntryNoticeAlerts(MyDevices& devices, ShowSystemNotice show, QObject* parent = nullptr);

 private:
  void follow();

  QPointer<MyDevices> devices_;
  ShowSystemNotice show_;
  quint64 noted_ = 0;
};

// Asks the executable to show one system notification ("nivor/notice",
// "show"). No handler: nothing happens; a failing handler: a debug line.
QCoro::Task<void> showSystemNotice(HostChannels& channels, QString title, QString text);

}  // namespace nivor::ui
