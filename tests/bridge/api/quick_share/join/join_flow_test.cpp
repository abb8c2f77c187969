// The joining side against the local services, with the sharing side driven
// through the engine: the ways in (code, link, own device), the grants and
// refusals, input from viewer to the sharer's injector, the ends of a
// session, and copies of the picture.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "join_fixture.h"
#include "nivor/bridge/api/own_device.h"
#include "nivor/bridge/video.h"
#include "nivor/protocol_rendezvous/own_device.h"
#include "nivor/secure/streams.h"
#include "nivor/session/own_device.h"
#include "nivor/session/viewer_flow.h"
#include "nivor/sync/select.h"
#include "nivor/test_services/co_require.h"

namespace nivor::bridge::testing {
namespace {

namespace ps = protocol_share;
namespace pr = protocol_rendezvous;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<JoinAnswer> join_text(ScenarioSetup setup, std::string text, join::JoinOptions options) {
  auto starting = JoinHandle::start(setup.url, "tok", "linux", "1.0.0", std::move(text), std::move(options));
  co_return co_await std::move(starting);
}

asio::awaitable<flow::EndReason> sharer_end(flow::SharerSession* session) {
  auto waiting = session->wait_for_end();
  co_return co_await std::move(waiting);
}

class JoinFlow : public JoinFixture {};

// ---- Input ------------------------------------------------------------------

asio::awaitable<void> control_body(ScenarioSetup setup, join::JoinOptions options, std::shared_ptr<Recorder> rec) {
  auto joining = join_by_link(setup, options, true);
  auto joined = co_await std::move(joining);
  CO_REQUIRE(joined);
  CO_REQUIRE(joined->control);
  auto& core = joined->sharer->core();
  auto delivery = services::InputDelivery::start(co_await asio::this_coro::executor, core.link.channels, true,
                                                 recording(rec));
  auto& out = joined->handle->outbox();
  out.send_mouse_move(0.5f, 0.5f);
  out.send_mouse_button(ps::MouseButtonKind::Left, true, 0.25f, 0.75f);
  out.send_mouse_button(ps::MouseButtonKind::Right, false, 0.25f, 0.75f);
  out.send_touch(ps::TouchAction::Down, 0.1f, 0.2f);
  out.send_touch(ps::TouchAction::Move, 0.3f, 0.4f);
  out.send_touch(ps::TouchAction::Cancel, 0.3f, 0.4f);
  out.send_wheel(-120, 0);
  out.send_mouse_move(1.5f, 0.5f);        // outside the display: dropped by the sharer
  out.send_wheel(20000, 0);               // too large: dropped
  out.send_text("line\nbreak");           // a control character: dropped
  out.send_key(ps::GlobalActionKey::Home);  // nothing on this platform
  out.send_keyboard(0x70004, true);
  out.send_keyboard(0x70004, false);
  out.send_keyboard(0x70005, true);
  out.send_text("a\xF0\x9F\x98\x80");     // a character outside the basic plane: two units
  out.send_key(ps::GlobalActionKey::NextInputLanguage);
  out.send_key(ps::GlobalActionKey::CtrlAltDel);
  // Losing focus lets go of the key still down.
  out.release_keys();

  const std::vector<std::string> expected = {
      "move 0.50 0.50",       "button 0 down 0.25 0.75", "button 1 up 0.25 0.75", "button 0 down 0.10 0.20",
      "move 0.30 0.40",       "button 0 up 0.30 0.40",   "wheel -120 0",          "key 0x70004 down",
      "key 0x70004 up",       "key 0x70005 down",        "text 0x61",             "text 0xd83d",
      "text 0xde00",          "next language",           "ctrl-alt-del",          "key 0x70005 up",
  };
  auto waiting = eventually([rec, n = expected.size()] { return rec->size() >= n; });
  EXPECT_TRUE(co_await std::move(waiting));
  co_await sleep_for(200ms);  // nothing more comes
  EXPECT_EQ(rec->copy(), expected);

  auto stopping = JoinHandle::end(joined->handle, false);
  EXPECT_TRUE(co_await std::move(stopping));
  // After the end, input is dropped without a report.
  out.send_mouse_move(0.5f, 0.5f);
  delivery->stop();
}

TEST_F(JoinFlow, ControlGrantDeliversEveryKindOfInputInOrder) {
  auto rec = std::make_shared<Recorder>();
  run(control_body(setup(), options(), rec));
}

struct ViewerRun {
  JoinHandle::Ptr handle;
  std::optional<JoinHandle::Answer<bool>> answer;
};

asio::awaitable<ViewerRun> viewer_by_code(ScenarioSetup setup, join::JoinOptions options,
                                          std::shared_ptr<std::string> code) {
  auto waiting = eventually([code] { return !code->empty(); });
  if (!co_await std::move(waiting)) co_return ViewerRun{};
  // Typed with spaces between the digit groups.
  std::string typed;
  for (std::size_t i = 0; i < code->size(); ++i) {
    if (i > 0 && i % 3 == 0) typed.push_back(' ');
    typed.push_back((*code)[i]);
  }
  auto joining = join_text(setup, typed, options);
  auto handle = co_await std::move(joining);
  if (!handle) co_return ViewerRun{};
  auto asking = JoinHandle::request(*handle, viewer_info(), std::nullopt);
  auto answer = co_await std::move(asking);
  co_return ViewerRun{*handle, answer};
}

asio::awaitable<void> view_only_body(ScenarioSetup setup, join::JoinOptions options, std::shared_ptr<Recorder> rec) {
  auto starting = start_share(setup);
  auto share = co_await std::move(starting);
  CO_REQUIRE(share);
  auto code = std::make_shared<std::string>();
  auto both = share_by_code(std::move(*share), code, false, setup) && viewer_by_code(setup, options, code);
  auto [sharer, viewer] = co_await std::move(both);
  CO_REQUIRE(sharer);
  CO_REQUIRE(viewer.answer && *viewer.answer);
  EXPECT_FALSE(**viewer.answer);
  auto delivery = services::InputDelivery::start(co_await asio::this_coro::executor, sharer->core().link.channels,
                                                 false, recording(rec));
  auto& out = viewer.handle->outbox();
  out.send_mouse_move(0.5f, 0.5f);
  out.send_keyboard(0x70004, true);
  out.send_text("typed");
  co_await sleep_for(1s);
  EXPECT_EQ(rec->size(), 0u);
  EXPECT_EQ(rec->made, 0);
  // The handle stays waiting for nothing: a second request leaves the
  // session alone.
  auto again = JoinHandle::request(viewer.handle, viewer_info(), std::nullopt);
  EXPECT_EQ(co_await std::move(again), std::unexpected(ShareFailure::unexpected));
  auto stopping = JoinHandle::end(viewer.handle, false);
  EXPECT_TRUE(co_await std::move(stopping));
  delivery->stop();
}

TEST_F(JoinFlow, CodeTypedWithSpacesGrantedViewOnlySendsNoInput) {
  auto rec = std::make_shared<Recorder>();
  run(view_only_body(setup(), options(), rec));
}

// A modified viewer that opens the input channel although it may only watch.
asio::awaitable<void> hostile_body(ScenarioSetup setup, std::shared_ptr<Recorder> rec) {
  auto starting = start_share(setup);
  auto share = co_await std::move(starting);
  CO_REQUIRE(share);
  const std::string link = share->link();

  auto viewer = [](ScenarioSetup setup, std::string link) -> asio::awaitable<std::optional<flow::ViewerSession>> {
    const auto setting = session::testing::connect_setting(setup);
    auto connecting = transport::Signal::connect(setting.url, setting.identity, setting.options);
    auto signal = co_await std::move(connecting);
    if (!signal) co_return std::nullopt;
    auto target = flow::JoinTarget::parse(link);
    auto joining = flow::PendingJoin::join(std::move(*signal), std::move(*target), setup.bounds);
    auto joined = co_await std::move(joining);
    if (!joined) co_return std::nullopt;
    auto asking = flow::PendingJoin::request_access_with(std::move(*joined), sharer_details("Linux"), std::nullopt,
                                                         session::testing::media_options(setup));
    auto granted = co_await std::move(asking);
    if (!granted) co_return std::nullopt;
    co_return std::move(*granted);
  };
  auto approving = [](flow::QuickShare share, ScenarioSetup setup) -> asio::awaitable<std::optional<flow::SharerSession>> {
    auto waiting = next_request(&share);
    auto request = co_await std::move(waiting);
    if (!request) co_return std::nullopt;
    auto approve = flow::QuickShare::approve(std::move(share), std::move(*request), false, true,
                                             session::testing::media_options(setup));
    auto approved = co_await std::move(approve);
    if (!approved) co_return std::nullopt;
    co_return std::move(*approved);
  };
  auto both = viewer(setup, link) && approving(std::move(*share), setup);
  auto [viewing, sharer] = co_await std::move(both);
  CO_REQUIRE(viewing && sharer);
  CO_REQUIRE(!viewing->control_granted());
  auto delivery = services::InputDelivery::start(co_await asio::this_coro::executor, sharer->core().link.channels,
                                                 false, recording(rec));
  auto opening = viewing->core().link.connection->open(secure::kInputKind);
  auto channel = co_await std::move(opening);
  CO_REQUIRE(channel);
  auto [unused, writer] = secure::input_stream(std::move(*channel));
  for (int i = 0; i < 20; ++i) {
    ps::InputMessage message;
    ps::Key key;
    key.usb_hid = 0x70004;
    key.down = (i % 2) == 0;
    message.body = key;
    auto sending = writer.send(message);
    EXPECT_TRUE(co_await std::move(sending));
  }
  co_await sleep_for(1s);
  EXPECT_EQ(rec->size(), 0u);
  EXPECT_EQ(rec->made, 0);
  delivery->stop();
}

TEST_F(JoinFlow, SharerInjectsNothingFromAViewerWithoutControl) {
  auto rec = std::make_shared<Recorder>();
  run(hostile_body(setup(), rec));
}

// ---- Own device, unattended entry, refusals --------------------------------

// The asked device as the product runs it: its watch reports the ask, and it
// shares for the ask on a connection of its own, paired by the secret of the
// two device keys, then grants the asker control. Before that a device of
// another account names the same ask: its share must not answer the ask.
struct AskedDevice {
  std::optional<flow::SharerSession> session;
  std::string from_device;
  std::string share_id;
  std::string stranger_share_id;
};

asio::awaitable<AskedDevice> asked_device(ScenarioSetup setup, Bytes own_private, Bytes asker_public,
                                          std::shared_ptr<bool> watching) {
  AskedDevice out;
  auto setting = session::testing::connect_setting(setup);
  setting.identity.access_token = "tok-b";
  auto starting = OwnWatch::start(setting.url, setting.identity, true, setting.options);
  auto watch = co_await std::move(starting);
  if (!watch) {
    ADD_FAILURE() << "watch: " << static_cast<int>(watch.error());
    co_return out;
  }
  std::optional<std::string> ask_id;
  while (!ask_id) {
    auto next = OwnWatch::next_event(*watch);
    auto event = co_await std::move(next);
    if (!event) {
      ADD_FAILURE() << "watch event: " << static_cast<int>(event.error());
      co_return out;
    }
    if (event->ask_id) {
      ask_id = event->ask_id;
      out.from_device = event->from_device_id.value_or("");
    } else if (event->online) {
      *watching = true;
    }
  }

  auto stranger_keys = session::own_device::OwnPairing::create(Bytes(32, 7), asker_public);
  if (!stranger_keys) co_return out;
  auto stranger_starting = start_share(setup, flow::OwnAsk{*ask_id, std::move(*stranger_keys)}, "tok-x");
  auto stranger = co_await std::move(stranger_starting);
  if (!stranger) {
    ADD_FAILURE() << "stranger's share: " << stranger.error().text();
    co_return out;
  }
  out.stranger_share_id = stranger->share_id();

  auto keys = session::own_device::OwnPairing::create(own_private, asker_public);
  if (!keys) co_return out;
  auto sharing = start_share(setup, flow::OwnAsk{*ask_id, std::move(*keys)}, "tok-b");
  auto share = co_await std::move(sharing);
  if (!share) {
    ADD_FAILURE() << "share for the ask: " << share.error().text();
    co_return out;
  }
  out.share_id = share->share_id();
  auto approving = approve(std::move(*share), true, setup);
  if (auto session = co_await std::move(approving)) out.session.emplace(std::move(*session));
  auto closing = OwnWatch::close(*watch);
  co_await std::move(closing);
  co_return out;
}

asio::awaitable<JoinAnswer> own_viewer(ScenarioSetup setup, join::JoinOptions options, Bytes own_key,
                                       Bytes sharer_public, std::shared_ptr<bool> watching) {
  // Only a device that watches can be asked.
  auto registered = eventually([watching] { return *watching; });
  if (!co_await std::move(registered)) co_return std::unexpected(ShareFailure::unexpected);
  auto starting = JoinHandle::start_own_device(setup.url, "tok-a", "linux", "1.0.0", "dev-b", own_key,
                                               sharer_public, options);
  co_return co_await std::move(starting);
}

asio::awaitable<JoinHandle::Answer<bool>> own_viewer_asks(ScenarioSetup setup, join::JoinOptions options,
                                                          Bytes own_key, Bytes sharer_public,
                                                          std::shared_ptr<bool> watching,
                                                          std::shared_ptr<JoinHandle::Ptr> handle) {
  auto joining = own_viewer(setup, std::move(options), std::move(own_key), std::move(sharer_public), watching);
  auto joined = co_await std::move(joining);
  if (!joined) co_return std::unexpected(joined.error());
  *handle = *joined;
  auto asking = JoinHandle::request(*joined, viewer_info(), std::nullopt);
  co_return co_await std::move(asking);
}

asio::awaitable<void> own_device_body(ScenarioSetup setup, join::JoinOptions options,
                                      const local_services::RendezvousService* service) {
  auto a = session::own_device::new_device_key();
  auto b = session::own_device::new_device_key();
  CO_REQUIRE(a && b);
  const Bytes a_private(a->first.begin(), a->first.end());
  const Bytes a_public(a->second.begin(), a->second.end());
  const Bytes b_private(b->first.begin(), b->first.end());
  const Bytes b_public(b->second.begin(), b->second.end());

  // A key of the wrong length makes no connection.
  const auto connections = service->connections();
  auto bad = own_viewer(setup, options, a_private, Bytes(b_public.begin(), b_public.end() - 1),
                        std::make_shared<bool>(true));
  EXPECT_EQ(co_await std::move(bad), std::unexpected(ShareFailure::unexpected));
  EXPECT_EQ(service->connections(), connections);

  auto watching = std::make_shared<bool>(false);
  auto handle = std::make_shared<JoinHandle::Ptr>();
  auto both = own_viewer_asks(setup, options, a_private, b_public, watching, handle) &&
              asked_device(setup, b_private, a_public, watching);
  auto [answer, asked] = co_await std::move(both);
  CO_REQUIRE(asked.session);
  EXPECT_EQ(answer, JoinHandle::Answer<bool>(true));
  EXPECT_EQ(asked.from_device, "dev-a");
  std::vector<std::string> asks, joined;
  for (const auto& r : service->received()) {
    if (auto* ask = std::get_if<pr::AskOwnDevice>(&r.envelope.body)) asks.push_back(ask->device_id);
    if (auto* link = std::get_if<pr::JoinByLink>(&r.envelope.body)) joined.push_back(link->session_id);
  }
  EXPECT_EQ(asks, std::vector<std::string>{"dev-b"});
  // The viewer joined the asked device's share, not the stranger's.
  EXPECT_NE(asked.share_id, asked.stranger_share_id);
  EXPECT_EQ(joined, std::vector<std::string>{asked.share_id});

  // The session runs: both sides on one media path.
  CO_REQUIRE(*handle);
  EXPECT_EQ((*handle)->sharer().typed_name, "Sharer");
  EXPECT_EQ((*handle)->video_stats().path, api::connection_path_from(asked.session->path()));
  EXPECT_NE((*handle)->video_stats().path, ConnectionPath::unknown);
  auto waiting = sharer_end(&*asked.session);
  auto stopping = JoinHandle::end(*handle, false);
  auto ends = std::move(waiting) && std::move(stopping);
  auto [reason, stopped] = co_await std::move(ends);
  EXPECT_EQ(reason, flow::EndReason::NoReason);
  EXPECT_TRUE(stopped);
}

TEST_F(JoinFlow, OwnDeviceAskedThroughItsWatchSharesPairsAndGrants) {
  service_->config().own_devices = {
      {"tok-a", {"acct-1", "dev-a"}}, {"tok-b", {"acct-1", "dev-b"}}, {"tok-x", {"acct-2", "dev-x"}}};
  run(own_device_body(setup(), options(), &*service_));
}

asio::awaitable<std::optional<flow::IncomingRequest>> refuse_locked(flow::QuickShare* share) {
  auto waiting = next_request(share);
  auto request = co_await std::move(waiting);
  if (!request) co_return std::nullopt;
  ps::Reject reject;
  reject.reason = ps::RejectReason::Locked;
  reject.locked_seconds = 300;
  auto sent = share->signal().send_sealed(*request->session, request->join_id, ps::ControlMessage(reject));
  EXPECT_TRUE(sent);
  EXPECT_TRUE(share->refuse(request->join_id, request->route));
  co_return std::move(*request);
}

asio::awaitable<void> locked_body(ScenarioSetup setup, join::JoinOptions options) {
  auto starting = start_share(setup);
  auto share = co_await std::move(starting);
  CO_REQUIRE(share);
  auto handle = std::make_shared<JoinHandle::Ptr>();
  std::string link = share->link();
  auto both = join_and_ask(setup, link, options, handle) && refuse_locked(&*share);
  auto [answer, request] = co_await std::move(both);
  CO_REQUIRE(request);
  EXPECT_EQ(answer, std::unexpected(ShareFailure::locked));
  EXPECT_EQ((*handle)->locked_seconds(), 300u);
  // Asked once: a second request changes nothing.
  auto again = JoinHandle::request(*handle, viewer_info(), std::nullopt);
  EXPECT_EQ(co_await std::move(again), std::unexpected(ShareFailure::unexpected));
  EXPECT_EQ((*handle)->locked_seconds(), 300u);
}

TEST_F(JoinFlow, LockedRefusalSetsTheLockedSeconds) { run(locked_body(setup(), options())); }

asio::awaitable<JoinHandle::Answer<bool>> unattended(JoinHandle::Ptr handle) {
  auto asking = JoinHandle::request_unattended(handle, viewer_info(), "ticket-1", "correct horse");
  co_return co_await std::move(asking);
}

asio::awaitable<JoinHandle::Answer<void>> stop_when_asked(std::shared_ptr<JoinHandle::Ptr> handle,
                                                          std::shared_ptr<bool> asked) {
  auto waiting = eventually([handle, asked] { return *handle && *asked; });
  if (!co_await std::move(waiting)) co_return std::unexpected(ShareFailure::unexpected);
  // The sharer holds the request and does not answer.
  co_await sleep_for(300ms);
  auto ending = JoinHandle::end(*handle, false);
  co_return co_await std::move(ending);
}

asio::awaitable<bool> hold_request(flow::QuickShare* share, std::shared_ptr<bool> asked) {
  auto waiting = next_request(share);
  auto request = co_await std::move(waiting);
  *asked = request.has_value();
  co_return request.has_value();
}

asio::awaitable<void> cancel_body(ScenarioSetup setup, join::JoinOptions options) {
  auto starting = start_share(setup);
  auto share = co_await std::move(starting);
  CO_REQUIRE(share);
  // A password never goes to a share reached by a link.
  auto joining = join_text(setup, share->link(), options);
  auto paired = hold_request(&*share, std::make_shared<bool>());
  auto first = co_await sync::select(std::move(joining), std::move(paired));
  CO_REQUIRE(first.index() == 0 && std::get<0>(first));
  auto password = unattended(*std::get<0>(first));
  EXPECT_EQ(co_await std::move(password), std::unexpected(ShareFailure::unexpected));
  auto dropping = JoinHandle::end(*std::get<0>(first), false);
  EXPECT_TRUE(co_await std::move(dropping));

  auto restart = start_share(setup);
  auto again_share = co_await std::move(restart);
  CO_REQUIRE(again_share);
  auto handle = std::make_shared<JoinHandle::Ptr>();
  auto asked = std::make_shared<bool>(false);
  std::string link = again_share->link();
  auto all = join_and_ask(setup, link, options, handle) && hold_request(&*again_share, asked) &&
             stop_when_asked(handle, asked);
  auto [answer, held, stopped] = co_await std::move(all);
  EXPECT_TRUE(held);
  EXPECT_EQ(answer, std::unexpected(ShareFailure::cancelled));
  EXPECT_TRUE(stopped);
  auto again = JoinHandle::request(*handle, viewer_info(), std::nullopt);
  EXPECT_EQ(co_await std::move(again), std::unexpected(ShareFailure::unexpected));
}

TEST_F(JoinFlow, StopWhileTheSharerDecidesCancelsTheRequest) { run(cancel_body(setup(), options())); }

// ---- The end of a running session -----------------------------------------

enum class Ender { stop, away, sharer_updating };

struct EndCase {
  Ender ender;
  std::optional<flow::EndReason> sharer_sees;
  JoinHandle::Answer<void> viewer_wait;
};

asio::awaitable<JoinHandle::Answer<void>> wait_ended(JoinHandle::Ptr handle) {
  auto waiting = JoinHandle::wait_until_ended(std::move(handle));
  co_return co_await std::move(waiting);
}

asio::awaitable<void> end_body(ScenarioSetup setup, join::JoinOptions options, EndCase c) {
  auto joining = join_by_link(setup, options, true);
  auto joined = co_await std::move(joining);
  CO_REQUIRE(joined);
  if (c.ender == Ender::sharer_updating) {
    auto waiting = wait_ended(joined->handle);
    auto ending = [](flow::SharerSession session) -> asio::awaitable<bool> {
      co_await sleep_for(300ms);
      auto end = flow::SharerSession::end_because(std::move(session), ps::CloseReason::Updating);
      co_return (co_await std::move(end)).has_value();
    };
    auto both = std::move(waiting) && ending(std::move(*joined->sharer));
    auto [result, ended] = co_await std::move(both);
    EXPECT_TRUE(ended);
    EXPECT_EQ(result, c.viewer_wait);
  } else {
    auto waiting = wait_ended(joined->handle);
    auto seen = sharer_end(&*joined->sharer);
    auto stopping = [](JoinHandle::Ptr handle, bool away) -> asio::awaitable<JoinHandle::Answer<void>> {
      co_await sleep_for(300ms);
      auto end = JoinHandle::end(handle, away);
      co_return co_await std::move(end);
    };
    auto all = std::move(waiting) && std::move(seen) && stopping(joined->handle, c.ender == Ender::away);
    auto [result, reason, stopped] = co_await std::move(all);
    EXPECT_EQ(result, c.viewer_wait);
    EXPECT_EQ(reason, *c.sharer_sees);
    EXPECT_TRUE(stopped);
    // Stopping again sends nothing and succeeds.
    auto again = JoinHandle::end(joined->handle, false);
    EXPECT_TRUE(co_await std::move(again));
  }
  auto after = wait_ended(joined->handle);
  EXPECT_EQ(co_await std::move(after), std::unexpected(ShareFailure::unexpected));
}

class JoinEnds : public JoinFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(JoinEnds, EndCodes) { run(end_body(setup(), options(), GetParam())); }

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinEnds,
    ::testing::Values(EndCase{Ender::stop, flow::EndReason::NoReason, std::unexpected(ShareFailure::cancelled)},
                      EndCase{Ender::away, flow::EndReason::AwayTooLong, std::unexpected(ShareFailure::cancelled)},
                      EndCase{Ender::sharer_updating, std::nullopt, std::unexpected(ShareFailure::peer_updating)}),
    [](const ::testing::TestParamInfo<EndCase>& info) {
      switch (info.param.ender) {
        case Ender::stop: return std::string("Stop");
        case Ender::away: return std::string("StopAwayTooLong");
        case Ender::sharer_updating: return std::string("SharerClosesUpdating");
      }
      return std::string("Unknown");
    });

// ---- Pictures ------------------------------------------------------------------

viewer::Picture picture(std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
  viewer::Picture p;
  p.width = width;
  p.height = height;
  p.pixels.assign(std::size_t{width} * height * 4, shade);
  return p;
}

asio::awaitable<void> picture_body(ScenarioSetup setup, join::JoinOptions options) {
  auto joining = join_by_link(setup, options, false);
  auto joined = co_await std::move(joining);
  CO_REQUIRE(joined);
  auto& handle = *joined->handle;
  EXPECT_FALSE(handle.picture_copy(0));
  video::publish(picture(1920, 1080, 7));
  struct Size {
    std::uint32_t largest, width, height;
  };
  for (const Size s : {Size{0, 1920, 1080}, Size{320, 320, 180}, Size{4000, 1920, 1080}}) {
    auto copy = handle.picture_copy(s.largest);
    CO_REQUIRE(copy);
    EXPECT_EQ(copy->width, s.width) << s.largest;
    EXPECT_EQ(copy->height, s.height) << s.largest;
    EXPECT_EQ(copy->pixels.size(), std::size_t{s.width} * s.height * 4);
  }
  video::publish(picture(3, 1000, 9));
  auto thin = handle.picture_copy(1);
  CO_REQUIRE(thin);
  EXPECT_EQ(thin->width, 1u);
  EXPECT_EQ(thin->height, 333u);

  // Off screen the session keeps its own picture, whatever the store shows.
  auto leaving = JoinHandle::set_on_screen(joined->handle, false);
  EXPECT_TRUE(co_await std::move(leaving));
  video::publish(picture(640, 480, 1));
  auto kept = handle.picture_copy(0);
  CO_REQUIRE(kept);
  EXPECT_EQ(kept->width, 3u);
  auto coming = JoinHandle::set_on_screen(joined->handle, true);
  EXPECT_TRUE(co_await std::move(coming));
  auto shown = video::picture_on_show();
  CO_REQUIRE(shown);
  EXPECT_EQ(shown->width, 3u);

  const auto stats = handle.video_stats();
  EXPECT_EQ(stats.frames_received, 0u);
  EXPECT_EQ(stats.path, api::connection_path_from(joined->sharer->path()));
  EXPECT_NE(stats.path, ConnectionPath::unknown);
  auto stopping = JoinHandle::end(joined->handle, false);
  EXPECT_TRUE(co_await std::move(stopping));
}

TEST_F(JoinFlow, PictureCopiesAndTheOnScreenHandOver) {
  video::reset_for_test();
  run(picture_body(setup(), options()));
  video::reset_for_test();
}

}  // namespace
}  // namespace nivor::bridge::testing
