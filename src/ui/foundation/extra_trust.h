#pragma once

// The TLS trust of the account service and the update feed: the system's,
// plus the local services' CA when the app uses them.

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <optional>

namespace nivor::ui {

// None without an extra CA: Qt's default trust applies. Made once per
// client, not per request.
inline std::optional<QSslConfiguration> trust_with(const QByteArray& extra_ca_pem) {
  if (extra_ca_pem.isEmpty()) return std::nullopt;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.addCaCertificates(QSslCertificate::fromData(extra_ca_pem, QSsl::Pem));
  return tls;
}

}  // namespace nivor::ui
