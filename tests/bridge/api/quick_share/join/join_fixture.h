#pragma once

// A sharer driven through the engine's QuickShare and a viewer through the
// JoinHandle, both against the local services on the test thread.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/bridge/api/join/join_handle.h"
#include "nivor/bridge/services/input_delivery.h"
#include "nivor/session/quick_share.h"
#include "nivor/test_services/waits.h"
#include "services_fixture.h"

namespace nivor::bridge::testing {

namespace asio = boost::asio;
namespace flow = session::flow;
using namespace std::chrono_literals;
using session::testing::ScenarioSetup;

using test_services::eventually;  // polls every 20 ms, for at most 30 s unless told
using test_services::sleep_for;

inline PeerInfo viewer_info() {
  PeerInfo info;
  info.typed_name = "Viewer";
  info.device_kind = "laptop";
  info.operating_system = "Linux";
  info.app_version = "1.0.0";
  return info;
}

inline flow::PeerDetails sharer_details(std::string os = "Linux") {
  flow::PeerDetails d;
  d.name = "Sharer";
  d.device_kind = "laptop";
  d.os = std::move(os);
  d.app_version = "1.0.0";
  d.device_name = "test-host";
  return d;
}

// Every event the sharing side would inject, as text, in order.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> events;
  int made = 0;

  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

std::string describe(const host::InputEvent& event);
services::InputTargetFactory recording(std::shared_ptr<Recorder> recorder);

class JoinFixture : public session::testing::ServicesFixture {
 protected:
  join::JoinOptions options() const {
    join::JoinOptions o;
    o.signal.extra_ca_pem = test_services::shared_ca().ca_cert_pem;
    o.signal.measure_relays = false;
    o.media = session::testing::media_options(setup());
    o.bounds = setup().bounds;
    o.clipboard = clipboard_;
    o.clipboard_poll = 100ms;
    return o;
  }

  join::ClipboardFactory clipboard_;
};

using JoinAnswer = JoinHandle::Answer<JoinHandle::Ptr>;

asio::awaitable<session::FlowResult<flow::QuickShare>> start_share(ScenarioSetup setup,
                                                                   std::optional<flow::OwnAsk> ask = std::nullopt,
                                                                   std::string token = "tok");
asio::awaitable<session::FlowResult<flow::IncomingRequest>> next_request(flow::QuickShare* share);
// Hands out a join code into `code`, then approves the viewer that joins.
asio::awaitable<std::optional<flow::SharerSession>> share_by_code(flow::QuickShare share,
                                                                  std::shared_ptr<std::string> code, bool control,
                                                                  ScenarioSetup setup);

// The viewer joins by `text` (into `handle`) and asks; the sharer pairs and
// approves, side by side.
struct Granted {
  JoinHandle::Answer<bool> answer = std::unexpected(ShareFailure::unexpected);
  std::optional<flow::SharerSession> session;
};
asio::awaitable<Granted> grant(std::string text, std::shared_ptr<JoinHandle::Ptr> handle, flow::QuickShare share,
                               bool control, ScenarioSetup setup, join::JoinOptions options);
// Joins by `text`, keeps the handle in `handle` and asks for access.
asio::awaitable<JoinHandle::Answer<bool>> join_and_ask(ScenarioSetup setup, std::string text,
                                                       join::JoinOptions options,
                                                       std::shared_ptr<JoinHandle::Ptr> handle);
asio::awaitable<std::optional<flow::SharerSession>> approve(flow::QuickShare share, bool control,
                                                            ScenarioSetup setup);

// A session joined by link and granted.
struct Joined {
  JoinHandle::Ptr handle;
  std::optional<flow::SharerSession> sharer;
  bool control = false;
};
asio::awaitable<std::optional<Joined>> join_by_link(ScenarioSetup setup, join::JoinOptions options, bool control);

}  // namespace nivor::bridge::testing
