// Entry without approval of a parked request: tickets signed here with an
// Ed25519 key of the test, the password record in an in-memory key store,
// real viewers of the engine's joining side that carry the Unlock.

#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <variant>

#include <boost/asio/executor_work_guard.hpp>

#include "../bridge_call.h"
#include "nivor/bridge/entry/handles.h"
#include "nivor/bridge/services/key_store.h"
#include "nivor/bridge/services/tickets.h"
#include "nivor/bridge/services/unattended.h"
#include "nivor/test_services/debug_log.h"
#include "share_fixture.h"
#include "signer.h"

namespace nivor::bridge::testing {
namespace {

namespace unattended = services::unattended;
namespace ps = protocol_share;

constexpr const char* kRight = "Tq7!mZ2#pLx9";
constexpr const char* kWrong = "Wrong!pass12";

// Fails the password check's job itself: reading the record throws.
class ThrowingRecordStore final : public services::KeyStore {
 public:
  services::KeyStoreRead lookup(std::string_view service, std::string_view account) override {
    // Only the password record's account throws. Other accounts go to the in-memory store, so the
    // ticket check still works and the failure falls in the password check.
    if (account == unattended::kVerifierAccount) throw std::runtime_error("key store broke");
    return inner_.lookup(service, account);
  }
  bool write(std::string_view service, std::string_view account, std::string_view data) override {
    return inner_.write(service, account, data);
  }
  int remove(std::string_view service, std::string_view account) override { return inner_.remove(service, account); }

 private:
  services::MemoryKeyStore inner_;
};

// Wall-clock seconds since the Unix epoch, because the tokens and tickets carry absolute times.
std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The key store and the memory of used tickets are process-wide, not fields of this fixture, so
// they are set up before each test and reset after it. Tokens and tickets are signed with signer_,
// and the share checks them against key_, the text of its public key.
class ShareUnlockTest : public ShareFixture {
 protected:
  void SetUp() override {
    use_store(std::make_unique<services::MemoryKeyStore>());
  }
  void TearDown() override {
    unattended::forget_used_tickets_for_test();
    services::set_key_store_for_test(nullptr);
  }

  // Changing the store also forgets the used tickets, so a row of a table starts as a fresh
  // process would.
  void use_store(std::unique_ptr<services::KeyStore> store) {
    services::set_key_store_for_test(std::move(store));
    unattended::forget_used_tickets_for_test();
  }

  // Names the same account as the ticket below and this computer as dev-target, the default target
  // of a ticket. Valid from a minute ago for another hour.
  std::string own_token() const {
    return signer_.issue(access_token::Body{"", "", "acct-1", "dev-target", now_seconds() - 60, now_seconds() + 3600});
  }
  std::string ticket(std::string jti, std::int64_t expires_in = 600, std::string target = "dev-target") const {
    // Issued 900 seconds ago so that an expired ticket still has its times in order: expires_in
    // -400 gives an expiry of now - 400, after the issue. The negative value is converted to
    // unsigned for the sum, which wraps round to exactly now - 400.
    const std::uint64_t now = now_seconds();
    return signer_.issue_ticket(access_token::TicketBody{"", "", "acct-1", "dev-asker", std::move(target),
                                                         std::move(jti), now - 900,
                                                         static_cast<std::uint64_t>(now + expires_in)});
  }

  // A share with one viewer's request parked; the viewer's outcome comes
  // into the cell.
  struct Parked {
    std::shared_ptr<ShareHandle> handle;
    // Empty as long as the viewer has heard nothing, which is how the tests see that its request
    // is still waiting.
    std::shared_ptr<std::optional<std::string>> viewer;
  };
  // The wait is started before the viewer, then both run until the request is parked. A gtest
  // ASSERT can't be used in a function that returns a value, so a missing request is reported and
  // the process aborted; no caller could go on without it.
  Parked park(std::optional<ps::Unlock> unlock) {
    auto h = start();
    auto wait = spawn(ShareHandle::wait_for_request(h));
    auto viewer = spawn(viewer_asks(service_->url(), h->link(), {}, std::move(unlock)));
    if (!run_until([&] { return wait->has_value(); }) || !wait->value()) {
      ADD_FAILURE() << "no request came";
      std::abort();
    }
    return {h, viewer};
  }

  // Must stay declared before key_, whose initializer reads its public key; members are
  // initialized in the order of declaration.
  access_token::Signer signer_ = *access_token::Signer::from_pkcs8(access_token::Signer::generate_pkcs8());
  std::string key_ = access_token::public_key_text(signer_.public_key());
  test_services::ScopedDebugLog log_{"share-unlock-log"};
};

enum class Record { right, four_failures, none, job_fails };
enum class Ticket { good, expired, other_target, used_before };
enum class After { waiting, asked };

// The record as the row wants it, for the right password kRight.
void prepare(Record record) {
  // Nothing is stored for this row, since every lookup of the record throws anyway.
  if (record == Record::job_fails) return;
  ASSERT_EQ(unattended::set(kRight, {}), std::nullopt);
  if (record == Record::none) unattended::clear();
  // The count is written straight into the stored text instead of giving four wrong passwords. The
  // row's one wrong password is then the fifth, the one that locks.
  if (record == Record::four_failures) {
    auto stored = unattended::Stored::from_text(*unattended::store::read());
    ASSERT_TRUE(stored.has_value());
    stored->failures = 4;
    ASSERT_TRUE(unattended::store::write(stored->to_text()));
  }
}

// Each row runs a whole share: store and record, ticket, parked request, unlock, then what the
// handle, the viewer, the service and the log show of it.
TEST_F(ShareUnlockTest, OutcomeTable) {
  struct Row {
    const char* what;
    Record record;
    Ticket ticket;
    const char* password;
    std::expected<UnlockOutcome, ShareFailure> answer;
    After after;
    bool decided;
    bool entry_id;          // the ticket's id is stored
    const char* viewer;     // what the viewer heard; null: still waiting
    const char* log_line;   // a line the debug log must hold, if any
  };
  // How the columns hang together: a refused ticket stores no id and decides nothing, since the
  // password is not looked at. A good ticket stores its id even when the password check then fails
  // or is off. Only a wrong or locked answer refuses the viewer and puts the share back to
  // waiting; in the other rows the request stays parked and the viewer hears nothing yet.
  const Row rows[] = {
      {"right password", Record::right, Ticket::good, kRight, UnlockOutcome::right, After::asked, true, true,
       nullptr, "\town-ask: unlock: Right\n"},
      {"expired ticket", Record::right, Ticket::expired, kRight, UnlockOutcome::no_ticket, After::asked, false, false,
       nullptr, "unattended ticket refused: Invalid\n"},
      {"ticket for another computer", Record::right, Ticket::other_target, kRight, UnlockOutcome::no_ticket,
       After::asked, false, false, nullptr, "unattended ticket refused: NotForThis\n"},
      {"ticket used before", Record::right, Ticket::used_before, kRight, UnlockOutcome::no_ticket, After::asked,
       false, false, nullptr, "unattended ticket refused: UsedBefore\n"},
      {"wrong password", Record::right, Ticket::good, kWrong, UnlockOutcome::wrong, After::waiting, true, true,
       "WrongSecret", "\town-ask: unlock: Wrong\n"},
      {"fifth wrong password locks", Record::four_failures, Ticket::good, kWrong, UnlockOutcome::locked,
       After::waiting, true, true, "Locked(60)", "\town-ask: unlock: Locked(60)\n"},
      {"entry without approval off", Record::none, Ticket::good, kRight, UnlockOutcome::off, After::asked, false,
       true, nullptr, "\town-ask: unlock: Off\n"},
      {"the password check itself fails", Record::job_fails, Ticket::good, kRight,
       std::unexpected(ShareFailure::unexpected), After::asked, true, true, nullptr, nullptr},
  };

  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The store has to be in place before prepare, which writes the record into it.
    use_store(row.record == Record::job_fails ? std::unique_ptr<services::KeyStore>(new ThrowingRecordStore())
                                              : std::make_unique<services::MemoryKeyStore>());
    prepare(row.record);
    // Cleared once the record is prepared, so that the lines searched for below belong to this
    // row.
    log_.clear();
    const std::string id = "entry-" + std::to_string(++n);
    std::string text = ticket(id, row.ticket == Ticket::expired ? -400 : 600,
                              row.ticket == Ticket::other_target ? "dev-other" : "dev-target");
    if (row.ticket == Ticket::used_before) {
      // The first check accepts the ticket and returns its id, which uses it up. The share's own
      // check of the same text is then the second use.
      ASSERT_EQ(unattended::check_ticket(key_, own_token(), "dev-asker", text), id);
    }
    // The service keeps the messages of earlier rows, so the row is judged by the difference from
    // this count.
    const std::size_t refusals = received<pr::RejectAccess>();

    ps::Unlock unlock;
    unlock.ticket = text;
    unlock.secret = row.password;
    auto [h, viewer] = park(unlock);
    EXPECT_TRUE(h->wants_unlock());
    // A marker from before the call: it is overwritten by the id of an accepted ticket and must
    // survive a refused one.
    h->set_unlock_entry_id("earlier");

    EXPECT_EQ(run(ShareHandle::check_unlock(h, key_, own_token(), "dev-asker")), row.answer);
    EXPECT_EQ(std::holds_alternative<ShareHandle::Waiting>(h->state()), row.after == After::waiting);
    EXPECT_EQ(std::holds_alternative<ShareHandle::Asked>(h->state()), row.after == After::asked);
    EXPECT_EQ(h->decided(), row.decided);
    EXPECT_EQ(h->unlock_entry_id(), row.entry_id ? id : "earlier");
    EXPECT_EQ(h->wants_unlock(), row.after == After::asked);
    if (row.viewer != nullptr) {
      ASSERT_TRUE(run_until([&] { return viewer->has_value(); }));
      EXPECT_EQ(**viewer, row.viewer);
    } else {
      // An absence can't be waited for, so pending work gets time to finish before the cell is
      // checked for being empty.
      settle();
      EXPECT_FALSE(viewer->has_value()) << "the request goes on waiting";
    }
    settle();
    EXPECT_EQ(received<pr::RejectAccess>() - refusals, row.viewer != nullptr ? 1u : 0u);

    const std::string log = log_.text();
    if (row.log_line != nullptr) {
      EXPECT_NE(log.find(row.log_line), std::string::npos) << log;
    }
    // Searched for in every row, whether the password given was right or wrong, over everything
    // logged since the clear.
    EXPECT_EQ(log.find(row.password), std::string::npos) << "the secret is never logged";
    if (row.answer == UnlockOutcome::no_ticket) {
      EXPECT_NE(log.find("\town-ask: unlock: no ticket\n"), std::string::npos) << log;
    }

    if (row.after == After::waiting) {
      // Back to waiting: the next viewer parks its request.
      auto wait = spawn(ShareHandle::wait_for_request(h));
      // The same link serves a second viewer. It brings no Unlock, so wants_unlock and decided
      // must both be false again, with nothing left over from the refused request.
      auto next = spawn(viewer_asks(service_->url(), h->link()));
      ASSERT_TRUE(run_until([&] { return wait->has_value(); }));
      ASSERT_TRUE(wait->value().has_value());
      EXPECT_TRUE(std::holds_alternative<ShareHandle::Asked>(h->state()));
      EXPECT_FALSE(h->wants_unlock());
      EXPECT_FALSE(h->decided());
    } else {
      // The usual decision takes over: the parked request can still be declined.
      EXPECT_TRUE(run(ShareHandle::reject(h)).has_value());
      if (row.viewer == nullptr) {
        ASSERT_TRUE(run_until([&] { return viewer->has_value(); }));
        EXPECT_EQ(**viewer, "Declined");
      }
    }
    EXPECT_TRUE(run(ShareHandle::stop(h)).has_value());
  }
}

// Two ways to have nothing to unlock: no request at all, and a request without an Unlock. Both
// give the same failure and leave the state as it was, although a password is set and the token is
// good.
TEST_F(ShareUnlockTest, WithoutARequestThatAsksForItTheCallIsUnexpected) {
  ASSERT_EQ(unattended::set(kRight, {}), std::nullopt);
  // Nothing parked: the waiting share stays as it is.
  auto h = start();
  EXPECT_EQ(run(ShareHandle::check_unlock(h, key_, own_token(), "dev-asker")),
            std::unexpected(ShareFailure::unexpected));
  EXPECT_TRUE(std::holds_alternative<ShareHandle::Waiting>(h->state()));
  EXPECT_TRUE(run(ShareHandle::stop(h)).has_value());

  // A request without an Unlock stays parked for the user's decision.
  auto [asked, viewer] = park(std::nullopt);
  EXPECT_FALSE(asked->wants_unlock());
  EXPECT_EQ(run(ShareHandle::check_unlock(asked, key_, own_token(), "dev-asker")),
            std::unexpected(ShareFailure::unexpected));
  EXPECT_TRUE(std::holds_alternative<ShareHandle::Asked>(asked->state()));
  EXPECT_EQ(asked->unlock_entry_id(), std::nullopt);
  EXPECT_TRUE(run(ShareHandle::reject(asked)).has_value());
  ASSERT_TRUE(run_until([&] { return viewer->has_value(); }));
  EXPECT_EQ(**viewer, "Declined");
  EXPECT_TRUE(run(ShareHandle::stop(asked)).has_value());
}

TEST_F(ShareUnlockTest, ARefusalThatCannotBeSentEndsTheShare) {
  ASSERT_EQ(unattended::set(kRight, {}), std::nullopt);
  ps::Unlock unlock;
  unlock.ticket = ticket("entry-gone");
  // A wrong password is the case that needs a refusal sent to the viewer, so it depends on the
  // connection that is cut below.
  unlock.secret = kWrong;
  auto [h, viewer] = park(unlock);
  // The service goes only after the request is parked, and the pause lets the share notice the
  // loss. The ticket is checked locally and its id is stored all the same, but the refusal can't
  // be sent, so the share ends with a network failure.
  service_.reset();
  settle(std::chrono::milliseconds(500));
  EXPECT_EQ(run(ShareHandle::check_unlock(h, key_, own_token(), "dev-asker")),
            std::unexpected(ShareFailure::network));
  EXPECT_TRUE(std::holds_alternative<ShareHandle::Ended>(h->state()));
  EXPECT_EQ(h->unlock_entry_id(), "entry-gone");
}

TEST_F(ShareUnlockTest, ThroughTheBridge) {
  api::install_quick_share_operations();
  ASSERT_EQ(unattended::set(kRight, {}), std::nullopt);
  unattended::clear();  // off: the answer comes without a refusal
  ps::Unlock unlock;
  unlock.ticket = ticket("entry-bridge");
  unlock.secret = kRight;
  auto [h, viewer] = park(unlock);
  const std::uint64_t value = handle_table<ShareHandle>().insert(h);
  const auto call = [&](Bytes arguments) {
    // Each call gets a count of its own on the handle. The count from insert stays with the test
    // and is given back by the decrement at the end.
    handle_table<ShareHandle>().increment(value);
    return call_primary(46, ReplyPorts::next_port(), arguments);
  };
  const Bytes handle = handle_arg(value);
  // The handle is the first argument of the call, so its bytes go in front of the rest.
  const auto with_handle = [&](Bytes rest) {
    Bytes all = handle;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  {
    // Runs io_ for the calls inside the braces. After them the test drives io_ itself again
    // through run.
    IoThread running(io_);
    // The asker's device id is left out, so decoding runs past the end and the call panics. The
    // ticket isn't used up by it: the next call, with all arguments, gets as far as the password
    // check and answers off, not no_ticket.
    const std::string cut = panic_of(call(with_handle(args(key_, own_token()))));
    EXPECT_NE(cut.find(decode_text::kPastEnd), std::string::npos) << cut;
    EXPECT_EQ(call(with_handle(args(key_, own_token(), std::string("dev-asker")))), (Bytes{0, 4, 0, 0, 0}))
        << "off, index 4";
  }
  EXPECT_EQ(h->unlock_entry_id(), "entry-bridge");
  EXPECT_TRUE(std::holds_alternative<ShareHandle::Asked>(h->state()));
  EXPECT_TRUE(run(ShareHandle::stop(h)).has_value());
  handle_table<ShareHandle>().decrement(value);
}

}  // namespace
}  // namespace nivor::bridge::testing
