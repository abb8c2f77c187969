#include "nivor/session/quick_share.h"

#include <algorithm>
#include <deque>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "flow_waits.h"
#include "nivor/base/log.h"
#include "nivor/secure/pairing.h"
#include "nivor/sync/select.h"

namespace nivor::session::flow {

namespace asio = boost::asio;
namespace pr = protocol_rendezvous;
namespace ps = protocol_share;
using transport::FlowError;
using transport::FlowErrorKind;
using transport::Signal;

// ---- Code requests -----------------------------------------------------------

asio::awaitable<CodeReply> CodeRequester::request() const {
  auto [tx, rx] = sync::oneshot<CodeReply>::channel();
  auto queued = sender_.try_send(std::move(tx));
  if (!queued) {
    if (queued.error().error == sync::SyncError::full) co_return fail(FlowError::server(pr::ErrorCode::Busy));
    co_return fail(FlowError::disconnected());
  }
  auto receiving = rx.recv();
  std::optional<CodeReply> reply = co_await std::move(receiving);
  if (!reply) co_return fail(FlowError::disconnected());
  co_return std::move(*reply);
}

// ---- The waiting share's own view of the service -------------------------------

namespace {

using flow::detail::names_join;

// Whether a body that arrives while one viewer is paired or read is kept for
// later: other viewers' join requests, their pairing messages and their
// leaving, and issued codes. Everything else is dropped as before.
bool worth_keeping(const Signal::Body& body) {
  return std::holds_alternative<pr::JoinRequested>(body) || std::holds_alternative<pr::BackupCodeIssued>(body) ||
         std::holds_alternative<pr::PeerMessage>(body) || std::holds_alternative<pr::PeerLeft>(body);
}

// A kept pairing message or leaving of `join_id`.
bool of_join(const Signal::Body& body, const std::string& join_id) {
  if (auto* peer = std::get_if<pr::PeerMessage>(&body)) return peer->join_id == join_id;
  if (auto* left = std::get_if<pr::PeerLeft>(&body)) return names_join(left->join_id, join_id);
  return false;
}

}  // namespace

void KeptBodies::keep(Signal::Body body) {
  if (!worth_keeping(body)) return;
  if (bodies_.size() >= kKeptBodies) {
    // A flood of joins that say nothing pushes out its own oldest first, not
    // a viewer that has spoken.
    auto silent = std::find_if(bodies_.begin(), bodies_.end(), [&](const Signal::Body& kept) {
      const auto* join = std::get_if<pr::JoinRequested>(&kept);
      return join != nullptr && !has_spoken(join->join_id);
    });
    bodies_.erase(silent != bodies_.end() ? silent : bodies_.begin());
  }
  bodies_.push_back(std::move(body));
}

bool KeptBodies::has_spoken(const std::string& join_id) const {
  return std::any_of(bodies_.begin(), bodies_.end(), [&](const Signal::Body& body) {
    const auto* peer = std::get_if<pr::PeerMessage>(&body);
    return peer != nullptr && peer->join_id == join_id;
  });
}

std::optional<Signal::Body> KeptBodies::take_waiting() {
  // Issued codes and joins that already sent their first pairing message go
  // first: an honest viewer sends it at once, so joins that say nothing
  // cannot keep it waiting behind them.
  const auto ready = [&](const Signal::Body& body) {
    const auto* join = std::get_if<pr::JoinRequested>(&body);
    return std::holds_alternative<pr::BackupCodeIssued>(body) || (join != nullptr && has_spoken(join->join_id));
  };
  auto it = std::find_if(bodies_.begin(), bodies_.end(), ready);
  if (it == bodies_.end()) {
    it = std::find_if(bodies_.begin(), bodies_.end(),
                      [](const Signal::Body& body) { return std::holds_alternative<pr::JoinRequested>(body); });
  }
  if (it == bodies_.end()) return std::nullopt;
  Signal::Body body = std::move(*it);
  bodies_.erase(it);
  return body;
}

std::optional<Signal::Body> KeptBodies::take_of(const std::string& join_id) {
  for (auto it = bodies_.begin(); it != bodies_.end(); ++it) {
    if (of_join(*it, join_id)) {
      Signal::Body body = std::move(*it);
      bodies_.erase(it);
      return body;
    }
  }
  return std::nullopt;
}

void KeptBodies::forget(const std::string& join_id) {
  std::erase_if(bodies_, [&](const Signal::Body& body) { return of_join(body, join_id); });
}

namespace {

// The next body of `join_id`: kept ones first, then the service's; bodies
// of other joins and issued codes are kept on the way.
asio::awaitable<FlowResult<Signal::Body>> next_of_join(Signal& signal, KeptBodies& kept, std::string join_id) {
  if (auto body = kept.take_of(join_id)) co_return std::move(*body);
  for (;;) {
    auto receiving = signal.recv();
    auto body = co_await std::move(receiving);
    if (!body) co_return body;
    if (of_join(*body, join_id)) co_return body;
    kept.keep(std::move(*body));
  }
}

}  // namespace

// One viewer's pairing messages; other viewers' bodies are kept, not lost.
// Each message must come within `bound`.
class SharePipe final : public secure::PairingChannel {
 public:
  SharePipe(Signal& signal, std::string join_id, KeptBodies& kept, std::chrono::milliseconds bound)
      : signal_(signal), join_id_(std::move(join_id)), kept_(kept), bound_(bound) {}

  channel::AsyncIo<void> send(Bytes message) override {
    pr::PeerMessage peer;
    peer.join_id = join_id_;
    peer.data = std::move(message);
    auto sent = signal_.send(std::move(peer));
    if (!sent) co_return fail(wrap(std::move(sent.error())));
    co_return channel::IoResult<void>{};
  }

  channel::AsyncIo<Bytes> recv() override {
    auto receiving = detail::within(bound_, next_of_join(signal_, kept_, join_id_));
    auto timed = co_await std::move(receiving);
    if (!timed) {
      stalled_ = true;
      co_return fail(IoError(IoErrorKind::timed_out));
    }
    auto& body = *timed;
    if (!body) co_return fail(wrap(std::move(body.error())));
    if (auto* peer = std::get_if<pr::PeerMessage>(&*body)) co_return std::move(peer->data);
    co_return fail(wrap(FlowError::peer_left()));
  }

  // Whether a message did not come in time.
  bool stalled() const { return stalled_; }

 private:
  IoError wrap(FlowError error) { return IoError(IoErrorKind::other, error.text()); }

  Signal& signal_;
  std::string join_id_;
  KeptBodies& kept_;
  std::chrono::milliseconds bound_;
  bool stalled_ = false;
};

namespace {

// The next sealed control message of this join. PeerLeft of this join gives
// PeerLeft.
asio::awaitable<FlowResult<ps::ControlMessage>> recv_sealed_keeping(Signal& signal, secure::SecureSession& session,
                                                                    std::string join_id, KeptBodies& kept) {
  auto receiving = next_of_join(signal, kept, join_id);
  auto body = co_await std::move(receiving);
  if (!body) co_return fail(std::move(body.error()));
  auto* peer = std::get_if<pr::PeerMessage>(&*body);
  if (!peer) co_return fail(FlowError::peer_left());
  auto opened = session.open_reliable(peer->data);
  if (!opened) co_return fail(FlowError(opened.error()));
  if (opened->kind != secure::kControlKind) co_return fail(FlowError::protocol("record is for another channel"));
  auto message = ps::ControlMessage::decode(opened->payload);
  if (!message || !message->has_body()) co_return fail(FlowError::protocol("invalid control message"));
  co_return std::move(*message);
}

}  // namespace

// ---- QuickShare ------------------------------------------------------------------

QuickShare::QuickShare(Signal signal, std::string share_id, std::string secret, PeerDetails me, RandomSource& random,
                       FlowBounds bounds)
    : signal_(std::move(signal)),
      share_id_(std::move(share_id)),
      secret_(secret),
      me_(std::move(me)),
      routes_(std::move(secret)),
      random_(&random),
      bounds_(bounds) {
  auto [tx, rx] = CodeRequests::bounded(kCodeRequestQueue);
  code_sender_ = std::move(tx);
  code_requests_ = std::move(rx);
}

asio::awaitable<FlowResult<QuickShare>> QuickShare::start_with(ConnectSetting setting, PeerDetails me,
                                                               std::optional<OwnAsk> ask, RandomSource& random,
                                                               FlowBounds bounds) {
  const auto clock = setting.options.clock;
  auto connecting = Signal::connect(std::move(setting.url), std::move(setting.identity), std::move(setting.options));
  auto connected = co_await std::move(connecting);
  if (!connected) co_return fail(std::move(connected.error()));
  Signal signal = std::move(*connected);

  pr::RegisterShare registering;
  if (ask) registering.ask_id = ask->ask_id;
  if (auto sent = signal.send(std::move(registering)); !sent) co_return fail(std::move(sent.error()));

  auto receiving = signal.recv();
  auto answer = co_await std::move(receiving);
  if (!answer) co_return fail(std::move(answer.error()));
  auto* registered = std::get_if<pr::ShareRegistered>(&*answer);
  if (!registered) co_return fail(FlowError::protocol("expected ShareRegistered"));

  auto expiry = pr::share_deadline(signal.server_time_ms(), registered->expires_at_ms, clock->now());

  FlowResult<std::string> secret = ask ? ask->keys.secret(true, registered->session_id)
                                       : random_hex(kShareSecretBytes, random);
  if (!secret) co_return fail(std::move(secret.error()));

  QuickShare share(std::move(signal), registered->session_id, std::move(*secret), std::move(me), random, bounds);
  share.expiry_ = expiry;
  co_return std::move(share);
}

namespace {

using CodeSlot = sync::OneshotSender<CodeReply>;

asio::awaitable<std::optional<CodeSlot>> next_code_request(CodeRequests::Receiver& requests) {
  auto receiving = requests.recv();
  auto slot = co_await std::move(receiving);
  if (!slot) co_await detail::park();  // no requester left: only the service matters
  co_return std::move(slot);
}

}  // namespace

asio::awaitable<FlowResult<Signal::Body>> QuickShare::next_waiting_message() {
  for (;;) {
    FlowResult<Signal::Body> body = fail(FlowError::disconnected());
    if (auto kept = kept_.take_waiting()) {
      body = std::move(*kept);
    } else {
      auto request = next_code_request(code_requests_);
      auto from_service = signal_->recv();
      auto either = sync::select(std::move(request), std::move(from_service));
      auto got = co_await std::move(either);
      if (got.index() == 0) {
        // A newer request replaces one still unanswered; its requester sees
        // the slot closed.
        pending_code_ = std::move(*std::get<0>(got));
        // While one RequestBackupCode is unanswered its answer goes to the
        // newest requester; asking again would hand it a code the next
        // answer replaces at once.
        if (!code_asked_) {
          if (auto sent = signal_->send(pr::RequestBackupCode{}); !sent) co_return fail(std::move(sent.error()));
          code_asked_ = true;
        }
        continue;
      }
      body = std::move(std::get<1>(got));
    }
    if (!body) {
      if (body.error().kind() == FlowErrorKind::Server && code_asked_) code_asked_ = false;
      if (body.error().kind() == FlowErrorKind::Server && pending_code_) {
        (void)pending_code_->send(fail(body.error()));
        pending_code_.reset();
        continue;
      }
      co_return body;
    }
    if (auto* issued = std::get_if<pr::BackupCodeIssued>(&*body)) {
      code_asked_ = false;
      auto code = finish_code(issued->prefix);
      if (pending_code_) {
        (void)pending_code_->send(std::move(code));
        pending_code_.reset();
      }
      continue;
    }
    co_return body;
  }
}

FlowResult<void> QuickShare::refuse(const std::string& join_id, pr::JoinRoute route) {
  pr::RejectAccess reject;
  reject.join_id = join_id;
  if (auto sent = signal_->send(std::move(reject)); !sent) return sent;
  if (auto voided = routes_.count_refusal(route)) {
    pr::VoidRoute void_route;
    void_route.route = *voided;
    return signal_->send(std::move(void_route));
  }
  return {};
}

FlowResult<void> QuickShare::cancel(QuickShare share) { return share.signal_->send(pr::CancelShare{}); }

std::optional<std::string> QuickShare::secret_for(pr::JoinRoute route) const { return routes_.secret_for(route); }

FlowResult<std::string> QuickShare::finish_code(std::string_view prefix) {
  auto digits = draw_code_digits(prefix, *random_);
  if (!digits) return fail(std::move(digits.error()));
  routes_.code_issued(*digits);
  return std::string(prefix) + *digits;
}

std::string QuickShare::link() const { return make_link(share_id_, secret_); }

asio::awaitable<std::optional<FlowResult<secure::SecureSessionPtr>>> QuickShare::pair(std::string join_id,
                                                                                     std::string password) {
  SharePipe pipe(*signal_, join_id, kept_, bounds_.pairing_message);
  auto pairing =
      detail::within(bounds_.pairing_step, secure::pair_as_sharer(pipe, to_bytes(password), to_bytes(join_id)));
  auto paired = co_await std::move(pairing);
  if (!paired || pipe.stalled()) co_return std::nullopt;
  if (!*paired) co_return fail(FlowError(std::move(paired->error())));
  co_return std::move(**paired);
}

namespace {

struct ForgetJoin {
  KeptBodies& kept;
  std::string join_id;
  ~ForgetJoin() { kept.forget(join_id); }
};

// What a failed attempt means for the wait.
enum class Attempt { refuse, drop, end };

Attempt after_pairing(const FlowError& error) {
  const secure::SecureError* secure = error.secure_error();
  if (!secure) return Attempt::drop;
  switch (secure->kind()) {
    case secure::SecureErrorKind::wrong_secret:
    case secure::SecureErrorKind::rejected:
    case secure::SecureErrorKind::protocol: return Attempt::refuse;
    case secure::SecureErrorKind::io: return Attempt::drop;
    case secure::SecureErrorKind::crypto: return Attempt::end;
  }
  return Attempt::end;
}

Attempt after_reading(const FlowError& error) {
  if (error.kind() == FlowErrorKind::PeerLeft) return Attempt::drop;
  if (error.kind() == FlowErrorKind::Protocol) return Attempt::refuse;
  if (const secure::SecureError* secure = error.secure_error()) {
    if (secure->kind() == secure::SecureErrorKind::rejected || secure->kind() == secure::SecureErrorKind::protocol) {
      return Attempt::refuse;
    }
  }
  return Attempt::end;
}

}  // namespace

asio::awaitable<FlowResult<IncomingRequest>> QuickShare::next_request() {
  for (;;) {
    if (!routes_.any_open()) co_return fail(FlowError::share_voided());
    auto waiting = next_waiting_message();
    auto body = co_await std::move(waiting);
    if (!body) co_return fail(std::move(body.error()));
    auto* requested = std::get_if<pr::JoinRequested>(&*body);
    if (!requested) continue;
    const std::string join_id = requested->join_id;
    const pr::JoinRoute route = pr::known_or_unspecified(requested->route);

    auto password = secret_for(route);
    // Whatever is kept of this join goes when the attempt is over.
    ForgetJoin forget{kept_, join_id};
    if (!password) {
      if (auto refused = refuse(join_id, route); !refused) co_return fail(std::move(refused.error()));
      continue;
    }

    auto pairing = pair(join_id, *password);
    auto paired = co_await std::move(pairing);
    if (!paired) {
      log::info("share: a viewer stalled while pairing");
      if (auto dropped = let_go_error(join_id); dropped.kind() != FlowErrorKind::PeerLeft) {
        co_return fail(std::move(dropped));
      }
      continue;
    }
    if (!*paired) {
      switch (after_pairing(paired->error())) {
        case Attempt::refuse:
          if (auto refused = refuse(join_id, route); !refused) co_return fail(std::move(refused.error()));
          continue;
        case Attempt::drop: continue;
        case Attempt::end: co_return fail(std::move(paired->error()));
      }
    }
    secure::SecureSessionPtr session = std::move(**paired);

    auto reading = read_request(session, join_id, route);
    auto request = co_await std::move(reading);
    if (request) co_return request;
    switch (after_reading(request.error())) {
      case Attempt::refuse:
        if (auto refused = refuse(join_id, route); !refused) co_return fail(std::move(refused.error()));
        continue;
      case Attempt::drop: continue;
      case Attempt::end: co_return fail(std::move(request.error()));
    }
  }
}

FlowError QuickShare::let_go_error(const std::string& join_id) {
  pr::RejectAccess reject;
  reject.join_id = join_id;
  if (auto sent = signal_->send(std::move(reject)); !sent) return std::move(sent.error());
  return FlowError::peer_left();
}

asio::awaitable<FlowResult<IncomingRequest>> QuickShare::read_request(secure::SecureSessionPtr session,
                                                                     std::string join_id, pr::JoinRoute route) {
  auto hello_op = detail::within(bounds_.pairing_step, recv_sealed_keeping(*signal_, *session, join_id, kept_));
  auto hello_msg = co_await std::move(hello_op);
  // A viewer that stalls after pairing is let go like one that left, and the
  // service is told.
  if (!hello_msg) co_return fail(let_go_error(join_id));
  if (!*hello_msg) co_return fail(std::move(hello_msg->error()));
  auto* hello = std::get_if<ps::Hello>(&(*hello_msg)->body);
  if (!hello) co_return fail(FlowError::protocol("expected Hello"));
  if (hello->protocol_major != ps::kProtocolMajor) {
    ps::Reject reject;
    reject.reason = ps::RejectReason::UpdateRequired;
    reject.locked_seconds = 0;
    if (auto sent = signal_->send_sealed(*session, join_id, ps::ControlMessage(reject)); !sent) {
      co_return fail(std::move(sent.error()));
    }
    co_return fail(FlowError::peer_left());
  }
  const std::uint32_t minor = hello->protocol_minor;

  ps::ShareInfo info;
  info.protocol_major = ps::kProtocolMajor;
  info.protocol_minor = ps::kProtocolMinor;
  info.name = me_.name;
  info.device = me_.device();
  info.device_name = me_.device_name;
  info.photo = me_.photo;
  if (auto sent = signal_->send_sealed(*session, join_id, ps::ControlMessage(info)); !sent) {
    co_return fail(std::move(sent.error()));
  }

  auto access_op = detail::within(bounds_.pairing_step, recv_sealed_keeping(*signal_, *session, join_id, kept_));
  auto access_msg = co_await std::move(access_op);
  if (!access_msg) co_return fail(let_go_error(join_id));
  if (!*access_msg) co_return fail(std::move(access_msg->error()));
  auto* access = std::get_if<ps::AccessRequest>(&(*access_msg)->body);
  if (!access) co_return fail(FlowError::protocol("expected AccessRequest"));

  IncomingRequest request;
  request.join_id = std::move(join_id);
  request.route = route;
  request.session = std::move(session);
  request.viewer_minor = minor;
  const ps::Device device = ps::device_or_empty(access->device);
  request.details = PeerDetails{access->name,        device.kind,   device.os,           device.app_version,
                                access->device_name, access->photo, access->staff_proof};
  request.unlock = access->unlock;
  co_return request;
}

// ---- Approval ------------------------------------------------------------------------

namespace {

asio::awaitable<FlowResult<pr::SessionGrant>> wait_for_grant(Signal& signal, std::string join_id) {
  for (;;) {
    auto receiving = signal.recv();
    auto body = co_await std::move(receiving);
    if (!body) co_return fail(std::move(body.error()));
    if (auto* grant = std::get_if<pr::SessionGrant>(&*body)) {
      if (names_join(grant->join_id, join_id)) co_return std::move(*grant);
      continue;
    }
    if (auto* left = std::get_if<pr::PeerLeft>(&*body)) {
      if (names_join(left->join_id, join_id)) co_return fail(FlowError::peer_left());
    }
  }
}

}  // namespace

asio::awaitable<FlowResult<SharerSession>> QuickShare::approve(QuickShare share, IncomingRequest request, bool control,
                                                               bool clipboard, media::MediaOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  const FlowBounds bounds = share.bounds_;
  Signal& signal = *share.signal_;
  const Terms terms = sharer_terms(control, request.viewer_minor, clipboard);
  const clipboard::ClipboardGate& gate = terms.gate;
  const auto permission = control ? pr::AccessPermission::Control : pr::AccessPermission::ViewOnly;

  pr::ApproveAccess approving;
  approving.join_id = request.join_id;
  approving.permission = permission;
  if (auto sent = signal.send(std::move(approving)); !sent) co_return fail(std::move(sent.error()));

  auto granting = detail::within(bounds.grant, wait_for_grant(signal, request.join_id));
  auto granted = co_await std::move(granting);
  if (!granted) co_return fail(FlowError::disconnected());  // the service did not grant in time
  if (!*granted) co_return fail(std::move(granted->error()));
  const pr::SessionGrant grant = std::move(**granted);

  auto preparing = media::prepare(signal, grant, request.join_id, bounds, options);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return fail(std::move(prepared.error()));

  auto racing = media::connect_sharer(prepared->endpoint, prepared->wss_url, grant.relay_ticket, request.session,
                                      bounds, options);
  auto won = co_await std::move(racing);
  prepared->punching.reset();
  if (!won) co_return fail(FlowError::no_path());

  media::MediaLink link =
      media::make_link(executor, won->connection, std::move(won->control), prepared->endpoint, won->path);

  const ps::Welcome welcome = make_welcome(terms, share.displays_);
  auto welcoming = detail::within(bounds.welcome, send_control(link.control, ps::ControlMessage(welcome)));
  auto welcomed = co_await std::move(welcoming);
  if (!welcomed) co_return fail(FlowError::peer_left());
  if (!*welcomed) co_return fail(std::move(welcomed->error()));

  pace::VideoPace pace = pace::VideoPace::make_default();
  files::FileTransfers transfers = files::FileTransfers::start(
      executor, control, terms.files_supported, file_limit(grant),
      files::FileLink{link.connection, link.channels, link.control, pace});

  ControlEvents events;
  events.files = transfers;
  events.clipboard = gate;
  transport::Activity activity = signal.activity(request.join_id);

  SessionCore core{std::move(*share.signal_),
                   std::move(request.join_id),
                   std::move(link),
                   gate,
                   transfers,
                   std::move(events),
                   std::make_shared<ClipboardWriterSlot>(),
                   std::move(activity),
                   request.viewer_minor,
                   control,
                   bounds};
  SharerSession session(std::move(core));
  session.pace = pace;
  session.announced_displays = share.displays_;
  co_return std::move(session);
}

// ---- The running session -------------------------------------------------------------

namespace {

asio::awaitable<FlowResult<void>> read_until_first_frame(secure::ControlReader& reader, const ControlEvents& events) {
  for (;;) {
    auto receiving = reader.recv();
    auto body = co_await std::move(receiving);
    if (!body) co_return fail(FlowError(std::move(body.error())));
    if (std::holds_alternative<ps::FirstFrameShown>(*body)) co_return FlowResult<void>{};
    if (std::holds_alternative<ps::Close>(*body)) co_return fail(FlowError::peer_left());
    events.handle(*body);
  }
}

}  // namespace

video::SenderParts SharerSession::video_sender_parts(video::FrameChannel::Receiver frames) {
  video::SenderParts parts;
  parts.frames = std::move(frames);
  parts.connection = core_.link.connection;
  parts.control = core_.link.control;
  parts.keyframe = core_.events.keyframe;
  parts.wanted = core_.events.wanted;
  parts.activity = core_.activity;
  parts.resends = core_.events.resends;
  parts.tiles = tiles;
  parts.pace = pace;
  return parts;
}

asio::awaitable<FlowResult<void>> SharerSession::wait_for_first_frame() {
  auto reading = detail::within(core_.bounds.first_frame, read_until_first_frame(core_.link.reader, core_.events));
  auto read = co_await std::move(reading);
  if (read && *read) {
    pr::ReportFirstFrame report;
    report.join_id = core_.join_id;
    co_return core_.signal.send(std::move(report));
  }
  pr::ReleaseReservation release;
  release.join_id = core_.join_id;
  if (auto sent = core_.signal.send(std::move(release)); !sent) co_return sent;
  if (!read) co_return fail(FlowError::first_frame_timeout());
  co_return *read;
}

asio::awaitable<EndReason> SharerSession::wait_for_end() {
  auto waiting = flow::wait_for_end(core_.signal, core_.link, core_.events, core_.join_id, core_.bounds.end_grace);
  co_return co_await std::move(waiting);
}

asio::awaitable<FlowResult<void>> SharerSession::end_because(SharerSession session, ps::CloseReason reason) {
  auto ending = end_session(std::move(session.core_), reason);
  co_return co_await std::move(ending);
}

}  // namespace nivor::session::flow
