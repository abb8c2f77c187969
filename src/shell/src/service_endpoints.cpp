/*
 * Works out which services the program talks to and which extra certificate and keys it needs for
 * them. built_in_endpoints lists the candidate folders, then passes the URLs fixed at build time
 * to endpoints_for. Certificate and key files are read only when the rendezvous URL equals the
 * local one. In each search the first usable file wins, and a missing one leads to a warning and
 * an empty field, not to a failure.
 */
#include "nivor/shell/service_endpoints.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include "nivor/base/log.h"

namespace nivor::shell {

ServiceEndpoints endpoints_for(const QString& rendezvous_url, const QString& local_url, const QStringList& ca_files) {
  ServiceEndpoints endpoints{rendezvous_url, rendezvous_url == local_url, {}};
  if (!endpoints.local) return endpoints;
  for (const QString& path : ca_files) {
    QFile file(path);
    // An unusable file moves the search on to the next path, so a stale or oversized file in the
    // first folder does not hide a good one in the second.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxCaFileBytes) continue;
    const QByteArray pem = file.read(kMaxCaFileBytes);
    if (!pem.contains("-----BEGIN CERTIFICATE-----")) continue;
    endpoints.extra_ca_pem = pem;
    return endpoints;
  }
  log::warning("Nivor: the local services' CA file was not found; start nivor-local-services first");
  return endpoints;
}

QString read_verification_key(const QStringList& key_files) {
  for (const QString& path : key_files) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxKeyFileBytes) continue;
    const QByteArray key = file.read(kMaxKeyFileBytes).trimmed();
    const bool base64url = std::all_of(key.begin(), key.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    // 43 base64url characters of 6 bits make 258 bits, enough for 32 bytes without padding. A
    // 44-character key ending in '=' is refused here, though read_update_key asks for just that
    // form.
    if (key.size() == 43 && base64url) return QString::fromLatin1(key);
  }
  return {};
}

QString read_update_key(const QStringList& key_files) {
  for (const QString& path : key_files) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxKeyFileBytes) continue;
    const QByteArray key = file.read(kMaxKeyFileBytes).trimmed();
    // The min keeps the range inside a short key: with 10 characters only those 10 are checked,
    // and the size test below then refuses it.
    const bool base64 = std::all_of(key.begin(), key.begin() + std::min<qsizetype>(key.size(), 43), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    });
    if (key.size() == 44 && base64 && key.endsWith('=')) return QString::fromLatin1(key);
  }
  return {};
}

ServiceEndpoints built_in_endpoints() {
  QStringList folders;
  // A relative or unset XDG_DATA_HOME is skipped. A usable one goes first, so its files win over
  // those under the home folder.
  if (const QString data = qEnvironmentVariable("XDG_DATA_HOME"); data.startsWith(QLatin1Char('/'))) {
    folders.push_back(QDir(data).filePath(QStringLiteral("nivor-local-services")));
  }
  folders.push_back(QDir::home().filePath(QStringLiteral(".local/share/nivor-local-services")));
  QStringList ca_files;
  QStringList key_files;
  QStringList update_key_files;
  for (const QString& folder : folders) {
    ca_files.push_back(QDir(folder).filePath(QStringLiteral("ca.pem")));
    key_files.push_back(QDir(folder).filePath(QStringLiteral("entry-key.pub")));
    update_key_files.push_back(QDir(folder).filePath(QStringLiteral("update-key.pub")));
  }
  ServiceEndpoints endpoints =
      endpoints_for(QStringLiteral(NIVOR_RENDEZVOUS_URL), QStringLiteral(NIVOR_LOCAL_RENDEZVOUS_URL), ca_files);
  endpoints.account_url = QStringLiteral(NIVOR_ACCOUNT_URL);
  if (endpoints.local) {
    endpoints.verification_key = read_verification_key(key_files);
    if (endpoints.verification_key.isEmpty()) {
      log::warning("Nivor: the local services' entry-key.pub was not found; entries without approval will fail");
    }
    // Only the local services' own key checks their update files.
    endpoints.update_key = read_update_key(update_key_files);
    if (endpoints.update_key.isEmpty()) {
      log::warning("Nivor: the local services' update-key.pub was not found; updates will not pass their check");
    }
  }
  return endpoints;
}

}  // namespace nivor::shell
