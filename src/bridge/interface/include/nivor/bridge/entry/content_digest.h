#pragma once

// What the content hash stands for: the canonical texts of the function
// table (bridge_table.def) and of the value encoding (codec.h), digested
// together. The table test records the digest of each content hash, so a
// change to either file without a new content hash fails there.

#include <cstdint>
#include <string_view>

#include "nivor/bridge/entry/codec_canonical.h"
#include "nivor/bridge/entry/function_table.h"

namespace nivor::bridge {

// The files behind the digest, in the order they are digested.
inline constexpr std::string_view kContentDigestInputs[] = {"bridge_table.def", "codec.h"};

// 64-bit FNV-1a of the table's text, a NUL that no text holds, then the
// encoding's text.
constexpr std::uint64_t content_digest(std::string_view table = kCanonicalTable,
                                       std::string_view codec = kCanonicalCodec) {
  std::uint64_t hash = table_digest(table);
  const auto mix = [&hash](char c) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  };
  mix('\0');
  for (const char c : codec) mix(c);
  return hash;
}

}  // namespace nivor::bridge
