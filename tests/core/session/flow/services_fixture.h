/*
 * Starts a relay pair and a rendezvous service for each test, provides a scratch folder and the
 * connection settings, and drives the test's coroutine to its end. The relays start first because
 * the service's configuration includes the relay they describe, and both use one ticket key and
 * one CA. Services and test code advance only while the io_context runs, which happens inside run
 * and settle. A finished coroutine stops the context, and a short extra run then lets leftover
 * tasks end before the result or exception reaches the test.
 */
#pragma once

// The local services every share-flow test talks to: the rendezvous
// stand-in and one relay (UDP and WebSocket sides) on loopback, all on one
// io_context run by the test thread.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "nivor/base/random.h"
#include "nivor/local_services/relays.h"
#include "nivor/test_services/relay_knobs.h"
#include "nivor/local_services/rendezvous.h"
#include "nivor/test_services/candidates.h"
#include "nivor/test_services/test_ca.h"
#include "share_scenario.h"

namespace nivor::session::testing {

inline const Bytes& ticket_key() {
  static const Bytes key = to_bytes("share-flow-ticket-key");
  return key;
}

class ServicesFixture : public ::testing::Test {
 protected:
  // Longer than the 75 seconds that the two-process test grants its peer, so that test can still
  // report a stuck peer itself.
  static constexpr std::chrono::seconds kTestDeadline{90};

  ServicesFixture() : relays_(io_.get_executor(), relay_options()) {
    relays_.start();
    start_service([](local_services::RendezvousConfig&) {});
    // The process id keeps test processes that run side by side out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("share-flow-" + std::to_string(::getpid()) + "-" + std::to_string(SeededRandom(std::time(nullptr)).next_u64()));
    std::filesystem::create_directories(dir_ / "in");
  }

  // The order matters: the service and relays are shut down first, then settle runs their
  // cancelled work while io_ still exists. The error code keeps a failed removal from throwing out
  // of a destructor.
  ~ServicesFixture() override {
    service_.reset();
    relays_.stop();
    settle();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  template <class F>
  void start_service(F adjust) {
    service_.reset();
    local_services::RendezvousConfig config;
    config.relays = {relays_.relay()};
    config.ticket_key = ticket_key();
    // Runs after the defaults are set, so a test can override any of them. Because a restart
    // replaces the service, setup() has to be called afterwards to pick up its URL.
    adjust(config);
    service_.emplace(io_.get_executor(), test_services::shared_ca(), config);
  }

  // Static because the constructor calls it while the members are still being initialised.
  static local_services::RelayOptions relay_options() {
    local_services::RelayOptions options;
    options.ticket_key = ticket_key();
    options.ca = &test_services::shared_ca();
    return options;
  }

  ScenarioSetup setup() const {
    ScenarioSetup s;
    s.url = service_->url();
    s.ca_pem = test_services::shared_ca().ca_cert_pem;
    return s;
  }

  // Lets the tasks that were cancelled or cut off finish and free what they hold.
  void settle() {
    // A stopped io_context returns from run_for at once, and run has usually just stopped it.
    io_.restart();
    io_.run_for(std::chrono::milliseconds(300));
  }

  // Runs `task` to its end on the test thread; a hang fails the test.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    boost::asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e, T value) {
      error = e;
      if (!e) result.emplace(std::move(value));
      io_.stop();
    });
    io_.restart();
    io_.run_for(kTestDeadline);
    // Done before the error is looked at, so leftover tasks wind down even when the test body
    // threw.
    settle();
    if (error) std::rethrow_exception(error);
    if (!result) {
      ADD_FAILURE() << "the test body did not finish in time";
      // There is no T to return, and the unfinished task still refers to this function's locals.
      std::abort();
    }
    return std::move(*result);
  }

  void run(boost::asio::awaitable<void> task) {
    bool done = false;
    std::exception_ptr error;
    boost::asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e) {
      error = e;
      done = true;
      io_.stop();
    });
    io_.restart();
    io_.run_for(kTestDeadline);
    settle();
    if (error) std::rethrow_exception(error);
    if (!done) {
      ADD_FAILURE() << "the test body did not finish in time";
      std::abort();
    }
  }

  // Declared first, so it is built before the relays and the service that use its executor and
  // destroyed after them.
  boost::asio::io_context io_;
  local_services::LocalRelays relays_;
  std::optional<local_services::RendezvousService> service_;
  std::filesystem::path dir_;
};

}  // namespace nivor::session::testing
