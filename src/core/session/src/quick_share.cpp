/*
 * Runs the sharer's side of a quick share: it registers the share with the service, pairs viewers
 * who ask to join, and turns an approved request into a running SharerSession. Service messages
 * pass through next_waiting_message, which answers code requests itself and hands the rest to
 * serve_joins, where each join advances one step per message until its access request is complete.
 * Refusals are counted per route and can void it; when no route is open the wait ends. Approval
 * consumes the share and moves its signal into the session, so nothing may use the share
 * afterwards.
 */
#include "nivor/session/quick_share.h"

#include <algorithm>
#include <deque>
#include <map>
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
  // The sending half of the oneshot travels through the queue as the slot for the reply, so each
  // request waits on its own channel.
  auto [tx, rx] = sync::oneshot<CodeReply>::channel();
  auto queued = sender_.try_send(std::move(tx));
  if (!queued) {
    // A full queue is reported as the Busy error a service could give, without asking the service.
    // Any other failure to queue counts as a lost connection.
    if (queued.error().error == sync::SyncError::full) co_return fail(FlowError::server(pr::ErrorCode::Busy));
    co_return fail(FlowError::disconnected());
  }
  auto receiving = rx.recv();
  std::optional<CodeReply> reply = co_await std::move(receiving);
  // No value means that the slot was destroyed unanswered, as happens when a newer request
  // replaces this one.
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
  // One body is removed before one is added, so the size stays within kKeptBodies. If every kept
  // join has spoken, or none is kept, the oldest body of any kind goes.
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

// Goes only by messages still kept: once take_of has removed a join's last one, that join counts
// as silent again.
bool KeptBodies::has_spoken(const std::string& join_id) const {
  return std::any_of(bodies_.begin(), bodies_.end(), [&](const Signal::Body& body) {
    const auto* peer = std::get_if<pr::PeerMessage>(&body);
    return peer != nullptr && peer->join_id == join_id;
  });
}

// Pairing messages and leavings are not handed out here; they stay for take_of. With join A, join
// B and a message of B kept in that order, the first call gives join B and the second join A.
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

// Searches from the oldest, so the messages of one join come out in the order in which they
// arrived.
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

// Removes the messages and leavings of the join but not a kept JoinRequested, which of_join does
// not match.
void KeptBodies::forget(const std::string& join_id) {
  std::erase_if(bodies_, [&](const Signal::Body& body) { return of_join(body, join_id); });
}

namespace {

// A sealed control message of a join being read.
FlowResult<ps::ControlMessage> open_control(secure::SecureSession& session, ByteView sealed) {
  // A failure to open stays a secure error, while a wrong kind or an unreadable payload becomes a
  // protocol error. after_reading relies on this difference to choose what happens to the join.
  auto opened = session.open_reliable(sealed);
  if (!opened) return fail(FlowError(opened.error()));
  if (opened->kind != secure::kControlKind) return fail(FlowError::protocol("record is for another channel"));
  auto message = ps::ControlMessage::decode(opened->payload);
  if (!message || !message->has_body()) return fail(FlowError::protocol("invalid control message"));
  return std::move(*message);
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
  // The bound limits how many requests can wait unread; beyond it CodeRequester::request fails at
  // once.
  auto [tx, rx] = CodeRequests::bounded(kCodeRequestQueue);
  code_sender_ = std::move(tx);
  code_requests_ = std::move(rx);
}

asio::awaitable<FlowResult<QuickShare>> QuickShare::start_with(ConnectSetting setting, PeerDetails me,
                                                               std::optional<OwnAsk> ask, RandomSource& random,
                                                               FlowBounds bounds) {
  // Taken now, because the options are moved into the connection on the next line and the expiry
  // below still needs the clock.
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
  // The first message after registering must be the answer to it; anything else ends the start
  // with a protocol error.
  auto* registered = std::get_if<pr::ShareRegistered>(&*answer);
  if (!registered) co_return fail(FlowError::protocol("expected ShareRegistered"));

  // Reads the server time while the signal is still here; it is moved into the share further down.
  auto expiry = pr::share_deadline(signal.server_time_ms(), registered->expires_at_ms, clock->now());

  // With an ask, the secret depends on the session id the service has just given, so it cannot be
  // made before registration. Without one it is random.
  FlowResult<std::string> secret = ask ? ask->keys.secret(true, registered->session_id)
                                       : random_hex(kShareSecretBytes, random);
  if (!secret) co_return fail(std::move(secret.error()));

  // The share keeps only the address of the random source, so the caller must keep that source
  // alive as long as the share draws codes.
  QuickShare share(std::move(signal), registered->session_id, std::move(*secret), std::move(me), random, bounds);
  share.expiry_ = expiry;
  co_return std::move(share);
}

namespace {

using CodeSlot = sync::OneshotSender<CodeReply>;

asio::awaitable<std::optional<CodeSlot>> next_code_request(CodeRequests::Receiver& requests) {
  auto receiving = requests.recv();
  auto slot = co_await std::move(receiving);
  // Without the park, a closed queue would complete at once on every turn and the select in
  // next_waiting_message would spin. It also means that a slot returned from here always has a
  // value.
  if (!slot) co_await detail::park();  // no requester left: only the service matters
  co_return std::move(slot);
}

}  // namespace

asio::awaitable<FlowResult<Signal::Body>> QuickShare::next_waiting_message() {
  for (;;) {
    FlowResult<Signal::Body> body = fail(FlowError::disconnected());
    // Kept bodies come before new ones from the service, and they take the same path below as if
    // they had just arrived.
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
      // A server error counts as the answer to an open RequestBackupCode, so the flag is cleared
      // and a later request asks again. A waiting requester gets the error and the wait goes on;
      // with no requester the error is returned to the caller.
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
      // Runs even when nobody waits for the code, so that routes_ learns of the newly issued one.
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

// Tells the service and counts the refusal against the route. When the count voids a route, the
// service is told that as well. Joins that should not count go through let_go_error instead.
FlowResult<void> QuickShare::refuse(const std::string& join_id, pr::JoinRoute route) {
  pr::RejectAccess reject;
  reject.join_id = join_id;
  if (auto sent = signal_->send(std::move(reject)); !sent) return sent;
  const bool code_was_open = routes_.code_open();
  if (auto voided = routes_.count_refusal(route)) {
    // Set only when this refusal is what closed the code, so that the caller hears of the closing
    // once, through take_code_closed.
    if (code_was_open && !routes_.code_open()) code_closed_untold_ = true;
    pr::VoidRoute void_route;
    void_route.route = *voided;
    return signal_->send(std::move(void_route));
  }
  return {};
}

// Takes the share by value, so it is destroyed once the message has been handed to the signal.
FlowResult<void> QuickShare::cancel(QuickShare share) { return share.signal_->send(pr::CancelShare{}); }

std::optional<std::string> QuickShare::secret_for(pr::JoinRoute route) const { return routes_.secret_for(route); }

FlowResult<std::string> QuickShare::finish_code(std::string_view prefix) {
  // The service supplies the prefix and the remaining digits are drawn here. routes_ is given the
  // drawn digits alone, while the requester gets both parts joined.
  auto digits = draw_code_digits(prefix, *random_);
  if (!digits) return fail(std::move(digits.error()));
  routes_.code_issued(*digits);
  return std::string(prefix) + *digits;
}

std::string QuickShare::link() const { return make_link(share_id_, secret_); }

namespace {

// What a failed step means for the wait.
enum class Attempt { refuse, drop, end };

// Refuse counts against the join's route, drop forgets the join without counting, and end stops
// the whole wait with the error. A wrong secret must be refused, since the count is what limits
// guesses.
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

// Stricter than after_pairing: whatever is neither a leaving, a protocol error nor a rejection
// ends the wait, io errors included.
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

// One join on its way from JoinRequested to its access request. Every join
// waits only on its own messages, so joins that stall cannot hold up the
// others.
struct QuickShare::Joining {
  // Each value names the message awaited next, and the steps run in this order with none skipped.
  enum class Step { spake, noise, hello, access };

  Joining(pr::JoinRoute route, secure::SharerPairing pairing, Clock::time_point now, const FlowBounds& bounds)
      : route(route), pairing(std::move(pairing)), pairing_ends(now + bounds.pairing_step) {
    wait_for(now + bounds.pairing_message);
  }

  // With 10 seconds for a message and 25 for the pairing, a message awaited from second 20 is due
  // at second 25, not 30.
  void wait_for(Clock::time_point until) { deadline = std::min(until, pairing_ends); }

  pr::JoinRoute route;
  secure::SharerPairing pairing;
  // The whole pairing exchange is bounded, and each of its messages.
  Clock::time_point pairing_ends;
  Clock::time_point deadline;
  Step step = Step::spake;
  // Empty until the noise step succeeds; the access step moves it into the request.
  secure::SecureSessionPtr session;
  std::uint32_t minor = 0;
};

// What one message did to its join's attempt.
struct QuickShare::Stepped {
  std::optional<Attempt> failed;  // none: the attempt goes on
  std::optional<FlowError> error;
  std::optional<IncomingRequest> request;  // the attempt is done
};

struct QuickShare::Joins {
  std::map<std::string, Joining> on_their_way;
};

asio::awaitable<FlowResult<IncomingRequest>> QuickShare::next_request() {
  // A closed code is no reason to stop here: the loop waits on, and the joins on their way are
  // still in joins_.
  for (;;) {
    auto waiting = next_waited();
    auto waited = co_await std::move(waiting);
    if (!waited) co_return fail(std::move(waited.error()));
    if (auto* request = std::get_if<IncomingRequest>(&*waited)) co_return std::move(*request);
  }
}

asio::awaitable<FlowResult<Waited>> QuickShare::next_waited() {
  if (take_code_closed()) co_return Waited(CodeClosed{});
  // The joins live outside the coroutine, because a CodeClosed result returns to the caller while
  // they are still pairing. The next call picks them up where they were.
  if (!joins_) joins_ = std::make_shared<Joins>();
  std::map<std::string, Joining>& joining = joins_->on_their_way;
  auto waiting = serve_joins(joining);
  auto result = co_await std::move(waiting);
  // The one result after which the wait is expected to resume, so the joins are left alone.
  if (result && std::holds_alternative<CodeClosed>(*result)) co_return result;
  // Whoever is still on the way is let go, without counting against its
  // route: another viewer got through first, or the wait ended.
  for (const auto& [join_id, attempt] : joining) (void)let_go_error(join_id);
  joining.clear();
  co_return result;
}

bool QuickShare::take_code_closed() {
  // The flag is cleared even if the answer is false. With no route left open, serve_joins reports
  // the voided share instead of the closed code.
  return std::exchange(code_closed_untold_, false) && routes_.any_open();
}

// Each turn first lets go of joins past their deadline, then waits for one message, at most until
// the earliest deadline left, and applies it to the join it names. It returns on a finished
// request, a closed code or an error that ends the wait.
asio::awaitable<FlowResult<Waited>> QuickShare::serve_joins(std::map<std::string, Joining>& joining) {
  for (;;) {
    if (!routes_.any_open()) co_return fail(FlowError::share_voided());
    const auto now = std::chrono::steady_clock::now();
    std::optional<Clock::time_point> next_deadline;
    for (auto it = joining.begin(); it != joining.end();) {
      // A deadline equal to now counts as passed. This keeps the time given to the wait below
      // above zero.
      if (it->second.deadline > now) {
        next_deadline = std::min(next_deadline.value_or(it->second.deadline), it->second.deadline);
        ++it;
        continue;
      }
      // A viewer that stalls is let go like one that left, and the service
      // is told.
      log::info("share: a viewer stalled while pairing");
      // let_go_error answers PeerLeft when the service was told; any other kind is a failure to
      // send and ends the wait.
      if (auto dropped = let_go_error(it->first); dropped.kind() != FlowErrorKind::PeerLeft) {
        co_return fail(std::move(dropped));
      }
      it = joining.erase(it);
    }

    FlowResult<Signal::Body> body = fail(FlowError::disconnected());
    if (next_deadline) {
      auto bounded = detail::within(*next_deadline - now, next_waiting_message());
      auto got = co_await std::move(bounded);
      if (!got) continue;  // a join's time is up
      body = std::move(*got);
    } else {
      auto next = next_waiting_message();
      body = co_await std::move(next);
    }
    if (!body) co_return fail(std::move(body.error()));

    if (auto* requested = std::get_if<pr::JoinRequested>(&*body)) {
      const std::string join_id = requested->join_id;
      const pr::JoinRoute route = pr::known_or_unspecified(requested->route);
      // A repeated request for a join already on its way is ignored, so it can neither restart the
      // pairing nor extend its deadline.
      if (joining.contains(join_id)) continue;
      auto password = secret_for(route);
      // No secret for the route means that it cannot be joined. The viewer is refused, and the
      // refusal counts.
      if (!password) {
        if (auto refused = refuse(join_id, route); !refused) co_return fail(std::move(refused.error()));
        continue;
      }
      // Too many at once is not the viewer's fault, so this join is turned away without counting
      // against its route.
      if (joining.size() >= kJoinsAtOnce) {
        if (auto dropped = let_go_error(join_id); dropped.kind() != FlowErrorKind::PeerLeft) {
          co_return fail(std::move(dropped));
        }
        continue;
      }
      auto pairing = secure::SharerPairing::start(to_bytes(*password), to_bytes(join_id));
      if (!pairing) co_return fail(FlowError(std::move(pairing.error())));
      joining.emplace(join_id, Joining(route, std::move(*pairing), std::chrono::steady_clock::now(), bounds_));
      continue;
    }
    if (auto* left = std::get_if<pr::PeerLeft>(&*body)) {
      // An empty id means that every viewer has left.
      if (left->join_id.empty()) {
        joining.clear();
      } else {
        joining.erase(left->join_id);
      }
      continue;
    }
    auto* peer = std::get_if<pr::PeerMessage>(&*body);
    if (!peer) continue;
    auto found = joining.find(peer->join_id);
    // The join was let go, refused or not accepted, so its late messages are dropped.
    if (found == joining.end()) continue;
    Stepped stepped = step(found->first, found->second, peer->data);
    if (stepped.request) {
      joining.erase(found);
      co_return Waited(std::move(*stepped.request));
    }
    if (!stepped.failed) continue;
    // Copied because erasing the join invalidates `found`, and refuse still needs both values.
    const std::string join_id = found->first;
    const pr::JoinRoute route = found->second.route;
    joining.erase(found);
    switch (*stepped.failed) {
      case Attempt::refuse:
        if (auto refused = refuse(join_id, route); !refused) co_return fail(std::move(refused.error()));
        // Tells the caller at once that the code has closed. Otherwise the loop goes on with the
        // other joins, or ends at its top if no route is open.
        if (take_code_closed()) co_return Waited(CodeClosed{});
        continue;
      case Attempt::drop: continue;
      case Attempt::end: co_return fail(std::move(*stepped.error));
    }
  }
}

// Handles one message for the step the join is at. An empty result means that the attempt goes on;
// otherwise it holds either a failure with its error or the finished request. The caller removes
// the join from the map, so the references stay valid throughout.
QuickShare::Stepped QuickShare::step(const std::string& join_id, Joining& attempt, ByteView data) {
  const auto failed = [](Attempt what, FlowError error) {
    Stepped stepped;
    stepped.failed = what;
    stepped.error = std::move(error);
    return stepped;
  };
  const auto send_peer = [&](Bytes message) -> FlowResult<void> {
    pr::PeerMessage out;
    out.join_id = join_id;
    out.data = std::move(message);
    return signal_->send(std::move(out));
  };
  const auto now = std::chrono::steady_clock::now();
  switch (attempt.step) {
    case Joining::Step::spake: {
      // Our own message goes out only when the viewer's first one arrives, so a join that says
      // nothing is sent none.
      if (auto sent = send_peer(attempt.pairing.spake_message()); !sent) {
        return failed(Attempt::end, std::move(sent.error()));
      }
      if (auto taken = attempt.pairing.take_spake(data); !taken) {
        FlowError error(std::move(taken.error()));
        return failed(after_pairing(error), std::move(error));
      }
      attempt.step = Joining::Step::noise;
      attempt.wait_for(now + bounds_.pairing_message);
      return {};
    }
    case Joining::Step::noise: {
      auto answer = attempt.pairing.take_noise(data);
      if (!answer) {
        FlowError error(std::move(answer.error()));
        return failed(after_pairing(error), std::move(error));
      }
      if (auto sent = send_peer(std::move(answer->first)); !sent) {
        return failed(Attempt::end, std::move(sent.error()));
      }
      attempt.session = std::move(answer->second);
      attempt.step = Joining::Step::hello;
      // Set directly and not through wait_for: the pairing is over, so its end no longer limits
      // the join. The hello and access steps each get a full pairing_step.
      attempt.deadline = now + bounds_.pairing_step;
      return {};
    }
    case Joining::Step::hello: {
      auto message = open_control(*attempt.session, data);
      if (!message) return failed(after_reading(message.error()), std::move(message.error()));
      auto* hello = std::get_if<ps::Hello>(&message->body);
      if (!hello) return failed(Attempt::refuse, FlowError::protocol("expected Hello"));
      // The viewer is told under seal that it must update, then dropped and not refused, so an
      // incompatible version does not use up the route's refusals.
      if (hello->protocol_major != ps::kProtocolMajor) {
        ps::Reject reject;
        reject.reason = ps::RejectReason::UpdateRequired;
        reject.locked_seconds = 0;
        if (auto sent = signal_->send_sealed(*attempt.session, join_id, ps::ControlMessage(reject)); !sent) {
          return failed(Attempt::end, std::move(sent.error()));
        }
        return failed(Attempt::drop, FlowError::peer_left());
      }
      // Kept for approve, which works out the terms of the session from it.
      attempt.minor = hello->protocol_minor;
      ps::ShareInfo info;
      info.protocol_major = ps::kProtocolMajor;
      info.protocol_minor = ps::kProtocolMinor;
      info.name = me_.name;
      info.device = me_.device();
      info.device_name = me_.device_name;
      info.photo = me_.photo;
      if (auto sent = signal_->send_sealed(*attempt.session, join_id, ps::ControlMessage(info)); !sent) {
        return failed(Attempt::end, std::move(sent.error()));
      }
      attempt.step = Joining::Step::access;
      attempt.deadline = now + bounds_.pairing_step;
      return {};
    }
    case Joining::Step::access: {
      auto message = open_control(*attempt.session, data);
      if (!message) return failed(after_reading(message.error()), std::move(message.error()));
      auto* access = std::get_if<ps::AccessRequest>(&message->body);
      if (!access) return failed(Attempt::refuse, FlowError::protocol("expected AccessRequest"));
      IncomingRequest request;
      request.join_id = join_id;
      request.route = attempt.route;
      // The request takes over the sealed session, so the attempt is of no further use and the
      // caller erases it.
      request.session = std::move(attempt.session);
      request.viewer_minor = attempt.minor;
      const ps::Device device = ps::device_or_empty(access->device);
      request.details = PeerDetails{access->name,        device.kind,   device.os,           device.app_version,
                                    access->device_name, access->photo, access->staff_proof};
      request.unlock = access->unlock;
      Stepped stepped;
      stepped.request = std::move(request);
      return stepped;
    }
  }
  return failed(Attempt::end, FlowError::protocol("unknown pairing step"));
}

// Rejects a join without counting it. Success is reported as PeerLeft, so callers treat any other
// kind as a broken signal.
FlowError QuickShare::let_go_error(const std::string& join_id) {
  pr::RejectAccess reject;
  reject.join_id = join_id;
  if (auto sent = signal_->send(std::move(reject)); !sent) return std::move(sent.error());
  return FlowError::peer_left();
}

// ---- Approval ------------------------------------------------------------------------

namespace {

asio::awaitable<FlowResult<pr::SessionGrant>> wait_for_grant(Signal& signal, std::string join_id) {
  // Has no time limit of its own; the caller bounds it. Grants and leavings of other joins are
  // passed over, as is every other kind of message.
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
  // Refers into the share until the signal is moved into the core at the end; everything that
  // needs it must come before that move.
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
  // Two layers of result: the outer one is empty when time ran out, the inner one holds the grant
  // or the error of the wait.
  if (!granted) co_return fail(FlowError::disconnected());  // the service did not grant in time
  if (!*granted) co_return fail(std::move(granted->error()));
  const pr::SessionGrant grant = std::move(**granted);

  auto preparing = media::prepare(signal, grant, request.join_id, bounds, options);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return fail(std::move(prepared.error()));

  auto racing = media::connect_sharer(prepared->endpoint, prepared->wss_url, grant.relay_ticket, request.session,
                                      bounds, options);
  auto won = co_await std::move(racing);
  // Given up as soon as the race is decided, whether it was won or lost.
  prepared->punching.reset();
  if (!won) co_return fail(FlowError::no_path());

  media::MediaLink link =
      media::make_link(executor, won->connection, std::move(won->control), prepared->endpoint, won->path);

  // Sent before the file transfers start on the same control channel, so the viewer learns the
  // terms of the session first.
  const ps::Welcome welcome = make_welcome(terms, share.displays_);
  auto welcoming = detail::within(bounds.welcome, send_control(link.control, ps::ControlMessage(welcome)));
  auto welcomed = co_await std::move(welcoming);
  // A viewer that does not take the welcome in time is treated as gone.
  if (!welcomed) co_return fail(FlowError::peer_left());
  if (!*welcomed) co_return fail(std::move(welcomed->error()));

  // The same pace is given to the file transfers and, below, to the session that sends the video,
  // so files can give way while video waits.
  pace::VideoPace pace = pace::VideoPace::make_default();
  files::FileTransfers transfers = files::FileTransfers::start(
      executor, control, terms.files_supported, file_limit(grant),
      files::FileLink{link.connection, link.channels, link.control, pace});

  ControlEvents events;
  events.files = transfers;
  events.clipboard = gate;
  // Needs both the signal and the join id, which the next statement moves away.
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

// Other messages go to the event handlers meanwhile, so they are not lost while the first frame is
// awaited. A Close counts as the viewer leaving.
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

// Only the frame receiver is handed over by the caller; the rest comes from the session's own
// members, which the session goes on using for its control messages and its end.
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
  // Both layers must succeed: the first says that it happened in time, the second that reading did
  // not fail.
  if (read && *read) {
    pr::ReportFirstFrame report;
    report.join_id = core_.join_id;
    co_return core_.signal.send(std::move(report));
  }
  // Reached on a timeout as well as on a failed read: the reservation is released in both cases.
  // If that message cannot be sent, its error is returned in place of the original cause.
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

// Takes the session by value and moves its core into the ending, so the caller's session cannot be
// used afterwards.
asio::awaitable<FlowResult<void>> SharerSession::end_because(SharerSession session, ps::CloseReason reason) {
  auto ending = end_session(std::move(session.core_), reason);
  co_return co_await std::move(ending);
}

}  // namespace nivor::session::flow
