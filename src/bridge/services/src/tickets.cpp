/*
 * Decides whether a signed ticket admits an asking device to this computer, and reads the name
 * from a staff badge. check_ticket verifies the computer's own token and the ticket with the same
 * key, compares the names in them, and then accepts each ticket id once. The used ids live in one
 * process-wide map that is filled from the key store on first need and written back with every
 * accepted ticket, all under one lock. staff_name keeps no state and answers none for every kind
 * of failure.
 */
#include "nivor/bridge/services/tickets.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <vector>

#include "nivor/access_token/verifier.h"
#include "nivor/base/unicode_space.h"
#include "nivor/base/utf8.h"
#include "nivor/bridge/services/unattended.h"

namespace nivor::bridge::services {

namespace {

// The same time for every pair of one length, so a near miss shows nothing.
bool same_bytes(std::string_view a, std::string_view b) {
  // Different lengths return early, so the length can show in the timing but the content does not.
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A blank key and one that cannot be parsed both give none, which check_ticket reports as NoKey.
std::optional<access_token::Verifier> verifier_of(std::string_view key_text) {
  if (trim_unicode_space(key_text).empty()) return std::nullopt;
  auto verifier = access_token::Verifier::from_text(key_text);
  if (!verifier) return std::nullopt;
  return *verifier;
}

// Maps a ticket id to its expiry in seconds. loaded tells whether the stored list has been merged
// in; until then the map may lack older ids.
struct UsedTickets {
  std::mutex mutex;
  bool loaded = false;
  std::map<std::string, std::uint64_t> used;
};
UsedTickets& used_tickets() {
  static auto* tickets = new UsedTickets();
  return *tickets;
}

}  // namespace

namespace unattended {

std::string_view ticket_error_name(TicketError error) {
  switch (error) {
    case TicketError::NoKey: return "NoKey";
    case TicketError::Invalid: return "Invalid";
    case TicketError::OwnTokenInvalid: return "OwnTokenInvalid";
    case TicketError::NotForThis: return "NotForThis";
    case TicketError::UsedBefore: return "UsedBefore";
    case TicketError::NotSaved: return "NotSaved";
    case TicketError::NotChecked: return "NotChecked";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new error lacks its name.
  return "Invalid";
}

std::map<std::string, std::uint64_t> read_used_tickets(std::string_view text) {
  std::map<std::string, std::uint64_t> used;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Split at the last space, so an id may contain spaces: "a b 50" gives the id "a b" and the
    // expiry 50. A line that does not fit is skipped and the rest is still read.
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos) continue;
    std::string_view number = line.substr(space + 1);
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    std::uint64_t expiry = 0;
    const auto [at, ec] = std::from_chars(number.data(), number.data() + number.size(), expiry);
    // A number above 18446744073709551615 does not fit and drops its line.
    if (ec != std::errc() || at != number.data() + number.size()) continue;
    used[std::string(line.substr(0, space))] = expiry;
  }
  return used;
}

// Writes one "id expiry" line for each ticket, with no line feed at the end. read_used_tickets
// reads the same form back.
std::string write_used_tickets(const std::map<std::string, std::uint64_t>& used) {
  std::vector<std::string> lines;
  lines.reserve(used.size());
  for (const auto& [id, expiry] : used) lines.push_back(id + " " + std::to_string(expiry));
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

void forget_used_tickets_for_test() {
  auto& tickets = used_tickets();
  std::lock_guard lock(tickets.mutex);
  // Makes the next check read the stored list again, as a new process would.
  tickets.loaded = false;
  tickets.used.clear();
}

std::expected<std::string, TicketError> check_ticket(std::string_view verification_key, std::string_view own_token,
                                                     std::string_view asking_device, std::string_view ticket,
                                                     const Clock& clock) {
  auto& tickets = used_tickets();
  // Held to the end, store calls included. Two calls with the same ticket could otherwise both
  // find it unused.
  std::lock_guard lock(tickets.mutex);
  // One time serves both verifications and the clearing of the list, so a second passing in
  // between cannot make them disagree.
  const std::uint64_t check_time = access_token::verification_now(clock.wall_now());
  const auto verifier = verifier_of(verification_key);
  if (!verifier) return std::unexpected(TicketError::NoKey);
  const auto own = verifier->verify(own_token, check_time);
  if (!own) return std::unexpected(TicketError::OwnTokenInvalid);
  // A line break inside an id would turn one entry into two lines when the list is read back, and
  // the id would no longer be found.
  const auto body = verifier->verify_ticket(ticket, check_time);
  // An id that would break the used list's lines is no id.
  if (!body || body->jti.empty() || body->jti.find_first_of("\r\n") != std::string::npos) {
    return std::unexpected(TicketError::Invalid);
  }
  // All three compared, whichever differs. An empty field names nobody: a
  // ticket without a target or asker, or a call without the asking device,
  // never matches by being empty on both sides.
  const bool named = !body->sub.empty() && !body->tgt.empty() && !body->did.empty();
  const bool same_account = same_bytes(body->sub, own->sub);
  const bool for_this_computer = same_bytes(body->tgt, own->did);
  const bool from_asker = same_bytes(body->did, asking_device);
  if (!(named && same_account && for_this_computer && from_asker)) return std::unexpected(TicketError::NotForThis);

  // Until the stored list has been read, no ticket is accepted: writing
  // without it would drop the tickets used before this process started.
  if (!tickets.loaded) {
    // Two levels: the outer one says whether the store could be asked, the inner one whether a
    // list exists. No list yet is fine; a failed read leaves loaded false, so the next call tries
    // again.
    const auto stored = store::read_used();
    if (!stored) return std::unexpected(TicketError::NotChecked);
    if (*stored) tickets.used.merge(read_used_tickets(**stored));
    tickets.loaded = true;
  }
  // Keeps the list from growing for ever. At time 100 an entry expiring at 100 goes and one
  // expiring at 101 stays.
  std::erase_if(tickets.used, [&](const auto& entry) { return entry.second <= check_time; });
  if (tickets.used.contains(body->jti)) return std::unexpected(TicketError::UsedBefore);
  // Entered before the write, so after NotSaved a second try with the same ticket in this process
  // gets UsedBefore.
  tickets.used[body->jti] = body->exp;
  // Used in this process either way; refused when it would not be remembered
  // after a restart.
  if (!store::write_used(write_used_tickets(tickets.used))) return std::unexpected(TicketError::NotSaved);
  return body->jti;
}

}  // namespace unattended

namespace staff_badge {

std::optional<std::string> staff_name(std::string_view verification_key, ByteView badge, std::string_view join_id,
                                      const Clock& clock) {
  if (badge.empty() || join_id.empty()) return std::nullopt;
  const auto verifier = verifier_of(verification_key);
  if (!verifier) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(badge.data()), badge.size());
  if (!is_utf8(text)) return std::nullopt;
  const auto body = verifier->verify_staff_badge(text, access_token::verification_now(clock.wall_now()));
  // The badge counts only for the join it was issued for, so it cannot be shown again in another
  // one.
  if (!body || body->join != join_id) return std::nullopt;
  const std::string_view name = trim_unicode_space(body->name);
  if (name.empty()) return std::nullopt;
  // Copied, because name is a view into body, which ends with this function.
  return std::string(name);
}

}  // namespace staff_badge

}  // namespace nivor::bridge::services
