#pragma once

// The viewing side of a share: joining and pairing (PendingJoin), the
// request for access, the media path and the sharer's Welcome, and the
// running session (ViewerSession).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "nivor/protocol_share/control.h"
#include "nivor/session/codes.h"
#include "nivor/session/events.h"
#include "nivor/session/media.h"
#include "nivor/session/session_end.h"
#include "nivor/transport/signal.h"

namespace nivor::session::flow {

class ViewerSession;

class PendingJoin {
 public:
  // Asks the service for the target's share, pairs with the target's secret
  // and exchanges Hello and ShareInfo; each step within the pairing bound.
  // UpdateRequired for a sharer of another protocol major version.
  static boost::asio::awaitable<FlowResult<PendingJoin>> join(transport::Signal signal, JoinTarget target,
                                                              FlowBounds bounds = {});

  PendingJoin(PendingJoin&&) noexcept = default;

  // Sends the access request and waits, with no bound of its own, for the
  // grant (or the sharer's refusal, or this join's PeerLeft); then the media
  // path, the control channel, ReportPath and Welcome within its bound.
  static boost::asio::awaitable<FlowResult<ViewerSession>> request_access_with(
      PendingJoin join, PeerDetails details, std::optional<protocol_share::Unlock> unlock = std::nullopt,
      media::MediaOptions options = {});

  const std::string& join_id() const { return join_id_; }
  const PeerDetails& sharer() const { return sharer_; }
  const secure::SecureSessionPtr& session() const { return session_; }
  std::uint32_t sharer_minor() const { return sharer_minor_; }
  transport::Signal& signal() { return signal_; }

  PendingJoin(transport::Signal signal, std::string join_id, PeerDetails sharer, secure::SecureSessionPtr session,
              std::uint32_t sharer_minor, FlowBounds bounds)
      : signal_(std::move(signal)),
        join_id_(std::move(join_id)),
        sharer_(std::move(sharer)),
        session_(std::move(session)),
        sharer_minor_(sharer_minor),
        bounds_(bounds) {}

 private:
  transport::Signal signal_;
  std::string join_id_;
  PeerDetails sharer_;
  secure::SecureSessionPtr session_;
  std::uint32_t sharer_minor_ = 0;
  FlowBounds bounds_;
};

class ViewerSession {
 public:
  explicit ViewerSession(SessionCore core) : core_(std::move(core)) {}
  ViewerSession(ViewerSession&&) noexcept = default;

  // A receiver whose VideoIdle ids come from the control stream; a newer one
  // takes them from an earlier one.
  video::VideoReceiver video_receiver();
  std::shared_ptr<screen::SharerScreen> sharer_screen() const { return core_.events.screen; }
  files::FileTransfers files() const { return core_.files; }

  boost::asio::awaitable<EndReason> wait_for_end();
  static boost::asio::awaitable<FlowResult<void>> end_because(ViewerSession session,
                                                              protocol_share::CloseReason reason);

  SessionCore& core() { return core_; }
  const ControlEvents& events() const { return core_.events; }
  std::uint32_t path() const { return core_.link.path; }
  bool control_granted() const { return core_.control; }

 private:
  SessionCore core_;
};

}  // namespace nivor::session::flow
