#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nivor/base/clock.h"
#include "nivor/protocol_rendezvous/enums.h"

// Rules the share and join bodies carry: the share's deadline, the per-file
// limit of a granted session, and which routes of a share still admit joins.
namespace nivor::protocol_rendezvous {

// One day in milliseconds: the longest remaining lifetime taken from the
// service; anything longer (or an unknown server time) means no deadline.
inline constexpr std::int64_t kMaxShareRemainingMs = 86'400'000;

// The local deadline of a share from ShareRegistered.expires_at_ms, given the
// server time of this connection's HelloOk and the local instant at which
// ShareRegistered arrived. Nothing unless the server time is above 0 and the
// remaining time is above 0 and at most one day.
std::optional<Clock::time_point> share_deadline(std::int64_t hello_server_time_ms,
                                                std::int64_t expires_at_ms,
                                                Clock::time_point received_at);

// The per-file limit when SessionGrant.max_file_bytes is 0 or at least 2^31.
inline constexpr std::uint64_t kDefaultMaxFileBytes = 2'147'483'648ULL;

// The per-file limit of a session's file transfers, in bytes.
std::uint64_t per_file_limit(std::uint64_t max_file_bytes);

// Refusals after which a route is voided.
inline constexpr std::uint32_t kRefusalsToVoid = 3;

// The sharer's book of its share's routes: whether the link and the current
// code still admit joins, their pairing secrets, and the two refusal counters
// (one for Code, one for every other route value). Owned by one share task.
class ShareRoutes {
 public:
  explicit ShareRoutes(std::string link_secret);

  // A new code was issued: the code route opens with `digits` as its secret,
  // replacing any earlier code. Its refusal counter is kept.
  void code_issued(std::string digits);

  // The pairing secret for a request that came by `route` (read as the client
  // reads JoinRequested.route); nothing when that route has no valid secret.
  std::optional<std::string> secret_for(JoinRoute route) const;

  // Counts one refusal of a request that came by `route` (sent as RejectAccess
  // by the caller). From the third refusal on a route, that route is voided
  // and the route value to send in VoidRoute is returned.
  std::optional<JoinRoute> count_refusal(JoinRoute route);

  // False once neither the link nor a code admits joins.
  bool any_open() const { return link_open_ || code_open_; }
  bool code_open() const { return code_open_; }

  std::uint32_t refusals(JoinRoute route) const;

 private:
  std::string link_secret_;
  std::string code_secret_;
  bool link_open_ = true;
  bool code_open_ = false;
  std::uint32_t code_refusals_ = 0;
  std::uint32_t other_refusals_ = 0;
};

}  // namespace nivor::protocol_rendezvous
