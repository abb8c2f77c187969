#pragma once

#include <cstdint>

namespace nivor::bridge {

// The fingerprint of bridge_table.def and of the value encoding (codec.h).
// Both deliverables embed it; the UI program refuses to start when the
// core's differs from its own. Whoever changes the table or an encoding
// gives this a new value on both sides (the table test tells when, from
// content_digest.h).
inline constexpr std::int32_t kContentHash = 69098042;

}  // namespace nivor::bridge
