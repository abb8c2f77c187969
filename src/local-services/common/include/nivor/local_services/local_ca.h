#pragma once

// A certificate authority made at run time for the local services, and a
// server certificate it signed for "localhost", 127.0.0.1 and ::1.
//
//   LocalCa ca = LocalCa::generate();
//   WsConnectOptions options;
//   options.extra_ca_pem = ca.ca_cert_pem;   // how a client trusts it
//
// Keys are P-256; certificates are valid from an hour ago for 30 days.
// Generation throws std::runtime_error when OpenSSL refuses.

#include <string>

namespace nivor::local_services {

struct LocalCa {
  std::string ca_cert_pem;      // the trust anchor clients are given
  std::string server_cert_pem;  // leaf certificate, signed by the CA
  std::string server_key_pem;   // the leaf's private key (PKCS#8)

  static LocalCa generate();
};

}  // namespace nivor::local_services
