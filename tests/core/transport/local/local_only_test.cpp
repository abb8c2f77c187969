/*
 * Checks which addresses count as local and how connect_local_tcp acts on that verdict. The table
 * tests hand text to check_ip and check_host_text directly, while the others go through attempt,
 * which runs connect_local_tcp on a fresh io_context with a dialer passed by reference. That
 * dialer is the only way to the network, and it records the calls it gets, so a test can show that
 * a refused host led to no connect. The records are read after attempt has returned, on the same
 * thread, and so need no lock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "nivor/transport/local_only.h"
#include "run.h"

namespace nivor::transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using V = AddressVerdict;

// Gives the verdict as text so that a failed EXPECT_STREQ prints words in place of a bare enum
// value.
const char* name(AddressVerdict v) {
  switch (v) {
    case V::Public: return "Public";
    case V::NotAHost: return "NotAHost";
    case V::Local: return "Local";
  }
  // Reached only by a value outside the enumerators above. The switch has no default, so a
  // compiler can still warn when a new verdict is added without a case.
  return "?";
}

TEST(LocalOnly, AddressTable) {
  const std::vector<std::pair<const char*, V>> table = {
      // IPv4 refusals that name no single host.
      {"0.0.0.0", V::NotAHost}, {"255.255.255.255", V::NotAHost}, {"224.0.0.251", V::NotAHost},
      {"239.255.255.250", V::NotAHost}, {"224.0.0.0", V::NotAHost},
      // Private ranges and their edges.
      {"10.0.0.0", V::Local}, {"10.255.255.255", V::Local}, {"9.255.255.255", V::Public}, {"11.0.0.0", V::Public},
      {"172.16.0.1", V::Local}, {"172.31.255.255", V::Local}, {"172.15.0.1", V::Public}, {"172.32.0.1", V::Public},
      {"192.168.0.0", V::Local}, {"192.168.255.255", V::Local}, {"192.167.255.255", V::Public},
      {"192.169.0.0", V::Public},
      // Carrier-grade NAT, as VPNs use it.
      {"100.64.0.0", V::Local}, {"100.127.255.255", V::Local}, {"100.63.255.255", V::Public},
      {"100.128.0.0", V::Public},
      // Loopback and link-local.
      {"127.0.0.1", V::Local}, {"127.255.255.254", V::Local}, {"169.254.0.1", V::Local},
      {"169.253.0.1", V::Public}, {"169.255.0.1", V::Public},
      // Everything else, reserved ranges included.
      {"240.0.0.1", V::Public}, {"0.1.2.3", V::Public}, {"8.8.8.8", V::Public}, {"203.0.113.5", V::Public},
      {"255.255.255.254", V::Public}, {"223.255.255.255", V::Public},
      // IPv4-mapped IPv6 addresses take the IPv4 verdict.
      {"::ffff:10.0.0.5", V::Local}, {"::ffff:203.0.113.5", V::Public}, {"::ffff:224.0.0.1", V::NotAHost},
      {"::ffff:0.0.0.0", V::NotAHost}, {"::ffff:127.0.0.1", V::Local},
      // IPv6.
      {"::1", V::Local}, {"fe80::1", V::Local}, {"febf:ffff::1", V::Local}, {"fd12:3456::1", V::Local},
      {"fc00::1", V::Local}, {"ff02::1", V::NotAHost}, {"ff00::", V::NotAHost}, {"::", V::NotAHost},
      {"2001:db8::1", V::Public}, {"fec0::1", V::Public}, {"fe00::1", V::Public}, {"fe7f::1", V::Public},
      {"::10.0.0.5", V::Public}, {"::2", V::Public}, {"64:ff9b::a00:1", V::Public}, {"::fffe:10.0.0.5", V::Public},
  };
  for (const auto& [text, expected] : table) {
    SCOPED_TRACE(text);
    // make_address throws on text it cannot parse, so a mistyped row fails the test and cannot
    // slip through.
    auto address = asio::ip::make_address(text);
    EXPECT_STREQ(name(check_ip(address)), name(expected));
    auto from_text = check_host_text(text);
    // Has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(from_text);
    EXPECT_STREQ(name(*from_text), name(expected));
  }
}

TEST(LocalOnly, HostTextTable) {
  const std::vector<std::pair<std::string, std::optional<V>>> table = {
      {" 192.168.1.20 ", V::Local},
      {"\t192.168.1.20\n", V::Local},
      {"\xc2\xa0" "10.0.0.1\xe2\x80\x83", V::Local},  // U+00A0 and U+2003 around it
      {"[fe80::1]", V::Local},
      {" [::1] ", V::Local},
      {"[10.0.0.1]", V::Local},
      {"[2001:db8::1]", V::Public},
      {"192.168.1.20:5900", std::nullopt},
      {"[fe80::1]:5900", std::nullopt},
      {"[fe80::1", std::nullopt},
      {"fe80::1]", std::nullopt},
      {"[", std::nullopt},
      {"[]", std::nullopt},
      {"[[::1]]", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"[fe80::1%1]", std::nullopt},
      {"mac-mini.local", std::nullopt},
      {"localhost", std::nullopt},
      {"", std::nullopt},
      {" \t\n ", std::nullopt},
      {"192.168.1", std::nullopt},
      {"192.168.1.256", std::nullopt},
      {"192.168.01.20", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"2130706433", std::nullopt},
      {"192.168.1.20 x", std::nullopt},
      {std::string("10.0.0.1\0evil.example", 21), std::nullopt},
  };
  for (const auto& [text, expected] : table) {
    SCOPED_TRACE("text: '" + text + "'");
    auto verdict = check_host_text(text);
    // Comparing presence first means that the branch below can dereference both optionals once one
    // of them is known to be set.
    ASSERT_EQ(verdict.has_value(), expected.has_value());
    if (verdict) {
      EXPECT_STREQ(name(*verdict), name(*expected));
    }
  }
}

// Public and NotAHost share one message, so tests that care about the difference must look at the
// verdict in the error and not at its text.
TEST(LocalOnly, ConnectErrorTexts) {
  using E = LocalConnectError;
  EXPECT_EQ((E{E::NotLocal{V::Public}}.text()), "the address is not on the local network or a VPN");
  EXPECT_EQ((E{E::NotLocal{V::NotAHost}}.text()), "the address is not on the local network or a VPN");
  EXPECT_EQ((E{E::NameNotFound{IoError(IoErrorKind::not_found, "no address")}}.text()),
            "the name could not be found: no address");
  EXPECT_EQ((E{E::ConnectFailed{IoError(IoErrorKind::connection_refused, "Connection refused")}}.text()),
            "could not connect: Connection refused");
  // Without a detail text the IoError falls back to words for its kind.
  EXPECT_EQ((E{E::ConnectFailed{IoError(IoErrorKind::timed_out)}}.text()), "could not connect: timed out");
}

// A dialer with scripted answers that records every call.
class ScriptedDialer final : public TcpDialer {
 public:
  // The default is a lookup that succeeds with no addresses, which connect_local_tcp must report
  // as a name not found.
  channel::IoResult<std::vector<tcp::endpoint>> resolve_answer = std::vector<tcp::endpoint>{};
  // Endpoints whose connect fails with connection refused; others succeed.
  std::vector<tcp::endpoint> refusing;
  // Give back a socket that was never opened, so setting no-delay fails.
  bool give_closed_socket = false;
  // Hosts exactly as connect_local_tcp passed them on, which shows what trimming it did first.
  std::vector<std::string> resolved_hosts;
  // Holds refused attempts too, in call order, since connect records the endpoint before it looks
  // at the refusing list.
  std::vector<tcp::endpoint> connects;

  // The port goes unused because the scripted endpoints carry their own.
  channel::AsyncIo<std::vector<tcp::endpoint>> resolve(std::string host, std::uint16_t) override {
    resolved_hosts.push_back(host);
    co_return resolve_answer;
  }

  channel::AsyncIo<tcp::socket> connect(tcp::endpoint endpoint) override {
    connects.push_back(endpoint);
    // Ties the socket to the io_context that runs this coroutine, so the dialer needs no executor
    // of its own.
    auto executor = co_await asio::this_coro::executor;
    for (const auto& r : refusing) {
      if (r == endpoint) {
        // The address in the text lets a test tell which attempt's error was passed on.
        co_return std::unexpected(IoError(IoErrorKind::connection_refused, "refused " + r.address().to_string()));
      }
    }
    tcp::socket socket(executor);
    // Opening without connecting is enough for socket options to be set, and nothing is sent.
    // Setting an option on a socket left closed fails.
    if (!give_closed_socket) socket.open(endpoint.protocol());
    co_return std::move(socket);
  }
};

// Wraps the system dialer and counts connection attempts.
class CountingDialer final : public TcpDialer {
 public:
  SystemTcpDialer system;
  int connects = 0;

  channel::AsyncIo<std::vector<tcp::endpoint>> resolve(std::string host, std::uint16_t port) override {
    // An asio awaitable is move-only and starts when it is awaited, hence the std::move on the
    // next line.
    auto op = system.resolve(std::move(host), port);
    co_return co_await std::move(op);
  }
  channel::AsyncIo<tcp::socket> connect(tcp::endpoint endpoint) override {
    // Counted before the system call, so an attempt that fails still shows up.
    ++connects;
    auto op = system.connect(endpoint);
    co_return co_await std::move(op);
  }
};

// The default port matches the one in connect_and_drop. Endpoints compare by address and port, so
// the recorded and expected lists must agree on both.
tcp::endpoint ep(const char* address, std::uint16_t port = 5900) { return {asio::ip::make_address(address), port}; }

using Outcome = std::expected<void, LocalConnectError>;

// A stream must not outlive its io_context, so it is dropped here.
asio::awaitable<Outcome> connect_and_drop(std::string host, TcpDialer& dialer) {
  auto op = connect_local_tcp(std::move(host), 5900, dialer);
  auto result = co_await std::move(op);
  // Only the error is carried out; on success the stream dies with this frame, while the
  // io_context inside run still exists.
  if (!result) co_return std::unexpected(result.error());
  co_return Outcome{};
}

// Blocks until the connect has ended, so a dialer on the caller's stack outlives the coroutine
// that refers to it.
Outcome attempt(std::string host, TcpDialer& dialer) { return run(connect_and_drop(std::move(host), dialer)); }

TEST(LocalOnly, PublicAddressIsRefusedWithoutAnyConnectAttempt) {
  for (const char* host : {"203.0.113.5", " 203.0.113.5\n", "::ffff:203.0.113.5", "239.255.255.250", "0.0.0.0"}) {
    SCOPED_TRACE(host);
    // A new dialer for each host keeps the count of one from hiding in that of another.
    CountingDialer dialer;
    auto result = attempt(host, dialer);
    ASSERT_FALSE(result);
    auto* not_local = std::get_if<LocalConnectError::NotLocal>(&result.error().value);
    ASSERT_NE(not_local, nullptr) << result.error().text();
    EXPECT_EQ(result.error().text(), "the address is not on the local network or a VPN");
    EXPECT_EQ(dialer.connects, 0);
  }
  // The message is the same for both kinds of refusal, so the verdicts are compared here by value.
  CountingDialer dialer;
  auto multicast = attempt("239.255.255.250", dialer);
  EXPECT_EQ(std::get<LocalConnectError::NotLocal>(multicast.error().value).verdict, V::NotAHost);
  auto is_public = attempt("203.0.113.5", dialer);
  EXPECT_EQ(std::get<LocalConnectError::NotLocal>(is_public.error().value).verdict, V::Public);
}

TEST(LocalOnly, OnePublicAddressAmongLocalOnesRefusesTheName) {
  ScriptedDialer dialer;
  dialer.resolve_answer = std::vector<tcp::endpoint>{ep("192.168.1.20"), ep("fd00::5"), ep("2001:db8::1"), ep("ff02::1")};
  auto result = attempt("mac-mini.local", dialer);
  ASSERT_FALSE(result);
  // The first refused address in resolver order decides the verdict.
  EXPECT_EQ(std::get<LocalConnectError::NotLocal>(result.error().value).verdict, V::Public);
  EXPECT_TRUE(dialer.connects.empty());
}

// Covers both ways a lookup can yield nothing: an error from the resolver, whose text is kept, and
// a successful answer with an empty list, which becomes not_found.
TEST(LocalOnly, LookupFailures) {
  ScriptedDialer failing;
  failing.resolve_answer = std::unexpected(IoError(IoErrorKind::other, "Host not found (authoritative)"));
  auto failed = attempt("nowhere.invalid", failing);
  ASSERT_FALSE(failed);
  ASSERT_TRUE(std::holds_alternative<LocalConnectError::NameNotFound>(failed.error().value));
  EXPECT_EQ(failed.error().text(), "the name could not be found: Host not found (authoritative)");

  ScriptedDialer empty;
  auto nothing = attempt("empty.local", empty);
  ASSERT_FALSE(nothing);
  auto& not_found = std::get<LocalConnectError::NameNotFound>(nothing.error().value);
  EXPECT_EQ(not_found.error.kind(), IoErrorKind::not_found);
  EXPECT_EQ(nothing.error().text(), "the name could not be found: no address");
  EXPECT_TRUE(empty.connects.empty());
}

TEST(LocalOnly, HostIsTrimmedButBracketsReachTheResolver) {
  ScriptedDialer dialer;
  // Both attempts fail because the scripted answer is empty; only the hosts that reached resolve
  // matter.
  attempt(" \tmac-mini.local\n", dialer);
  attempt(" [fe80::1] ", dialer);
  EXPECT_EQ(dialer.resolved_hosts, (std::vector<std::string>{"mac-mini.local", "[fe80::1]"}));

  // The system resolver does not take brackets.
  CountingDialer system;
  // check_host_text judges this text Local, yet the connect still goes through the resolver with
  // the brackets on, and so fails as a name.
  auto result = attempt("[::1]", system);
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<LocalConnectError::NameNotFound>(result.error().value)) << result.error().text();
  EXPECT_EQ(system.connects, 0);
}

TEST(LocalOnly, AddressesAreTriedInOrderUntilOneConnects) {
  ScriptedDialer dialer;
  dialer.resolve_answer = std::vector<tcp::endpoint>{ep("fd00::1"), ep("10.0.0.2"), ep("10.0.0.3")};
  dialer.refusing = {ep("fd00::1")};
  auto result = attempt("nas.local", dialer);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(dialer.connects, (std::vector<tcp::endpoint>{ep("fd00::1"), ep("10.0.0.2")}));

  ScriptedDialer all_refuse;
  all_refuse.resolve_answer = std::vector<tcp::endpoint>{ep("10.0.0.2"), ep("10.0.0.3")};
  all_refuse.refusing = {ep("10.0.0.2"), ep("10.0.0.3")};
  auto failed = attempt("nas.local", all_refuse);
  ASSERT_FALSE(failed);
  // The last attempt's error is the one reported.
  EXPECT_EQ(failed.error().text(), "could not connect: refused 10.0.0.3");
  EXPECT_EQ(all_refuse.connects.size(), 2u);
}

TEST(LocalOnly, NoDelayFailureEndsTheConnect) {
  ScriptedDialer dialer;
  dialer.resolve_answer = std::vector<tcp::endpoint>{ep("10.0.0.2"), ep("10.0.0.3")};
  dialer.give_closed_socket = true;
  auto result = attempt("nas.local", dialer);
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<LocalConnectError::ConnectFailed>(result.error().value));
  // One connect for two addresses: unlike a refused connection, a failed socket option does not
  // move on to the next address.
  EXPECT_EQ(dialer.connects.size(), 1u);
}

}  // namespace
}  // namespace nivor::transport
