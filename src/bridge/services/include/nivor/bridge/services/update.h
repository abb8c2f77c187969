#pragma once

// The check of a downloaded update file against its size, SHA-256 digest and
// Ed25519 signature, with the update-signing key built into the core (the
// build setting NIVOR_UPDATE_PUBLIC_KEY: 44 characters of padded Base64).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nivor/base/bytes.h"
#include "nivor/bridge/entry/values.h"

namespace nivor::bridge::services::update {

enum class Check { genuine, no_key, unreadable, wrong_size, wrong_digest, bad_signature };

// Standard Base64 with padding, white space around it trimmed; none for an
// empty text, a length that is not a multiple of 4, a character outside the
// alphabet, or "=" anywhere but at the end of the last group (once or twice).
std::optional<Bytes> base64_decode(std::string_view text);

// Stops at the first failure. The file is read whole, but only when its size
// is the expected one, so a wrong file never costs more than a stat.
Check check_file(std::string_view path, std::uint64_t size, std::string_view sha256_hex,
                 std::string_view signature_base64);
// The same with a given key text in place of the built-in one.
Check check_file_with_key(std::string_view key_base64, std::string_view path, std::uint64_t size,
                          std::string_view sha256_hex, std::string_view signature_base64);

// The built-in key is usable.
bool updates_can_be_checked();

// This platform installs updates by other means: the installer check answers
// unreadable or not genuine, never started.
InstallOutcome install_outcome(std::string_view path, std::uint64_t size, std::string_view sha256_hex,
                               std::string_view signature_base64);
bool installs_from_afar();

}  // namespace nivor::bridge::services::update
