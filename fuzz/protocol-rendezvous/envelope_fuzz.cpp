// Envelope decoding on untrusted bytes: whatever decodes must re-encode to
// bytes that decode to the same envelope and encode again to the same bytes.
// The rules that read received bodies run on what decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "nivor/base/random.h"
#include "nivor/protocol_rendezvous/candidates.h"
#include "nivor/protocol_rendezvous/envelope.h"
#include "nivor/protocol_rendezvous/join_code.h"
#include "nivor/protocol_rendezvous/own_device.h"
#include "nivor/protocol_rendezvous/relay_probe.h"
#include "nivor/protocol_rendezvous/share_rules.h"

namespace {

using namespace nivor;
using namespace nivor::protocol_rendezvous;

// Aborts rather than returning a failure, so a broken rule stops the process and the input that
// caused it can be kept.
void check(bool ok) {
  if (!ok) std::abort();
}

// Picks the rules by the alternative the body holds. A body of any other kind passes through
// unchecked, since decoding has already exercised it.
void read_body(const Envelope& e) {
  if (const auto* c = std::get_if<Candidates>(&e.body)) {
    const auto accepted = accept_candidates(c->addresses);
    check(accepted.size() <= kCandidatesLookedAt);
    // Each accepted address must survive being printed and parsed again.
    for (const auto& a : accepted) check(parse_socket_address(a.to_string()) == a);
  } else if (const auto* b = std::get_if<BackupCodeIssued>(&e.body)) {
    // A fixed seed makes the generated secret repeat, so a failing input fails again on replay.
    SeededRandom random(1);
    if (auto issued = complete_join_code(b->prefix, random)) {
      // Splitting the finished code must give back the prefix from the envelope and the new
      // secret, with nothing moved between the two.
      check(split_join_code(issued->code) ==
            CodeParts{b->prefix, issued->secret});
    }
  } else if (const auto* j = std::get_if<JoinByCode>(&e.body)) {
    (void)split_join_code(j->prefix);
  } else if (const auto* n = std::get_if<OwnDeviceNotice>(&e.body)) {
    check(!notice_kind_text(n->kind).empty());
  } else if (const auto* g = std::get_if<SessionGrant>(&e.body)) {
    // Whatever size the grant carries, zero and the largest value included, the limit must land
    // between 1 and the default.
    const std::uint64_t limit = per_file_limit(g->max_file_bytes);
    check(limit >= 1 && limit <= kDefaultMaxFileBytes);
  } else if (const auto* s = std::get_if<ShareRegistered>(&e.body)) {
    (void)share_deadline(1, s->expires_at_ms, {});
  } else if (const auto* err = std::get_if<Error>(&e.body)) {
    check(name_of(err->read_code()).has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  (void)relay_probe::nonce_of_echo(input);
  // An echo built from the input must itself be readable as an echo.
  if (auto echo = relay_probe::echo_of(input)) {
    check(relay_probe::nonce_of_echo(*echo).has_value());
  }

  auto first = Envelope::decode(input);
  // Undecodable input is an expected outcome, not a failure.
  if (!first) return 0;
  // Later comparisons use these bytes, never the input, so input that decodes without being in the
  // encoder's own form is accepted.
  const Bytes once = first->encode_to_vec();
  check(once.size() == first->encoded_len());
  auto second = Envelope::decode(once);
  check(second.has_value());
  check(*second == *first);
  check(second->encode_to_vec() == once);
  (void)first->debug_text();
  read_body(*first);
  return 0;
}
