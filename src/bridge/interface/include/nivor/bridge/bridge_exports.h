/* The call entry that libnivor_bridge.so exports to the UI program. C calling
 * convention; nothing unwinds into the caller. Any thread, concurrently.
 *
 * Order of use: check bridge_get_core_content_hash, register the post
 * function, initialise the runtime interface, obtain the shutdown callback,
 * then call init_app (id 102) and wait for it. A call: obtain a buffer with
 * bridge_vec_u8_new, write the arguments into it, pass it to one dispatcher;
 * from then on the buffer is the core's. */
#ifndef NIVOR_BRIDGE_BRIDGE_EXPORTS_H
#define NIVOR_BRIDGE_BRIDGE_EXPORTS_H

#include <stdbool.h>
#include <stdint.h>

#define NIVOR_BRIDGE_EXPORT __attribute__((visibility("default")))
#ifdef __cplusplus
#define NIVOR_BRIDGE_NOEXCEPT noexcept
extern "C" {
#else
#define NIVOR_BRIDGE_NOEXCEPT
#endif

/* A synchronous reply: the kind byte and the value, allocated to exactly
 * `len` bytes. Free it with bridge_free_sync_reply after decoding. */
typedef struct bridge_sync_reply {
  uint8_t* ptr;
  int32_t len;
} bridge_sync_reply;

/* An asynchronous reply handed over without copying: the receiver calls
 * `finalizer(data, length)` exactly once when it has dropped the bytes. */
typedef void (*bridge_finalizer)(uint8_t* data, int32_t length);
typedef struct bridge_external_bytes {
  uint8_t* data;
  int32_t length;
  bridge_finalizer finalizer;
} bridge_external_bytes;

/* The UI runtime's posting entry: posts the reply to the single-use port and
 * answers whether it accepted it (and with it the bytes). Called on any
 * thread of the core. */
typedef bool (*bridge_post_function)(int64_t port, bridge_external_bytes message);

typedef void (*bridge_shutdown_callback)(void);

/* Always the content hash of the call table (kContentHash of nivor/bridge/entry/content_hash.h). */
NIVOR_BRIDGE_EXPORT int32_t bridge_get_core_content_hash(void) NIVOR_BRIDGE_NOEXCEPT;

/* Asynchronous and worker-pool ids: decodes the arguments before returning,
 * then posts exactly one reply to `port`. An id that is not one of these
 * stops the process. */
NIVOR_BRIDGE_EXPORT void bridge_pde_ffi_dispatcher_primary(int32_t func_id, int64_t port, uint8_t* ptr,
                                                           int32_t allocated_len,
                                                           int32_t written_len) NIVOR_BRIDGE_NOEXCEPT;

/* Synchronous ids: runs on the caller's thread and returns the reply. An id
 * that is not synchronous stops the process. */
NIVOR_BRIDGE_EXPORT bridge_sync_reply bridge_pde_ffi_dispatcher_sync(int32_t func_id, uint8_t* ptr,
                                                                     int32_t allocated_len,
                                                                     int32_t written_len) NIVOR_BRIDGE_NOEXCEPT;

/* Argument buffers: zero-filled; a negative length stops the process. */
NIVOR_BRIDGE_EXPORT uint8_t* bridge_vec_u8_new(int32_t len) NIVOR_BRIDGE_NOEXCEPT;
NIVOR_BRIDGE_EXPORT uint8_t* bridge_vec_u8_resize(uint8_t* ptr, int32_t old_len, int32_t new_len) NIVOR_BRIDGE_NOEXCEPT;
NIVOR_BRIDGE_EXPORT void bridge_vec_u8_free(uint8_t* ptr, int32_t len) NIVOR_BRIDGE_NOEXCEPT;
NIVOR_BRIDGE_EXPORT void bridge_free_sync_reply(bridge_sync_reply reply) NIVOR_BRIDGE_NOEXCEPT;

NIVOR_BRIDGE_EXPORT void bridge_store_post_function(bridge_post_function post) NIVOR_BRIDGE_NOEXCEPT;
/* Keeps the UI runtime's interface data; answers 0. */
NIVOR_BRIDGE_EXPORT intptr_t bridge_init_ui_api(void* data) NIVOR_BRIDGE_NOEXCEPT;
/* Counts one more UI event loop; the callback counts it gone. When the last
 * one goes, the core shuts down before the callback returns (within 5 s):
 * nothing is posted or called back any more, live shares and joins send
 * their Close, and the core's threads end. Not on a thread of the core. */
NIVOR_BRIDGE_EXPORT bridge_shutdown_callback bridge_create_shutdown_callback(void) NIVOR_BRIDGE_NOEXCEPT;

/* Reference counts of the handle types; a value that is not in the type's
 * table stops the process. */
#define NIVOR_BRIDGE_HANDLE_COUNTS(type)                                                         \
  NIVOR_BRIDGE_EXPORT void bridgegen_nivor_core_arc_increment_strong_count_##type(uintptr_t handle) \
      NIVOR_BRIDGE_NOEXCEPT;                                                                     \
  NIVOR_BRIDGE_EXPORT void bridgegen_nivor_core_arc_decrement_strong_count_##type(uintptr_t handle) \
      NIVOR_BRIDGE_NOEXCEPT;
NIVOR_BRIDGE_HANDLE_COUNTS(FileHandle)
NIVOR_BRIDGE_HANDLE_COUNTS(JoinHandle)
NIVOR_BRIDGE_HANDLE_COUNTS(OwnWatch)
NIVOR_BRIDGE_HANDLE_COUNTS(ShareHandle)
NIVOR_BRIDGE_HANDLE_COUNTS(VncHandle)
#undef NIVOR_BRIDGE_HANDLE_COUNTS

#ifdef __cplusplus
}
#endif

#endif
