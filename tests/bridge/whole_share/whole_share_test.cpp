// One whole share driven only through libnivor_bridge.so, by function id, as
// the UI program drives it: in one process a share of a private Xvfb screen
// and a join of it against the local rendezvous service and relays, approved
// with control. The viewer's picture store shows what is drawn on the
// sharer's screen, a key the viewer types arrives in a window on the sharing
// display, and stopping the join ends both sides. Then the UI program's
// shutdown callback with a live share and join, each with a peer of the
// engine's: the peers hear the Close and nothing is posted afterwards.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "../bridge_library.h"
#include "nivor/base/random.h"
#include "nivor/bridge/entry/shutdown.h"
#include "nivor/bridge/entry/values.h"
#include "nivor/test_services/io_thread.h"
#include "nivor/test_services/local_services.h"
#include "nivor/test_services/xvfb.h"
#include "share_scenario.h"
#include "support/x_window.h"

namespace nivor::bridge::testing {
namespace {

namespace ts = test_services;
using namespace std::chrono_literals;

// Function ids of the calls the test makes.
constexpr std::int32_t kInitApp = 102;
constexpr std::int32_t kStartShare = 117;
constexpr std::int32_t kRequestCode = 56;
constexpr std::int32_t kWaitForRequest = 64;
constexpr std::int32_t kApprove = 45;
constexpr std::int32_t kWaitForFirstFrame = 63;
constexpr std::int32_t kShareWaitUntilEnded = 65;
constexpr std::int32_t kShareStop = 61;
constexpr std::int32_t kStartJoin = 114;
constexpr std::int32_t kRequestAccess = 19;
constexpr std::int32_t kPictureCopy = 18;
constexpr std::int32_t kVideoStats = 38;
constexpr std::int32_t kSendKeyboard = 23;
constexpr std::int32_t kJoinWaitUntilEnded = 39;
constexpr std::int32_t kJoinStop = 35;
constexpr std::int32_t kShareLink = 51;

// The sharer's screen: two solid halves, far from the pointer drawn in the
// middle.
constexpr std::uint16_t kWidth = 1280;
constexpr std::uint16_t kHeight = 720;
constexpr std::uint32_t kLeftColour = 0x1e8cdc;
constexpr std::uint32_t kRightColour = 0xe6a01e;
// What H.264 and the colour conversions may move a solid colour by.
constexpr int kColourTolerance = 16;
// The key the viewer types: HID usage "a", which the X server under the
// window reports as keycode 38 (evdev 30 + 8).
constexpr std::uint32_t kUsageA = 0x70004;
constexpr std::uint8_t kKeycodeA = 38;

constexpr auto kPictureWait = 60s;
constexpr auto kKeyWait = 30s;

template <class... T>
ReplyBytes args(const T&... values) {
  Writer w;
  (encode(w, values), ...);
  return ReplyBytes(w.data(), w.data() + w.size());
}

// What a reply that is not a success says, for a failure message.
std::string describe(const ReplyBytes& reply) {
  if (reply.empty()) return "no reply in time";
  if (reply[0] == 1 && reply.size() >= 5) return "failure " + std::to_string(reply[1]);
  if (reply[0] == 3 && reply.size() >= 5) return "panic: " + std::string(reply.begin() + 5, reply.end());
  return "reply kind " + std::to_string(reply[0]);
}

// The value of a success reply (kind 0), or a test failure naming the reply.
template <class T>
std::optional<T> success_of(const ReplyBytes& reply, const char* what) {
  if (reply.empty() || reply[0] != 0) {
    ADD_FAILURE() << what << ": " << describe(reply);
    return std::nullopt;
  }
  try {
    Reader r(reply.data() + 1, reply.size() - 1);
    return decode<T>(r);
  } catch (const Panic& e) {
    ADD_FAILURE() << what << ": " << e.what();
    return std::nullopt;
  }
}

ReplyBytes failure_reply(ShareFailure failure) {
  ReplyBytes bytes{1};
  const ReplyBytes value = args(failure);
  bytes.insert(bytes.end(), value.begin(), value.end());
  return bytes;
}

// A handle as the UI program holds it: one reference of its own, and one
// more handed to the core with every call.
class UiHandle {
 public:
  UiHandle(const char* type, std::uint64_t value)
      : value_(value),
        increment_(library::count_function("increment", type)),
        decrement_(library::count_function("decrement", type)) {}
  ~UiHandle() { decrement_(value_); }
  UiHandle(const UiHandle&) = delete;
  UiHandle& operator=(const UiHandle&) = delete;

  template <class... T>
  ReplyBytes with(const T&... values) {
    increment_(value_);
    return args(value_, values...);
  }

 private:
  std::uint64_t value_;
  library::CountFunction increment_;
  library::CountFunction decrement_;
};

PeerInfo peer(std::string name) {
  PeerInfo info;
  info.typed_name = std::move(name);
  info.device_kind = "laptop";
  info.operating_system = "Linux";
  info.app_version = "1.0.4";
  info.device_name = "desk";
  return info;
}

// A share through the library, as the UI program starts one: its handle.
std::optional<std::uint64_t> start_library_share(const std::string& url) {
  return success_of<std::uint64_t>(
      library::call_primary(kStartShare, ReplyPorts::next_port(),
                            args(url, std::string(), std::string("linux"), peer("Sharer"))),
      "start_share");
}

// "123456789012" as a person types it: "123 456 789 012".
std::string spaced(const std::string& code) {
  std::string out;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i > 0 && i % 3 == 0) out += ' ';
    out += code[i];
  }
  return out;
}

bool near(const Bytes& rgba, std::uint32_t width, std::uint32_t x, std::uint32_t y, std::uint32_t rgb) {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
  if (at + 3 >= rgba.size()) return false;
  const int want[] = {static_cast<int>(rgb >> 16 & 0xff), static_cast<int>(rgb >> 8 & 0xff),
                      static_cast<int>(rgb & 0xff)};
  for (int c = 0; c < 3; ++c) {
    if (std::abs(static_cast<int>(rgba[at + c]) - want[c]) > kColourTolerance) return false;
  }
  return true;
}

// The viewer's picture shows both halves of the sharer's screen.
bool shows_the_screen(const PictureCopy& picture) {
  if (picture.width != kWidth || picture.height != kHeight) return false;
  for (const std::uint32_t y : {kHeight / 8u, kHeight * 7u / 8u}) {
    if (!near(picture.pixels, picture.width, kWidth / 8u, y, kLeftColour)) return false;
    if (!near(picture.pixels, picture.width, kWidth * 7u / 8u, y, kRightColour)) return false;
  }
  return true;
}

// Whether the window gets a press of `keycode` within kKeyWait.
bool key_press_comes(nivor::testing::TestWindow& window, std::uint8_t keycode) {
  const auto deadline = std::chrono::steady_clock::now() + kKeyWait;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& event : window.events(200ms)) {
      if (event.type == XCB_KEY_PRESS && event.detail == keycode) return true;
    }
  }
  return false;
}

TEST(WholeShare, ShareAndJoinThroughTheLibraryShowTheScreenAndDeliverAKey) {
  // Capture and input of the library use $DISPLAY: the private server's.
  ts::Xvfb xvfb(ts::XvfbOptions{kWidth, kHeight});
  ASSERT_EQ(::setenv("DISPLAY", xvfb.display().c_str(), 1), 0);
  nivor::testing::TestWindow window(xvfb.display(), 0, 0, kWidth, kHeight, kLeftColour, XCB_EVENT_MASK_KEY_PRESS);
  window.fill({{kWidth / 2, 0, kWidth / 2, kHeight, kRightColour}});
  window.focus();

  // The library's TLS trusts the system's anchors; here, the stand-ins' CA.
  ts::DefaultTrust trusted(ts::shared_ca());
  ts::LocalServices services(ts::shared_ca());

  const library::Exports* e = library::exports();
  ASSERT_NE(e, nullptr) << dlerror();
  e->store_post_function(&ReplyPorts::post);
  ASSERT_EQ(e->init_ui_api(nullptr), 0);
  ASSERT_EQ(library::call_primary(kInitApp, ReplyPorts::next_port(), {}), ReplyBytes{0});
  auto& ports = ReplyPorts::instance();
  const auto port = [] { return ReplyPorts::next_port(); };

  // The share: started, waiting for a request, with a code for the viewer.
  const auto share_value = start_library_share(services.url());
  ASSERT_TRUE(share_value);
  UiHandle share("ShareHandle", *share_value);
  const std::int64_t request_port = port();
  library::dispatch(kWaitForRequest, request_port, share.with());
  const auto code = success_of<std::string>(library::call_primary(kRequestCode, port(), share.with()),
                                            "request_code");
  ASSERT_TRUE(code);

  // The join by the code as a person types it, asking for access.
  const auto join_value = success_of<std::uint64_t>(
      library::call_primary(kStartJoin, port(), args(services.url(), std::string(), std::string("linux"),
                                                     std::string("1.0.4"), spaced(*code))),
      "start_join");
  ASSERT_TRUE(join_value);
  UiHandle join("JoinHandle", *join_value);
  const std::int64_t access_port = port();
  library::dispatch(kRequestAccess, access_port, join.with(peer("Viewer")));

  const auto requester = success_of<PeerInfo>(ports.wait(request_port).value_or(ReplyBytes()), "wait_for_request");
  ASSERT_TRUE(requester);
  EXPECT_EQ(requester->typed_name, "Viewer");

  // Approved with control, without clipboard: both sides share one X
  // display here, so their clipboard links would read each other's copies.
  const auto path = success_of<ConnectionPath>(library::call_primary(kApprove, port(), share.with(true, false)),
                                               "approve");
  ASSERT_TRUE(path);
  EXPECT_NE(*path, ConnectionPath::unknown);
  const auto control = success_of<bool>(ports.wait(access_port).value_or(ReplyBytes()), "request_access");
  ASSERT_TRUE(control);
  EXPECT_TRUE(*control);

  // The UI program follows both sides as it does: the viewer's wait serves
  // the session's control stream; the sharer waits for the first frame,
  // then for the end.
  const std::int64_t join_end_port = port();
  library::dispatch(kJoinWaitUntilEnded, join_end_port, join.with());
  EXPECT_EQ(library::call_primary(kWaitForFirstFrame, port(), share.with()), ReplyBytes{0});
  const std::int64_t share_end_port = port();
  library::dispatch(kShareWaitUntilEnded, share_end_port, share.with());

  // The sharer's screen in the viewer's picture store.
  std::optional<PictureCopy> last;
  const auto picture_deadline = std::chrono::steady_clock::now() + kPictureWait;
  while (std::chrono::steady_clock::now() < picture_deadline) {
    auto copy = success_of<std::optional<PictureCopy>>(library::call_sync(kPictureCopy, join.with(0u)),
                                                       "picture_copy");
    ASSERT_TRUE(copy);
    last = std::move(*copy);
    if (last && shows_the_screen(*last)) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(last) << "no picture in the viewer's store";
  EXPECT_TRUE(shows_the_screen(*last)) << "the picture is " << last->width << " x " << last->height
                                       << " and does not show the sharer's two halves";
  const auto stats = success_of<VideoStats>(library::call_sync(kVideoStats, join.with()), "video_stats");
  ASSERT_TRUE(stats);
  EXPECT_GT(stats->frames_received, 0u);
  EXPECT_EQ(stats->width, kWidth);
  EXPECT_EQ(stats->height, kHeight);

  // A key typed by the viewer, pressed and released, reaches the window that
  // has the focus on the sharing display.
  EXPECT_EQ(library::call_sync(kSendKeyboard, join.with(kUsageA, true)), ReplyBytes{0});
  EXPECT_EQ(library::call_sync(kSendKeyboard, join.with(kUsageA, false)), ReplyBytes{0});
  EXPECT_TRUE(key_press_comes(window, kKeycodeA)) << "no key press in the window";

  // The viewer stops: its own wait is cut short, the sharer sees the session
  // end without a reason, and stopping the ended share changes nothing.
  EXPECT_EQ(library::call_primary(kJoinStop, port(), join.with()), ReplyBytes{0});
  EXPECT_EQ(ports.wait(join_end_port).value_or(ReplyBytes()), failure_reply(ShareFailure::cancelled));
  EXPECT_EQ(ports.wait(share_end_port).value_or(ReplyBytes()), ReplyBytes{0});
  EXPECT_EQ(library::call_primary(kShareStop, port(), share.with()), ReplyBytes{0});
}

// ---- Shutdown with a live share and join
//
// Shuts the library's core down for the rest of the process: defined last so
// that a run of the whole program still runs the test above first.

namespace asio = boost::asio;
namespace flow = session::flow;

// Without a Close the peers notice the end only by the media path's idle
// time-out (15 s), well after this.
constexpr auto kPeerEndWait = 5s;
// What the sanitizers and a loaded machine may add to the core's own bound.
constexpr auto kShutdownSlack = 2s;

// Replies posted since the test began, and those after the shutdown callback.
std::atomic<int> posts{0};
bool counting_post(std::int64_t port, bridge_external_bytes message) {
  posts.fetch_add(1);
  return ReplyPorts::post(port, message);
}

// How an engine peer's session ended; none when it never ran.
using PeerEnd = std::optional<flow::EndReason>;

// The engine's viewer: joins by `link`, is granted, then waits for the end.
asio::awaitable<PeerEnd> engine_viewer(session::testing::ScenarioSetup setup, std::string link) {
  const flow::ConnectSetting setting = session::testing::connect_setting(setup);
  auto connecting = transport::Signal::connect(setting.url, setting.identity, setting.options);
  auto signal = co_await std::move(connecting);
  auto target = flow::JoinTarget::parse(link);
  if (!signal || !target) co_return std::nullopt;
  auto joining = flow::PendingJoin::join(std::move(*signal), std::move(*target), setup.bounds);
  auto joined = co_await std::move(joining);
  if (!joined) co_return std::nullopt;
  auto requesting = flow::PendingJoin::request_access_with(std::move(*joined), session::testing::details("Viewer"), std::nullopt,
                                                          session::testing::media_options(setup));
  auto granted = co_await std::move(requesting);
  if (!granted) co_return std::nullopt;
  auto ending = granted->wait_for_end();
  co_return co_await std::move(ending);
}

// The engine's sharer: starts a share, gives its link to `link`, approves the
// first request, then waits for the end.
asio::awaitable<PeerEnd> engine_sharer(session::testing::ScenarioSetup setup,
                                       std::shared_ptr<std::promise<std::string>> link) {
  auto starting = flow::QuickShare::start_with(session::testing::connect_setting(setup), session::testing::details("Sharer"),
                                               std::nullopt, system_random(), setup.bounds);
  auto share = co_await std::move(starting);
  if (!share) {
    link->set_value(std::string());
    co_return std::nullopt;
  }
  share->set_displays(session::displays::DisplayList{{{1, 320, 240}}, 1});
  link->set_value(share->link());
  auto waiting = share->next_request();
  auto request = co_await std::move(waiting);
  if (!request) co_return std::nullopt;
  auto approving = flow::QuickShare::approve(std::move(*share), std::move(*request), false, false,
                                             session::testing::media_options(setup));
  auto approved = co_await std::move(approving);
  if (!approved) co_return std::nullopt;
  auto ending = approved->wait_for_end();
  co_return co_await std::move(ending);
}

TEST(WholeShare, ShutdownCallbackClosesTheLiveShareAndJoinAndPostsNothingAfter) {
  ts::Xvfb xvfb(ts::XvfbOptions{kWidth, kHeight});
  ASSERT_EQ(::setenv("DISPLAY", xvfb.display().c_str(), 1), 0);
  ts::DefaultTrust trusted(ts::shared_ca());
  ts::LocalServices services(ts::shared_ca());
  session::testing::ScenarioSetup setup;
  setup.url = services.url();
  setup.ca_pem = ts::shared_ca().ca_cert_pem;

  const library::Exports* e = library::exports();
  ASSERT_NE(e, nullptr) << dlerror();
  e->store_post_function(&counting_post);
  ASSERT_EQ(e->init_ui_api(nullptr), 0);
  const bridge_shutdown_callback shutdown = e->create_shutdown_callback();
  ASSERT_NE(shutdown, nullptr);
  ASSERT_EQ(library::call_primary(kInitApp, ReplyPorts::next_port(), {}), ReplyBytes{0});
  auto& ports = ReplyPorts::instance();
  const auto port = [] { return ReplyPorts::next_port(); };
  asio::io_context io;
  ts::IoThread engine(io);

  // The library's share, running with a viewer of the engine. The handles
  // are released after the shutdown, as the UI program's objects go at exit.
  const auto share_value = start_library_share(services.url());
  ASSERT_TRUE(share_value);
  UiHandle share("ShareHandle", *share_value);
  const std::int64_t request_port = port();
  library::dispatch(kWaitForRequest, request_port, share.with());
  const auto link = success_of<std::string>(library::call_sync(kShareLink, share.with()), "link");
  ASSERT_TRUE(link);
  auto viewer_end = asio::co_spawn(io, engine_viewer(setup, *link), asio::use_future);
  ASSERT_TRUE(success_of<PeerInfo>(ports.wait(request_port).value_or(ReplyBytes()), "wait_for_request"));
  ASSERT_TRUE(success_of<ConnectionPath>(library::call_primary(kApprove, port(), share.with(false, false)),
                                         "approve"));

  // The library's join of a share of the engine's.
  auto link_promise = std::make_shared<std::promise<std::string>>();
  auto engine_link_ready = link_promise->get_future();
  auto sharer_end = asio::co_spawn(io, engine_sharer(setup, link_promise), asio::use_future);
  ASSERT_EQ(engine_link_ready.wait_for(kReplyWait), std::future_status::ready);
  const std::string engine_link = engine_link_ready.get();
  ASSERT_FALSE(engine_link.empty()) << "the engine's share did not start";
  const auto join_value = success_of<std::uint64_t>(
      library::call_primary(kStartJoin, port(), args(services.url(), std::string(), std::string("linux"),
                                                     std::string("1.0.4"), engine_link)),
      "start_join");
  ASSERT_TRUE(join_value);
  UiHandle join("JoinHandle", *join_value);
  ASSERT_TRUE(success_of<bool>(library::call_primary(kRequestAccess, port(), join.with(peer("Viewer"))),
                               "request_access"));

  // Calls the sessions' end would answer.
  const std::int64_t share_end_port = port();
  library::dispatch(kShareWaitUntilEnded, share_end_port, share.with());
  const std::int64_t join_end_port = port();
  library::dispatch(kJoinWaitUntilEnded, join_end_port, join.with());

  const int posted_before = posts.load();
  const auto started_at = std::chrono::steady_clock::now();
  shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started_at, kShutdownLimit + kShutdownSlack);

  // Both peers heard the Close (an end without a reason), long before an
  // idle media path would have told them.
  ASSERT_EQ(viewer_end.wait_for(kPeerEndWait), std::future_status::ready) << "the viewer got no Close";
  EXPECT_EQ(viewer_end.get(), PeerEnd(flow::EndReason::NoReason));
  ASSERT_EQ(sharer_end.wait_for(kPeerEndWait), std::future_status::ready) << "the sharer got no Close";
  EXPECT_EQ(sharer_end.get(), PeerEnd(flow::EndReason::NoReason));

  // The ended sessions answered nobody.
  EXPECT_EQ(posts.load(), posted_before);
  EXPECT_FALSE(ports.has(share_end_port));
  EXPECT_FALSE(ports.has(join_end_port));
}

}  // namespace
}  // namespace nivor::bridge::testing
