// The call entry's C exports. Every owner's operations are bound once,
// before the first call is dispatched.

#include "nivor/bridge/bridge_exports.h"

#include <atomic>
#include <mutex>

#include "nivor/bridge/api/device_operations.h"
#include "nivor/bridge/api/join/join_operations.h"
#include "nivor/bridge/api/quick_share/operations.h"
#include "nivor/bridge/api/vnc/session.h"
#include "nivor/bridge/entry/content_hash.h"
#include "nivor/bridge/entry/entry.h"
#include "nivor/bridge/entry/shutdown.h"
#include "nivor/bridge/services/app.h"
#include "nivor/bridge/video.h"

namespace {

using namespace nivor::bridge;

// Each library that owns operations binds them here.
void install_all_operations() {
  services::install_operations();
  api::install_device_operations();
  api::vnc::install_operations();
  api::install_quick_share_operations();
  api::install_join_operations();
}

// Both dispatchers call this first. Threads that arrive during the first call wait until the
// binding is complete, so none dispatches against a half-filled set of operations.
void ensure_operations() {
  static std::once_flag installed;
  std::call_once(installed, &install_all_operations);
}

std::atomic<void*> ui_api_data{nullptr};
// Shutdown callbacks handed out and not yet run.
std::atomic<std::int64_t> ui_event_loops{0};

// With the last event loop the UI program is going: nothing may call into it
// any more (replies, the picture listener), and the sessions end with their
// Close before the runtime stops.
void ui_event_loop_gone() {
  // fetch_sub returns the value before the subtraction, so 1 marks the last loop. With two loops,
  // the first to go sees 2 and returns, and the second sees 1 and carries on.
  if (ui_event_loops.fetch_sub(1) != 1) return;
  // The listener is called with its lock held, and clearing it takes the same lock. Once this
  // returns, no picture callback is running and none can start, so it has to come before the
  // sessions are closed.
  video::set_listener(nullptr, nullptr);
  shut_down();
}

}  // namespace

extern "C" {

int32_t bridge_get_core_content_hash(void) noexcept { return kContentHash; }

// As in the other exports here, noexcept means that an escaping exception ends the process instead
// of unwinding into the foreign caller.
void bridge_pde_ffi_dispatcher_primary(int32_t func_id, int64_t port, uint8_t* ptr, int32_t allocated_len,
                                       int32_t written_len) noexcept {
  ensure_operations();
  dispatch_primary(func_id, port, ptr, allocated_len, written_len);
}

bridge_sync_reply bridge_pde_ffi_dispatcher_sync(int32_t func_id, uint8_t* ptr, int32_t allocated_len,
                                                 int32_t written_len) noexcept {
  ensure_operations();
  return dispatch_sync(func_id, ptr, allocated_len, written_len);
}

uint8_t* bridge_vec_u8_new(int32_t len) noexcept { return new_argument_buffer(len); }

uint8_t* bridge_vec_u8_resize(uint8_t* ptr, int32_t old_len, int32_t new_len) noexcept {
  return resize_argument_buffer(ptr, old_len, new_len);
}

void bridge_vec_u8_free(uint8_t* ptr, int32_t len) noexcept { free_argument_buffer(ptr, len); }

void bridge_free_sync_reply(bridge_sync_reply reply) noexcept { free_sync_reply(reply); }

void bridge_store_post_function(bridge_post_function post) noexcept { set_post_function(post); }

intptr_t bridge_init_ui_api(void* data) noexcept {
  ui_api_data.store(data);
  return 0;
}

// Each call counts one event loop and returns the same function, so the caller must run it exactly
// once per call. A missed run keeps the count above zero and the shutdown is not reached; an extra
// run reaches it while a loop is still alive.
bridge_shutdown_callback bridge_create_shutdown_callback(void) noexcept {
  ui_event_loops.fetch_add(1);
  return &ui_event_loop_gone;
}

// Each entry of this form in the table included below expands to an increment and a decrement
// function for that type's handles. The include stays inside the extern "C" block so that the
// names are exported unmangled. `type` is pasted into those names, so it must be a single
// identifier without a namespace, and it must also be visible here as a type for handle_table.
#define NIVOR_BRIDGE_HANDLE(type)                                                              \
  void bridgegen_nivor_core_arc_increment_strong_count_##type(uintptr_t handle) noexcept {     \
    handle_table<type>().increment(handle);                                                    \
  }                                                                                            \
  void bridgegen_nivor_core_arc_decrement_strong_count_##type(uintptr_t handle) noexcept {     \
    handle_table<type>().decrement(handle);                                                    \
  }
#include "nivor/bridge/entry/bridge_table.def"

}  // extern "C"
