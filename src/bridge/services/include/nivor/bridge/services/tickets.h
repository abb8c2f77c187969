#pragma once

// Signed tokens of the account service checked on the computer being asked:
// entry tickets (before a password of entry without approval is checked) and
// staff badges (shown beside a request to join a share).
//
// The ticket check keeps a process-wide list of used tickets, loaded from the
// key store on the first check that can read it and written back after each
// accepted ticket.
// It blocks on the key store: run it on the worker pool. Its lock is never
// held together with the password record's.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "nivor/base/bytes.h"
#include "nivor/base/clock.h"

namespace nivor::bridge::services::unattended {

enum class TicketError {
  NoKey,            // no usable verification key
  Invalid,          // the ticket does not verify
  OwnTokenInvalid,  // this computer's own access token does not verify
  NotForThis,       // another account, computer or asking device
  UsedBefore,
  NotChecked,  // the used list could not be read: refused, it may have been used before
  NotSaved,  // accepted, but it could not be kept as used: refused so it cannot come back after a restart
};

// "NoKey", "Invalid", ... for the log.
std::string_view ticket_error_name(TicketError error);

// Checks a ticket and keeps it as used; its id (the entry id) when accepted.
std::expected<std::string, TicketError> check_ticket(std::string_view verification_key, std::string_view own_token,
                                                     std::string_view asking_device, std::string_view ticket,
                                                     const Clock& clock = system_clock());

// The used-ticket item: "<id> <expiry>" lines. Reading skips lines without a
// space or with a bad number after the last space; a later line replaces an
// earlier one of the same id. Writing sorts the lines bytewise.
std::map<std::string, std::uint64_t> read_used_tickets(std::string_view text);
std::string write_used_tickets(const std::map<std::string, std::uint64_t>& used);

// Forgets the process's list, so the next check loads it again as a new
// process would.
void forget_used_tickets_for_test();

}  // namespace nivor::bridge::services::unattended

namespace nivor::bridge::services::staff_badge {

// The staff member's name, trimmed, when the badge verifies, has not expired
// and was issued for `join_id`; none otherwise.
std::optional<std::string> staff_name(std::string_view verification_key, ByteView badge, std::string_view join_id,
                                      const Clock& clock = system_clock());

}  // namespace nivor::bridge::services::staff_badge
