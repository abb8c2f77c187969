#pragma once

// The QML engine's network access: every request is refused. Screens show
// only what the program carries or the core hands over; nothing a peer or a
// file names is fetched behind the user's back.

#include <QQmlNetworkAccessManagerFactory>

namespace nivor::shell {

class RefusingNetworkFactory : public QQmlNetworkAccessManagerFactory {
 public:
  // Called on the engine's threads; the manager belongs to `parent`.
  QNetworkAccessManager* create(QObject* parent) override;
};

}  // namespace nivor::shell
