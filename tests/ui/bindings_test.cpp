/*
 * Checks the C++ bindings to the core call by call: the bytes they send, the values or exceptions
 * they give back, and who returns each buffer, reply and handle. A process-wide FakeCore records
 * calls and events in order, answers synchronous operations from sync_replies by operation number,
 * and lets a test post an asynchronous reply to the port of the recorded call. An asynchronous
 * case therefore starts the task, posts to that port and only then awaits. The final case runs the
 * same start-up against a real core library.
 */
#include <gtest/gtest.h>

#include <QThread>

#include <limits>
#include <thread>

#include "bindings/core_lib.h"
#include "fake_core.h"

namespace {

using namespace nivor::ui::bindings;
using nivor::ui::testing::await_task;
using nivor::ui::testing::encoded;
using nivor::ui::testing::FakeCore;
using nivor::ui::testing::new_handle;
using nivor::ui::testing::success;
using Bytes = nivor::bridge::Bytes;

const BindingSettings kSettings{"linux", "wss://rendezvous.test/v1", "VERIFICATIONKEY"};

// Each test gets its own CoreLib but shares the one FakeCore, so whatever a test scripts there has
// to be undone by the reset in SetUp.
class Bindings : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.reset();
    await_task(lib.init(kSettings, fake.library()));
    // init itself dispatches an operation and gets a reply posted, so its traces are wiped here;
    // otherwise the exact event lists and counts in the tests would begin with them.
    fake.events.clear();
    fake.calls.clear();
    fake.finalized = 0;
    fake.posted = 0;
  }

  CoreLibApi& api() { return lib.api(); }

  // A wrapper received from an asynchronous start.
  JoinHandleImpl joined(std::uint64_t value) {
    // The call must be recorded before its port can be read, and the reply queued before
    // await_task waits for it. The traces of the start are cleared afterwards, so a test sees just
    // what it does with the wrapper itself.
    auto task = api().startJoin("token", "1.0", "123456789012");
    fake.post(fake.last_call().port, new_handle(value));
    auto handle = await_task(std::move(task));
    fake.events.clear();
    fake.calls.clear();
    return handle;
  }
  ShareHandleImpl shared(std::uint64_t value) {
    auto task = api().startShare(PeerInfo{});
    fake.post(fake.last_call().port, new_handle(value));
    auto handle = await_task(std::move(task));
    fake.events.clear();
    fake.calls.clear();
    return handle;
  }

  FakeCore& fake = FakeCore::instance();
  CoreLib lib;
};

TEST_F(Bindings, InitRegistersThePostingAndRunsInitApp) {
  // SetUp wiped the traces of its own init, so a second CoreLib is brought up here to observe one.
  // Its single reply is handed back, which makes finalized 1.
  FakeCore::instance().reset();
  CoreLib fresh;
  await_task(fresh.init(kSettings, fake.library()));
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0].id, 102);
  EXPECT_TRUE(fake.calls[0].arguments.empty());
  EXPECT_NE(fake.post_function, nullptr);
  EXPECT_EQ(fake.finalized.load(), 1);
  // One shutdown callback for the process, however often a core is set up.
  EXPECT_EQ(fake.shutdown_callbacks, 1);
}

TEST_F(Bindings, AnOperationWithoutArgumentsSendsLengthZero) {
  fake.sync_replies[91] = success(std::string("2.4.1"));
  EXPECT_EQ(api().appVersion(), "2.4.1");
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0].id, 91);
  EXPECT_TRUE(fake.calls[0].arguments.empty());
  // The eight-byte buffer is made even with nothing to write. No free event follows a dispatched
  // call; the refused calls further down give the buffer back themselves.
  EXPECT_EQ(fake.calls[0].allocated, 8);
  EXPECT_EQ(fake.events, (std::vector<std::string>{"new 8", "sync 91"}));
  EXPECT_EQ(fake.sync_replies_out, 0);
}

// What each binding writes, against the interface's own encoder.
TEST_F(Bindings, ArgumentsAreWrittenInWireOrder) {
  const PeerInfo me{"Ann", "laptop", "Linux", "2.4.1", "ann-pc", {1, 2, 3}, ""};
  JoinHandleImpl join = joined(7);
  // A lone 0 byte is an absent optional, so the two cases that call unattendedPasswordProblem have
  // a valid reply to decode.
  fake.sync_replies[121] = success(std::uint8_t{0});
  struct Case {
    const char* name;
    // The asynchronous calls drop their task unanswered; the arguments are recorded when the call
    // is made, so no reply is needed to compare them.
    std::function<void()> call;
    int id;
    Bytes expected;
  };
  // Texts and lists carry a 32-bit count first and optionals a presence byte, which keeps "no
  // password" (0) and "an empty password" (1, then a count of 0) apart for the core.
  const Case cases[] = {
      {"startShare sends the endpoint, an empty token, the platform word",
       [&] { (void)api().startShare(me); }, 117,
       encoded(std::string("wss://rendezvous.test/v1"), std::string(), std::string("linux"), me)},
      {"startOwnWatch can always be asked", [&] { (void)api().startOwnWatch("tok", "2.4.1"); }, 116,
       encoded(std::string("wss://rendezvous.test/v1"), std::string("tok"), std::string("linux"),
               std::string("2.4.1"), true)},
      {"absent user name is one byte 0, an empty password is present",
       [&] { (void)api().startVnc("10.0.0.2", 5900, std::nullopt, std::string(), true); }, 119,
       encoded(std::string("10.0.0.2"), std::uint16_t{5900}, std::uint8_t{0}, std::uint8_t{1}, std::int32_t{0},
               true)},
      {"a list has its count first", [&] { api().unattendedPasswordProblem("pw", {"ann", "smith"}); }, 121,
       encoded(std::string("pw"), std::vector<std::string>{"ann", "smith"})},
      {"an empty list is a count of 0", [&] { api().unattendedPasswordProblem("pw", {}); }, 121,
       encoded(std::string("pw"), std::int32_t{0})},
      {"u64 of 2^63 and above keeps its bits",
       [&] { (void)api().readPickedFile(PickedFile{"a.txt", std::nullopt, 5}, 0x8000000000000001ULL); }, 107,
       encoded(PickedFile{"a.txt", std::nullopt, 5}, std::uint64_t{0x8000000000000001ULL})},
      {"the handle goes first, horizontal before vertical", [&] { join.sendWheel(-3, 4); }, 28,
       encoded(std::uint64_t{7}, std::int32_t{-3}, std::int32_t{4})},
      {"width before height", [&] { join.setPictureSizeOnScreen(1920, 1080); }, 32,
       encoded(std::uint64_t{7}, std::uint32_t{1920}, std::uint32_t{1080})},
      {"ticket before password", [&] { (void)join.requestUnattended(me, "ticket", "secret"); }, 20,
       encoded(std::uint64_t{7}, me, std::string("ticket"), std::string("secret"))},
      {"enumerations as their index", [&] { join.sendMouseButton(PointerButton::middle, true, 0.5f, 0.25f); }, 24,
       encoded(std::uint64_t{7}, PointerButton::middle, true, 0.5f, 0.25f)},
  };
  for (const Case& c : cases) {
    fake.calls.clear();
    c.call();
    ASSERT_EQ(fake.calls.size(), 1u) << c.name;
    EXPECT_EQ(fake.calls[0].id, c.id) << c.name;
    EXPECT_EQ(fake.calls[0].arguments, c.expected) << c.name;
  }
}

// The mask 0x05 has bits 0 and 2 set and goes out as the single byte 5 after the two floats.
TEST_F(Bindings, VncPointerWritesTheButtonMaskLastAsOneByte) {
  auto task = api().startVnc("10.0.0.2", 5900, std::string("ann"), std::nullopt, false);
  fake.post(fake.last_call().port, new_handle(3));
  VncHandleImpl vnc = await_task(std::move(task));
  fake.calls.clear();
  vnc.sendPointer(0.5f, 1.0f, 0x05);
  vnc.sendWheel(-2);
  ASSERT_EQ(fake.calls.size(), 2u);
  EXPECT_EQ(fake.calls[0].arguments, encoded(std::uint64_t{3}, 0.5f, 1.0f, std::uint8_t{5}));
  EXPECT_EQ(fake.calls[1].arguments, encoded(std::uint64_t{3}, std::int32_t{-2}));
}

// The handle fills the first 8 bytes. The 4-byte length needs 12, so the buffer doubles to 16; the
// 30 characters then need 42, more than the doubled 32, so it grows to exactly 42.
TEST_F(Bindings, TheArgumentBufferStartsAtEightBytesAndGrowsByDoubling) {
  JoinHandleImpl join = joined(7);
  join.sendText(std::string(30, 'a'));  // 8 + 4 + 30 bytes
  EXPECT_EQ(fake.events,
            (std::vector<std::string>{"new 8", "inc JoinHandle 7", "resize 8 16", "resize 16 42", "sync 26"}));
  EXPECT_EQ(fake.last_call().allocated, 42);
  EXPECT_EQ(fake.last_call().arguments.size(), 42u);
}

TEST_F(Bindings, ResultsComeBackAsValues) {
  // 2^64 - 2 lies above the signed 64-bit range and is not exact in a double, so a conversion
  // through either type on the way would show.
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max() - 1;
  auto task = api().startShare(PeerInfo{});
  fake.post(fake.last_call().port, new_handle(9));
  ShareHandleImpl share = await_task(std::move(task));
  EXPECT_EQ(share.handleValue(), 9u);
  EXPECT_EQ(share.sizeHint(), 64u);

  fake.sync_replies[101] = success(std::optional<std::uint64_t>(big));
  EXPECT_EQ(api().freeSpace("/"), std::optional<quint64>(big));
  fake.sync_replies[101] = success(std::uint8_t{0});
  EXPECT_EQ(api().freeSpace("/"), std::nullopt);
  fake.sync_replies[58] = success(std::optional<std::uint32_t>(600));
  EXPECT_EQ(share.secondsLeft(), std::optional<std::uint32_t>(600));

  const VideoStats stats{big, 1ULL << 63, 1920, 1080, 3, ConnectionPath::quic_relay, true, false, true};
  JoinHandleImpl join = joined(7);
  fake.sync_replies[38] = success(stats);
  EXPECT_EQ(join.videoStats(), stats);

  auto request = share.waitForRequest();
  const PeerInfo viewer{"Bo", "desktop", "Linux", "2.4.1", "bo-pc", {}, "badge"};
  fake.post(fake.last_call().port, success(viewer));
  EXPECT_EQ(await_task(std::move(request)), viewer);
  EXPECT_EQ(fake.sync_replies_out, 0);
}

// A failure reply carries an index, which is turned into the enumeration belonging to the
// operation: ShareFailure for a join, VncFailure for a VNC start, UnattendedSetFailure for setting
// the password. The bare enumeration value is thrown, so a handler for std::exception does not see
// it.
TEST_F(Bindings, AFailureReplyThrowsTheFailureValueItself) {
  auto join = api().startJoin("", "2.4.1", "bad");
  fake.post(fake.last_call().port, nivor::ui::testing::failure(static_cast<std::int32_t>(ShareFailure::invalid_target)));
  try {
    await_task(std::move(join));
    FAIL() << "no failure";
  } catch (ShareFailure failure) {
    EXPECT_EQ(failure, ShareFailure::invalid_target);
    EXPECT_EQ(enum_text(failure), "ShareFailure.invalid_target");
  }

  auto vnc = api().startVnc("10.0.0.2", 5900, std::nullopt, std::nullopt, false);
  fake.post(fake.last_call().port, nivor::ui::testing::failure(static_cast<std::int32_t>(VncFailure::password_required)));
  // The inner handler checks the value and rethrows, so that EXPECT_THROW can still check the
  // type; the macro alone would not look at the value.
  EXPECT_THROW(
      {
        try {
          await_task(std::move(vnc));
        } catch (VncFailure failure) {
          EXPECT_EQ(failure, VncFailure::password_required);
          throw;
        }
      },
      VncFailure);

  auto set = api().setUnattended("pw", {});
  fake.post(fake.last_call().port, nivor::ui::testing::failure(static_cast<std::int32_t>(UnattendedSetFailure::common)));
  EXPECT_THROW(await_task(std::move(set)), UnattendedSetFailure);

  // Returned as a value by the one operation that answers it.
  fake.sync_replies[121] = success(std::optional<UnattendedSetFailure>(UnattendedSetFailure::too_short));
  EXPECT_EQ(api().unattendedPasswordProblem("a", {}), UnattendedSetFailure::too_short);
}

TEST_F(Bindings, APanicThrowsPanicFailureWithTheCoresText) {
  fake.sync_replies[91] = nivor::ui::testing::panic("the core fell over");
  try {
    api().appVersion();
    FAIL() << "no panic";
  } catch (const PanicFailure& panic) {
    EXPECT_EQ(panic.text(), "the core fell over");
  }
  // The same panic by the other route: a synchronous one is raised by the call, an asynchronous
  // one when the task is awaited, and both must give the same exception type.
  auto join = api().startJoin("", "2.4.1", "x");
  fake.post(fake.last_call().port, nivor::ui::testing::panic("join panicked"));
  try {
    await_task(std::move(join));
    FAIL() << "no panic";
  } catch (const PanicFailure& panic) {
    EXPECT_EQ(panic.text(), "join panicked");
  }
  EXPECT_EQ(fake.sync_replies_out, 0);
}

TEST_F(Bindings, OtherRepliesFailWithTheirOwnErrorsAndAreStillHandedBack) {
  // appVersion has no failure enumeration, so index 2 cannot be mapped; the error keeps the raw
  // reply instead.
  const Bytes failure_without_type = nivor::ui::testing::failure(2);
  fake.sync_replies[91] = failure_without_type;
  try {
    api().appVersion();
    FAIL() << "no error";
  } catch (const UnexpectedFailureError& error) {
    EXPECT_EQ(error.reply(), failure_without_type);
  }
  // The first byte of a reply tells its kind. Here 2 is reported as a closed stream, while 9 is no
  // known kind and the message has to name it.
  fake.sync_replies[91] = Bytes{2};
  EXPECT_THROW(api().appVersion(), StreamClosedError);
  fake.sync_replies[91] = Bytes{9};
  try {
    api().appVersion();
    FAIL() << "no error";
  } catch (const BridgeError& error) {
    EXPECT_NE(std::string(error.what()).find('9'), std::string::npos) << error.what();
  }
  fake.sync_replies[94] = success(std::int32_t{99});
  EXPECT_THROW(api().checkVncAddress("x"), RangeError);
  fake.sync_replies[122] = success();  // a list cut short
  auto readiness = api().unattendedReadiness();
  // Decodes as a count of 1, then 0 and 7 for the one entry; 7 is no valid index, so the error
  // concerns range and not length.
  fake.post(fake.last_call().port, success(std::int32_t{1}, std::int32_t{0}, std::int32_t{7}));
  EXPECT_THROW(await_task(std::move(readiness)), RangeError);
  auto join = api().startJoin("", "2.4.1", "x");
  fake.post(fake.last_call().port, nivor::ui::testing::failure(400));
  EXPECT_THROW(await_task(std::move(join)), RangeError);
  fake.sync_replies[91] = success(std::int32_t{10});  // a text cut short
  EXPECT_THROW(api().appVersion(), BridgeError);
  EXPECT_EQ(fake.sync_replies_out, 0);
  // Covers the posted replies as sync_replies_out covers the synchronous ones: a reply that fails
  // to decode must still be handed back, or its memory is never released.
  EXPECT_EQ(fake.finalized.load(), fake.posted.load());
}

TEST_F(Bindings, PassingAHandleAddsAReferenceBeforeTheCall) {
  JoinHandleImpl join = joined(7);
  // The handle takes 8 bytes and the two floats 8 more, hence one doubling to 16; stop sends the
  // handle alone and needs none. In both, the increment precedes the dispatch, so the core has a
  // reference of its own for the call.
  join.sendMouseMove(0.25f, 0.75f);
  auto stop = join.stop();
  EXPECT_EQ(fake.events,
            (std::vector<std::string>{"new 8", "inc JoinHandle 7", "resize 8 16", "sync 25", "new 8",
                                      "inc JoinHandle 7", "async 35"}));
  fake.post(fake.last_call().port, success());
  await_task(std::move(stop));
}

TEST_F(Bindings, AWrapperReleasesItsReferenceOnce) {
  {
    JoinHandleImpl join = joined(7);
    // A copy shares the wrapper's state, so disposing one disposes both, and neither the second
    // dispose nor the end of the scope releases again.
    JoinHandleImpl copy = join;
    join.dispose();
    join.dispose();
    EXPECT_TRUE(copy.isDisposed());
  }
  EXPECT_EQ(fake.events, (std::vector<std::string>{"dec JoinHandle 7"}));

  fake.events.clear();
  {
    JoinHandleImpl join = joined(8);
    // Four wrappers share handle 8; the single decrement comes when the last of them is destroyed,
    // without any dispose.
    std::vector<JoinHandleImpl> owners(3, join);
  }
  EXPECT_EQ(fake.events, (std::vector<std::string>{"dec JoinHandle 8"}));
}

TEST_F(Bindings, ADisposedWrapperFailsBeforeAnythingIsSent) {
  JoinHandleImpl join = joined(7);
  join.dispose();
  // Cleared after the dispose, which leaves its own decrement. The list must then stay empty: the
  // check comes before even the argument buffer is made. A default-constructed wrapper counts as
  // disposed too.
  fake.events.clear();
  try {
    join.sendMouseMove(0, 0);
    FAIL() << "no error";
  } catch (const BridgeStateError& error) {
    EXPECT_NE(std::string(error.what()).find("JoinHandleImpl"), std::string::npos) << error.what();
  }
  EXPECT_THROW((void)join.stop(), BridgeStateError);  // at once, not through the task
  EXPECT_THROW((void)OwnWatchImpl().close(), BridgeStateError);
  EXPECT_TRUE(fake.events.empty());
}

TEST_F(Bindings, AsynchronousCallsAreRefusedOffTheGuiThread) {
  bool refused = false;
  std::thread other([&] {
    // Caught inside the thread, since an exception leaving a std::thread function ends the
    // process.
    try {
      (void)api().accountSecretRead();
    } catch (const BridgeStateError&) {
      refused = true;
    }
  });
  other.join();
  EXPECT_TRUE(refused);
  // The buffer is made before the thread check, so the refusal has to free it; without a dispatch
  // nobody else would.
  EXPECT_EQ(fake.events, (std::vector<std::string>{"new 8", "free buffer"}));
}

TEST_F(Bindings, FilesGivesAWrapperPerAnswerAndNoneWhenAbsent) {
  ShareHandleImpl share = shared(4);
  fake.sync_replies[50] = success(std::uint8_t{0});
  EXPECT_FALSE(share.files().has_value());
  EXPECT_EQ(fake.events, (std::vector<std::string>{"new 8", "inc ShareHandle 4", "sync 50"}));

  fake.events.clear();
  fake.sync_replies[50] = success(std::uint8_t{1}, std::uint64_t{11}, std::int32_t{32});
  {
    // Two answers with different handles must give two independent wrappers. Locals are destroyed
    // in reverse order, so 12 is released before 11.
    std::optional<FileHandleImpl> first = share.files();
    fake.sync_replies[50] = success(std::uint8_t{1}, std::uint64_t{12}, std::int32_t{32});
    std::optional<FileHandleImpl> second = share.files();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->handleValue(), 11u);
    fake.sync_replies[6] = success(std::uint64_t{1ULL << 63});
    EXPECT_EQ(first->maxFileSize(), 1ULL << 63);
    fake.events.clear();
  }
  EXPECT_EQ(fake.events, (std::vector<std::string>{"dec FileHandle 12", "dec FileHandle 11"}));
}

TEST_F(Bindings, ABindingBeforeInitFailsWithoutReachingTheCore) {
  CoreLib idle;
  fake.events.clear();
  EXPECT_FALSE(idle.ready());
  try {
    idle.api().appVersion();
    FAIL() << "no error";
  } catch (const BridgeStateError& error) {
    EXPECT_NE(std::string(error.what()).find("not been initialised"), std::string::npos);
  }
  EXPECT_TRUE(fake.events.empty());
}

TEST_F(Bindings, ASecondInitIsRefusedAndTheFirstStateStays) {
  // The refusal is thrown by init itself, without awaiting, and the call below shows that the
  // working library is untouched.
  EXPECT_THROW((void)lib.init(kSettings, fake.library()), BridgeStateError);
  EXPECT_TRUE(lib.ready());
  fake.sync_replies[91] = success(std::string("2.4.1"));
  EXPECT_EQ(api().appVersion(), "2.4.1");
}

TEST_F(Bindings, AContentHashMismatchStopsInitNamingBothNumbers) {
  // The comparison comes before any operation is dispatched, so a core that may read the wire
  // differently receives no call at all.
  fake.content_hash = 12345;
  CoreLib other;
  try {
    await_task(other.init(kSettings, fake.library()));
    FAIL() << "no error";
  } catch (const BridgeError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("69098042"), std::string::npos) << text;
    EXPECT_NE(text.find("12345"), std::string::npos) << text;
    EXPECT_NE(text.find("out of sync"), std::string::npos) << text;
  }
  EXPECT_FALSE(other.ready());
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Bindings, AMissingExportFailsItsFirstUseNamingIt) {
  fake.reset();
  CoreLib partial;
  // The named function is left out of the fake library. init and startJoin succeed, as neither
  // passes a JoinHandle; noteActivity is the first call that has to add a reference, and it fails
  // there.
  await_task(partial.init(kSettings, fake.library({"bridgegen_nivor_core_arc_increment_strong_count_JoinHandle"})));
  auto task = partial.api().startJoin("", "2.4.1", "x");
  fake.post(fake.last_call().port, new_handle(7));
  JoinHandleImpl join = await_task(std::move(task));
  fake.events.clear();
  try {
    join.noteActivity();
    FAIL() << "no error";
  } catch (const BridgeError& error) {
    EXPECT_NE(std::string(error.what()).find("bridgegen_nivor_core_arc_increment_strong_count_JoinHandle"),
              std::string::npos);
  }
  // The buffer went back; nothing was dispatched.
  EXPECT_EQ(fake.events, (std::vector<std::string>{"new 8", "free buffer"}));
}

TEST_F(Bindings, AReplyPostedFromAnotherThreadCompletesOnTheGuiThread) {
  auto task = api().accountSecretRead();
  const std::int64_t port = fake.last_call().port;
  bool taken = false;
  std::thread core_thread([&] { taken = fake.post(port, success(std::optional<std::string>("secret"))); });
  core_thread.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(fake.finalized.load(), 0);  // still queued for the GUI thread
  QThread* gui = QThread::currentThread();
  // The expected thread is a parameter, not a capture, because a coroutine's frame keeps its
  // parameters but not the captures of its lambda.
  auto checked = [](QCoro::Task<Optional<Text>> reading, QThread* expected) -> QCoro::Task<Optional<Text>> {
    auto value = co_await reading;
    if (QThread::currentThread() != expected) throw std::runtime_error("resumed off the GUI thread");
    co_return value;
  };
  EXPECT_EQ(await_task(checked(std::move(task), gui)), std::optional<std::string>("secret"));
  EXPECT_EQ(fake.finalized.load(), 1);
}

TEST_F(Bindings, LateStrayAndRepeatedRepliesAreHandedBackOnce) {
  std::int64_t port = 0;
  {
    // post returns true when the message is accepted for delivery, not when someone waits for it.
    // The late, the repeated and the stray reply are thus all taken and finalized, which makes
    // three; port -1 is refused and adds nothing.
    auto task = api().accountSecretRead();
    port = fake.last_call().port;
  }  // the caller let go before the reply
  EXPECT_TRUE(fake.post(port, success(std::uint8_t{0})));
  EXPECT_TRUE(fake.post(port, success(std::uint8_t{0})));
  EXPECT_TRUE(fake.post(987654321, success()));
  EXPECT_FALSE(fake.post(-1, success()));
  QCoreApplication::processEvents();
  EXPECT_EQ(fake.finalized.load(), 3);

  // A handle that arrives for a caller that has gone goes back to the core.
  fake.events.clear();
  {
    // The posted handle carries a reference, so merely dropping the reply would leak it; it is
    // decremented although no wrapper reaches a caller.
    auto task = api().startShare(PeerInfo{});
    port = fake.last_call().port;
  }
  fake.post(port, new_handle(5));
  QCoreApplication::processEvents();
  EXPECT_EQ(fake.events.back(), "dec ShareHandle 5");
  EXPECT_EQ(fake.finalized.load(), 4);

  // A port takes one reply only.
  auto task = api().accountSecretWrite("s");
  port = fake.last_call().port;
  fake.post(port, success(true));
  // The task keeps the first answer, true; the second is merely handed back, and the count goes
  // from 4 to 6.
  fake.post(port, success(false));
  EXPECT_TRUE(await_task(std::move(task)));
  QCoreApplication::processEvents();
  EXPECT_EQ(fake.finalized.load(), 6);
}

}  // namespace

namespace {

using namespace nivor::ui::bindings;

TEST(BindingsRealCore, InitChecksTheHashRunsInitAppAndAnswersASyncCall) {
  // With no library passed to init, this variable says where the core lies, so it must be set
  // first. It is removed again so that other tests do not inherit it.
  qputenv(kCoreDirVariable, NIVOR_TEST_CORE_DIR);
  CoreLib lib;
  nivor::ui::testing::await_task(lib.init(kSettings));
  qunsetenv(kCoreDirVariable);
  ASSERT_TRUE(lib.ready());
  EXPECT_FALSE(lib.api().appVersion().empty());
  EXPECT_EQ(lib.api().checkVncAddress("192.168.1.20"), VncAddressCheck::allowed);
}

}  // namespace
