#pragma once

// A share of this screen against the local rendezvous service, with viewers
// driven by the engine's joining side; everything runs on the test thread's
// io_context.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "nivor/bridge/api/quick_share/operations.h"
#include "nivor/bridge/api/quick_share/share_handle.h"
#include "nivor/session/viewer_flow.h"
#include "nivor/local_services/rendezvous.h"
#include "nivor/test_services/test_ca.h"

namespace nivor::bridge::testing {

namespace asio = boost::asio;
namespace flow = session::flow;
namespace pr = protocol_rendezvous;

// Generous: a loaded machine under the sanitizers.
inline constexpr std::chrono::seconds kWait{60};

inline transport::AppIdentity identity() {
  transport::AppIdentity id;
  id.app_version = "1.0.4";
  id.platform = "linux";
  return id;
}

inline transport::SignalOptions signal_options() {
  transport::SignalOptions o;
  o.extra_ca_pem = test_services::shared_ca().ca_cert_pem;
  o.measure_relays = false;
  return o;
}

// While it lives, connections made with the system's trust anchors (those
// the operations make as the UI program calls them) trust the stand-ins.
class TrustTestCa : public test_services::DefaultTrust {
 public:
  TrustTestCa() : DefaultTrust(test_services::shared_ca()) {}
};

inline PeerInfo sharer_info() {
  PeerInfo me;
  me.typed_name = "Sharer";
  me.device_kind = "laptop";
  me.operating_system = "Linux";
  me.app_version = "1.0.4";
  me.device_name = "desk";
  me.staff_badge = "sharer-badge";
  return me;
}

inline flow::PeerDetails viewer_details() {
  return flow::PeerDetails{"Viewer", "phone", "Linux", "2.0.0", "pocket", to_bytes("photo"), to_bytes("badge")};
}

// A viewer that joins `target` (a code or a link) and asks for access, with
// `unlock` if given: "" once granted, else the failure's debug form
// ("Declined", ...).
inline asio::awaitable<std::string> viewer_asks(std::string url, std::string target, flow::FlowBounds bounds = {},
                                               std::optional<protocol_share::Unlock> unlock = std::nullopt) {
  auto connecting = transport::Signal::connect(std::move(url), identity(), signal_options());
  auto signal = co_await std::move(connecting);
  if (!signal) co_return signal.error().debug();
  auto parsed = flow::JoinTarget::parse(target);
  if (!parsed) co_return parsed.error().debug();
  auto joining = flow::PendingJoin::join(std::move(*signal), std::move(*parsed), bounds);
  auto joined = co_await std::move(joining);
  if (!joined) co_return joined.error().debug();
  auto asking = flow::PendingJoin::request_access_with(std::move(*joined), viewer_details(), std::move(unlock));
  auto session = co_await std::move(asking);
  if (!session) co_return session.error().debug();
  co_return std::string();
}

class ShareFixture : public ::testing::Test {
 protected:
  ShareFixture() { service_.emplace(io_.get_executor(), test_services::shared_ca()); }
  ~ShareFixture() override {
    service_.reset();
    io_.restart();
    io_.run_for(std::chrono::milliseconds(200));
  }

  flow::ConnectSetting setting() const {
    flow::ConnectSetting s;
    s.url = service_->url();
    s.identity = identity();
    s.options = signal_options();
    return s;
  }

  // Starts an operation; its result appears in the cell once it completes.
  template <class T>
  std::shared_ptr<std::optional<T>> spawn(asio::awaitable<T> op) {
    auto cell = std::make_shared<std::optional<T>>();
    asio::co_spawn(io_, std::move(op), [cell](std::exception_ptr e, T value) {
      if (e) std::rethrow_exception(e);
      cell->emplace(std::move(value));
    });
    return cell;
  }

  // Runs the io_context until `done`; false when it did not come in time.
  bool run_until(const std::function<bool()>& done, std::chrono::steady_clock::duration limit = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    io_.restart();
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      io_.run_for(std::chrono::milliseconds(10));
      io_.restart();
    }
    return true;
  }

  // Runs an operation to its end; a hang ends the test.
  template <class T>
  T run(asio::awaitable<T> op) {
    auto cell = spawn(std::move(op));
    if (!run_until([&] { return cell->has_value(); })) {
      ADD_FAILURE() << "the operation did not finish in time";
      std::abort();
    }
    return std::move(**cell);
  }

  std::shared_ptr<ShareHandle> start(ShareBounds bounds = {}) {
    auto started = run(api::start_share_with(setting(), sharer_info(), std::nullopt, bounds));
    if (!started) {
      ADD_FAILURE() << "the share did not start: " << static_cast<int>(started.error());
      std::abort();
    }
    return *started;
  }

  // How many bodies of type B the service received.
  template <class B>
  std::size_t received() const {
    return service_->count_received<B>();
  }

  // Lets the service take in what was sent.
  void settle(std::chrono::milliseconds time = std::chrono::milliseconds(300)) {
    io_.restart();
    io_.run_for(time);
  }

  asio::io_context io_;
  std::optional<local_services::RendezvousService> service_;
};

}  // namespace nivor::bridge::testing
