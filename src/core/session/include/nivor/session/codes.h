#pragma once

// Join codes and links: how the sharing side makes them and how the joining
// side reads what the user typed or opened. The part of each that never goes
// to the service (the link's secret, the code's drawn digits) is the pairing
// password.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "nivor/base/random.h"
#include "nivor/bridge/link_prefix.h"
#include "nivor/protocol_rendezvous/enums.h"
#include "nivor/session/control_link.h"

namespace nivor::session::flow {

// The product site's join address; a link is this, the share id, "#" and
// the share secret. One value with the UI program's.
inline constexpr std::string_view kLinkPrefix = nivor::bridge::kLinkPrefix;
// The system random source is asked for at most this many bytes at a time.
inline constexpr std::size_t kRandomChunk = 256;
// Bytes of an ordinary share's secret (written as twice as many hex digits).
inline constexpr std::size_t kShareSecretBytes = 16;

inline constexpr std::string_view kNoRandomness = "no system randomness";
inline constexpr std::string_view kWrongPrefixShape = "a code prefix of the wrong shape";

// 2n lower-case hexadecimal digits of n random bytes; Protocol "no system
// randomness" when the source fails.
FlowResult<std::string> random_hex(std::size_t n, RandomSource& random = system_random());

// The drawn digits that follow a service prefix of 4 (5 digits) or 5 (7
// digits) ASCII digits; bytes 250 to 255 are drawn again so no digit is
// favoured. Protocol "a code prefix of the wrong shape" or "no system
// randomness".
FlowResult<std::string> draw_code_digits(std::string_view prefix, RandomSource& random = system_random());

// Link prefix + share id + "#" + secret.
std::string make_link(std::string_view share_id, std::string_view secret);

// What the joining side parsed.
struct LinkTarget {
  std::string share_id;
  std::string secret;
  friend bool operator==(const LinkTarget&, const LinkTarget&) = default;
};
struct CodeTarget {
  std::string prefix;
  std::string secret;
  friend bool operator==(const CodeTarget&, const CodeTarget&) = default;
};

class JoinTarget {
 public:
  // White space anywhere is removed; exactly 9 or 12 ASCII digits must stay.
  // InvalidTarget otherwise.
  static FlowResult<JoinTarget> from_code(std::string_view text);
  // White space trimmed at both ends; the link prefix (byte for byte), a
  // share id, "#", a secret (which keeps any further "#"). InvalidTarget
  // otherwise.
  static FlowResult<JoinTarget> from_link(std::string_view text);
  // from_link for a text holding "://", from_code for any other.
  static FlowResult<JoinTarget> parse(std::string_view text);

  bool is_link() const { return std::holds_alternative<LinkTarget>(value_); }
  const LinkTarget* link() const { return std::get_if<LinkTarget>(&value_); }
  const CodeTarget* code() const { return std::get_if<CodeTarget>(&value_); }
  // The pairing password.
  const std::string& secret() const;

  friend bool operator==(const JoinTarget&, const JoinTarget&) = default;

 private:
  explicit JoinTarget(std::variant<LinkTarget, CodeTarget> value) : value_(std::move(value)) {}
  std::variant<LinkTarget, CodeTarget> value_;
};

}  // namespace nivor::session::flow
