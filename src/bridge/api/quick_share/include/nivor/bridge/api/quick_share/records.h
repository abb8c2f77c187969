#pragma once

// The quick-share records as the UI program sees them, made from the
// engine's values. The records themselves and their encodings are the
// bridge table's (values.h); ShareFailure comes from FlowError through
// share_failure_from.

#include <cstdint>

#include "nivor/bridge/api/share_failure.h"
#include "nivor/bridge/entry/values.h"
#include "nivor/session/events.h"

namespace nivor::bridge::api {

// The other side's description. The staff proof stays behind: a requester's
// badge is checked only through ShareHandle::requester_staff_name.
PeerInfo peer_info_from(session::flow::PeerDetails details);

// This side's description for a share or a request; the badge text becomes
// the staff proof (its UTF-8 bytes).
session::flow::PeerDetails peer_details_from(PeerInfo info);

// A session's media path number: 1 direct, 2 QUIC through a relay,
// 3 WebSocket relay; 0 and anything larger are unknown.
ConnectionPath connection_path_from(std::uint32_t path);

}  // namespace nivor::bridge::api
