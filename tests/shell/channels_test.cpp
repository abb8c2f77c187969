/*
 * Checks the message hub that joins the host end and the UI end, and the small parts built around
 * it: join links, single-instance helpers, native texts and the sharing bar's menu. The channel
 * tests register a handler for one end and call from the other, because a handler never hears its
 * own end. A handler gets a method name, a value and a Responder, and the reply comes back later,
 * so the tests wait with call_and_wait or run_until. LinkChannel and NativeTexts are hooked up by
 * lambdas that move the Responder into handle(). The link, process number and folder checks need
 * no hub.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QPoint>
#include <QSize>
#include <QTemporaryDir>
#include <QVariantList>
#include <QVariantMap>

#include "nivor/shell/channels.h"
#include "nivor/shell/links.h"
#include "nivor/shell/native_texts.h"
#include "nivor/shell/sharing_bar.h"
#include "nivor/shell/single_instance.h"
#include "shell_test_support.h"

namespace nivor::shell {
namespace {

using testing::call_and_wait;

// One handler gives all three kinds of reply, picked by method name, so each can be followed back
// to the caller: a value, an error with its code and details, and NotImplemented.
TEST(Channels, AnswersArriveAfterTheCallAndUnregisteredChannelsAreNotImplemented) {
  ChannelHub hub;
  hub.set_handler(End::host, "nivor/frame", [](const QString& m, const QVariant& a, Responder r) {
    if (m == "echo") {
      r.value(a);
    } else if (m == "fail") {
      r.error("bad_arguments", "no", a);
    } else {
      r.not_implemented();
    }
  });
  bool answered = false;
  // The flag is read straight after call() returns. A reply given inside the call would run the
  // caller's callback before the caller has finished its own step.
  hub.call(End::ui, "nivor/frame", "echo", 1, [&answered](const ChannelReply&) { answered = true; });
  EXPECT_FALSE(answered) << "answered inside call()";

  // The map holds a list with an int, a double, text, bytes, a null and a bool. The 1 goes in as
  // an int and must come out as LongLong, so a handler that tests for the int type would miss it.
  const QVariantMap nested{{"list", QVariantList{1, 2.5, "x", QByteArray("b"), QVariant(), true}}};
  auto echo = call_and_wait(hub, End::ui, "nivor/frame", "echo", nested);
  ASSERT_TRUE(echo && std::holds_alternative<QVariant>(*echo));
  const QVariantList list = std::get<QVariant>(*echo).toMap().value("list").toList();
  ASSERT_EQ(list.size(), 6);
  EXPECT_EQ(list[0].metaType().id(), QMetaType::LongLong) << "integers travel as 64-bit";

  auto fail = call_and_wait(hub, End::ui, "nivor/frame", "fail", "details");
  ASSERT_TRUE(fail && std::holds_alternative<ChannelError>(*fail));
  EXPECT_EQ(std::get<ChannelError>(*fail).code, "bad_arguments");
  EXPECT_EQ(std::get<ChannelError>(*fail).details, QVariant("details"));

  for (const char* channel : {"nivor/screen", "nivor/frame"}) {
    // nivor/screen has no handler, while nivor/frame has one that declines "other"; the caller
    // can't tell the two apart. The QString makes this a comparison of text, where two char
    // pointers would compare addresses.
    auto reply = call_and_wait(hub, End::ui, channel, channel == QString("nivor/frame") ? "other" : "ready");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(std::holds_alternative<NotImplemented>(*reply)) << channel;
  }
  // The host's handlers answer the UI end only.
  auto wrong_end = call_and_wait(hub, End::host, "nivor/frame", "echo");
  ASSERT_TRUE(wrong_end);
  EXPECT_TRUE(std::holds_alternative<NotImplemented>(*wrong_end));
}

TEST(Channels, ValuesOutsideTheSetAndUnansweredCallsAreErrors) {
  ChannelHub hub;
  int reached = 0;
  // Counts the call and lets the Responder go out of scope unused. The hub turns that into a
  // no_answer error, so a forgetful handler can't leave its caller waiting.
  hub.set_handler(End::ui, "nivor/window", [&reached](const QString&, const QVariant&, Responder) { ++reached; });
  auto dropped = call_and_wait(hub, End::host, "nivor/window", "sharingBarStop");
  ASSERT_TRUE(dropped && std::holds_alternative<ChannelError>(*dropped));
  EXPECT_EQ(std::get<ChannelError>(*dropped).code, "no_answer");
  EXPECT_EQ(reached, 1);

  // A type outside the set, the same kind of value hidden inside a list, and an unsigned number
  // too big for a signed 64-bit integer. The list shows that the check also looks at nested
  // values.
  for (const QVariant& bad : {QVariant(QSize(1, 2)), QVariant(QVariantList{QVariant(QPoint())}),
                              QVariant(std::numeric_limits<quint64>::max())}) {
    auto reply = call_and_wait(hub, End::host, "nivor/window", "x", bad);
    ASSERT_TRUE(reply && std::holds_alternative<ChannelError>(*reply));
    EXPECT_EQ(std::get<ChannelError>(*reply).code, "bad_value");
  }
  // Still 1 from the first call: a bad value is turned back before the handler sees it.
  EXPECT_EQ(reached, 1);
  QVariant deep = 1;
  // i runs from 0 through kMaxValueDepth + 1, so the number ends up inside kMaxValueDepth + 2
  // lists, past the limit.
  for (int i = 0; i <= kMaxValueDepth + 1; ++i) deep = QVariantList{deep};
  EXPECT_FALSE(channel_value(deep));
}

TEST(Links, OnlyJoinLinksOfTheCustomSchemePass) {
  // Each bad row spoils one part of a good link. The path takes letters, digits, - and _ with at
  // most one closing slash, and the fragment must be there and not be empty. Scheme and host are
  // compared by case, and a query, a user name or a leading space is enough to refuse the link.
  const struct {
    const char* text;
    bool join;
  } cases[] = {
      {"nivor://j/abc_DEF-09#tok-EN_1", true},
      {"nivor://j/abc/#tok", true},
      {"nivor://j/abc//#tok", false},
      {"nivor://j/#tok", false},
      {"nivor://j/abc#", false},
      {"nivor://j/abc", false},
      {"NIVOR://j/abc#tok", false},
      {"nivor://J/abc#tok", false},
      {"nivor://x/abc#tok", false},
      {"https://j/abc#tok", false},
      {"nivor://j/abc#to#k", false},
      {"nivor://j/abc#to.k", false},
      {"nivor://j/abc?x=1#tok", false},
      {"nivor://user@j/abc#tok", false},
      {" nivor://j/abc#tok", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_join_link(c.text), c.join) << c.text;
  // The characters are all permitted ones, so the length decides: the filler alone is
  // kMaxLinkLength long and the rest pushes the link over.
  EXPECT_FALSE(is_join_link("nivor://j/" + QString(kMaxLinkLength, 'a') + "#t"));
}

TEST(SingleInstance, ReplacedCopyIsA32BitDecimal) {
  // A sign is allowed, but spaces, trailing letters and hex are not. 2147483647 is the largest
  // signed 32-bit number and passes; 2147483648 gives nullopt, although the qint64 result could
  // hold it.
  const struct {
    const char* text;
    std::optional<qint64> pid;
  } cases[] = {
      {"4242", 4242}, {"+5", 5}, {"-7", -7}, {"2147483647", 2147483647}, {"2147483648", std::nullopt},
      {" 12", std::nullopt}, {"12 ", std::nullopt}, {"1x", std::nullopt}, {"0x10", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(replaced_copy(c.text), c.pid) << c.text;
}

// Without XDG_RUNTIME_DIR the socket's folder is one of this user's own,
// never one someone else made first or can reach into.
TEST(SingleInstance, TheRuntimeFolderIsPrivateToThisUser) {
  QTemporaryDir temp;
  // The name carries the effective user ID, so users who share the parent folder don't collide:
  // user 1000 gets nivor-1000.
  const QString own = temp.filePath("nivor-" + QString::number(::geteuid()));
  // lstat describes the entry itself and not what a link points to. The mask drops the file type
  // but keeps the set-ID and sticky bits, so an exact match with 0700 also rules those out. A
  // missing path gives 0.
  const auto mode_of = [](const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0u;
  };

  EXPECT_EQ(private_runtime_folder({}, temp.path()), own) << "made when missing";
  EXPECT_EQ(mode_of(own), 0700u);
  EXPECT_EQ(private_runtime_folder({}, temp.path()), own) << "found again";

  const QString xdg = temp.filePath("xdg");
  // A umask can take bits away from 0700 but can't add any, so the folder is never open to others,
  // not even briefly.
  ASSERT_EQ(::mkdir(QFile::encodeName(xdg).constData(), 0700), 0);
  EXPECT_EQ(private_runtime_folder(xdg, temp.path()), xdg);

  // Each refused: open to others, a link to a private folder, not a folder,
  // and (where this test may give files away) another user's.
  ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0755), 0);
  // An existing folder with the wrong mode is refused, not repaired.
  EXPECT_EQ(private_runtime_folder({}, temp.path()), std::nullopt);
  // Back to 0700, so that the last case below can fail by its owner alone.
  ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
  ASSERT_TRUE(QFile::link(xdg, temp.filePath("link")));
  // The link's target was accepted above, so it is the link that is refused. The fallback folder
  // is valid again at this point, yet a bad first choice gives nullopt and does not fall back to
  // it.
  EXPECT_EQ(private_runtime_folder(temp.filePath("link"), temp.path()), std::nullopt);
  QFile plain(temp.filePath("plain"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  EXPECT_EQ(private_runtime_folder(plain.fileName(), temp.path()), std::nullopt);
  EXPECT_EQ(private_runtime_folder(temp.filePath("missing"), temp.path()), std::nullopt);
  // Giving a folder away needs root, so the case is skipped for other users. The mode stays 0700
  // and just the owner changes.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(QFile::encodeName(own).constData(), 65534, 65534), 0);
    EXPECT_EQ(private_runtime_folder({}, temp.path()), std::nullopt) << "another user's folder of that name";
  }
}

TEST(Links, TheNewestLinkWaitsUntilInitialThenLinksArePushed) {
  ChannelHub hub;
  LinkChannel links(hub);
  hub.set_handler(End::host, "nivor/links", [&links](const QString& m, const QVariant& a, Responder r) {
    links.handle(m, a, std::move(r));
  });
  QStringList pushed;
  hub.set_handler(End::ui, "nivor/links", [&pushed](const QString& m, const QVariant& a, Responder r) {
    if (m == "link") pushed.push_back(a.toString());
    r.value();
  });
  // The UI end has not asked for "initial" yet, so nothing is pushed. There is room for one
  // waiting link, and the second replaces the first.
  links.deliver("nivor://j/a#1");
  links.deliver("nivor://j/b#2");
  auto initial = call_and_wait(hub, End::ui, "nivor/links", "initial");
  ASSERT_TRUE(initial && std::holds_alternative<QVariant>(*initial));
  EXPECT_EQ(std::get<QVariant>(*initial).toString(), "nivor://j/b#2");
  // The first answer used the link up. A null here keeps a UI that asks twice from opening the
  // same link again.
  auto again = call_and_wait(hub, End::ui, "nivor/links", "initial");
  EXPECT_TRUE(std::get<QVariant>(*again).isNull());

  // Since "initial" was asked, a link goes out as a "link" call at once and is not kept, which
  // waiting() confirms below.
  links.deliver("nivor://j/c#3");
  EXPECT_TRUE(testing::run_until([&pushed] { return !pushed.isEmpty(); }));
  EXPECT_EQ(pushed, QStringList{"nivor://j/c#3"});
  EXPECT_FALSE(links.waiting());
  auto other = call_and_wait(hub, End::ui, "nivor/links", "other");
  EXPECT_TRUE(std::holds_alternative<NotImplemented>(*other));
}

TEST(NativeTexts, SetMergesAndLookUpFallsBackToTheKey) {
  ChannelHub hub;
  NativeTexts texts;
  hub.set_handler(End::host, "nivor/texts", [&texts](const QString& m, const QVariant& a, Responder r) {
    texts.handle(m, a, std::move(r));
  });
  // Sets one key; the others keep their built-in English texts. An unknown key comes back as
  // itself, so a missing text shows up as its key and not as a blank.
  auto set = call_and_wait(hub, End::ui, "nivor/texts", "set", QVariantMap{{"openNivor", "Ouvrir Nivor"}});
  ASSERT_TRUE(set && std::holds_alternative<QVariant>(*set));
  EXPECT_EQ(texts.get("openNivor"), "Ouvrir Nivor");
  EXPECT_EQ(texts.get("quitNivor"), "Quit Nivor");
  EXPECT_EQ(texts.get("sendFiles"), QString::fromUtf8("Send files\u2026"));
  EXPECT_EQ(texts.get("unknownKey"), "unknownKey");
  // A map whose value is not text, and an argument that is not a map. Both are declined, and the
  // text set earlier survives them.
  for (const QVariant& bad : {QVariant(QVariantMap{{"openNivor", 1}}), QVariant("text")}) {
    auto reply = call_and_wait(hub, End::ui, "nivor/texts", "set", bad);
    EXPECT_TRUE(std::holds_alternative<NotImplemented>(*reply));
  }
  EXPECT_EQ(texts.get("openNivor"), "Ouvrir Nivor");
}

// Turns the menu into plain strings so that a whole menu compares in one step: dashes for a
// separator, brackets around an entry that is just text, and (on) or (off) after a checkable one.
std::vector<QString> menu_texts(const SharingBar& bar) {
  std::vector<QString> out;
  for (const MenuEntry& e : bar.menu()) {
    QString text = e.kind == MenuEntry::Kind::separator ? QString("---") : e.text;
    if (e.kind == MenuEntry::Kind::text) text = "[" + text + "]";
    if (e.checkable) text += e.checked ? " (on)" : " (off)";
    out.push_back(text);
  }
  return out;
}

TEST(SharingBar, MenuFollowsTheShareAndItsFlags) {
  NativeTexts texts;
  SharingBar bar(texts, "0.1.0");
  using V = std::vector<QString>;
  // Without a share, the sharing line and "Stop sharing" are both absent, and the tooltip is the
  // bare name.
  EXPECT_EQ(menu_texts(bar), (V{"[Nivor 0.1.0]", "---", "Open Nivor", "---", "Quit Nivor"}));
  EXPECT_EQ(bar.tooltip(), "Nivor");

  bar.show("Shared with Ann");
  EXPECT_EQ(bar.tooltip(), "Shared with Ann");
  EXPECT_EQ(menu_texts(bar), (V{"[Nivor 0.1.0]", "---", "[Shared with Ann]", "---", "Open Nivor", "Stop sharing", "---",
                                "Quit Nivor"}));
  // Each flag adds its own entry between "Open Nivor" and "Stop sharing"; before these calls the
  // same share showed neither.
  bar.set_clipboard(true, true);
  bar.set_files_possible(true);
  EXPECT_EQ(menu_texts(bar), (V{"[Nivor 0.1.0]", "---", "[Shared with Ann]", "---", "Open Nivor",
                                "Share the clipboard (on)", QString::fromUtf8("Send files\u2026"), "Stop sharing", "---",
                                "Quit Nivor"}));
  bar.hide();
  bar.show("Again");
  EXPECT_EQ(menu_texts(bar),
            (V{"[Nivor 0.1.0]", "---", "[Again]", "---", "Open Nivor", "Stop sharing", "---", "Quit Nivor"}))
      << "hide() clears the share's flags";
  // With no version given, the title is the name alone, with no space left at its end.
  EXPECT_EQ(SharingBar(texts).version_text(), "Nivor");
}

}  // namespace
}  // namespace nivor::shell
