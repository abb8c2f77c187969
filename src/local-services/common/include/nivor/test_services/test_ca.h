#pragma once

// A certificate authority made at run time for the local stand-ins, and a
// server certificate it signed for "localhost", 127.0.0.1 and ::1.
//
//   TestCa ca = TestCa::generate();
//   WsConnectOptions options;
//   options.extra_ca_pem = ca.ca_cert_pem;   // how a client trusts it
//   ca.write_ca_file(dir);                   // for programs: <dir>/nivor-test-ca.pem
//
// Keys are P-256; certificates are valid from an hour ago for 30 days.
// Generation throws std::runtime_error when OpenSSL refuses.

#include <filesystem>
#include <string>

namespace nivor::test_services {

struct TestCa {
  std::string ca_cert_pem;      // the trust anchor clients are given
  std::string server_cert_pem;  // leaf certificate, signed by the CA
  std::string server_key_pem;   // the leaf's private key (PKCS#8)

  static TestCa generate();

  // One CA for the whole process, made on first use: generating keys is the
  // slow part.
  static const TestCa& shared();

  // Writes the CA certificate to <dir>/nivor-test-ca.pem and gives the path.
  std::filesystem::path write_ca_file(const std::filesystem::path& dir) const;
};

// While it lives, OpenSSL's default trust anchors are `ca` alone: for code
// that connects with the system's anchors, as the product does (through
// SSL_CERT_FILE, naming a file of this object's own). One at a time per
// process.
class DefaultTrust {
 public:
  explicit DefaultTrust(const TestCa& ca);
  ~DefaultTrust();
  DefaultTrust(const DefaultTrust&) = delete;
  DefaultTrust& operator=(const DefaultTrust&) = delete;

 private:
  std::filesystem::path dir_;
};

}  // namespace nivor::test_services
