// Drives libnivor_bridge.so exactly as the UI program does: dlopen, the
// content hash, the post function, then a worker-pool, a synchronous and an
// asynchronous call through the exported dispatchers.

#include <gtest/gtest.h>

#include <string>

#include "bridge_library.h"

namespace {

using namespace nivor::bridge::testing;
using namespace nivor::bridge::testing::library;
using Bytes = ReplyBytes;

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
    ASSERT_EQ(e.content_hash(), 71835560);
    e.store_post_function(&ReplyPorts::post);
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
