// The sharing side's calls through the dispatchers: arguments that do not
// decode fail the call and run nothing; well-formed calls reach the handle.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "../bridge_call.h"
#include "nivor/bridge/entry/handles.h"
#include "share_fixture.h"

namespace nivor::bridge::testing {
namespace {

Bytes joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ShareCallsTest : public ShareFixture {
 protected:
  ShareCallsTest() { install_quick_share(); }

  static void install_quick_share() { api::install_quick_share_operations(); }

  // The handle as the UI program holds it, and one more reference per call.
  std::uint64_t pooled(std::shared_ptr<ShareHandle> handle) { return handle_table<ShareHandle>().insert(handle); }
  Bytes with(std::uint64_t value) {
    handle_table<ShareHandle>().increment(value);
    return handle_arg(value);
  }

  // Replies are kept process-wide by port: every call gets a new one.
  static std::int64_t next_port() { return ReplyPorts::next_port(); }
};

TEST_F(ShareCallsTest, ArgumentsThatDoNotDecodeFailTheCallAndRunNothing) {
  auto h = start();
  const std::uint64_t value = pooled(h);
  const Bytes start_args = args(std::string("wss://127.0.0.1:1/v1"), std::string(), std::string("linux"), sharer_info());
  Bytes cut_info = start_args;
  cut_info.resize(cut_info.size() - 14);  // into the badge's length
  Bytes bad_text = args(std::string("wss://127.0.0.1:1/v1"));
  bad_text.back() = 0xff;
  bad_text = joined(bad_text, args(std::string(), std::string("linux"), sharer_info()));
  // A JoinHandle for the enumeration case; what it holds is never reached.
  const std::uint64_t join = handle_table<JoinHandle>().insert(std::make_shared<int>(0));
  handle_table<JoinHandle>().increment(join);

  struct Case {
    const char* what;
    std::int32_t id;
    Bytes arguments;
    std::string panic;
  };
  const Case cases[] = {
      {"stop with one byte more", 61, joined(with(value), Bytes{0}), std::string(decode_text::kLengthMismatch)},
      {"request_code with one byte more", 56, joined(with(value), Bytes{1}), std::string(decode_text::kLengthMismatch)},
      {"wait_for_request with half a handle", 64, Bytes{1, 0, 0, 0}, std::string(decode_text::kPastEnd)},
      {"reject with one byte more", 55, joined(with(value), Bytes{0}), std::string(decode_text::kLengthMismatch)},
      {"start_share with one byte more", 117, joined(start_args, Bytes{0}), std::string(decode_text::kLengthMismatch)},
      {"start_share with a cut PeerInfo", 117, cut_info, std::string(decode_text::kPastEnd)},
      {"start_share with a text not UTF-8", 117, bad_text, std::string(decode_text::kInvalidUtf8)},
      {"send_touch with TouchKind 7", 27, joined(handle_arg(join), args(std::int32_t{7}, 1.0f, 2.0f)),
       "Invalid variant for TouchKind: 7"},
  };
  {
    IoThread running(io_);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const Bytes reply = function_info(c.id)->mode == Mode::sync ? call_sync(c.id, c.arguments)
                                                                  : call_primary(c.id, next_port(), c.arguments);
      const std::string panic = panic_of(reply);
      ASSERT_GE(panic.size(), c.panic.size()) << panic;
      EXPECT_EQ(panic.substr(panic.size() - c.panic.size()), c.panic);
    }
    // Synchronous accessors answer with kind 0 even while nothing else runs.
    EXPECT_EQ(call_sync(51, with(value)), joined(Bytes{0}, args(h->link())));
    EXPECT_EQ(call_sync(67, with(value)), (Bytes{0, 0}));
    EXPECT_EQ(call_sync(47, with(value)), (Bytes{0, 0}));
    EXPECT_EQ(call_sync(50, with(value)), (Bytes{0, 0}));
    EXPECT_EQ(call_sync(62, with(value)), (Bytes{0, 0}));
    EXPECT_EQ(call_sync(44, with(value)), (Bytes{0, 1}));
    const Bytes left = call_sync(58, with(value));
    ASSERT_EQ(left.size(), 6u);
    EXPECT_EQ(left[0], 0);
    EXPECT_EQ(left[1], 1);
  }
  // Nothing ran: the share still waits and the service heard nothing more.
  EXPECT_TRUE(std::holds_alternative<ShareHandle::Waiting>(h->state()));
  settle();
  EXPECT_EQ(received<pr::CancelShare>(), 0u);
  EXPECT_EQ(service_->connections(), 1u);

  {
    IoThread running(io_);
    EXPECT_EQ(call_primary(61, next_port(), with(value)), Bytes{0});
    EXPECT_EQ(call_primary(64, next_port(), with(value)), (Bytes{1, 13, 0, 0, 0}));
  }
  settle();
  EXPECT_EQ(received<pr::CancelShare>(), 1u);
  handle_table<ShareHandle>().decrement(value);
  handle_table<JoinHandle>().decrement(join);
}

TEST_F(ShareCallsTest, StartShareThroughTheBridgeReturnsAHandle) {
  std::optional<TrustTestCa> trust(std::in_place);
  std::uint64_t value = 0;
  {
    IoThread running(io_);
    const Bytes reply =
        call_primary(117, next_port(), args(service_->url(), std::string(), std::string("linux"), sharer_info()));
    ASSERT_EQ(reply.size(), 13u) << panic_of(reply);
    ASSERT_EQ(reply[0], 0);
    Reader r(reply.data() + 1, reply.size() - 1);
    value = r.little_endian<std::uint64_t>();
    EXPECT_TRUE(handle_table<ShareHandle>().contains(value));

    // The code request waits for the wait that serves it.
    const std::int64_t code_port = next_port();
    const std::int64_t wait_port = next_port();
    handle_table<ShareHandle>().increment(value);
    dispatch_primary(56, code_port, argument_buffer(handle_arg(value), 0), 8, 8);
    handle_table<ShareHandle>().increment(value);
    dispatch_primary(64, wait_port, argument_buffer(handle_arg(value), 0), 8, 8);
    const Bytes code = ReplyPorts::instance().wait(code_port).value_or(Bytes());
    ASSERT_GE(code.size(), 5u);
    EXPECT_EQ(code[0], 0);
    EXPECT_EQ(call_primary(61, next_port(), with(value)), Bytes{0});
    EXPECT_EQ(ReplyPorts::instance().wait(wait_port).value_or(Bytes()), (Bytes{1, 11, 0, 0, 0}));
  }
  trust.reset();
  settle();
  EXPECT_EQ(received<pr::CancelShare>(), 1u);
  // The Hello carried this install's identity with the caller's platform and
  // the app version of `me`.
  const auto& first = service_->received().front().envelope.body;
  ASSERT_TRUE(std::holds_alternative<pr::Hello>(first));
  EXPECT_EQ(std::get<pr::Hello>(first).platform, "linux");
  EXPECT_EQ(std::get<pr::Hello>(first).app_version, "1.0.4");
  handle_table<ShareHandle>().decrement(value);
}

}  // namespace
}  // namespace nivor::bridge::testing
