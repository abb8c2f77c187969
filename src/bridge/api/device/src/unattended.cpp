/*
 * Checks whether a device may enter with a ticket and a password. Both checks go through
 * on_workers while the coroutine waits, and the password is looked at only once the ticket has
 * passed. From then on the result names the ticket's entry id, whatever the password check says.
 */
#include "nivor/bridge/api/unattended.h"

#include <utility>

#include "nivor/base/log.h"
#include "nivor/bridge/entry/runtime.h"
#include "nivor/bridge/services/tickets.h"
#include "nivor/bridge/services/unattended.h"

namespace nivor::bridge::api {

namespace {

namespace unattended = services::unattended;

// Owns its strings, so the job does not depend on the caller's variables. The reason for a refusal
// goes only to the log; the caller just sees an empty result.
struct TicketCheck {
  std::string key;
  std::string own_token;
  std::string asking_device;
  std::string ticket;
  std::optional<std::string> operator()() const {
    auto checked = unattended::check_ticket(key, own_token, asking_device, ticket);
    if (checked) return std::move(*checked);
    log::info("unattended ticket refused: " + std::string(unattended::ticket_error_name(checked.error())));
    return std::nullopt;
  }
};

struct PasswordCheck {
  std::string password;
  unattended::CheckOutcome operator()() const { return unattended::check(password); }
};

}  // namespace

boost::asio::awaitable<UnlockCheck> check_unlock(std::string verification_key, std::string own_token,
                                                 std::string asking_device, std::string ticket,
                                                 std::string password) {
  auto ticket_check = on_workers(
      TicketCheck{std::move(verification_key), std::move(own_token), std::move(asking_device), std::move(ticket)});
  std::optional<std::string> entry_id = co_await std::move(ticket_check);
  if (!entry_id) co_return UnlockCheck{UnlockOutcome::no_ticket, std::nullopt, 0};
  auto password_check = on_workers(PasswordCheck{std::move(password)});
  const unattended::CheckOutcome checked = co_await std::move(password_check);
  UnlockCheck result;
  // Set ahead of the switch, so wrong, locked and off carry the entry id as well as right.
  result.entry_id = std::move(entry_id);
  switch (checked.kind) {
    case unattended::CheckKind::Right: result.outcome = UnlockOutcome::right; break;
    case unattended::CheckKind::Wrong: result.outcome = UnlockOutcome::wrong; break;
    case unattended::CheckKind::Locked:
      result.outcome = UnlockOutcome::locked;
      // Only a lock fills in the seconds: Locked with 30 gives locked and 30, while the other
      // outcomes keep the field's default.
      result.locked_seconds = checked.seconds;
      break;
    case unattended::CheckKind::Off: result.outcome = UnlockOutcome::off; break;
  }
  co_return result;
}

}  // namespace nivor::bridge::api
