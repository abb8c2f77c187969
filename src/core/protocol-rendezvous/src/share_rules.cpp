/*
 * Computes a share's local deadline and per-file limit, and tracks which of its routes admit
 * joins. The link starts open and the code route closed until code_issued; count_refusal closes a
 * route, after which secret_for gives nothing for it.
 */
#include "nivor/protocol_rendezvous/share_rules.h"

#include <chrono>
#include <utility>

namespace nivor::protocol_rendezvous {

std::optional<Clock::time_point> share_deadline(std::int64_t hello_server_time_ms,
                                                std::int64_t expires_at_ms,
                                                Clock::time_point received_at) {
  // Compare before subtracting: both are service values and may be anything.
  if (hello_server_time_ms <= 0 || expires_at_ms <= hello_server_time_ms) return std::nullopt;
  // Both values are above 0 here, so the difference cannot overflow.
  const std::int64_t remaining = expires_at_ms - hello_server_time_ms;
  if (remaining > kMaxShareRemainingMs) return std::nullopt;
  // Only the difference of two service times is used, so the local clock need not agree with the
  // service's.
  return received_at + std::chrono::milliseconds(remaining);
}

std::uint64_t per_file_limit(std::uint64_t max_file_bytes) {
  if (max_file_bytes == 0 || max_file_bytes >= kDefaultMaxFileBytes) return kDefaultMaxFileBytes;
  return max_file_bytes;
}

ShareRoutes::ShareRoutes(std::string link_secret) : link_secret_(std::move(link_secret)) {}

void ShareRoutes::code_issued(std::string digits) {
  code_secret_ = std::move(digits);
  code_open_ = true;
}

std::optional<std::string> ShareRoutes::secret_for(JoinRoute route) const {
  switch (known_or_unspecified(route)) {
    case JoinRoute::Link:
      if (link_open_) return link_secret_;
      return std::nullopt;
    case JoinRoute::Code:
      if (code_open_) return code_secret_;
      return std::nullopt;
    case JoinRoute::Unspecified:
      break;
  }
  return std::nullopt;
}

std::optional<JoinRoute> ShareRoutes::count_refusal(JoinRoute route) {
  const JoinRoute read = known_or_unspecified(route);
  const bool code = read == JoinRoute::Code;
  std::uint32_t& counter = code ? code_refusals_ : other_refusals_;
  // Stops at the maximum, because a wrap to 0 would put the route below the limit again.
  if (counter < UINT32_MAX) ++counter;
  // The counter outlives a voided code: after three refusals, the first refusal of a newly issued
  // code makes it 4 and voids that code at once.
  if (counter < kRefusalsToVoid) return std::nullopt;
  (code ? code_open_ : link_open_) = false;
  return read;
}

std::uint32_t ShareRoutes::refusals(JoinRoute route) const {
  return known_or_unspecified(route) == JoinRoute::Code ? code_refusals_ : other_refusals_;
}

}  // namespace nivor::protocol_rendezvous
