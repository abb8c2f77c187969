// The viewing side of one whole share as a program of its own, so that a
// test can run the two sides in two processes:
//   nivor-share-peer <rendezvous url> <CA file> <join code> <folder> <report file>
// Writes the viewer's report as one line to the report file; exits 0 once it
// has written it.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "share_scenario.h"

int main(int argc, char** argv) {
  using namespace nivor::session::testing;
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <url> <ca file> <code> <folder> <report file>\n", argv[0]);
    return 2;
  }
  std::ifstream ca(argv[2]);
  ScenarioSetup setup;
  setup.url = argv[1];
  setup.ca_pem.assign(std::istreambuf_iterator<char>(ca), std::istreambuf_iterator<char>());

  boost::asio::io_context io;
  std::optional<ViewerReport> report;
  boost::asio::co_spawn(io, run_viewer(setup, argv[3], argv[4]), [&](std::exception_ptr error, ViewerReport r) {
    if (!error) report = std::move(r);
  });
  // Bounded like the test that starts it.
  io.run_for(std::chrono::seconds(60));
  if (!report) {
    std::fprintf(stderr, "the viewer did not finish\n");
    return 1;
  }
  std::ofstream(argv[5]) << to_line(*report) << '\n';
  return 0;
}
