// Tables of the share flows against the local services: the share's expiry,
// refusals that void a route, a stalled pairing peer, code requests, the
// ways a running session ends, and no media path at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "../session_fixture.h"
#include "nivor/protocol_rendezvous/share.h"
#include "nivor/secure/pairing.h"
#include "nivor/secure/streams.h"
#include "nivor/session/media.h"
#include "nivor/session/quick_share.h"
#include "nivor/transport/quic.h"
#include "nivor/session/session_end.h"
#include "nivor/session/viewer_flow.h"
#include "nivor/sync/oneshot.h"
#include "nivor/sync/select.h"
#include "nivor/test_services/co_require.h"
#include "nivor/test_services/waits.h"
#include "services_fixture.h"

namespace nivor::session::testing {
namespace {

namespace asio = boost::asio;
namespace pr = protocol_rendezvous;
namespace ps = protocol_share;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using flow::EndReason;
using flow::FlowBounds;
using flow::IncomingRequest;
using flow::PendingJoin;
using flow::QuickShare;
using transport::FlowError;
using transport::FlowErrorKind;

using test_services::sleep_for;

flow::PeerDetails someone(std::string name) {
  flow::PeerDetails d;
  d.name = std::move(name);
  return d;
}

asio::awaitable<FlowResult<QuickShare>> start_share(ScenarioSetup setup) {
  auto starting = QuickShare::start_with(connect_setting(setup), someone("Sharer"), std::nullopt, system_random(),
                                         setup.bounds);
  co_return co_await std::move(starting);
}

asio::awaitable<FlowResult<IncomingRequest>> wait_request(QuickShare* share) {
  auto waiting = share->next_request();
  co_return co_await std::move(waiting);
}

// Joins by `text` (a code or a link) and, once paired, sends the access
// request. Gives the join id.
asio::awaitable<FlowResult<std::string>> join_and_ask(ScenarioSetup setup, std::string text) {
  const flow::ConnectSetting setting = connect_setting(setup);
  auto connecting = transport::Signal::connect(setting.url, setting.identity, setting.options);
  auto signal = co_await std::move(connecting);
  if (!signal) co_return fail(signal.error());
  auto target = flow::JoinTarget::parse(text);
  if (!target) co_return fail(target.error());
  auto joining = PendingJoin::join(std::move(*signal), std::move(*target), setup.bounds);
  auto joined = co_await std::move(joining);
  if (!joined) co_return fail(joined.error());
  ps::AccessRequest request;
  request.name = "Viewer";
  if (auto sent = joined->signal().send_sealed(*joined->session(), joined->join_id(), ps::ControlMessage(request));
      !sent) {
    co_return fail(sent.error());
  }
  // Until the sharer had time to read it.
  auto pausing = sleep_for(200ms);
  co_await std::move(pausing);
  co_return joined->join_id();
}

std::string wrong_digits(const std::string& code) {
  std::string wrong = code;
  const std::size_t prefix = code.size() == 9 ? 4 : 5;
  for (std::size_t i = prefix; i < wrong.size(); ++i) wrong[i] = static_cast<char>('0' + (wrong[i] - '0' + 1) % 10);
  return wrong;
}

class FlowTables : public ServicesFixture {};

// ---- The share's expiry ---------------------------------------------------------------

struct ExpiryCase {
  std::int64_t lifetime_ms;
  bool deadline;
};

struct Started {
  std::string failure;
  std::optional<std::chrono::steady_clock::duration> expiry;  // from now
  std::string link;
  std::string share_id;
};

asio::awaitable<Started> expiry_body(ScenarioSetup setup) {
  auto starting = start_share(setup);
  auto share = co_await std::move(starting);
  Started out;
  if (!share) {
    out.failure = share.error().text();
    co_return out;
  }
  if (share->expiry()) out.expiry = *share->expiry() - std::chrono::steady_clock::now();
  out.link = share->link();
  out.share_id = share->share_id();
  co_return out;
}

class ShareExpiry : public ServicesFixture, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(ShareExpiry, AtMostOneDayGivesADeadline) {
  start_service([](local_services::RendezvousConfig& config) {
    config.server_time_ms = 1'700'000'000'000;
    config.share_lifetime_ms = GetParam().lifetime_ms;
  });
  auto share = run(expiry_body(setup()));
  ASSERT_EQ(share.failure, "");
  EXPECT_EQ(share.expiry.has_value(), GetParam().deadline);
  if (share.expiry) {
    EXPECT_GT(*share.expiry, 23h);
    EXPECT_LE(*share.expiry, 24h);
  }
  EXPECT_EQ(share.link.rfind("https://nivor.app/j/" + share.share_id + "#", 0), 0u);
  EXPECT_EQ(share.link.size(), std::string("https://nivor.app/j/#").size() + share.share_id.size() + 32);
}

INSTANTIATE_TEST_SUITE_P(Lifetimes, ShareExpiry,
                         ::testing::Values(ExpiryCase{86'400'000, true}, ExpiryCase{86'400'001, false},
                                           ExpiryCase{0, false}, ExpiryCase{-5, false}));

// ---- Refusals void a route ---------------------------------------------------------

asio::awaitable<std::string> three_wrong_codes_then_link(ScenarioSetup setup, flow::CodeRequester requester,
                                                         std::string link) {
  auto requesting = requester.request();
  auto code = co_await std::move(requesting);
  if (!code) co_return "no code: " + code.error().text();
  for (int i = 0; i < 3; ++i) {
    auto joining = join_and_ask(setup, wrong_digits(*code));
    auto joined = co_await std::move(joining);
    EXPECT_FALSE(joined.has_value()) << "a wrong code paired";
  }
  // The code route is void at the service now.
  auto again = join_and_ask(setup, *code);
  auto refused = co_await std::move(again);
  EXPECT_FALSE(refused.has_value());
  if (!refused) {
    EXPECT_EQ(refused.error(), FlowError::server(pr::ErrorCode::NotAvailable));
  }
  auto by_link = join_and_ask(setup, link);
  auto joined = co_await std::move(by_link);
  if (!joined) co_return "link: " + joined.error().text();
  co_return *joined;
}

asio::awaitable<void> codes_body(ScenarioSetup setup, local_services::RendezvousService* service) {
  auto starting = start_share(setup);
  auto share = co_await std::move(starting);
  CO_REQUIRE(share.has_value());
  auto both = wait_request(&*share) && three_wrong_codes_then_link(setup, share->code_requester(), share->link());
  auto [request, link_join] = co_await std::move(both);
  CO_REQUIRE(request.has_value());
  EXPECT_EQ(request->join_id, link_join);
  EXPECT_EQ(request->route, pr::JoinRoute::Link);
  EXPECT_EQ(service->count_received<pr::RejectAccess>(), 3u);
  EXPECT_EQ(service->count_received<pr::VoidRoute>(), 1u);
  for (const auto& r : service->received()) {
    if (auto* v = std::get_if<pr::VoidRoute>(&r.envelope.body)) {
      EXPECT_EQ(v->route, pr::JoinRoute::Code);
    }
  }
  EXPECT_FALSE(share->secret_for(pr::JoinRoute::Code).has_value());
  EXPECT_TRUE(share->secret_for(pr::JoinRoute::Link).has_value());
}

TEST_F(FlowTables, ThreeWrongCodesVoidTheCodeRouteAndTheLinkStillPairs) { run(codes_body(setup(), &*service_)); }

asio::awaitable<void> three_wrong_links(ScenarioSetup setup, std::string link) {
  for (int i = 0; i < 3; ++i) {
    auto joining = join_and_ask(setup, link + "0");
    auto joined = co_await std::move(joining);
    EXPECT_FALSE(joined.has_value());
  }
}

asio::awaitable<void> voided_body(ScenarioSetup setup) {
  auto starting = start_share(setup);
  auto share = co_await std::move(starting);
  CO_REQUIRE(share.has_value());
  auto both = wait_request(&*share) && three_wrong_links(setup, share->link());
  auto request = co_await std::move(both);
  CO_REQUIRE(!(request.has_value()));
  EXPECT_EQ(request.error(), FlowError::share_voided());
}

TEST_F(FlowTables, NoRouteLeftEndsTheWaitWithShareVoided) { run(voided_body(setup())); }

// ---- A stalled pairing peer -----------------------------------------------------------

struct Stalled {
  std::optional<transport::Signal> signal;
  std::string join_id;
};

// Joins by link and then says nothing.
asio::awaitable<Stalled> stall(ScenarioSetup setup, std::string share_id) {
  const flow::ConnectSetting setting = connect_setting(setup);
  auto connecting = transport::Signal::connect(setting.url, setting.identity, setting.options);
  auto signal = co_await std::move(connecting);
  Stalled out;
  if (!signal) co_return out;
  pr::JoinByLink join;
  join.session_id = share_id;
  (void)signal->send(join);
  auto receiving = signal->recv();
  auto accepted = co_await std::move(receiving);
  if (accepted) {
    if (auto* a = std::get_if<pr::JoinAccepted>(&*accepted)) out.join_id = a->join_id;
  }
  out.signal.emplace(std::move(*signal));
  co_return out;
}

asio::awaitable<std::pair<std::string, std::string>> stalled_then_second(ScenarioSetup setup, std::string share_id,
                                                                        std::string link) {
  auto stalling = stall(setup, share_id);
  Stalled stalled = co_await std::move(stalling);
  // The second viewer comes while the first still stalls (and stays).
  auto joining = join_and_ask(setup, link);
  auto second = co_await std::move(joining);
  co_return std::make_pair(stalled.join_id, second ? *second : std::string("failed: ") + second.error().text());
}

asio::awaitable<void> stalled_body(ScenarioSetup setup, local_services::RendezvousService* service) {
  // Only the sharer's bound is short; the viewers wait as long as usual.
  ScenarioSetup sharer_setup = setup;
  sharer_setup.bounds.pairing_step = 500ms;
  auto starting = start_share(sharer_setup);
  auto share = co_await std::move(starting);
  CO_REQUIRE(share.has_value());
  auto both = wait_request(&*share) && stalled_then_second(setup, share->share_id(), share->link());
  auto [request, joins] = co_await std::move(both);
  CO_REQUIRE(request.has_value());
  EXPECT_EQ(request->join_id, joins.second);
  EXPECT_NE(joins.first, joins.second);
  std::vector<std::string> rejected;
  for (const auto& r : service->received()) {
    if (auto* reject = std::get_if<pr::RejectAccess>(&r.envelope.body)) rejected.push_back(reject->join_id);
  }
  EXPECT_EQ(rejected, std::vector<std::string>{joins.first});
  // Dropping a stalled peer does not count towards voiding the link.
  EXPECT_EQ(share->routes().refusals(pr::JoinRoute::Link), 0u);
}

TEST_F(FlowTables, StalledPairingPeerIsDroppedAfterItsBoundAndTheNextViewerPairs) {
  run(stalled_body(setup(), &*service_));
}

// Stallers join one after another, then an honest viewer; gives the honest
// viewer's join id and how long its join and access request took.
asio::awaitable<std::pair<FlowResult<std::string>, std::chrono::steady_clock::duration>> stallers_then_honest(
    ScenarioSetup setup, std::string share_id, std::string link, int stallers) {
  std::vector<Stalled> held;  // they stay connected and silent
  for (int i = 0; i < stallers; ++i) {
    auto stalling = stall(setup, share_id);
    held.push_back(co_await std::move(stalling));
  }
  const auto start = std::chrono::steady_clock::now();
  auto joining = join_and_ask(setup, link);
  auto honest = co_await std::move(joining);
  co_return std::make_pair(std::move(honest), std::chrono::steady_clock::now() - start);
}

struct StallCase {
  int stallers;
  std::chrono::milliseconds viewer_bound;  // the honest viewer's pairing bound
};

asio::awaitable<void> stallers_body(ScenarioSetup setup, StallCase c) {
  // The sharer keeps the product's bounds: an honest viewer's pairing
  // messages, slow on a loaded machine, must not be taken for a staller's.
  ScenarioSetup sharer_setup = setup;
  sharer_setup.bounds.pairing_message = flow::kPairingMessageTimeout;
  auto starting = start_share(sharer_setup);
  auto share = co_await std::move(starting);
  CO_REQUIRE(share.has_value());
  ScenarioSetup viewer_setup = setup;
  viewer_setup.bounds.pairing_step = c.viewer_bound;
  auto both =
      wait_request(&*share) && stallers_then_honest(viewer_setup, share->share_id(), share->link(), c.stallers);
  // A guard against a fault, never a busy machine: on a loaded one the
  // stallers' own connections take seconds each. The honest viewer's wait is
  // measured on its own below.
  auto bounded = sync::select(std::move(both), sleep_for(60s));
  auto outcome = co_await std::move(bounded);
  CO_REQUIRE(outcome.index() == 0);
  auto [request, honest] = std::get<0>(std::move(outcome));
  CO_REQUIRE(request.has_value());
  CO_REQUIRE(honest.first.has_value());
  EXPECT_EQ(request->join_id, *honest.first);
  // About one silent join's bound, with a wide margin for a loaded machine.
  EXPECT_LT(honest.second, 12s);
}

TEST_F(FlowTables, SilentJoinsHoldAnHonestViewerOnlyBriefly) {
  const StallCase cases[] = {
      {1, flow::kPairingStepTimeout},
      {2, flow::kPairingStepTimeout},
      // More silent joins than the viewer's bound could wait out one by one.
      {8, 5s},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.stallers) + " stallers");
    run(stallers_body(setup(), c));
  }
}

// A join that knows the share but not its secret: it sends a well-formed
// first pairing message made from a wrong secret and then says nothing.
class FirstMessageOnly final : public secure::PairingChannel {
 public:
  FirstMessageOnly(transport::Signal& signal, std::string join_id) : signal_(signal), join_id_(std::move(join_id)) {}
  channel::AsyncIo<void> send(Bytes message) override {
    pr::PeerMessage peer;
    peer.join_id = join_id_;
    peer.data = std::move(message);
    (void)signal_.send(std::move(peer));
    co_return channel::IoResult<void>{};
  }
  channel::AsyncIo<Bytes> recv() override {
    auto parking = sleep_for(std::chrono::hours(1));
    co_await std::move(parking);
    co_return channel::IoResult<Bytes>(std::unexpected(IoError(IoErrorKind::timed_out)));
  }

 private:
  transport::Signal& signal_;
  std::string join_id_;
};

asio::awaitable<Stalled> stall_after_first_message(ScenarioSetup setup, std::string share_id) {
  auto stalling = stall(setup, share_id);
  Stalled stalled = co_await std::move(stalling);
  if (!stalled.signal) co_return stalled;
  FirstMessageOnly channel(*stalled.signal, stalled.join_id);
  auto pairing = secure::pair_as_viewer(channel, to_bytes("not the secret"), to_bytes(stalled.join_id));
  auto sending = sync::select(std::move(pairing), sleep_for(200ms));
  (void)co_await std::move(sending);
  co_return stalled;
}

// Ten such joins, then an honest viewer; gives the honest viewer's join id
// and the join ids of the stallers.
asio::awaitable<std::pair<FlowResult<std::string>, std::vector<std::string>>> wrong_secrets_then_honest(
    ScenarioSetup setup, std::string share_id, std::string link) {
  std::vector<Stalled> held;  // they stay connected and silent
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    auto stalling = stall_after_first_message(setup, share_id);
    held.push_back(co_await std::move(stalling));
    ids.push_back(held.back().join_id);
  }
  const auto start = std::chrono::steady_clock::now();
  auto joining = join_and_ask(setup, link);
  auto honest = co_await std::move(joining);
  std::printf("honest viewer behind 10 wrong-secret stallers: asked after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()));
  co_return std::make_pair(std::move(honest), std::move(ids));
}

asio::awaitable<void> wrong_secret_stallers_body(ScenarioSetup setup, local_services::RendezvousService* service) {
  // Each pairing message may take a minute: one staller after the other
  // would hold the honest viewer for ten minutes, far past the guard.
  ScenarioSetup sharer_setup = setup;
  sharer_setup.bounds.pairing_message = 60s;
  sharer_setup.bounds.pairing_step = 120s;
  auto starting = start_share(sharer_setup);
  auto share = co_await std::move(starting);
  CO_REQUIRE(share.has_value());
  auto both = wait_request(&*share) && wrong_secrets_then_honest(setup, share->share_id(), share->link());
  auto bounded = sync::select(std::move(both), sleep_for(60s));
  auto outcome = co_await std::move(bounded);
  CO_REQUIRE(outcome.index() == 0);
  auto [request, joins] = std::get<0>(std::move(outcome));
  CO_REQUIRE(request.has_value());
  CO_REQUIRE(joins.first.has_value());
  EXPECT_EQ(request->join_id, *joins.first);
  // The stallers were not refused on the way (a refusal counts against the
  // link: three would have voided it); they were let go at the end.
  EXPECT_EQ(share->routes().refusals(pr::JoinRoute::Link), 0u);
  // The let-go messages travel on their own: wait for them (a long guard only
  // against a fault, never a busy machine).
  const auto counted = [&] {
    std::size_t let_go = 0;
    for (const auto& r : service->received()) {
      if (auto* reject = std::get_if<pr::RejectAccess>(&r.envelope.body)) {
        let_go += std::count(joins.second.begin(), joins.second.end(), reject->join_id);
      }
    }
    return let_go;
  };
  for (int i = 0; i < 600 && counted() < joins.second.size(); ++i) {
    auto pausing = sleep_for(50ms);
    co_await std::move(pausing);
  }
  EXPECT_EQ(counted(), joins.second.size());
}

TEST_F(FlowTables, WrongSecretStallersDoNotHoldAnHonestViewer) { run(wrong_secret_stallers_body(setup(), &*service_)); }

// ---- Code requests -----------------------------------------------------------------------

asio::awaitable<std::string> two_requests_then_join(ScenarioSetup setup, flow::CodeRequester requester) {
  auto both = requester.request() && requester.request();
  auto [first, second] = co_await std::move(both);
  // One of them was replaced by the other and sees its slot closed.
  const bool first_won = first.has_value();
  EXPECT_NE(first.has_value(), second.has_value());
  const auto& lost = first_won ? second : first;
  if (!lost) {
    EXPECT_EQ(lost.error(), FlowError::disconnected());
  }
  const auto& code = first_won ? first : second;
  if (!code) co_return "no code";
  EXPECT_EQ(code->size(), 12u);
  // The code handed out is the one that pairs.
  auto joining = join_and_ask(setup, *code);
  auto joined = co_await std::move(joining);
  if (!joined) co_return "join: " + joined.error().text();
  co_return *joined;
}

asio::awaitable<void> requests_body(ScenarioSetup setup, local_services::RendezvousService* service) {
  auto starting = start_share(setup);
  auto share = co_await std::move(starting);
  CO_REQUIRE(share.has_value());
  auto both = wait_request(&*share) && two_requests_then_join(setup, share->code_requester());
  auto [request, join_id] = co_await std::move(both);
  CO_REQUIRE(request.has_value());
  EXPECT_EQ(request->join_id, join_id);
  EXPECT_EQ(request->route, pr::JoinRoute::Code);
  EXPECT_EQ(service->count_received<pr::RequestBackupCode>(), 1u);
}

TEST_F(FlowTables, TwoCodeRequestsInARowGiveTheNewerOneAWorkingCode) { run(requests_body(setup(), &*service_)); }

// ---- How a running session ends ------------------------------------------------------------

enum class Act {
  PeerLeftOwn,
  PeerLeftOther,
  TerminateNotMe,
  TerminateOther,
  TerminateUnspecified,
  Close0,
  CloseAway,
  CloseCapture,
  CloseUpdating,
  Close7,
  BreakControl,
  PathTimesOut,  // nothing more comes over the media path: its idle time-out
  PathAborted,   // the peer's end of the media path went
  CutService,
  Pause,  // 300 ms, longer than the short grace
};

struct EndCase {
  const char* name;
  std::vector<Act> acts;
  std::chrono::milliseconds grace;
  EndReason expected;
};

constexpr const char* kJoin = "j-end";

struct EndRig {
  local_services::RendezvousService* service = nullptr;
  std::uint64_t connection = 0;
  std::optional<secure::ControlWriter> peer_writer;
  std::optional<secure::ControlReader> peer_reader;
  std::shared_ptr<channel::testing::MemoryLink> link;
};

asio::awaitable<void> send_close(EndRig* rig, ps::CloseReason reason) {
  ps::Close c;
  c.reason = reason;
  if (rig->peer_writer) {
    auto sending = rig->peer_writer->send(ps::ControlMessage(c));
    (void)co_await std::move(sending);
  }
}

asio::awaitable<void> act(EndRig* rig, std::vector<Act> acts) {
  for (Act a : acts) {
    auto left = [](std::string join) {
      pr::PeerLeft l;
      l.join_id = std::move(join);
      return pr::envelope::Body(l);
    };
    auto terminate = [](std::string join, pr::TerminateReason reason) {
      pr::SessionTerminate t;
      t.join_id = std::move(join);
      t.reason = reason;
      return pr::envelope::Body(t);
    };
    switch (a) {
      case Act::PeerLeftOwn: rig->service->inject(rig->connection, left(kJoin)); break;
      case Act::PeerLeftOther: rig->service->inject(rig->connection, left("j-other")); break;
      case Act::TerminateNotMe:
        rig->service->inject(rig->connection, terminate(kJoin, pr::TerminateReason::NotMe));
        break;
      case Act::TerminateOther:
        rig->service->inject(rig->connection, terminate("j-other", pr::TerminateReason::NotMe));
        break;
      case Act::TerminateUnspecified:
        rig->service->inject(rig->connection, terminate(kJoin, pr::TerminateReason::Unspecified));
        break;
      case Act::Close0: {
        auto sending = send_close(rig, ps::CloseReason::Unspecified);
        co_await std::move(sending);
        break;
      }
      case Act::CloseAway: {
        auto sending = send_close(rig, ps::CloseReason::AwayTooLong);
        co_await std::move(sending);
        break;
      }
      case Act::CloseCapture: {
        auto sending = send_close(rig, ps::CloseReason::CaptureFailed);
        co_await std::move(sending);
        break;
      }
      case Act::CloseUpdating: {
        auto sending = send_close(rig, ps::CloseReason::Updating);
        co_await std::move(sending);
        break;
      }
      case Act::Close7: {
        auto sending = send_close(rig, static_cast<ps::CloseReason>(7));
        co_await std::move(sending);
        break;
      }
      case Act::BreakControl:
        rig->peer_writer.reset();
        rig->peer_reader.reset();
        break;
      case Act::PathTimesOut: rig->link->kill(transport::quic_idle_close_error()); break;
      case Act::PathAborted: rig->link->kill(); break;
      case Act::CutService: rig->service->cut(rig->connection); break;
      case Act::Pause: {
        auto pausing = sleep_for(300ms);
        co_await std::move(pausing);
        break;
      }
    }
  }
}

asio::awaitable<EndReason> end_body(ScenarioSetup setup, local_services::RendezvousService* service, EndCase c) {
  const flow::ConnectSetting setting = connect_setting(setup);
  auto connecting = transport::Signal::connect(setting.url, setting.identity, setting.options);
  auto signal = co_await std::move(connecting);
  if (!signal) throw std::runtime_error("no service");
  EndRig rig;
  rig.service = service;
  rig.connection = service->connections();

  // The media path: the peer opens the control channel, this side accepts it.
  auto executor = co_await asio::this_coro::executor;
  auto viewer_session = *secure::SecureSession::create(key_of(0), key_of(32), secure::Role::initiator);
  auto sharer_session = *secure::SecureSession::create(key_of(0), key_of(32), secure::Role::responder);
  auto pair = channel::testing::memory_connection_pair(executor);
  rig.link = pair.link;
  auto peer = std::make_shared<secure::SecureConnection>(std::shared_ptr<channel::ChannelConnection>(std::move(pair.a)),
                                                         viewer_session);
  auto here = std::make_shared<secure::SecureConnection>(std::shared_ptr<channel::ChannelConnection>(std::move(pair.b)),
                                                         sharer_session);
  auto opening = peer->open(secure::kControlKind);
  auto opened = co_await std::move(opening);
  auto accepting = here->accept();
  auto accepted = co_await std::move(accepting);
  if (!opened || !accepted) throw std::runtime_error("no control channel");
  auto [reader, writer] = secure::control_stream(std::move(*opened));
  rig.peer_writer.emplace(std::move(writer));
  rig.peer_reader.emplace(std::move(reader));
  media::MediaLink link = media::make_link(executor, here, std::move(*accepted), nullptr, media::kPathQuic);
  flow::ControlEvents events;

  auto both = flow::wait_for_end(*signal, link, events, kJoin, c.grace) && act(&rig, c.acts);
  auto reason = co_await std::move(both);
  co_return reason;
}

class SessionEnd : public ServicesFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SessionEnd, EndsWithItsReason) {
  EXPECT_EQ(run(end_body(setup(), &*service_, GetParam())), GetParam().expected);
}

constexpr auto kLong = std::chrono::milliseconds(10'000);
constexpr auto kShort = std::chrono::milliseconds(50);

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionEnd,
    ::testing::Values(
        EndCase{"CloseBeforePeerLeft", {Act::CloseUpdating, Act::PeerLeftOwn}, kLong, EndReason::Updating},
        EndCase{"CloseWithinGraceAfterPeerLeft", {Act::PeerLeftOwn, Act::CloseAway}, kLong, EndReason::AwayTooLong},
        EndCase{"PeerLeftAlone", {Act::PeerLeftOwn}, kShort, EndReason::NoReason},
        EndCase{"NotMeWithinGraceAfterBreak", {Act::BreakControl, Act::TerminateNotMe}, kLong, EndReason::NotMe},
        EndCase{"BreakAlone", {Act::BreakControl}, kShort, EndReason::NoReason},
        EndCase{"PathAbortedAlone", {Act::PathAborted}, kShort, EndReason::NoReason},
        EndCase{"PathTimedOutAlone", {Act::PathTimesOut}, kShort, EndReason::ConnectionLost},
        EndCase{"PeerLeftWithinGraceAfterTimeOut", {Act::PathTimesOut, Act::PeerLeftOwn}, kLong,
                EndReason::ConnectionLost},
        EndCase{"TimeOutWithinGraceAfterPeerLeft", {Act::PeerLeftOwn, Act::PathTimesOut}, kLong,
                EndReason::ConnectionLost},
        EndCase{"NotMeWithinGraceAfterTimeOut", {Act::PathTimesOut, Act::TerminateNotMe}, kLong, EndReason::NotMe},
        EndCase{"TerminateUnspecified", {Act::TerminateUnspecified}, kShort, EndReason::ByService},
        EndCase{"CloseWithoutReason", {Act::Close0}, kShort, EndReason::NoReason},
        EndCase{"CloseWithUnknownReason", {Act::Close7}, kShort, EndReason::NoReason},
        EndCase{"OtherJoinsPeerLeftIgnored", {Act::PeerLeftOther, Act::Pause, Act::CloseCapture}, kShort,
                EndReason::CaptureFailed},
        EndCase{"OtherJoinsTerminateIgnored", {Act::TerminateOther, Act::Pause, Act::CloseCapture}, kShort,
                EndReason::CaptureFailed},
        EndCase{"ServiceGoneEndsNothing", {Act::CutService, Act::Pause, Act::CloseUpdating}, kShort,
                EndReason::Updating}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// ---- Candidate exchange -------------------------------------------------------------------

// What the exchange gives after other joins' bodies and then `last`: the
// addresses, or the error's kind.
asio::awaitable<std::variant<std::vector<std::string>, FlowErrorKind>> exchange_body(
    ScenarioSetup setup, local_services::RendezvousService* service, pr::envelope::Body last) {
  const flow::ConnectSetting setting = connect_setting(setup);
  auto connecting = transport::Signal::connect(setting.url, setting.identity, setting.options);
  auto signal = co_await std::move(connecting);
  if (!signal) throw std::runtime_error("no service");
  const std::uint64_t connection = service->connections();
  pr::PeerLeft other_left;
  other_left.join_id = "j-other";
  pr::Candidates other_candidates;
  other_candidates.join_id = "j-other";
  other_candidates.addresses = {"192.0.2.9:9"};
  service->inject(connection, other_left);
  service->inject(connection, other_candidates);
  service->inject(connection, std::move(last));
  auto exchanging = sync::select(media::exchange_candidates(*signal, kJoin), sleep_for(10s));
  auto ended = co_await std::move(exchanging);
  if (ended.index() != 0) throw std::runtime_error("the exchange did not end");
  auto& exchanged = std::get<0>(ended);
  if (!exchanged) co_return exchanged.error().kind();
  co_return std::move(*exchanged);
}

TEST_F(FlowTables, CandidateExchangeEndsWithItsPeerOrItsCandidates) {
  pr::Candidates own;
  own.join_id = kJoin;
  own.addresses = {"192.0.2.1:4000"};
  using Outcome = std::variant<std::vector<std::string>, FlowErrorKind>;
  EXPECT_EQ(run(exchange_body(setup(), &*service_, own)), Outcome(own.addresses));
  pr::PeerLeft left;
  left.join_id = kJoin;
  EXPECT_EQ(run(exchange_body(setup(), &*service_, left)), Outcome(FlowErrorKind::PeerLeft))
      << "the peer left: no waiting out the exchange";
}

// ---- No media path ------------------------------------------------------------------------

asio::awaitable<ViewerReport> viewer_after_code(ScenarioSetup setup, sync::OneshotReceiver<std::string> code,
                                                std::string folder) {
  auto receiving = code.recv();
  auto got = co_await std::move(receiving);
  if (!got) co_return ViewerReport{"no code", 0, 0, {}, {}, false};
  auto viewing = run_viewer(std::move(setup), std::move(*got), std::move(folder));
  co_return co_await std::move(viewing);
}

asio::awaitable<std::pair<SharerReport, ViewerReport>> no_path_body(ScenarioSetup setup, std::string file) {
  auto [tx, rx] = sync::oneshot<std::string>::channel();
  auto code_out = std::make_shared<sync::OneshotSender<std::string>>(std::move(tx));
  auto on_code = [code_out](std::string code) { (void)code_out->send(std::move(code)); };
  auto both = run_sharer(setup, std::move(file), on_code) && viewer_after_code(setup, std::move(rx), file + ".in");
  auto [sharer, viewed] = co_await std::move(both);
  co_return std::make_pair(std::move(sharer), std::move(viewed));
}

TEST_F(FlowTables, AGrantWithoutRelayIsNoPathOnBothSides) {
  start_service([](local_services::RendezvousConfig& config) { config.relays.clear(); });
  auto [sharer, viewer] = run(no_path_body(setup(), (dir_ / "unused").string()));
  EXPECT_EQ(sharer.failure, "approve: no media path could be opened");
  EXPECT_EQ(viewer.failure, "request: no media path could be opened");
  // The candidate exchange ran first, without candidates.
  for (const auto& r : service_->received()) {
    if (auto* c = std::get_if<pr::Candidates>(&r.envelope.body)) {
      EXPECT_TRUE(c->addresses.empty());
    }
  }
}

TEST_F(FlowTables, EveryPathFailingIsNoPathOnBothSides) {
  test_services::drop_candidates(*service_, true);
  test_services::knobs(relays_.udp()).set_loss(1.0);
  relays_.wss().stop();
  ScenarioSetup s = setup();
  s.bounds.media_race = 4s;
  s.quic.handshake_timeout = 1s;
  auto [sharer, viewer] = run(no_path_body(s, (dir_ / "unused").string()));
  EXPECT_EQ(sharer.failure, "approve: no media path could be opened");
  EXPECT_EQ(viewer.failure, "request: no media path could be opened");
}

}  // namespace
}  // namespace nivor::session::testing
