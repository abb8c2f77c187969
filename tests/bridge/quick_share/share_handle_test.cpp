// The share handle against the local rendezvous service, with real viewers:
// start, code requests, pairing and refusals, withdrawal, stopping in each
// state, and a stalled requester.

#include <variant>

#include "nivor/bridge/services/screen_output.h"
#include "nivor/sync/use_tuple.h"
#include "nivor/local_services/relays.h"
#include "share_fixture.h"

namespace nivor::bridge::testing {
namespace {

using Waiting = ShareHandle::Waiting;
using Asked = ShareHandle::Asked;

bool all_digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The same text with its last character changed: a wrong secret.
std::string wrong_last(std::string text, char instead) {
  text.back() = text.back() == instead ? static_cast<char>(instead + 1) : instead;
  return text;
}

class ShareHandleTest : public ShareFixture {};

TEST_F(ShareHandleTest, CodeRequestPairingAndRefusal) {
  auto h = start();
  EXPECT_FALSE(h->link().empty());
  ASSERT_TRUE(h->seconds_left().has_value());
  EXPECT_GT(*h->seconds_left(), 3500u);
  EXPECT_LE(*h->seconds_left(), 3600u);
  // Before approval the side channels answer their neutral values.
  EXPECT_FALSE(h->clipboard_open());
  EXPECT_FALSE(h->clipboard_possible());
  EXPECT_EQ(h->side_channels(), nullptr);
  EXPECT_FALSE(h->requester_staff_name("").has_value());
  EXPECT_TRUE(h->admin_windows_reachable());
  EXPECT_FALSE(h->admin_service_refuses());
  h->stop_side_channels();

  // A code is only served while a wait runs.
  auto code = spawn(ShareHandle::request_code(h));
  settle();
  EXPECT_FALSE(code->has_value());
  auto wait = spawn(ShareHandle::wait_for_request(h));
  ASSERT_TRUE(run_until([&] { return code->has_value(); }));
  ASSERT_TRUE(code->value().has_value()) << static_cast<int>(code->value().error());
  const std::string digits = *code->value();
  EXPECT_TRUE(all_digits(digits) && (digits.size() == 9 || digits.size() == 12)) << digits;

  auto viewer = spawn(viewer_asks(service_->url(), digits));
  ASSERT_TRUE(run_until([&] { return wait->has_value(); }));
  ASSERT_TRUE(wait->value().has_value()) << static_cast<int>(wait->value().error());
  const PeerInfo& info = *wait->value();
  EXPECT_EQ(info.typed_name, "Viewer");
  EXPECT_EQ(info.device_kind, "phone");
  EXPECT_EQ(info.operating_system, "Linux");
  EXPECT_EQ(info.app_version, "2.0.0");
  EXPECT_EQ(info.device_name, "pocket");
  EXPECT_EQ(info.photo, to_bytes("photo"));
  EXPECT_EQ(info.staff_badge, "");  // the proof stays in the handle
  EXPECT_FALSE(h->wants_unlock());
  EXPECT_FALSE(h->decided());
  EXPECT_TRUE(std::holds_alternative<Asked>(h->state()));

  auto rejected = run(ShareHandle::reject(h));
  EXPECT_TRUE(rejected.has_value());
  ASSERT_TRUE(run_until([&] { return viewer->has_value(); }));
  EXPECT_EQ(**viewer, "Declined");
  EXPECT_TRUE(std::holds_alternative<Waiting>(h->state()));
  settle();
  EXPECT_EQ(received<pr::RejectAccess>(), 1u);
  EXPECT_EQ(received<pr::VoidRoute>(), 0u);

  // Waiting again: a new wait runs until the share stops.
  auto again = spawn(ShareHandle::wait_for_request(h));
  settle();
  EXPECT_TRUE(run(ShareHandle::stop(h)).has_value());
  ASSERT_TRUE(run_until([&] { return again->has_value(); }));
  EXPECT_EQ(again->value(), std::unexpected(ShareFailure::cancelled));
  settle();
  EXPECT_EQ(received<pr::CancelShare>(), 1u);
}

TEST_F(ShareHandleTest, SecondsLeftCountsDownToZero) {
  service_->config().share_lifetime_ms = 90'700;
  auto clock = std::make_shared<FakeClock>();
  auto s = setting();
  s.options.clock = clock;
  auto started = run(api::start_share_with(std::move(s), sharer_info()));
  ASSERT_TRUE(started.has_value());
  auto h = *started;
  EXPECT_EQ(h->seconds_left(), 90u);
  clock->advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(h->seconds_left(), 89u);
  clock->advance(std::chrono::seconds(100));
  EXPECT_EQ(h->seconds_left(), 0u);
  EXPECT_TRUE(run(ShareHandle::stop(h)).has_value());
}

TEST_F(ShareHandleTest, TwoPendingCodeRequestsTheFirstGetsNetwork) {
  auto h = start();
  auto first = spawn(ShareHandle::request_code(h));
  auto second = spawn(ShareHandle::request_code(h));
  settle();
  auto wait = spawn(ShareHandle::wait_for_request(h));
  ASSERT_TRUE(run_until([&] { return first->has_value() && second->has_value(); }));
  EXPECT_EQ(first->value(), std::unexpected(ShareFailure::network));
  ASSERT_TRUE(second->value().has_value());
  EXPECT_TRUE(all_digits(*second->value()));
  EXPECT_TRUE(run(ShareHandle::stop(h)).has_value());
  ASSERT_TRUE(run_until([&] { return wait->has_value(); }));
  // After the share is gone a code request fails as the connection would.
  EXPECT_EQ(run(ShareHandle::request_code(h)), std::unexpected(ShareFailure::network));
}

// Three wrong codes close the code route: the wait says so (Locked) and the
// share waits on by its link; a new code opens the route again, until its
// next refusal. Three wrong links then close the last route and void the
// share.
TEST_F(ShareHandleTest, ThirdWrongCodeClosesTheCodeRouteUntilANewCodeThenTheLinkVoidsTheShare) {
  auto h = start();
  auto wait = spawn(ShareHandle::wait_for_request(h));
  auto code = run(ShareHandle::request_code(h));
  ASSERT_TRUE(code.has_value());
  const std::string link = h->link();

  for (int i = 0; i < 2; ++i) EXPECT_NE(run(viewer_asks(service_->url(), wrong_last(*code, '0'))), "");
  settle();
  EXPECT_FALSE(wait->has_value());
  EXPECT_NE(run(viewer_asks(service_->url(), wrong_last(*code, '0'))), "");
  ASSERT_TRUE(run_until([&] { return wait->has_value(); }));
  EXPECT_EQ(wait->value(), std::unexpected(ShareFailure::locked));
  EXPECT_TRUE(std::holds_alternative<Waiting>(h->state()));
  settle();
  EXPECT_EQ(received<pr::RejectAccess>(), 3u);
  EXPECT_EQ(received<pr::VoidRoute>(), 1u);

  // The right code no longer pairs, and a refusal on the closed route is
  // not told again.
  wait = spawn(ShareHandle::wait_for_request(h));
  EXPECT_NE(run(viewer_asks(service_->url(), *code)), "");
  settle();
  EXPECT_FALSE(wait->has_value());

  // A new code pairs.
  auto fresh = run(ShareHandle::request_code(h));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(*fresh, *code);
  auto viewer = spawn(viewer_asks(service_->url(), *fresh));
  ASSERT_TRUE(run_until([&] { return wait->has_value(); }));
  ASSERT_TRUE(wait->value().has_value()) << static_cast<int>(wait->value().error());
  EXPECT_EQ(wait->value()->typed_name, "Viewer");
  EXPECT_TRUE(run(ShareHandle::reject(h)).has_value());
  ASSERT_TRUE(run_until([&] { return viewer->has_value(); }));
  EXPECT_EQ(**viewer, "Declined");

  // The route's count goes on: that decline was its next refusal and closed
  // it again, which the next wait tells at once.
  wait = spawn(ShareHandle::wait_for_request(h));
  ASSERT_TRUE(run_until([&] { return wait->has_value(); }));
  EXPECT_EQ(wait->value(), std::unexpected(ShareFailure::locked));
  EXPECT_TRUE(std::holds_alternative<Waiting>(h->state()));

  wait = spawn(ShareHandle::wait_for_request(h));
  for (int i = 0; i < 3; ++i) EXPECT_NE(run(viewer_asks(service_->url(), wrong_last(link, 'a'))), "");
  ASSERT_TRUE(run_until([&] { return wait->has_value(); }));
  EXPECT_EQ(wait->value(), std::unexpected(ShareFailure::share_voided));
  settle();
  EXPECT_TRUE(std::holds_alternative<ShareHandle::Ended>(h->state()));
}

TEST_F(ShareHandleTest, StopDuringTheWaitCancelsItWithOneCancelShare) {
  auto h = start();
  auto wait = spawn(ShareHandle::wait_for_request(h));
  settle();
  EXPECT_TRUE(run(ShareHandle::stop(h)).has_value());
  ASSERT_TRUE(run_until([&] { return wait->has_value(); }));
  EXPECT_EQ(wait->value(), std::unexpected(ShareFailure::cancelled));
  // The handle is spent: waits are unexpected, a second stop sends nothing.
  EXPECT_EQ(run(ShareHandle::wait_for_request(h)), std::unexpected(ShareFailure::unexpected));
  EXPECT_TRUE(run(ShareHandle::stop(h)).has_value());
  EXPECT_EQ(run(ShareHandle::reject(h)), std::unexpected(ShareFailure::unexpected));
  settle();
  EXPECT_EQ(received<pr::CancelShare>(), 1u);
}

TEST_F(ShareHandleTest, StopWhileAStopWasGivenBeforeTheWait) {
  // A stop that comes before the wait starts still ends it.
  auto h = start();
  h->stop_notification().notify_one();
  EXPECT_EQ(run(ShareHandle::wait_for_request(h)), std::unexpected(ShareFailure::cancelled));
  settle();
  EXPECT_EQ(received<pr::CancelShare>(), 1u);
}

TEST_F(ShareHandleTest, EndForUpdateEndsAWaitingOrParkedShareAtOnce) {
  // Waiting for a request: the wait ends instead of waiting for a viewer.
  auto waiting = start();
  auto wait = spawn(ShareHandle::wait_for_request(waiting));
  settle();
  EXPECT_TRUE(run(ShareHandle::end_for_update(waiting)).has_value());
  ASSERT_TRUE(run_until([&] { return wait->has_value(); }));
  EXPECT_EQ(wait->value(), std::unexpected(ShareFailure::cancelled));
  EXPECT_TRUE(std::holds_alternative<ShareHandle::Ended>(waiting->state()));
  // Spent: the running share's waits are unexpected, a second end succeeds.
  EXPECT_EQ(run(ShareHandle::wait_for_first_frame(waiting)), std::unexpected(ShareFailure::unexpected));
  EXPECT_EQ(run(ShareHandle::wait_until_ended(waiting)), std::unexpected(ShareFailure::unexpected));
  EXPECT_TRUE(run(ShareHandle::end_for_update(waiting)).has_value());

  // A request parked and watched: the watch lets go, the share is released.
  auto parked = start();
  auto asked = spawn(ShareHandle::wait_for_request(parked));
  auto viewer = spawn(viewer_asks(service_->url(), parked->link()));
  ASSERT_TRUE(run_until([&] { return asked->has_value(); }));
  ASSERT_TRUE(asked->value().has_value());
  auto watch = spawn(ShareHandle::wait_until_withdrawn(parked));
  settle();
  EXPECT_TRUE(run(ShareHandle::end_for_update(parked)).has_value());
  ASSERT_TRUE(run_until([&] { return watch->has_value(); }));
  EXPECT_EQ(watch->value(), false);
  EXPECT_TRUE(std::holds_alternative<ShareHandle::Ended>(parked->state()));
  EXPECT_EQ(run(ShareHandle::approve(parked, true, true)), std::unexpected(ShareFailure::unexpected));
  settle();
  EXPECT_EQ(received<pr::CancelShare>(), 0u);  // released, not cancelled
  EXPECT_EQ(received<pr::ApproveAccess>(), 0u);
}

TEST_F(ShareHandleTest, StopWithARequestParkedCancelsTheShare) {
  auto h = start();
  auto wait = spawn(ShareHandle::wait_for_request(h));
  auto viewer = spawn(viewer_asks(service_->url(), h->link()));
  ASSERT_TRUE(run_until([&] { return wait->has_value(); }));
  ASSERT_TRUE(wait->value().has_value());
  EXPECT_TRUE(run(ShareHandle::stop(h)).has_value());
  EXPECT_TRUE(std::holds_alternative<ShareHandle::Ended>(h->state()));
  ASSERT_TRUE(run_until([&] { return viewer->has_value(); }));
  EXPECT_NE(**viewer, "");
  settle();
  EXPECT_EQ(received<pr::CancelShare>(), 1u);
}

TEST_F(ShareHandleTest, StopAfterTheServiceWentAnswersNetworkAndEndsTheShare) {
  auto h = start();
  service_.reset();
  settle(std::chrono::milliseconds(500));
  EXPECT_EQ(run(ShareHandle::stop(h)), std::unexpected(ShareFailure::network));
  EXPECT_TRUE(std::holds_alternative<ShareHandle::Ended>(h->state()));
}

TEST_F(ShareHandleTest, StopNeverClosesAPipeThatAnotherShareOpened) {
  auto h = start();
  // This share's pipe was replaced by a later share's.
  const auto own = services::video::open({});
  ShareHandle::SideChannels side{session::clipboard::ClipboardGate(true, true, false), std::nullopt, nullptr, own.owner};
  ASSERT_TRUE(h->set_side_channels(side));
  EXPECT_FALSE(h->set_side_channels(side));
  EXPECT_FALSE(h->clipboard_open());
  EXPECT_TRUE(h->clipboard_possible());
  auto other = services::video::open({});
  EXPECT_TRUE(run(ShareHandle::stop(h)).has_value());
  EXPECT_EQ(other.frames.try_recv().error(), sync::SyncError::empty);  // still open
  auto closing = services::video::close(other.owner);
  run([](asio::awaitable<void> op) -> asio::awaitable<bool> {
    co_await std::move(op);
    co_return true;
  }(std::move(closing)));
  EXPECT_EQ(other.frames.try_recv().error(), sync::SyncError::closed);
}

TEST_F(ShareHandleTest, AStalledRequesterIsDroppedAfterItsBoundAndTheShareGoesOnWaiting) {
  ShareBounds bounds;
  bounds.flow.pairing_step = std::chrono::milliseconds(1000);
  auto h = start(bounds);
  auto wait = spawn(ShareHandle::wait_for_request(h));

  // Joins by link and then says nothing.
  auto target = flow::JoinTarget::from_link(h->link());
  ASSERT_TRUE(target.has_value());
  auto stalled = run([](std::string url) -> asio::awaitable<std::optional<transport::Signal>> {
    auto connecting = transport::Signal::connect(std::move(url), identity(), signal_options());
    auto signal = co_await std::move(connecting);
    if (!signal) co_return std::nullopt;
    co_return std::move(*signal);
  }(service_->url()));
  ASSERT_TRUE(stalled.has_value());
  pr::JoinByLink join;
  join.session_id = target->link()->share_id;
  ASSERT_TRUE(stalled->send(std::move(join)).has_value());
  settle();

  auto viewer = spawn(viewer_asks(service_->url(), h->link()));
  ASSERT_TRUE(run_until([&] { return wait->has_value(); }));
  ASSERT_TRUE(wait->value().has_value()) << static_cast<int>(wait->value().error());
  EXPECT_EQ(wait->value()->typed_name, "Viewer");
  settle();
  EXPECT_EQ(received<pr::RejectAccess>(), 1u);  // the stalled one, not counted against the route
  EXPECT_EQ(received<pr::VoidRoute>(), 0u);
  EXPECT_TRUE(run(ShareHandle::stop(h)).has_value());
}

TEST_F(ShareHandleTest, WithdrawalAndDecisionEndTheWatch) {
  auto h = start();
  auto wait = spawn(ShareHandle::wait_for_request(h));
  auto viewer = spawn(viewer_asks(service_->url(), h->link()));
  ASSERT_TRUE(run_until([&] { return wait->has_value(); }));
  ASSERT_TRUE(wait->value().has_value());
  ASSERT_FALSE(service_->joins().empty());
  const std::string join_id = service_->joins().back();

  auto watch = spawn(ShareHandle::wait_until_withdrawn(h));
  settle();
  // Another viewer's request meanwhile is refused at once, not left hanging.
  pr::JoinRequested other;
  other.join_id = "another-join";
  other.route = pr::JoinRoute::Link;
  service_->inject_to(join_id, local_services::Side::sharer, other);
  pr::PeerLeft elsewhere;
  elsewhere.join_id = "another-join";
  service_->inject_to(join_id, local_services::Side::sharer, elsewhere);
  settle();
  EXPECT_FALSE(watch->has_value());
  EXPECT_EQ(received<pr::RejectAccess>(), 1u);

  pr::PeerLeft left;
  left.join_id = join_id;
  service_->inject_to(join_id, local_services::Side::sharer, left);
  ASSERT_TRUE(run_until([&] { return watch->has_value(); }));
  EXPECT_EQ(watch->value(), true);
  EXPECT_FALSE(h->wants_unlock());
  EXPECT_TRUE(std::holds_alternative<Waiting>(h->state()));

  // A second request: a watch is woken by the refusal, and a late watch
  // sees the decision at once.
  auto wait2 = spawn(ShareHandle::wait_for_request(h));
  auto viewer2 = spawn(viewer_asks(service_->url(), h->link()));
  ASSERT_TRUE(run_until([&] { return wait2->has_value(); }));
  ASSERT_TRUE(wait2->value().has_value());
  auto watch2 = spawn(ShareHandle::wait_until_withdrawn(h));
  settle();
  EXPECT_TRUE(run(ShareHandle::reject(h)).has_value());
  ASSERT_TRUE(run_until([&] { return watch2->has_value(); }));
  EXPECT_EQ(watch2->value(), false);
  EXPECT_EQ(run(ShareHandle::wait_until_withdrawn(h)), false);
  ASSERT_TRUE(run_until([&] { return viewer2->has_value(); }));
  EXPECT_EQ(**viewer2, "Declined");
  EXPECT_TRUE(run(ShareHandle::stop(h)).has_value());
}

// A share that reaches a running session, with the relays the media path
// needs.
class RunningShareTest : public ShareFixture {
 protected:
  RunningShareTest() : relays_(io_.get_executor(), relay_options()) {
    relays_.start();
    service_.reset();
    local_services::RendezvousConfig config;
    config.relays = {relays_.relay()};
    config.ticket_key = kTicketKey;
    service_.emplace(io_.get_executor(), test_services::shared_ca(), config);
  }
  ~RunningShareTest() override {
    service_.reset();
    relays_.stop();
    settle();
  }

  static inline const Bytes kTicketKey = to_bytes("share-api-ticket-key");

  static local_services::RelayOptions relay_options() {
    local_services::RelayOptions options;
    options.ticket_key = kTicketKey;
    options.ca = &test_services::shared_ca();
    return options;
  }

  static session::media::MediaOptions media() {
    session::media::MediaOptions options;
    options.wss.websocket.extra_ca_pem = test_services::shared_ca().ca_cert_pem;
    return options;
  }

  local_services::LocalRelays relays_;
};

// What approval does to the state, as far as the running session.
asio::awaitable<std::string> approve_parked(std::shared_ptr<ShareHandle> h, session::media::MediaOptions options) {
  auto locking = h->state_lock().lock(sync::kUseTuple);
  auto [lock_error, guard] = co_await std::move(locking);
  if (lock_error) co_return "no lock";
  auto taken = std::exchange(h->state(), ShareHandle::Ended{});
  auto& asked = std::get<Asked>(taken);
  auto approving =
      flow::QuickShare::approve(std::move(asked.share), std::move(*asked.request), true, true, std::move(options));
  auto approved = co_await std::move(approving);
  if (!approved) co_return approved.error().debug();
  h->state().emplace<ShareHandle::Sharing>(session::RunningShare(std::move(*approved)));
  co_return std::string();
}

// A viewer that runs its session until it ends: the end reason's number, or
// the failure before the session ran.
asio::awaitable<std::string> viewer_until_end(std::string url, std::string link, session::media::MediaOptions options) {
  auto connecting = transport::Signal::connect(std::move(url), identity(), signal_options());
  auto signal = co_await std::move(connecting);
  if (!signal) co_return signal.error().debug();
  auto target = flow::JoinTarget::parse(link);
  auto joining = flow::PendingJoin::join(std::move(*signal), std::move(*target));
  auto joined = co_await std::move(joining);
  if (!joined) co_return joined.error().debug();
  auto asking = flow::PendingJoin::request_access_with(std::move(*joined), viewer_details(), std::nullopt,
                                                       std::move(options));
  auto session = co_await std::move(asking);
  if (!session) co_return session.error().debug();
  auto ending = session->wait_for_end();
  const auto reason = co_await std::move(ending);
  co_return "end " + std::to_string(static_cast<int>(reason));
}

TEST_F(RunningShareTest, StopEndsARunningSessionOnce) {
  auto h = start();
  auto wait = spawn(ShareHandle::wait_for_request(h));
  auto viewer = spawn(viewer_until_end(service_->url(), h->link(), media()));
  ASSERT_TRUE(run_until([&] { return wait->has_value(); }));
  ASSERT_TRUE(wait->value().has_value());
  ASSERT_EQ(run(approve_parked(h, media())), "");
  ASSERT_TRUE(std::holds_alternative<ShareHandle::Sharing>(h->state()));

  EXPECT_TRUE(run(ShareHandle::stop(h)).has_value());
  ASSERT_TRUE(run_until([&] { return viewer->has_value(); }));
  EXPECT_EQ(**viewer, "end 0");  // Close without a reason of its own
  settle();
  EXPECT_EQ(received<pr::SessionEnded>(), 1u);
  EXPECT_EQ(received<pr::CancelShare>(), 0u);
  EXPECT_TRUE(run(ShareHandle::stop(h)).has_value());
  settle();
  EXPECT_EQ(received<pr::SessionEnded>(), 1u);
}

}  // namespace
}  // namespace nivor::bridge::testing
