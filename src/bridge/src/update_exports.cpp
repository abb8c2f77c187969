/*
 * Offers the update file check to C callers as a plain integer. Both exports go through one
 * helper, which chooses between the built-in key and the caller's, maps the result to a code and
 * keeps exceptions from crossing into C. 0 means genuine, 1 to 5 name the check that failed, and 6
 * means that no verdict was reached.
 */
#include "nivor/bridge/update_exports.h"

#include "nivor/bridge/services/update.h"

namespace {

// A null key_base64 selects the built-in key, so a caller that was itself given a null key must
// replace it first.
int check_code(const char* key_base64, const char* path, uint64_t size, const char* sha256_hex,
               const char* signature_base64) noexcept {
  using nivor::bridge::services::update::Check;
  // Tested before the call because building a string_view from a null pointer is undefined.
  if (path == nullptr || sha256_hex == nullptr || signature_base64 == nullptr) return 6;
  try {
    const Check check =
        key_base64 == nullptr
            ? nivor::bridge::services::update::check_file(path, size, sha256_hex, signature_base64)
            : nivor::bridge::services::update::check_file_with_key(key_base64, path, size, sha256_hex,
                                                                   signature_base64);
    // The numbers are what C callers see, so they must stay as they are even if the enumerators
    // are reordered.
    switch (check) {
      case Check::genuine: return 0;
      case Check::no_key: return 1;
      case Check::unreadable: return 2;
      case Check::wrong_size: return 3;
      case Check::wrong_digest: return 4;
      case Check::bad_signature: return 5;
    }
  } catch (...) {
  }
  // Reached after an exception, such as a failed allocation for the file's contents, or for a
  // result not listed in the switch.
  return 6;
}

}  // namespace

extern "C" int nivor_update_check_file(const char* path, uint64_t size, const char* sha256_hex,
                                       const char* signature_base64) noexcept {
  return check_code(nullptr, path, size, sha256_hex, signature_base64);
}

extern "C" int nivor_update_check_file_with_key(const char* key_base64, const char* path, uint64_t size,
                                                const char* sha256_hex, const char* signature_base64) noexcept {
  // No key is no key here, never the built-in one.
  return check_code(key_base64 == nullptr ? "" : key_base64, path, size, sha256_hex, signature_base64);
}
