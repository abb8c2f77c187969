#include "nivor/shell/service_endpoints.h"

#include <QDir>
#include <QFile>

#include "nivor/base/log.h"

namespace nivor::shell {

ServiceEndpoints endpoints_for(const QString& rendezvous_url, const QString& local_url, const QStringList& ca_files) {
  ServiceEndpoints endpoints{rendezvous_url, rendezvous_url == local_url, {}, {}};
  if (!endpoints.local) return endpoints;
  for (const QString& path : ca_files) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxCaFileBytes) continue;
    const QByteArray pem = file.read(kMaxCaFileBytes);
    if (!pem.contains("-----BEGIN CERTIFICATE-----")) continue;
    endpoints.extra_ca_pem = pem;
    return endpoints;
  }
  log::warning("Nivor: the local services' CA file was not found; start nivor-local-services first");
  return endpoints;
}

ServiceEndpoints built_in_endpoints() {
  const QString name = QStringLiteral("nivor-local-services/ca.pem");
  QStringList files;
  if (const QString data = qEnvironmentVariable("XDG_DATA_HOME"); data.startsWith(QLatin1Char('/'))) {
    files.push_back(QDir(data).filePath(name));
  }
  files.push_back(QDir::home().filePath(QStringLiteral(".local/share/") + name));
  ServiceEndpoints endpoints =
      endpoints_for(QStringLiteral(NIVOR_RENDEZVOUS_URL), QStringLiteral(NIVOR_LOCAL_RENDEZVOUS_URL), files);
  endpoints.account_url = QStringLiteral(NIVOR_ACCOUNT_URL);
  return endpoints;
}

}  // namespace nivor::shell
