#pragma once

// The end of a running session, either side: serving the control stream
// until the peer or the service ends the session, and ending it from here.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "nivor/protocol_share/control.h"
#include "nivor/secure/streams.h"
#include "nivor/session/clipboard.h"
#include "nivor/session/events.h"
#include "nivor/session/files.h"
#include "nivor/session/flow_bounds.h"
#include "nivor/session/media.h"
#include "nivor/sync/async_mutex.h"
#include "nivor/transport/signal.h"

namespace nivor::session::flow {

// Why a running session ended.
enum class EndReason : std::uint8_t {
  NoReason = 0,      // control stream ended or broke, Close without a known reason, PeerLeft alone
  AwayTooLong = 1,   // Close{AwayTooLong}
  CaptureFailed = 2, // Close{CaptureFailed}
  Updating = 3,      // Close{Updating}
  ByService = 4,     // SessionTerminate for any reason but NotMe
  ConnectionLost = 5, // the media path timed out: nothing came from the peer for its idle time
  NotMe = 6,         // SessionTerminate{NotMe}
};

// The clipboard sub-channel's writer, filled by the clipboard link.
struct ClipboardWriterSlot {
  sync::AsyncMutex lock;
  std::optional<secure::ClipboardWriter> writer;
};

// What both running sessions hold; every shared part is reference counted.
struct SessionCore {
  transport::Signal signal;
  std::string join_id;
  media::MediaLink link;
  clipboard::ClipboardGate gate;
  files::FileTransfers files;
  ControlEvents events;
  std::shared_ptr<ClipboardWriterSlot> clipboard_writer = std::make_shared<ClipboardWriterSlot>();
  transport::Activity activity;
  std::uint32_t peer_minor = 0;
  bool control = false;
  FlowBounds bounds;
};

// Serves the control stream (every message but Close goes to `events`) and
// the service's messages of this join until one of them ends the session;
// when the first to end gives no reason, the other gets the end grace to give
// one. A lost path is no reason of the peer's: the service may still give one
// in the grace, else it is ConnectionLost. PeerLeft and SessionTerminate of another join are ignored; a failing
// service connection falls silent. No time limit: the caller races it with
// its own notifications and may drop it at any time.
boost::asio::awaitable<EndReason> wait_for_end(transport::Signal& signal, media::MediaLink& link,
                                               const ControlEvents& events, std::string join_id,
                                               std::chrono::milliseconds grace = kEndGrace);

// Sends Close{reason} (failure ignored, bounded by bounds.close_send) and
// then SessionEnded, whose result is returned; the session is released.
boost::asio::awaitable<FlowResult<void>> end_session(SessionCore core, protocol_share::CloseReason reason);

// The two halves of end_session, for an end that has slow work of its own
// to do between them: the peer hears Close first. send_close gives whether
// the Close was handed on.
boost::asio::awaitable<bool> send_close(SessionCore& core, protocol_share::CloseReason reason);
boost::asio::awaitable<FlowResult<void>> end_after_close(SessionCore core, bool closed);

}  // namespace nivor::session::flow
