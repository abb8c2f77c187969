#pragma once

// The latest notice of an entry without approval into one of the account's
// devices, as the home's banner shows it: its texts, closing it, and "Not
// me". GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration>

#include <qcoro/qcorotask.h>

namespace nivor::ui {

class MyDevices;
struct EntryNotice;

struct EntryNoticeTexts {
  QString title;
  QString body;
};
// The title and body of a notice in the current language; an empty name
// reads "A device of the account".
EntryNoticeTexts entryNoticeTexts(const EntryNotice& notice);

class EntryNoticeModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* myDevices READ myDevices WRITE setMyDevices NOTIFY changed)
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  // The notice tells of a "Not me" already: no "Not me" on it.
  Q_PROPERTY(bool notMe READ notMe NOTIFY changed)
  // The names as the "Not me" question shows them.
  Q_PROPERTY(QString fromName READ fromName NOTIFY changed)
  Q_PROPERTY(QString toName READ toName NOTIFY changed)

 public:
  using QObject::QObject;
  QObject* myDevices() const;
  void setMyDevices(QObject* devices);
  bool shown() const;
  QString title() const;
  QString body() const;
  bool notMe() const;
  QString fromName() const;
  QString toName() const;

  Q_INVOKABLE void close();
  // Disowns the notice's entry; a failure becomes a message.
  Q_INVOKABLE void disown();

 signals:
  void changed();
  void message(const QString& text);

 private:
  static QCoro::Task<void> run_disown(QPointer<EntryNoticeModel> self, QString entryId);

  QPointer<MyDevices> devices_;
};

}  // namespace nivor::ui
