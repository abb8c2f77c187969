#pragma once

// The TLS trust of the account service and the update feed: the system's,
// plus the local services' CA when the app uses them.

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <memory>

namespace nivor::ui {

// Null without an extra CA: Qt's default trust applies. Made once per
// client, not per request; shared, so the clients' headers need not know
// the type (builds without Qt's network module include them).
inline std::shared_ptr<const QSslConfiguration> trust_with(const QByteArray& extra_ca_pem) {
  if (extra_ca_pem.isEmpty()) return nullptr;
  auto tls = std::make_shared<QSslConfiguration>(QSslConfiguration::defaultConfiguration());
  tls->addCaCertificates(QSslCertificate::fromData(extra_ca_pem, QSsl::Pem));
  return tls;
}

}  // namespace nivor::ui
