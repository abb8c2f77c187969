// The handshake against a server on loopback that follows a script.

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <atomic>
#include <mutex>

#include "nivor/protocol_vnc/client.h"
#include "nivor/transport/local_only.h"
#include "support/scripted_server.h"

namespace nivor::protocol_vnc {
namespace {

using namespace testing;

// Dials loopback and runs the whole handshake on the stream. Only the ServerInit is returned; the
// connection goes out of scope when the coroutine ends. A failed dial is reported as an io error,
// whatever its cause was.
boost::asio::awaitable<VncResult<ServerInit>> connect_port(std::uint16_t port, Credentials credentials,
                                                           RandomFill fill) {
  auto dial = transport::connect_local_tcp("127.0.0.1", port);
  auto stream = co_await std::move(dial);
  if (!stream) co_return std::unexpected(VncError::io(IoError(IoErrorKind::connection_refused)));
  auto connect_op = client::connect(std::move(*stream), std::move(credentials), std::move(fill));
  auto connection = co_await std::move(connect_op);
  if (!connection) co_return std::unexpected(connection.error());
  co_return connection->init;
}

// Blocks until the handshake has ended. Tests that look at values captured by the script must also
// call server.join() first, because the script may still be writing them.
VncResult<ServerInit> connect_to(const ScriptedServer& server, Credentials credentials = {},
                                 RandomFill fill = &random) {
  return run(connect_port(server.port(), std::move(credentials), std::move(fill)));
}

// Builds the message in wire order: width, height, 16 bytes of pixel format left at zero, the name
// length and the name. With "desk" that is 2 + 2 + 16 + 4 + 4 = 28 bytes.
Bytes server_init(std::uint16_t w, std::uint16_t h, std::string_view name = "desk") {
  return cat({be16(w), be16(h), Bytes(16, 0), be32(static_cast<std::uint32_t>(name.size())), to_bytes(name)});
}

// ---- Version

struct VersionCase {
  // Must hold at least 12 characters, since the script sends exactly 12 and no terminator.
  const char* announced;
  const char* reply;  // "" when the client must not answer
  VncErrorKind failure;
  bool fails;
};

class VersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionTest, AnswersOrRefusesTheAnnouncedVersion) {
  const auto c = GetParam();
  std::string reply;
  ScriptedServer server([&](Peer& peer) {
    peer.send(std::string_view(c.announced, 12));
    const Bytes got = peer.recv(12);
    reply.assign(got.begin(), got.end());
    // A client that refuses the version closes without answering, so the read comes back short and
    // reply stays empty.
    if (got.size() != 12) return;
    // The reply decides the rest of the script. In 3.3 the server picks the type itself and sends
    // it as 32 bits. Later versions send a counted list and read the client's choice, and only 3.8
    // follows type 1 with a security result.
    if (reply == "RFB 003.003\n") {
      peer.send(be32(1));
    } else {
      peer.send(Bytes{1, 1});
      peer.recv(1);
      if (reply == "RFB 003.008\n") peer.send(be32(0));
    }
    peer.recv(1);
    peer.send(server_init(640, 480));
    peer.recv(kClientSetupBytes);
  });
  const auto result = connect_to(server);
  server.join();
  EXPECT_EQ(reply, c.reply);
  if (c.fails) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.failure) << result.error().text();
  } else {
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->width, 640);
    EXPECT_EQ(result->name, "desk");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionTest,
    ::testing::Values(VersionCase{"RFB 003.889\n", "RFB 003.008\n", {}, false},
                      VersionCase{"RFB 003.008\n", "RFB 003.008\n", {}, false},
                      VersionCase{"RFB 003.007\n", "RFB 003.007\n", {}, false},
                      VersionCase{"RFB 003.005\n", "RFB 003.003\n", {}, false},
                      VersionCase{"RFB 004.001\n", "", VncErrorKind::unsupported_version, true},
                      VersionCase{"RFB 003.002\n", "", VncErrorKind::unsupported_version, true},
                      VersionCase{"HTTP/1.1 200", "", VncErrorKind::not_rfb, true},
                      VersionCase{"RFB 003-008\n", "", VncErrorKind::not_rfb, true},
                      VersionCase{"RFB 0-3.008\n", "", VncErrorKind::not_rfb, true}));

TEST(ParseVersion, NumbersFollowTheUsualParser) {
  // Each number is a three-character field that may start with a plus sign, so "+08" gives 8. In
  // "003..08" the second field is ".08", which is not a number.
  EXPECT_EQ(handshake::parse_version(as_bytes("RFB +03.+08\n")).value(), 8u);
  EXPECT_FALSE(handshake::parse_version(as_bytes("RFB 003.\xff\xff\xff\n")));
  EXPECT_EQ(handshake::parse_version(as_bytes("RFB 003..08\n")).error().kind, VncErrorKind::not_rfb);
}

// ---- Security type choice

struct SecurityCase {
  std::vector<std::uint8_t> offered;
  bool user;
  bool password;
  int chosen;  // the byte the server reads, -1 for none
  // Empty does not mean that the sign-in succeeds: for types 2 and 30 the script stops after the
  // choice, and the test then expects an io error.
  std::optional<VncErrorKind> failure;
  const char* text;
};

class SecurityChoiceTest : public ::testing::TestWithParam<SecurityCase> {};

TEST_P(SecurityChoiceTest, PicksTheMethodOrFails) {
  const auto c = GetParam();
  int chosen = -1;
  ScriptedServer server([&](Peer& peer) {
    peer.send("RFB 003.008\n");
    peer.recv(12);
    Bytes list{static_cast<std::uint8_t>(c.offered.size())};
    list.insert(list.end(), c.offered.begin(), c.offered.end());
    peer.send(list);
    const Bytes got = peer.recv(1);
    if (got.size() == 1) chosen = got[0];
    if (chosen == 1) {
      peer.send(be32(0));
      peer.recv(1);
      peer.send(server_init(8, 8));
      peer.recv(kClientSetupBytes);
    }
    // Types 2 and 30: the script ends here; the client sees the end.
  });
  Credentials credentials;
  if (c.user) credentials.user_name = "user";
  if (c.password) credentials.password = "secret";
  const auto result = connect_to(server, credentials);
  server.join();
  EXPECT_EQ(chosen, c.chosen);
  if (c.failure) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, *c.failure);
    if (*c.text) {
      EXPECT_EQ(result.error().text(), c.text);
    }
  } else if (c.chosen == 1) {
    EXPECT_TRUE(result);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, VncErrorKind::io);  // the script closed mid-method
  }
}

// Type 30 wins when both user name and password are there, type 2 when there is only a password,
// and type 1 when there is no password. If the only usable type lacks a credential, its byte is
// still sent and the error names what is missing. With no known type, nothing is sent.
INSTANTIATE_TEST_SUITE_P(
    Offers, SecurityChoiceTest,
    ::testing::Values(
        SecurityCase{{2, 30}, true, true, 30, {}, ""}, SecurityCase{{2, 30}, false, true, 2, {}, ""},
        SecurityCase{{1, 2}, false, true, 2, {}, ""}, SecurityCase{{1, 2}, false, false, 1, {}, ""},
        SecurityCase{{1, 2}, true, false, 1, {}, ""}, SecurityCase{{30, 2}, false, false, 2, VncErrorKind::password_required, "the server needs a password"},
        SecurityCase{{30}, false, true, 30, VncErrorKind::username_required, "the server needs a user name and password"},
        SecurityCase{{30}, true, false, 30, VncErrorKind::password_required, ""},
        SecurityCase{{5, 6}, true, true, -1, VncErrorKind::unsupported_security,
                     "the server offers no sign-in method we support (it offered [5, 6])"}));

TEST(Security, VersionThreeThreeServerChoices) {
  struct Case {
    Bytes sent;
    VncErrorKind kind;
    const char* text;
  };
  // The type is 32 bits wide here but is reported as a byte: 70000 shows as 255, so it is capped
  // and not cut to its low byte, which would be 112. Type 0 is a refusal followed by a reason with
  // its length.
  const Case cases[] = {
      {be32(16), VncErrorKind::unsupported_security, "the server offers no sign-in method we support (it offered [16])"},
      {be32(70000), VncErrorKind::unsupported_security, "the server offers no sign-in method we support (it offered [255])"},
      {cat({be32(0), be32(8), to_bytes("too many")}), VncErrorKind::sign_in_refused, "sign-in refused: too many"},
      {be32(2), VncErrorKind::password_required, "the server needs a password"},
  };
  for (const auto& c : cases) {
    ScriptedServer server([&](Peer& peer) {
      peer.send("RFB 003.003\n");
      peer.recv(12);
      peer.send(c.sent);
      // Holds the socket open so that the error comes from the bytes sent and not from an early
      // end. For type 2 no challenge is sent, so the client must notice the missing password
      // without waiting for one.
      peer.wait_closed();
    });
    const auto result = connect_to(server);
    server.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().text(), c.text);
  }
}

TEST(Security, RefusalBeforeAnyTypeCarriesTheReason) {
  ScriptedServer server([&](Peer& peer) {
    peer.send("RFB 003.008\n");
    peer.recv(12);
    // A count of zero types is followed by a reason of 4 bytes. The last one, 0xFF, is not valid
    // UTF-8 and must come out as the replacement character U+FFFD.
    peer.send(cat({Bytes{0}, be32(4), Bytes{'b', 'u', 's', 0xFF}}));
  });
  const auto result = connect_to(server);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "sign-in refused: bus\xEF\xBF\xBD");
}

// ---- VNC authentication

TEST(VncAuthentication, AnswersAreDesOfTheChallenge) {
  std::array<std::uint8_t, 16> challenge{};
  std::memcpy(challenge.data(), "0123456789abcdef", 16);
  EXPECT_EQ(to_hex(*vnc_response(as_bytes("password"), challenge)), "563a899252fd1c2b18d949e994b77f27");
  // Only the first eight characters of the password form the DES key, so the longer one gives the
  // same answer.
  EXPECT_EQ(to_hex(*vnc_response(as_bytes("password1234"), challenge)), "563a899252fd1c2b18d949e994b77f27");
  EXPECT_EQ(to_hex(*vnc_response(as_bytes(""), challenge)), "a068dbeab73d140b56541eb3c7625177");
}

struct ResultCase {
  const char* version;
  Bytes result;
  bool ok;
  const char* text;
};

TEST(VncAuthentication, SecurityResultByVersion) {
  // Only 3.8 sends a reason after a failed result. For 3.7 and 3.3 the client supplies "wrong
  // password" itself and must not wait for more bytes.
  const ResultCase cases[] = {
      {"RFB 003.008\n", be32(0), true, ""},
      {"RFB 003.007\n", be32(1), false, "sign-in refused: wrong password"},
      {"RFB 003.008\n", cat({be32(1), be32(10), to_bytes("go away!!!")}), false, "sign-in refused: go away!!!"},
      {"RFB 003.003\n", be32(1), false, "sign-in refused: wrong password"},
  };
  for (const auto& c : cases) {
    Bytes answer;
    ScriptedServer server([&](Peer& peer) {
      peer.send(c.version);
      peer.recv(12);
      if (std::string_view(c.version) == "RFB 003.003\n") {
        peer.send(be32(2));
      } else {
        // Offers types 1 and 2; the client has a password, so it takes 2 and goes on to the
        // challenge.
        peer.send(Bytes{2, 1, 2});
        peer.recv(1);
      }
      peer.send(to_bytes("0123456789abcdef"));
      answer = peer.recv(16);
      peer.send(c.result);
      if (!c.ok) return;
      peer.recv(1);
      peer.send(server_init(4, 4));
      peer.recv(kClientSetupBytes);
    });
    const auto result = connect_to(server, {std::nullopt, "password"});
    server.join();
    EXPECT_EQ(to_hex(answer), "563a899252fd1c2b18d949e994b77f27");
    EXPECT_EQ(result.has_value(), c.ok) << c.version;
    if (!c.ok && !result) {
      EXPECT_EQ(result.error().text(), c.text);
    }
  }
}

// ---- ServerInit

TEST(ServerInit, ScreenSizeLimits) {
  struct Case {
    std::uint16_t w, h;
    bool ok;
  };
  // Two limits apply. A width of 16384 passes and 16385 does not, even at height 1. The area may
  // reach 7680 x 4320 = 33177600, which 16384 x 2025 equals exactly, while 7681 x 4320 is above
  // it. Zero is refused too.
  const Case cases[] = {{16384, 2025, true}, {7680, 4320, true}, {16385, 1, false},
                        {0, 600, false},     {7681, 4320, false}, {1, 1, true}};
  for (const auto& c : cases) {
    ScriptedServer server([&](Peer& peer) {
      peer.send("RFB 003.008\n");
      peer.recv(12);
      peer.send(Bytes{1, 1});
      peer.recv(1);
      peer.send(be32(0));
      peer.recv(1);
      peer.send(server_init(c.w, c.h));
      peer.recv(kClientSetupBytes);
    });
    const auto result = connect_to(server);
    server.join();
    EXPECT_EQ(result.has_value(), c.ok) << c.w << "x" << c.h;
    if (!c.ok && !result) {
      EXPECT_EQ(result.error().text(), "the server sent something we do not accept: screen size out of range");
    }
  }
}

TEST(ServerInit, NameLongerThanTheLimitFails) {
  ScriptedServer server([&](Peer& peer) {
    peer.send("RFB 003.008\n");
    peer.recv(12);
    peer.send(Bytes{1, 1});
    peer.recv(1);
    peer.send(be32(0));
    peer.recv(1);
    // Announces 65537 bytes of name but sends none, so the client has to fail on the length alone.
    peer.send(cat({be16(8), be16(8), Bytes(16, 0), be32(0x10001)}));
    peer.wait_closed();
  });
  const auto result = connect_to(server);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().detail, "text too long");
}

TEST(ServerInit, ClientSendsSharedFlagPixelFormatAndEncodings) {
  Bytes init, setup;
  ScriptedServer server([&](Peer& peer) {
    peer.send("RFB 003.008\n");
    peer.recv(12);
    peer.send(Bytes{1, 1});
    peer.recv(1);
    peer.send(be32(0));
    init = peer.recv(1);
    peer.send(server_init(8, 8));
    setup = peer.recv(kClientSetupBytes);
  });
  ASSERT_TRUE(connect_to(server));
  server.join();
  EXPECT_EQ(init, Bytes{1});
  // SetPixelFormat takes 20 bytes and SetEncodings 4 + 5 x 4 = 24, so the client writes 44 bytes
  // in this fixed order.
  EXPECT_EQ(to_hex(setup),
            "00000000"                          // SetPixelFormat
            "20180001" "00ff00ff00ff" "000810" "000000"
            "0200" "0005"                       // SetEncodings, five
            "00000010" "00000001" "00000000" "ffffff11" "ffffff21");
}

// ---- The Apple method

// A fixed modulus of `n` bytes whose top byte is 0xFF (not a prime: the
// exchange only needs both sides to reduce by the same number).
Bytes modulus(std::size_t n) {
  Bytes p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(0xFF - (i * 7) % 13);
  p[n - 1] |= 1;
  return p;
}

struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
Bn bn(ByteView bytes) { return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr)); }
// Pads with zeros on the left to exactly n bytes. The protocol fields and the key digest need that
// fixed width, and a value reduced by an n-byte modulus always fits.
Bytes bytes_of(const BIGNUM* b, std::size_t n) {
  Bytes out(n);
  BN_bn2binpad(b, out.data(), static_cast<int>(n));
  return out;
}
Bn mod_exp(const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* p) {
  Bn out(BN_new());
  BN_CTX* ctx = BN_CTX_new();
  BN_mod_exp(out.get(), base, exponent, p, ctx);
  BN_CTX_free(ctx);
  return out;
}

// The server side: sends g, n, p and y = g^b, reads the answer, derives the
// key from X^b and decrypts the credentials.
struct AppleServer {
  std::size_t n;
  Bytes p;
  Bytes b;  // the server's exponent
  Bytes credentials;
  Bytes shared;

  void play(Peer& peer) {
    peer.send("RFB 003.008\n");
    peer.recv(12);
    peer.send(Bytes{1, 30});
    peer.recv(1);
    Bn g(BN_new());
    BN_set_word(g.get(), 2);
    const auto bp = bn(p), bb = bn(b);
    const auto y = mod_exp(g.get(), bb.get(), bp.get());
    peer.send(cat({be16(2), be16(static_cast<std::uint16_t>(n)), p, bytes_of(y.get(), n)}));
    // The answer is the 128-byte encrypted credential block followed by the client's public value,
    // padded to n bytes.
    const Bytes answer = peer.recv(128 + n);
    // A client that gives up sends less; credentials and shared then stay empty.
    if (answer.size() != 128 + n) return;
    const auto x_public = bn(ByteView(answer).subspan(128));
    shared = bytes_of(mod_exp(x_public.get(), bb.get(), bp.get()).get(), n);
    std::uint8_t key[16];
    unsigned key_length = 0;
    // The digest covers all n bytes, leading zeros included, and its 16 bytes are the AES-128 key.
    EVP_Digest(shared.data(), shared.size(), key, &key_length, EVP_md5(), nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    // With padding on, OpenSSL would hold back the last block and the update call would write only
    // 112 of the 128 bytes.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    credentials.resize(128);
    int out_length = 0;
    EVP_DecryptUpdate(ctx, credentials.data(), &out_length, answer.data(), 128);
    EVP_CIPHER_CTX_free(ctx);
    peer.send(be32(0));
    peer.recv(1);
    peer.send(server_init(8, 8));
    peer.recv(kClientSetupBytes);
  }
};

// Client randomness: the exponent first, then fixed bytes for the block.
RandomFill fixed_random(Bytes exponent) {
  // The counter sits behind a shared pointer so that copies of the returned function go on
  // counting together. It relies on the client asking for its exponent first, in one call of
  // exactly that size.
  auto calls = std::make_shared<int>(0);
  return [exponent, calls](MutableByteView out) {
    if ((*calls)++ == 0 && out.size() == exponent.size()) {
      std::copy(exponent.begin(), exponent.end(), out.begin());
    } else {
      std::fill(out.begin(), out.end(), 0xA5);
    }
    return true;
  };
}

void expect_credentials(const Bytes& block, std::string_view user, std::string_view password) {
  ASSERT_EQ(block.size(), 128u);
  // The block has two halves of 64 bytes, user name first. Each text is cut to 63 bytes so that
  // its terminating zero still fits.
  const std::string_view u = user.substr(0, 63), pw = password.substr(0, 63);
  EXPECT_EQ(std::string(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(u.size())), u);
  EXPECT_EQ(block[u.size()], 0);
  EXPECT_EQ(std::string(block.begin() + 64, block.begin() + 64 + static_cast<std::ptrdiff_t>(pw.size())), pw);
  EXPECT_EQ(block[64 + pw.size()], 0);
}

TEST(AppleMethod, CredentialsDecryptWithTheAgreedKey) {
  for (const std::size_t n : {std::size_t{1} + 15, std::size_t{128}, std::size_t{512}}) {
    AppleServer apple{n, modulus(n), Bytes(n, 0x37), {}, {}};
    ScriptedServer server([&](Peer& peer) { apple.play(peer); });
    const auto result = connect_to(server, {"alice", "opensesame"});
    server.join();
    ASSERT_TRUE(result) << n << ": " << result.error().text();
    expect_credentials(apple.credentials, "alice", "opensesame");
  }
}

TEST(AppleMethod, LongTextsAreCutAndTheRestStaysRandom) {
  const std::string user(70, 'u');
  AppleServer apple{16, modulus(16), Bytes(16, 0x11), {}, {}};
  ScriptedServer server([&](Peer& peer) { apple.play(peer); });
  ASSERT_TRUE(connect_to(server, {user, "0123456789"}, fixed_random(Bytes(16, 0x42))));
  server.join();
  expect_credentials(apple.credentials, user, "0123456789");
  // The password fills bytes 64 to 73 and its zero is byte 74, so the 53 bytes from 75 on must
  // still hold the random fill.
  EXPECT_EQ(Bytes(apple.credentials.begin() + 75, apple.credentials.end()), Bytes(53, 0xA5));
}

TEST(AppleMethod, SharedSecretWithLeadingZeroBytesKeepsItsWidth) {
  // Search the server exponent until g^(x·b) mod p starts with a zero byte.
  const std::size_t n = 16;
  const Bytes p = modulus(n), x(n, 0x5C);
  Bn g(BN_new());
  BN_set_word(g.get(), 2);
  const auto bp = bn(p);
  const auto x_public = mod_exp(g.get(), bn(x).get(), bp.get());
  Bytes b(n, 0);
  // Counts up in the last four bytes of b. About one exponent in 256 gives a leading zero byte, so
  // the cap only keeps a broken search from running forever.
  for (std::uint32_t i = 1;; ++i) {
    ASSERT_LT(i, 100'000u);
    b[n - 4] = static_cast<std::uint8_t>(i >> 24), b[n - 3] = static_cast<std::uint8_t>(i >> 16);
    b[n - 2] = static_cast<std::uint8_t>(i >> 8), b[n - 1] = static_cast<std::uint8_t>(i);
    if (bytes_of(mod_exp(x_public.get(), bn(b).get(), bp.get()).get(), n)[0] == 0) break;
  }
  AppleServer apple{n, p, b, {}, {}};
  ScriptedServer server([&](Peer& peer) { apple.play(peer); });
  // The client must use the same x as the search, or the shared secret would no longer start with
  // zero. Dropping that byte on one side would change the digest and garble the credentials.
  ASSERT_TRUE(connect_to(server, {"bob", "pw"}, fixed_random(x)));
  server.join();
  EXPECT_EQ(apple.shared[0], 0);
  expect_credentials(apple.credentials, "bob", "pw");
}

TEST(AppleMethod, ParametersOutOfRangeFailBeforeAnythingIsSent) {
  const std::size_t n = 8;
  const Bytes p = modulus(n);
  Bytes above = p;
  above[n - 1] = static_cast<std::uint8_t>(above[n - 1] + 1);
  // In order: a length of zero, a length above 512, a generator of zero, then public values of
  // zero, p and p + 1, and last a modulus of 1. The first two end after the length, so it must be
  // checked before p is read.
  const std::vector<Bytes> parameters = {
      cat({be16(2), be16(0)}),
      cat({be16(2), be16(513)}),
      cat({be16(0), be16(static_cast<std::uint16_t>(n)), p, Bytes(n, 1)}),
      cat({be16(2), be16(static_cast<std::uint16_t>(n)), p, Bytes(n, 0)}),
      cat({be16(2), be16(static_cast<std::uint16_t>(n)), p, p}),
      cat({be16(2), be16(static_cast<std::uint16_t>(n)), p, above}),
      cat({be16(2), be16(1), Bytes{1}, Bytes{0}}),
  };
  for (const auto& sent : parameters) {
    // Counts the bytes that arrive after the parameters until the client closes; even one would
    // mean that it answered unusable values.
    std::size_t answered = 0;
    ScriptedServer server([&](Peer& peer) {
      peer.send("RFB 003.008\n");
      peer.recv(12);
      peer.send(Bytes{1, 30});
      peer.recv(1);
      peer.send(sent);
      std::uint8_t sink[256];
      ssize_t got = 0;
      while ((got = ::recv(peer.fd(), sink, sizeof sink, 0)) > 0) answered += static_cast<std::size_t>(got);
    });
    const auto result = connect_to(server, {"u", "p"});
    server.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "the server sent something we do not accept: Apple sign-in parameters out of range");
    EXPECT_EQ(answered, 0u);
  }
}

TEST(AppleMethod, NoRandomnessIsAProtocolFailure) {
  AppleServer apple{8, modulus(8), Bytes(8, 3), {}, {}};
  ScriptedServer server([&](Peer& peer) { apple.play(peer); });
  // The random source fails at once, so no answer goes out and the script leaves at its size
  // check.
  const auto result = connect_to(server, {"u", "p"}, [](MutableByteView) { return false; });
  server.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().detail, "no system randomness");
}

TEST(SignInHelpers, FixedBytesAndFields) {
  // The value is aligned to the right: extra leading zeros are dropped and missing ones are added.
  EXPECT_EQ(to_fixed_bytes(Bytes{0, 0, 1, 2}, 3), (Bytes{0, 1, 2}));
  EXPECT_EQ(to_fixed_bytes(Bytes{}, 2), (Bytes{0, 0}));
  Bytes field(4, 9);
  put_field(field, "abcdef");
  EXPECT_EQ(field, (Bytes{'a', 'b', 'c', 0}));
  Bytes room(6, 9);
  put_field(room, "ab");
  // Bytes after the terminating zero keep their old value, which is what leaves the random fill in
  // the credential block intact.
  EXPECT_EQ(room, (Bytes{'a', 'b', 0, 9, 9, 9}));
}

}  // namespace
}  // namespace nivor::protocol_vnc
