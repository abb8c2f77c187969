#pragma once

// Scripted candidates for the rendezvous service, on its candidates filter
// (RendezvousService::set_candidates_filter).
//
//   drop_candidates(service, true);           // Candidates are swallowed while set
//   rewrite_candidates(service, hook);        // e.g. to put a forwarder in the path
//
// Same threads as the service.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nivor/local_services/rendezvous.h"

namespace nivor::test_services {

// Changes the addresses of a Candidates body passed on from one side.
using CandidatesHook =
    std::function<std::vector<std::string>(local_services::Side from, std::vector<std::string> addresses)>;

namespace candidates_detail {

struct Script {
  bool drop = false;
  CandidatesHook hook;
};

// The filter that plays a Script; found again by its type.
struct ScriptFilter {
  std::shared_ptr<Script> script;
  std::optional<std::vector<std::string>> operator()(local_services::Side from,
                                                     std::vector<std::string> addresses) const {
    if (script->drop) return std::nullopt;
    if (script->hook) return script->hook(from, std::move(addresses));
    return addresses;
  }
};

inline Script& script_of(local_services::RendezvousService& service) {
  if (auto* installed = service.candidates_filter().target<ScriptFilter>()) return *installed->script;
  auto made = std::make_shared<Script>();
  service.set_candidates_filter(ScriptFilter{made});
  return *made;
}

}  // namespace candidates_detail

inline void drop_candidates(local_services::RendezvousService& service, bool drop) {
  candidates_detail::script_of(service).drop = drop;
}

// An empty hook passes them unchanged.
inline void rewrite_candidates(local_services::RendezvousService& service, CandidatesHook hook) {
  candidates_detail::script_of(service).hook = std::move(hook);
}

}  // namespace nivor::test_services
