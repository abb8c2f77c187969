/*
 * Keeps the password for unattended access as one text record in the key store: an Argon2id
 * verifier, a count of wrong tries and the time until which checking is locked. set validates and
 * hashes a new password and starts a fresh record. check compares a password and writes the
 * changed count or lock back before it answers, so the lock outlasts a restart. set, clear, state
 * and check take one lock around their store calls; the functions in store take none themselves.
 */
#include "nivor/bridge/services/unattended.h"

#include <argon2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <limits>
#include <mutex>

#include "nivor/bridge/services/key_store.h"

namespace nivor::bridge::services::unattended {

namespace {

// Compared with the output of as_letters, which holds only a to z. A word with a capital, digit or
// sign could never match.
constexpr std::string_view kWeakWords[] = {
    "password", "passwort", "passcode",  "qwerty",    "qwertz",   "azerty",   "asdfgh",   "zxcvbn",   "qazwsx",
    "wsxedc",   "admin",    "login",     "welcome",   "letmein",  "iloveyou", "trustno",  "secret",   "default",
    "changeme", "monkey",   "dragon",    "master",    "sunshine", "princess", "football", "baseball", "soccer",
    "shadow",   "superman", "batman",    "pokemon",   "starwars", "computer", "internet", "freedom",  "whatever",
    "hello",    "summer",   "winter",    "spring",    "autumn",   "january",  "february", "march",    "april",
    "august",   "september", "october",  "november",  "december", "monday",   "friday",   "sunday",   "nivor",
    "pelmo",    "pelmosoft", "bangkok",  "thailand",  "vientiane", "sawasdee", "sawatdee", "khobkhun", "khopkhun",
    "chiangmai", "phuket"};
// The count must be changed together with the list.
static_assert(std::size(kWeakWords) == 65);

// Serialises every access to the "verifier" item.
std::mutex& entry_lock() {
  // Not recursive: a function that holds it must not call set, clear, state or check.
  static auto* lock = new std::mutex();
  return *lock;
}

// These helpers know ASCII only and ignore the locale, so the same password is judged alike on
// every machine.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return is_lower(c) || is_upper(c); }

// Lines split at "\n", a "\r" before it dropped; a final line feed ends the
// last line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // "a\r\nb\n" gives a and b, "a\n\nb" gives a, an empty line and b, and an empty text gives no
    // lines.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// An unsigned decimal with an optional "+", at least one digit, no overflow.
template <class T>
std::optional<T> read_unsigned(std::string_view text) {
  // from_chars does not take a plus sign, so it is removed first. "+7" reads as 7, while "-1", "7
  // " and a lone "+" give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
  }
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Catches numbers too large for T: 4294967296 is refused for 32 bits and read for 64.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint64_t wall_seconds(const Clock& clock) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  // A clock before 1970 would turn into a huge unsigned time, so it counts as 0.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The parameters a PHC string names, when they are within the stored limits.
bool phc_within_limits(std::string_view phc) {
  // $argon2id$v=19$m=65536,t=3,p=1$salt$hash
  constexpr std::string_view kPrefix = "$argon2id$v=19$";
  // argon2id_verify takes its memory and passes from the text itself. The limits must therefore be
  // checked before it runs, or a damaged record could demand any amount of either.
  if (phc.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view rest = phc.substr(kPrefix.size());
  const std::size_t end = rest.find('$');
  if (end == std::string_view::npos) return false;
  std::string_view params = rest.substr(0, end);
  // The part after the last dollar sign is the hash. The limit below rounds up to whole
  // characters: 32 bytes would allow (128 + 2) / 3 = 43.
  const std::string_view hash_part = rest.substr(rest.rfind('$') + 1);
  // Base64 without padding: 4 characters per 3 bytes.
  if (hash_part.size() > (kMaxStoredHashBytes * 4 + 2) / 3) return false;
  std::uint64_t m = 0, t = 0, p = 0;
  // The three must come in this order. From "m=65536,t=3,p=1" the first round leaves "t=3,p=1",
  // the second "p=1" and the third nothing; a further parameter would remain and is refused.
  for (auto [key, limit, out] : {std::tuple{"m=", kMaxStoredMemoryKib, &m}, std::tuple{"t=", kMaxStoredPasses, &t},
                                 std::tuple{"p=", kMaxStoredLanes, &p}}) {
    if (params.substr(0, 2) != key) return false;
    params.remove_prefix(2);
    const std::size_t comma = params.find(',');
    const auto value = read_unsigned<std::uint64_t>(params.substr(0, comma));
    if (!value || *value > limit) return false;
    *out = *value;
    params = comma == std::string_view::npos ? std::string_view() : params.substr(comma + 1);
  }
  return params.empty();
}

}  // namespace

// Needs exactly four lines: tag, verifier, failures and lock end. A record with another tag or a
// bad number gives none, which check treats as no password set.
std::optional<Stored> Stored::from_text(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 4 || lines[0] != kRecordTag) return std::nullopt;
  const auto failures = read_unsigned<std::uint32_t>(lines[2]);
  const auto locked_until = read_unsigned<std::uint64_t>(lines[3]);
  if (!failures || !locked_until) return std::nullopt;
  return Stored{std::string(lines[1]), *failures, *locked_until};
}

// The reverse of from_text. The verifier must hold no line break, or the record would no longer
// have four lines.
std::string Stored::to_text() const {
  return std::string(kRecordTag) + "\n" + verifier + "\n" + std::to_string(failures) + "\n" +
         std::to_string(locked_until);
}

// Undoes common letter swaps and drops every other sign. "P@55-w0rd" becomes "password". A 1 can
// stand for i or l, so the caller says which and asks twice.
std::string as_letters(std::string_view password, char one) {
  std::string out;
  out.reserve(password.size());
  for (const char raw : password) {
    const char c = lower(raw);
    switch (c) {
      case '!': out += 'i'; break;
      case '$':
      case '5': out += 's'; break;
      case '0': out += 'o'; break;
      case '1': out += one; break;
      case '3': out += 'e'; break;
      case '4':
      case '@': out += 'a'; break;
      case '7': out += 't'; break;
      default:
        if (is_lower(c)) out += c;
    }
  }
  return out;
}

// Finds the pieces of the user's own texts that a password must not contain: runs of at least four
// letters before an "@", and the last six digits. "blue.river24@mail" gives "blue" and "river",
// but its two digits are too few.
std::vector<std::string> personal_parts(const std::vector<std::string>& texts) {
  std::vector<std::string> parts;
  for (const std::string& text : texts) {
    std::string piece;
    for (const char c : text) {
      if (c == '@') break;
      piece += lower(c);
    }
    std::string run;
    std::string digits;
    // Goes one step past the end. The zero there is no letter, so it closes a run that reaches the
    // end of the text.
    for (std::size_t i = 0; i <= piece.size(); ++i) {
      const char c = i < piece.size() ? piece[i] : '\0';
      if (is_lower(c)) {
        run += c;
        continue;
      }
      if (run.size() >= 4) parts.push_back(run);
      run.clear();
      if (is_digit(c)) digits += c;
    }
    // The digits are collected across separators, so "12-34-56-78" gives "345678".
    if (digits.size() >= 6) parts.push_back(digits.substr(digits.size() - 6));
  }
  return parts;
}

// The first rule broken gives the answer. The length limit comes first, so the later searches run
// on a bounded text.
std::optional<UnattendedSetFailure> validate(std::string_view password, const std::vector<std::string>& personal) {
  if (password.size() > kMaxPasswordBytes) return UnattendedSetFailure::too_long;
  for (const char c : password) {
    const auto byte = static_cast<unsigned char>(c);
    // Only printable ASCII passes, so from here on one byte is one character. The cast matters
    // because plain char may be signed and bytes above 0x7F negative.
    if (byte < 0x20 || byte > 0x7E) return UnattendedSetFailure::not_english;
  }
  if (password.size() < kMinPasswordBytes) return UnattendedSetFailure::too_short;

  bool lower_seen = false, upper_seen = false, digit_seen = false, other_seen = false;
  for (const char c : password) {
    lower_seen |= is_lower(c);
    upper_seen |= is_upper(c);
    digit_seen |= is_digit(c);
    other_seen |= !is_letter(c) && !is_digit(c);
  }
  // The flags add up as 0 or 1 each. Small letters and digits alone make 2 and are refused; a
  // capital or a sign as well makes 3. A space counts as a sign.
  if (lower_seen + upper_seen + digit_seen + other_seen < 3) return UnattendedSetFailure::too_few_kinds;

  std::string lowered(password);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
  // Looks at each window of four characters. "aaaa", "1234" and "dcba" are refused, "abce" passes.
  for (std::size_t i = 0; i + 4 <= lowered.size(); ++i) {
    const char* w = lowered.data() + i;
    if (w[0] == w[1] && w[1] == w[2] && w[2] == w[3]) return UnattendedSetFailure::predictable;
    bool alnum = true;
    for (int k = 0; k < 4; ++k) alnum &= is_lower(w[k]) || is_digit(w[k]);
    // Repeats were tested above for signs too, but a rising or falling run counts only among
    // letters and digits. Otherwise "89:;" would be a run, as those codes are neighbours.
    if (!alnum) continue;
    bool up = true, down = true;
    for (int k = 1; k < 4; ++k) {
      up &= w[k] == w[k - 1] + 1;
      down &= w[k] == w[k - 1] - 1;
    }
    if (up || down) return UnattendedSetFailure::predictable;
  }

  const std::string with_i = as_letters(password, 'i');
  const std::string with_l = as_letters(password, 'l');
  for (const std::string_view word : kWeakWords) {
    // Both readings of 1 are needed: "he11o" is found only with l and "adm1n" only with i.
    if (contains(with_i, word) || contains(with_l, word)) return UnattendedSetFailure::common;
  }

  for (const std::string& part : personal_parts(personal)) {
    // The plain lowered text is needed for the digit parts, since as_letters turns digits into
    // letters or drops them. The other text finds names written with swapped letters.
    if (contains(lowered, part) || contains(with_i, part)) return UnattendedSetFailure::personal;
  }
  return std::nullopt;
}

bool verify_phc(std::string_view phc, std::string_view password) {
  if (!phc_within_limits(phc)) return false;
  // argon2id_verify wants a text that ends with a zero, which a string_view does not promise.
  const std::string encoded(phc);
  return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}

std::optional<UnattendedSetFailure> set(std::string_view password, const std::vector<std::string>& personal,
                                        RandomSource& random) {
  if (auto problem = validate(password, personal)) return problem;
  std::array<std::uint8_t, kSaltBytes> salt{};
  random.fill(salt);
  // argon2_encodedlen counts the closing zero, so the text is cut back to the first zero after
  // hashing.
  std::string encoded(argon2_encodedlen(kArgonPasses, kArgonMemoryKib, kArgonLanes, kSaltBytes, kHashBytes,
                                        Argon2_id),
                      '\0');
  const int hashed = argon2id_hash_encoded(kArgonPasses, kArgonMemoryKib, kArgonLanes, password.data(),
                                           password.size(), salt.data(), salt.size(), kHashBytes, encoded.data(),
                                           encoded.size());
  if (hashed != ARGON2_OK) return UnattendedSetFailure::store_failed;
  encoded.resize(encoded.find('\0'));
  // A new password starts with no failures and no lock, whatever the old record held.
  const Stored record{encoded, 0, 0};
  // Taken only after the slow hashing, so other calls are not held up by it.
  std::lock_guard lock(entry_lock());
  if (!store::write(record.to_text())) return UnattendedSetFailure::store_failed;
  return std::nullopt;
}

void clear() {
  std::lock_guard lock(entry_lock());
  store::remove();
}

UnattendedState state() {
  std::lock_guard lock(entry_lock());
  const auto text = store::read();
  if (!text) return UnattendedState::off;
  // Looks only at the form of the record; the verifier itself is not tried.
  if (Stored::from_text(*text)) return UnattendedState::on;
  const auto lines = split_lines(*text);
  if (!lines.empty() && std::find(std::begin(kOlderTags), std::end(kOlderTags), lines[0]) != std::end(kOlderTags)) {
    return UnattendedState::outdated;
  }
  return UnattendedState::off;
}

CheckOutcome check(std::string_view password, const Clock& clock) {
  // Held through the hashing as well, so tries made at the same time run one after another and
  // none is missing from the count.
  std::lock_guard lock(entry_lock());
  const auto text = store::read();
  if (!text) return {CheckKind::Off};
  auto record = Stored::from_text(*text);
  if (!record) return {CheckKind::Off};
  const Stored before = *record;

  const std::uint64_t now = wall_seconds(clock);
  if (record->locked_until > now) {
    // While locked, nothing is hashed and the count stays. The cap keeps the answer within the
    // longest lock even when the clock has been set back.
    return {CheckKind::Locked, static_cast<std::uint32_t>(std::min(record->locked_until - now, kLongestLockSeconds))};
  }

  // A password that is too long is wrong, but costs the same verification so
  // that its length shows in no timing.
  const bool too_long = password.size() > kMaxPasswordBytes;
  // verify_phc must stand first: with the length test in front, a password that is too long would
  // skip the hashing and answer faster.
  const bool matches = verify_phc(record->verifier, password.substr(0, kMaxPasswordBytes)) && !too_long;

  CheckOutcome outcome;
  if (matches) {
    record->failures = 0;
    record->locked_until = 0;
    outcome = {CheckKind::Right};
  } else {
    // Stops at the largest value. Wrapping round to 0 would lift the lock.
    if (record->failures < std::numeric_limits<std::uint32_t>::max()) ++record->failures;
    if (record->failures < kFailuresBeforeLock) {
      record->locked_until = 0;
      outcome = {CheckKind::Wrong};
    } else {
      // The first lock comes with the failure that reaches kFailuresBeforeLock and has no
      // doubling; three failures later it is eight times as long, up to the longest lock. The 16
      // keeps the shift in range. The count stays when a lock ends, so the next wrong try locks
      // again at once.
      const std::uint32_t doublings = std::min<std::uint32_t>(record->failures - kFailuresBeforeLock, 16);
      const std::uint64_t lock_seconds = std::min(kFirstLockSeconds << doublings, kLongestLockSeconds);
      record->locked_until = now + lock_seconds;
      outcome = {CheckKind::Locked, static_cast<std::uint32_t>(lock_seconds)};
    }
  }
  // A right password on a record without failures changes nothing and is not written. When a
  // needed write fails the answer is Off, even for the right password, so no result is given for a
  // try that could not be recorded.
  if (*record != before && !store::write(record->to_text())) return {CheckKind::Off};
  return outcome;
}

namespace store {

std::optional<std::string> read() {
  auto text = key_store().read(kService, kVerifierAccount);
  // A text larger than a record can be counts as no record.
  if (text && text->size() > kMaxRecordBytes) return std::nullopt;
  return text;
}
bool write(std::string_view text) { return key_store().write(kService, kVerifierAccount, text); }
void remove() { (void)key_store().remove(kService, kVerifierAccount); }
// Uses lookup rather than read, because check_ticket must tell a failed read from a list that does
// not exist yet.
KeyStoreRead read_used() { return key_store().lookup(kService, kUsedTicketsAccount); }
bool write_used(std::string_view text) { return key_store().write(kService, kUsedTicketsAccount, text); }

}  // namespace store

}  // namespace nivor::bridge::services::unattended
