// Drives libnivor_bridge.so exactly as the UI program does: dlopen, the
// content hash, the post function, then a worker-pool, a synchronous and an
// asynchronous call through the exported dispatchers.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "nivor/bridge/bridge_exports.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Exports {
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
};

template <class F>
F find(void* library, const char* name) {
  return reinterpret_cast<F>(dlsym(library, name));
}

// Loaded once and never closed, as in the UI program.
const Exports* exports() {
  static const Exports* loaded = [] () -> const Exports* {
    void* library = dlopen(NIVOR_BRIDGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Exports e{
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
    };
    return &e;
  }();
  return loaded;
}

// The UI side's ports: each receives exactly one reply. Never destroyed:
// the core's threads may still be posting when the process exits.
struct Ports {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::int64_t, Bytes> replies;
};
Ports& ports = *new Ports();

bool post(std::int64_t port, bridge_external_bytes message) {
  Bytes bytes(message.data, message.data + message.length);
  message.finalizer(message.data, message.length);
  {
    std::lock_guard lock(ports.mutex);
    if (ports.replies.contains(port)) return false;
    ports.replies[port] = std::move(bytes);
  }
  ports.changed.notify_all();
  return true;
}

Bytes reply_of(std::int64_t port) {
  std::unique_lock lock(ports.mutex);
  ports.changed.wait_for(lock, std::chrono::seconds(60), [&] { return ports.replies.contains(port); });
  return ports.replies.contains(port) ? ports.replies[port] : Bytes();
}

// Arguments written into a buffer of the core's, starting at 8 bytes and
// grown as the UI program grows it.
std::pair<std::uint8_t*, std::int32_t> buffer_with(const Bytes& arguments) {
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

Bytes call_sync(std::int32_t id, const Bytes& arguments) {
  const Exports& e = *exports();
  auto [buffer, length] = buffer_with(arguments);
  const bridge_sync_reply reply = e.sync(id, buffer, length, static_cast<std::int32_t>(arguments.size()));
  Bytes bytes(reply.ptr, reply.ptr + reply.len);
  e.free_sync_reply(reply);
  return bytes;
}

Bytes call_primary(std::int32_t id, std::int64_t port, const Bytes& arguments) {
  auto [buffer, length] = buffer_with(arguments);
  exports()->primary(id, port, buffer, length, static_cast<std::int32_t>(arguments.size()));
  return reply_of(port);
}

Bytes args_text(const std::string& text) {
  Bytes bytes{static_cast<std::uint8_t>(text.size()), 0, 0, 0};
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

Bytes text_reply(const std::string& text) {
  Bytes bytes{0, static_cast<std::uint8_t>(text.size()), 0, 0, 0};
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

class BridgeEntryLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(exports(), nullptr) << dlerror();
    const Exports& e = *exports();
    // The hash comes first, before anything else of the core has run.
    ASSERT_EQ(e.content_hash(), 69098042);
    e.store_post_function(&post);
    ASSERT_EQ(e.init_ui_api(nullptr), 0);
    ASSERT_NE(e.create_shutdown_callback(), nullptr);
    ASSERT_EQ(call_primary(102, 1, {}), Bytes{0}) << "init_app";
  }
};

TEST_F(BridgeEntryLibrary, ProbesOfTheThreeModes) {
  EXPECT_EQ(call_sync(91, {}), text_reply("1.0.4")) << "sync: app_version";
  EXPECT_EQ(call_primary(102, 2, {}), Bytes{0}) << "pool: init_app again";
  EXPECT_EQ(call_primary(126, 3, {}), (Bytes{0, 0})) << "async: windows_installs_from_afar";
  EXPECT_EQ(call_sync(120, {}), (Bytes{0, 1})) << "a fixed answer: unattended_available";
  EXPECT_EQ(call_sync(94, args_text("192.168.1.2")), (Bytes{0, 1, 0, 0, 0})) << "sync: check_vnc_address";
  // One byte too many: a panic reply, and nothing runs.
  const Bytes extra = call_sync(91, {0});
  ASSERT_FALSE(extra.empty());
  EXPECT_EQ(extra[0], 3);
}

TEST_F(BridgeEntryLibrary, ArgumentBuffers) {
  const Exports& e = *exports();
  std::uint8_t* buffer = e.vec_new(4);
  EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(4, 0));
  buffer[0] = 9;
  buffer = e.vec_resize(buffer, 4, 12);
  EXPECT_EQ(Bytes(buffer, buffer + 12), (Bytes{9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  buffer = e.vec_resize(buffer, 12, 1);
  EXPECT_EQ(buffer[0], 9);
  e.vec_free(buffer, 1);
  // Length 0 frees nothing.
  e.vec_free(e.vec_new(0), 0);
  e.free_sync_reply(bridge_sync_reply{nullptr, 0});
}

TEST_F(BridgeEntryLibrary, UnknownIdStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(call_sync(11, {}), "unknown synchronous function id 11");
  EXPECT_DEATH(exports()->vec_new(-8), "negative length");
}

}  // namespace
