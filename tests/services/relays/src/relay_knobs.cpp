/*
 * Turns loss and delay settings into a verdict for each piece of traffic. The settings hang on a
 * filter installed in the relay, and later calls find them there by the filter's type, so no
 * separate table of relays is needed.
 */
#include "nivor/test_services/relay_knobs.h"

#include <memory>
#include <mutex>

namespace nivor::test_services {

namespace {

using local_services::Traffic;
using local_services::TrafficFilter;
using local_services::Verdict;

// The filter that stands for a relay's knobs; found again by its type.
struct KnobsFilter {
  std::shared_ptr<RelayKnobs> knobs;
  Verdict operator()(Traffic what) const { return knobs->decide(what); }
};

template <class Relay>
RelayKnobs& knobs_of(Relay& relay, std::uint64_t seed) {
  // Two first calls at once must not install two sets.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const TrafficFilter filter = relay.filter();
  if (const auto* installed = filter.template target<KnobsFilter>()) return *installed->knobs;
  auto made = std::make_shared<RelayKnobs>(seed);
  relay.set_filter(KnobsFilter{made});
  return *made;
}

}  // namespace

bool RelayKnobs::lose_next() {
  const double loss = loss_.load();
  if (loss <= 0.0) return false;
  if (loss >= 1.0) return true;
  constexpr std::uint64_t kScale = 1'000'000;
  // With a loss of 0.1, a draw below 100000 out of 1000000 counts as lost, about one in ten.
  return static_cast<double>(random_.uniform(kScale)) < loss * static_cast<double>(kScale);
}

Verdict RelayKnobs::decide(Traffic what) {
  Verdict verdict;
  // The kind is tested first, so stream traffic uses up no random draw.
  verdict.drop = what == Traffic::datagram && lose_next();
  verdict.delay = delay();
  return verdict;
}

RelayKnobs& knobs(local_services::UdpRelay& relay, std::uint64_t seed) { return knobs_of(relay, seed); }
RelayKnobs& knobs(local_services::WssRelay& relay, std::uint64_t seed) { return knobs_of(relay, seed); }

}  // namespace nivor::test_services
