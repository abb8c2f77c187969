/*
 * Takes a viewer from a link or code to a running session, in a fixed order. PendingJoin::join
 * asks the service for the share, pairs with the sharer by password and exchanges Hello and
 * ShareInfo over the sealed signal. request_access_with then asks for access, waits for the grant,
 * connects the media path and reads Welcome from the control channel. The signal, join id and
 * secure session pass along by move or shared pointer, and end up behind the ViewerSession, which
 * supplies the video receiver and ends the session. A failed step returns its error and ends the
 * attempt.
 */
#include "nivor/session/viewer_flow.h"

#include <utility>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "flow_waits.h"
#include "nivor/secure/pairing.h"

namespace nivor::session::flow {

namespace asio = boost::asio;
namespace pr = protocol_rendezvous;
namespace ps = protocol_share;
using transport::FlowError;
using transport::Signal;

namespace {

// Idle reports of the sharer waiting for the video receiver.
constexpr std::size_t kIdleQueue = 16;

using flow::detail::names_join;

// Takes just one message: anything other than JoinAccepted is a protocol error and is not skipped.
asio::awaitable<FlowResult<std::string>> wait_accepted(Signal& signal) {
  auto receiving = signal.recv();
  auto body = co_await std::move(receiving);
  if (!body) co_return fail(std::move(body.error()));
  auto* accepted = std::get_if<pr::JoinAccepted>(&*body);
  if (!accepted) co_return fail(FlowError::protocol("expected JoinAccepted"));
  co_return std::move(accepted->join_id);
}

// Runs the pairing over the signal through a pipe bound to this join. The join id goes in along
// with the password, so both ends must use the same one.
asio::awaitable<FlowResult<secure::SecureSessionPtr>> pair_viewer(Signal& signal, std::string join_id,
                                                                  std::string password) {
  transport::PeerPipe pipe(signal, join_id);
  auto pairing = secure::pair_as_viewer(pipe, to_bytes(password), to_bytes(join_id));
  auto paired = co_await std::move(pairing);
  if (!paired) {
    // A pipe failure carries the service's own failure.
    if (pipe.flow_error()) co_return fail(*pipe.flow_error());
    co_return fail(FlowError(std::move(paired.error())));
  }
  co_return std::move(*paired);
}

// Takes the session and join id by value, so they live in the coroutine for as long as the read
// that refers to them.
asio::awaitable<FlowResult<ps::ControlMessage>> recv_sealed(Signal& signal, secure::SecureSessionPtr session,
                                                            std::string join_id) {
  auto receiving = signal.recv_sealed(*session, join_id);
  co_return co_await std::move(receiving);
}

// The outer optional is empty when time ran out, which becomes the given error. An error of the
// operation itself passes through unchanged.
template <class T>
FlowResult<T> timed_out_as(std::optional<FlowResult<T>> result, FlowError error) {
  if (!result) return fail(std::move(error));
  return std::move(*result);
}

}  // namespace

// The order is fixed: pairing needs the join id from JoinAccepted, and Hello and ShareInfo need
// the session that pairing yields. Three waits get pairing_step each, so with a bound of 10
// seconds a join may take up to about 30.
asio::awaitable<FlowResult<PendingJoin>> PendingJoin::join(Signal signal, JoinTarget target, FlowBounds bounds) {
  if (const LinkTarget* link = target.link()) {
    pr::JoinByLink by_link;
    by_link.session_id = link->share_id;
    if (auto sent = signal.send(std::move(by_link)); !sent) co_return fail(std::move(sent.error()));
  } else {
    // The service is sent just the prefix of the code; target.secret() comes into play in the
    // pairing below.
    pr::JoinByCode by_code;
    by_code.prefix = target.code()->prefix;
    if (auto sent = signal.send(std::move(by_code)); !sent) co_return fail(std::move(sent.error()));
  }
  // A sharer or service that stalls looks like one that left.
  auto accepting = detail::within(bounds.pairing_step, wait_accepted(signal));
  auto accepted = timed_out_as(co_await std::move(accepting), FlowError::peer_left());
  if (!accepted) co_return fail(std::move(accepted.error()));
  std::string join_id = std::move(*accepted);

  auto pairing = detail::within(bounds.pairing_step, pair_viewer(signal, join_id, target.secret()));
  auto paired = timed_out_as(co_await std::move(pairing), FlowError::peer_left());
  if (!paired) co_return fail(std::move(paired.error()));
  secure::SecureSessionPtr session = std::move(*paired);

  ps::Hello hello;
  hello.protocol_major = ps::kProtocolMajor;
  hello.protocol_minor = ps::kProtocolMinor;
  hello.codecs = {std::string(ps::kCodecH264)};
  if (auto sent = signal.send_sealed(*session, join_id, ps::ControlMessage(hello)); !sent) {
    co_return fail(std::move(sent.error()));
  }
  auto reading = detail::within(bounds.pairing_step, recv_sealed(signal, session, join_id));
  auto info_msg = timed_out_as(co_await std::move(reading), FlowError::peer_left());
  if (!info_msg) co_return fail(std::move(info_msg.error()));
  auto* info = std::get_if<ps::ShareInfo>(&info_msg->body);
  if (!info) co_return fail(FlowError::protocol("expected ShareInfo"));
  // The major version must match exactly, whether the sharer's is older or newer. The minor may
  // differ and is kept, as later steps depend on it.
  if (info->protocol_major != ps::kProtocolMajor) co_return fail(FlowError::update_required());

  const ps::Device device = ps::device_or_empty(info->device);
  PeerDetails sharer{info->name, device.kind, device.os, device.app_version, info->device_name, info->photo, {}};
  co_return PendingJoin(std::move(signal), std::move(join_id), std::move(sharer), std::move(session),
                        info->protocol_minor, bounds);
}

namespace {

// Waits with no time limit of its own until the sharer grants, leaves or the signal fails.
// Messages of other kinds, or for other joins, are skipped.
asio::awaitable<FlowResult<pr::SessionGrant>> wait_for_decision(Signal& signal, secure::SecureSession& session,
                                                               std::string join_id) {
  // The reason given if the sharer leaves without a more exact one.
  FlowError refusal = FlowError::declined();
  bool recognised = false;
  for (;;) {
    auto receiving = signal.recv();
    auto body = co_await std::move(receiving);
    if (!body) co_return fail(std::move(body.error()));
    if (auto* peer = std::get_if<pr::PeerMessage>(&*body)) {
      // The first refusal that can be read stands; later peer messages do not change it.
      if (peer->join_id != join_id || recognised) continue;
      if (auto refused = unlock_refusal(session, peer->data)) {
        refusal = std::move(*refused);
        recognised = true;
      }
      // A refusal does not end the wait by itself: it is kept until PeerLeft arrives and is
      // returned then.
      continue;
    }
    if (auto* left = std::get_if<pr::PeerLeft>(&*body)) {
      if (names_join(left->join_id, join_id)) co_return fail(std::move(refusal));
      continue;
    }
    if (auto* grant = std::get_if<pr::SessionGrant>(&*body)) {
      if (names_join(grant->join_id, join_id)) co_return std::move(*grant);
    }
  }
}

asio::awaitable<FlowResult<ps::ControlBody>> first_control(secure::ControlReader& reader) {
  auto receiving = reader.recv();
  auto body = co_await std::move(receiving);
  if (!body) co_return fail(FlowError(std::move(body.error())));
  co_return std::move(*body);
}

}  // namespace

// Owns the join from here on, so it cannot be used for a second attempt: a failure at any step
// destroys it with the coroutine.
asio::awaitable<FlowResult<ViewerSession>> PendingJoin::request_access_with(PendingJoin join, PeerDetails details,
                                                                           std::optional<ps::Unlock> unlock,
                                                                           media::MediaOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  const FlowBounds bounds = join.bounds_;
  Signal& signal = join.signal_;
  // Checked before anything is sent, so a sharer too old for unlocking does not see a request it
  // cannot handle.
  if (unlock && join.sharer_minor_ < ps::kMinorForUnlock) co_return fail(FlowError::update_required());

  ps::AccessRequest request;
  request.name = details.name;
  request.device = details.device();
  request.staff_proof = details.staff_proof;
  request.unlock = std::move(unlock);
  request.device_name = details.device_name;
  request.photo = details.photo;
  if (auto sent = signal.send_sealed(*join.session_, join.join_id_, ps::ControlMessage(request)); !sent) {
    co_return fail(std::move(sent.error()));
  }

  auto deciding = wait_for_decision(signal, *join.session_, join.join_id_);
  auto granted = co_await std::move(deciding);
  if (!granted) co_return fail(std::move(granted.error()));
  const pr::SessionGrant grant = std::move(*granted);

  auto preparing = media::prepare(signal, grant, join.join_id_, bounds, options);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return fail(std::move(prepared.error()));

  auto racing = media::connect_viewer(prepared->endpoint, prepared->peer, prepared->relay_udp, prepared->wss_url,
                                      grant.relay_ticket, bounds, options);
  auto won = co_await std::move(racing);
  // The race is decided, so punching stops here, before the result is looked at, and thus after a
  // failed race too.
  prepared->punching.reset();
  if (!won) co_return fail(std::move(won.error()));

  // Shares the session made in the pairing, so the media path is bound to the peer that knew the
  // password.
  auto connection = std::make_shared<secure::SecureConnection>(won->connection, join.session_);
  auto opening = connection->open(secure::kControlKind);
  auto control = co_await std::move(opening);
  if (!control) co_return fail(FlowError(std::move(control.error())));

  pr::ReportPath report;
  report.join_id = join.join_id_;
  report.path = static_cast<pr::MediaPath>(won->path);
  if (auto sent = signal.send(std::move(report)); !sent) co_return fail(std::move(sent.error()));

  // The link takes over the control channel, so from here on control messages are read through
  // link.reader.
  media::MediaLink link = media::make_link(executor, connection, std::move(*control), prepared->endpoint, won->path);

  // A sharer that never speaks on the control channel looks like one that left.
  auto reading = detail::within(bounds.welcome, first_control(link.reader));
  auto first = timed_out_as(co_await std::move(reading), FlowError::peer_left());
  if (!first) co_return fail(std::move(first.error()));
  // Welcome must be the first control message, since the terms, the file transfers and the display
  // list are all built from it.
  auto* welcome = std::get_if<ps::Welcome>(&*first);
  if (!welcome) co_return fail(FlowError::protocol("expected Welcome"));

  const std::uint32_t minor = join.sharer_minor_;
  const Terms terms = viewer_terms(*welcome, minor);
  const bool control_granted = terms.control;
  const clipboard::ClipboardGate& gate = terms.gate;
  files::FileTransfers transfers =
      files::FileTransfers::start(executor, control_granted, terms.files_supported, file_limit(grant),
                                  files::FileLink{link.connection, link.channels, link.control, std::nullopt});

  ControlEvents events;
  events.files = transfers;
  events.clipboard = gate;
  events.displays->set(displays::DisplayList::from_wire(welcome->displays, welcome->shown_display));
  // Has to be made before the core is built, which moves signal_ and join_id_ out of the join.
  transport::Activity activity = signal.activity(join.join_id_);

  // From here on the signal reference points at a moved-from object and must not be used.
  SessionCore core{std::move(join.signal_),
                   std::move(join.join_id_),
                   std::move(link),
                   gate,
                   transfers,
                   std::move(events),
                   std::make_shared<ClipboardWriterSlot>(),
                   std::move(activity),
                   minor,
                   control_granted,
                   bounds};
  co_return ViewerSession(std::move(core));
}

video::VideoReceiver ViewerSession::video_receiver() {
  // The peer fills this queue; idle reports beyond what the receiver has not
  // read yet are dropped.
  auto [tx, rx] = video::VideoReceiver::IdleChannel::bounded(kIdleQueue);
  // The control reader that wait_for_end starts works on these same events, so idle reports reach
  // the receiver while wait_for_end is running.
  core_.events.idle->set(std::move(tx));
  return video::VideoReceiver(core_.link.connection, core_.link.control, std::move(rx), video::KeyframeFlag(),
                              core_.peer_minor);
}

// The wait holds references into core_, so the session must stay alive and in place until it ends.
// The flow:: prefix is needed to reach the free function instead of this method.
asio::awaitable<EndReason> ViewerSession::wait_for_end() {
  auto waiting = flow::wait_for_end(core_.signal, core_.link, core_.events, core_.join_id, core_.bounds.end_grace);
  co_return co_await std::move(waiting);
}

// Takes the session by value and moves its core into end_session, which sends the Close and tells
// the service. The caller's session is spent afterwards.
asio::awaitable<FlowResult<void>> ViewerSession::end_because(ViewerSession session, ps::CloseReason reason) {
  auto ending = end_session(std::move(session.core_), reason);
  co_return co_await std::move(ending);
}

}  // namespace nivor::session::flow
