// One share of a private Xvfb screen made by the share flow over the real
// core and the local rendezvous service and relays, joined with its code
// through the core's joining side in the same process, approved with control
// from the flow, followed to the first frame and stopped from the flow.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "bindings/core_lib.h"
#include "fakes.h"
#include "nivor/test_services/local_services.h"
#include "nivor/test_services/xvfb.h"
#include "quick_share/quick_share_api.h"
#include "quick_share/share_flow.h"

namespace nivor::ui {
namespace {

namespace b = bindings;
namespace ts = test_services;
using testing::FakeChannels;
using testing::FakePreferences;

// Bounds of the steps over loopback; the first frame includes capture and
// encoder start.
constexpr int kStepWaitMs = 30'000;
constexpr int kFirstFrameWaitMs = 60'000;

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeout_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// The outcome of a task the test does not block on.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::optional<ShareFailure> failure;
  bool done() const { return value.has_value() || failure.has_value(); }
};

template <class T>
QCoro::Task<void> follow(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
  try {
    T value = co_await task;
    outcome->value = std::move(value);
  } catch (ShareFailure f) {
    outcome->failure = f;
  }
}

QCoro::Task<void> follow_end(QCoro::Task<void> task, std::shared_ptr<Outcome<bool>> outcome) {
  try {
    co_await task;
    outcome->value = true;
  } catch (ShareFailure f) {
    outcome->failure = f;
  }
}

PeerInfo viewer() {
  PeerInfo info;
  info.typed_name = "Viewer";
  info.device_kind = kComputerDeviceKind;
  info.operating_system = "Linux";
  info.app_version = "1.0.0";
  return info;
}

// Loads the core of this build pointed at `services`; once per process,
// as the UI program does.
void load_core(const ts::LocalServices& services) {
  qputenv("BRIDGE_UI_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", NIVOR_TEST_CORE_DIR);
  auto loaded = std::make_shared<Outcome<bool>>();
  follow_end(b::CoreLib::instance().init(
                 b::binding_settings(Endpoints{QString::fromStdString(services.url()), {}}, std::string())),
             loaded);
  ASSERT_TRUE(wait_until([&] { return loaded->done(); }, kStepWaitMs));
  ASSERT_TRUE(loaded->value);
}

TEST(ShareFlowRealCore, ShareJoinApproveWithControlAndStopFromTheFlow) {
  if (b::CoreLib::instance().ready()) GTEST_SKIP() << "the core of this process serves other services";
  // Capture and input of the core use $DISPLAY: the private server's.
  ts::Xvfb xvfb(ts::XvfbOptions{.width = 640, .height = 480});
  ASSERT_EQ(::setenv("DISPLAY", xvfb.display().c_str(), 1), 0);
  // The core's TLS trusts the system's anchors: here, the stand-ins' CA.
  ts::DefaultTrust trusted(ts::shared_ca());
  ts::LocalServices services(ts::shared_ca());
  ASSERT_NO_FATAL_FAILURE(load_core(services));

  FakeChannels channels;
  FakePreferences preferences;
  CoreQuickShareApi api(channels, preferences);
  ActiveShare active(api);
  std::vector<QString> notices;
  ShareFlow* flow = active.newShare();
  QObject::connect(flow, &ShareFlow::notice,
                   [&](ShareNoticeKind, const QString& failure, const QString&) { notices.push_back(failure); });

  // The share: waiting, with a link and a code.
  flow->start(QStringLiteral("Sharer"));
  ASSERT_TRUE(wait_until([&] { return flow->hasCode() || flow->stage() == ShareStage::Ended; }, kStepWaitMs));
  ASSERT_EQ(flow->stage(), ShareStage::Waiting);
  EXPECT_EQ(flow->code().size(), 12);
  EXPECT_FALSE(flow->link().isEmpty());
  EXPECT_EQ(preferences.values.value(QStringLiteral("name.sharing")).toString(), QStringLiteral("Sharer"));

  // The join with that code asks for access.
  auto joined = std::make_shared<Outcome<b::JoinHandleImpl>>();
  follow(b::core().startJoin({}, b::core().appVersion(), flow->code().toStdString()), joined);
  ASSERT_TRUE(wait_until([&] { return joined->done(); }, kStepWaitMs));
  ASSERT_TRUE(joined->value) << "start_join failed with "
                             << (joined->failure ? static_cast<int>(*joined->failure) : -1);
  const b::JoinHandleImpl join = *joined->value;
  auto access = std::make_shared<Outcome<bool>>();
  follow(join.requestAccess(viewer()), access);

  ASSERT_TRUE(wait_until([&] { return flow->stage() != ShareStage::Waiting; }, kStepWaitMs));
  ASSERT_EQ(flow->stage(), ShareStage::Deciding);
  EXPECT_EQ(flow->requester().toMap().value(QStringLiteral("typedName")).toString(), QStringLiteral("Viewer"));
  EXPECT_EQ(flow->requesterStaffName(), QString());

  // Approved with control once the executable says input can be injected.
  flow->setControl(true);
  flow->approve();
  ASSERT_TRUE(channels.answer(QStringLiteral("nivor/share"), QStringLiteral("controlReady"), QVariant(true)));
  ASSERT_TRUE(wait_until([&] { return flow->stage() != ShareStage::Deciding; }, kStepWaitMs));
  ASSERT_EQ(flow->stage(), ShareStage::Sharing);
  EXPECT_FALSE(flow->path().isEmpty());
  ASSERT_TRUE(wait_until([&] { return access->done(); }, kStepWaitMs));
  ASSERT_TRUE(access->value);
  EXPECT_TRUE(*access->value);

  // The viewer's end wait serves its session; the sharer sees the first
  // frame and the window goes behind the sharing bar.
  auto join_ended = std::make_shared<Outcome<bool>>();
  follow_end(join.waitUntilEnded(), join_ended);
  ASSERT_TRUE(
      wait_until([&] { return flow->startedAt().isValid() || flow->stage() == ShareStage::Ended; }, kFirstFrameWaitMs));
  ASSERT_EQ(flow->stage(), ShareStage::Sharing);
  ASSERT_TRUE(wait_until(
      [&] {
        return !channels.arguments_of(QStringLiteral("nivor/window"), QStringLiteral("moveToBackground")).empty();
      },
      kStepWaitMs));
  EXPECT_EQ(channels.arguments_of(QStringLiteral("nivor/window"), QStringLiteral("moveToBackground")),
            QList<QVariant>{QStringLiteral("Viewer is controlling this device")});
  EXPECT_EQ(active.flow(), flow);

  // Stopped from the flow: it ends without a notice, the bar is cleared and
  // the viewer's session ends too.
  flow->stop();
  ASSERT_TRUE(wait_until([&] { return flow->stage() == ShareStage::Ended; }, kStepWaitMs));
  EXPECT_EQ(active.flow(), nullptr);
  EXPECT_FALSE(channels.arguments_of(QStringLiteral("nivor/window"), QStringLiteral("comeBack")).empty());
  EXPECT_TRUE(wait_until([&] { return join_ended->done(); }, kStepWaitMs));
  QCoreApplication::processEvents();
  EXPECT_TRUE(notices.empty());
}

TEST(ShareFlowRealCore, SharingBarStopIsHeardOnceAndTheStopClearsTheBar) {
  if (b::CoreLib::instance().ready()) GTEST_SKIP() << "the core of this process serves other services";
  ts::DefaultTrust trusted(ts::shared_ca());
  ts::LocalServices services(ts::shared_ca());
  ASSERT_NO_FATAL_FAILURE(load_core(services));

  FakeChannels channels;
  FakePreferences preferences;
  CoreQuickShareApi api(channels, preferences);
  ActiveShare active(api);
  ShareFlow* flow = active.newShare();
  flow->start(QStringLiteral("Sharer"));
  ASSERT_TRUE(wait_until([&] { return flow->stage() != ShareStage::Starting; }, kStepWaitMs));
  ASSERT_EQ(flow->stage(), ShareStage::Waiting);
  // The link expires, and the share answers the executable's window calls.
  EXPECT_GT(flow->secondsLeft(), 0);
  int asked = 0;
  QObject::connect(flow->handle().get(), &SharingHandle::stopAsked, [&] { ++asked; });
  for (int i = 0; i < 2; ++i) {
    const auto reply = channels.from_host(QStringLiteral("nivor/window"), QStringLiteral("sharingBarStop"));
    ASSERT_TRUE(reply && std::holds_alternative<QVariant>(*reply));
  }
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(flow->handle()->stopWasAsked());
  EXPECT_EQ(flow->stage(), ShareStage::Waiting);  // the bar stops a running session only

  flow->stop();
  ASSERT_TRUE(wait_until([&] { return flow->stage() == ShareStage::Ended; }, kStepWaitMs));
  EXPECT_GE(channels.arguments_of(QStringLiteral("nivor/window"), QStringLiteral("comeBack")).size(), 1);
}

}  // namespace
}  // namespace nivor::ui
