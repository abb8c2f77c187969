#pragma once

// The local services' certificate authority and "localhost" certificate,
// kept in a folder of their own (by default
// $XDG_DATA_HOME/nivor-local-services) so that clients can trust the CA file
// across restarts:
//   ca.pem          the CA certificate, what clients trust
//   server.pem      the server certificate, signed by the CA
//   server-key.pem  its private key (mode 0600)
// The folder is made with mode 0700. A set that is missing, unreadable or
// within kRenewBefore of its end is made anew.

#include <chrono>
#include <filesystem>
#include <string>

#include "nivor/local_services/local_ca.h"

namespace nivor::local_services {

inline constexpr std::chrono::hours kRenewBefore{24 * 7};
inline constexpr const char* kCaFileName = "ca.pem";

// The default folder: $XDG_DATA_HOME/nivor-local-services, else
// ~/.local/share/nivor-local-services. Empty when neither is known.
std::filesystem::path default_data_folder();

// Loads the set from `folder`, or makes and stores a new one. Throws
// std::runtime_error naming the step that failed.
LocalCa load_or_make_ca(const std::filesystem::path& folder);

// Whether `certificate_pem` stays valid for at least `margin` from now.
bool valid_for(const std::string& certificate_pem, std::chrono::seconds margin);

}  // namespace nivor::local_services
