// Entry without approval: a parked request of one of the account's own
// devices carries an entry ticket and the password. The ticket is checked
// first (it is used up when accepted), then the password; a wrong password
// or a lock-out is refused here with its precise reason, so the requester
// hears it and the share waits for the next request.

#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "nivor/base/debug_log.h"
#include "nivor/bridge/api/quick_share/records.h"
#include "nivor/bridge/api/quick_share/share_handle.h"
#include "nivor/bridge/entry/runtime.h"
#include "nivor/bridge/services/tickets.h"
#include "nivor/bridge/services/unattended.h"
#include "nivor/sync/use_tuple.h"

namespace nivor::bridge {

namespace asio = boost::asio;
namespace ps = protocol_share;
namespace unattended = services::unattended;

namespace {

// Both checks block on the key store, the password also on Argon2: they run
// on the worker pool. The key store bounds each of its requests itself.
struct TicketCheck {
  std::string key;
  std::string access_token;
  std::string device_id;
  std::string ticket;
  std::expected<std::string, unattended::TicketError> operator()() const {
    return unattended::check_ticket(key, access_token, device_id, ticket);
  }
};

struct PasswordCheck {
  std::string password;
  unattended::CheckOutcome operator()() const { return unattended::check(password); }
};

// The job's result, or none when the job itself failed.
template <class Job>
asio::awaitable<std::optional<std::invoke_result_t<Job&>>> on_workers_or_none(Job job) {
  std::optional<std::invoke_result_t<Job&>> result;
  try {
    auto running = on_workers(std::move(job));
    auto value = co_await std::move(running);
    result.emplace(std::move(value));
  } catch (...) {
    result.reset();
  }
  co_return result;
}

std::string outcome_name(const unattended::CheckOutcome& outcome) {
  switch (outcome.kind) {
    case unattended::CheckKind::Right: return "Right";
    case unattended::CheckKind::Wrong: return "Wrong";
    case unattended::CheckKind::Locked: return "Locked(" + std::to_string(outcome.seconds) + ")";
    case unattended::CheckKind::Off: return "Off";
  }
  return "Off";
}

}  // namespace

asio::awaitable<std::expected<UnlockOutcome, ShareFailure>> ShareHandle::check_unlock(
    std::shared_ptr<ShareHandle> handle, std::string key, std::string access_token, std::string device_id) {
  // A watch of the request lets go of the lock; the state cannot change
  // under the checks below.
  handle->want_decision();
  auto locking = handle->state_lock_.lock(sync::kUseTuple);
  auto [lock_error, guard] = co_await std::move(locking);
  if (lock_error) co_return std::unexpected(ShareFailure::unexpected);
  auto* asked = std::get_if<Asked>(&handle->state_);
  if (asked == nullptr || !asked->request->unlock) co_return std::unexpected(ShareFailure::unexpected);

  auto ticketing = on_workers_or_none(
      TicketCheck{std::move(key), std::move(access_token), std::move(device_id), asked->request->unlock->ticket});
  auto ticket = co_await std::move(ticketing);
  if (!ticket) co_return std::unexpected(ShareFailure::unexpected);
  if (!*ticket) {
    debug_log("unattended ticket refused: " + std::string(unattended::ticket_error_name(ticket->error())));
    ask_log("unlock: no ticket");
    handle->decided_.store(false);
    co_return UnlockOutcome::no_ticket;
  }
  handle->set_unlock_entry_id(std::move(**ticket));

  auto checking = on_workers_or_none(PasswordCheck{asked->request->unlock->secret});
  auto checked = co_await std::move(checking);
  if (!checked) co_return std::unexpected(ShareFailure::unexpected);
  ask_log("unlock: " + outcome_name(*checked));

  switch (checked->kind) {
    case unattended::CheckKind::Right:
      // The request stays parked; the user interface approves it.
      co_return UnlockOutcome::right;
    case unattended::CheckKind::Off:
      // The usual decision takes over, and a watch of the request may run again.
      handle->decided_.store(false);
      co_return UnlockOutcome::off;
    case unattended::CheckKind::Wrong:
    case unattended::CheckKind::Locked:
      break;
  }

  const bool locked = checked->kind == unattended::CheckKind::Locked;
  State taken = std::exchange(handle->state_, Ended{});
  auto& was = std::get<Asked>(taken);
  ps::Reject refusal;
  refusal.reason = locked ? ps::RejectReason::Locked : ps::RejectReason::WrongSecret;
  refusal.locked_seconds = locked ? checked->seconds : 0;
  if (auto refused = refuse_parked(was, refusal); !refused) co_return std::unexpected(refused.error());
  handle->wants_unlock_.store(false);
  handle->state_ = Waiting{std::move(was.share)};
  co_return locked ? UnlockOutcome::locked : UnlockOutcome::wrong;
}

}  // namespace nivor::bridge
