#pragma once

// What the UDP and WebSocket sides of the relay stand-in share.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ip/udp.hpp>

#include "nivor/base/bytes.h"
#include "nivor/local_services/relays.h"

namespace nivor::local_services::relay_detail {

// The join a ticket opens and which of its two sides it is (0 sharer,
// 1 viewer).
struct Claim {
  std::string join_id;
  int side = 0;
};

// The claim of a ticket signed with `key` for `relay_id` that has not
// expired; nothing otherwise.
std::optional<Claim> claim_of(ByteView key, const std::string& relay_id, ByteView ticket);

// "a.b.c.d:port" or "[v6]:port".
std::string address_text(const boost::asio::ip::udp::endpoint& endpoint);

// The options with a fresh random ticket key when none was given.
RelayOptions with_key(RelayOptions options);

// A relay's filter, set and used from any thread.
class FilterCell {
 public:
  void set(TrafficFilter filter);
  TrafficFilter get() const;
  // Passes at once when no filter is set.
  Verdict decide(Traffic what) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const TrafficFilter> filter_;
};

}  // namespace nivor::local_services::relay_detail
