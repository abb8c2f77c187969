/*
 * Drives SessionFiles between a fake file link and fake host channels, with the test playing both
 * the core and the platform executable. Updates given to link->deliver reach the batches through
 * the task of files.follow(), while accept, send, cancel and decline leave records in the link
 * that the tests read back. Results are checked straight after a delivery, without a turn of the
 * event loop. Tests that start follow() close the link before they return, which is what lets that
 * task finish. Further tests cover size formatting, the host's file lists and drops, and the QML
 * panel fed by the same batches.
 */
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>

#include "fake_file_link.h"
#include "fakes.h"
#include "session_files.h"
#include "task_wait.h"
#include "ui_main.h"

namespace nivor::ui {
namespace {

using testing::FakeChannels;
using testing::wait_for;

using testing::kFiles;

using testing::FakeFileLink;

// The direction is fixed to incoming, since this update opens a receiving batch. The batch total
// that percentages and free space are held against is the sum of the sizes: 200 and 400 give 600.
FileUpdate offered(std::uint32_t id, std::vector<std::pair<const char*, quint64>> files) {
  FileUpdate u;
  u.kind = FileUpdateKind::offered;
  u.offer_id = id;
  u.incoming = true;
  for (const auto& [name, size] : files) u.files.push_back({name, size});
  return u;
}

// Fields that belong to one kind, such as bytes_moved or stop_reason, keep their defaults until
// the test sets them. The id and the direction together choose the batch that is changed.
FileUpdate update(FileUpdateKind kind, std::uint32_t id, bool incoming) {
  FileUpdate u;
  u.kind = kind;
  u.offer_id = id;
  u.incoming = incoming;
  return u;
}

// The path is derived from the name, so two calls with equal arguments compare equal, which the
// check on five identical files uses.
PickedLocalFile picked(const char* name, qint64 size, std::optional<int> descriptor = std::nullopt) {
  return {QString::fromLatin1(name), size, QStringLiteral("/home/u/") + QString::fromLatin1(name), descriptor};
}

// The unit grows by steps of 1024 up to GB, with one decimal that is dropped when it is zero: 1536
// / 1024 gives 1.5 KB. GB is the last unit, so the largest qint64, 2^63 - 1, divided by 2^30
// rounds to 2^33 and is written as 8589934592 GB.
TEST(FormatBytes, WritesSizesInTheirUnit) {
  const struct {
    qint64 bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {1023, "1023 bytes"},
      {1024, "1 KB"},
      {1536, "1.5 KB"},
      {102349, "100 KB"},  // 99.95 KB rounds up to 100.0
      {150 * 1024, "150 KB"},
      {1024 * 1024, "1 MB"},
      {1024LL * 1024 * 1024 * 2, "2 GB"},
      {1024LL * 1024 * 1024 * 1024, "1024 GB"},
      {std::numeric_limits<qint64>::max(), "8589934592 GB"},
  };
  // The byte count is streamed so that a failure names its row.
  for (const auto& c : cases) EXPECT_EQ(formatBytes(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

// The members are built in this order and torn down in reverse: device takes channels, files takes
// link and device, and the task started from files is destroyed first. The folder lambda reads
// downloads when it is called, not when the fixture is built.
struct SessionFilesTest : ::testing::Test {
  FakeChannels channels;
  QString downloads = QStringLiteral("/home/u/Downloads");
  NativeDeviceFiles device{channels, [this] { return downloads; }};
  std::shared_ptr<FakeFileLink> link = std::make_shared<FakeFileLink>();
  SessionFiles files{link, device};
  std::optional<QCoro::Task<void>> following;

  // Updates are handled by this task, so it has to run before a delivery is meant to have an
  // effect. Calling it again would replace the task held here.
  void follow() { following.emplace(files.follow()); }

  // An incoming offer of two files, 600 bytes in all, waiting for an answer.
  void offer() {
    // Without the running task the offer below would not become a batch.
    follow();
    link->deliver(offered(7, {{"a.txt", 200}, {"b.txt", 400}}));
    ASSERT_NE(files.receiving(), nullptr);
    ASSERT_EQ(files.receiving()->state(), FileBatch::State::asking);
  }

  // An outgoing batch of one file, answered by the core with offer id 3.
  void sendOne() {
    // Counted first because a test may already have sent something: after the refused five files
    // of the send test, this starts at 1.
    const std::size_t before = link->sends.size();
    QCoro::Task<std::optional<QString>> sending = files.send({picked("x.bin", 100)});
    ASSERT_EQ(link->sends.size(), before + 1);
    // send() stays suspended until the core answers. The id given here, 3, is the one later
    // updates must carry to reach this batch.
    link->sends.back().answer->complete(3);
    ASSERT_EQ(wait_for(sending), std::nullopt);
    ASSERT_NE(files.sending(), nullptr);
  }
};

// A returned text is what the user is told, and no text means the accept went through. The offer
// holds 600 bytes, so 600 free is the smallest known value that passes and 599 is refused with
// no_space.
TEST_F(SessionFilesTest, AcceptChecksTheFreeSpaceOnlyWhenItIsKnown) {
  const struct {
    const char* name;
    const char* downloads;
    std::optional<qint64> free;
    bool acceptWorks;
    std::optional<const char*> text;
    // Whether the core was asked to accept, not whether saving worked: the row whose folder cannot
    // be made has true here and still ends with a text and a stopped batch.
    bool accepted;
    std::optional<FileDeclineReason> declined;
    std::optional<FileBatch::State> state;  // none: the offer is gone
  } cases[] = {
      {"unknown free space goes ahead", "/home/u/Downloads", std::nullopt, true, std::nullopt, true, std::nullopt,
       FileBatch::State::moving},
      {"exactly enough", "/home/u/Downloads", 600, true, std::nullopt, true, std::nullopt, FileBatch::State::moving},
      {"one byte short", "/home/u/Downloads", 599, true, "Not enough space on this device", false,
       FileDeclineReason::no_space, std::nullopt},
      {"no Downloads folder", "", 1'000'000, true, "This device does not allow saving files", false,
       FileDeclineReason::declined, std::nullopt},
      {"the folder cannot be made", "/home/u/Downloads", std::nullopt, false, "Files cannot be saved on this device",
       true, std::nullopt, FileBatch::State::stopped},
  };
  // Each row builds its own objects, hiding the fixture's, because folder and link settings differ
  // by row and the records must start empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannels channels;
    QString folder = QString::fromLatin1(c.downloads);
    NativeDeviceFiles device(channels, [folder] { return folder; });
    auto link = std::make_shared<FakeFileLink>();
    // Set before the offer is accepted, as accept() compares this value with the total.
    link->free = c.free;
    link->acceptWorks = c.acceptWorks;
    SessionFiles files(link, device);
    QCoro::Task<void> following = files.follow();
    link->deliver(offered(7, {{"a.txt", 200}, {"b.txt", 400}}));

    const std::optional<QString> text = wait_for(files.accept());
    // The row's text is an optional C string, so it is turned into an optional QString to be
    // compared with the result as a whole.
    EXPECT_EQ(text, c.text ? std::optional(QString::fromUtf8(*c.text)) : std::nullopt);
    ASSERT_EQ(link->accepts.size(), c.accepted ? 1u : 0u);
    if (c.accepted) {
      EXPECT_EQ(link->accepts[0].offerId, 7u);
      EXPECT_EQ(link->accepts[0].folder, folder);
      EXPECT_EQ(link->accepts[0].names, (QStringList{"a.txt", "b.txt"}));
    }
    if (c.declined) {
      ASSERT_EQ(link->declines.size(), 1u);
      EXPECT_EQ(link->declines[0], std::pair(7u, *c.declined));
    } else {
      EXPECT_TRUE(link->declines.empty());
    }
    if (c.state) {
      ASSERT_NE(files.receiving(), nullptr);
      EXPECT_EQ(files.receiving()->state(), *c.state);
    } else {
      EXPECT_EQ(files.receiving(), nullptr);
    }
    // A second answer finds nothing asking.
    EXPECT_EQ(wait_for(files.accept()), std::nullopt);
    // Closing ends the follow task before the link and the files of this row go out of scope.
    link->close();
  }
}

// The incoming batch has id 7 and the outgoing one id 3, so an update can match one batch by id
// and the other by direction. Neither match alone is enough.
TEST_F(SessionFilesTest, UpdatesChangeOnlyTheBatchOfTheirIdAndDirection) {
  offer();
  sendOne();
  // One FileBatch object lives through the states of its transfer, so pointers taken now still
  // show the later changes.
  FileBatch* in = files.receiving();
  FileBatch* out = files.sending();
  ASSERT_EQ(wait_for(files.accept()), std::nullopt);

  // Wrong id or wrong direction: nothing changes.
  FileUpdate stray = update(FileUpdateKind::progress, 3, true);  // the outgoing id, marked incoming
  // Not zero, so that a wrongly matched update would show in moved().
  stray.bytes_moved = 50;
  link->deliver(stray);
  stray = update(FileUpdateKind::stopped, 8, true);
  link->deliver(stray);
  stray = update(FileUpdateKind::delivered, 7, false);  // the incoming id, marked outgoing
  link->deliver(stray);
  EXPECT_EQ(in->state(), FileBatch::State::moving);
  EXPECT_EQ(in->moved(), 0);
  EXPECT_EQ(out->state(), FileBatch::State::waiting);

  FileUpdate progress = update(FileUpdateKind::progress, 7, true);
  // 300 of the 600 bytes offered gives the 50 percent expected below.
  progress.bytes_moved = 300;
  link->deliver(progress);
  EXPECT_EQ(in->moved(), 300);
  EXPECT_EQ(in->percent(), 50);
  EXPECT_EQ(in->statusText(), QStringLiteral("Receiving 2 files · 50%"));

  // No byte count is set on this update, yet moved() has to end at the full 600: finishing fills
  // the count up.
  FileUpdate received = update(FileUpdateKind::received, 7, true);
  received.saved_places = {"/home/u/Downloads/a.txt", "/home/u/Downloads/b.txt"};
  link->deliver(received);
  EXPECT_EQ(in->state(), FileBatch::State::done);
  EXPECT_EQ(in->moved(), 600);
  EXPECT_EQ(in->savedPaths(), (QStringList{"/home/u/Downloads/a.txt", "/home/u/Downloads/b.txt"}));
  EXPECT_EQ(in->statusText(), QStringLiteral("Received 2 files"));

  // For an outgoing batch the text speaks of the other device, because the refusal for lack of
  // space came from there.
  FileUpdate declined = update(FileUpdateKind::declined, 3, false);
  declined.decline_reason = FileDeclineReason::no_space;
  link->deliver(declined);
  EXPECT_EQ(out->state(), FileBatch::State::declined);
  EXPECT_EQ(out->statusText(), QStringLiteral("Not enough space on the other device"));

  // A later offer replaces the finished incoming batch.
  link->deliver(offered(9, {{"c.txt", 1536}}));
  // The finished batch has given way to the new one, so the pointer taken at the start is not read
  // again.
  ASSERT_NE(files.receiving(), nullptr);
  EXPECT_EQ(files.receiving()->offerId(), 9u);
  EXPECT_EQ(files.receiving()->offerTitle(), QStringLiteral("Wants to send you 1 file · 1.5 KB"));
  link->close();
}

// send() stores the batch itself, so the waiting text is there although follow() starts only
// afterwards.
TEST_F(SessionFilesTest, StatusTextsFollowTheBatch) {
  sendOne();
  FileBatch* out = files.sending();
  follow();
  EXPECT_EQ(out->statusText(), QStringLiteral("Waiting for the other side to accept 1 file…"));
  FileUpdate progress = update(FileUpdateKind::progress, 3, false);
  // 1000 of 100 bytes would be 1000 percent; the shown value is held at 100.
  progress.bytes_moved = 1000;  // more than the total
  link->deliver(progress);
  EXPECT_EQ(out->statusText(), QStringLiteral("Sending 1 file · 100%"));
  FileUpdate stopped = update(FileUpdateKind::stopped, 3, false);
  // The kind says that the transfer stopped and the reason picks the words: cancelled_there names
  // the other side, while cancelled_here reads just Cancelled.
  stopped.stop_reason = FileStopReason::cancelled_there;
  link->deliver(stopped);
  EXPECT_EQ(out->statusText(), QStringLiteral("The other side cancelled"));
  link->close();

  // The total is 0 bytes, so a plain moved / total has no answer; such a batch counts as complete.
  FileBatch empty(1, false, {{QStringLiteral("e"), 0}}, {}, nullptr);
  EXPECT_EQ(empty.percent(), 100);
}

TEST_F(SessionFilesTest, SendChecksCountSizeAndTheBatchBeforeTheCore) {
  // Six files: the count text, and the picked descriptors are closed.
  std::vector<PickedLocalFile> six;
  // Consecutive descriptors, 20 to 25, let the check below prove that the refused files are closed
  // together in one call and in their order.
  for (int i = 0; i < 6; ++i) six.push_back(picked("f", 1, 20 + i));
  EXPECT_EQ(wait_for(files.send(six)), QStringLiteral("You can send up to 5 files at a time. Choose again."));
  ASSERT_EQ(channels.arguments_of(kFiles, QStringLiteral("close")).size(), 1);
  EXPECT_EQ(channels.arguments_of(kFiles, QStringLiteral("close"))[0].toMap().value("descriptors").toList(),
            (QVariantList{20, 21, 22, 23, 24, 25}));

  // One byte over the limit.
  EXPECT_EQ(wait_for(files.send({picked("a", 1000), picked("b", 1001)})), QStringLiteral("Files over 1000 bytes cannot be sent"));
  EXPECT_TRUE(link->sends.empty());

  // Five files, one exactly at the limit, go to the core; its refusal is a text.
  std::vector<PickedLocalFile> five(5, picked("f", 1000));
  // Kept as a task and not waited for yet, since it cannot finish before the test gives the core's
  // answer.
  QCoro::Task<std::optional<QString>> sending = files.send(five);
  ASSERT_EQ(link->sends.size(), 1u);
  EXPECT_EQ(link->sends[0].files, five);
  link->sends[0].answer->fail(FileOfferFailure::busy);
  EXPECT_EQ(wait_for(sending), QStringLiteral("Wait until the previous files have been sent"));
  EXPECT_EQ(files.sending(), nullptr);

  // While a batch waits, no new one; once it is finished, a new one replaces it.
  sendOne();
  // A batch in the waiting state already blocks a new one, before any byte has moved.
  EXPECT_FALSE(files.canSend());
  EXPECT_EQ(wait_for(files.send({picked("y", 1)})), QStringLiteral("Wait until the previous files have been sent"));
  // Needed from here on, because the delivered update has to reach the batch.
  follow();
  link->deliver(update(FileUpdateKind::delivered, 3, false));
  EXPECT_TRUE(files.canSend());
  QCoro::Task<std::optional<QString>> again = files.send({picked("y", 1)});
  // The new id replaces 3, so the check on the id below proves that the finished batch was
  // exchanged and not reused.
  link->sends.back().answer->complete(4);
  EXPECT_EQ(wait_for(again), std::nullopt);
  EXPECT_EQ(files.sending()->offerId(), 4u);
  EXPECT_EQ(files.sending()->state(), FileBatch::State::waiting);

  // A closed channel sends nothing.
  link->open = false;
  EXPECT_EQ(wait_for(files.send({picked("z", 1)})), QStringLiteral("This session cannot send files"));
  link->close();
}

TEST_F(SessionFilesTest, PickAndSendOffersWhatThePanelGave) {
  // The call must be under way before channels.answer, which completes a pending request. A null
  // answer means nothing was picked, which is no error and gives no text.
  QCoro::Task<std::optional<QString>> cancelled = files.pickAndSend();
  ASSERT_TRUE(channels.answer(kFiles, QStringLiteral("pick"), QVariant()));
  EXPECT_EQ(wait_for(cancelled), std::nullopt);
  // The panel is asked for at most 5 files, the same bound that send() enforces.
  EXPECT_EQ(channels.arguments_of(kFiles, QStringLiteral("pick"))[0], QVariant(QVariantMap{{"max", 5}}));

  QCoro::Task<std::optional<QString>> sending = files.pickAndSend();
  ASSERT_TRUE(channels.answer(
      kFiles, QStringLiteral("pick"),
      QVariant(QVariantList{QVariantMap{{"name", "n.txt"}, {"path", "/home/u/n.txt"}, {"size", qint64{12}}}})));
  // The answer to the pick carries the task on as far as the core's offer, with no event loop turn
  // between.
  ASSERT_EQ(link->sends.size(), 1u);
  EXPECT_EQ(link->sends[0].files, (std::vector{PickedLocalFile{"n.txt", 12, "/home/u/n.txt", std::nullopt}}));
  link->sends[0].answer->complete(1);
  EXPECT_EQ(wait_for(sending), std::nullopt);
}

// An offer still asking is removed, while the outgoing batch is kept as stopped so that its
// failure can be read.
TEST_F(SessionFilesTest, ChannelEndDropsAnAskingOfferAndFailsRunningBatches) {
  offer();
  sendOne();
  link->close();
  EXPECT_TRUE(following->isReady());
  EXPECT_TRUE(files.ended());
  EXPECT_FALSE(files.isOpen());
  EXPECT_EQ(files.receiving(), nullptr);
  ASSERT_NE(files.sending(), nullptr);
  EXPECT_EQ(files.sending()->state(), FileBatch::State::stopped);
  // No stop reason came from the core, so the text is the general one for the direction.
  EXPECT_EQ(files.sending()->statusText(), QStringLiteral("Sending files failed"));
}

// After the accept the batch is moving, so the end of the channel keeps it and marks it failed,
// unlike an offer that was still asking.
TEST_F(SessionFilesTest, ChannelEndFailsAReceivingBatch) {
  offer();
  ASSERT_EQ(wait_for(files.accept()), std::nullopt);
  link->close();
  ASSERT_NE(files.receiving(), nullptr);
  EXPECT_EQ(files.receiving()->statusText(), QStringLiteral("Receiving files failed"));
}

TEST_F(SessionFilesTest, DeclineCancelAndDismissActOnlyInTheirState) {
  offer();
  sendOne();
  FileBatch* out = files.sending();

  files.dismiss(out);  // still waiting: stays
  EXPECT_EQ(files.sending(), out);
  // Cancelling only passes the wish to the core, recorded as the offer id and the incoming flag.
  // The state changes when the stopped update comes back.
  files.cancel(out);
  EXPECT_EQ(link->cancels, (std::vector<std::pair<std::uint32_t, bool>>{{3, false}}));
  EXPECT_EQ(out->state(), FileBatch::State::waiting);  // until the core reports the stop
  FileUpdate stopped = update(FileUpdateKind::stopped, 3, false);
  stopped.stop_reason = FileStopReason::cancelled_here;
  link->deliver(stopped);
  EXPECT_EQ(out->statusText(), QStringLiteral("Cancelled"));
  files.cancel(out);  // finished: nothing more goes to the core
  EXPECT_EQ(link->cancels.size(), 1u);
  // A finished batch can be dismissed. It is dropped here, so out is not used again.
  files.dismiss(out);
  EXPECT_EQ(files.sending(), nullptr);

  // The incoming offer was untouched by what happened to the outgoing batch and is still asking.
  files.decline();
  EXPECT_EQ(link->declines, (std::vector<std::pair<std::uint32_t, FileDeclineReason>>{{7, FileDeclineReason::declined}}));
  EXPECT_EQ(files.receiving(), nullptr);
  files.decline();  // nothing asking any more
  EXPECT_EQ(link->declines.size(), 1u);
  link->close();
}

// The hook runs once for an offer. The notice holder signals a change only when its value differs,
// so setting the same text twice counts once.
TEST_F(SessionFilesTest, OfferHookAndNoticeHolder) {
  int offers = 0;
  files.setOnOffer([&] { ++offers; });
  offer();
  EXPECT_EQ(offers, 1);

  int noticed = 0;
  QObject::connect(&files, &SessionFiles::noticeChanged, [&] { ++noticed; });
  files.setNotice(QStringLiteral("Files over 2 GB cannot be sent"));
  files.setNotice(QStringLiteral("Files over 2 GB cannot be sent"));
  EXPECT_EQ(noticed, 1);
  EXPECT_EQ(files.property("notice"), QVariant(QStringLiteral("Files over 2 GB cannot be sent")));
  files.clearNotice();
  EXPECT_EQ(files.notice(), std::nullopt);
  // QML sees an absent notice as null rather than as an empty string.
  EXPECT_TRUE(files.property("notice").isNull());
  link->close();
}

TEST(NativeDeviceFiles, ReadsTheHostsFilesAndDrops) {
  FakeChannels channels;
  NativeDeviceFiles device(channels, [] { return QString(); });
  std::vector<std::vector<PickedLocalFile>> drops;
  std::vector<bool> drags;

  // Without a drop callback, nothing happens; setting one turns drops on.
  const QVariantList one{QVariantMap{{"name", "a"}, {"path", "/a"}, {"size", qint64{3}}}};
  // The host's call is answered even though no callback is set to receive the files.
  EXPECT_TRUE(channels.from_host(kFiles, QStringLiteral("dropped"), one).has_value());
  device.setOnDropped([&](std::vector<PickedLocalFile> files) { drops.push_back(std::move(files)); });
  device.setOnDragging([&](bool on) { drags.push_back(on); });
  EXPECT_EQ(channels.arguments_of(kFiles, QStringLiteral("acceptDrops")).back(), QVariant(QVariantMap{{"on", true}}));
  // Of these four calls two reach a callback: the empty drop is left out and the unknown method is
  // ignored.
  channels.from_host(kFiles, QStringLiteral("dropped"), QVariantList{});
  channels.from_host(kFiles, QStringLiteral("dropped"), one);
  channels.from_host(kFiles, QStringLiteral("dragging"), true);
  channels.from_host(kFiles, QStringLiteral("other"), true);
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0], (std::vector{PickedLocalFile{"a", 3, "/a", std::nullopt}}));
  EXPECT_EQ(drags, std::vector{true});
  // Clearing the callback also tells the host to stop accepting drops.
  device.setOnDropped({});
  EXPECT_EQ(channels.arguments_of(kFiles, QStringLiteral("acceptDrops")).back(), QVariant(QVariantMap{{"on", false}}));

  // One value of another type spoils the whole list.
  const struct {
    const char* name;
    QVariant list;
    bool readable;
  } cases[] = {
      {"none", QVariant(), true},
      {"name not text", QVariantList{QVariantMap{{"name", 5}, {"size", 1}}}, false},
      {"size missing", QVariantList{QVariantMap{{"name", "a"}}}, false},
      {"negative size", QVariantList{QVariantMap{{"name", "a"}, {"size", -1}}}, false},
      {"path not text", QVariantList{QVariantMap{{"name", "a"}, {"size", 1}, {"path", 3}}}, false},
      {"descriptor", QVariantList{QVariantMap{{"name", "a"}, {"size", 1}, {"descriptor", 9}}}, true},
      {"not a list", QVariant(QStringLiteral("a")), false},
  };
  for (const auto& c : cases) {
    // A missing value reads as a valid result, while a wrong type or a negative size gives no
    // result at all, not a shortened list.
    EXPECT_EQ(NativeDeviceFiles::readFiles(c.list).has_value(), c.readable) << c.name;
  }
  QVariantList many;
  for (int i = 0; i < 1000; ++i) many.push_back(QVariantMap{{"name", "f"}, {"size", 1}});
  // Too many entries are cut at the bound instead of making the list unreadable.
  EXPECT_EQ(NativeDeviceFiles::readFiles(many)->size(), static_cast<std::size_t>(kMaxPickedRead));
}

// The panel shows the right cards under their keys as the batches change.
TEST_F(SessionFilesTest, PanelShowsTheCardsOfTheBatches) {
  // The engine is declared before the component and the root item so that it is destroyed after
  // them.
  QQmlEngine engine;
  register_module(engine);
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Nivor.Ui\nFilePanel { width: 400 }", QUrl());
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  root->setProperty("files", QVariant::fromValue(&files));
  // An item that does not exist and one that is hidden, itself or through a parent, both count as
  // not shown.
  const auto shown = [&](const char* key) {
    // The cards are the panel's items, not its QObject children.
    auto* item = testing::find_item(qobject_cast<QQuickItem*>(root.get()), QString::fromLatin1(key));
    return item != nullptr && item->isVisible();
  };

  EXPECT_FALSE(shown("file-offer"));
  offer();
  EXPECT_TRUE(shown("file-offer"));
  EXPECT_TRUE(shown("accept-files"));
  EXPECT_TRUE(shown("decline-files"));
  ASSERT_EQ(wait_for(files.accept()), std::nullopt);
  EXPECT_FALSE(shown("file-offer"));
  EXPECT_TRUE(shown("incoming-files"));
  EXPECT_TRUE(shown("cancel-files"));
  EXPECT_TRUE(shown("files-progress"));
  EXPECT_FALSE(shown("reveal-files"));
  // The move to done alone brings up the reveal and close buttons; no saved places are set on this
  // update.
  link->deliver(update(FileUpdateKind::received, 7, true));
  EXPECT_TRUE(shown("reveal-files"));
  EXPECT_TRUE(shown("close-files"));
  sendOne();
  EXPECT_TRUE(shown("outgoing-files"));
  link->close();
}

}  // namespace
}  // namespace nivor::ui
