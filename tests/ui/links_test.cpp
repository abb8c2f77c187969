/*
 * Checks the way a join link takes into the application, from raw text to the one link waiting to
 * be taken. shareLinkFrom() turns accepted spellings into one web form, and IncomingLinks applies
 * the same form to the link that opened the application and to links the host sends later. The
 * fake channels play the host: they answer the "initial" question that start() asks and deliver
 * "link" calls. A link waits until take() empties the slot, and a newer one replaces it.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "links.h"

namespace nivor::ui {
namespace {

using testing::FakeChannels;

const QString kLinks = QStringLiteral("nivor/links");

// True only for a reply that carries an invalid QVariant, the channel's null. A missing reply, an
// error and NotImplemented all give false, so a handler that ignores a call cannot pass for one
// that answered.
bool answered_null(const std::optional<ChannelReply>& reply) {
  const QVariant* value = reply ? std::get_if<QVariant>(&*reply) : nullptr;
  return value != nullptr && !value->isValid();
}

TEST(ShareLinkFrom, NormalisesJoinLinksAndRefusesTheRest) {
  struct Case {
    const char* text;
    const char* web_form;  // null: not a join link
  };
  // One slash before the # is dropped and two are refused; scheme and host must be in lower case,
  // and both the id and the token must be there.
  const Case cases[] = {
      {"https://nivor.app/j/Ab3_-x#T0k-_en", "https://nivor.app/j/Ab3_-x#T0k-_en"},
      {"nivor://j/Ab3_-x#T0k-_en", "https://nivor.app/j/Ab3_-x#T0k-_en"},
      {"nivor://j/abc/#tok", "https://nivor.app/j/abc#tok"},
      {"https://nivor.app/j/abc/#tok", "https://nivor.app/j/abc#tok"},
      {"  \t nivor://j/abc#tok \n ", "https://nivor.app/j/abc#tok"},
      {"nivor://j/abc//#tok", nullptr},
      {"nivor://j/abc", nullptr},
      {"nivor://j/#tok", nullptr},
      {"nivor://j//#tok", nullptr},
      {"nivor://j/abc#", nullptr},
      {"NIVOR://J/abc#tok", nullptr},
      {"Nivor://j/abc#tok", nullptr},
      {"HTTPS://nivor.app/j/abc#tok", nullptr},
      {"nivor://j/abc#tok#more", nullptr},
      {"nivor://j/abc#to.k", nullptr},
      {"nivor://j/a.b#tok", nullptr},
      {"nivor://j/a b#tok", nullptr},
      {"nivor://j/a/b#tok", nullptr},
      {"https://evil.example/j/abc#tok", nullptr},
      {"https://nivor.app/x/abc#tok", nullptr},
      {"nivor://j/abc?x=1#tok", nullptr},
      {"", nullptr},
      {"#", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<QString> got = shareLinkFrom(QString::fromUtf8(c.text));
    if (c.web_form == nullptr) {
      // The message is built only on failure, when got holds a value, so reading it here is sound.
      EXPECT_FALSE(got) << c.text << " gave " << got->toStdString();
    } else {
      EXPECT_EQ(got, QString::fromUtf8(c.web_form)) << c.text;
    }
  }
}

struct IncomingLinksTest : ::testing::Test {
  FakeChannels channels;
  IncomingLinks links{channels};
  int told = 0;

  void SetUp() override {
    // Connected before start(), so that no arrival goes uncounted.
    QObject::connect(&links, &IncomingLinks::linkArrived, [this] { ++told; });
    links.start();
  }
};

TEST_F(IncomingLinksTest, TakesTheLinkThatOpenedTheApplication) {
  ASSERT_EQ(channels.arguments_of(kLinks, QStringLiteral("initial")).size(), 1);
  EXPECT_EQ(told, 0);
  ASSERT_TRUE(channels.answer(kLinks, QStringLiteral("initial"), QVariant(QStringLiteral("nivor://j/s1#t1"))));
  EXPECT_EQ(told, 1);
  EXPECT_EQ(links.take(), QStringLiteral("https://nivor.app/j/s1#t1"));
  EXPECT_EQ(links.take(), std::nullopt);
  EXPECT_EQ(told, 1);  // taking tells nobody
}

TEST_F(IncomingLinksTest, NoInitialLinkLeavesLaterLinksWorking) {
  // Four answers without a usable link: null, a number, no handler and an error.
  const ChannelReply replies[] = {QVariant(), QVariant(42), NotImplemented{},
                                  ChannelError{QStringLiteral("x"), QStringLiteral("y"), {}}};
  for (const ChannelReply& reply : replies) {
    // A fresh host and receiver for each reply, as start() asks for the initial link again.
    FakeChannels host;
    IncomingLinks incoming(host);
    incoming.start();
    ASSERT_TRUE(host.answer(kLinks, QStringLiteral("initial"), reply));
    EXPECT_EQ(incoming.take(), std::nullopt);
    host.from_host(kLinks, QStringLiteral("link"), QStringLiteral("nivor://j/later#tok"));
    EXPECT_EQ(incoming.take(), QStringLiteral("https://nivor.app/j/later#tok"));
  }
}

TEST_F(IncomingLinksTest, KeepsOnlyTheNewestJoinLink) {
  const auto reply = [this](const char* method, const QVariant& argument) {
    return channels.from_host(kLinks, QString::fromLatin1(method), argument);
  };
  EXPECT_TRUE(answered_null(reply("link", QStringLiteral("nivor://j/first#a"))));
  EXPECT_TRUE(answered_null(reply("link", QStringLiteral("nivor://j/second#b"))));
  // Not join links, a link that is not a text, another method: answered
  // with null and dropped.
  EXPECT_TRUE(answered_null(reply("link", QStringLiteral("https://example.com/"))));
  // The text would be a good link; it is refused for being bytes instead of a string.
  EXPECT_TRUE(answered_null(reply("link", QVariant(QByteArray("nivor://j/third#c")))));
  EXPECT_TRUE(answered_null(reply("link", QVariant())));
  EXPECT_TRUE(answered_null(reply("open", QStringLiteral("nivor://j/fourth#d"))));
  // Six calls were made, but just the first two carried join links.
  EXPECT_EQ(told, 2);
  EXPECT_EQ(links.take(), QStringLiteral("https://nivor.app/j/second#b"));
  EXPECT_EQ(links.take(), std::nullopt);
}

TEST(IncomingLinks, AHandlerOutlivingItsHolderDoesNothing) {
  FakeChannels channels;
  {
    // The receiver dies before the channels do, leaving its handler registered and its "initial"
    // question open. Both are then used, and neither may touch the destroyed object.
    IncomingLinks links(channels);
    links.start();
  }
  EXPECT_TRUE(answered_null(channels.from_host(kLinks, QStringLiteral("link"), QStringLiteral("nivor://j/a#b"))));
  EXPECT_TRUE(channels.answer(kLinks, QStringLiteral("initial"), QVariant(QStringLiteral("nivor://j/a#b"))));
}

}  // namespace
}  // namespace nivor::ui
