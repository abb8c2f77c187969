/*
 * Sets up both ends of a joined session for tests: the sharer as a QuickShare that awaits and
 * approves a request, the viewer as a JoinHandle that joins and asks. Each end waits for the
 * other, so grant runs them side by side in one coroutine, and join_by_link puts the share's start
 * in front of that. Input performed on the sharing side is written as short strings into a shared
 * Recorder, which tests can compare.
 */
#include "join_fixture.h"

#include <cstdio>
#include <variant>

#include "nivor/sync/select.h"

namespace nivor::bridge::testing {

using namespace asio::experimental::awaitable_operators;

// Gives each event a fixed spelling: a move to x 0.5 and y 0 reads "move 0.50 0.00", and usage
// 0x70004 pressed reads "key 0x70004 down". The last branch takes whatever is left, so a new kind
// of event needs a branch of its own or it reads as ctrl-alt-del.
std::string describe(const host::InputEvent& event) {
  char text[96];
  if (const auto* m = std::get_if<host::PointerMove>(&event)) {
    std::snprintf(text, sizeof text, "move %.2f %.2f", m->x, m->y);
  } else if (const auto* b = std::get_if<host::Button>(&event)) {
    std::snprintf(text, sizeof text, "button %d %s %.2f %.2f", static_cast<int>(b->button), b->down ? "down" : "up",
                  b->x, b->y);
  } else if (const auto* w = std::get_if<host::Wheel>(&event)) {
    std::snprintf(text, sizeof text, "wheel %d %d", w->delta_x, w->delta_y);
  } else if (const auto* k = std::get_if<host::Key>(&event)) {
    std::snprintf(text, sizeof text, "key %#x %s", k->usage, k->down ? "down" : "up");
  } else if (const auto* t = std::get_if<host::TextUnit>(&event)) {
    std::snprintf(text, sizeof text, "text %#x", static_cast<unsigned>(t->unit));
  } else if (std::holds_alternative<host::NextInputLanguage>(event)) {
    std::snprintf(text, sizeof text, "next language");
  } else {
    std::snprintf(text, sizeof text, "ctrl-alt-del");
  }
  return text;
}

namespace {

class RecordingTarget final : public services::InputTarget {
 public:
  explicit RecordingTarget(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
  void perform(const host::InputEvent& event) override {
    // Any reader of the events must hold the same mutex if input may still be arriving.
    std::lock_guard lock(recorder_->mutex);
    recorder_->events.push_back(describe(event));
  }

 private:
  std::shared_ptr<Recorder> recorder_;
};

}  // namespace

asio::awaitable<std::optional<flow::SharerSession>> approve(flow::QuickShare share, bool control,
                                                            ScenarioSetup setup) {
  // The pointer stays valid because the share lives in this coroutine's frame, and it is moved on
  // only after the request has come.
  auto waiting = next_request(&share);
  auto request = co_await std::move(waiting);
  if (!request) {
    // gtest's fatal assertions use a plain return, which a coroutine does not allow, so the
    // failure is recorded and an empty result tells the caller to stop.
    ADD_FAILURE() << "no request: " << request.error().text();
    co_return std::nullopt;
  }
  auto approving = flow::QuickShare::approve(std::move(share), std::move(*request), control, true,
                                             session::testing::media_options(setup));
  auto approved = co_await std::move(approving);
  if (!approved) {
    ADD_FAILURE() << "approve: " << approved.error().text();
    co_return std::nullopt;
  }
  co_return std::move(*approved);
}

// Every call of the factory counts in `made` and gives a new target, but all of them write to the
// one recorder, so events of several targets end up in a single list in the order performed.
services::InputTargetFactory recording(std::shared_ptr<Recorder> recorder) {
  return [recorder]() -> services::InputTargetPtr {
    {
      std::lock_guard lock(recorder->mutex);
      ++recorder->made;
    }
    return std::make_unique<RecordingTarget>(recorder);
  };
}

asio::awaitable<session::FlowResult<flow::QuickShare>> start_share(ScenarioSetup setup,
                                                                   std::optional<flow::OwnAsk> ask,
                                                                   std::string token) {
  auto setting = session::testing::connect_setting(setup);
  setting.identity.access_token = std::move(token);
  auto starting = flow::QuickShare::start_with(setting, sharer_details(), std::move(ask), system_random(),
                                               setup.bounds);
  auto share = co_await std::move(starting);
  // A failed start goes back to the caller as it is; a started share has its displays set before
  // anyone can join it.
  if (share) share->set_displays(session::displays::DisplayList{{{1, 320, 240}}, 1});
  co_return share;
}

// Keeps only the pointer, so the caller must hold the share in place until this finishes.
asio::awaitable<session::FlowResult<flow::IncomingRequest>> next_request(flow::QuickShare* share) {
  auto waiting = share->next_request();
  co_return co_await std::move(waiting);
}

namespace {

// The code leaves through `out` because the caller needs it while the share is still waiting for a
// viewer. The empty string returned is a filler: && drops void results, and the pair unpacked in
// share_by_code would then be a lone request. If the request fails, `out` stays unchanged.
asio::awaitable<std::string> take_code(flow::CodeRequester requester, std::shared_ptr<std::string> out) {
  auto requesting = requester.request();
  auto code = co_await std::move(requesting);
  if (code) *out = *code;
  co_return std::string();
}

}  // namespace

asio::awaitable<std::optional<flow::SharerSession>> share_by_code(flow::QuickShare share,
                                                                  std::shared_ptr<std::string> code, bool control,
                                                                  ScenarioSetup setup) {
  // The share serves the code request while it waits for the viewer.
  auto both = take_code(share.code_requester(), code) && next_request(&share);
  // Resumes once both are done. A failed code request does not cancel the wait, as it comes back
  // as a value and not as an exception.
  auto [unused, request] = co_await std::move(both);
  if (!request) {
    ADD_FAILURE() << "no request: " << request.error().text();
    co_return std::nullopt;
  }
  auto approving = flow::QuickShare::approve(std::move(share), std::move(*request), control, true,
                                             session::testing::media_options(setup));
  auto approved = co_await std::move(approving);
  if (!approved) co_return std::nullopt;
  co_return std::move(*approved);
}

asio::awaitable<JoinHandle::Answer<bool>> join_and_ask(ScenarioSetup setup, std::string text,
                                                       join::JoinOptions options,
                                                       std::shared_ptr<JoinHandle::Ptr> handle) {
  auto joining = JoinHandle::start(setup.url, "tok", "linux", "1.0.0", std::move(text), std::move(options));
  auto joined = co_await std::move(joining);
  // On this path `handle` stays as it was. Otherwise it is filled before the request is awaited,
  // so others can use the session while the answer is pending.
  if (!joined) co_return std::unexpected(joined.error());
  *handle = *joined;
  auto asking = JoinHandle::request(*joined, viewer_info(), std::nullopt);
  co_return co_await std::move(asking);
}

asio::awaitable<Granted> grant(std::string text, std::shared_ptr<JoinHandle::Ptr> handle, flow::QuickShare share,
                               bool control, ScenarioSetup setup, join::JoinOptions options) {
  // Run one after the other these would never finish, since the viewer's request is answered only
  // by the approval. Errors come back as values and cancel nothing, so both sides must end before
  // this does.
  auto both = join_and_ask(setup, std::move(text), std::move(options), handle) &&
              approve(std::move(share), control, setup);
  auto [answer, session] = co_await std::move(both);
  co_return Granted{std::move(answer), std::move(session)};
}

asio::awaitable<std::optional<Joined>> join_by_link(ScenarioSetup setup, join::JoinOptions options, bool control) {
  auto starting = start_share(setup);
  auto share = co_await std::move(starting);
  if (!share) co_return std::nullopt;
  auto handle = std::make_shared<JoinHandle::Ptr>();
  // Read into a local first: within the call below the share is moved, and the order in which
  // arguments are evaluated is unspecified.
  std::string link = share->link();
  auto granting = grant(std::move(link), handle, std::move(*share), control, setup, options);
  auto granted = co_await std::move(granting);
  if (!granted.answer) ADD_FAILURE() << "request: " << static_cast<int>(granted.answer.error());
  // Only an error or a missing session gives nothing. An answer of false still yields a Joined,
  // which carries it for the test to check.
  if (!granted.answer || !granted.session) co_return std::nullopt;
  co_return Joined{*handle, std::move(granted.session), *granted.answer};
}

}  // namespace nivor::bridge::testing
