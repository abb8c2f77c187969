#pragma once

// libnivor_bridge.so loaded the way the UI program and the app executable
// load it: dlopen once, never closed, and every call through the exported C
// functions. NIVOR_BRIDGE_LIBRARY names the built library.
//
// Replies to asynchronous calls arrive through the post function on the
// core's threads and are kept by port; every port takes exactly one reply.

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "nivor/bridge/bridge_exports.h"
#include "nivor/bridge/video_exports.h"
#include "reply_ports.h"

namespace nivor::bridge::testing::library {

struct Exports {
  void* handle = nullptr;
  decltype(&bridge_get_core_content_hash) content_hash;
  decltype(&bridge_store_post_function) store_post_function;
  decltype(&bridge_init_ui_api) init_ui_api;
  decltype(&bridge_create_shutdown_callback) create_shutdown_callback;
  decltype(&bridge_pde_ffi_dispatcher_primary) primary;
  decltype(&bridge_pde_ffi_dispatcher_sync) sync;
  decltype(&bridge_vec_u8_new) vec_new;
  decltype(&bridge_vec_u8_resize) vec_resize;
  decltype(&bridge_vec_u8_free) vec_free;
  decltype(&bridge_free_sync_reply) free_sync_reply;
  decltype(&nivor_video_set_listener) video_set_listener;
  decltype(&nivor_video_size) video_size;
  decltype(&nivor_video_copy) video_copy;
};

template <class F>
F find(void* library, const char* name) {
  return reinterpret_cast<F>(dlsym(library, name));
}

// Loaded once and never closed, as in the UI program; null when the library
// does not load (dlerror() says why).
inline const Exports* exports() {
  static const Exports* loaded = []() -> const Exports* {
    void* library = dlopen(NIVOR_BRIDGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Exports e{
        library,
        find<decltype(&bridge_get_core_content_hash)>(library, "bridge_get_core_content_hash"),
        find<decltype(&bridge_store_post_function)>(library, "bridge_store_post_function"),
        find<decltype(&bridge_init_ui_api)>(library, "bridge_init_ui_api"),
        find<decltype(&bridge_create_shutdown_callback)>(library, "bridge_create_shutdown_callback"),
        find<decltype(&bridge_pde_ffi_dispatcher_primary)>(library, "bridge_pde_ffi_dispatcher_primary"),
        find<decltype(&bridge_pde_ffi_dispatcher_sync)>(library, "bridge_pde_ffi_dispatcher_sync"),
        find<decltype(&bridge_vec_u8_new)>(library, "bridge_vec_u8_new"),
        find<decltype(&bridge_vec_u8_resize)>(library, "bridge_vec_u8_resize"),
        find<decltype(&bridge_vec_u8_free)>(library, "bridge_vec_u8_free"),
        find<decltype(&bridge_free_sync_reply)>(library, "bridge_free_sync_reply"),
        find<decltype(&nivor_video_set_listener)>(library, "nivor_video_set_listener"),
        find<decltype(&nivor_video_size)>(library, "nivor_video_size"),
        find<decltype(&nivor_video_copy)>(library, "nivor_video_copy"),
    };
    return &e;
  }();
  return loaded;
}

// A reference-count export of one handle type ("ShareHandle", ...).
using CountFunction = void (*)(std::uintptr_t);
inline CountFunction count_function(const char* direction, const char* type) {
  const std::string name = std::string("bridgegen_nivor_core_arc_") + direction + "_strong_count_" + type;
  return find<CountFunction>(exports()->handle, name.c_str());
}

// Arguments written into a buffer of the core's, starting at 8 bytes and
// grown as the UI program grows it.
inline std::pair<std::uint8_t*, std::int32_t> buffer_with(const ReplyBytes& arguments) {
  const Exports& e = *exports();
  std::int32_t length = 8;
  std::uint8_t* buffer = e.vec_new(length);
  if (static_cast<std::int32_t>(arguments.size()) > length) {
    buffer = e.vec_resize(buffer, length, static_cast<std::int32_t>(arguments.size()));
    length = static_cast<std::int32_t>(arguments.size());
  }
  if (!arguments.empty()) std::memcpy(buffer, arguments.data(), arguments.size());
  return {buffer, length};
}

inline ReplyBytes call_sync(std::int32_t id, const ReplyBytes& arguments) {
  const Exports& e = *exports();
  auto [buffer, length] = buffer_with(arguments);
  const bridge_sync_reply reply = e.sync(id, buffer, length, static_cast<std::int32_t>(arguments.size()));
  ReplyBytes bytes(reply.ptr, reply.ptr + reply.len);
  e.free_sync_reply(reply);
  return bytes;
}

// Starts a call through the primary dispatcher; its reply comes to `port`.
inline void dispatch(std::int32_t id, std::int64_t port, const ReplyBytes& arguments) {
  auto [buffer, length] = buffer_with(arguments);
  exports()->primary(id, port, buffer, length, static_cast<std::int32_t>(arguments.size()));
}

// A call through the primary dispatcher and its reply; empty when none came
// within kReplyWait.
inline ReplyBytes call_primary(std::int32_t id, std::int64_t port, const ReplyBytes& arguments) {
  dispatch(id, port, arguments);
  return ReplyPorts::instance().wait(port).value_or(ReplyBytes());
}

}  // namespace nivor::bridge::testing::library
