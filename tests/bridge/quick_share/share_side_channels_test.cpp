// The side channels of a running share over an in-memory media path: the
// clipboard switch, update offers and the viewer's update orders through the
// handle, and the announcers of the screen and its displays.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nivor/bridge/api/quick_share/running_share.h"
#include "nivor/secure/streams.h"
#include "nivor/sync/task_set.h"
#include "session_fixture.h"
#include "share_fixture.h"

namespace nivor::bridge::testing {
namespace {

namespace ps = protocol_share;
using session::ControlLink;
using session::ControlLinkPtr;

// The session's control stream: the sharer's writer, and every message the
// viewer reads, in order.
struct ControlPair {
  session::testing::Connected connected;
  ControlLinkPtr sharer;
  std::shared_ptr<std::vector<ps::ControlBody>> seen = std::make_shared<std::vector<ps::ControlBody>>();
};

asio::awaitable<void> read_all(secure::ControlReader reader, std::shared_ptr<std::vector<ps::ControlBody>> seen) {
  for (;;) {
    auto receiving = reader.recv();
    auto body = co_await std::move(receiving);
    if (!body) co_return;
    seen->push_back(std::move(*body));
  }
}

asio::awaitable<bool> open_control(ControlPair* pair, sync::TaskSet* tasks) {
  auto opening = pair->connected.viewer->open(secure::kControlKind);
  auto opened = co_await std::move(opening);
  auto accepting = pair->connected.sharer->accept();
  auto accepted = co_await std::move(accepting);
  if (!opened || !accepted) co_return false;
  auto [viewer_reader, viewer_writer] = secure::control_stream(std::move(*opened));
  auto [sharer_reader, sharer_writer] = secure::control_stream(std::move(*accepted));
  pair->sharer = std::make_shared<ControlLink>(std::move(sharer_writer));
  tasks->spawn(read_all(std::move(viewer_reader), pair->seen), "viewer control");
  co_return true;
}

template <class M>
std::vector<M> seen_of(const ControlPair& pair) {
  std::vector<M> out;
  for (const auto& body : *pair.seen) {
    if (const auto* m = std::get_if<M>(&body)) out.push_back(*m);
  }
  return out;
}

std::vector<bool> clipboard_changes(const ControlPair& pair) {
  std::vector<bool> out;
  for (const auto& m : seen_of<ps::ClipboardChanged>(pair)) out.push_back(m.enabled);
  return out;
}

std::vector<std::string> offers(const ControlPair& pair) {
  std::vector<std::string> out;
  for (const auto& m : seen_of<ps::UpdateOffered>(pair)) out.push_back(m.version);
  return out;
}

class SideChannelsTest : public ShareFixture {
 protected:
  SideChannelsTest() : tasks_(io_.get_executor()) {
    pair_.connected = session::testing::connect(io_);
    if (!run(open_control(&pair_, &tasks_))) {
      ADD_FAILURE() << "no control stream";
      std::abort();
    }
  }
  ~SideChannelsTest() override {
    tasks_.cancel_all();
    settle();
  }

  ControlPair pair_;
  sync::TaskSet tasks_;
};

ps::UpdateNow order(std::string version) {
  ps::UpdateNow now;
  now.version = std::move(version);
  return now;
}

TEST_F(SideChannelsTest, ClipboardAndUpdatesThroughTheHandle) {
  auto h = start();
  // Before approval: neutral answers where there are some, Unexpected else.
  EXPECT_EQ(run(ShareHandle::set_clipboard(h, true)), false);
  EXPECT_EQ(run(ShareHandle::next_clipboard_text(h)), std::nullopt);
  EXPECT_EQ(run(ShareHandle::offer_update(h, "1.0.5")), std::unexpected(ShareFailure::unexpected));
  EXPECT_EQ(run(ShareHandle::next_update_order(h)), std::unexpected(ShareFailure::unexpected));

  const session::clipboard::ClipboardGate gate(true, true, true);
  auto orders = std::make_shared<session::update_offer::UpdateOrders>();
  ShareHandle::SideChannels side{gate, std::nullopt, orders, std::nullopt, nullptr,
                                 ClipboardSwitch(pair_.sharer, gate), UpdateAnnouncer(pair_.sharer, 6)};
  ASSERT_TRUE(h->set_side_channels(std::move(side)));

  // Every call sends the state, changed or not.
  EXPECT_EQ(run(ShareHandle::set_clipboard(h, false)), false);
  EXPECT_FALSE(h->clipboard_open());
  EXPECT_TRUE(h->clipboard_possible());
  EXPECT_EQ(run(ShareHandle::set_clipboard(h, true)), true);
  EXPECT_EQ(run(ShareHandle::set_clipboard(h, true)), true);
  EXPECT_TRUE(h->clipboard_open());
  settle();
  EXPECT_EQ(clipboard_changes(pair_), (std::vector<bool>{false, true, true}));

  // Each change of the offer is sent once.
  EXPECT_TRUE(run(ShareHandle::offer_update(h, "1.0.5")).has_value());
  EXPECT_TRUE(run(ShareHandle::offer_update(h, "1.0.5")).has_value());
  settle();
  EXPECT_EQ(offers(pair_), (std::vector<std::string>{"1.0.5"}));

  // An order for another version than the one on offer is dropped.
  orders->ask(order("1.0.4"));
  auto next = spawn(ShareHandle::next_update_order(h));
  settle();
  EXPECT_FALSE(next->has_value());
  orders->ask(order("1.0.5"));
  ASSERT_TRUE(run_until([&] { return next->has_value(); }));
  EXPECT_EQ(**next, "1.0.5");

  // The newest order before anyone asks wins; the next wait waits.
  EXPECT_TRUE(run(ShareHandle::offer_update(h, "1.0.6")).has_value());
  orders->ask(order("1.0.5"));
  orders->ask(order("1.0.6"));
  EXPECT_EQ(run(ShareHandle::next_update_order(h)), "1.0.6");
  auto after = spawn(ShareHandle::next_update_order(h));
  settle();
  EXPECT_FALSE(after->has_value());

  // Withdrawing the offer is sent too; an order for the withdrawn version
  // goes nowhere.
  EXPECT_TRUE(run(ShareHandle::offer_update(h, "")).has_value());
  orders->ask(order("1.0.6"));
  settle();
  EXPECT_FALSE(after->has_value());
  EXPECT_EQ(offers(pair_), (std::vector<std::string>{"1.0.5", "1.0.6", ""}));

  // The end of the share cancels the wait and every later one, a pending
  // order too.
  orders->ask(order("1.0.6"));
  h->stop_side_channels();
  ASSERT_TRUE(run_until([&] { return after->has_value(); }));
  EXPECT_EQ(**after, std::unexpected(ShareFailure::cancelled));
  EXPECT_EQ(run(ShareHandle::next_update_order(h)), std::unexpected(ShareFailure::cancelled));
}

TEST_F(SideChannelsTest, WithoutPermissionOrSupportNothingIsSent) {
  struct Case {
    session::clipboard::ClipboardGate gate;
    std::uint32_t viewer_minor;
  };
  // View only; a viewer without clipboard; neither. Below minor 6, no offers.
  for (const Case& c : {Case{{false, true, true}, 5}, Case{{true, false, true}, 1}, Case{{false, false, false}, 0}}) {
    const ClipboardSwitch clipboard(pair_.sharer, c.gate);
    EXPECT_FALSE(clipboard.possible());
    const bool before = c.gate.switch_cell()->load();
    auto set = run(clipboard.set(!before));
    ASSERT_TRUE(set.has_value());
    EXPECT_FALSE(*set);
    EXPECT_EQ(c.gate.switch_cell()->load(), before);  // untouched
    const UpdateAnnouncer updates(pair_.sharer, c.viewer_minor);
    EXPECT_TRUE(run(updates.announce("1.0.5")).has_value());
  }
  settle();
  EXPECT_TRUE(pair_.seen->empty());
}

TEST_F(SideChannelsTest, ScreenAndDisplaysAreAnnouncedOncePerChange) {
  using session::displays::DisplayList;
  const std::vector<host::DisplayInfo> two{{1, 1920, 1080}, {2, 1280, 1024}};

  // One display: the list is empty and every report equals what Welcome said.
  auto [one_sender, one_receiver] = sync::mpsc<std::uint32_t>::unbounded();
  tasks_.spawn(announce_displays(std::move(one_receiver), DisplayAnnouncer(pair_.sharer, DisplayList{}),
                                 [] { return std::vector<host::DisplayInfo>{}; }),
               "one display");
  ASSERT_TRUE(one_sender.try_send(7).has_value());
  ASSERT_TRUE(one_sender.try_send(8).has_value());

  // Two displays, the first shown at the start.
  auto [shown_sender, shown_receiver] = sync::mpsc<std::uint32_t>::unbounded();
  tasks_.spawn(announce_displays(std::move(shown_receiver), DisplayAnnouncer(pair_.sharer, display_list(two, 1)),
                                 [two] { return two; }),
               "two displays");
  for (const std::uint32_t id : {1u, 2u, 2u}) ASSERT_TRUE(shown_sender.try_send(id).has_value());

  auto [hidden_sender, hidden_receiver] = sync::mpsc<bool>::unbounded();
  tasks_.spawn(announce_screen_hidden(std::move(hidden_receiver), ScreenHiddenAnnouncer(pair_.sharer)), "hidden");
  for (const bool hidden : {false, true, true, false}) ASSERT_TRUE(hidden_sender.try_send(hidden).has_value());
  ASSERT_TRUE(run_until([&] { return pair_.seen->size() >= 3; }));
  settle();

  const auto changed = seen_of<ps::DisplayChanged>(pair_);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].shown_display, 2u);
  ASSERT_EQ(changed[0].displays.size(), 2u);
  EXPECT_EQ(changed[0].displays[1].width, 1280u);
  std::vector<bool> hidden;
  for (const auto& m : seen_of<ps::ScreenHidden>(pair_)) hidden.push_back(m.hidden);
  EXPECT_EQ(hidden, (std::vector<bool>{true, false}));

  // Closed channels (the picture pipe went) end the announcers.
  { auto dropped = std::move(one_sender); }
  { auto dropped = std::move(shown_sender); }
  { auto dropped = std::move(hidden_sender); }
  EXPECT_TRUE(run_until([] { return share_tasks_running() == 0; }));
}

}  // namespace
}  // namespace nivor::bridge::testing
