// Entry without approval, the password side: the rules of a new password, the
// stored record, Argon2id verification and the lock-out, against an
// in-memory key store and a clock the test moves.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "nivor/bridge/services/key_store.h"
#include "nivor/bridge/services/unattended.h"

namespace nivor::bridge::services::unattended {
namespace {

using F = UnattendedSetFailure;

struct RuleCase {
  const char* what;
  std::string password;
  std::vector<std::string> personal;
  // Empty when the password passes. Where several rules are broken, this is the one that
  // validate() has to report.
  std::optional<F> problem;
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter. Without it the
// struct would show up as a dump of its raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.what; }

class PasswordRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(PasswordRules, FirstProblemFound) {
  const RuleCase& c = GetParam();
  EXPECT_EQ(validate(c.password, c.personal), c.problem) << c.what;
}

// Several rows break more than one rule and so fix the order of the checks. The 257 bytes of 0xFF
// are also not ASCII, yet too_long comes first. Length counts bytes: ten ASCII characters and a
// two-byte one make 12, which passes the minimum, so that row gets not_english. The 256-byte row
// gets past the length check and fails only on its run of k. For the phone row the digits are
// 66819250813, whose last six, 250813, stand in the password.
INSTANTIATE_TEST_SUITE_P(
    Unattended, PasswordRules,
    ::testing::Values(
        RuleCase{"no problem", "Tq7!mZ2#pLx9", {}, std::nullopt},
        RuleCase{"empty", "", {}, F::too_short},
        RuleCase{"eleven bytes", "Tq7!mZ2#pLx", {}, F::too_short},
        RuleCase{"eleven characters, one not ASCII", "Tq7!mZ2#pL\xC3\xA9", {}, F::not_english},
        RuleCase{"a control character", "Tq7!mZ2#pLx9\t", {}, F::not_english},
        RuleCase{"257 bytes of anything", std::string(257, '\xFF'), {}, F::too_long},
        RuleCase{"256 bytes are not too long", "Tq7!mZ2#pLx9" + std::string(244, 'k'), {}, F::predictable},
        RuleCase{"one kind", "qwxzmnbvkjhg", {}, F::too_few_kinds},
        RuleCase{"two kinds", "qwxzmnbv4729", {}, F::too_few_kinds},
        RuleCase{"same letter four times first", "aaaaB1!xyzQw", {}, F::predictable},
        RuleCase{"ascending, the first upper-case", "Abcd7!xQz9Km", {}, F::predictable},
        RuleCase{"descending digits", "Tq!m4321ZpLx", {}, F::predictable},
        RuleCase{"three in a row are fine", "Abc7!xQz9Kmw", {}, std::nullopt},
        RuleCase{"weak word spelt with @ and 0", "P@ssw0rd!29X", {}, F::common},
        RuleCase{"admin with 1 for i", "Adm1n#Qz7!Xy", {}, F::common},
        RuleCase{"phone number's last six digits", "Kw#250813zQ!x", {"+66 81 925 0813"}, F::personal},
        RuleCase{"the same without personal texts", "Kw#250813zQ!x", {}, std::nullopt},
        RuleCase{"a name of four letters or more", "Xq!Somchai72w", {"Somchai Jaidee"}, F::personal},
        RuleCase{"names of three letters are not parts", "Tom!lee7Qxz2", {"Tom Lee"}, std::nullopt},
        RuleCase{"the part of an address before @", "Kanya#Qz72wx", {"kanya.p@example.com"}, F::personal},
        RuleCase{"the domain of an address is no part", "Xample#Qz72w", {"kanya.p@example.com"}, std::nullopt}));

TEST(Unattended, LetterFormsAndPersonalParts) {
  // The second argument says which letter 1 stands for, since it can pass for i or l. Here ! also
  // becomes i, and 3, 7 and 4 become e, t and a, which gives the ending "iieta".
  EXPECT_EQ(as_letters("P@$$w0rd!1374", 'i'), "passwordiieta");
  EXPECT_EQ(as_letters("Adm1n", 'l'), "admln");
  // Names split at anything that is not a letter, and short pieces such as "o" and "p" drop out.
  // The phone number gives its last six digits, the address only what precedes the @, and the five
  // digits of "12345" give nothing.
  EXPECT_EQ(personal_parts({"Anna-Maria O'Neil", "+66 (81) 925 0813", "kanya.p@example.com", "12345"}),
            (std::vector<std::string>{"anna", "maria", "neil", "250813", "kanya"}));
}

struct RecordCase {
  const char* what;
  std::string text;
  // Empty when the text must be refused as a whole; a record is not read in part.
  std::optional<Stored> record;
};

TEST(Unattended, RecordText) {
  const std::string v = "$argon2id$v=19$m=65536,t=3,p=1$c2FsdA$aGFzaA";
  // The text has four lines: tag, verifier, failures and the end of the lock. One line end after
  // the last number is accepted, a second one counts as a fifth line. The largest numbers are 2^32
  // - 1 for failures and 2^64 - 1 for the lock; one more in either is refused and does not wrap to
  // 0.
  const std::vector<RecordCase> cases = {
      {"plain", "nivor-unattended/3\n" + v + "\n0\n0", Stored{v, 0, 0}},
      {"a plus sign", "nivor-unattended/3\n" + v + "\n+7\n1700000000", Stored{v, 7, 1'700'000'000}},
      {"CR LF and a final line feed", "nivor-unattended/3\r\n" + v + "\r\n2\r\n5\r\n", Stored{v, 2, 5}},
      {"an empty verifier", "nivor-unattended/3\n\n0\n0", Stored{"", 0, 0}},
      {"largest numbers", "nivor-unattended/3\nx\n4294967295\n18446744073709551615",
       Stored{"x", 4'294'967'295U, 18'446'744'073'709'551'615ULL}},
      {"negative", "nivor-unattended/3\n" + v + "\n-1\n0", std::nullopt},
      {"fifth line", "nivor-unattended/3\n" + v + "\n0\n0\nmore", std::nullopt},
      {"empty fifth line", "nivor-unattended/3\n" + v + "\n0\n0\n\n", std::nullopt},
      {"only a tag", "nivor-unattended/3", std::nullopt},
      {"three lines", "nivor-unattended/3\n" + v + "\n0", std::nullopt},
      {"failures overflow", "nivor-unattended/3\nx\n4294967296\n0", std::nullopt},
      {"lock overflow", "nivor-unattended/3\nx\n0\n18446744073709551616", std::nullopt},
      {"a plus alone", "nivor-unattended/3\nx\n+\n0", std::nullopt},
      {"space in a number", "nivor-unattended/3\nx\n 1\n0", std::nullopt},
      {"older tag", "nivor-unattended/2\n" + v + "\n0\n0", std::nullopt},
      {"tag with a space", "nivor-unattended/3 \n" + v + "\n0\n0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Stored::from_text(c.text), c.record) << c.what;
  const Stored s{v, 3, 99};
  // Writing uses bare line feeds, no plus sign and no final line end, so a record read in a looser
  // form comes out in this one.
  EXPECT_EQ(s.to_text(), "nivor-unattended/3\n" + v + "\n3\n99");
  EXPECT_EQ(Stored::from_text(s.to_text()), s);
}

TEST(Unattended, Argon2idVerification) {
  // The reference implementation's own test vector.
  const std::string reference =
      "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc";
  EXPECT_TRUE(verify_phc(reference, "password"));
  EXPECT_FALSE(verify_phc(reference, "passwore"));
  EXPECT_FALSE(verify_phc("$argon2i$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc",
                          "password"))
      << "another variant";
  // The m parameter counts KiB: 4194304 is 4 GiB, against 64 MiB for the 65536 in the reference
  // string.
  EXPECT_FALSE(verify_phc("$argon2id$v=19$m=4194304,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc",
                          "password"))
      << "a record asking for 4 GiB is not followed";
  EXPECT_FALSE(verify_phc("not a phc string", "password"));
  EXPECT_FALSE(verify_phc("", ""));
}

// Gives each test an empty in-memory store and a clock at a fixed second, so that lock times come
// out as exact numbers and no test has to sleep.
class UnattendedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = std::make_unique<MemoryKeyStore>();
    // The raw pointer has to be taken before the move, which leaves the unique_ptr empty. The
    // tests use it to switch the store's availability while the service holds the store.
    store_ = store.get();
    set_key_store_for_test(std::move(store));
    clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  }
  void TearDown() override { set_key_store_for_test(nullptr); }

  // Reads the stored text back through the parser. It uses EXPECT because ASSERT macros need a
  // function returning void; after a failure it hands out an empty record and the test runs on.
  Stored record() {
    auto text = store::read();
    EXPECT_TRUE(text.has_value());
    auto r = text ? Stored::from_text(*text) : std::nullopt;
    return r ? *r : Stored{};
  }
  void advance(std::uint64_t seconds) { clock_.set_wall(clock_.wall_now() + std::chrono::seconds(seconds)); }
  CheckOutcome check_now(std::string_view password) { return check(password, clock_); }

  static constexpr const char* kRight = "Tq7!mZ2#pLx9";
  MemoryKeyStore* store_ = nullptr;
  FakeClock clock_;
};

TEST_F(UnattendedStore, SetWritesAnArgon2idRecordThatVerifies) {
  EXPECT_EQ(state(), UnattendedState::off);
  EXPECT_EQ(check_now(kRight), (CheckOutcome{CheckKind::Off}));
  EXPECT_EQ(set("short", {}), F::too_short) << "a problem is returned, nothing stored";
  EXPECT_EQ(store::read(), std::nullopt);

  ASSERT_EQ(set(kRight, {}), std::nullopt);
  const Stored r = record();
  // With position 0, rfind only looks for a match at the very start. The prefix is 31 characters
  // long, which is where the substr below begins.
  ASSERT_EQ(r.verifier.rfind("$argon2id$v=19$m=65536,t=3,p=1$", 0), 0U) << r.verifier;
  const std::string_view tail = std::string_view(r.verifier).substr(31);
  EXPECT_EQ(tail.find('$'), 22U) << "22 characters of salt";
  // The 23 taken off are the 22 salt characters and the $ behind them. In base64 without padding,
  // 22 characters hold 16 bytes and 43 hold 32.
  EXPECT_EQ(tail.size() - 23, 43U) << "43 characters of hash";
  EXPECT_EQ(r.failures, 0U);
  EXPECT_EQ(r.locked_until, 0U);
  EXPECT_EQ(state(), UnattendedState::on);
  EXPECT_EQ(check_now(kRight), (CheckOutcome{CheckKind::Right}));

  ASSERT_EQ(set(kRight, {}), std::nullopt);
  EXPECT_NE(record().verifier, r.verifier) << "a fresh salt each time";

  store_->set_available(false);
  EXPECT_EQ(set(kRight, {}), F::store_failed);
  EXPECT_EQ(state(), UnattendedState::off) << "an unreadable store reads as no record";
  store_->set_available(true);
  clear();
  EXPECT_EQ(state(), UnattendedState::off);
  // Clearing a second time, with no record left, must be harmless.
  clear();
}

TEST_F(UnattendedStore, LockOutDoublesUpToAnHour) {
  ASSERT_EQ(set(kRight, {}), std::nullopt);
  // Four wrong passwords only count. The fifth is itself answered with Locked and the full 60
  // seconds, not with Wrong.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(check_now("Wrong!pass12"), (CheckOutcome{CheckKind::Wrong})) << i;
  EXPECT_EQ(check_now("Wrong!pass12"), (CheckOutcome{CheckKind::Locked, 60}));
  EXPECT_EQ(record().failures, 5U);

  advance(20);
  EXPECT_EQ(check_now(kRight), (CheckOutcome{CheckKind::Locked, 40})) << "the right password while locked";
  EXPECT_EQ(record().failures, 5U) << "the counter does not move while locked";

  // From the fifth failure on, the lock is 60 << (failures - 5) seconds, at most 3600. The sixth
  // gives 120 and the tenth 1920; the eleventh would give 3840 and is cut to 3600, as is the
  // twelfth.
  for (const std::uint32_t lock : {120U, 240U, 480U, 960U, 1920U, 3600U, 3600U}) {
    // Moves the clock exactly to locked_until. The next check is evaluated again at that second,
    // so the lock ends when the time is reached, not one second later.
    advance(record().locked_until - (clock_.wall_now().time_since_epoch() / std::chrono::seconds(1)));
    EXPECT_EQ(check_now("Wrong!pass12"), (CheckOutcome{CheckKind::Locked, lock}));
  }
  EXPECT_EQ(record().failures, 12U);

  advance(3600);
  // A right password after the lock clears both the counter and the lock time, so the next wrong
  // one starts again from one failure.
  EXPECT_EQ(check_now(kRight), (CheckOutcome{CheckKind::Right}));
  EXPECT_EQ(record().failures, 0U);
  EXPECT_EQ(record().locked_until, 0U);
}

TEST_F(UnattendedStore, RecordsThatDoNotReadAndFailedWrites) {
  ASSERT_EQ(set(kRight, {}), std::nullopt);
  // The real verifier is kept so that records with chosen counters can be written by hand and
  // still match kRight. Each write below replaces the whole record, which keeps the cases apart.
  const std::string verifier = record().verifier;

  // Seven failures already: the next wrong one locks (the 8th: 60 << 3).
  ASSERT_TRUE(store::write(Stored{verifier, 7, 0}.to_text()));
  EXPECT_EQ(check_now("Wrong!pass12"), (CheckOutcome{CheckKind::Locked, 480}));

  // A stored lock longer than an hour is answered capped.
  ASSERT_TRUE(store::write(Stored{verifier, 0, 1'700'000'000 + 90'000}.to_text()));
  // The record's lock lies 90000 seconds ahead, but the answer is 3600. The lock holds although
  // the failure count is 0, so the time alone decides.
  EXPECT_EQ(check_now(kRight), (CheckOutcome{CheckKind::Locked, 3600}));

  ASSERT_TRUE(store::write("nivor-unattended/2\n" + verifier + "\n0\n0"));
  EXPECT_EQ(state(), UnattendedState::outdated);
  EXPECT_EQ(check_now(kRight), (CheckOutcome{CheckKind::Off}));
  // The older tag is recognised even with no lines after it, so the tag is judged before the rest
  // of the text is parsed.
  ASSERT_TRUE(store::write("nivor-unattended/1"));
  EXPECT_EQ(state(), UnattendedState::outdated);
  ASSERT_TRUE(store::write("nivor-unattended/3\n" + verifier + "\n-1\n0"));
  // A record with the current tag and a bad number counts as no record, not as an outdated one.
  EXPECT_EQ(state(), UnattendedState::off);
  EXPECT_EQ(check_now(kRight), (CheckOutcome{CheckKind::Off}));

  // Passwords over 256 bytes are wrong, even when they start right.
  ASSERT_TRUE(store::write(Stored{verifier, 0, 0}.to_text()));
  EXPECT_EQ(check_now(kRight + std::string(300, 'x')), (CheckOutcome{CheckKind::Wrong}));

  // A counter that cannot be written back makes the check Off.
  store_->set_available(false);
  EXPECT_EQ(check_now("Wrong!pass12"), (CheckOutcome{CheckKind::Off}));
  store_->set_available(true);

  // Before the epoch the clock reads 0: a stored lock lasts its full time.
  clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
  ASSERT_TRUE(store::write(Stored{verifier, 5, 30}.to_text()));
  // The wait is 30 - 0. Counted from -5 it would be 35.
  EXPECT_EQ(check_now(kRight), (CheckOutcome{CheckKind::Locked, 30}));
}

}  // namespace
}  // namespace nivor::bridge::services::unattended
