/*
 * Tests bind_to_relay against a small UDP relay on its own thread, and the text form of socket
 * addresses. Each BindCase pairs a script, which picks the answer to every request by its number,
 * with the outcome and the number of requests expected. bind_to_relay blocks its caller, hence the
 * separate thread. The relay's list of requests belongs to that thread until stop has joined it,
 * and only then may the test read it.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <boost/asio/io_context.hpp>

#include "nivor/transport/quic.h"

namespace nivor::transport {
namespace {

using boost::asio::ip::make_address;

UdpAddress loopback() { return UdpAddress(make_address("127.0.0.1"), 0); }

// The text follows the first byte without a terminator. Another first byte makes a datagram that
// is not a bind reply.
Bytes reply_of(std::string_view text, std::uint8_t first = kRelayBindReply) {
  Bytes reply{first};
  reply.insert(reply.end(), text.begin(), text.end());
  return reply;
}

struct Answer {
  Bytes datagram;
  // Sends the answer from a second socket with the same IP address but another port.
  bool from_other_port = false;
};

// A relay with scripted answers, one per request it receives.
class ScriptedRelay {
 public:
  explicit ScriptedRelay(std::function<std::optional<Answer>(int request)> script)
      : socket_(io_, loopback()), other_(io_, loopback()), script_(std::move(script)) {
    // Started in the constructor's body, when all members exist and both sockets are bound. A
    // request that comes before the first poll waits in the socket's buffer.
    thread_ = std::thread([this] { run(); });
  }
  // Destroying a thread that is still joinable would end the program, so the relay is stopped here
  // in case the test left early.
  ~ScriptedRelay() { stop(); }

  UdpAddress address() const { return socket_.local_endpoint(); }

  // The requests received, once the relay has stopped.
  std::vector<Bytes> stop() {
    // False once the thread has been joined, so stop can be called again by the destructor.
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    return requests_;
  }

 private:
  void run() {
    Bytes buffer(2048);
    while (!stop_) {
      pollfd entry{socket_.native_handle(), POLLIN, 0};
      // Waiting at most 20 ms at a time bounds how long stop has to wait; a plain blocking receive
      // would not notice the flag.
      if (::poll(&entry, 1, 20) <= 0) continue;
      UdpAddress from;
      boost::system::error_code ec;
      std::size_t got = socket_.receive_from(boost::asio::buffer(buffer), from, 0, ec);
      if (ec) continue;
      requests_.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
      // The request is stored first, so the size less one numbers the requests from 0.
      auto answer = script_(static_cast<int>(requests_.size()) - 1);
      if (!answer) continue;
      auto& sender = answer->from_other_port ? other_ : socket_;
      sender.send_to(boost::asio::buffer(answer->datagram), from, 0, ec);
    }
  }

  boost::asio::io_context io_;
  UdpSocket socket_;
  UdpSocket other_;
  std::function<std::optional<Answer>(int)> script_;
  std::vector<Bytes> requests_;
  // Written by the test's thread and read by the relay's, so it has to be atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct BindCase {
  std::string name;
  std::function<std::optional<Answer>(int)> script;
  // Either the address that must come back or the kind of error.
  std::variant<UdpAddress, IoErrorKind> expected;
  // A count of 1 says that the first answer settled the matter, while a higher one says that the
  // request was sent again.
  std::size_t requests;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }

const UdpAddress kPublic(make_address("203.0.113.7"), 40001);
const UdpAddress kPublicV6(make_address("2001:db8::1"), 443);

std::vector<BindCase> bind_cases() {
  auto always = [](Answer answer) { return [answer](int) { return std::optional<Answer>(answer); }; };
  // Only request 0 gets the bad answer, so success shows that it was ignored and the request
  // repeated.
  auto first_then_good = [](Answer first) {
    return [first](int request) {
      return request == 0 ? std::optional<Answer>(first) : std::optional<Answer>(Answer{reply_of("203.0.113.7:40001")});
    };
  };
  // A datagram from another port or with another first byte is passed over and the tries go on.
  // One from the relay with the right first byte is final, so bad text there gives invalid_data
  // after a single request. The long reply is 1 + 17 + 200 = 218 bytes; whole or cut at 128, its
  // text still ends in spaces and is no address.
  return {
      {"Silence", [](int) { return std::optional<Answer>(); }, IoErrorKind::timed_out, kRelayBindTries},
      {"ReplyFromAnotherPort", always(Answer{reply_of("203.0.113.7:40001"), true}), IoErrorKind::timed_out,
       kRelayBindTries},
      {"WrongFirstByteThenReply", first_then_good(Answer{reply_of("203.0.113.7:40001", 0x03)}), kPublic, 2},
      {"EmptyDatagramThenReply", first_then_good(Answer{Bytes{}}), kPublic, 2},
      {"IPv4Reply", always(Answer{reply_of("203.0.113.7:40001")}), kPublic, 1},
      {"IPv6Reply", always(Answer{reply_of("[2001:db8::1]:443")}), kPublicV6, 1},
      {"TextIsNoAddress", always(Answer{reply_of("relay.example:80")}), IoErrorKind::invalid_data, 1},
      {"AddressWithTrailingBytes", always(Answer{reply_of("203.0.113.7:40001\n")}), IoErrorKind::invalid_data, 1},
      {"ReplyCutAt128Bytes", always(Answer{reply_of("203.0.113.7:40001" + std::string(200, ' '))}),
       IoErrorKind::invalid_data, 1},
      {"NotUtf8", always(Answer{Bytes{kRelayBindReply, 0xff, 0xfe, ':', '1'}}), IoErrorKind::invalid_data, 1},
  };
}

class BindToRelay : public ::testing::TestWithParam<BindCase> {};

TEST_P(BindToRelay, AnswersAreTakenOnlyFromTheRelay) {
  const auto& c = GetParam();
  ScriptedRelay relay(c.script);
  boost::asio::io_context io;
  UdpSocket socket(io, loopback());
  // Includes a zero byte, so code that handled the ticket as a C string would cut it short.
  const Bytes ticket = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};

  auto result = bind_to_relay(socket, relay.address(), ticket);
  // Stops the relay before any assertion, so the list is complete and no longer changes.
  auto requests = relay.stop();

  if (auto* address = std::get_if<UdpAddress>(&c.expected)) {
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(*result, *address);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), std::get<IoErrorKind>(c.expected)) << result.error().text();
  }
  EXPECT_EQ(requests.size(), c.requests);
  // Every repeat must equal the first request: the request byte followed by the ticket unchanged.
  Bytes request{kRelayBindRequest};
  request.insert(request.end(), ticket.begin(), ticket.end());
  for (const auto& sent : requests) EXPECT_EQ(sent, request);
}

// The case names become part of the test names, so they may hold only ASCII letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Replies, BindToRelay, ::testing::ValuesIn(bind_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(BindToRelay, AFailedSendIsReturnedAtOnce) {
  boost::asio::io_context io;
  UdpSocket socket(io, loopback());
  // An IPv6 destination from an IPv4 socket cannot be sent to.
  auto result = bind_to_relay(socket, kPublicV6, Bytes{1});
  ASSERT_FALSE(result.has_value());
  // A timed_out here would mean that the send error had been swallowed and the tries used up.
  EXPECT_NE(result.error().kind(), IoErrorKind::timed_out);
}

// The port is probed at its edge, 65535 against 65536, and signs, spaces and missing parts are
// refused. An IPv6 address needs its brackets and an IPv4 address must not have them.
TEST(SocketAddressText, ParsesOnlyWholeSocketAddresses) {
  struct Case {
    std::string_view text;
    std::optional<UdpAddress> expected;
  };
  const Case cases[] = {
      {"203.0.113.7:40001", kPublic},
      {"[2001:db8::1]:443", kPublicV6},
      {"0.0.0.0:0", UdpAddress(make_address("0.0.0.0"), 0)},
      {"[::1]:65535", UdpAddress(make_address("::1"), 65535)},
      {"", std::nullopt},
      {"203.0.113.7", std::nullopt},
      {"203.0.113.7:", std::nullopt},
      {"203.0.113.7:65536", std::nullopt},
      {"203.0.113.7:+1", std::nullopt},
      {"203.0.113.7:-1", std::nullopt},
      {" 203.0.113.7:1", std::nullopt},
      {"203.0.113.7:1 ", std::nullopt},
      {"203.0.113:1", std::nullopt},
      {"relay.example:80", std::nullopt},
      {"::1:443", std::nullopt},
      {"[::1]", std::nullopt},
      {"[::1]:x", std::nullopt},
      {"[fe80::1%eth0]:1", std::nullopt},
      {"[203.0.113.7]:1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_socket_address(c.text), c.expected) << "\"" << c.text << "\"";
    if (c.expected) {
      // The accepted rows are written in canonical form, so formatting has to give back the very
      // same text.
      EXPECT_EQ(format_socket_address(*c.expected), c.text);
    }
  }
}

}  // namespace
}  // namespace nivor::transport
