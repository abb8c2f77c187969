// The clipboard link of a joined session on a private X server: a copy here
// reaches the sharer once, the sharer's text lands here and is not sent
// back, and a text over the limit is not sent.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "join_fixture.h"
#include "nivor/host/x11.h"
#include "nivor/secure/streams.h"
#include "nivor/sync/select.h"
#include "nivor/test_services/xvfb.h"
#include "nivor/test_services/co_require.h"

namespace nivor::bridge::testing {
namespace {

namespace ps = protocol_share;

void copy_here(const std::string& display, const std::string& text) {
  test_services::run_on_display(display, {"xclip", "-selection", "clipboard", "-i"}, text);
}

std::string paste_here(const std::string& display) {
  return test_services::run_on_display(display, {"xclip", "-selection", "clipboard", "-o"});
}

// The sharer's next clipboard text, or "" after 20 s.
asio::awaitable<std::string> next_text(secure::ClipboardReader* reader) {
  auto reading = reader->recv();
  auto waiting = sleep_for(20s);
  auto first = co_await sync::select(std::move(reading), std::move(waiting));
  if (first.index() != 0 || !std::get<0>(first)) co_return std::string();
  co_return *std::get<0>(first);
}

asio::awaitable<void> clipboard_body(ScenarioSetup setup, join::JoinOptions options, std::string display) {
  copy_here(display, "on the clipboard before");
  auto starting = start_share(setup);
  auto share = co_await std::move(starting);
  CO_REQUIRE(share);
  auto handle = std::make_shared<JoinHandle::Ptr>();
  std::string link = share->link();
  auto granting = grant(std::move(link), handle, std::move(*share), true, setup, options);
  auto granted = co_await std::move(granting);
  CO_REQUIRE(granted.answer && *granted.answer && granted.session);
  EXPECT_TRUE((*handle)->clipboard_open());
  auto& core = granted.session->core();

  copy_here(display, "copied here");
  auto accepting = core.link.channels->next(secure::kClipboardKind);
  auto channel = co_await std::move(accepting);
  CO_REQUIRE(channel);
  secure::ClipboardReader reader = secure::clipboard_reader(std::move(*channel));
  auto first = next_text(&reader);
  EXPECT_EQ(co_await std::move(first), "copied here");
  // The same text copied again is not sent again.
  copy_here(display, "copied here");
  co_await sleep_for(500ms);

  // The sharer's text lands here.
  auto opening = core.link.connection->open(secure::kClipboardKind);
  auto sharer_channel = co_await std::move(opening);
  CO_REQUIRE(sharer_channel);
  secure::ClipboardWriter writer = secure::clipboard_writer(std::move(*sharer_channel));
  auto sending = writer.send("from the sharer");
  CO_REQUIRE(co_await std::move(sending));
  auto landed = eventually([display] { return paste_here(display) == "from the sharer"; });
  EXPECT_TRUE(co_await std::move(landed));
  co_await sleep_for(500ms);

  copy_here(display, std::string(services::kClipboardTextLimit + 1, 'x'));
  co_await sleep_for(500ms);
  copy_here(display, "last");
  // Neither the echo of the sharer's text, nor the repeat, nor the long text
  // came before it.
  auto next = next_text(&reader);
  EXPECT_EQ(co_await std::move(next), "last");

  auto direct = JoinHandle::send_clipboard_text(*handle, std::string(services::kClipboardTextLimit + 1, 'y'));
  EXPECT_EQ(co_await std::move(direct), ClipboardSent::too_long);
  auto stopping = JoinHandle::end(*handle, false);
  EXPECT_TRUE(co_await std::move(stopping));
}

class JoinClipboard : public JoinFixture {};

TEST_F(JoinClipboard, CopiesPassOnceAndAreNotEchoed) {
  test_services::Xvfb xvfb;
  const std::string display = xvfb.display();
  clipboard_ = [display]() -> std::shared_ptr<host::Clipboard> {
    auto opened = host::x11::open_clipboard(display);
    if (!opened) return nullptr;
    return std::shared_ptr<host::Clipboard>(std::move(*opened));
  };
  run(clipboard_body(setup(), options(), display));
}

}  // namespace
}  // namespace nivor::bridge::testing
