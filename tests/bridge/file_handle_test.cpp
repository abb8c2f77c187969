// File handles over two real file services on the in-memory media path: a
// batch sent, accepted into a new folder and received; declined; refused by
// the sending checks; and the free file operations.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "nivor/bridge/api/files.h"
#include "nivor/secure/streams.h"
#include "session_fixture.h"

namespace nivor::bridge {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace files = session::files;

// The limit given to all three services: 100'000 bytes may be sent, 100'001 may not.
constexpr std::uint64_t kMaxFile = 100'000;

// Runs detached, so it takes the reader and the service by value and its frame owns both. It ends
// when the stream gives no more messages.
asio::awaitable<void> pump_control(secure::ControlReader reader, files::FileTransfers transfers) {
  for (;;) {
    auto body = co_await reader.recv();
    if (!body) co_return;
    transfers.peer_control(std::move(*body));
  }
}

// The test bodies are plain functions; send() and next() drive the io_context through run() until
// the awaited result is there.
class FileHandleTest : public session::testing::SessionFixture {
 protected:
  void SetUp() override {
    // The process id and test name keep runs side by side out of each other's folders; leftovers
    // under the same name are removed first.
    dir_ = fs::temp_directory_path() / ("nivor-file-handle-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    c_ = session::testing::connect(io_);
    run(link());
  }
  void TearDown() override {
    for (auto* t : {&a_, &b_, &closed_}) {
      // The optionals are still empty if SetUp failed before link() got to them.
      if (*t) (*t)->stop();
    }
    // A stopped io_context would return from run_for at once. Restarting it gives the stopped
    // services and detached pumps time to finish before the folder and the members go.
    io_.restart();
    io_.run_for(std::chrono::milliseconds(100));
    fs::remove_all(dir_);
  }

  // a sends, b receives; `closed_` is a service on a's side that files are not allowed on.
  asio::awaitable<void> link() {
    auto ex = co_await asio::this_coro::executor;
    // One control stream, opened by the viewer and accepted by the sharer, carries both
    // directions; each end is split into a reader and a writer.
    auto opened = co_await c_.viewer->open(secure::kControlKind);
    auto accepted = co_await c_.sharer->accept();
    auto [ar, aw] = secure::control_stream(std::move(*opened));
    auto [br, bw] = secure::control_stream(std::move(*accepted));
    auto a_control = std::make_shared<session::ControlLink>(std::move(aw));
    auto b_control = std::make_shared<session::ControlLink>(std::move(bw));
    files::FileLink la{c_.viewer, session::channels::IncomingChannels::start(ex, c_.viewer), a_control, std::nullopt};
    files::FileLink lb{c_.sharer, session::channels::IncomingChannels::start(ex, c_.sharer), b_control, std::nullopt};
    a_ = files::FileTransfers::start(ex, true, true, kMaxFile, la);
    b_ = files::FileTransfers::start(ex, true, true, kMaxFile, lb);
    // Shares a's link but has its first flag false, which makes is_open() false and its offers
    // fail with off. No pump feeds it, so it gets no control messages.
    closed_ = files::FileTransfers::start(ex, false, true, kMaxFile, la);
    asio::co_spawn(ex, pump_control(std::move(ar), *a_), asio::detached);
    asio::co_spawn(ex, pump_control(std::move(br), *b_), asio::detached);
    // The copies refer to the same running service: a_->stop() in a test also ends what sender_
    // sees.
    sender_ = std::make_shared<FileHandle>(*a_);
    receiver_ = std::make_shared<FileHandle>(*b_);
  }

  std::string write_file(const std::string& name, const std::string& content) {
    const fs::path p = dir_ / "out" / name;
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the path is used.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static PickedFile by_path(const std::string& name, const std::string& path) { return PickedFile{name, path, {}}; }
  static PickedFile by_descriptor(const std::string& name, const std::string& path) {
    // The descriptor goes with the PickedFile and is not closed here; the code that receives it
    // takes over that duty.
    return PickedFile{name, std::nullopt, ::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  }

  // Both arguments are moved into the coroutine, so a caller's list is copied first and can be
  // used again.
  std::expected<std::uint32_t, FileOfferFailure> send(std::shared_ptr<FileHandle> h, std::vector<PickedFile> picked) {
    return run(FileHandle::send(std::move(h), std::move(picked)));
  }
  FileUpdate next(const std::shared_ptr<FileHandle>& h) {
    auto update = run(FileHandle::next_update(h));
    if (!update) {
      // Records a failure and returns an empty update, so the test goes on and reports its later
      // checks too.
      ADD_FAILURE() << "no update";
      return {};
    }
    return *update;
  }
  // The next update that is not progress; progress seen on the way is kept.
  FileUpdate next_not_progress(const std::shared_ptr<FileHandle>& h, std::vector<FileUpdate>* progress = nullptr) {
    // Reads on until another kind comes, since the number of progress updates is not fixed.
    for (;;) {
      FileUpdate u = next(h);
      if (u.kind != FileUpdateKind::progress) return u;
      if (progress) progress->push_back(u);
    }
  }

  fs::path dir_;
  session::testing::Connected c_;
  std::optional<files::FileTransfers> a_, b_, closed_;
  std::shared_ptr<FileHandle> sender_, receiver_;
};

TEST_F(FileHandleTest, BatchSentAcceptedIntoANewFolderAndReceived) {
  EXPECT_TRUE(sender_->is_open());
  EXPECT_EQ(sender_->max_file_size(), kMaxFile);
  const std::string one = write_file("one.txt", "first file");
  const std::string two = write_file("two.bin", std::string(70'000, 'x'));
  const int given = ::open(one.c_str(), O_RDONLY | O_CLOEXEC);
  // The second comes by descriptor; the first by path, with a descriptor
  // beside it that must be closed.
  const auto id = send(sender_, {PickedFile{"report.txt", one, given}, by_descriptor("data.bin", two)});
  ASSERT_TRUE(id.has_value());
  // F_GETFD gives -1 for a number that is no longer open. The test opened the file itself, so it
  // knows which number to ask about.
  EXPECT_EQ(::fcntl(given, F_GETFD), -1) << "the descriptor given beside a path is closed";

  const FileUpdate offered = next(receiver_);
  EXPECT_EQ(offered.kind, FileUpdateKind::offered);
  EXPECT_EQ(offered.offer_id, *id);
  EXPECT_TRUE(offered.incoming);
  // The names are those given in PickedFile, not those on disk: one.txt is offered as report.txt,
  // with the 10 bytes of "first file".
  EXPECT_EQ(offered.files, (List<OfferedFile>{{"report.txt", 10}, {"data.bin", 70'000}}));

  const fs::path into = dir_ / "in" / "new" / "folder";
  // None of the three folder levels exists yet, so accepting has to create them all.
  ASSERT_TRUE(receiver_->accept_into_folder(*id, into.string(), {"report.txt", "data.bin"}));

  std::vector<FileUpdate> sent_progress;
  const FileUpdate delivered = next_not_progress(sender_, &sent_progress);
  EXPECT_EQ(delivered.kind, FileUpdateKind::delivered);
  EXPECT_EQ(delivered.offer_id, *id);
  EXPECT_FALSE(delivered.incoming);
  ASSERT_FALSE(sent_progress.empty());
  for (const auto& p : sent_progress) {
    EXPECT_FALSE(p.incoming) << "progress of an outgoing batch";
    // The total covers the whole batch, 10 + 70'000 bytes, not the file being sent at the moment.
    EXPECT_EQ(p.bytes_in_all, 70'010U);
  }

  std::vector<FileUpdate> received_progress;
  const FileUpdate received = next_not_progress(receiver_, &received_progress);
  EXPECT_EQ(received.kind, FileUpdateKind::received);
  EXPECT_TRUE(received.incoming);
  ASSERT_EQ(received.saved_places.size(), 2U);
  // The places are in the order of the offer, so index 0 is the text file.
  EXPECT_EQ(read(received.saved_places[0]), "first file");
  EXPECT_EQ(read(received.saved_places[1]), std::string(70'000, 'x'));
  EXPECT_EQ(fs::path(received.saved_places[0]).parent_path(), into);
  for (const auto& p : received_progress) EXPECT_TRUE(p.incoming);
}

TEST_F(FileHandleTest, DeclinedAndFailedAccepts) {
  const std::string one = write_file("one.txt", "x");
  auto id = send(sender_, {by_path("one.txt", one)});
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(next(receiver_).kind, FileUpdateKind::offered);
  receiver_->decline(*id, FileDeclineReason::too_large);
  FileUpdate declined = next(sender_);
  EXPECT_EQ(declined.kind, FileUpdateKind::declined);
  EXPECT_EQ(declined.decline_reason, FileDeclineReason::too_large);
  EXPECT_FALSE(declined.incoming);

  // A folder that cannot be made: under a regular file.
  id = send(sender_, {by_path("one.txt", one)});
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(next(receiver_).kind, FileUpdateKind::offered);
  EXPECT_FALSE(receiver_->accept_into_folder(*id, one + "/inside", {"one.txt"}));
  // The failed accept also answers the sender, which ends its batch; otherwise the next send below
  // would be refused as busy.
  declined = next(sender_);
  EXPECT_EQ(declined.kind, FileUpdateKind::declined);
  EXPECT_EQ(declined.decline_reason, FileDeclineReason::no_space);

  // Names that do not match the offer would leave it hanging: declined.
  id = send(sender_, {by_path("one.txt", one)});
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(next(receiver_).kind, FileUpdateKind::offered);
  // One file was offered and two names are given.
  EXPECT_FALSE(receiver_->accept_into_folder(*id, (dir_ / "in").string(), {"one.txt", "extra.txt"}));
  EXPECT_EQ(next(sender_).decline_reason, FileDeclineReason::no_space);
  // The refused accept must not leave a partial file behind under its temporary name.
  EXPECT_FALSE(fs::exists(dir_ / "in" / "one.txt.nivor-part"));

  // A negative descriptor: declined, and the good ones are closed.
  id = send(sender_, {by_path("one.txt", one), by_path("two.txt", one)});
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(next(receiver_).kind, FileUpdateKind::offered);
  const int good = ::open(one.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(receiver_->accept_into_descriptors(*id, {good, -1}));
  // The call owns the whole list even when it refuses it, so the caller must not close the good
  // descriptor again.
  EXPECT_EQ(::fcntl(good, F_GETFD), -1);
  EXPECT_EQ(next(sender_).decline_reason, FileDeclineReason::no_space);
}

TEST_F(FileHandleTest, SendingChecksInTheirOrder) {
  const std::string small = write_file("small.txt", "x");
  const std::string exact = write_file("exact.bin", std::string(kMaxFile, 'e'));
  const std::string over = write_file("over.bin", std::string(kMaxFile + 1, 'o'));
  std::vector<PickedFile> six;
  for (int i = 0; i < 6; ++i) six.push_back(by_path("f" + std::to_string(i), small));
  std::vector<PickedFile> five_one_unreadable;
  for (int i = 0; i < 4; ++i) five_one_unreadable.push_back(by_descriptor("f" + std::to_string(i), small));
  // Four readable files and one missing, so a single file that cannot be opened decides the result
  // for the whole batch.
  five_one_unreadable.push_back(by_path("missing", (dir_ / "missing").string()));

  const auto closed = std::make_shared<FileHandle>(*closed_);
  EXPECT_FALSE(closed->is_open());
  EXPECT_EQ(send(closed, five_one_unreadable), std::unexpected(FileOfferFailure::unreadable))
      << "opening comes first, even when the handle is not open";
  // The same closed handle with a readable file: only now does the off state show.
  EXPECT_EQ(send(closed, {by_path("small.txt", small)}), std::unexpected(FileOfferFailure::off));
  EXPECT_EQ(send(sender_, {}), std::unexpected(FileOfferFailure::no_files));
  // All six can be opened and are small, so their number is the only ground for refusal.
  EXPECT_EQ(send(sender_, six), std::unexpected(FileOfferFailure::too_many));
  // On Linux a folder can be opened for reading without an error, so opening alone would not catch
  // this.
  EXPECT_EQ(send(sender_, {by_path("dir", dir_.string())}), std::unexpected(FileOfferFailure::unreadable))
      << "a folder is not a file";
  EXPECT_EQ(send(sender_, {PickedFile{"none", std::nullopt, -1}}), std::unexpected(FileOfferFailure::unreadable));
  EXPECT_EQ(send(sender_, {by_path("over.bin", over)}), std::unexpected(FileOfferFailure::too_large));
  const auto id = send(sender_, {by_path("exact.bin", exact)});
  ASSERT_TRUE(id.has_value()) << "a file exactly as large as allowed";
  // The batch above is still unanswered, and a handle sends one at a time.
  EXPECT_EQ(send(sender_, {by_path("small.txt", small)}), std::unexpected(FileOfferFailure::busy));

  a_->stop();
  // Awaited directly instead of through next(), because no update is a valid answer here and is
  // expected on the second call: first the open batch ends as stopped, then nothing more comes.
  const auto stopped = run(FileHandle::next_update(sender_));
  ASSERT_TRUE(stopped.has_value()) << "the open batch ends with the service";
  EXPECT_EQ(stopped->kind, FileUpdateKind::stopped);
  EXPECT_EQ(stopped->offer_id, *id);
  EXPECT_EQ(run(FileHandle::next_update(sender_)), std::nullopt) << "none once the service has ended";
  // With the service stopped the answer is ended, no longer busy as it was for the same file
  // above.
  EXPECT_EQ(send(sender_, {by_path("small.txt", small)}), std::unexpected(FileOfferFailure::ended));
}

TEST_F(FileHandleTest, ReadPickedFileAndFreeSpace) {
  constexpr std::uint64_t kLimit = 41'943'040;
  const fs::path big = dir_ / "out" / "big.bin";
  std::ofstream(big).close();
  // Sets the size without writing 40 MiB of data; the added bytes read as zeros.
  fs::resize_file(big, kLimit + 1);
  EXPECT_EQ(api::read_picked_file(by_path("big.bin", big.string()), kLimit), std::nullopt);
  // One byte less brings the file exactly to the limit, which is still allowed. This time it is
  // read by descriptor, so both ways in are covered.
  fs::resize_file(big, kLimit);
  const auto bytes = api::read_picked_file(by_descriptor("big.bin", big.string()), kLimit);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), kLimit);
  EXPECT_EQ(api::read_picked_file(by_path("missing", (dir_ / "missing").string()), 10), std::nullopt);
  EXPECT_EQ(api::read_picked_file(PickedFile{"none", std::nullopt, std::nullopt}, 10), std::nullopt);
  // A plain open of a pipe for reading blocks until a writer comes, and none does here, so without
  // a guard the test would hang.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(api::read_picked_file(by_path("fifo", (dir_ / "fifo").string()), 10), std::nullopt)
      << "a pipe is not waited on";

  EXPECT_TRUE(api::free_space(dir_.string()).has_value());
  EXPECT_EQ(api::free_space((dir_ / "missing").string()), std::nullopt);
  // Seven bytes with a NUL after "/tmp". A C call would stop there and report on /tmp, which
  // exists, so the text has to be refused as a whole.
  EXPECT_EQ(api::free_space(std::string("/tmp\0/x", 7)), std::nullopt);
}

}  // namespace
}  // namespace nivor::bridge
