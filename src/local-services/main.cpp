// nivor-test-services: the local rendezvous service (and the relays, when
// built) on loopback with a test CA made at start. Prints the URLs and the CA
// file, then serves until SIGINT or SIGTERM.
//
//   nivor-test-services [--dir <folder for the CA file>] [--port <rendezvous port>]
//                       [--minor <rendezvous minor version>]

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "nivor/base/random.h"
#include "nivor/test_services/rendezvous.h"
#include "nivor/test_services/test_ca.h"
#include "nivor/test_services/relays.h"

namespace {

namespace ts = nivor::test_services;

struct Args {
  std::filesystem::path dir;
  std::uint16_t port = 0;
  std::uint32_t minor = 4;
};

[[noreturn]] void usage() {
  std::cerr << "usage: nivor-test-services [--dir <folder>] [--port <port>] [--minor <n>]\n";
  std::exit(2);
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
      args.port = static_cast<std::uint16_t>(std::strtoul(value, nullptr, 10));
    } else if (flag == "--minor") {
      args.minor = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
    } else {
      usage();
    }
  }
  return args;
}

// A fresh private folder under the system's temporary folder.
std::filesystem::path fresh_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nivor-test-services-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    std::cerr << "nivor-test-services: cannot make a temporary folder\n";
    std::exit(1);
  }
  return buffer.data();
}

}  // namespace

int main(int argc, char** argv) {
  Args args = parse(argc, argv);
  if (args.dir.empty()) args.dir = fresh_dir();

  boost::asio::io_context io;
  const ts::TestCa ca = ts::TestCa::generate();
  const std::filesystem::path ca_file = ca.write_ca_file(args.dir);

  ts::RendezvousConfig config;
  config.protocol_minor = args.minor;
  config.ticket_key = nivor::Bytes(32);
  nivor::system_random().fill(config.ticket_key);

  // Two relays, so that clients measure them; sessions are granted the first.
  std::vector<std::unique_ptr<ts::LocalRelays>> relays;
  for (const char* id : {"local-1", "local-2"}) {
    ts::RelayOptions options;
    options.relay_id = id;
    options.ca = &ca;
    options.ticket_key = config.ticket_key;
    relays.push_back(std::make_unique<ts::LocalRelays>(io.get_executor(), options));
    relays.back()->start();
    config.relays.push_back(relays.back()->relay());
  }

  config.port = args.port;
  ts::RendezvousService rendezvous(io.get_executor(), ca, config);

  std::cout << "rendezvous " << rendezvous.url() << "\n";
  for (const auto& relay : config.relays) {
    std::cout << "relay " << relay.relay_id << " udp " << relay.udp_address << " wss " << relay.wss_url << "\n";
  }
  if (config.relays.empty()) std::cout << "relays none (not built)\n";
  std::cout << "ca " << ca_file.string() << "\n" << std::flush;

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
  io.run();
  return 0;
}
