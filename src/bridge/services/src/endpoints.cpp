/*
 * Chooses the options for a signalling connection: an address equal to the local rendezvous
 * address gets an extra CA certificate, any other gets the defaults. The certificate is the first
 * usable file of a list, which by default looks under XDG_DATA_HOME and then under HOME.
 */
#include "nivor/bridge/services/endpoints.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace nivor::bridge::services {

namespace {

std::string read_ca(const std::string& path) {
  if (path.empty() || path.front() != '/') return {};
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  // Room for one byte more than allowed: a file of exactly the limit passes, a longer one fills
  // the extra byte and is refused, and no more than that is ever read.
  std::string pem(kMaxCaFileBytes + 1, '\0');
  file.read(pem.data(), static_cast<std::streamsize>(pem.size()));
  pem.resize(static_cast<std::size_t>(file.gcount()));
  if (pem.size() > kMaxCaFileBytes || pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return {};
  return pem;
}

}  // namespace

std::string_view local_rendezvous_url() { return NIVOR_LOCAL_RENDEZVOUS_URL; }

transport::SignalOptions signal_options_for(std::string_view url, const std::vector<std::string>& ca_files) {
  transport::SignalOptions options;
  if (url != local_rendezvous_url()) return options;
  for (const std::string& path : ca_files) {
    if (std::string pem = read_ca(path); !pem.empty()) {
      options.extra_ca_pem = std::move(pem);
      break;
    }
  }
  return options;
}

transport::SignalOptions signal_options_for(std::string_view url) {
  constexpr std::string_view name = "nivor-local-services/ca.pem";
  std::vector<std::string> files;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    files.push_back(std::string(data) + "/" + std::string(name));
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    files.push_back(std::string(home) + "/.local/share/" + std::string(name));
  }
  return signal_options_for(url, files);
}

}  // namespace nivor::bridge::services
