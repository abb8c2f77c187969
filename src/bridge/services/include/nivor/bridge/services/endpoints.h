#pragma once

// How the core reaches a rendezvous endpoint the UI program names. The local
// services sign with their own CA: it is trusted for their endpoint alone,
// read from their data folder at each start (they may have started since).
// Every other endpoint trusts the system's store only.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "nivor/transport/signal.h"

namespace nivor::bridge::services {

inline constexpr std::size_t kMaxCaFileBytes = 64 * 1024;

// The endpoint of the local services of this build.
std::string_view local_rendezvous_url();

// The options for `url`: the local services' CA when `url` is theirs and a
// CA file is found among `ca_files` (the first readable one, at most
// kMaxCaFileBytes, holding a certificate).
transport::SignalOptions signal_options_for(std::string_view url, const std::vector<std::string>& ca_files);
// The same with the files where the local services keep their CA:
// $XDG_DATA_HOME/nivor-local-services/ca.pem, then
// ~/.local/share/nivor-local-services/ca.pem.
transport::SignalOptions signal_options_for(std::string_view url);

}  // namespace nivor::bridge::services
