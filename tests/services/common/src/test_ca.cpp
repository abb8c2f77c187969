/*
 * Makes one certificate authority on demand and hands it to tests as an object, as a PEM file, or
 * as OpenSSL's default trust through an environment variable. The trust guard writes its PEM into
 * a directory named by process id and a counter, and takes both variable and directory away when
 * destroyed.
 */
#include "nivor/test_services/test_ca.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace nivor::test_services {

const local_services::LocalCa& shared_ca() {
  static const local_services::LocalCa ca = local_services::LocalCa::generate();
  return ca;
}

std::filesystem::path write_ca_file(const local_services::LocalCa& ca, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::filesystem::path path = dir / "nivor-test-ca.pem";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << ca.ca_cert_pem;
  if (!out) throw std::runtime_error("test CA: writing " + path.string() + " failed");
  return path;
}

DefaultTrust::DefaultTrust(const local_services::LocalCa& ca) {
  static std::atomic<int> made{0};
  dir_ = std::filesystem::temp_directory_path() /
         ("nivor-trust-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
  ::setenv("SSL_CERT_FILE", write_ca_file(ca, dir_).c_str(), 1);
}

DefaultTrust::~DefaultTrust() {
  ::unsetenv("SSL_CERT_FILE");
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace nivor::test_services
