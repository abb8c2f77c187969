#include "nivor/session/session_end.h"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "flow_waits.h"
#include "nivor/transport/quic.h"
#include "nivor/sync/mpsc.h"
#include "nivor/sync/select.h"

namespace nivor::session::flow {

namespace asio = boost::asio;
namespace pr = protocol_rendezvous;
namespace ps = protocol_share;

namespace {

enum class Reader { server, control };
struct Ended {
  Reader reader;
  EndReason reason;
};
using Ends = sync::mpsc<Ended>;

bool for_join(const std::string& named, const std::string& join_id) { return named.empty() || named == join_id; }

// Reports its end and then parks: the decider cancels it.
asio::awaitable<void> server_reader(transport::Signal& signal, std::string join_id, Ends::Sender out) {
  for (;;) {
    auto receiving = signal.recv();
    auto body = co_await std::move(receiving);
    if (!body) break;  // the service is gone or broke: silent from now on
    if (auto* left = std::get_if<pr::PeerLeft>(&*body)) {
      if (!for_join(left->join_id, join_id)) continue;
      (void)out.try_send(Ended{Reader::server, EndReason::NoReason});
      break;
    }
    if (auto* terminate = std::get_if<pr::SessionTerminate>(&*body)) {
      if (!for_join(terminate->join_id, join_id)) continue;
      const auto reason = terminate->reason == pr::TerminateReason::NotMe ? EndReason::NotMe : EndReason::ByService;
      (void)out.try_send(Ended{Reader::server, reason});
      break;
    }
  }
  co_await detail::park();
}

EndReason close_reason(ps::CloseReason reason) {
  switch (reason) {
    case ps::CloseReason::AwayTooLong: return EndReason::AwayTooLong;
    case ps::CloseReason::CaptureFailed: return EndReason::CaptureFailed;
    case ps::CloseReason::Updating: return EndReason::Updating;
    default: return EndReason::NoReason;
  }
}

// The path timed out, as against a peer that closed or hung up.
bool path_lost(const secure::SecureError& error) {
  const auto& io = error.io_error();
  return io && transport::is_quic_idle_close(*io);
}

asio::awaitable<void> control_reader(secure::ControlReader& reader, const ControlEvents& events, Ends::Sender out) {
  EndReason reason = EndReason::NoReason;
  for (;;) {
    auto receiving = reader.recv();
    auto body = co_await std::move(receiving);
    if (!body) {
      if (path_lost(body.error())) reason = EndReason::ConnectionLost;
      break;
    }
    if (auto* close = std::get_if<ps::Close>(&*body)) {
      reason = close_reason(close->reason);
      break;
    }
    events.handle(*body);
  }
  (void)out.try_send(Ended{Reader::control, reason});
  co_await detail::park();
}

bool is_service_end(EndReason r) { return r == EndReason::ByService || r == EndReason::NotMe; }

bool is_peer_reason(EndReason r) {
  return r == EndReason::AwayTooLong || r == EndReason::CaptureFailed || r == EndReason::Updating;
}

asio::awaitable<EndReason> decide(Ends::Receiver ends, std::chrono::milliseconds grace) {
  auto first_op = ends.recv();
  std::optional<Ended> first = co_await std::move(first_op);
  if (!first) co_return EndReason::NoReason;
  if (first->reader == Reader::control && is_peer_reason(first->reason)) co_return first->reason;
  if (first->reader == Reader::server && is_service_end(first->reason)) co_return first->reason;
  // The first gave no reason: the other may still give one. A path that
  // timed out is the answer unless the service ended the session.
  const EndReason fallback = first->reason == EndReason::ConnectionLost ? first->reason : EndReason::NoReason;
  auto later_op = detail::within(grace, ends.recv());
  auto later = co_await std::move(later_op);
  if (!later || !*later) co_return fallback;
  const Ended& second = **later;
  if (second.reader == Reader::server) co_return is_service_end(second.reason) ? second.reason : fallback;
  co_return second.reason;
}

}  // namespace

asio::awaitable<EndReason> wait_for_end(transport::Signal& signal, media::MediaLink& link, const ControlEvents& events,
                                        std::string join_id, std::chrono::milliseconds grace) {
  auto [tx, rx] = Ends::unbounded();
  auto server = server_reader(signal, std::move(join_id), tx);
  auto control = control_reader(link.reader, events, std::move(tx));
  auto deciding = decide(std::move(rx), grace);
  auto all = sync::select(std::move(server), std::move(control), std::move(deciding));
  auto result = co_await std::move(all);
  co_return std::get<2>(result);
}

namespace {

asio::awaitable<bool> close_on(ControlLinkPtr control, ps::CloseReason reason) {
  ps::Close close;
  close.reason = reason;
  auto sending = send_control(std::move(control), ps::ControlMessage(close));
  auto sent = co_await std::move(sending);
  co_return sent.has_value();
}

// Until the peer hangs up (or the stream breaks); what it still says is dropped.
asio::awaitable<bool> drain(secure::ControlReader& reader) {
  for (;;) {
    auto receiving = reader.recv();
    auto body = co_await std::move(receiving);
    if (!body) co_return true;
  }
}

}  // namespace

asio::awaitable<bool> send_close(SessionCore& core, ps::CloseReason reason) {
  // A peer that is gone or stalled does not hold up the end.
  auto closing = detail::within(core.bounds.close_send, close_on(core.link.control, reason));
  const auto closed = co_await std::move(closing);
  co_return closed && *closed;
}

asio::awaitable<FlowResult<void>> end_session(SessionCore core, ps::CloseReason reason) {
  auto closing = send_close(core, reason);
  const bool closed = co_await std::move(closing);
  auto ending = end_after_close(std::move(core), closed);
  co_return co_await std::move(ending);
}

asio::awaitable<FlowResult<void>> end_after_close(SessionCore core, bool closed) {
  if (closed) {
    // Dropping the path at once could lose the Close still in flight; the
    // service's word that this side left would then reach the peer first.
    auto lingering = detail::within(core.bounds.close_linger, drain(core.link.reader));
    (void)co_await std::move(lingering);
  }
  pr::SessionEnded ended;
  ended.join_id = core.join_id;
  auto result = core.signal.send(std::move(ended));
  core.files.stop();
  co_return result;
}

}  // namespace nivor::session::flow
