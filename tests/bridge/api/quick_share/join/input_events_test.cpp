// The host events of each input body on the sharing side, and the viewer's
// outbox while it is closed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "join_fixture.h"

namespace nivor::bridge::testing {
namespace {

namespace ps = protocol_share;

std::vector<std::string> events_of(const ps::InputBody& body) {
  std::vector<std::string> out;
  for (const auto& e : services::host_events(body)) out.push_back(describe(e));
  return out;
}

template <class T>
ps::InputBody body(T value) {
  return ps::InputBody(std::move(value));
}

TEST(InputEvents, BodiesWithoutAnEventGiveNone) {
  ps::Mouse unspecified_down;
  unspecified_down.action = ps::MouseAction::Down;
  ps::Mouse unspecified_move;
  unspecified_move.action = ps::MouseAction::Move;
  unspecified_move.x = 0.5f;
  ps::Touch odd_touch;
  odd_touch.action = static_cast<ps::TouchAction>(9);
  ps::GlobalAction home;
  home.key = ps::GlobalActionKey::Home;
  ps::Text broken;
  broken.text = "\xC3";

  EXPECT_TRUE(events_of(body(unspecified_down)).empty());
  EXPECT_EQ(events_of(body(unspecified_move)), std::vector<std::string>{"move 0.50 0.00"});
  EXPECT_TRUE(events_of(body(odd_touch)).empty());
  EXPECT_TRUE(events_of(body(home)).empty());
  EXPECT_TRUE(events_of(ps::InputBody{}).empty());
  // A broken sequence becomes one replacement character, not a crash.
  EXPECT_EQ(events_of(body(broken)), std::vector<std::string>{"text 0xfffd"});
}

TEST(InputEvents, OnlyExactAppleNamesCountAsAppleSharers) {
  EXPECT_TRUE(services::Outbox("macOS").sharer_is_apple());
  EXPECT_TRUE(services::Outbox("iOS").sharer_is_apple());
  EXPECT_FALSE(services::Outbox("macos").sharer_is_apple());
  EXPECT_FALSE(services::Outbox("").sharer_is_apple());
  // Closed: every call returns and drops its input.
  services::Outbox closed("Linux");
  closed.send_keyboard(0x70004, true);
  closed.release_keys();
  closed.send_text(std::string(5000, 'a'));
}

}  // namespace
}  // namespace nivor::bridge::testing
