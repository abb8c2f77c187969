// The VNC session against scripted servers on loopback: pictures, input,
// clipboard, the end of a session and the limits on the way in.

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <future>
#include <limits>
#include <thread>

#include "nivor/bridge/api/vnc/first_picture.h"
#include "nivor/bridge/api/vnc/session.h"
#include "nivor/bridge/video.h"
#include "support/scripted_server.h"
#include "vnc_runtime.h"

namespace nivor::bridge::api::vnc {
namespace {

using namespace protocol_vnc::testing;
using namespace std::chrono_literals;

using testing::kWait;
using testing::Runtime;

// Runs the client against a peer that plays a fixed script of protocol bytes and records what the
// client sends. Script and test body run side by side and meet through Recorded, promises and
// polling. A script that returns closes its connection, which the client reports as a network
// failure, so scripts for longer sessions finish by recording or waiting until the client leaves.
// Small builders spell out the expected messages byte by byte. The last two tests need no server:
// they check the address table and the count of drawn pixels.
StartParams local(const ScriptedServer& server) { return {"127.0.0.1", server.port(), std::nullopt, std::nullopt, false}; }

// One message the client sent, as its bytes; empty when the client closed.
Bytes client_message(Peer& peer) {
  Bytes type = peer.recv(1);
  if (type.empty()) return {};
  std::size_t rest = 0;
  // Apart from clipboard text, these messages have a fixed length, given here without the type
  // byte: an update request is 1 + 9 = 10 bytes, a key event 8 and a pointer event 6.
  switch (type[0]) {
    case 3: rest = 9; break;
    case 4: rest = 7; break;
    case 5: rest = 5; break;
    case 6: {
      // Clipboard text has three padding bytes and a four-byte big-endian length before the text
      // itself, hence the read at offset 3.
      Bytes head = peer.recv(7);
      if (head.size() < 7) return {};
      Bytes text = peer.recv(get_be32(head.data() + 3));
      return cat({type, head, text});
    }
    // An unlisted type gives the same empty result as a closed connection, so record_all stops
    // there.
    default: return {};
  }
  return cat({type, peer.recv(rest)});
}

// Messages recorded by a script, for the test body to wait on.
class Recorded {
 public:
  void add(Bytes message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    changed_.notify_all();
  }
  // The first `count` messages, waiting for them.
  std::vector<Bytes> first(std::size_t count) {
    std::unique_lock lock(mutex_);
    // A timeout is not reported here: the caller gets fewer messages than it asked for and has to
    // check the size.
    changed_.wait_for(lock, kWait, [&] { return messages_.size() >= count; });
    // Returns copies, so the caller can compare them without the lock while the script goes on
    // adding.
    return std::vector<Bytes>(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(std::min(count, messages_.size())));
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> messages_;
};

// Records every client message until the client closes.
void record_all(Peer& peer, Recorded& recorded) {
  for (Bytes m = client_message(peer); !m.empty(); m = client_message(peer)) recorded.add(std::move(m));
}

// Covers the whole screen from the origin. The flag is 0 for a full picture and 1 for changes
// only.
Bytes update_request(bool incremental, std::uint16_t w, std::uint16_t h) {
  return cat({Bytes{3, static_cast<std::uint8_t>(incremental)}, be16(0), be16(0), be16(w), be16(h)});
}
Bytes pointer(std::uint8_t buttons, std::uint16_t x, std::uint16_t y) { return cat({Bytes{5, buttons}, be16(x), be16(y)}); }
// The two zero bytes are padding between the down flag and the 32-bit key symbol.
Bytes key(std::uint32_t sym, bool down) { return cat({Bytes{4, static_cast<std::uint8_t>(down), 0, 0}, be32(sym)}); }

// Encoding 0 is raw: four bytes per pixel, so a 4 × 2 rectangle carries 32. Tests vary red to tell
// updates apart, and the fourth byte is 0 so that an opaque 255 in the shown picture must come
// from the client.
Bytes raw_rect(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::uint8_t red) {
  Bytes pixels;
  for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), {red, 2, 3, 0});
  return cat({rect_header(x, y, w, h, 0), pixels});
}

// Returns false once kWait has passed; callers wrap it in an assertion where the rest of the test
// depends on the condition.
template <class F>
bool eventually(F f) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { video::reset_for_test(); }
  Runtime runtime;
};

TEST_F(SessionTest, FirstPictureAfterAFullUpdateThenStop) {
  Recorded recorded;
  ScriptedServer server([&](Peer& peer) {
    accept_without_sign_in(peer, 4, 2, "office");
    // Two requests are read before anything is sent: the client asks for the full picture and,
    // without waiting, for the changes after it.
    recorded.add(client_message(peer));
    recorded.add(client_message(peer));
    peer.send(cat({update_header(1), raw_rect(0, 0, 4, 2, 9)}));
    record_all(peer, recorded);
  });
  auto started = runtime.start(local(server));
  ASSERT_TRUE(started);
  auto handle = *started;
  EXPECT_EQ(handle->remote_name(), "office");
  EXPECT_EQ(handle->screen_width(), 4u);
  EXPECT_EQ(handle->screen_height(), 2u);
  const auto requests = recorded.first(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], update_request(false, 4, 2));
  EXPECT_EQ(requests[1], update_request(true, 4, 2));
  EXPECT_EQ(requests[2], update_request(true, 4, 2));  // after the completed update
  ASSERT_TRUE(eventually([&] { return handle->updates_shown() == 1; }));
  EXPECT_FALSE(handle->waiting_for_picture());
  const auto shown = video::picture_on_show();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 4u);
  // Colour bytes come through unchanged, while the fourth goes from 0 to 255.
  EXPECT_EQ(Bytes(shown->pixels.begin(), shown->pixels.begin() + 4), (Bytes{9, 2, 3, 255}));
  const auto copy = handle->picture_copy(2);
  ASSERT_TRUE(copy);
  // The argument limits the width of the copy: 2 halves this four-pixel picture, and 0 asks for
  // full size.
  EXPECT_EQ(copy->width, 2u);
  EXPECT_EQ(handle->picture_copy(0)->width, 4u);

  handle->stop();
  // A second stop must do no harm and must not change how the end is reported.
  handle->stop();
  EXPECT_TRUE(runtime.wait_end(handle->shared()));
  // Returns once record_all has seen the connection close, so a client that kept it open would
  // hang here.
  server.join();  // the client closed its connection
  EXPECT_EQ(handle->screen_width(), 4u);  // still answering after the end
}

TEST_F(SessionTest, ServerClosingEndsWithNetwork) {
  ScriptedServer server([&](Peer& peer) {
    accept_without_sign_in(peer, 4, 4);
    // Reads one message and returns, which closes the connection under a running session.
    client_message(peer);
  });
  auto started = runtime.start(local(server));
  ASSERT_TRUE(started);
  EXPECT_EQ(runtime.wait_end((*started)->shared()), std::unexpected(VncFailure::network));
}

TEST_F(SessionTest, ProtocolFailureFromTheReader) {
  ScriptedServer server([&](Peer& peer) {
    accept_without_sign_in(peer, 4, 4);
    // Five pixels wide on a four-pixel screen. The header alone must be rejected, so no pixel data
    // follows.
    peer.send(cat({update_header(1), rect_header(0, 0, 5, 1, 0)}));
    // Holding the connection open makes sure the failure comes from the bad rectangle and not from
    // a close.
    peer.wait_closed();
  });
  auto started = runtime.start(local(server));
  ASSERT_TRUE(started);
  EXPECT_EQ(runtime.wait_end((*started)->shared()), std::unexpected(VncFailure::protocol));
}

TEST_F(SessionTest, ReleasingTheHandleEndsTheSession) {
  std::promise<bool> closed;
  ScriptedServer server([&](Peer& peer) {
    accept_without_sign_in(peer, 4, 4);
    closed.set_value(peer.wait_closed());
  });
  auto started = runtime.start(local(server));
  ASSERT_TRUE(started);
  // The shared state is kept apart from the handle, so the end can still be awaited after the
  // handle is gone.
  std::shared_ptr<Shared> shared = (*started)->shared();
  // Drops the test's only reference to the handle; stop() is never called here.
  started->reset();
  EXPECT_TRUE(runtime.wait_end(shared));
  EXPECT_TRUE(closed.get_future().get());
}

TEST_F(SessionTest, PartOfTheScreenIsShownAtTheDeadline) {
  ScriptedServer server([&](Peer& peer) {
    accept_without_sign_in(peer, 4, 4);
    // Draws 4 of 16 pixels and nothing more, so the picture can never complete and only the
    // deadline can show it.
    peer.send(cat({update_header(1), raw_rect(0, 0, 4, 1, 7)}));
    peer.wait_closed();
  });
  // Taken before the start, so the time measured includes the session's whole wait and a slow
  // machine can only lengthen it.
  const auto begun = std::chrono::steady_clock::now();
  auto started = runtime.start(local(server));
  ASSERT_TRUE(started);
  auto handle = *started;
  EXPECT_TRUE(handle->waiting_for_picture());
  ASSERT_TRUE(eventually([&] { return handle->updates_shown() == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, kFirstPictureWait);
  EXPECT_FALSE(handle->waiting_for_picture());
  handle->stop();
}

TEST_F(SessionTest, TheDeadlineShowsThePictureWhileAnUpdateIsBeingRead) {
  // The first update stalls inside its second rectangle until the picture
  // has been shown, then ends. The deadline is due as soon as the first
  // rectangle has been drawn, when the reader is waiting inside the second.
  std::promise<void> shown;
  auto shown_yet = shown.get_future();
  bool stalled_to_the_end = false;
  ScriptedServer server([&](Peer& peer) {
    accept_without_sign_in(peer, 4, 4);
    const Bytes second = raw_rect(0, 1, 4, 3, 9);
    // The rectangle is a 12-byte header and 48 bytes of pixels. Half of 60 is 30, so the client is
    // left 18 bytes into the pixel data.
    const auto half = static_cast<std::ptrdiff_t>(second.size() / 2);
    peer.send(cat({update_header(2), raw_rect(0, 0, 4, 1, 7), Bytes(second.begin(), second.begin() + half)}));
    // Remembers whether the wait ran out. If it did, the picture appeared only after the update
    // was allowed to finish, which is not what this test is about.
    stalled_to_the_end = shown_yet.wait_for(kWait) != std::future_status::ready;
    peer.send(Bytes(second.begin() + half, second.end()));
    peer.wait_closed();
  });
  StartOptions options;
  options.first_picture_due = [](const FirstPicture& first) {
    using Clock = std::chrono::steady_clock;
    // The clock's epoch lies in the past and makes the deadline due at once; the maximum never
    // comes. The test thus controls the moment without waiting for the real deadline.
    return first.pixels_drawn() > 0 ? Clock::time_point{} : Clock::time_point::max();
  };
  auto started = runtime.start(local(server), std::move(options));
  ASSERT_TRUE(started);
  auto handle = *started;
  ASSERT_TRUE(eventually([&] { return handle->updates_shown() == 1; }));
  // The framebuffer as it was: the first rectangle only.
  const auto picture = video::picture_on_show();
  // Comes after the picture has been taken, because the rest of the update may replace it, and
  // before the checks, so that a failing one does not leave the script waiting.
  shown.set_value();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->pixels[0], 7);
  // Offset 16 is the first pixel of row 1. It is still blank although part of the second rectangle
  // has already been received.
  EXPECT_EQ(picture->pixels[4 * 4], 0);
  // The update is still read to its end, and shown.
  ASSERT_TRUE(eventually([&] { return handle->updates_shown() == 2; }));
  EXPECT_EQ(video::picture_on_show()->pixels[4 * 4], 9);
  handle->stop();
  // The script's thread writes stalled_to_the_end, so it must have finished before the flag is
  // read.
  server.join();
  EXPECT_FALSE(stalled_to_the_end);
}

TEST_F(SessionTest, DesktopResizeWaitsForAWholeNewPicture) {
  Recorded recorded;
  std::promise<void> resized;
  ScriptedServer server([&](Peer& peer) {
    accept_without_sign_in(peer, 4, 4);
    recorded.add(client_message(peer));
    recorded.add(client_message(peer));
    peer.send(cat({update_header(1), raw_rect(0, 0, 4, 4, 1)}));
    recorded.add(client_message(peer));
    // Encoding -223 announces a new desktop size: the rectangle's width and height are that size,
    // and no pixels follow.
    peer.send(cat({update_header(1), rect_header(0, 0, 2, 2, -223)}));
    recorded.add(client_message(peer));  // the full request after the resize
    resized.set_value();
    peer.send(cat({update_header(1), raw_rect(0, 0, 2, 2, 5)}));
    record_all(peer, recorded);
  });
  auto started = runtime.start(local(server));
  ASSERT_TRUE(started);
  auto handle = *started;
  // In order: the full and the incremental request at the start, the incremental one after the
  // first update, and the full one that the resize causes.
  const auto requests = recorded.first(4);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3], update_request(false, 2, 2));
  // One picture for each size; the resize by itself shows nothing.
  ASSERT_TRUE(eventually([&] { return handle->updates_shown() == 2; }));
  EXPECT_EQ(handle->screen_width(), 2u);
  EXPECT_FALSE(handle->waiting_for_picture());
  EXPECT_EQ(video::picture_on_show()->width, 2u);
  handle->stop();
}

TEST_F(SessionTest, OffScreenHoldsPicturesAndOwesRequests) {
  Recorded recorded;
  std::promise<void> go;
  auto go_future = go.get_future();
  ScriptedServer server([&](Peer& peer) {
    accept_without_sign_in(peer, 2, 2);
    recorded.add(client_message(peer));
    recorded.add(client_message(peer));
    peer.send(cat({update_header(1), raw_rect(0, 0, 2, 2, 1)}));
    // The third request is read before the script pauses, so the count is settled at 3 when the
    // test hides the session.
    recorded.add(client_message(peer));
    // Holds both further updates back until the session is off screen.
    go_future.wait_for(kWait);
    peer.send(cat({update_header(1), raw_rect(0, 0, 2, 2, 2)}));
    peer.send(cat({update_header(1), raw_rect(0, 0, 2, 2, 3)}));
    record_all(peer, recorded);
  });
  auto started = runtime.start(local(server));
  ASSERT_TRUE(started);
  auto handle = *started;
  ASSERT_EQ(recorded.first(3).size(), 3u);
  ASSERT_TRUE(eventually([&] { return handle->updates_shown() == 1; }));
  handle->set_on_screen(false);
  handle->set_on_screen(false);
  go.set_value();
  // Off screen the updates are still read and drawn, and the copy shows it. Red 3 means both have
  // been handled, so the counts below are final.
  ASSERT_TRUE(eventually([&] {
    const auto copy = handle->picture_copy(0);
    return copy && copy->pixels[0] == 3;
  }));
  EXPECT_EQ(handle->updates_shown(), 1u);
  EXPECT_EQ(recorded.size(), 3u);  // nothing asked while hidden
  handle->set_on_screen(true);
  handle->set_on_screen(true);
  // Checked without polling: the held picture is shown before set_on_screen returns. Two updates
  // arrived while hidden, but the count rises by one, with the newest content.
  EXPECT_EQ(handle->updates_shown(), 2u);
  EXPECT_EQ(video::picture_on_show()->pixels[0], 3);
  const auto requests = recorded.first(5);
  ASSERT_EQ(requests.size(), 5u);
  // The first request on return is for the full screen, followed by an incremental one, the same
  // pair as at the start of a session.
  EXPECT_EQ(requests[3], update_request(false, 2, 2));
  EXPECT_EQ(requests[4], update_request(true, 2, 2));
  handle->stop();
}

TEST_F(SessionTest, PointerWheelAndText) {
  Recorded recorded;
  ScriptedServer server([&](Peer& peer) {
    accept_without_sign_in(peer, 1920, 1080);
    // Takes the two opening update requests out of the way, so that only input is recorded.
    client_message(peer);
    client_message(peer);
    record_all(peer, recorded);
  });
  auto started = runtime.start(local(server));
  ASSERT_TRUE(started);
  auto handle = *started;
  handle->send_pointer(1.0f, 1.0f, 0);
  // Positions outside 0 to 1 are clamped: -0.5 becomes column 0 and 2.0 the last row, 1079.
  handle->send_pointer(-0.5f, 2.0f, 1);
  // A position that is not a number counts as 0; 0.5 × 1079 = 539.5 rounds to 540.
  handle->send_pointer(std::numeric_limits<float>::quiet_NaN(), 0.5f, 1);
  handle->send_wheel(25);
  handle->send_wheel(-1);
  handle->send_wheel(std::numeric_limits<std::int32_t>::min());
  handle->send_wheel(0);
  handle->send_text("a\xC3\xA9\xE2\x82\xAC\n");
  std::vector<Bytes> expected = {pointer(0, 1919, 1079), pointer(1, 0, 1079), pointer(1, 0, 540)};
  // A wheel step is a press and a release at the last pointer position with the held button kept:
  // 1 + 8 = 9 going up, 1 + 16 = 17 going down. The 25 is capped at 10 steps.
  for (int i = 0; i < 10; ++i) expected.insert(expected.end(), {pointer(9, 0, 540), pointer(1, 0, 540)});
  expected.insert(expected.end(), {pointer(17, 0, 540), pointer(1, 0, 540)});
  // The smallest 32-bit value is capped at 10 steps as well, and the zero sent after it adds
  // nothing.
  for (int i = 0; i < 10; ++i) expected.insert(expected.end(), {pointer(17, 0, 540), pointer(1, 0, 540)});
  // Latin-1 characters are their own key symbols. Others add 0x01000000 to the code point, so
  // U+20AC becomes 0x010020AC. The line break at the end of the text produces no key.
  for (const std::uint32_t sym : {0x61u, 0xE9u, 0x10020ACu}) expected.insert(expected.end(), {key(sym, true), key(sym, false)});
  EXPECT_EQ(recorded.first(expected.size()), expected);
  handle->stop();
  server.join();
  // After the join nothing more can be recorded, so an equal count rules out extra messages at the
  // end.
  EXPECT_EQ(recorded.size(), expected.size());
}

TEST_F(SessionTest, KeysThroughTheTranslatorAndTheLanguageChord) {
  Recorded recorded;
  ScriptedServer server([&](Peer& peer) {
    accept_without_sign_in(peer, 8, 8);
    client_message(peer);
    client_message(peer);
    record_all(peer, recorded);
  });
  auto started = runtime.start(local(server));
  ASSERT_TRUE(started);
  auto handle = *started;
  handle->send_keyboard(0x700E1, true);                        // Shift
  // The typed character decides the symbol: 0x40 for @ is sent, not the digit of the physical key.
  handle->send_keyboard_typed(0x7001F, true, std::string("@"));  // 2, typed @
  handle->release_keys();
  handle->next_language();
  // The second row is the language chord: 0xFFEB goes down first and up last, so the space is
  // pressed and released while it is held.
  const std::vector<Bytes> expected = {key(0xFFE1, true),  key(0x40, true),   key(0xFFE1, false), key(0x40, false),
                                       key(0xFFEB, true),  key(0x20, true),   key(0x20, false),   key(0xFFEB, false)};
  const auto got = recorded.first(expected.size());
  // The release order of held keys is the translator's; compare as sets
  // for the first four.
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_EQ(std::vector<Bytes>(got.begin(), got.begin() + 2), std::vector<Bytes>(expected.begin(), expected.begin() + 2));
  // Both held keys must be released exactly once, in either order.
  EXPECT_TRUE(std::is_permutation(got.begin() + 2, got.begin() + 4, expected.begin() + 2));
  EXPECT_EQ(std::vector<Bytes>(got.begin() + 4, got.end()), std::vector<Bytes>(expected.begin() + 4, expected.end()));
  handle->stop();
}

// A clipboard in memory whose change count moves with every write.
class MemoryClipboard final : public ClipboardAccess {
 public:
  // The session polls the clipboard while the test body writes to it, hence the lock in each
  // method.
  std::int64_t change_count() override {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::optional<std::string> read_text() override {
    std::lock_guard lock(mutex_);
    return text_;
  }
  bool write_text(std::string_view text) override {
    std::lock_guard lock(mutex_);
    text_ = std::string(text);
    ++count_;
    return true;
  }
  std::optional<std::string> text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  // Text already there when the session starts must not be sent: the first message the clipboard
  // test records is its own later copy.
  std::optional<std::string> text_ = "there before";
  std::int64_t count_ = 1;
};

Bytes client_cut_text(ByteView text) {
  return cat({Bytes{6, 0, 0, 0}, be32(static_cast<std::uint32_t>(text.size())), Bytes(text.begin(), text.end())});
}

TEST_F(SessionTest, ClipboardBothWaysWithoutEchoes) {
  Recorded recorded;
  auto clipboard = std::make_shared<MemoryClipboard>();
  ScriptedServer server([&](Peer& peer) {
    accept_without_sign_in(peer, 8, 8);
    client_message(peer);
    client_message(peer);
    // Server clipboard text is Latin-1, so the single byte 0xE9 has to reach the clipboard as the
    // two UTF-8 bytes C3 A9.
    peer.send(cat({Bytes{3, 0, 0, 0}, be32(1), Bytes{0xE9}}));
    record_all(peer, recorded);
  });
  StartOptions options;
  options.clipboard = clipboard;
  auto started = runtime.start(local(server), options);
  ASSERT_TRUE(started);
  auto handle = *started;
  ASSERT_TRUE(eventually([&] { return clipboard->text() == "\xC3\xA9"; }));
  std::this_thread::sleep_for(3 * kClipboardPoll);  // polls that must not send it back
  clipboard->write_text("copied\r\nhere \xE2\x82\xAC");
  // Line ends are sent as a bare line feed, while the euro sign goes out as its UTF-8 bytes.
  ASSERT_EQ(recorded.first(1), std::vector<Bytes>{client_cut_text(as_bytes("copied\nhere \xE2\x82\xAC"))});
  // The change count moves although the text does not, so the count alone must not trigger a send.
  clipboard->write_text("copied\r\nhere \xE2\x82\xAC");  // the same text again
  std::this_thread::sleep_for(3 * kClipboardPoll);
  clipboard->write_text(std::string(2 * 1'048'576, 'x'));  // too long: nothing is sent
  std::this_thread::sleep_for(3 * kClipboardPoll);
  EXPECT_EQ(recorded.size(), 1u);
  // Shows that the link still works after the text that was too long, and that the skipped texts
  // were not merely delayed.
  clipboard->write_text("after");
  const auto got = recorded.first(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], client_cut_text(as_bytes("after")));
  EXPECT_FALSE(handle->shared()->end.ended());
  handle->stop();
}

TEST_F(SessionTest, MacServersHaveNoClipboardLink) {
  auto clipboard = std::make_shared<MemoryClipboard>();
  ScriptedServer server([&](Peer& peer) {
    accept_without_sign_in(peer, 8, 8);
    peer.wait_closed();
  });
  StartOptions options;
  options.clipboard = clipboard;
  auto params = local(server);
  params.is_mac = true;
  auto started = runtime.start(params, options);
  ASSERT_TRUE(started);
  // The link is absent although a clipboard was offered in the options.
  EXPECT_FALSE((*started)->shared()->clipboard);
  (*started)->stop();
}

TEST_F(SessionTest, HandshakeTimeOutAndCancel) {
  std::promise<void> release;
  auto released = release.get_future().share();
  // Accepts the connection but never speaks, so the client is stuck in its handshake until the
  // time limit.
  ScriptedServer stalled([&](Peer&) { released.wait_for(kWait); });
  StartOptions options;
  options.handshake_timeout = 300ms;
  EXPECT_EQ(runtime.start(local(stalled), options), std::unexpected(VncFailure::network));
  // Lets the script return; without it the join would last until the script's own wait ran out.
  release.set_value();
  stalled.join();

  std::promise<void> release_again;
  auto released_again = release_again.get_future().share();
  ScriptedServer silent([&](Peer&) { released_again.wait_for(kWait); });
  boost::asio::cancellation_signal cancel;
  // Started directly because the test needs a cancellation slot tied to the running start.
  auto future = boost::asio::co_spawn(runtime.io(), start_session(local(silent)),
                                      boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
  // Gives the start time to get into the handshake, so the cancel interrupts work under way.
  std::this_thread::sleep_for(200ms);
  // Signals are not thread-safe, so the emit is posted to the context the session runs on and not
  // made from the test's thread.
  boost::asio::post(runtime.io(), [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
  ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(future.get(), std::unexpected(VncFailure::cancelled));
  release_again.set_value();
}

TEST_F(SessionTest, ConnectFailuresMapToTheirValues) {
  EXPECT_EQ(runtime.start({"8.8.8.8", 5900, {}, {}, false}), std::unexpected(VncFailure::blocked_public));
  EXPECT_EQ(runtime.start({"255.255.255.255", 5900, {}, {}, false}), std::unexpected(VncFailure::blocked_not_a_host));
  // The .invalid top-level domain is reserved and never resolves.
  EXPECT_EQ(runtime.start({"no-such-host.invalid", 5900, {}, {}, false}), std::unexpected(VncFailure::name_not_found));
  // A port nobody listens on: a listener closed again.
  std::uint16_t port = 0;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor gone(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = gone.local_endpoint().port();
  }
  EXPECT_EQ(runtime.start({"127.0.0.1", port, {}, {}, false}), std::unexpected(VncFailure::could_not_connect));
}

TEST_F(SessionTest, SignInRefusedIsItsOwnFailure) {
  ScriptedServer server([&](Peer& peer) {
    peer.send("RFB 003.008\n");
    peer.recv(12);
    // Offers one security type, 2, which is VNC authentication with a password.
    peer.send(Bytes{1, 2});
    peer.recv(1);
    // The challenge is 16 bytes, and the client answers with as many, which the script reads and
    // ignores.
    peer.send(to_bytes("0123456789abcdef"));
    peer.recv(16);
    // A non-zero result means refusal; in this protocol version a reason follows, here with length
    // 5.
    peer.send(cat({be32(1), be32(5), to_bytes("nope!")}));
  });
  auto params = local(server);
  params.password = "wrong";
  EXPECT_EQ(runtime.start(params), std::unexpected(VncFailure::sign_in_refused));
}

TEST(CheckVncAddress, Table) {
  const std::pair<const char*, VncAddressCheck> cases[] = {
      {"  \t ", VncAddressCheck::empty},
      {"192.168.1.20", VncAddressCheck::allowed},
      {" 10.0.0.5\n", VncAddressCheck::allowed},
      {"100.100.1.1", VncAddressCheck::allowed_vpn},
      {"[fe80::1]", VncAddressCheck::allowed},
      {"my-mac.local", VncAddressCheck::name_to_resolve},
      {"8.8.8.8", VncAddressCheck::blocked_public},
      {"0.0.0.0", VncAddressCheck::blocked_not_a_host},
  };
  // Surrounding white space and the brackets of an IPv6 address are accepted, and a host name is
  // reported as still to be resolved rather than judged.
  for (const auto& [text, check] : cases) EXPECT_EQ(check_vnc_address(text), check) << text;
}

TEST(FirstPictureCount, ClipsAndCountsEachPixelOnce) {
  const auto start = std::chrono::steady_clock::now();
  FirstPicture first(130, 3, start);
  first.drawn({0, 0, 100, 2});
  // Clipped to columns 50 to 129 of rows 1 and 2, which is 160 pixels, 50 of them already drawn.
  // The total becomes 200 + 110 = 310 of 390.
  first.drawn({50, 1, 200, 5});  // clipped to the screen
  EXPECT_FALSE(first.complete());
  first.drawn({0, 2, 50, 1});
  // Only the last 30 pixels of row 0 are new: 310 + 50 + 30 = 390. Counting overlaps twice would
  // pass the total before this call.
  first.drawn({0, 0, 130, 1});
  EXPECT_TRUE(first.complete());
  first.update_completed();
  EXPECT_EQ(first.summary("complete", start + 42ms), "vnc first picture complete: 130x3 in 42 ms, 1 updates, 100% drawn");
  FirstPicture part(10, 10, start);
  part.drawn({0, 0, 10, 3});
  // 30 of 100 pixels are drawn, and the update count stays 0 because update_completed was never
  // called.
  EXPECT_EQ(part.summary("shown before complete", start + 5s),
            "vnc first picture shown before complete: 10x10 in 5000 ms, 0 updates, 30% drawn");
}

}  // namespace
}  // namespace nivor::bridge::api::vnc
