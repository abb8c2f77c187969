#pragma once

// Where the services are and what to trust for them. The endpoints are build
// settings; a build left at its default talks to nivor-local-services on
// loopback and trusts that program's CA file for those endpoints alone, and
// verifies entry tickets and staff badges with the key that program made
// (its entry-key.pub); a build pointed at other services trusts only the
// system's store and verifies with its built-in key.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace nivor::shell {

// A CA file larger than this is not the local services'.
inline constexpr qint64 kMaxCaFileBytes = 64 * 1024;
// A verification key file larger than this is not the local services'.
inline constexpr qint64 kMaxKeyFileBytes = 256;

struct ServiceEndpoints {
  QString rendezvous_url;
  bool local = false;
  // The extra trust anchor (PEM) for these endpoints; empty: the system's
  // store only.
  QByteArray extra_ca_pem;
  // The account service's base address ("https://...", no trailing "/").
  QString account_url;
  // The local services' verification key (43 characters of base64url);
  // empty: the build's own key.
  QString verification_key;
  // The local services' update key (44 characters of padded Base64);
  // empty: the build's NIVOR_UPDATE_PUBLIC_KEY.
  QString update_key;
};

// `rendezvous_url` is the local services' when it equals `local_url`; then
// the first readable CA file of `ca_files` is trusted.
ServiceEndpoints endpoints_for(const QString& rendezvous_url, const QString& local_url, const QStringList& ca_files);

// The first readable key of `key_files` (base64url of 32 bytes, blanks
// around it ignored), or empty.
QString read_verification_key(const QStringList& key_files);

// The first readable update key of `key_files` (padded Base64 of 32 bytes,
// blanks around it ignored), or empty.
QString read_update_key(const QStringList& key_files);

// The built-in endpoints; the local services' CA is looked for in
// $XDG_DATA_HOME/nivor-local-services, then ~/.local/share/nivor-local-services,
// and so are its verification key and its update key.
ServiceEndpoints built_in_endpoints();

}  // namespace nivor::shell
