#pragma once

// The unlock check of a share's request for entry without approval: the
// entry ticket first, then the password, both on the worker pool (they block
// on the key store and on Argon2), never on a runtime thread.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "nivor/base/clock.h"
#include "nivor/bridge/entry/values.h"

namespace nivor::bridge::api {

struct UnlockCheck {
  UnlockOutcome outcome = UnlockOutcome::off;
  std::optional<std::string> entry_id;  // the accepted ticket's id
  std::uint32_t locked_seconds = 0;     // locked only
};

// A refused ticket is noTicket (logged "unattended ticket refused: " and the
// reason) and never reaches the password check; every password check uses up
// one ticket.
boost::asio::awaitable<UnlockCheck> check_unlock(std::string verification_key, std::string own_token,
                                                 std::string asking_device, std::string ticket,
                                                 std::string password);

}  // namespace nivor::bridge::api
