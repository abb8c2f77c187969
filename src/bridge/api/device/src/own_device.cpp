/*
 * Watches one connection to the service for news of the account's own devices and hands it to the
 * bridge as OwnEvent values. start connects, sends the watch request and builds the handle; a
 * next_event call then reads until a message yields an event. Declines go the other way through a
 * bounded queue that the same reading loop drains, so they are sent only while a next_event call
 * runs. close wakes the reader before it takes the lock the reader holds, and then drops the
 * connection.
 */
#include "nivor/bridge/api/own_device.h"

#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/base/debug_log.h"
#include "nivor/bridge/api/share_failure.h"
#include "nivor/protocol_rendezvous/own_device.h"
#include "nivor/session/own_device.h"
#include "nivor/sync/select.h"

namespace nivor::bridge {

namespace asio = boost::asio;
namespace pr = protocol_rendezvous;

namespace api {

// Server errors are sorted by their code, the rest by kind alone. For example, Server with code
// Busy gives busy, while a Secure failure gives not_available, the same answer as the server's
// NotAvailable.
ShareFailure share_failure_from(const transport::FlowError& error) {
  using K = transport::FlowErrorKind;
  switch (error.kind()) {
    case K::Server:
      switch (error.server_code()) {
        case pr::ErrorCode::NotAvailable: return ShareFailure::not_available;
        case pr::ErrorCode::Busy: return ShareFailure::busy;
        case pr::ErrorCode::SignInRequired: return ShareFailure::sign_in_required;
        case pr::ErrorCode::RateLimited: return ShareFailure::rate_limited;
        case pr::ErrorCode::UpdateRequired: return ShareFailure::update_required;
        default: return ShareFailure::unexpected;
      }
    case K::Disconnected:
    case K::Io: return ShareFailure::network;
    case K::Secure: return ShareFailure::not_available;
    case K::Protocol: return ShareFailure::unexpected;
    case K::PeerLeft: return ShareFailure::peer_left;
    case K::Declined: return ShareFailure::declined;
    case K::UpdateRequired: return ShareFailure::update_required;
    case K::NoPath: return ShareFailure::no_path;
    case K::InvalidTarget: return ShareFailure::invalid_target;
    case K::ShareVoided: return ShareFailure::share_voided;
    case K::FirstFrameTimeout: return ShareFailure::first_frame_timeout;
    case K::WrongSecret: return ShareFailure::wrong_secret;
    case K::Locked: return ShareFailure::locked;
  }
  // Reached by a kind that has no case above.
  return ShareFailure::unexpected;
}

OwnEvent online_event(std::vector<std::string> device_ids) {
  OwnEvent event;
  event.online = std::move(device_ids);
  return event;
}

OwnEvent ask_event(std::string ask_id, std::string from_device_id) {
  OwnEvent event;
  event.ask_id = std::move(ask_id);
  event.from_device_id = std::move(from_device_id);
  return event;
}

OwnEvent notice_event(const pr::OwnDeviceNotice& notice) {
  OwnEvent event;
  event.entry_id = notice.entry_id;
  // The kind is parsed and written back as text, so the event carries the parser's reading of it
  // and not the raw field.
  event.notice = std::string(pr::notice_kind_text(pr::read_notice_kind(notice.kind)));
  event.from_device_id = notice.from_device_id;
  event.to_device_id = notice.to_device_id;
  return event;
}

std::expected<DeviceKey, ShareFailure> new_device_key() {
  auto key = session::own_device::new_device_key();
  if (!key) return std::unexpected(share_failure_from(key.error()));
  return DeviceKey{Bytes(key->first.begin(), key->first.end()), Bytes(key->second.begin(), key->second.end())};
}

std::expected<Bytes, ShareFailure> device_public_key(const Bytes& key) {
  auto public_key = session::own_device::public_key(key);
  if (!public_key) return std::unexpected(share_failure_from(public_key.error()));
  return Bytes(public_key->begin(), public_key->end());
}

}  // namespace api

// The receiving end of the decline queue lives inside watch_ and the sending end beside it, so
// decline can use decliner_ without taking watch_mutex_.
OwnWatch::OwnWatch(transport::Signal signal, sync::MpscSender<std::string> decliner,
                   sync::MpscReceiver<std::string> declines)
    : watch_(Watch{std::move(signal), std::move(declines)}), decliner_(std::move(decliner)) {}

// The handle is made only after the watch request was sent; a failure before that returns the
// error and leaves no handle behind.
asio::awaitable<std::expected<std::shared_ptr<OwnWatch>, ShareFailure>> OwnWatch::start(
    std::string url, transport::AppIdentity identity, bool can_be_asked, transport::SignalOptions options) {
  auto connect = transport::Signal::connect(std::move(url), std::move(identity), std::move(options));
  transport::FlowResult<transport::Signal> signal = co_await std::move(connect);
  if (!signal) co_return std::unexpected(api::share_failure_from(signal.error()));
  pr::WatchOwnDevices watch;
  watch.can_be_asked = can_be_asked;
  if (auto sent = signal->send(std::move(watch)); !sent) {
    co_return std::unexpected(api::share_failure_from(sent.error()));
  }
  auto [decliner, declines] = sync::mpsc<std::string>::bounded(kDeclineQueue);
  co_return std::make_shared<OwnWatch>(std::move(*signal), std::move(decliner), std::move(declines));
}

asio::awaitable<void> OwnWatch::wait_closed(std::shared_ptr<OwnWatch> self) {
  // A wake-up alone does not end the wait, the flag does. close sets the flag before it notifies,
  // so a waiter woken by it finds the flag set.
  while (!self->closed_.load()) {
    auto [ec] = co_await self->closed_changed_.notified(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
  // Hands the wake-up on, so every waiting next_event ends.
  self->closed_changed_.notify_one();
}

// Holds watch_mutex_ for the whole loop, so one call at a time reads the connection and the
// decline queue; further calls queue at the lock.
asio::awaitable<std::expected<OwnEvent, ShareFailure>> OwnWatch::watch_event(std::shared_ptr<OwnWatch> self) {
  auto [locked, guard] = co_await self->watch_mutex_.lock(asio::as_tuple(asio::use_awaitable));
  // `locked` is the error of taking the lock, so true means it was not taken. The other two checks
  // come after the wait because close may have run meanwhile and emptied watch_.
  if (locked || !self->watch_ || self->closed_.load()) co_return std::unexpected(ShareFailure::cancelled);
  // Stays valid for the loop, since close resets watch_ only under the lock held here.
  Watch& watch = *self->watch_;
  for (;;) {
    auto decline = watch.declines.recv();
    auto body = watch.signal.recv();
    // Waits for both directions at once, so a quiet service does not hold back a decline. The
    // index follows the argument order: 0 is a decline, 1 a message from the service.
    auto first = co_await sync::select(std::move(decline), std::move(body));
    if (first.index() == 0) {
      std::optional<std::string> ask_id = std::get<0>(std::move(first));
      if (!ask_id) continue;  // not while the watch holds its own sender
      pr::DeclineOwnAsk message;
      message.ask_id = std::move(*ask_id);
      if (auto sent = watch.signal.send(std::move(message)); !sent) {
        co_return std::unexpected(api::share_failure_from(sent.error()));
      }
      continue;
    }
    transport::FlowResult<transport::Signal::Body> received = std::get<1>(std::move(first));
    if (!received) {
      // An error answer from the service leaves the watch running; any other failure ends this
      // call.
      if (received.error().kind() == transport::FlowErrorKind::Server) continue;
      co_return std::unexpected(api::share_failure_from(received.error()));
    }
    if (auto* online = std::get_if<pr::OwnDevicesOnline>(&*received)) {
      co_return api::online_event(std::move(online->device_ids));
    }
    if (auto* asked = std::get_if<pr::OwnDeviceAsked>(&*received)) {
      ask_log("asked " + asked->ask_id + " from " + asked->from_device_id);
      co_return api::ask_event(std::move(asked->ask_id), std::move(asked->from_device_id));
    }
    // A body of any other type yields no event and the loop reads on.
    if (auto* notice = std::get_if<pr::OwnDeviceNotice>(&*received)) co_return api::notice_event(*notice);
  }
}

// Races the close signal against the read, so a call parked at the lock or in a receive still ends
// when the handle is closed. Both tasks hold their own `self`, which keeps the handle alive while
// they run.
asio::awaitable<std::expected<OwnEvent, ShareFailure>> OwnWatch::next_event(std::shared_ptr<OwnWatch> self) {
  if (self->closed_.load()) co_return std::unexpected(ShareFailure::cancelled);
  auto closed = wait_closed(self);
  auto event = watch_event(self);
  auto first = co_await sync::select(std::move(closed), std::move(event));
  if (first.index() == 0) co_return std::unexpected(ShareFailure::cancelled);
  co_return std::get<1>(std::move(first));
}

// Success means the id was queued, not that the service has it. A send that fails later shows up
// as the error of the next_event call that took the id from the queue. After close the answer is
// network, where next_event says cancelled.
asio::awaitable<std::expected<void, ShareFailure>> OwnWatch::decline(std::shared_ptr<OwnWatch> self,
                                                                      std::string ask_id) {
  ask_log("decline " + ask_id);
  if (self->closed_.load()) co_return std::unexpected(ShareFailure::network);
  auto [ec] = co_await self->decliner_.send(std::move(ask_id), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(ShareFailure::network);
  co_return std::expected<void, ShareFailure>();
}

// The order matters: flag, wake-up, then lock. Taking the lock first would wait behind a reader
// that may sit in a receive until the service sends something.
asio::awaitable<void> OwnWatch::close(std::shared_ptr<OwnWatch> self) {
  self->closed_.store(true);
  self->closed_changed_.notify_one();
  auto [ec, guard] = co_await self->watch_mutex_.lock(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;
  // Dropping the receiver fails queued and later declines; dropping the
  // signal closes the connection.
  self->watch_.reset();
}

}  // namespace nivor::bridge
