/*
 * Tests the "nivor/account" channel from the caller's side. Requests enter a hub at the ui end and
 * reach an AccountChannel registered at the host end, whose browser is a fake that records
 * addresses. A sign-in stays open until the test passes a return link to browser_returned, a newer
 * sign-in replaces it or its wait ends. The owner check talks to a fake polkit authority on a
 * private bus, so neither a real browser nor the system's polkit takes part.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>

#include "nivor/shell/account_channel.h"
#include "shell_test_support.h"

namespace nivor::shell {
namespace {

using testing::call_and_wait;
using testing::run_until;

struct FakeBrowser final : BrowserOpener {
  bool open(const QUrl& url) override {
    // Recorded before the result is known, so an attempt that fails to start counts in `opened`
    // too.
    opened.push_back(url);
    return starts;
  }
  std::vector<QUrl> opened;
  bool starts = true;
};

struct AccountFixture {
  explicit AccountFixture(std::chrono::milliseconds wait = kBrowserWait, std::unique_ptr<OwnerCheck> owner = nullptr) {
    auto fake = std::make_unique<FakeBrowser>();
    // The pointer is taken before ownership moves to the channel, and it is valid only as long as
    // `account` lives.
    browser = fake.get();
    account = std::make_unique<AccountChannel>(std::move(fake), std::move(owner), wait);
    // The handler captures this fixture's address, so the fixture must stay where it was built.
    hub.set_handler(End::host, "nivor/account",
                    [this](const QString& m, const QVariant& a, Responder r) { account->handle(m, a, std::move(r)); });
  }
  ChannelHub hub;
  FakeBrowser* browser;
  std::unique_ptr<AccountChannel> account;
};

TEST(Account, OpenBrowserTakesWebPagesOnlyAndSaysWhenTheBrowserDidNotStart) {
  AccountFixture f;
  const QVariant refused[] = {
      QVariant(),
      QVariantMap{},
      QVariantMap{{"url", 7}},
      QVariantMap{{"url", "not a url at all"}},
      QVariantMap{{"url", "http://accounts.example/sign-in"}},
      QVariantMap{{"url", "http://localhost.example/sign-in"}},
      QVariantMap{{"url", "http://127.0.0.2/sign-in"}},
      QVariantMap{{"url", "file:///etc/passwd"}},
      QVariantMap{{"url", "javascript:alert(1)"}},
      QVariantMap{{"url", "https:///no-host"}},
  };
  for (const QVariant& arguments : refused) {
    auto reply = call_and_wait(f.hub, End::ui, "nivor/account", "openBrowser", arguments);
    ASSERT_TRUE(std::holds_alternative<ChannelError>(*reply));
    const auto& error = std::get<ChannelError>(*reply);
    EXPECT_EQ(error.code, "bad-argument");
    EXPECT_TRUE(error.message.isEmpty() && error.details.isNull());
  }
  // The refusals must come before the browser is asked, not from its failure.
  EXPECT_TRUE(f.browser->opened.empty());

  // The address is acceptable now, so the error has to come from the browser's failure to start.
  f.browser->starts = false;
  auto failed = call_and_wait(f.hub, End::ui, "nivor/account", "openBrowser",
                              QVariantMap{{"url", "https://accounts.example/sign-in"}});
  ASSERT_TRUE(std::holds_alternative<ChannelError>(*failed));
  EXPECT_EQ(std::get<ChannelError>(*failed).code, "browser");
  EXPECT_EQ(std::get<ChannelError>(*failed).message, "could not start");

  auto apple = call_and_wait(f.hub, End::ui, "nivor/account", "appleSignIn");
  ASSERT_TRUE(std::holds_alternative<ChannelError>(*apple));
  EXPECT_EQ(std::get<ChannelError>(*apple).code, "apple");

  // The local account service's sign-in page is plain http on this computer.
  f.browser->starts = true;
  std::optional<ChannelReply> local;
  // Called without waiting, because the reply comes only after browser_returned below has
  // delivered the link.
  f.hub.call(End::ui, "nivor/account", "openBrowser",
             QVariantMap{{"url", "http://localhost:48622/v1/auth/web/page?state=s"}},
             [&local](const ChannelReply& r) { local = r; });
  // Two, because the https attempt that failed to start was recorded as well.
  ASSERT_TRUE(run_until([&f] { return f.browser->opened.size() == 2; }));
  EXPECT_TRUE(f.account->browser_returned("nivor://auth/callback?state=s&code=c"));
  ASSERT_TRUE(run_until([&local] { return local.has_value(); }));
  EXPECT_EQ(std::get<QVariant>(*local), "nivor://auth/callback?state=s&code=c");
}

TEST(Account, ASupersededSignInIsAnsweredNullAndOnlyItsOwnReturnAnswersTheNewOne) {
  AccountFixture f;
  std::optional<ChannelReply> first, second;
  f.hub.call(End::ui, "nivor/account", "openBrowser",
             QVariantMap{{"url", "https://accounts.example/sign-in?state=one"}},
             [&first](const ChannelReply& r) { first = r; });
  // Separates the two calls, so that the first sign-in is under way when the second replaces it.
  testing::run_for(std::chrono::milliseconds(50));
  f.hub.call(End::ui, "nivor/account", "openBrowser",
             QVariantMap{{"url", "https://accounts.example/sign-in?state=two"}},
             [&second](const ChannelReply& r) { second = r; });
  ASSERT_TRUE(run_until([&first] { return first.has_value(); }));
  ASSERT_TRUE(std::holds_alternative<QVariant>(*first));
  // A replaced sign-in ends as a null value, not as an error.
  EXPECT_TRUE(std::get<QVariant>(*first).isNull());
  EXPECT_EQ(f.browser->opened.size(), 2u);

  // The state in the link decides: "one" belongs to the replaced sign-in, so its return is turned
  // down and the second keeps waiting.
  EXPECT_FALSE(f.account->browser_returned("nivor://signed-in?state=one&code=old")) << "the first one's late return";
  EXPECT_FALSE(f.account->browser_returned("https://signed-in?state=two&code=x")) << "not a nivor: link";
  // Replies arrive through the event loop. Without this pause a wrong answer to the second call
  // could still be on its way when the check runs.
  testing::run_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second.has_value());
  EXPECT_TRUE(f.account->browser_returned("nivor://signed-in?state=two&code=new"));
  ASSERT_TRUE(run_until([&second] { return second.has_value(); }));
  EXPECT_EQ(std::get<QVariant>(*second), "nivor://signed-in?state=two&code=new");
  EXPECT_FALSE(f.account->browser_returned("nivor://signed-in?state=two&code=new")) << "answered once";
}

TEST(Account, ASignInThatNeverComesBackEndsAsCancelled) {
  // A short wait replaces the default one, so the sign-in times out within the test. Its result is
  // the same null value that a replaced sign-in gets.
  AccountFixture f(std::chrono::milliseconds(300));
  auto reply = call_and_wait(f.hub, End::ui, "nivor/account", "openBrowser",
                             QVariantMap{{"url", "https://accounts.example/sign-in"}});
  ASSERT_TRUE(reply && std::holds_alternative<QVariant>(*reply));
  EXPECT_TRUE(std::get<QVariant>(*reply).isNull());
}

// polkit's authority on a private bus: answers "not authorised, a challenge"
// (what polkit says when no authentication agent is there), or nothing.
class FakeAuthority final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "CheckAuthorization") return false;
    calls.push_back(message);
    // True without a reply tells Qt that the message was handled, so Qt sends no error and the
    // caller hears nothing until its own time limit.
    if (!answers) return true;
    QDBusArgument result;
    result.beginStructure();
    // The order is polkit's result structure: authorised, challenge, details.
    result << false << true << QMap<QString, QString>();
    result.endStructure();
    QDBusMessage reply = message.createReply(QVariant::fromValue(result));
    connection.send(reply);
    return true;
  }
  std::vector<QDBusMessage> calls;
  bool answers = true;
};

TEST(Account, ConfirmOwnerIsFalseWithoutAnAgentAndInTimeWithoutPolkit) {
  // Qt can put this map type into a D-Bus message only once it is registered; the fake's reply
  // contains one.
  qDBusRegisterMetaType<QMap<QString, QString>>();
  testing::PrivateBus bus;
  ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
  // The service and the client have separate connections, so calls really travel over the bus. The
  // second argument is Qt's local name for the connection, not a bus name.
  QDBusConnection service = QDBusConnection::connectToBus(bus.address, "fake-polkit");
  FakeAuthority authority;
  ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/PolicyKit1/Authority", &authority));
  ASSERT_TRUE(service.registerService("org.freedesktop.PolicyKit1"));
  const QDBusConnection client = QDBusConnection::connectToBus(bus.address, "owner-check");

  const struct {
    const char* name;
    bool registered;
    bool answers;
  } cases[] = {
      {"no agent", true, true},
      {"an authority that never answers", true, false},
      {"no polkit", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The service is not registered again afterwards, so the case without polkit has to stay last.
    if (!c.registered) service.unregisterService("org.freedesktop.PolicyKit1");
    authority.answers = c.answers;
    authority.calls.clear();
    // The limit of 1500 ms is what ends the case in which the authority never answers.
    AccountFixture f(kBrowserWait, make_polkit_owner_check(client, std::chrono::milliseconds(1500)));
    auto reply = call_and_wait(f.hub, End::ui, "nivor/account", "confirmOwner", QVariantMap{});
    ASSERT_TRUE(reply && std::holds_alternative<QVariant>(*reply));
    // All three cases give a plain false value rather than a channel error.
    EXPECT_EQ(std::get<QVariant>(*reply), false);
    // With the service name gone no call reaches the authority, so there is no message to examine.
    if (!c.registered) continue;
    ASSERT_EQ(authority.calls.size(), 1u);
    const QList<QVariant> arguments = authority.calls[0].arguments();
    ASSERT_EQ(arguments.size(), 5);
    // In order: the subject as a kind with its fields, the action, details, flags and a
    // cancellation id.
    EXPECT_EQ(authority.calls[0].signature(), "(sa{sv})sa{ss}us");
    EXPECT_EQ(arguments[1].toString(), kConfirmOwnerAction);
    EXPECT_EQ(arguments[3].toUInt(), 1u) << "the user may be asked";
    // Qt leaves the nested structure undecoded, so it is read by hand in the order of its
    // signature.
    const QDBusArgument subject = arguments[0].value<QDBusArgument>();
    QString kind;
    QVariantMap fields;
    subject.beginStructure();
    subject >> kind >> fields;
    subject.endStructure();
    EXPECT_EQ(kind, "unix-process");
    EXPECT_EQ(fields.value("pid").toLongLong(), QCoreApplication::applicationPid());
    // A process number can be reused, so the start time is needed to tell which process is meant.
    // Its value differs on each run, so the test checks only that it is there.
    EXPECT_GT(fields.value("start-time").toULongLong(), 0u);
  }
}

}  // namespace
}  // namespace nivor::shell
