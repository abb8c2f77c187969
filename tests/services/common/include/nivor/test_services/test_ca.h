#pragma once

// The tests' certificate authority: one LocalCa for the whole process, and
// ways to make code that uses the system's trust anchors trust it.
//
//   const LocalCa& ca = shared_ca();
//   write_ca_file(ca, dir);        // for programs: <dir>/nivor-test-ca.pem
//   DefaultTrust trust(ca);        // SSL_CERT_FILE names that CA alone

#include <filesystem>

#include "nivor/local_services/local_ca.h"

namespace nivor::test_services {

// Made on first use: generating keys is the slow part.
const local_services::LocalCa& shared_ca();

// Writes the CA certificate to <dir>/nivor-test-ca.pem and gives the path.
std::filesystem::path write_ca_file(const local_services::LocalCa& ca, const std::filesystem::path& dir);

// While it lives, OpenSSL's default trust anchors are `ca` alone: for code
// that connects with the system's anchors, as the product does (through
// SSL_CERT_FILE, naming a file of this object's own). One at a time per
// process.
class DefaultTrust {
 public:
  explicit DefaultTrust(const local_services::LocalCa& ca);
  ~DefaultTrust();
  DefaultTrust(const DefaultTrust&) = delete;
  DefaultTrust& operator=(const DefaultTrust&) = delete;

 private:
  std::filesystem::path dir_;
};

}  // namespace nivor::test_services
