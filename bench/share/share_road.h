#pragma once

// A running share inside one process: the bridge's own share and join
// (start, request, approve) on its runtime, against the local services on
// loopback. The sharer captures the X display named by $DISPLAY; the viewer's
// pictures reach the process-wide picture store (bridge::video).

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "nivor/bridge/api/join/join_handle.h"
#include "nivor/bridge/api/quick_share/operations.h"
#include "nivor/bridge/api/quick_share/share_handle.h"
#include "nivor/bridge/entry/runtime.h"
#include "nivor/bridge/api/quick_share/running_share.h"
#include "nivor/host/screen_share.h"
#include "nivor/test_services/local_services.h"
#include "nivor/test_services/test_ca.h"

namespace nivor::bench {

// Waits for the share's steps; generous for a run under the sanitizers.
inline constexpr std::chrono::seconds kRoadStepWait{60};

template <class T>
std::future<T> start_on_runtime(boost::asio::awaitable<T> op) {
  return boost::asio::co_spawn(bridge::runtime().io, std::move(op), boost::asio::use_future);
}

template <class T>
T ready(std::future<T>& future, const char* step) {
  if (future.wait_for(kRoadStepWait) != std::future_status::ready) {
    throw std::runtime_error(std::string(step) + " did not finish in time");
  }
  return future.get();
}

template <class T>
T run_on_runtime(boost::asio::awaitable<T> op, const char* step) {
  auto future = start_on_runtime(std::move(op));
  return ready(future, step);
}

inline bridge::PeerInfo road_peer(std::string name) {
  bridge::PeerInfo info;
  info.typed_name = std::move(name);
  info.device_kind = "laptop";
  info.operating_system = "Linux";
  info.app_version = "1.0.4";
  return info;
}

inline const char* path_name(bridge::ConnectionPath path) {
  switch (path) {
    case bridge::ConnectionPath::direct: return "direct";
    case bridge::ConnectionPath::quic_relay: return "quic_relay";
    case bridge::ConnectionPath::wss_relay: return "wss_relay";
    default: return "unknown";
  }
}

// From the approval to the first frame on open(), until close().
class ShareRoad {
 public:
  // `capture` makes the sharer's capture and encoding parts; none for the
  // defaults.
  void open(const test_services::LocalServices& services, std::function<host::ShareParts()> capture = {}) {
    const auto& ca = test_services::shared_ca();
    session::flow::ConnectSetting setting;
    setting.url = services.url();
    setting.identity.app_version = "1.0.4";
    setting.identity.platform = "linux";
    setting.options.extra_ca_pem = ca.ca_cert_pem;
    setting.options.measure_relays = false;
    auto started = run_on_runtime(bridge::api::start_share_with(setting, road_peer("Sharer")), "start_share");
    if (!started) throw std::runtime_error("the share did not start");
    share_ = *started;
    bridge::ShareOptions share_options;
    share_options.media.wss.websocket.extra_ca_pem = ca.ca_cert_pem;
    if (capture) share_options.capture = std::move(capture);
    share_->set_options(share_options);

    auto request = start_on_runtime(bridge::ShareHandle::wait_for_request(share_));
    auto code = run_on_runtime(bridge::ShareHandle::request_code(share_), "request_code");
    if (!code) throw std::runtime_error("no join code");

    bridge::join::JoinOptions join_options;
    join_options.signal.extra_ca_pem = ca.ca_cert_pem;
    join_options.signal.measure_relays = false;
    join_options.media.wss.websocket.extra_ca_pem = ca.ca_cert_pem;
    auto joined = run_on_runtime(
        bridge::JoinHandle::start(services.url(), "", "linux", "1.0.4", *code, join_options), "start_join");
    if (!joined) throw std::runtime_error("the join failed");
    join_ = *joined;
    auto access = start_on_runtime(bridge::JoinHandle::request(join_, road_peer("Viewer"), std::nullopt));
    if (!ready(request, "wait_for_request")) throw std::runtime_error("no request came");
    auto path = run_on_runtime(bridge::ShareHandle::approve(share_, false, false), "approve");
    if (!path) throw std::runtime_error("approval failed");
    path_ = path_name(*path);
    if (!ready(access, "request_access")) throw std::runtime_error("access was not granted");

    join_end_ = start_on_runtime(bridge::JoinHandle::wait_until_ended(join_));
    if (!run_on_runtime(bridge::ShareHandle::wait_for_first_frame(share_), "wait_for_first_frame")) {
      throw std::runtime_error("no first frame");
    }
    share_end_ = start_on_runtime(bridge::ShareHandle::wait_until_ended(share_));
  }

  // The viewer ends the share.
  void close() {
    (void)run_on_runtime(bridge::JoinHandle::end(join_, false), "stop the join");
    (void)ready(join_end_, "the join's end");
    (void)ready(share_end_, "the share's end");
    (void)run_on_runtime(bridge::ShareHandle::stop(share_), "stop the share");
  }

  // The media path the approval reported.
  const std::string& path() const { return path_; }

  // The sharer's side of the share has ended.
  bool ended() const { return share_end_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

 private:
  std::shared_ptr<bridge::ShareHandle> share_;
  bridge::JoinHandle::Ptr join_;
  decltype(start_on_runtime(bridge::JoinHandle::wait_until_ended(nullptr))) join_end_;
  decltype(start_on_runtime(bridge::ShareHandle::wait_until_ended(nullptr))) share_end_;
  std::string path_;
};

}  // namespace nivor::bench
