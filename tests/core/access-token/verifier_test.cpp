/*
 * Checks the verifier against tokens made by the test Signer and one fixed token from another
 * issuer. Most tests sign a body or raw parts with the shared key from signer() and verify at the
 * fixed time kNow, so the property under test decides the result. The refusal table runs from
 * token form through signature and body decoding to the claims, and its expected errors also pin
 * the order of those checks. The remaining tests cover time limits, tolerated JSON, use from
 * several threads, key text, error texts and the base64url codec.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "nivor/access_token/base64url.h"
#include "nivor/access_token/body.h"
#include "nivor/access_token/verifier.h"
#include "signer.h"

namespace nivor::access_token {
namespace {

// Signed by an independent EdDSA JWT issuer with the first key of RFC 8032.
constexpr std::string_view kKnownKeyText = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
constexpr std::string_view kKnownToken =
    "eyJhbGciOiJFZERTQSIsInR5cCI6IkpXVCJ9."
    "eyJpc3MiOiJuaXZvci1hY2NvdW50LWFwaSIsImF1ZCI6Im5pdm9yIiwic3ViIjoiYWNjdC0xIiwiZGlkIjoiZGV2LTEiLCJpYXQiOjE3MD"
    "AwMDAwMDAsImV4cCI6MTcwMDAwMzYwMH0."
    "ajAbV8_P7PzwkBecKN_mbMH2uU_yv6YOvQV7X7-haIM-LkQEvnzn7P69mDg2DUBiN7u4wvK3zU-lBFkK_yVODw";

// JSON literals further down spell out these two times as 1700000000 and 1700003600, so a change
// here must be made there as well.
constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::uint64_t kLater = kNow + 3600;

// The key is random but made once per process, on first use, so tokens and verifiers from
// different helpers match. No test can rely on a fixed signature from it.
const Signer& signer() {
  static const Signer instance = *Signer::from_pkcs8(Signer::generate_pkcs8());
  return instance;
}

// A second, unrelated key: its tokens are well formed and fail only on the signature under
// verifier().
const Signer& other_signer() {
  static const Signer instance = *Signer::from_pkcs8(Signer::generate_pkcs8());
  return instance;
}

Verifier verifier() { return Verifier(signer().public_key()); }

// The fields are filled by position. The two leading empty strings are issuer and audience, which
// the issue functions replace with the defaults of the kind.
Body access_body() { return Body{"", "", "acct-1", "dev-1", kNow, kLater}; }
TicketBody ticket_body() { return TicketBody{"", "", "acct-1", "dev-1", "dev-2", "ticket-9", kNow, kLater}; }
StaffBody staff_body() { return StaffBody{"", "", "acct-7", "Dana", "join-42", kNow, kLater}; }

std::string b64(std::string_view text) { return base64url_encode(as_bytes(text)); }

TEST(AccessToken, TokenFromIndependentIssuerVerifies) {
  // The white space around the key text must be dropped before decoding, as when a key is read
  // from a file with line ends.
  auto loaded = Verifier::from_text(" \n" + std::string(kKnownKeyText) + "\n ");
  ASSERT_TRUE(loaded) << loaded.error();
  auto body = loaded->verify(kKnownToken, kNow);
  ASSERT_TRUE(body) << text(body.error());
  EXPECT_EQ(*body, (Body{"nivor-account-api", "nivor", "acct-1", "dev-1", 1'700'000'000, 1'700'003'600}));
  // Writing the loaded key back gives the same text without the white space.
  EXPECT_EQ(public_key_text(loaded->public_key()), kKnownKeyText);
  // The header is one fixed text, so this pins the member order and spacing that the header cases
  // in the refusal table deviate from.
  EXPECT_EQ(kHeaderPart, b64(R"({"alg":"EdDSA","typ":"JWT"})"));
}

// The kinds share header, key and issuer, so only the audience and the set of body keys tell them
// apart.
TEST(AccessToken, EachKindVerifiesOnlyAsItself) {
  auto v = verifier();
  std::string access = signer().issue(access_body());
  std::string ticket = signer().issue_ticket(ticket_body());
  std::string badge = signer().issue_staff_badge(staff_body());

  auto a = v.verify(access, kNow);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->aud, "nivor");
  EXPECT_EQ(a->did, "dev-1");
  auto t = v.verify_ticket(ticket, kNow);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->tgt, "dev-2");
  EXPECT_EQ(t->jti, "ticket-9");
  auto s = v.verify_staff_badge(badge, kNow);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "Dana");
  EXPECT_EQ(s->join, "join-42");

  // A kind whose keys cover the other's fails on the audience; one that lacks
  // the other's keys cannot be read as that body.
  EXPECT_EQ(v.verify(ticket, kNow).error(), TokenError::WrongIssuerOrAudience);
  // An access body has no tgt or jti, so reading it as a ticket fails before the audience is
  // compared.
  EXPECT_EQ(v.verify_ticket(access, kNow).error(), TokenError::Malformed);
  EXPECT_EQ(v.verify_staff_badge(access, kNow).error(), TokenError::Malformed);
  EXPECT_EQ(v.verify_staff_badge(ticket, kNow).error(), TokenError::Malformed);
  EXPECT_EQ(v.verify_ticket(badge, kNow).error(), TokenError::Malformed);
  // A real badge has no did and would already fail as malformed. This body carries the keys of
  // both kinds, so it can be read as an access body and the audience alone has to refuse it.
  auto badge_as_access = signer().sign_json(
      R"({"iss":"nivor-account-api","aud":"nivor-staff","sub":"a","did":"d","name":"n","join":"j","iat":1,"exp":)" +
      std::to_string(kLater) + "}");
  EXPECT_EQ(v.verify(badge_as_access, kNow).error(), TokenError::WrongIssuerOrAudience);
}

TEST(AccessToken, ExpiryIsStrictAndCallersGetFiveMinutesOfSlack) {
  auto v = verifier();
  Body body = access_body();
  body.exp = 1000;
  body.iat = 5000;  // issued "in the future": the issue time is the caller's business
  std::string token = signer().issue(body);
  // A token holds while now < exp: with exp 1000, time 999 passes and 1000 is already too late.
  EXPECT_TRUE(v.verify(token, 999));
  EXPECT_EQ(v.verify(token, 1000).error(), TokenError::Expired);
  EXPECT_EQ(v.verify(token, std::numeric_limits<std::uint64_t>::max()).error(), TokenError::Expired);

  using std::chrono::seconds;
  using std::chrono::system_clock;
  // verification_now takes 300 seconds off the clock: 1299 becomes 999 and passes, 1300 becomes
  // 1000 and is expired. The slack lives there and not in verify, which compares the time it is
  // given.
  EXPECT_TRUE(v.verify(token, verification_now(system_clock::time_point(seconds(1299)))));
  EXPECT_EQ(v.verify(token, verification_now(system_clock::time_point(seconds(1300)))).error(), TokenError::Expired);
  // 299 - 300 would wrap to a huge unsigned value and expire everything, so the result stops at 0.
  // Times before the epoch end at 0 too.
  EXPECT_EQ(verification_now(system_clock::time_point(seconds(299))), 0u);
  EXPECT_EQ(verification_now(system_clock::time_point(seconds(-5))), 0u);

  Body zero = access_body();
  // Zero does not mean "no expiry": 0 < 0 is false, so the token is expired even at time 0.
  zero.exp = 0;
  EXPECT_EQ(v.verify(signer().issue(zero), 0).error(), TokenError::Expired);
  Body last = access_body();
  // The top of the 64-bit range is an ordinary expiry, and the comparison must not overflow near
  // it.
  last.exp = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(v.verify(signer().issue(last), std::numeric_limits<std::uint64_t>::max() - 1));
}

// The token is a function, so it is built inside the loop under the trace with the case's name.
// Lambdas that capture by reference rely on the test's local strings outliving the table.
struct BrokenToken {
  const char* name;
  std::function<std::string()> token;
  TokenError error;
};

// Adds just the braces, so a case can append members to a good list, for instance a second iat to
// get a duplicate key.
std::string body_json(std::string_view members) {
  return "{" + std::string(members) + "}";
}

constexpr std::string_view kGoodMembers =
    R"("iss":"nivor-account-api","aud":"nivor","sub":"acct-1","did":"dev-1","iat":1700000000,"exp":1700003600)";
// Stops before iat and exp, so a case can add its own numbers without creating a duplicate key,
// which would be refused for another reason.
constexpr std::string_view kHead =
    R"("iss":"nivor-account-api","aud":"nivor","sub":"acct-1","did":"dev-1")";

// The signature is valid whatever the text is, so a refusal has to come from the body.
std::string signed_body_json(std::string_view json) { return signer().sign_json(json); }

// Keeps everything up to and including the last dot, so header and body stay as they were signed.
std::string replace_last_part(const std::string& token, std::string_view part) {
  return token.substr(0, token.rfind('.') + 1) + std::string(part);
}

TEST(AccessToken, BrokenTokensAreRefusedWithTheirError) {
  const std::string good = signer().issue(access_body());
  const std::string signing_input = good.substr(0, good.rfind('.'));
  const std::string signature = good.substr(good.rfind('.') + 1);
  // The text between the dots: in "hh.bb.ss" they are at 2 and 5, so this takes 5 - 2 - 1 = 2
  // characters from position 3.
  const std::string body_part = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);

  // A signature of 64 bytes is 512 bits, written as 86 characters holding 516, so the last
  // character has four spare bits that must be zero. Ending it in "B", which has the value 1,
  // breaks that rule. The garbage body under an old signature expects BadSignature, while the same
  // garbage freshly signed is Malformed: the signature is checked before the body is decoded.
  const std::vector<BrokenToken> cases = {
      // Form.
      {"empty", [] { return std::string(); }, TokenError::Malformed},
      {"one dot", [&] { return signing_input; }, TokenError::Malformed},
      {"three dots", [&] { return good + "."; }, TokenError::Malformed},
      {"dot inside signature", [&] { return signing_input + "." + signature.substr(0, 40) + "." + signature.substr(40); },
       TokenError::Malformed},
      {"padded header",
       [&] { return signer().sign_parts(std::string(kHeaderPart) + "=", body_part); }, TokenError::Malformed},
      {"reordered header",
       [&] { return signer().sign_parts(b64(R"({"typ":"JWT","alg":"EdDSA"})"), body_part); }, TokenError::Malformed},
      {"spaced header",
       [&] { return signer().sign_parts(b64(R"({"alg": "EdDSA", "typ": "JWT"})"), body_part); }, TokenError::Malformed},
      {"other algorithm",
       [&] { return signer().sign_parts(b64(R"({"alg":"none","typ":"JWT"})"), body_part); }, TokenError::Malformed},
      // Signature part.
      {"padded signature", [&] { return good + "=="; }, TokenError::Malformed},
      {"standard alphabet in signature",
       [&] { return replace_last_part(good, std::string("+/") + signature.substr(2)); }, TokenError::Malformed},
      {"non-zero trailing bits in signature",
       [&] { return replace_last_part(good, signature.substr(0, signature.size() - 1) + "B"); },
       TokenError::Malformed},
      {"signature one character short", [&] { return good.substr(0, good.size() - 1); }, TokenError::Malformed},
      {"63-byte signature",
       [&] {
         // 63 bytes encode to exactly 84 characters, so the part decodes and the signature check
         // refuses it. Cutting one character off the text instead leaves 85, a length base64url
         // cannot have, hence Malformed in the case above.
         Bytes sig = signer().sign(as_bytes(signing_input));
         sig.pop_back();
         return signing_input + "." + base64url_encode(sig);
       },
       TokenError::BadSignature},
      {"empty signature", [&] { return signing_input + "."; }, TokenError::BadSignature},
      {"other key", [&] { return other_signer().issue(access_body()); }, TokenError::BadSignature},
      {"one body character changed",
       [&] {
         std::string t = good;
         // Picks the fifth character of the body part. Swapping to A, or to B if it was A,
         // guarantees a change and stays within the alphabet, so the form remains good.
         std::size_t at = t.find('.') + 5;
         t[at] = t[at] == 'A' ? 'B' : 'A';
         return t;
       },
       TokenError::BadSignature},
      {"unsigned garbage body",
       [&] { return std::string(kHeaderPart) + ".!!!." + signature; }, TokenError::BadSignature},
      // Body part, signed: only its decoding can fail.
      {"body not base64url", [&] { return signer().sign_parts(kHeaderPart, "!!!"); }, TokenError::Malformed},
      {"padded body", [&] { return signer().sign_parts(kHeaderPart, body_part + "="); }, TokenError::Malformed},
      // Body JSON, signed.
      {"iat twice", [] { return signed_body_json(body_json(std::string(kGoodMembers) + R"(,"iat":1)")); },
       TokenError::Malformed},
      {"unknown key twice",
       [] { return signed_body_json(body_json(std::string(kGoodMembers) + R"(,"x":1,"x":2)")); },
       TokenError::Malformed},
      {"did missing",
       [] { return signed_body_json(R"({"iss":"nivor-account-api","aud":"nivor","sub":"a","iat":1,"exp":1700003600})"); },
       TokenError::Malformed},
      {"exp as string", [] { return signed_body_json(body_json(std::string(kHead) + R"(,"iat":1,"exp":"1700003600")")); },
       TokenError::Malformed},
      {"exp as 1.0", [] { return signed_body_json(body_json(std::string(kHead) + R"(,"iat":1,"exp":1.0)")); },
       TokenError::Malformed},
      {"exp in exponent form", [] { return signed_body_json(body_json(std::string(kHead) + R"(,"iat":1,"exp":2e9)")); },
       TokenError::Malformed},
      {"exp above 2^64-1",
       [] { return signed_body_json(body_json(std::string(kHead) + R"(,"iat":1,"exp":18446744073709551616)")); },
       TokenError::Malformed},
      {"negative iat", [] { return signed_body_json(body_json(std::string(kHead) + R"(,"iat":-1,"exp":1700003600)")); },
       TokenError::Malformed},
      {"sub as number",
       [] {
         // The other members are good, so the type of sub alone decides; a number is not turned
         // into a string.
         return signed_body_json(R"({"iss":"nivor-account-api","aud":"nivor","sub":7,"did":"d","iat":1,"exp":1700003600})");
       },
       TokenError::Malformed},
      {"did null",
       [] {
         // The key is present but null, which must not count as an empty string.
         return signed_body_json(R"({"iss":"nivor-account-api","aud":"nivor","sub":"s","did":null,"iat":1,"exp":1700003600})");
       },
       TokenError::Malformed},
      {"iss as object",
       [] { return signed_body_json(R"({"iss":{},"aud":"nivor","sub":"s","did":"d","iat":1,"exp":1700003600})"); },
       TokenError::Malformed},
      {"text after the object", [] { return signed_body_json(body_json(kGoodMembers) + "x"); }, TokenError::Malformed},
      {"second object", [] { return signed_body_json(body_json(kGoodMembers) + "{}"); }, TokenError::Malformed},
      {"NUL and text after the object",
       [] { return signed_body_json(body_json(kGoodMembers) + std::string("\0x", 2)); }, TokenError::Malformed},
      {"comment", [] { return signed_body_json(body_json(kGoodMembers) + "/**/"); }, TokenError::Malformed},
      {"not JSON", [] { return signed_body_json(R"({"iss":)"); }, TokenError::Malformed},
      {"top-level string", [] { return signed_body_json(R"("nivor")"); }, TokenError::Malformed},
      {"empty body", [] { return signed_body_json(""); }, TokenError::Malformed},
      {"invalid UTF-8 in a string",
       [] {
         // The invalid byte has to go in through sign_json, since issue would throw while writing
         // the JSON. The literal is not a raw string because \xff must become a real byte.
         return signed_body_json(
             "{\"iss\":\"nivor-account-api\",\"aud\":\"nivor\",\"sub\":\"\xff\",\"did\":\"d\",\"iat\":1,\"exp\":1700003600}");
       },
       TokenError::Malformed},
      {"array one short",
       [] { return signed_body_json(R"(["nivor-account-api","nivor","a","d",1])"); }, TokenError::Malformed},
      {"array one long",
       [] { return signed_body_json(R"(["nivor-account-api","nivor","a","d",1,1700003600,1])"); },
       TokenError::Malformed},
      {"array in wrong order",
       [] { return signed_body_json(R"(["nivor-account-api","nivor","a",1,"d",1700003600])"); }, TokenError::Malformed},
      {"array holding an array",
       [] { return signed_body_json(R"(["nivor-account-api","nivor","a",["d"],1,1700003600])"); },
       TokenError::Malformed},
      // Claims.
      {"wrong issuer",
       [] { return signer().issue(Body{"nivor-account", "", "a", "d", 1, kLater}); }, TokenError::WrongIssuerOrAudience},
      {"audience in another case",
       [] { return signer().issue(Body{"", "Nivor", "a", "d", 1, kLater}); }, TokenError::WrongIssuerOrAudience},
      {"expired", [] { return signer().issue(Body{"", "", "a", "d", 1, kNow}); }, TokenError::Expired},
  };

  auto v = verifier();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = v.verify(c.token(), kNow);
    // An accepted token ends the test here, since the result then holds no error to read. A wrong
    // error only marks the case as failed and the loop goes on.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error) << text(result.error());
  }
}

TEST(AccessToken, LenientBodiesAreRead) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"keys reversed", R"({"exp":1700003600,"iat":1,"did":"dev-1","sub":"acct-1","aud":"nivor","iss":"nivor-account-api"})"},
      {"unknown keys of every type",
       body_json(std::string(kGoodMembers) + R"(,"x":{"exp":"no","y":[1,{"z":null}]},"n":null,"f":1.5,"b":true)")},
      {"white space around", " \n\t" + body_json(kGoodMembers) + " \r\n"},
      {"array form", R"(["nivor-account-api","nivor","acct-1","dev-1",1700000000,1700003600])"},
      {"escapes in strings",
       R"({"iss":"nivor-account-\u0061pi","aud":"nivor","sub":"acct-\u00e9","did":"d\"1","iat":0,"exp":1700003600})"},
  };
  auto v = verifier();
  for (const auto& [name, json] : cases) {
    SCOPED_TRACE(name);
    auto result = v.verify(signer().sign_json(json), kNow);
    ASSERT_TRUE(result) << text(result.error());
    EXPECT_EQ(result->exp, 1'700'003'600u);
  }
  // Index 4 is the case with the escapes, so new cases belong after it. read_body takes the JSON
  // directly, with no signature or claim check in between.
  auto escaped = read_body(as_bytes(cases[4].second));
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->sub, "acct-\xc3\xa9");
  EXPECT_EQ(escaped->did, "d\"1");
}

// One const Verifier serves all the threads without a lock. The token is signed beforehand, so
// only verification runs concurrently.
TEST(AccessToken, VerifierIsSharedAcrossThreads) {
  const Verifier v = verifier();
  const std::string token = signer().issue_ticket(ticket_body());
  std::vector<std::thread> threads;
  // The threads only count and the assertion comes after them; the counter is atomic because they
  // raise it at the same time.
  std::atomic<int> accepted{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        if (v.verify_ticket(token, kNow)) ++accepted;
      }
    });
  }
  // Joining comes before the count is read, and before the locals the threads hold by reference go
  // away.
  for (auto& t : threads) t.join();
  // 4 threads times 50 rounds; a single refusal makes the sum fall short.
  EXPECT_EQ(accepted.load(), 200);
}

TEST(AccessToken, KeyTextLoading) {
  PublicKey key = signer().public_key();
  std::string text_form = public_key_text(key);
  // 32 bytes are 256 bits, which take 43 characters of 6 bits without padding and leave two spare
  // bits.
  EXPECT_EQ(text_form.size(), 43u);

  auto spaced = Verifier::from_text("  " + text_form + " \n");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->public_key(), key);
  // Trimming covers Unicode spaces too, which take two and three bytes here, so it cannot work on
  // single ASCII bytes alone.
  auto nbsp = Verifier::from_text("\xc2\xa0" + text_form + "\xe3\x80\x80");  // U+00A0, U+3000
  ASSERT_TRUE(nbsp);
  EXPECT_EQ(nbsp->public_key(), key);

  // Keys of 31 and 33 bytes encode to good base64url, so only the length check can refuse them.
  // Empty text falls under the same check, as it decodes to zero bytes.
  Bytes short_key(key.begin(), key.end() - 1);
  Bytes long_key(key.begin(), key.end());
  long_key.push_back(0);
  EXPECT_EQ(Verifier::from_text(base64url_encode(short_key)).error(), "an Ed25519 public key is 32 bytes");
  EXPECT_EQ(Verifier::from_text(base64url_encode(long_key)).error(), "an Ed25519 public key is 32 bytes");
  EXPECT_EQ(Verifier::from_text("").error(), "an Ed25519 public key is 32 bytes");

  // These texts fail in the decoding itself: padding, a character of the standard alphabet, and a
  // last character with a spare bit set. They must give some other message than the length one,
  // but its wording is left open.
  for (std::string bad : {text_form + "=", "+" + text_form.substr(1), text_form.substr(0, 42) + "B"}) {
    auto result = Verifier::from_text(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_NE(result.error(), "an Ed25519 public key is 32 bytes");
    EXPECT_FALSE(result.error().empty());
  }
}

TEST(AccessToken, ErrorTexts) {
  const std::vector<std::pair<TokenError, std::string_view>> table = {
      {TokenError::Malformed, "malformed token"},
      {TokenError::BadSignature, "bad signature"},
      {TokenError::WrongIssuerOrAudience, "wrong issuer or audience"},
      {TokenError::Expired, "expired"},
  };
  for (const auto& [error, expected] : table) {
    EXPECT_EQ(text(error), expected);
    // The enum converts to std::error_code implicitly, and the message must be the same by either
    // route.
    std::error_code code = error;
    EXPECT_EQ(code.message(), expected);
    EXPECT_STREQ(code.category().name(), "access_token");
  }
}

TEST(Base64Url, StrictDecodingAndVectors) {
  // Lengths from 0 to 6 go through all the remainders modulo 3, where the unpadded ending differs.
  // The last entry yields the values 62 and 63, which are written "-" and "_" here.
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64url_encode(as_bytes(plain)), encoded);
    auto decoded = base64url_decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(as_text(*decoded), plain);
  }
  // "Z" and "Zm9vY" leave a lone character, six bits that cannot fill a byte. "Zh" and "Zm9" have
  // non-zero spare bits; accepting "Zh" would give "f" a second spelling besides "Zg". The view
  // with the NUL needs its explicit length, or it would end after "Z".
  const std::vector<std::string_view> refused = {"Zg==", "Zm8=", "Z",   "Zm9vY", "Zh",
                                                 "Zm9",  "+/+/", " Zg", "Zg\n",  std::string_view("Z\0g", 3)};
  for (std::string_view bad : refused) {
    EXPECT_FALSE(base64url_decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace nivor::access_token
