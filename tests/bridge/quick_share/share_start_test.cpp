// Starting a share for an ask of an own device: the key checks before any
// network activity, and the log lines of the start.

#include "nivor/session/own_device.h"
#include "nivor/test_services/debug_log.h"
#include "share_fixture.h"

namespace nivor::bridge::testing {
namespace {

namespace own_device = session::own_device;

// The debug log and the test CA are members, so both are in place before a test body starts a
// share. The service in service_ comes from the base, and a test may replace it.
class ShareStartTest : public ShareFixture {
 protected:
  std::string log() const { return log_.text(); }

  static Bytes key_of(const own_device::DeviceKey& key) { return Bytes(key.begin(), key.end()); }

  test_services::ScopedDebugLog log_{"share-start-log"};
  TrustTestCa trust_;
};

TEST_F(ShareStartTest, AKeyOfAnotherLengthFailsBeforeAnythingIsSent) {
  const Bytes good(32, 7);
  // Each pair has one wrong length: an own key a byte short, an other key a byte long, an empty
  // own key. Its partner has the right 32 bytes, so the failure comes from the odd one.
  const struct {
    std::size_t own, other;
  } sizes[] = {{31, 32}, {32, 33}, {0, 32}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.own) + "/" + std::to_string(size.other));
    auto started = run(api::start_share_for_ask(service_->url(), "token", "linux", sharer_info(), "ask-1",
                                                Bytes(size.own, 7), Bytes(size.other, 9)));
    EXPECT_EQ(started, std::unexpected(ShareFailure::unexpected));
  }
  // Counted after the loop, so it covers all three starts. The starting line is logged although
  // the key is refused; "started" does not match it, so the second search shows that no result
  // line was written.
  EXPECT_EQ(service_->connections(), 0u);
  EXPECT_NE(log().find("own-ask: share for ask ask-1: starting\n"), std::string::npos) << log();
  EXPECT_EQ(log().find("started"), std::string::npos) << log();
}

TEST_F(ShareStartTest, AnAskShareRegistersWithTheAskAndPairsByTheDerivedSecret) {
  auto mine = own_device::new_device_key();
  auto theirs = own_device::new_device_key();
  ASSERT_TRUE(mine && theirs);
  auto started = run(api::start_share_for_ask(service_->url(), "token", "linux", sharer_info(), "ask-2",
                                              key_of(mine->first), key_of(theirs->second)));
  ASSERT_TRUE(started.has_value()) << static_cast<int>(started.error());
  EXPECT_NE(log().find("own-ask: share for ask: started None\n"), std::string::npos) << log();
  bool registered = false;
  for (const auto& r : service_->received()) {
    if (auto* share = std::get_if<pr::RegisterShare>(&r.envelope.body)) registered = share->ask_id == "ask-2";
  }
  EXPECT_TRUE(registered);
  // The link carries the secret both devices derive, not a random one.
  auto target = flow::JoinTarget::from_link((*started)->link());
  ASSERT_TRUE(target.has_value());
  // The mirror of the call above, which passed mine->first and theirs->second. With the halves
  // swapped and the share id taken from the link, this side must derive the very secret the link
  // carries.
  auto pairing = own_device::OwnPairing::create(key_of(theirs->first), key_of(mine->second));
  ASSERT_TRUE(pairing.has_value());
  EXPECT_EQ(pairing->secret(false, target->link()->share_id), target->link()->secret);
  EXPECT_TRUE(run(ShareHandle::stop(*started)).has_value());
}

TEST_F(ShareStartTest, AFailedRegistrationIsLoggedWithItsFailure) {
  service_.reset();
  // The replacement service answers the hello with Busy. Its URL is read only after it is built,
  // and keys of 32 bytes pass the length check, so the failure can only come from the service.
  local_services::RendezvousConfig config;
  config.hello_error = pr::ErrorCode::Busy;
  service_.emplace(io_.get_executor(), test_services::shared_ca(), config);
  auto started = run(api::start_share_for_ask(service_->url(), "token", "linux", sharer_info(), "ask-3",
                                              Bytes(32, 1), Bytes(32, 2)));
  EXPECT_EQ(started, std::unexpected(ShareFailure::busy));
  EXPECT_NE(log().find("own-ask: share for ask: started Some(Server("), std::string::npos) << log();
  // And a plain start maps the service's refusal the same way.
  EXPECT_EQ(run(api::start_share(service_->url(), "", "linux", sharer_info())), std::unexpected(ShareFailure::busy));
}

}  // namespace
}  // namespace nivor::bridge::testing
