#pragma once

// The rendezvous stand-in and one relay (UDP and WebSocket sides) on a
// thread of their own, for a program whose clients run elsewhere (the
// bridge's runtime, a loaded library). The stand-ins are made before the
// thread starts and dropped after it stopped, as they require. Link
// nivor::test_services and nivor::test_relays.

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "nivor/base/bytes.h"
#include "nivor/local_services/local_ca.h"
#include "nivor/local_services/relays.h"
#include "nivor/local_services/rendezvous.h"
#include "nivor/test_services/io_thread.h"
#include "nivor/test_services/test_ca.h"

namespace nivor::test_services {

class LocalServices {
 public:
  // `ca` signs the stand-ins' certificates and must outlive them.
  explicit LocalServices(const local_services::LocalCa& ca, Bytes ticket_key = to_bytes("local-services-ticket-key"))
      : relays_(io_.get_executor(), relay_options(ca, ticket_key)) {
    relays_.start();
    local_services::RendezvousConfig config;
    config.relays = {relays_.relay()};
    config.ticket_key = std::move(ticket_key);
    service_.emplace(io_.get_executor(), ca, config);
    thread_.emplace(io_);
  }
  ~LocalServices() {
    thread_.reset();
    service_.reset();
    relays_.stop();
    // Lets the stand-ins' cut-off tasks free what they hold.
    io_.restart();
    io_.run_for(std::chrono::milliseconds(200));
  }
  LocalServices(const LocalServices&) = delete;
  LocalServices& operator=(const LocalServices&) = delete;

  // The rendezvous endpoint, "wss://localhost:<port>/v1".
  std::string url() const { return service_->url(); }

  // Runs `change` on the stand-ins' thread, where their filters are set
  // (candidates.h, relay_knobs.h), and returns once it has run.
  void on_thread(std::function<void(local_services::RendezvousService&, local_services::LocalRelays&)> change) {
    std::promise<void> done;
    boost::asio::post(io_, [&] {
      change(*service_, relays_);
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  static local_services::RelayOptions relay_options(const local_services::LocalCa& ca, const Bytes& ticket_key) {
    local_services::RelayOptions options;
    options.ticket_key = ticket_key;
    options.ca = &ca;
    return options;
  }

  boost::asio::io_context io_;
  local_services::LocalRelays relays_;
  std::optional<local_services::RendezvousService> service_;
  std::optional<IoThread> thread_;
};

}  // namespace nivor::test_services
