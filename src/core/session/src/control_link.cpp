/*
 * Sends control messages one at a time. send_control holds the link's lock until the write has
 * finished, so messages from concurrent senders cannot mix; send_locked takes no lock itself and
 * relies on its caller for that.
 */
#include "nivor/session/control_link.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nivor::session {

namespace asio = boost::asio;

AsyncFlow<void> send_locked(ControlLink& link, protocol_share::ControlMessage message) {
  auto sent = co_await link.writer.send(message);
  if (!sent) co_return fail(transport::FlowError(sent.error()));
  co_return FlowResult<void>{};
}

AsyncFlow<void> send_control(ControlLinkPtr link, protocol_share::ControlMessage message) {
  auto [ec, guard] = co_await link->lock.lock(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(transport::FlowError(IoError::from_error_code(ec)));
  auto send = send_locked(*link, std::move(message));
  co_return co_await std::move(send);
}

}  // namespace nivor::session
