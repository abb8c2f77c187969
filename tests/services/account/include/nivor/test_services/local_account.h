#pragma once

// The account service and a rendezvous that knows its tokens, in-process on a
// thread of their own, over one data folder, as nivor-local-services wires
// them (own devices by access token, entry notices to watching devices).
// The one-time codes it would send are kept for the test; its wall clock is
// the test's FakeClock. stop() and start() again keep the folder: a restart.
// Link nivor::test_local_account.
//
//   LocalAccount account(test_services::shared_ca(), dir);
//   ... POST account.url() + "/v1/auth/otp/request" ...
//   std::string code = account.code_for("+66812345678");

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "nivor/base/clock.h"
#include "nivor/local_services/account_service.h"
#include "nivor/local_services/local_ca.h"
#include "nivor/local_services/rendezvous.h"
#include "nivor/test_services/io_thread.h"

namespace nivor::test_services {

class LocalAccount {
 public:
  // `ca` signs the services' certificates and must outlive them.
  LocalAccount(const local_services::LocalCa& ca, std::filesystem::path dir) : ca_(ca), dir_(std::move(dir)) {
    start();
  }
  ~LocalAccount() { stop(); }
  LocalAccount(const LocalAccount&) = delete;
  LocalAccount& operator=(const LocalAccount&) = delete;

  void start() {
    local_services::AccountService::Options options;
    options.folder = dir_;
    options.ca = &ca_;
    options.clock = clock;
    options.on_notice = [this](const local_services::EntryNotice& notice) {
      rendezvous_->inject_to_account(notice.account_id, local_services::notice_body(notice));
    };
    options.on_code = [this](std::string_view, std::string_view destination, std::string_view code) {
      std::lock_guard lock(mutex_);
      codes_.emplace_back(std::string(destination), std::string(code));
    };
    service_ = std::make_unique<local_services::AccountService>(io_.get_executor(), std::move(options));
    local_services::RendezvousConfig config;
    config.device_of = [this](const std::string& token) -> std::optional<local_services::OwnDevice> {
      auto device = service_->device_of(token);
      if (!device) return std::nullopt;
      return local_services::OwnDevice{device->account_id, device->device_id};
    };
    rendezvous_.emplace(io_.get_executor(), ca_, std::move(config));
    thread_ = std::make_unique<IoThread>(io_);
  }
  void stop() {
    thread_.reset();
    rendezvous_.reset();
    service_.reset();
  }

  // The account service's base address, "https://localhost:<port>".
  std::string url() const { return service_->url(); }
  std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(url().substr(url().rfind(':') + 1))); }
  // The rendezvous endpoint, "wss://localhost:<port>/v1".
  std::string rendezvous_url() const { return rendezvous_->url(); }
  // Its verification key (immutable: any thread).
  std::string verification_key() const { return service_->verification_key(); }
  const std::filesystem::path& dir() const { return dir_; }

  // The last one-time code made for a destination (as the service writes it:
  // "+66812345678", "me@example.com"); empty when none.
  std::string code_for(const std::string& destination) {
    std::lock_guard lock(mutex_);
    for (auto it = codes_.rbegin(); it != codes_.rend(); ++it) {
      if (it->first == destination) return it->second;
    }
    return {};
  }

  // Runs `f` with the service on the services' thread and waits for it.
  template <class F>
  auto on_service_thread(F f) {
    std::packaged_task<decltype(f(std::declval<local_services::AccountService&>()))()> task(
        [this, &f] { return f(*service_); });
    auto result = task.get_future();
    boost::asio::post(io_, [&task] { task(); });
    return result.get();
  }

  // The services' wall clock; advance it to let tokens and codes age.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

 private:
  const local_services::LocalCa& ca_;
  std::filesystem::path dir_;
  boost::asio::io_context io_;
  std::unique_ptr<local_services::AccountService> service_;
  std::optional<local_services::RendezvousService> rendezvous_;
  std::unique_ptr<IoThread> thread_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> codes_;
};

}  // namespace nivor::test_services
