// The update check against the feed, the installation through the update
// channel, the banner, and the remote update of a share to an own device.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

#include "fake_updates.h"
#include "fakes.h"
#include "task_wait.h"
#include "ui_main.h"

namespace nivor::ui {
namespace {

using testing::FakeChannels;
using testing::FakeFeed;
using testing::FakeUpdateShare;
using testing::feed_with;
using testing::wait_until;

// The parts compare as numbers, so 1.0.10 is newer than 1.0.4 although it sorts before it as text.
// What follows the plus is left out: 1.0.4+7 and 1.0.4 are equal. A version without exactly three
// plain integers, on either side, is never newer, and neither is one whose number is too large to
// hold, such as the twenty nines.
TEST(UpdateVersions, ComparesThreeIntegersBeforeTheBuildSuffix) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.10", "1.0.4", true},   {"1.0.4+7", "1.0.4", false}, {"1.1", "1.0.4", false},
      {"2.0.0-beta", "1.0.4", false}, {"1.0.5", "1.0.4+12", true}, {"1.0.4", "1.0.4+12", false},
      {"2.0.0", "1.9.99", true},   {"1.0.3", "1.0.4", false},   {"1.0.4.1", "1.0.4", false},
      {"1..5", "1.0.4", false},    {" 1.0.5", "1.0.4", false},  {"1.0.5", "garbage", false},
      {"99999999999999999999.0.0", "1.0.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isNewerVersion(QString::fromUtf8(c.candidate), QString::fromUtf8(c.current)), c.newer)
        << c.candidate << " vs " << c.current;
  }
}

TEST(UpdateFeedFormat, ReadsOnlyAWellTypedLinuxEntry) {
  // Starts from a whole entry and changes one key, so a refusal can only come from that key.
  const auto with = [](const char* key, FeedJson value) {
    FeedJson document = feed_with("1.0.5");
    document["files"]["linux"][key] = std::move(value);
    return document;
  };
  const auto without = [](const char* key) {
    FeedJson document = feed_with("1.0.5");
    document["files"]["linux"].erase(key);
    return document;
  };
  struct Case {
    const char* name;
    FeedJson document;
    bool offered;
  };
  // The size is judged by its JSON type as well as its value: 1048576.0 is whole but a float, and
  // so refused, while 0 passes. The address must be absolute and https. An entry under "mac" is no
  // help to Linux, even when it is whole.
  const Case cases[] = {
      {"whole", feed_with("1.0.5"), true},
      {"size 0", with("bytes", 0), true},
      {"size as float", with("bytes", 1048576.0), false},
      {"size with exponent", FeedJson::parse(R"({"files":{"linux":{"version":"1.0.5","url":"https://a.b/f",
          "bytes":1e6,"sha256":"00","ed25519":"AA=="}}})"), false},
      {"size negative", with("bytes", -1), false},
      {"size as text", with("bytes", "1048576"), false},
      {"version as number", with("version", 105), false},
      {"sha256 as null", with("sha256", nullptr), false},
      {"signature missing", without("ed25519"), false},
      {"plain http", with("url", "http://nivor.app/f.tar.gz"), false},
      {"relative url", with("url", "/f.tar.gz"), false},
      {"url not parsed", with("url", "https://[nope/f"), false},
      {"entry as array", FeedJson{{"files", {{"linux", FeedJson::array()}}}}, false},
      {"no linux entry", FeedJson{{"files", {{"mac", feed_with("1.0.5")["files"]["linux"]}}}}, false},
      {"files as array", FeedJson{{"files", FeedJson::array()}}, false},
      {"document as array", FeedJson::array({feed_with("1.0.5")}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateOffer::fromFeed(c.document).has_value(), c.offered) << c.name;
  }
  // Five thousand million is beyond the 32-bit limit of 4,294,967,295, so a size cut to 32 bits on
  // its way would show here.
  const auto offer = UpdateOffer::fromFeed(with("bytes", std::uint64_t{5'000'000'000}));
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->bytes, 5'000'000'000u);
  EXPECT_EQ(offer->version, QStringLiteral("1.0.5"));
}

// Updates over a fake feed and the real channel device.
struct UpdatesScene {
  // start() begins a first check, and the constructor returns with its read still open. A test has
  // to answer that read before another check can run.
  explicit UpdatesScene(const char* version = "1.0.4") : updates(QString::fromLatin1(version), device) {
    updates.start();
    wait_until([this] { return feed.open() == 1; });
  }
  // One check answered with `document`; the notifications it made.
  int check(std::optional<FeedJson> document) {
    // Needs the first read answered and no installation running, otherwise check() returns without
    // reading and there is nothing to answer. The task runs up to its first suspension when it is
    // called, so its read is already open when the answer is given.
    int notified = 0;
    const auto counting = QObject::connect(&updates, &Updates::changed, [&notified] { ++notified; });
    auto task = updates.check();
    EXPECT_TRUE(feed.answer(std::move(document)));
    testing::wait_for(task);
    // The lambda refers to the local counter, so it must not outlive this call; a later
    // notification would write to a dead variable.
    QObject::disconnect(counting);
    return notified;
  }

  // The order matters: the device is built over the feed and the channels, and the updates over
  // the device, so each is destroyed before what it uses.
  FakeFeed feed;
  FakeChannels channels;
  SystemUpdateDevice device{feed, channels};
  Updates updates;
};

TEST(UpdateCheck, StartsWithOneCheckAndOffersANewerVersionOnce) {
  UpdatesScene scene;
  EXPECT_EQ(scene.updates.way(), UpdateWay::updater);
  EXPECT_TRUE(scene.feed.answer(feed_with("1.0.10")));
  ASSERT_TRUE(wait_until([&] { return scene.updates.has_offer(); }));
  EXPECT_EQ(scene.updates.offer_version(), QStringLiteral("1.0.10"));

  // The same version again: nothing changes, and a closed banner stays closed.
  scene.updates.close();
  // Zero notifications: an offer equal to the one held is no change, and so it does not undo the
  // close.
  EXPECT_EQ(scene.check(feed_with("1.0.10")), 0);
  EXPECT_TRUE(scene.updates.closed());
  // A newer one shows the banner again.
  EXPECT_EQ(scene.check(feed_with("1.0.11")), 1);
  EXPECT_FALSE(scene.updates.closed());
  EXPECT_EQ(scene.updates.offer_version(), QStringLiteral("1.0.11"));
}

TEST(UpdateCheck, AFailedReadKeepsTheOfferAndABadEntryWithdrawsIt) {
  UpdatesScene scene;
  scene.feed.answer(feed_with("1.0.5"));
  ASSERT_TRUE(wait_until([&] { return scene.updates.has_offer(); }));
  scene.updates.close();

  // A failed read tells nothing about the feed, so both the offer and its closed state survive.
  // The answered cases below are different: the feed has spoken, and without a valid newer entry
  // the offer goes.
  auto failing = scene.updates.check();
  ASSERT_TRUE(scene.feed.fail());
  testing::wait_for(failing);
  EXPECT_TRUE(scene.updates.has_offer());
  EXPECT_TRUE(scene.updates.closed());

  FeedJson wrong = feed_with("1.0.5");
  wrong["files"]["linux"]["bytes"] = "1048576";
  EXPECT_EQ(scene.check(wrong), 1);
  EXPECT_FALSE(scene.updates.has_offer());
  // Nothing held and still nothing: no notification.
  EXPECT_EQ(scene.check(std::nullopt), 0);
  // Offered again with the same version: shown again.
  EXPECT_EQ(scene.check(feed_with("1.0.5")), 1);
  // Closed since the start of the test, yet shown now: the withdrawal in between makes 1.0.5 a new
  // offer, unlike a repeated answer while it is still held.
  EXPECT_FALSE(scene.updates.closed());
  // A status other than 200 (no document) withdraws it; so does an older one.
  EXPECT_EQ(scene.check(std::nullopt), 1);
  // Puts an offer back, so that 1.0.3, older than the running 1.0.4, has something to withdraw.
  EXPECT_EQ(scene.check(feed_with("1.0.5")), 1);
  EXPECT_EQ(scene.check(feed_with("1.0.3")), 1);
  EXPECT_FALSE(scene.updates.has_offer());
}

TEST(UpdateCheck, OneCheckRunsAtATimeAndNoneWhileInstalling) {
  UpdatesScene scene;
  auto second = scene.updates.check();
  testing::wait_for(second);  // returns at once: the first still reads
  // The list keeps answered reads too, as the same count after the answer below shows, so it tells
  // how many reads were ever begun.
  EXPECT_EQ(scene.feed.reads.size(), 1u);
  scene.feed.answer(feed_with("1.0.5"));
  ASSERT_TRUE(wait_until([&] { return scene.updates.has_offer(); }));

  scene.updates.install();
  // Already true when install() returns, before the channel has answered; this is what makes the
  // next check skip its read.
  ASSERT_TRUE(scene.updates.installing());
  auto skipped = scene.updates.check();
  testing::wait_for(skipped);
  EXPECT_EQ(scene.feed.reads.size(), 1u);
  scene.channels.answer(kUpdateChannel, QStringLiteral("install"), QVariant(true));
  // The answer reaches the waiting task through the event loop, so the end of the installation has
  // to be waited for.
  ASSERT_TRUE(wait_until([&] { return !scene.updates.installing(); }));
}

TEST(UpdateInstall, TheChannelsAnswerDecidesAndTheOfferStays) {
  struct Case {
    const char* name;
    ChannelReply reply;
    bool installed;
  };
  // Only a true value counts as started. A false value, an error and a channel without the method
  // all end in the same failed state.
  const Case cases[] = {
      {"started", QVariant(true), true},
      {"refused", QVariant(false), false},
      {"platform error", ChannelError{QStringLiteral("platform"), QStringLiteral("no updater"), {}}, false},
      {"not implemented", NotImplemented{}, false},
  };
  for (const Case& c : cases) {
    // A fresh scene for each case, so that an earlier result cannot leak into the next.
    UpdatesScene scene;
    scene.feed.answer(feed_with("1.0.5"));
    ASSERT_TRUE(wait_until([&] { return scene.updates.has_offer(); }));
    scene.updates.install();
    // Present and zero from the first moment, before the channel has reported anything.
    EXPECT_EQ(scene.updates.progress(), std::optional(0.0)) << c.name;
    scene.updates.install();  // a second press while it runs does nothing
    EXPECT_EQ(scene.channels.arguments_of(kUpdateChannel, QStringLiteral("install")).size(), 1) << c.name;
    ASSERT_TRUE(scene.channels.answer(kUpdateChannel, QStringLiteral("install"), c.reply)) << c.name;
    ASSERT_TRUE(wait_until([&] { return !scene.updates.installing(); })) << c.name;
    EXPECT_EQ(scene.updates.installed(), c.installed) << c.name;
    EXPECT_EQ(scene.updates.failed(), !c.installed) << c.name;
    // The offer outlives both outcomes, so a failed attempt can be repeated without a new check.
    EXPECT_TRUE(scene.updates.has_offer()) << c.name;
  }
}

TEST(UpdateInstall, NothingToInstallOrPrepareWithoutTheOfferedVersion) {
  UpdatesScene scene;
  scene.updates.install();
  EXPECT_FALSE(scene.updates.installing());
  EXPECT_FALSE(scene.updates.installsFromAfar());
  scene.feed.answer(feed_with("1.0.5"));
  ASSERT_TRUE(wait_until([&] { return scene.updates.has_offer(); }));
  EXPECT_TRUE(scene.updates.installsFromAfar());
  // The offer is 1.0.5 and the request names 1.0.6, so it is refused as not started, and the
  // channel is not asked at all.
  const PrepareResult other = testing::wait_for(scene.updates.prepareFromAfar(QStringLiteral("1.0.6")));
  EXPECT_FALSE(other.first);
  EXPECT_EQ(other.second, UpdateFailure::notStarted);
  EXPECT_TRUE(scene.channels.arguments_of(kUpdateChannel, QStringLiteral("prepareQuietly")).isEmpty());
}

// ---- the feed over HTTP --------------------------------------------------------

// Answers every connection with `answer` once it has the request's head; an
// empty answer never answers.
struct FeedServer {
  explicit FeedServer(QByteArray answer) {
    // No port is given, so the system picks a free one and url() reads it back; servers in
    // parallel tests do not collide.
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, [this, answer] {
      // One signal may stand for several waiting connections, so the queue is emptied each time.
      while (QTcpSocket* socket = server.nextPendingConnection()) {
        // Each connection has its own buffer, kept in the mutable lambda, because a request head
        // may arrive in pieces. The blank line marks its end. With the socket as context, the
        // handler goes when the socket does.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answer, seen = QByteArray()]() mutable {
          seen += socket->readAll();
          if (!seen.contains("\r\n\r\n") || answer.isEmpty()) return;
          socket->write(answer);
          // Closes only after the written bytes have been sent, so the answer is not cut short.
          socket->disconnectFromHost();
        });
      }
    });
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/updates.json").arg(server.serverPort())); }
  QTcpServer server;
};

// The length is taken from the body in bytes, so a client that fails on one of these answers does
// not fail on a wrong header.
QByteArray http_answer(const char* status, const QByteArray& body) {
  return QByteArray("HTTP/1.1 ") + status + "\r\ncontent-type: application/json\r\ncontent-length: " +
         QByteArray::number(body.size()) + "\r\nconnection: close\r\n\r\n" + body;
}

TEST(HttpUpdateFeed, ReadsTheDocumentOfA200AndNothingOfAnotherStatus) {
  FeedServer ok(http_answer("200 OK", QByteArray::fromStdString(feed_with("1.0.5").dump())));
  HttpUpdateFeed feed(ok.url());
  const auto document = testing::wait_for(feed.read());
  ASSERT_TRUE(document);
  EXPECT_TRUE(UpdateOffer::fromFeed(*document));

  // The body is valid JSON, so the empty result comes from the status and not from parsing.
  FeedServer missing(http_answer("404 Not Found", "{}"));
  HttpUpdateFeed gone(missing.url());
  EXPECT_FALSE(testing::wait_for(gone.read()));
}

TEST(HttpUpdateFeed, FailsOnGarbleSizeAndSilenceWithinItsBound) {
  struct Case {
    const char* name;
    QByteArray answer;
  };
  // Each answer has one fault. The large body is valid JSON, blanks between brackets, and passes
  // the limit by just the two brackets. The bytes FF and FE never occur in UTF-8, although the
  // JSON around them is well formed.
  const Case cases[] = {
      {"not JSON", http_answer("200 OK", "<html>")},
      {"not UTF-8", http_answer("200 OK", "{\"a\":\"\xff\xfe\"}")},
      {"empty", http_answer("200 OK", "")},
      {"too large", http_answer("200 OK", "[" + QByteArray(kMaxFeedBytes, ' ') + "]")},
      {"silent", QByteArray()},
  };
  for (const Case& c : cases) {
    FeedServer server(c.answer);
    // Half a second is far below the 20 seconds of wait_for, so the silent case ends with the
    // feed's own error; the helper's time-out is another type and would fail the check.
    HttpUpdateFeed feed(server.url(), {}, std::chrono::milliseconds(500));
    EXPECT_THROW(testing::wait_for(feed.read()), UpdateFeedError) << c.name;
  }
}

// ---- the banner ---------------------------------------------------------------------

struct BannerScene {
  BannerScene() {
    // Must come before the component is made, since its QML imports Nivor.Ui.
    register_module(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Nivor.Ui\nItem { width: 520; height: 300\n"
                      "  property UpdatesBase model\n  UpdateBanner { objectName: \"banner\"; width: parent.width;"
                      " updates: parent.model } }",
                      QUrl(QStringLiteral("qrc:/update_test/Scene.qml")));
    root.reset(qobject_cast<QQuickItem*>(component.create()));
    if (!root) {
      // A constructor cannot use the fatal ASSERT macros, which return a value-less result, so the
      // failure is recorded and root stays null. A test must check root before it uses the scene.
      ADD_FAILURE() << component.errorString().toStdString();
      return;
    }
    // Set after creation, so the banner first lives with no model and takes this one through its
    // binding.
    root->setProperty("model", QVariant::fromValue<QObject*>(&scene.updates));
    // Sets only the visual parent; the item is still owned by root.
    root->setParentItem(window.contentItem());
    window.resize(520, 300);
    window.show();
  }
  QQuickItem* item(const char* name) const { return testing::find_item(root.get(), QString::fromLatin1(name)); }
  // A missing item counts as hidden here, while text() and enabled() need one that exists.
  bool shown(const char* name) const {
    QQuickItem* found = item(name);
    return found != nullptr && found->isVisible();
  }
  QString text(const char* name) const { return item(name)->property("text").toString(); }
  bool enabled(const char* name) const { return item(name)->isEnabled(); }

  UpdatesScene scene;
  QQmlEngine engine;
  QQuickWindow window;
  // Declared last and so destroyed first, before the window, the engine and the updates its
  // bindings read.
  std::unique_ptr<QQuickItem> root;
};

TEST(UpdateBanner, FollowsTheOfferTheInstallationAndItsFailure) {
  BannerScene b;
  ASSERT_TRUE(b.root);
  QQuickItem* banner = b.item("banner");
  EXPECT_FALSE(b.shown("update-banner"));
  // The outer item stays in place while its content is hidden, so its height must drop to zero or
  // a gap would remain.
  EXPECT_EQ(banner->implicitHeight(), 0);

  b.scene.feed.answer(feed_with("1.0.5"));
  ASSERT_TRUE(wait_until([&] { return b.shown("update-banner"); }));
  EXPECT_EQ(b.text("update-title"), QStringLiteral("Nivor 1.0.5 is ready"));
  EXPECT_FALSE(b.shown("update-note"));
  EXPECT_FALSE(b.shown("update-progress"));
  EXPECT_GE(b.item("update-install")->height(), 44);
  // The outer item adds 16 to the visible part, and only while that part is shown.
  EXPECT_EQ(banner->implicitHeight(), b.item("update-banner")->implicitHeight() + 16);

  // Emits the signal itself, without a mouse event, and so would work on a disabled button too;
  // the enabled state is therefore checked separately.
  QMetaObject::invokeMethod(b.item("update-install"), "clicked");
  EXPECT_TRUE(b.scene.updates.installing());
  EXPECT_EQ(b.text("update-note"), QStringLiteral("Downloading… 0%"));
  EXPECT_TRUE(b.shown("update-progress"));
  EXPECT_FALSE(b.enabled("update-install"));
  EXPECT_FALSE(b.enabled("update-close"));

  b.scene.channels.answer(kUpdateChannel, QStringLiteral("install"), QVariant(false));
  ASSERT_TRUE(wait_until([&] { return !b.scene.updates.installing(); }));
  EXPECT_EQ(b.text("update-note"), QStringLiteral("The update did not start. Try again."));
  EXPECT_TRUE(b.enabled("update-install"));
  EXPECT_TRUE(b.enabled("update-close"));
  EXPECT_FALSE(b.shown("update-progress"));

  // A new attempt clears the note while it runs; a start leaves no note.
  QMetaObject::invokeMethod(b.item("update-install"), "clicked");
  EXPECT_EQ(b.text("update-note"), QStringLiteral("Downloading… 0%"));
  b.scene.channels.answer(kUpdateChannel, QStringLiteral("install"), QVariant(true));
  ASSERT_TRUE(wait_until([&] { return !b.scene.updates.installing(); }));
  EXPECT_FALSE(b.shown("update-note"));

  EXPECT_EQ(b.item("update-close")->property("tip").toString(), QStringLiteral("Later"));
  QMetaObject::invokeMethod(b.item("update-close"), "clicked");
  EXPECT_FALSE(b.shown("update-banner"));
  EXPECT_EQ(banner->implicitHeight(), 0);
  // A newer version after closing shows it again.
  EXPECT_EQ(b.scene.check(feed_with("1.0.6")), 1);
  EXPECT_TRUE(b.shown("update-banner"));
}

// ---- the remote update ----------------------------------------------------------------

struct RemoteScene : UpdatesScene {
  // Held weakly, so the scene does not prolong the follower's life, and expired() tells that it
  // has let itself go.
  RemoteScene() { follower = RemoteUpdate::follow(share, updates); }
  // Answers the read that start() left open, so it serves once per scene; later documents go
  // through check().
  void offer(const char* version) {
    feed.answer(feed_with(version));
    wait_until([&] { return updates.has_offer(); });
  }
  int asked(const char* method) const { return channels.arguments_of(kUpdateChannel, QString::fromLatin1(method)).size(); }

  FakeUpdateShare share;
  std::weak_ptr<RemoteUpdate> follower;
};

TEST(RemoteUpdate, AViewOnlyShareIsOfferedNothingAndGivesNoOrders) {
  RemoteScene s;
  s.offer("1.0.5");
  s.share.set(ShareStage::Sharing, false);
  EXPECT_TRUE(s.share.offers.isEmpty());
  // Without control no wait for orders is begun. Nothing then keeps the follower, which is gone as
  // soon as the share ends, with no turn of the event loop.
  EXPECT_EQ(s.share.waits, 0);
  s.share.set(ShareStage::Ended, false, false);
  EXPECT_TRUE(s.follower.expired());
}

TEST(RemoteUpdate, OffersWhatIsHeldAndFollowsLaterChecks) {
  RemoteScene s;
  s.share.set(ShareStage::Deciding, true);
  // Control alone is not enough: nothing is sent until the share has reached Sharing.
  EXPECT_TRUE(s.share.offers.isEmpty());
  s.share.set(ShareStage::Sharing, true);
  EXPECT_EQ(s.share.offers, QStringList{QString()});
  s.offer("1.0.5");
  EXPECT_EQ(s.share.offers, (QStringList{QString(), QStringLiteral("1.0.5")}));
  // One wait for orders serves both offers; a new offer does not begin a second one.
  EXPECT_EQ(s.share.waits, 1);

  // Ended: stopped, and a later change sends nothing.
  s.share.set(ShareStage::Ended, true);
  EXPECT_TRUE(s.share.end_orders());
  ASSERT_TRUE(wait_until([&] { return s.follower.expired(); }));
  // The withdrawal does notify, so the unchanged number of offers below shows that the ended
  // follower no longer listens.
  EXPECT_EQ(s.check(std::nullopt), 1);
  EXPECT_EQ(s.share.offers.size(), 2);
}

TEST(RemoteUpdate, AnOrderThatIsNotReadyIsOfferedAgainAndTheNextOneInstalls) {
  RemoteScene s;
  s.offer("1.0.5");
  s.share.set(ShareStage::Sharing, true);
  ASSERT_EQ(s.share.offers, QStringList{QStringLiteral("1.0.5")});

  // Another version: ignored, unanswered.
  ASSERT_TRUE(s.share.order(QStringLiteral("1.0.6")));
  // Waiting again means that the order has been taken and dropped. Without this the zero below
  // could hold merely because the order had not been handled yet.
  ASSERT_TRUE(wait_until([&] { return s.share.waiting() == 1; }));
  EXPECT_EQ(s.asked("prepareQuietly"), 0);

  ASSERT_TRUE(s.share.order(QStringLiteral("1.0.5")));
  ASSERT_TRUE(wait_until([&] { return s.asked("prepareQuietly") == 1; }));
  // A second order while the first is busy: dropped.
  ASSERT_TRUE(wait_until([&] { return s.share.waiting() == 1; }));
  ASSERT_TRUE(s.share.order(QStringLiteral("1.0.5")));
  ASSERT_TRUE(wait_until([&] { return s.share.waiting() == 1; }));
  EXPECT_EQ(s.asked("prepareQuietly"), 1);

  // The preparation fails, so the same version is offered a second time and the share goes on,
  // with no end counted.
  s.channels.answer(kUpdateChannel, QStringLiteral("prepareQuietly"), QVariant(false));
  ASSERT_TRUE(wait_until([&] { return s.share.offers.size() == 2; }));
  EXPECT_EQ(s.share.ends, 0);

  // The failed attempt no longer counts as busy, so this order leads to a second preparation.
  ASSERT_TRUE(s.share.order(QStringLiteral("1.0.5")));
  ASSERT_TRUE(wait_until([&] { return s.asked("prepareQuietly") == 2; }));
  s.channels.answer(kUpdateChannel, QStringLiteral("prepareQuietly"), QVariant(true));
  ASSERT_TRUE(wait_until([&] { return s.asked("installQuietly") == 1; }));
  // The share is ended between the two steps: after the preparation has succeeded and by the time
  // the installation is asked for. A failed preparation thus never costs the session.
  EXPECT_EQ(s.share.ends, 1);
  s.channels.answer(kUpdateChannel, QStringLiteral("installQuietly"), QVariant(true));
  // The expired() test comes first because lock() gives null once the follower is gone. It still
  // lives here, stopped, as its wait for orders has not ended.
  ASSERT_TRUE(wait_until([&] { return !s.follower.expired() && s.follower.lock()->stopped(); }));
  // The share ended for the update: its order wait ends, and the follower with it.
  EXPECT_TRUE(s.share.end_orders());
  ASSERT_TRUE(wait_until([&] { return s.follower.expired(); }));
  // Stopped for good: a new offer is not sent.
  EXPECT_EQ(s.check(feed_with("1.0.7")), 1);
  // The two are the first offer and its repeat after the failed preparation.
  EXPECT_EQ(s.share.offers.size(), 2);
}

TEST(RemoteUpdate, AShareThatLosesControlIgnoresOrders) {
  RemoteScene s;
  s.offer("1.0.5");
  s.share.set(ShareStage::Sharing, true);
  // The version was offered while control was held, but an order is judged by the control held
  // when it arrives, so this one is taken and starts nothing.
  s.share.set(ShareStage::Sharing, false);
  ASSERT_TRUE(s.share.order(QStringLiteral("1.0.5")));
  ASSERT_TRUE(wait_until([&] { return s.share.waiting() == 1; }));
  EXPECT_EQ(s.asked("prepareQuietly"), 0);
  s.share.set(ShareStage::Ended, false);
  // Ends the pending wait for orders, after which the follower can go.
  s.share.end_orders();
  ASSERT_TRUE(wait_until([&] { return s.follower.expired(); }));
}

}  // namespace
}  // namespace nivor::ui
