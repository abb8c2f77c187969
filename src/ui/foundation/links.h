#pragma once

// Join links: the normal (web) form, and the links the executable passes on
// over "nivor/links" when the desktop opens one in the application.

#include <QObject>
#include <QtQmlIntegration>
#include <QString>

#include <optional>

#include "nivor/ui/host.h"

namespace nivor::ui {

// The web form of a join link given in either form (web or "nivor://j/"),
// or none when `text` is not a join link.
std::optional<QString> shareLinkFrom(const QString& text);

// Holds the newest join link until the home screen takes it. Lives for the
// process; its channel handler stays installed. GUI thread only.
class IncomingLinks : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made at start-up")

 public:
  explicit IncomingLinks(HostChannels& channels, QObject* parent = nullptr);

  // Installs the handler of "nivor/links", then asks for the link that
  // opened the application. Returns at once.
  void start();
  // A join link replaces the pending one and `linkArrived` is emitted;
  // anything else is dropped.
  void arrived(const QString& text);
  // The pending link, cleared; listeners are not told.
  std::optional<QString> take();

 signals:
  void linkArrived();

 private:
  HostChannels& channels_;
  std::optional<QString> pending_;
};

}  // namespace nivor::ui
