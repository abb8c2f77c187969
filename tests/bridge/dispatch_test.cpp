// The call entry in-process: reply kinds, the argument end check, the three
// modes and the handle pool, with test operations bound to table ids.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "bridge_call.h"
#include "nivor/bridge/entry/runtime.h"
#include "nivor/sync/notify.h"

namespace nivor::bridge {
namespace {

using namespace testing;

// An object in the JoinHandle table. The test never looks inside it; the
// table only needs a shared owner, and the probe tells when it is gone.
struct Probe {
  // Keeps a reference, so the flag must outlive the probe; the tests declare it before they make
  // the handle.
  explicit Probe(std::atomic<bool>& gone) : gone(gone) {}
  ~Probe() { gone = true; }
  std::atomic<bool>& gone;
};
std::shared_ptr<JoinHandle> as_join(const std::shared_ptr<Probe>& probe) {
  // The aliasing constructor shares ownership with the probe but stores a pointer of the other
  // type. The last owner to go therefore runs ~Probe, and the cast pointer must not be
  // dereferenced.
  return std::shared_ptr<JoinHandle>(probe, reinterpret_cast<JoinHandle*>(probe.get()));
}

// Counts the runs of note and set_facts, so a test can tell a refused call from one that reached
// its operation.
std::atomic<int> runs{0};

std::expected<Bytes, ShareFailure> refuse_key(Bytes) { return std::unexpected(ShareFailure::not_available); }
void note(Text) { ++runs; }
void set_facts(Text, bool, Text) { ++runs; }
bool yes() { return true; }
void pool_panics() { throw std::runtime_error("pool broke"); }

Text join_id(Held<JoinHandle> handle) { return "join-" + std::to_string(handle.value()); }

// One object shared by two operations: stop() wakes the call that is parked in wait_until_ended().
sync::Notify& release_wait() {
  static sync::Notify notify;
  return notify;
}
// The handle is taken by value, so it lives in the coroutine frame and keeps its table reference
// until the operation ends.
boost::asio::awaitable<std::expected<void, ShareFailure>> wait_until_ended(Held<JoinHandle>) {
  co_await release_wait().notified();
  co_return std::expected<void, ShareFailure>();
}
boost::asio::awaitable<std::expected<void, ShareFailure>> stop(Held<JoinHandle>) {
  release_wait().notify_one();
  co_return std::expected<void, ShareFailure>();
}
boost::asio::awaitable<std::expected<void, ShareFailure>> stop_panics(Held<JoinHandle>) {
  throw std::runtime_error("stop broke");
  // Not reached, but the co_return makes this a coroutine. The exception is then thrown while the
  // operation runs, not by the plain call that creates it.
  co_return std::expected<void, ShareFailure>();
}

// Every call gives a new entry, also for the same object behind it.
bool files_open = false;
std::shared_ptr<int> files_object = std::make_shared<int>(0);
Optional<NewHandle<FileHandle>> files(Held<JoinHandle>) {
  if (!files_open) return std::nullopt;
  // The second field is the size hint; 0 comes out in the reply as kDefaultSizeHint, where
  // start_join's 1000 is sent as given.
  return NewHandle<FileHandle>{std::shared_ptr<FileHandle>(files_object, reinterpret_cast<FileHandle*>(files_object.get())), 0};
}

// Operations receive only decoded arguments, so make_join hands the probe to start_join through
// this variable.
std::shared_ptr<Probe> next_probe;
boost::asio::awaitable<std::expected<NewHandle<JoinHandle>, ShareFailure>> start_join(Text, Text, Text, Text, Text) {
  co_return NewHandle<JoinHandle>{as_join(next_probe), 1000};
}

class BridgeDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    runs = 0;
    // Bound again for each test, since ReplyKinds takes 92 away in its body.
    bind<97>(&refuse_key);
    bind<92>(&note);
    bind<111>(&set_facts);
    bind<87>(&yes);
    bind<88>(&pool_panics);
    bind<14>(&join_id);
    bind<39>(&wait_until_ended);
    bind<35>(&stop);
    bind<36>(&stop_panics);
    bind<114>(&start_join);
    bind<13>(&files);
    set_post_function(&ReplyPorts::post);
  }
  // Runs after ReplyKinds has already unbound 92, so unbinding twice has to stay allowed.
  void TearDown() override { unbind<92>(); }

  // A JoinHandle made through a call, as the UI program gets one.
  std::uint64_t make_join(std::atomic<bool>& gone, std::int64_t port) {
    next_probe = std::make_shared<Probe>(gone);
    const Bytes reply = call_primary(114, port, args(Text(), Text(), Text(), Text(), Text()));
    // Leaves the table as the only owner; with this copy alive, gone would stay false after the
    // last decrement.
    next_probe.reset();
    EXPECT_EQ(reply.size(), 13u) << "kind and 12 bytes";
    Reader r(reply);
    r.take(1);
    // After the kind byte come 8 bytes of handle value and 4 bytes of size hint, which makes the
    // 13 checked above.
    const auto value = r.little_endian<std::uint64_t>();
    EXPECT_EQ(r.little_endian<std::int32_t>(), 1000);
    return value;
  }
};

TEST_F(BridgeDispatch, ReplyKinds) {
  // The first byte is the reply kind: 1 is a failure followed by its index in four bytes, here 0
  // for not_available. Kind 0 is success followed by the result, and a void operation adds
  // nothing.
  EXPECT_EQ(call_sync(97, args(Bytes{1})), (Bytes{1, 0, 0, 0, 0}));
  EXPECT_EQ(call_sync(92, args(Text("x"))), (Bytes{0}));
  EXPECT_EQ(call_sync(87, {}), (Bytes{0, 1}));
  unbind<92>();
  // The name in the message belongs to the table id, not to the test function note() that was
  // bound to it.
  EXPECT_EQ(panic_of(call_sync(92, args(Text("x")))), "ask_note is not available in this build");
  EXPECT_EQ(panic_of(call_primary(88, 1, {})), "pool broke");
}

TEST_F(BridgeDispatch, ArgumentsMustEndAtTheWrittenLength) {
  // Encodes to 14 bytes: 4 + 2 for "id", 1 for the bool and 4 + 3 for "web".
  const Bytes good = args(Text("id"), true, Text("web"));
  Bytes extra = good;
  extra.push_back(0);
  // 13 bytes, while the last text still claims 3. With spare bytes the decoder finds a third one
  // and ends at 14, past the written 13; without them only 2 are left for a count of 3.
  const Bytes short_of_written(good.begin(), good.end() - 1);
  Bytes bad_utf8 = args(Text("id"), true, Text("w"));
  bad_utf8.back() = 0xFF;
  const struct {
    const char* what;
    Bytes arguments;
    // Bytes allocated after the written ones; they must not count as arguments.
    std::int32_t spare;
    std::string panic;  // empty: the operation runs
  } cases[] = {
      {"exact", good, 0, ""},
      {"spare allocated bytes", good, 8, ""},
      {"one extra byte", extra, 0, std::string(decode_text::kLengthMismatch)},
      // The last text reads into the allocated but unwritten zeros.
      {"read beyond the written length", short_of_written, 4, std::string(decode_text::kLengthMismatch)},
      {"cut short", short_of_written, 0, std::string(decode_text::kCountTooLarge)},
      {"invalid UTF-8", bad_utf8, 0, std::string(decode_text::kInvalidUtf8)},
  };
  for (const auto& c : cases) {
    runs = 0;
    const Bytes reply = call_sync(111, c.arguments, c.spare);
    if (c.panic.empty()) {
      EXPECT_EQ(reply, (Bytes{0})) << c.what;
      EXPECT_EQ(runs, 1) << c.what;
    } else {
      EXPECT_EQ(panic_of(reply), c.panic) << c.what;
      // The end check comes before the operation, so even arguments that all decode do not run it
      // when a byte is left over.
      EXPECT_EQ(runs, 0) << c.what;
    }
  }
  // No arguments, an 8-byte buffer with nothing written.
  EXPECT_EQ(call_sync(87, {}, 8), (Bytes{0, 1}));
}

TEST_F(BridgeDispatch, HandleResultsAndArguments) {
  std::atomic<bool> gone{false};
  const std::uint64_t value = make_join(gone, 10);
  // Holds only if no earlier test in this process made a JoinHandle. The "join-1" and 101 below
  // rest on the same value.
  EXPECT_EQ(value, 1u) << "the first handle of a type";
  auto& table = handle_table<JoinHandle>();

  // The UI program adds a reference for the call; the call drops it.
  table.increment(value);
  EXPECT_EQ(call_sync(14, handle_arg(value)), (Bytes{0, 6, 0, 0, 0, 'j', 'o', 'i', 'n', '-', '1'}));
  EXPECT_EQ(table.count_of(value), 1);

  // A value never given out: a panic, and no count changes.
  EXPECT_EQ(panic_of(call_sync(14, handle_arg(value + 100))), "JoinHandle 101 is not in the handle table");
  EXPECT_EQ(table.count_of(value), 1);

  // A handle and then one byte too many: the reference is still released.
  table.increment(value);
  Bytes extra = handle_arg(value);
  extra.push_back(0);
  EXPECT_EQ(panic_of(call_sync(14, extra)), decode_text::kLengthMismatch);
  EXPECT_EQ(table.count_of(value), 1);

  // An absent optional handle is one byte and makes no entry; each present
  // one is a new entry.
  auto& file_table = handle_table<FileHandle>();
  files_open = false;
  table.increment(value);
  EXPECT_EQ(call_sync(13, handle_arg(value)), (Bytes{0, 0}));
  EXPECT_FALSE(file_table.contains(1));
  files_open = true;
  table.increment(value);
  const Bytes first = call_sync(13, handle_arg(value));
  table.increment(value);
  const Bytes second = call_sync(13, handle_arg(value));
  const std::uint8_t hint[] = {0, 1, 0, 0};  // kDefaultSizeHint, 256
  // Kind 0, present 1, the value 1 in eight bytes, then the hint in four. The second reply differs
  // only in its value, though both entries share files_object.
  EXPECT_EQ(first, (Bytes{0, 1, 1, 0, 0, 0, 0, 0, 0, 0, hint[0], hint[1], hint[2], hint[3]}));
  EXPECT_EQ(second, (Bytes{0, 1, 2, 0, 0, 0, 0, 0, 0, 0, hint[0], hint[1], hint[2], hint[3]}));
  file_table.decrement(1);
  EXPECT_TRUE(file_table.contains(2)) << "dropping one leaves the other";
  file_table.decrement(2);

  EXPECT_FALSE(gone);
  table.decrement(value);
  EXPECT_TRUE(gone) << "the last reference with no call holding it";
  EXPECT_FALSE(table.contains(value));
}

TEST_F(BridgeDispatch, DroppingTheLastReferenceDuringAnAsyncCallStillPostsTheReply) {
  std::atomic<bool> gone{false};
  const std::uint64_t value = make_join(gone, 20);
  auto& table = handle_table<JoinHandle>();

  table.increment(value);
  // Dispatched directly because call_primary waits for the reply, and this one comes only after
  // stop has run. Both lengths are 8, the size of one handle value.
  dispatch_primary(39, 21, argument_buffer(handle_arg(value), 0), 8, 8);
  table.decrement(value);  // the wrapper goes away
  EXPECT_TRUE(table.contains(value)) << "the call still holds its reference";
  EXPECT_FALSE(gone);

  // A second call on the same handle is not held up by the waiting one.
  table.increment(value);
  EXPECT_EQ(call_primary(35, 22, handle_arg(value)), (Bytes{0}));
  // A reply that does not arrive becomes empty bytes, so it fails the comparison instead of being
  // read from an empty optional.
  EXPECT_EQ(ReplyPorts::instance().wait(21).value_or(Bytes()), (Bytes{0}));
  // The call's reference goes when its operation ends.
  for (int i = 0; i < 6000 && !gone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Polled for up to a minute (6000 times 10 ms), because the reply may be posted shortly before
  // the coroutine lets go of its handle.
  EXPECT_TRUE(gone);
  EXPECT_FALSE(table.contains(value));
}

TEST_F(BridgeDispatch, PanicInAnAsyncCallLeavesTheHandleWorking) {
  std::atomic<bool> gone{false};
  const std::uint64_t value = make_join(gone, 30);
  auto& table = handle_table<JoinHandle>();
  table.increment(value);
  // The exception unwinds the coroutine, which releases the call's reference, and its text becomes
  // the panic reply.
  EXPECT_EQ(panic_of(call_primary(36, 31, handle_arg(value))), "stop broke");
  table.increment(value);
  EXPECT_EQ(call_sync(14, handle_arg(value))[0], 0);
  EXPECT_EQ(table.count_of(value), 1);
  table.decrement(value);
}

TEST_F(BridgeDispatch, CountsStayRightWhenThreadsCallOneHandleAtOnce) {
  std::atomic<bool> gone{false};
  const std::uint64_t value = make_join(gone, 50);
  auto& table = handle_table<JoinHandle>();
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        table.increment(value);
        // Counted here and checked once after the joins. In all 2000 increments are paired with
        // 2000 releases, so one lost update would leave the count different from 1.
        if (call_sync(14, handle_arg(value)).at(0) != 0) ++wrong;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(table.count_of(value), 1);
  table.decrement(value);
  EXPECT_TRUE(gone);
}

TEST_F(BridgeDispatch, BlockingHandleCallIsRefusedOnARuntimeThread) {
  std::atomic<bool> gone{false};
  const std::uint64_t value = make_join(gone, 40);
  auto& table = handle_table<JoinHandle>();
  table.increment(value);
  std::promise<Bytes> reply;
  // Posting to the runtime's own io_context puts the synchronous call on a runtime thread, the one
  // place where it must be refused.
  boost::asio::post(runtime().io, [&] { reply.set_value(call_sync(14, handle_arg(value))); });
  auto answer = reply.get_future();
  // The bounded wait turns a call that blocks the runtime thread into a failure instead of a hang.
  ASSERT_EQ(answer.wait_for(kReplyWait), std::future_status::ready);
  EXPECT_EQ(panic_of(answer.get()), kBlockingRefusal);
  EXPECT_EQ(table.count_of(value), 1) << "the refused call released its reference";
  table.decrement(value);
}

TEST(BridgeHandleTable, ValuesWrapAroundAndNeverReuseAHeldOne) {
  // A table of its own, so that moving the counter does not disturb the handles of the other
  // tests.
  HandleTable table("Test");
  const std::uint64_t first = table.insert(std::make_shared<int>(1));
  EXPECT_EQ(first, 1u);
  table.set_next_for_test(kLastHandleValue);
  EXPECT_EQ(table.insert(std::make_shared<int>(2)), kLastHandleValue);
  // The counter is back at 1, which is still held.
  try {
    table.insert(std::make_shared<int>(3));
    ADD_FAILURE() << "a held value was given out again";
  } catch (const Panic& e) {
    EXPECT_EQ(std::string(e.what()), "the Test table still holds the value 1");
  }
  // The refused insert has still moved the counter on from 1 to 2, so one held value does not
  // block the table for good.
  EXPECT_EQ(table.insert(std::make_shared<int>(4)), 2u);
}

using BridgeDispatchDeathTest = BridgeDispatch;

TEST_F(BridgeDispatchDeathTest, ContractBreaksStopTheProcess) {
  // The threadsafe style starts the test binary anew for each death check, which matters because
  // the runtime's threads may already be running and a plain fork would copy only the calling
  // thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::int32_t id : {0, 11, 29, 59, 110, 128, -5}) {
    EXPECT_DEATH(call_sync(id, {}), "unknown synchronous function id") << id;
    EXPECT_DEATH(dispatch_primary(id, 1, new_argument_buffer(0), 0, 0), "unknown function id") << id;
  }
  // Each id belongs to one dispatcher only.
  EXPECT_DEATH(dispatch_primary(91, 1, new_argument_buffer(0), 0, 0), "unknown function id 91");
  EXPECT_DEATH(call_sync(102, {}), "unknown synchronous function id 102");
  EXPECT_DEATH(new_argument_buffer(-1), "negative length");
  EXPECT_DEATH(dispatch_sync(91, new_argument_buffer(0), 0, -1), "negative");
  // A wrong value given straight to the table ends the process, whereas the same mistake in a
  // call's argument gives a panic reply.
  EXPECT_DEATH(handle_table<FileHandle>().decrement(77), "FileHandle 77 is not in the handle table");
  EXPECT_DEATH(handle_table<VncHandle>().increment(5), "VncHandle 5 is not in the handle table");
}

}  // namespace
}  // namespace nivor::bridge
