/*
 * Drives a ShareChannel through a ChannelHub from the UI end, with a scripted DisplayCheck and
 * relaunch function in place of real ones, and compares the answers as QVariants. A second suite
 * asks the X11 check itself about a live display, an unused display number and a session marked as
 * Wayland. That suite depends on the display the test program starts before any case runs.
 */
#include <gtest/gtest.h>

#include "nivor/shell/share_channel.h"
#include "shell_test_support.h"

namespace nivor::shell {
namespace {

using testing::call_and_wait;

struct FakeCheck final : DisplayCheck {
  DisplayProblem screen_problem() override { return screen; }
  DisplayProblem control_problem() override { return control; }
  DisplayProblem screen = DisplayProblem::none, control = DisplayProblem::none;
};

// A missing reply and a reply of another kind both become the text "no value", so they show up as
// a plain mismatch instead of an exception from std::get.
QVariant value_of(const std::optional<ChannelReply>& reply) {
  return reply && std::holds_alternative<QVariant>(*reply) ? std::get<QVariant>(*reply) : QVariant("no value");
}

TEST(Share, ReadinessFollowsTheDisplayAndRelaunchAnswersWhetherItStarted) {
  auto check = std::make_unique<FakeCheck>();
  check->control = DisplayProblem::no_xtest;
  // Captured by reference: changing it later changes what the next relaunch reports.
  bool starts = true;
  int relaunches = 0;
  ShareChannel share(std::move(check), [&](std::function<void(bool)> done) {
    ++relaunches;
    done(starts);
  });
  ChannelHub hub;
  hub.set_handler(End::host, "nivor/share",
                  [&share](const QString& m, const QVariant& a, Responder r) { share.handle(m, a, std::move(r)); });
  const struct {
    const char* method;
    QVariant arguments;
    QVariant answer;
  } cases[] = {
      {"screenReady", {}, true},
      {"controlReady", {}, false},
      {"openScreenSettings", {}, false},
      {"openControlSettings", {}, false},
      {"resetPermission", "ScreenCapture", false},
      // What is missing, and that no settings window helps on X11.
      {"displayReadiness", {}, QVariantMap{{"screen", ""}, {"control", "noXtest"}, {"settings", false}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_of(call_and_wait(hub, End::ui, "nivor/share", c.method, c.arguments)), c.answer) << c.method;
  }
  // None of the questions above may start a relaunch.
  EXPECT_EQ(relaunches, 0);
  EXPECT_EQ(value_of(call_and_wait(hub, End::ui, "nivor/share", "relaunch")), true);
  starts = false;
  EXPECT_EQ(value_of(call_and_wait(hub, End::ui, "nivor/share", "relaunch")), false);
  EXPECT_TRUE(std::holds_alternative<NotImplemented>(*call_and_wait(hub, End::ui, "nivor/share", "askAgain")));

  // Without a check the channel still answers, as if there were no display.
  ShareChannel without(nullptr, {});
  hub.set_handler(End::host, "nivor/share",
                  [&without](const QString& m, const QVariant& a, Responder r) { without.handle(m, a, std::move(r)); });
  EXPECT_EQ(value_of(call_and_wait(hub, End::ui, "nivor/share", "screenReady")), false);
  EXPECT_EQ(value_of(call_and_wait(hub, End::ui, "nivor/share", "displayReadiness")).toMap()["screen"], "noDisplay");
}

TEST(ShareX11, TheTestDisplayIsReadyAWaylandSessionOrASilentDisplayIsNot) {
  auto check = make_x11_display_check(testing::test_display());
  EXPECT_EQ(check->screen_problem(), DisplayProblem::none);
  EXPECT_EQ(check->control_problem(), DisplayProblem::none);
  EXPECT_EQ(make_x11_display_check(":4711")->screen_problem(), DisplayProblem::no_display);
  // Set after `check` was made, so the check has to read the variable at each question and not
  // once at construction.
  qputenv("XDG_SESSION_TYPE", "wayland");
  EXPECT_EQ(check->screen_problem(), DisplayProblem::wayland);
  EXPECT_EQ(check->control_problem(), DisplayProblem::wayland);
  qunsetenv("XDG_SESSION_TYPE");
}

}  // namespace
}  // namespace nivor::shell
