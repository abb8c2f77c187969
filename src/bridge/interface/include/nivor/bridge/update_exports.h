/* The update file check that libnivor_bridge.so exports to the app
 * executable, so the app installs only what the core found genuine. C calling
 * convention; never unwinds into the caller. Any thread. */
#ifndef NIVOR_BRIDGE_UPDATE_EXPORTS_H
#define NIVOR_BRIDGE_UPDATE_EXPORTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the file at `path` has the size, SHA-256 (hex) and Ed25519 signature
 * (Base64) of the feed's entry under the built-in update key; otherwise the
 * reason: 1 no key, 2 unreadable, 3 wrong size, 4 wrong digest, 5 bad
 * signature, 6 a null argument or an internal failure. */
__attribute__((visibility("default"))) int nivor_update_check_file(const char* path, uint64_t size,
                                                                   const char* sha256_hex,
                                                                   const char* signature_base64)
#ifdef __cplusplus
    noexcept
#endif
    ;

/* The same with the given key (padded Base64) in place of the built-in one:
 * the local services' update key, used only when the app uses them. */
__attribute__((visibility("default"))) int nivor_update_check_file_with_key(const char* key_base64, const char* path,
                                                                            uint64_t size, const char* sha256_hex,
                                                                            const char* signature_base64)
#ifdef __cplusplus
    noexcept
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif
