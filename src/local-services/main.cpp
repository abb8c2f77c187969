// nivor-local-services: the rendezvous service, two relays (UDP and
// WebSocket sides), the account service and the update feed on loopback,
// the services a plain build of the app talks to. The certificate authority
// and keys live in the data folder, so clients trust the same CA file and
// keys across restarts. Prints where it listens, then
// serves until SIGINT or SIGTERM.
//
//   nivor-local-services [--dir <data folder>] [--port <rendezvous port>]
//                        [--account-port <account service port>]
//                        [--minor <rendezvous minor version>]
//                        [--staff <account id>]...
//                        [--update-port <port>] [--update-version <version>]
//                        [--update-file <file>]
//
// One-time sign-in codes are not sent anywhere: they appear in this
// program's log ("account: code ...").

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "nivor/base/random.h"
#include "nivor/local_services/account_service.h"
#include "nivor/local_services/ca_folder.h"
#include "nivor/local_services/relays.h"
#include "nivor/local_services/rendezvous.h"
#include "nivor/local_services/update_feed.h"

namespace {

namespace ls = nivor::local_services;

struct Args {
  std::filesystem::path dir;
  std::uint16_t port = NIVOR_LOCAL_SERVICES_PORT;
  std::uint16_t account_port = NIVOR_ACCOUNT_SERVICE_PORT;
  std::uint32_t minor = 4;
  std::vector<std::string> staff;  // accounts that get staff badges
  std::uint16_t update_port = NIVOR_UPDATE_FEED_PORT;
  std::string update_version = "0.0.0";  // offers nothing newer
  std::optional<std::filesystem::path> update_file;
};

[[noreturn]] void usage() {
  std::cerr << "usage: nivor-local-services [--dir <folder>] [--port <port>] [--account-port <port>] [--minor <n>]\n"
               "                            [--staff <account id>]... [--update-port <port>]\n"
               "                            [--update-version <version>] [--update-file <file>]\n";
  std::exit(2);
}

unsigned long number(const char* text, unsigned long max) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value > max) usage();
  return value;
}

Args parse(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    if (flag == "--dir") {
      args.dir = value;
    } else if (flag == "--port") {
      args.port = static_cast<std::uint16_t>(number(value, 65535));
    } else if (flag == "--account-port") {
      args.account_port = static_cast<std::uint16_t>(number(value, 65535));
    } else if (flag == "--staff") {
      args.staff.push_back(value);
    } else if (flag == "--update-port") {
      args.update_port = static_cast<std::uint16_t>(number(value, 65535));
    } else if (flag == "--update-version") {
      args.update_version = value;
    } else if (flag == "--update-file") {
      args.update_file = value;
    } else if (flag == "--minor") {
      args.minor = static_cast<std::uint32_t>(number(value, 1000));
    } else {
      usage();
    }
  }
  return args;
}

// Every connection of every service takes a descriptor: the soft limit is
// raised to the hard one (at most kMaxDescriptors), so that the services'
// own connection limits are reached first.
void raise_descriptor_limit() {
  constexpr rlim_t kMaxDescriptors = 65536;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = std::min(limit.rlim_max, kMaxDescriptors);
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  Args args = parse(argc, argv);
  raise_descriptor_limit();
  if (args.dir.empty()) args.dir = ls::default_data_folder();
  if (args.dir.empty()) {
    std::cerr << "nivor-local-services: no data folder (set XDG_DATA_HOME or HOME, or pass --dir)\n";
    return 1;
  }
  try {
    boost::asio::io_context io;
    const ls::LocalCa ca = ls::load_or_make_ca(args.dir);

    ls::RendezvousConfig config;
    config.protocol_minor = args.minor;
    config.keep_received = false;
    config.ticket_key = nivor::Bytes(32);
    nivor::system_random().fill(config.ticket_key);

    // Two relays, so that clients measure them; sessions are granted the first.
    std::vector<std::unique_ptr<ls::LocalRelays>> relays;
    for (const char* id : {"local-1", "local-2"}) {
      ls::RelayOptions options;
      options.relay_id = id;
      options.ca = &ca;
      options.ticket_key = config.ticket_key;
      relays.push_back(std::make_unique<ls::LocalRelays>(io.get_executor(), options));
      relays.back()->start();
      config.relays.push_back(relays.back()->relay());
    }

    // Entry notices go to the account's watching devices through the
    // rendezvous, made below.
    ls::RendezvousService* notices_to = nullptr;
    ls::AccountService account(io.get_executor(),
                               {.folder = args.dir,
                                .ca = &ca,
                                .port = args.account_port,
                                .on_notice = [&notices_to](const ls::EntryNotice& notice) {
                                  if (notices_to) notices_to->inject_to_account(notice.account_id, ls::notice_body(notice));
                                }});
    for (const std::string& id : args.staff) {
      if (!account.set_staff(id, true)) std::cerr << "nivor-local-services: no account " << id << " to make staff\n";
    }
    // Own devices are the account service's: a Hello's access token names one.
    config.device_of = [&account](const std::string& token) -> std::optional<ls::OwnDevice> {
      auto device = account.device_of(token);
      if (!device) return std::nullopt;
      return ls::OwnDevice{device->account_id, device->device_id};
    };

    config.port = args.port;
    ls::RendezvousService rendezvous(io.get_executor(), ca, config);
    notices_to = &rendezvous;

    ls::UpdateFeedService updates(io.get_executor(), {.folder = args.dir,
                                                       .ca = &ca,
                                                       .port = args.update_port,
                                                       .version = args.update_version,
                                                       .file = args.update_file});

    std::cout << "rendezvous " << rendezvous.url() << "\n";
    for (const auto& relay : config.relays) {
      std::cout << "relay " << relay.relay_id << " udp " << relay.udp_address << " wss " << relay.wss_url << "\n";
    }
    std::cout << "account " << account.url() << " key " << account.verification_key() << "\n";
    std::cout << "updates " << updates.url() << "/updates.json key " << updates.public_key() << "\n";
    std::cout << "ca " << (args.dir / ls::kCaFileName).string() << "\n" << std::flush;

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    io.run();
  } catch (const std::exception& e) {
    std::cerr << "nivor-local-services: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
