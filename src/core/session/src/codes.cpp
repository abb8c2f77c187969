/*
 * Makes the random ids, codes and links for a share, and parses what a user enters back into a
 * JoinTarget. A code is a prefix of 4 or 5 digits followed by 5 or 7 drawn ones, 9 or 12 in all.
 * draw_code_digits and from_code both rely on these lengths and must change together.
 */
#include "nivor/session/codes.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "nivor/base/bytes.h"
#include "nivor/base/unicode_space.h"

namespace nivor::session::flow {

using transport::FlowError;

namespace {

// Bytes 0 to 249 give each digit exactly 25 times under byte % 10. Keeping 250 to 255 would make
// the digits 0 to 5 slightly more likely, so those bytes are drawn again.
constexpr std::uint8_t kFirstRedrawnByte = 250;

bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

FlowResult<std::string> random_hex(std::size_t n, RandomSource& random) {
  Bytes bytes(n);
  for (std::size_t done = 0; done < n;) {
    const std::size_t take = std::min(kRandomChunk, n - done);
    // A failure in any chunk discards the whole result; on success n bytes become 2n hex
    // characters.
    if (!random.try_fill(std::span(bytes.data() + done, take))) return fail(FlowError::protocol(kNoRandomness));
    done += take;
  }
  return to_hex(bytes);
}

FlowResult<std::string> draw_code_digits(std::string_view prefix, RandomSource& random) {
  if ((prefix.size() != 4 && prefix.size() != 5) || !all_ascii_digits(prefix)) {
    return fail(FlowError::protocol(kWrongPrefixShape));
  }
  const std::size_t count = prefix.size() == 4 ? 5 : 7;
  std::string digits;
  digits.reserve(count);
  while (digits.size() < count) {
    std::uint8_t byte = 0;
    if (!random.try_fill(std::span(&byte, 1))) return fail(FlowError::protocol(kNoRandomness));
    if (byte >= kFirstRedrawnByte) continue;
    digits.push_back(static_cast<char>('0' + byte % 10));
  }
  return digits;
}

std::string make_link(std::string_view share_id, std::string_view secret) {
  std::string link(kLinkPrefix);
  link += share_id;
  link += '#';
  link += secret;
  return link;
}

FlowResult<JoinTarget> JoinTarget::from_code(std::string_view text) {
  std::string digits;
  while (!text.empty()) {
    // Spaces are dropped wherever they stand: "1234 56789" becomes 123456789, with prefix 1234 and
    // secret 56789. Any other separator stays in and fails the digit check.
    if (std::size_t space = unicode_space_length(text)) {
      text.remove_prefix(space);
      continue;
    }
    digits.push_back(text.front());
    text.remove_prefix(1);
  }
  if ((digits.size() != 9 && digits.size() != 12) || !all_ascii_digits(digits)) {
    return fail(FlowError::invalid_target());
  }
  const std::size_t prefix = digits.size() == 9 ? 4 : 5;
  return JoinTarget(CodeTarget{digits.substr(0, prefix), digits.substr(prefix)});
}

FlowResult<JoinTarget> JoinTarget::from_link(std::string_view text) {
  text = trim_unicode_space(text);
  if (!text.starts_with(kLinkPrefix)) return fail(FlowError::invalid_target());
  text.remove_prefix(kLinkPrefix.size());
  const std::size_t hash = text.find('#');
  // Both the share id before the first '#' and the secret after it must be non-empty; a later '#'
  // belongs to the secret.
  if (hash == std::string_view::npos || hash == 0 || hash + 1 == text.size()) {
    return fail(FlowError::invalid_target());
  }
  return JoinTarget(LinkTarget{std::string(text.substr(0, hash)), std::string(text.substr(hash + 1))});
}

FlowResult<JoinTarget> JoinTarget::parse(std::string_view text) {
  if (text.find("://") != std::string_view::npos) return from_link(text);
  return from_code(text);
}

const std::string& JoinTarget::secret() const {
  if (const auto* l = link()) return l->secret;
  return std::get<CodeTarget>(value_).secret;
}

}  // namespace nivor::session::flow
