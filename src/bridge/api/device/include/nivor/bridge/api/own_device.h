#pragma once

// The own-devices watch: one rendezvous connection, registered as watching
// the account's devices, that reports which of them are online, asks from
// another own device to enter this one, and notices about entries without
// approval; and the device keys of this computer.
//
// Operations on one watch overlap: one next_event at a time uses the
// connection (the others wait for it); decline only queues, so it does not
// wait behind a pending next_event unless four declines are already queued;
// close ends a pending next_event at once.

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "nivor/bridge/entry/values.h"
#include "nivor/sync/async_mutex.h"
#include "nivor/sync/mpsc.h"
#include "nivor/sync/notify.h"
#include "nivor/transport/signal.h"

namespace nivor::bridge {

// Declines waiting to be sent.
inline constexpr std::size_t kDeclineQueue = 4;

class OwnWatch {
 public:
  // Connects, sends WatchOwnDevices and answers the watch. Failures of the
  // connection or the send as ShareFailure.
  static boost::asio::awaitable<std::expected<std::shared_ptr<OwnWatch>, ShareFailure>> start(
      std::string url, transport::AppIdentity identity, bool can_be_asked, transport::SignalOptions options = {});

  // The next online list, ask or notice. Error replies of the service are
  // skipped; a closed watch answers Cancelled; receive failures as
  // ShareFailure (Network for a lost connection). Queued declines are sent
  // while waiting.
  static boost::asio::awaitable<std::expected<OwnEvent, ShareFailure>> next_event(std::shared_ptr<OwnWatch> self);
  // Queues a decline of the ask; waits while four are queued. Network once
  // the watch is closed.
  static boost::asio::awaitable<std::expected<void, ShareFailure>> decline(std::shared_ptr<OwnWatch> self,
                                                                            std::string ask_id);
  // Ends a pending next_event, then drops the connection.
  static boost::asio::awaitable<void> close(std::shared_ptr<OwnWatch> self);

  OwnWatch(transport::Signal signal, sync::MpscSender<std::string> decliner,
           sync::MpscReceiver<std::string> declines);

 private:
  static boost::asio::awaitable<void> wait_closed(std::shared_ptr<OwnWatch> self);
  static boost::asio::awaitable<std::expected<OwnEvent, ShareFailure>> watch_event(std::shared_ptr<OwnWatch> self);

  struct Watch {
    transport::Signal signal;
    sync::MpscReceiver<std::string> declines;
  };
  sync::AsyncMutex watch_mutex_;
  std::optional<Watch> watch_;  // under watch_mutex_; empty once closed
  sync::MpscSender<std::string> decliner_;
  std::atomic<bool> closed_{false};
  sync::Notify closed_changed_;
};

namespace api {

// The OwnEvent texts of a notice kind ("unknown" outside the enumeration).
OwnEvent online_event(std::vector<std::string> device_ids);
OwnEvent ask_event(std::string ask_id, std::string from_device_id);
OwnEvent notice_event(const protocol_rendezvous::OwnDeviceNotice& notice);

// 32 random bytes and their X25519 public key.
std::expected<DeviceKey, ShareFailure> new_device_key();
// The X25519 public key of a 32-byte key; Unexpected for another length.
std::expected<Bytes, ShareFailure> device_public_key(const Bytes& key);

}  // namespace api

}  // namespace nivor::bridge
