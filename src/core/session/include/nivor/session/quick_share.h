#pragma once

// The sharing side of one quick share: registered at the rendezvous service
// and waiting for viewers (QuickShare), then, once a request is approved,
// the running session (SharerSession).

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "nivor/base/clock.h"
#include "nivor/base/random.h"
#include "nivor/protocol_rendezvous/share_rules.h"
#include "nivor/session/codes.h"
#include "nivor/session/events.h"
#include "nivor/session/media.h"
#include "nivor/session/own_device.h"
#include "nivor/session/pace.h"
#include "nivor/session/session_end.h"
#include "nivor/sync/mpsc.h"
#include "nivor/sync/oneshot.h"
#include "nivor/transport/signal.h"

namespace nivor::session::flow {

// Code requests that may wait for the share at once.
inline constexpr std::size_t kCodeRequestQueue = 4;

// The rendezvous address and what Hello announces.
struct ConnectSetting {
  std::string url;
  transport::AppIdentity identity;
  transport::SignalOptions options;
};

// A share made for an ask from one of the user's own devices.
struct OwnAsk {
  std::string ask_id;
  own_device::OwnPairing keys;
};

using CodeReply = FlowResult<std::string>;
using CodeRequests = sync::mpsc<sync::OneshotSender<CodeReply>>;

// The user interface's way to ask the waiting share for a join code. Copies
// share the queue; any task.
class CodeRequester {
 public:
  explicit CodeRequester(CodeRequests::Sender sender) : sender_(std::move(sender)) {}
  // The full code, the service's refusal, or Disconnected when the share is
  // gone or dropped this request for a newer one. Fails at once with
  // Server(Busy) while kCodeRequestQueue requests already wait.
  boost::asio::awaitable<CodeReply> request() const;

 private:
  mutable CodeRequests::Sender sender_;
};

// A paired viewer's request waiting for the sharer's decision.
struct IncomingRequest {
  std::string join_id;
  protocol_rendezvous::JoinRoute route{};
  secure::SecureSessionPtr session;
  std::uint32_t viewer_minor = 0;
  PeerDetails details;
  std::optional<protocol_share::Unlock> unlock;
};

// Wrong codes have just closed the code route; the link still admits joins.
struct CodeClosed {};

// What the wait for a request gives.
using Waited = std::variant<IncomingRequest, CodeClosed>;

class SharerSession;

// Bodies kept while one viewer is paired or read: other viewers' join
// requests, pairing messages and leaving, and issued codes.
inline constexpr std::size_t kKeptBodies = 64;
// Joins a waiting share pairs at once; one more is let go at once.
inline constexpr std::size_t kJoinsAtOnce = 64;

class KeptBodies {
 public:
  // Keeps what may matter later. Beyond kKeptBodies the oldest join that
  // has sent nothing goes, or else the oldest body.
  void keep(transport::Signal::Body body);
  // The oldest kept issued code or join request, joins that have sent a
  // pairing message before those that have not.
  std::optional<transport::Signal::Body> take_waiting();
  // The oldest kept pairing message or leaving of the join.
  std::optional<transport::Signal::Body> take_of(const std::string& join_id);
  // Drops what is kept of a join whose attempt is over.
  void forget(const std::string& join_id);
  std::size_t size() const { return bodies_.size(); }

 private:
  bool has_spoken(const std::string& join_id) const;

  std::deque<transport::Signal::Body> bodies_;
};

class QuickShare {
 public:
  // Connects, registers the share and makes its secret. `random` gives the
  // secret and the code digits; it must outlive the share.
  static boost::asio::awaitable<FlowResult<QuickShare>> start_with(ConnectSetting setting, PeerDetails me,
                                                                   std::optional<OwnAsk> ask = std::nullopt,
                                                                   RandomSource& random = system_random(),
                                                                   FlowBounds bounds = {});

  QuickShare(QuickShare&&) noexcept = default;
  QuickShare& operator=(QuickShare&&) noexcept = default;

  // The next service body; serves code requests meanwhile.
  boost::asio::awaitable<FlowResult<transport::Signal::Body>> next_waiting_message();
  // RejectAccess, counted towards the route; VoidRoute on the third.
  FlowResult<void> refuse(const std::string& join_id, protocol_rendezvous::JoinRoute route);
  // Sends CancelShare; the share is gone either way.
  static FlowResult<void> cancel(QuickShare share);

  std::optional<std::string> secret_for(protocol_rendezvous::JoinRoute route) const;
  FlowResult<std::string> finish_code(std::string_view prefix);
  std::string link() const;
  void set_displays(displays::DisplayList list) { displays_ = std::move(list); }

  // Waits until a viewer has paired by an open route and sent its access
  // request. Joins are paired side by side, each bounded on its own: the
  // pairing by the pairing step, each pairing message by the message bound,
  // and then the viewer's Hello and AccessRequest each by the pairing step.
  // Refused, broken and stalled attempts do not end the wait; ShareVoided
  // once no route is open. Joins still on their way when it returns are let
  // go.
  boost::asio::awaitable<FlowResult<IncomingRequest>> next_request();
  // The same wait, which also ends when refusals have closed the code route
  // (here, or in a decline since the last wait) while the link still admits
  // joins; joins on their way then carry on in the next wait.
  boost::asio::awaitable<FlowResult<Waited>> next_waited();

  // Consumes the share and the request: grant, media path, Welcome, files.
  static boost::asio::awaitable<FlowResult<SharerSession>> approve(QuickShare share, IncomingRequest request,
                                                                   bool control, bool clipboard,
                                                                   media::MediaOptions options = {});

  CodeRequester code_requester() const { return CodeRequester(code_sender_); }
  const std::string& share_id() const { return share_id_; }
  std::optional<Clock::time_point> expiry() const { return expiry_; }
  const displays::DisplayList& displays() const { return displays_; }
  transport::Signal& signal() { return *signal_; }
  const protocol_rendezvous::ShareRoutes& routes() const { return routes_; }

 private:
  QuickShare(transport::Signal signal, std::string share_id, std::string secret, PeerDetails me,
             RandomSource& random, FlowBounds bounds);

  struct Joining;
  struct Joins;
  struct Stepped;
  boost::asio::awaitable<FlowResult<Waited>> serve_joins(std::map<std::string, Joining>& joining);
  // Whether a refusal closed the code route since the last wait said so,
  // while the link still admits joins; the news is told once.
  bool take_code_closed();
  // Takes one message of a join's attempt.
  Stepped step(const std::string& join_id, Joining& attempt, ByteView data);
  // Lets a stalled viewer go: RejectAccess without counting it against the
  // route. PeerLeft, or the send's failure.
  transport::FlowError let_go_error(const std::string& join_id);

  std::optional<sync::OneshotSender<CodeReply>> pending_code_;
  bool code_asked_ = false;
  std::optional<transport::Signal> signal_;
  std::string share_id_;
  std::string secret_;
  PeerDetails me_;
  displays::DisplayList displays_;
  std::optional<Clock::time_point> expiry_;
  CodeRequests::Receiver code_requests_;
  CodeRequests::Sender code_sender_;
  protocol_rendezvous::ShareRoutes routes_;
  // Other viewers' join requests and issued codes that arrived while one
  // viewer was being paired or read; the wait takes them up first.
  KeptBodies kept_;
  // Joins on their way between two waits (after the code route closed).
  std::shared_ptr<Joins> joins_;
  bool code_closed_untold_ = false;
  RandomSource* random_;
  FlowBounds bounds_;
};

// The sharing side's running session.
class SharerSession {
 public:
  explicit SharerSession(SessionCore core) : core_(std::move(core)) {}
  SharerSession(SharerSession&&) noexcept = default;

  // Until the viewer reports its first shown frame, within the bound; other
  // control messages are acted on meanwhile. ReportFirstFrame on success,
  // ReleaseReservation on failure.
  boost::asio::awaitable<FlowResult<void>> wait_for_first_frame();
  boost::asio::awaitable<EndReason> wait_for_end();
  static boost::asio::awaitable<FlowResult<void>> end_because(SharerSession session,
                                                              protocol_share::CloseReason reason);

  bool clipboard_open() const { return core_.gate.is_open(); }
  files::FileTransfers files() const { return core_.files; }
  std::shared_ptr<update_offer::UpdateOrders> update_orders() const { return core_.events.update_orders; }

  // What this session's video sender is made of, reading `frames`.
  video::SenderParts video_sender_parts(video::FrameChannel::Receiver frames);

  SessionCore& core() { return core_; }
  const ControlEvents& events() const { return core_.events; }
  std::uint32_t path() const { return core_.link.path; }
  pace::VideoPace pace = pace::VideoPace::make_default();
  std::shared_ptr<video::TileQueue> tiles = std::make_shared<video::TileQueue>();
  // The displays Welcome announced; the display announcer starts from them.
  displays::DisplayList announced_displays;

 private:
  SessionCore core_;
};

}  // namespace nivor::session::flow
