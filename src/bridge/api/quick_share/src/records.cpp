/*
 * Translates between the session's own types and the records of the bridge: peer details in both
 * directions, and the path number into a ConnectionPath.
 */
#include "nivor/bridge/api/quick_share/records.h"

#include <utility>

#include "nivor/session/media.h"

namespace nivor::bridge::api {

// The staff proof is not carried over into the record; wait_for_request keeps it in the handle
// instead.
PeerInfo peer_info_from(session::flow::PeerDetails details) {
  PeerInfo info;
  info.typed_name = std::move(details.name);
  info.device_kind = std::move(details.device_kind);
  info.operating_system = std::move(details.os);
  info.app_version = std::move(details.app_version);
  info.device_name = std::move(details.device_name);
  info.photo = std::move(details.photo);
  return info;
}

session::flow::PeerDetails peer_details_from(PeerInfo info) {
  session::flow::PeerDetails details;
  details.name = std::move(info.typed_name);
  details.device_kind = std::move(info.device_kind);
  details.os = std::move(info.operating_system);
  details.app_version = std::move(info.app_version);
  details.device_name = std::move(info.device_name);
  details.photo = std::move(info.photo);
  // Only this direction carries the badge, turned from text into the bytes the session sends.
  details.staff_proof = to_bytes(info.staff_badge);
  return details;
}

// A number outside the three known paths becomes unknown instead of failing.
ConnectionPath connection_path_from(std::uint32_t path) {
  switch (path) {
    case session::media::kPathQuic: return ConnectionPath::direct;
    case session::media::kPathQuicRelay: return ConnectionPath::quic_relay;
    case session::media::kPathWss: return ConnectionPath::wss_relay;
    default: return ConnectionPath::unknown;
  }
}

}  // namespace nivor::bridge::api
