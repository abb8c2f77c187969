#pragma once

// Entry without approval, the password side: the rules a new password must
// pass, the record kept in the key store (an Argon2id verifier with a failure
// counter and a lock-out time), the check of a typed password and the state
// of the feature.
//
// Everything that touches the key store or hashes blocks: call it on the
// worker pool, never on a thread of the asynchronous runtime. One process-wide
// lock serialises every access to the record, so two checks never read the
// same counter; a check holds it across its Argon2 verification.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nivor/base/clock.h"
#include "nivor/base/random.h"
#include "nivor/bridge/entry/values.h"
#include "nivor/bridge/services/key_store.h"

namespace nivor::bridge::services::unattended {

// Key store: the record and the used entry tickets.
inline constexpr std::string_view kService = "app.nivor.unattended";
inline constexpr std::string_view kVerifierAccount = "verifier";
inline constexpr std::string_view kUsedTicketsAccount = "used-tickets";

inline constexpr std::string_view kRecordTag = "nivor-unattended/3";
inline constexpr std::string_view kOlderTags[] = {"nivor-unattended/1", "nivor-unattended/2"};
// A stored record longer than this is not read at all.
inline constexpr std::size_t kMaxRecordBytes = 4096;

inline constexpr std::size_t kMinPasswordBytes = 12;
inline constexpr std::size_t kMaxPasswordBytes = 256;

// Argon2id of a new verifier.
inline constexpr std::uint32_t kArgonMemoryKib = 65'536;
inline constexpr std::uint32_t kArgonPasses = 3;
inline constexpr std::uint32_t kArgonLanes = 1;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kHashBytes = 32;
// The most a stored verifier may ask for; beyond it the record counts as
// unusable rather than letting a changed record claim gigabytes.
inline constexpr std::uint32_t kMaxStoredMemoryKib = 262'144;
inline constexpr std::uint32_t kMaxStoredPasses = 16;
inline constexpr std::uint32_t kMaxStoredLanes = 8;
inline constexpr std::size_t kMaxStoredHashBytes = 64;

// Lock-out: the 5th wrong password in a row locks for 60 s, each further one
// doubles it, up to an hour.
inline constexpr std::uint32_t kFailuresBeforeLock = 5;
inline constexpr std::uint64_t kFirstLockSeconds = 60;
inline constexpr std::uint64_t kLongestLockSeconds = 3600;

// The record of the verifier.
struct Stored {
  std::string verifier;  // PHC string of an Argon2id hash
  std::uint32_t failures = 0;
  std::uint64_t locked_until = 0;  // Unix seconds; 0: not locked

  // Four lines: tag, verifier, failures, locked_until. None for anything
  // else (another tag, a bad number, a fifth line).
  static std::optional<Stored> from_text(std::string_view text);
  std::string to_text() const;
  friend bool operator==(const Stored&, const Stored&) = default;
};

enum class CheckKind { Right, Wrong, Locked, Off };

struct CheckOutcome {
  CheckKind kind = CheckKind::Off;
  std::uint32_t seconds = 0;  // Locked only: seconds left
  friend bool operator==(const CheckOutcome&, const CheckOutcome&) = default;
};

// The first problem of a new password, none when it is acceptable. Cheap:
// no hashing, no key store.
std::optional<UnattendedSetFailure> validate(std::string_view password, const std::vector<std::string>& personal);

// Validates, hashes with a fresh salt and stores a record with zeroed
// counters; none when stored.
std::optional<UnattendedSetFailure> set(std::string_view password, const std::vector<std::string>& personal,
                                        RandomSource& random = system_random());

// Removes the record; a missing one is fine.
void clear();

UnattendedState state();

// Checks a typed password against the record and keeps the counters.
CheckOutcome check(std::string_view password, const Clock& clock = system_clock());

// Runs of 4 or more letters and the last 6 digits of each text (the part
// before "@" of an e-mail address), lower-cased.
std::vector<std::string> personal_parts(const std::vector<std::string>& texts);

// The password read as letters, "1" read as `one`.
std::string as_letters(std::string_view password, char one);

// Whether `password` matches the PHC string, within the stored limits above.
// Takes the same time for every password of one verifier.
bool verify_phc(std::string_view phc, std::string_view password);

// The key-store items of this module.
namespace store {
std::optional<std::string> read();
bool write(std::string_view text);
void remove();
KeyStoreRead read_used();
bool write_used(std::string_view text);
}  // namespace store

}  // namespace nivor::bridge::services::unattended
