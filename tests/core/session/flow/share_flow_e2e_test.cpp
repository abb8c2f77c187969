// Whole shares through the local services: once over each media path, over
// lossy paths, and once with the viewer in a process of its own.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "../../transport/quic/quic_test_support.h"
#include "nivor/base/random.h"
#include "nivor/protocol_rendezvous/share.h"
#include "nivor/sync/oneshot.h"
#include "nivor/local_services/relays.h"
#include "nivor/local_services/rendezvous.h"
#include "nivor/test_services/test_ca.h"
#include "services_fixture.h"
#include "share_scenario.h"

// POSIX leaves it to the program to declare this variable; it hands the peer this process's
// environment.
extern char** environ;

namespace nivor::session::testing {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace pr = protocol_rendezvous;
using namespace asio::experimental::awaitable_operators;
using transport::testing::LossyForwarder;

// The numbers matter: check casts them both to the viewer's reported path number and to
// pr::MediaPath.
enum class Path { direct = 1, relay = 2, wss = 3 };

struct ShareCase {
  const char* name;
  Path path;
  double loss;
};

class ShareFlowTest : public ServicesFixture {
 protected:
  // The fixed seed gives the same 300,000 bytes on every run. The stream is a temporary, so the
  // file is flushed and closed by the end of the statement, before a share reads it.
  ShareFlowTest() {
    file_ = (dir_ / "picture.bin").string();
    Bytes content(300'000);
    SeededRandom(7).fill(content);
    std::ofstream(file_, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), content.size());
  }

  // Lets go of the forwarders before the base destructor settles io_, so any work they leave
  // pending can still finish there.
  ~ShareFlowTest() override { forwarders_.clear(); }

  // Shapes the services so that only `path` can win, with `loss` on it.
  void arrange(Path path, double loss) {
    // A direct path without loss changes nothing: the relays stay usable, and the direct
    // connection is expected to win over them.
    switch (path) {
      case Path::direct:
        if (loss > 0) {
          // The viewer dials the sharer through a lossy forwarder; nothing
          // else can connect.
          test_services::knobs(relays_.udp()).set_loss(1.0);
          relays_.wss().stop();
          // The callback runs later, when addresses pass through the service, so loss is captured
          // by value; the local would be gone by then.
          test_services::rewrite_candidates(*service_, [this, loss](local_services::Side from,
                                                                    std::vector<std::string> addresses) {
            // The viewer's own addresses pass unchanged. Only the sharer's are replaced, because
            // the viewer is the side that dials through the forwarder.
            if (from != local_services::Side::sharer || addresses.empty()) return addresses;
            // The first address alone becomes the forwarder's target. The others are dropped from
            // the answer, since any of them would offer a way around the loss.
            auto target = transport::parse_socket_address(addresses.front());
            if (!target) return addresses;
            auto forwarder = std::make_shared<LossyForwarder>(io_.get_executor(), *target);
            forwarder->knobs().set_loss(loss);
            // Read before the pointer is moved into forwarders_, which keeps the forwarder alive
            // after this callback returns.
            const auto port = forwarder->endpoint().port();
            forwarders_.push_back(std::move(forwarder));
            return std::vector<std::string>{"127.0.0.1:" + std::to_string(port)};
          });
        }
        break;
      case Path::relay:
        // Without candidates neither side learns an address to dial directly, which leaves the
        // relay.
        test_services::drop_candidates(*service_, true);
        test_services::knobs(relays_.udp()).set_loss(loss);
        break;
      case Path::wss:
        // The UDP relay binds but passes nothing on.
        test_services::drop_candidates(*service_, true);
        test_services::knobs(relays_.udp()).set_loss(1.0);
        test_services::knobs(relays_.wss()).set_loss(loss);
        break;
    }
  }

  // Takes the first path report the service received, or nothing if none arrived, in which case
  // the comparison in check fails.
  std::optional<pr::MediaPath> reported_path() const {
    for (const auto& r : service_->received()) {
      if (auto* report = std::get_if<pr::ReportPath>(&r.envelope.body)) return report->path;
    }
    return std::nullopt;
  }

  void check(const SharerReport& sharer, const ViewerReport& viewer, Path path, std::uint64_t frames = 20) {
    EXPECT_EQ(sharer.failure, "");
    EXPECT_EQ(viewer.failure, "");
    EXPECT_EQ(viewer.path, static_cast<std::uint32_t>(path));
    // The sharer's number is not the viewer's: it is 1 for a relayed QUIC share as well as for a
    // direct one, and 3 only over WebSocket.
    EXPECT_EQ(sharer.path, path == Path::wss ? 3u : 1u);
    EXPECT_EQ(reported_path(), static_cast<pr::MediaPath>(path));
    // A lower bound, since more frames than were asked for may arrive before the end.
    EXPECT_GE(viewer.frames, frames);
    EXPECT_EQ(viewer.clipboard, kClipboardText);
    EXPECT_EQ(viewer.file_sha256, sharer.file_sha256);
    // An assertion rather than an expectation, because the next line reads the value.
    ASSERT_TRUE(sharer.end.has_value());
    EXPECT_EQ(*sharer.end, flow::EndReason::Updating);
    EXPECT_TRUE(viewer.ended);
  }

  std::vector<std::shared_ptr<LossyForwarder>> forwarders_;
  std::string file_;
};

using Reports = std::pair<SharerReport, ViewerReport>;

// The parameters are taken by value so that the coroutine's own frame holds them; it goes on
// running after the call that created it has returned.
asio::awaitable<ViewerReport> viewer_after_code(ScenarioSetup setup, sync::OneshotReceiver<std::string> code,
                                                std::string folder) {
  auto receiving = code.recv();
  auto got = co_await std::move(receiving);
  // A channel that closes without a code becomes a report with its failure text set, so check
  // names the cause instead of the test hanging.
  if (!got) co_return ViewerReport{"no code", 0, 0, {}, {}, false};
  auto viewing = run_viewer(std::move(setup), std::move(*got), std::move(folder));
  co_return co_await std::move(viewing);
}

asio::awaitable<Reports> share_in_one_process(ScenarioSetup setup, std::string file, std::string folder) {
  auto [tx, rx] = sync::oneshot<std::string>::channel();
  // Shared ownership lets every copy of on_code use the one sender.
  auto code_out = std::make_shared<sync::OneshotSender<std::string>>(std::move(tx));
  auto on_code = [code_out](std::string code) { (void)code_out->send(std::move(code)); };
  // The && operator runs both halves at the same time and waits for both. They have to overlap, as
  // the viewer cannot start until the sharer has produced its code.
  auto both = run_sharer(setup, std::move(file), on_code) && viewer_after_code(setup, std::move(rx), folder);
  auto [sharer, viewer] = co_await std::move(both);
  co_return Reports{std::move(sharer), std::move(viewer)};
}

class ShareOverPath : public ShareFlowTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ShareOverPath, WholeShareEndsWithTheViewersReason) {
  // Comes before the share starts, so both sides meet the shaped services from their first
  // message.
  arrange(GetParam().path, GetParam().loss);
  ScenarioSetup s = setup();
  if (GetParam().loss > 0) {
    // Frames come more slowly over a lossy path; a few before and after the
    // other traffic show that they keep coming.
    s.frames_before = 4;
    s.frames_after = 4;
  }
  auto [sharer, viewer] = run(share_in_one_process(s, file_, (dir_ / "in").string()));
  check(sharer, viewer, GetParam().path, s.frames_before + s.frames_after);
  if (GetParam().loss > 0 && GetParam().path != Path::direct) {
    // Shows that packets really were dropped on the path under test; otherwise a loss setting
    // without effect would pass unnoticed.
    EXPECT_GT(GetParam().path == Path::wss ? relays_.wss().lost() : relays_.udp().lost(), 0u);
  }
  if (GetParam().loss > 0 && GetParam().path == Path::direct) {
    // Exactly one forwarder means that the sharer's addresses were rewritten, and only once.
    EXPECT_EQ(forwarders_.size(), 1u);
  }
}

// Each path runs without loss, then at 10 and at 30 percent. The last argument names the tests
// after the rows, so names must be unique and limited to letters and digits.
INSTANTIATE_TEST_SUITE_P(Paths, ShareOverPath,
                         ::testing::Values(ShareCase{"DirectQuic", Path::direct, 0.0},
                                           ShareCase{"RelayedQuic", Path::relay, 0.0},
                                           ShareCase{"WebSocketRelay", Path::wss, 0.0},
                                           ShareCase{"DirectQuicLoss10", Path::direct, 0.1},
                                           ShareCase{"DirectQuicLoss30", Path::direct, 0.3},
                                           ShareCase{"RelayedQuicLoss10", Path::relay, 0.1},
                                           ShareCase{"RelayedQuicLoss30", Path::relay, 0.3},
                                           ShareCase{"WebSocketRelayLoss10", Path::wss, 0.1},
                                           ShareCase{"WebSocketRelayLoss30", Path::wss, 0.3}),
                         [](const ::testing::TestParamInfo<ShareCase>& info) { return info.param.name; });

// ---- Two processes ---------------------------------------------------------------

// Starts the peer program once the code is known and waits for it (bounded).
asio::awaitable<ViewerReport> viewer_in_peer(ScenarioSetup setup, sync::OneshotReceiver<std::string> code,
                                             std::string folder, std::string ca_file, std::string report_file) {
  auto receiving = code.recv();
  auto got = co_await std::move(receiving);
  if (!got) co_return ViewerReport{"no code", 0, 0, {}, {}, false};
  std::vector<std::string> args{NIVOR_SHARE_PEER, setup.url, ca_file, *got, folder, report_file};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must stay alive and unchanged until the
  // spawn. The closing null marks the end of the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so anything but zero is a failure.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    co_return ViewerReport{"the peer program did not start", 0, 0, {}, {}, false};
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  int status = 0;
  // Less than the fixture's 90-second deadline, so a stuck peer is killed and reported here before
  // run gives up and aborts the process.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(75);
  // Polls without blocking, because the sharer and the services run on this same thread. A
  // blocking wait would stop them, and the peer could then never finish.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // SIGKILL cannot be caught, so the blocking wait after it is brief; it also collects the dead
    // child, which would otherwise remain a zombie.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      co_return ViewerReport{"the peer program did not finish", 0, 0, {}, {}, false};
    }
    // The pause hands the thread back to the sharer and the services between two polls.
    timer.expires_after(std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
  }
  // A peer ended by a signal has no exit code, so WIFEXITED has to be tested first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    co_return ViewerReport{"the peer program failed", 0, 0, {}, {}, false};
  }
  // Opened only after the peer has exited with success, so the report is not read half written.
  // Only its first line counts.
  std::ifstream in(report_file);
  std::string line;
  std::getline(in, line);
  auto report = from_line(line);
  if (!report) co_return ViewerReport{"unreadable report: " + line, 0, 0, {}, {}, false};
  co_return std::move(*report);
}

// Pairs the same sharer half with a viewer that is reached through files: the CA goes out in one
// and the report comes back in another.
asio::awaitable<Reports> share_with_peer(ScenarioSetup setup, std::string file, std::string folder,
                                         std::string ca_file, std::string report_file) {
  auto [tx, rx] = sync::oneshot<std::string>::channel();
  auto code_out = std::make_shared<sync::OneshotSender<std::string>>(std::move(tx));
  auto on_code = [code_out](std::string code) { (void)code_out->send(std::move(code)); };
  auto both = run_sharer(setup, std::move(file), on_code) &&
              viewer_in_peer(setup, std::move(rx), folder, std::move(ca_file), std::move(report_file));
  auto [sharer, viewer] = co_await std::move(both);
  co_return Reports{std::move(sharer), std::move(viewer)};
}

// Nothing is arranged here, so the direct path has to win by itself, and check applies its default
// of 20 frames.
TEST_F(ShareFlowTest, ViewerInAnotherProcess) {
  const std::string ca_file = test_services::write_ca_file(test_services::shared_ca(), dir_).string();
  auto [sharer, viewer] =
      run(share_with_peer(setup(), file_, (dir_ / "in").string(), ca_file, (dir_ / "report.txt").string()));
  check(sharer, viewer, Path::direct);
}

}  // namespace
}  // namespace nivor::session::testing
