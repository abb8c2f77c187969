/*
 * Runs the X11 clipboard against an Xvfb server that the fixture holds for each test. The xclip
 * program plays the other side of a normal copy or paste, while SlowOwner plays a program that
 * answers late, from a thread and connection of its own. Changes of owner reach the board
 * asynchronously, so several tests poll with a bounded number of tries before they compare.
 */
#include <poll.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "nivor/host/x11.h"
#include "nivor/test_services/xvfb.h"

namespace nivor::host {
namespace {

using test_services::run_on_display;
using test_services::Xvfb;

// The letters repeat with period 26, so text with a piece lost or shifted is likely to differ in
// content too, which a run of one letter could show by its length alone.
std::string sized_text(std::size_t size) {
  std::string text(size, 'x');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// Another program owning the clipboard that answers its n-th request (from
// 0) after delay(n), with text(n), one request after the other.
class SlowOwner {
 public:
  SlowOwner(const std::string& display, std::function<std::chrono::milliseconds(int)> delay,
            std::function<std::string(int)> text)
      : delay_(std::move(delay)), text_(std::move(text)) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) throw std::runtime_error("no X server");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    clipboard_ = atom("CLIPBOARD");
    utf8_ = atom("UTF8_STRING");
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
    // The server handles a connection's requests in order, so once this reply is in, the window
    // owns the clipboard and a test may read at once. The reply itself is of no interest.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    // Started last, because serve() uses the connection and the atoms set above.
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowOwner() {
    // The order matters: serve() must see the flag and end before the connection it uses is
    // closed.
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }
  // Counts a request when it is taken up, before its delay, so a test can tell that a read is now
  // waiting.
  int requests() const { return requests_.load(); }

 private:
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                    nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
  }
  void serve() {
    while (!stop_) {
      xcb_generic_event_t* e = xcb_poll_for_event(c_);
      if (!e) {
        // The wait is limited to 50 ms so that stop_ is noticed even when no event arrives.
        pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
        ::poll(&fd, 1, 50);
        continue;
      }
      // The top bit only marks events sent by another client, so it is masked off before the type
      // is compared.
      if ((e->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
        const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(e);
        const int n = requests_++;
        const auto until = std::chrono::steady_clock::now() + delay_(n);
        // Sleeping in slices of 20 ms lets the destructor cut short even a delay of 30 seconds.
        // The answer is then still sent.
        while (!stop_ && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        // A property of XCB_NONE tells the requestor that the conversion was refused. It stays so
        // for any target but UTF8_STRING.
        notify.property = XCB_NONE;
        if (request.target == utf8_) {
          const std::string text = text_(n);
          // The text must be in the property before the notify event goes out, since the requestor
          // reads it on that event.
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, utf8_, 8,
                              static_cast<std::uint32_t>(text.size()), text.data());
          notify.property = request.property;
        }
        xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        xcb_flush(c_);
      }
      std::free(e);
    }
  }

  std::function<std::chrono::milliseconds(int)> delay_;
  std::function<std::string(int)> text_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = 0, utf8_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

class ClipboardX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = x11::open_clipboard(x.display());
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    board = std::move(*opened);
  }
  std::string xclip_out() { return run_on_display(x.display(), {"xclip", "-o", "-selection", "clipboard"}); }
  void xclip_in(const std::string& text) {
    run_on_display(x.display(), {"xclip", "-i", "-selection", "clipboard"}, text);
  }

  // Declared before the board, so the board is destroyed first, while its server still runs.
  Xvfb x;
  std::unique_ptr<Clipboard> board;
};

TEST_F(ClipboardX11, OurTextReachesOtherProgramsAndOurWriteIsCountedOnce) {
  const std::int64_t before = board->change_count();
  ASSERT_TRUE(board->write_text("grüße 😀"));
  const std::int64_t after = board->change_count();
  EXPECT_EQ(after, before + 1);
  EXPECT_EQ(xclip_out(), "grüße 😀");
  EXPECT_EQ(board->read_text(), "grüße 😀");
  EXPECT_EQ(board->change_count(), after);  // being read changes nothing

  ASSERT_TRUE(board->write_text(""));
  // Empty text is a value of its own: the read gives an empty string, not nullopt.
  EXPECT_EQ(board->read_text(), "");
}

TEST_F(ClipboardX11, AnOutsideCopyRaisesTheCountAndIsRead) {
  const std::int64_t before = board->change_count();
  xclip_in("from outside");
  // Waits up to 5 seconds (500 times 10 ms) for the board to hear of the new owner.
  for (int i = 0; i < 500 && board->change_count() == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(board->change_count(), before);
  EXPECT_EQ(board->read_text(), "from outside");
}

TEST_F(ClipboardX11, OneMebibyteGoesBothWaysAndMoreIsRefused) {
  const std::string big = sized_text(x11::kClipboardLimit);
  xclip_in(big);
  std::optional<std::string> read;
  for (int i = 0; i < 100 && read != big; ++i) {
    read = board->read_text();
    if (read != big) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Compared with == inside EXPECT_TRUE so that a failure does not print two texts of the full
  // limit.
  EXPECT_TRUE(read == big);

  ASSERT_TRUE(board->write_text(big));
  EXPECT_TRUE(xclip_out() == big);

  // Between two of ours the text goes in pieces (INCR) both ways.
  auto other = x11::open_clipboard(x.display());
  ASSERT_TRUE(other.has_value());
  // Three bytes shorter than the text before it, so a board still giving the old text would fail
  // the comparison.
  const std::string pieces = sized_text(x11::kClipboardLimit - 3);
  ASSERT_TRUE((*other)->write_text(pieces));
  EXPECT_TRUE(board->read_text() == pieces);

  xclip_in(sized_text(x11::kClipboardLimit + 1));
  // Gives the board time to learn of the new owner. One byte over the limit is then refused both
  // ways: the read gives nullopt and the write false.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(board->read_text().has_value());
  EXPECT_FALSE(board->write_text(sized_text(x11::kClipboardLimit + 1)));
}

TEST_F(ClipboardX11, ALateAnswerIsNotTakenForTheNextRequest) {
  // The first request is answered after the read gave up, during the next
  // read, whose own answer comes a second later.
  const auto late = x11::kClipboardTimeout + std::chrono::seconds(1);
  SlowOwner owner(
      x.display(), [&](int n) { return n == 0 ? late : std::chrono::milliseconds(1000); },
      [](int n) { return n == 0 ? "stale" : "fresh"; });
  // Counted from the end of this read, the stale answer comes after about one second and the fresh
  // one about a second later, as the owner serves one request at a time. The second read must pass
  // over the first answer and keep waiting.
  EXPECT_FALSE(board->read_text().has_value());
  EXPECT_EQ(board->read_text(), "fresh");
}

TEST_F(ClipboardX11, AStuckReadHoldsUpNoWrite) {
  SlowOwner owner(
      x.display(), [](int) { return std::chrono::seconds(30); }, [](int) { return "never"; });
  // Starts with a value, so finding it empty at the end proves that the read came back with
  // nothing.
  std::optional<std::string> stuck{"unread"};
  std::thread reading([&] { stuck = board->read_text(); });
  // The write is timed only once the owner holds the request; otherwise it might run before the
  // read had begun to wait.
  for (int i = 0; i < 500 && owner.requests() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(owner.requests(), 1);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(board->write_text("ours"));
  // Far below the read's own limit, which the write used to wait out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, x11::kClipboardTimeout / 2);
  EXPECT_EQ(board->read_text(), "ours");
  // The other thread writes stuck, so it must have ended before the value is looked at.
  reading.join();
  EXPECT_FALSE(stuck.has_value());
}

}  // namespace
}  // namespace nivor::host
