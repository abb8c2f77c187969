#pragma once

// Starting a share and the binding of the sharing side's operations to
// their function ids.

#include <expected>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "nivor/bridge/api/quick_share/share_handle.h"
#include "nivor/bridge/entry/values.h"
#include "nivor/session/quick_share.h"

namespace nivor::bridge::api {

// Registers a share at the service of `setting` with `me` as this side's
// description (and, for an ask of an own device, its id and keys). The
// handle tells the time left by the setting's clock; without `options` a
// running share uses this computer's screen, clipboard and input.
boost::asio::awaitable<std::expected<std::shared_ptr<ShareHandle>, ShareFailure>> start_share_with(
    session::flow::ConnectSetting setting, PeerInfo me, std::optional<session::flow::OwnAsk> ask = std::nullopt,
    ShareBounds bounds = {}, std::optional<ShareOptions> options = std::nullopt);

// The operations as the bridge calls them: the identity is this install's,
// with `me`'s app version.
boost::asio::awaitable<std::expected<std::shared_ptr<ShareHandle>, ShareFailure>> start_share(
    std::string url, std::string access_token, std::string platform, PeerInfo me);
// Both keys must be 32 bytes; otherwise Unexpected before anything is sent.
boost::asio::awaitable<std::expected<std::shared_ptr<ShareHandle>, ShareFailure>> start_share_for_ask(
    std::string url, std::string access_token, std::string platform, PeerInfo me, std::string ask_id,
    Bytes device_key, Bytes other_key);

// Binds the sharing side's quick-share operations to their function ids.
void install_quick_share_operations();

}  // namespace nivor::bridge::api
