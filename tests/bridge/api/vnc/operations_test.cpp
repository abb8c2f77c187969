// The VNC operations through the bridge's dispatchers: saved passwords, the
// address check and a whole session by function id.

#include <gtest/gtest.h>

#include "bridge_call.h"
#include "nivor/bridge/api/vnc/session.h"
#include "nivor/bridge/entry/handles.h"
#include "nivor/bridge/services/key_store.h"
#include "nivor/bridge/video.h"
#include "support/scripted_server.h"

namespace nivor::bridge::api::vnc {
namespace {

using namespace bridge::testing;
using namespace protocol_vnc::testing;

// Calls bridge operations by number with encoded arguments and checks the encoded replies, whose
// first byte tells success from failure. Primary calls answer on a reply port, synchronous ones by
// return value. Each test gets an empty in-memory key store, so saved passwords never pass from
// one test to the next. The session test also follows the handle's reference count, since a
// session lives as long as its handle is referenced.
class OperationsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { install_operations(); }
  void SetUp() override { services::set_key_store_for_test(std::make_unique<services::MemoryKeyStore>()); }
  std::int64_t next_port() { return ReplyPorts::next_port(); }
};

// A successful reply is a zero byte followed by the encoded value, so decoding starts at offset 1.
template <class T>
T result_of(const Bytes& reply) {
  EXPECT_GE(reply.size(), 1u);
  EXPECT_EQ(reply[0], 0) << panic_of(reply);
  Reader r(ByteView(reply).subspan(1));
  return decode<T>(r);
}

TEST_F(OperationsTest, SavedPasswords) {
  // Removing a name that was never saved succeeds, and the reply is the bare status byte because
  // there is no value to return.
  EXPECT_EQ(call_primary(100, next_port(), args(Text("never-saved"))), Bytes{0});
  EXPECT_EQ(result_of<Optional<Text>>(call_primary(109, next_port(), args(Text("never-saved")))), std::nullopt);
  EXPECT_TRUE(result_of<bool>(call_primary(108, next_port(), args(Text("device-1"), Text("pa\xC3\x9F")))));
  // Saving under an existing name replaces the password, as the read that follows confirms.
  EXPECT_TRUE(result_of<bool>(call_primary(108, next_port(), args(Text("device-1"), Text("newer")))));
  EXPECT_EQ(result_of<Optional<Text>>(call_primary(109, next_port(), args(Text("device-1")))), Optional<Text>("newer"));
  EXPECT_EQ(call_primary(100, next_port(), args(Text("device-1"))), Bytes{0});
  EXPECT_EQ(result_of<Optional<Text>>(call_primary(109, next_port(), args(Text("device-1")))), std::nullopt);
}

TEST_F(OperationsTest, AddressCheckIsSynchronous) {
  EXPECT_EQ(result_of<VncAddressCheck>(call_sync(94, args(Text("100.64.0.1")))), VncAddressCheck::allowed_vpn);
  EXPECT_EQ(result_of<VncAddressCheck>(call_sync(94, args(Text("")))), VncAddressCheck::empty);
}

TEST_F(OperationsTest, SessionByFunctionId) {
  video::reset_for_test();
  ScriptedServer server([&](Peer& peer) {
    accept_without_sign_in(peer, 3, 1, "lab");
    peer.recv(20);  // two update requests
    peer.send(cat({update_header(1), rect_header(0, 0, 3, 1, 0), Bytes(12, 0x40)}));
    // Keeps the connection open; returning here would close it and end the session early.
    peer.wait_closed();
  });
  const Bytes started = call_primary(119, next_port(),
                                     args(Text("127.0.0.1"), server.port(), Optional<Text>(), Optional<Text>(), false));
  ASSERT_EQ(started.size(), 13u) << panic_of(started);
  ASSERT_EQ(started[0], 0);
  std::uint64_t handle = 0;
  // The handle is the eight bytes after the status byte; the last four of the 13 are not read
  // here.
  std::memcpy(&handle, started.data() + 1, 8);
  auto& table = handle_table<VncHandle>();
  const auto call = [&](std::int32_t id, const Bytes& extra = {}) {
    // A call uses up one reference to the handle, so one is added first. Otherwise the first call
    // would release the session.
    table.increment(handle);
    return call_sync(id, cat({handle_arg(handle), extra}));
  };
  EXPECT_EQ(result_of<Text>(call(73)), "lab");
  EXPECT_EQ(result_of<u32>(call(75)), 3u);
  for (int i = 0; i < 6000 && result_of<u32>(call(84)) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(result_of<u32>(call(84)), 1u);
  EXPECT_FALSE(result_of<bool>(call(86)));
  const auto copy = result_of<Optional<PictureCopy>>(call(71, args(u32{0})));
  ASSERT_TRUE(copy);
  // The fourth byte arrives as 0x40 and comes out as 255, because the picture is made opaque.
  EXPECT_EQ(copy->pixels, (Bytes{0x40, 0x40, 0x40, 255, 0x40, 0x40, 0x40, 255, 0x40, 0x40, 0x40, 255}));
  // The smallest 32-bit value has no positive counterpart, so code that simply negated it would
  // overflow.
  EXPECT_EQ(call(80, args(std::numeric_limits<i32>::min())), Bytes{0});

  // Waiting for the end, then releasing the last reference, ends the session.
  table.increment(handle);
  const std::int64_t wait_port = next_port();
  set_post_function(&ReplyPorts::post);
  const Bytes wait_args = handle_arg(handle);
  // Dispatched directly because call_primary waits for the reply, and this one cannot come until
  // the session ends.
  dispatch_primary(85, wait_port, argument_buffer(wait_args, 0), 8, 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(ReplyPorts::instance().has(wait_port));
  table.decrement(handle);
  // A timed-out wait becomes an empty reply, which fails the comparison.
  EXPECT_EQ(ReplyPorts::instance().wait(wait_port).value_or(Bytes()), Bytes{0});
  EXPECT_FALSE(table.contains(handle));
}

TEST_F(OperationsTest, StartFailureIsTheFailureValue) {
  const Bytes reply = call_primary(119, next_port(), args(Text("8.8.8.8"), u16{5900}, Optional<Text>(), Optional<Text>(), false));
  // Status 1 marks a failure the operation declares, and the four bytes after it hold the failure
  // value.
  EXPECT_EQ(reply, (Bytes{1, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace nivor::bridge::api::vnc
