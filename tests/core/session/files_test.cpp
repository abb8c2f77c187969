// Two peers over the in-memory media path: one real file service on each
// side, or a real one facing a hand-driven peer that speaks the wire itself.

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "nivor/protocol_share/side_messages.h"
#include "nivor/secure/streams.h"
#include "nivor/session/files.h"
#include "nivor/sync/select.h"
#include "nivor/test_services/waits.h"
#include "session_fixture.h"

namespace nivor::session::files {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace ps = protocol_share;
using session::testing::Connected;

// The defaults give two real services. A side that is switched off is driven by hand through its
// control reader. The pace and `allowed` apply to a alone; the size limit applies to every real
// side.
struct Options {
  bool a_real = true;
  bool b_real = true;
  std::optional<pace::VideoPace> a_pace;
  std::uint64_t max_file_size = kDefaultMaxFileSize;
  bool allowed = true;
  std::size_t stream_capacity = channel::testing::kDefaultPipeCapacity;
};

// A channel as an optional, which the test runner can hand back.
asio::awaitable<std::optional<secure::SecureChannel>> opened(secure::SecureConnectionPtr c, bool open) {
  if (open) {
    auto ch = co_await c->open(secure::kFileKind);
    if (!ch) co_return std::nullopt;
    co_return std::move(*ch);
  }
  // Takes the next channel whatever its kind. It is used on a hand-driven side, where no
  // IncomingChannels competes for the same connection.
  auto ch = co_await c->accept();
  if (!ch) co_return std::nullopt;
  co_return std::move(*ch);
}

// Turns a missing event into a failed test instead of a hang.
constexpr std::chrono::seconds kWait{30};

// Plays the session's part of passing control messages on to the file service, until the reader
// fails. It runs detached, so it takes everything by value and depends on no fixture member.
asio::awaitable<void> pump_control(secure::ControlReader reader, FileTransfers files,
                                   std::shared_ptr<std::size_t> bodies) {
  for (;;) {
    auto body = co_await reader.recv();
    if (!body) co_return;
    // No wait lies between the count and the hand-over, so a coroutine polling the count on the
    // same loop finds the message already given to the service.
    ++*bodies;
    files.peer_control(std::move(*body));
  }
}

// link() sets either `files` or `reader`, never both, while `control` is set for both sorts of
// peer.
struct Peer {
  std::optional<FileTransfers> files;
  std::shared_ptr<ControlLink> control;
  std::optional<secure::ControlReader> reader;  // hand-driven peer only
  std::shared_ptr<std::size_t> bodies = std::make_shared<std::size_t>(0);  // handed to files
};

class FilesTest : public session::testing::SessionFixture {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes that run side by side out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("nivor-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override {
    for (Peer* p : {&a_, &b_}) {
      if (p->files) p->files->stop();
    }
    // A context that ran out of work returns at once until it is restarted. The short run then
    // lets the stopped services and detached pumps wind up before their folder is deleted.
    io_.restart();
    io_.run_for(std::chrono::milliseconds(100));
    fs::remove_all(dir_);
  }

  // a is the viewer (opens the control channel), b the sharer.
  void connect(Options o = {}) {
    c_ = session::testing::connect(io_, {.stream_capacity = o.stream_capacity});
    run(link(o));
  }

  // A fresh pair, for a case of a table that needs its own.
  void reconnect(Options o) {
    // The calls name FilesTest outright, because the SetUp of a derived fixture connects by itself
    // and would build a second pair with its own options.
    FilesTest::TearDown();
    // Cleared only after TearDown, which still needs the old services in order to stop them.
    a_ = {};
    b_ = {};
    FilesTest::SetUp();
    connect(o);
  }

  asio::awaitable<void> link(Options o) {
    auto ex = co_await asio::this_coro::executor;
    auto opened = co_await c_.viewer->open(secure::kControlKind);
    // The control channel is taken with a plain accept() before any IncomingChannels starts on
    // this connection. From then on the acceptor takes the channels that come in.
    auto accepted = co_await c_.sharer->accept();
    auto [ar, aw] = secure::control_stream(std::move(*opened));
    auto [br, bw] = secure::control_stream(std::move(*accepted));
    a_.control = std::make_shared<ControlLink>(std::move(aw));
    b_.control = std::make_shared<ControlLink>(std::move(bw));
    if (o.a_real) {
      FileLink la{c_.viewer, channels::IncomingChannels::start(ex, c_.viewer), a_.control, o.a_pace};
      a_.files = FileTransfers::start(ex, o.allowed, true, o.max_file_size, la);
      asio::co_spawn(ex, pump_control(std::move(ar), *a_.files, a_.bodies), asio::detached);
    } else {
      a_.reader.emplace(std::move(ar));
    }
    if (o.b_real) {
      FileLink lb{c_.sharer, channels::IncomingChannels::start(ex, c_.sharer), b_.control, std::nullopt};
      // b is always allowed to use files and gets no pace, so a test that refuses or holds back
      // does so on a.
      b_.files = FileTransfers::start(ex, true, true, o.max_file_size, lb);
      asio::co_spawn(ex, pump_control(std::move(br), *b_.files, b_.bodies), asio::detached);
    } else {
      b_.reader.emplace(std::move(br));
    }
  }

  // Static, with the service handle taken by value, so the coroutine owns what it waits on.
  // nullopt stands both for the end of events and for the time limit.
  static asio::awaitable<std::optional<FileEvent>> next_of(FileTransfers files) {
    asio::steady_timer timer(co_await asio::this_coro::executor, kWait);
    auto ev = files.next_event();
    auto t = timer.async_wait(asio::use_awaitable);
    auto r = co_await sync::select(std::move(ev), std::move(t));
    if (r.index() == 1) co_return std::nullopt;
    co_return std::get<0>(std::move(r));
  }
  FileEvent next(Peer& p) {
    auto ev = run(next_of(*p.files));
    if (!ev) {
      // ASSERT needs a void function, so the failure is only noted here. The made-up event has id
      // 0, which no real offer uses, and std::get throws if the test wanted another type.
      ADD_FAILURE() << "no event";
      return Delivered{0};
    }
    return std::move(*ev);
  }
  // Skips progress reports.
  FileEvent next_not_progress(Peer& p) {
    for (;;) {
      FileEvent e = next(p);
      // How many progress reports come depends on timing, so tests that care about the outcome
      // skip them.
      if (!std::holds_alternative<Progress>(e)) return e;
    }
  }

  // A control body the hand-driven peer receives, skipping none.
  ps::ControlBody b_recv() {
    auto body = run(b_.reader->recv());
    EXPECT_TRUE(body.has_value());
    return body ? std::move(*body) : ps::ControlBody{};
  }
  void b_send(ps::ControlBody body) {
    // Goes out through the same ControlLink type that a real service is given, so a receives it
    // like any other peer's message.
    auto r = run(send_control(b_.control, ps::ControlMessage(std::move(body))));
    EXPECT_TRUE(r.has_value());
  }

  std::string write_file(const std::string& name, const std::string& content) {
    const fs::path p = dir_ / "out" / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // This iterator keeps spaces, newlines and zero bytes. A missing file reads as an empty
    // string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> in_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "in")) names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  bool no_partial() const {
    for (const auto& n : in_names()) {
      // Searches the whole name, so numbered partial files are found as well.
      if (n.find(".nivor-part") != std::string::npos) return false;
    }
    return true;
  }

  std::vector<SendFile> open_all(const std::vector<std::string>& paths) {
    std::vector<SendFile> files;
    for (const auto& p : paths) files.push_back(*SendFile::open(p));
    return files;
  }
  std::uint32_t offer(Peer& p, const std::vector<std::string>& paths) {
    auto r = run(p.files->offer(open_all(paths)));
    EXPECT_TRUE(r.has_value());
    // Real ids start at 1, so 0 can only mean that the offer failed.
    return r ? *r : 0;
  }
  std::vector<SaveTo> destinations(const std::vector<FileInfo>& files) {
    std::vector<SaveTo> out;
    // in_folder creates the partial file right away, before any data comes. Each destination must
    // therefore be finished or released, or it leaves that file behind.
    for (const auto& f : files) out.push_back(*SaveTo::in_folder((dir_ / "in").string(), f.name));
    return out;
  }
  // Offers `paths` from a and accepts them on b into dir/in.
  std::uint32_t offer_and_accept(const std::vector<std::string>& paths) {
    const auto id = offer(a_, paths);
    auto offered = std::get<Offered>(next(b_));
    // b answers with the id it received, not with the one a returned, so a mismatch on the way
    // would show.
    b_.files->accept(offered.offer_id, destinations(offered.files));
    return id;
  }

  fs::path dir_;
  Connected c_;
  Peer a_;
  Peer b_;
};

TEST_F(FilesTest, BatchOfFiveWithTakenNamesArrivesWhole) {
  connect();
  // Both the plain name and its first numbered form are taken, so the arriving a.txt has to become
  // "a (2).txt".
  std::ofstream(dir_ / "in" / "a.txt") << "old";
  std::ofstream(dir_ / "in" / "a (1).txt") << "old1";
  std::string big(150'000, '\0');
  // The bytes run 3, 10, 17 and so on, wrapping through all 256 values, so zeros and newlines are
  // included. At 150,000 bytes the file needs more than one chunk.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
  const std::vector<std::string> paths{write_file("a.txt", "alpha"), write_file("big.bin", big),
                                       write_file("empty", ""), write_file("notes", "n"),
                                       write_file("c.txt", "gamma")};
  const auto id = offer(a_, paths);
  EXPECT_EQ(id, 1u);
  auto offered = std::get<Offered>(next(b_));
  ASSERT_EQ(offered.files.size(), 5u);
  EXPECT_EQ(offered.files[1], (FileInfo{"big.bin", 150'000}));
  b_.files->accept(offered.offer_id, destinations(offered.files));

  auto received = std::get<Received>(next_not_progress(b_));
  EXPECT_EQ(received.offer_id, id);
  ASSERT_EQ(received.paths.size(), 5u);
  EXPECT_EQ(fs::path(received.paths[0]).filename(), "a (2).txt");
  EXPECT_EQ(read(received.paths[0]), "alpha");
  EXPECT_EQ(read(received.paths[1]), big);
  EXPECT_EQ(read(received.paths[2]), "");
  EXPECT_EQ(read(dir_ / "in" / "a.txt"), "old");
  EXPECT_TRUE(no_partial());
  // a reports delivery under the same id only after b has received the batch, so this closes the
  // circle.
  EXPECT_EQ(std::get<Delivered>(next_not_progress(a_)).offer_id, id);

  // The mark reads back with the system's own tool.
  char value[64] = {};
  // The skip leaves the test here, so on a file system without attributes the second batch below
  // does not run.
  if (::getxattr(received.paths[1].c_str(), kQuarantineAttribute, value, sizeof value) < 0 && errno == ENOTSUP) {
    GTEST_SKIP() << "no extended attributes here";
  }
  const std::string command = "getfattr --only-values -n " + std::string(kQuarantineAttribute) + " '" +
                              received.paths[1] + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char out[64] = {};
  const std::size_t got = std::fread(out, 1, sizeof out - 1, pipe);
  ::pclose(pipe);
  const std::string mark(out, got);
  // 5 characters of flags, 8 hex digits of time and 7 for the agent make 20. The time changes with
  // each run, so only both ends are compared.
  ASSERT_EQ(mark.size(), 20u) << mark;
  EXPECT_TRUE(mark.starts_with("0081;") && mark.ends_with(";Nivor;")) << mark;

  // The next batch takes the next id.
  EXPECT_EQ(offer_and_accept({paths[3]}), 2u);
  // "notes" is still there from the first batch, so the second copy gets a number.
  EXPECT_EQ(fs::path(std::get<Received>(next_not_progress(b_)).paths[0]).filename(), "notes (1)");
}

TEST_F(FilesTest, LongOfferedNameIsReceivedUnderAShorterName) {
  connect();
  // Valid as it stands, but the 11 bytes of ".nivor-part" would make 261, more than the 255 that a
  // file name may have. The receiver has to shorten the stem.
  const std::string name = std::string(246, 'n') + ".txt";  // 250 bytes
  const auto path = write_file(name, "long");
  offer(a_, {path});
  auto offered = std::get<Offered>(next(b_));
  EXPECT_EQ(offered.files[0].name, name);
  b_.files->accept(offered.offer_id, destinations(offered.files));
  auto received = std::get<Received>(next_not_progress(b_));
  const std::string got = fs::path(received.paths[0]).filename().string();
  EXPECT_LE(got.size(), kStoredNameBytes);
  EXPECT_TRUE(got.ends_with(".txt"));
  EXPECT_EQ(read(received.paths[0]), "long");
  EXPECT_TRUE(no_partial());
}

TEST_F(FilesTest, DeclineReachesTheOffererWithItsReason) {
  connect();
  const auto id = offer(a_, {write_file("x", "x")});
  auto offered = std::get<Offered>(next(b_));
  b_.files->decline(offered.offer_id, DeclineReason::NoSpace);
  auto declined = std::get<Declined>(next(a_));
  EXPECT_EQ(declined.offer_id, id);
  EXPECT_EQ(declined.reason, DeclineReason::NoSpace);
  // The side is free again.
  EXPECT_EQ(offer(a_, {write_file("y", "y")}), id + 1);
}

struct CancelCase {
  const char* name;
  bool by_sender;
  bool accepted;
};

TEST_F(FilesTest, CancelFromEitherSideStopsBothAndLeavesNoPartial) {
  const CancelCase cases[] = {
      {"receiver, undecided", false, false},
      {"receiver, receiving", false, true},
      {"sender, waiting", true, false},
      {"sender, sending", true, true},
  };
  // Video held back keeps an accepted batch from sending anything.
  auto pace = pace::VideoPace::make_default();
  pace.inner().hold = true;
  connect({.a_pace = pace});
  // All cases share one connection, so each also shows that the cancel before it left both sides
  // free for a new batch.
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = offer(a_, {write_file("f", std::string(100'000, 'f'))});
    auto offered = std::get<Offered>(next(b_));
    if (c.accepted) {
      b_.files->accept(offered.offer_id, destinations(offered.files));
      // The first report, with nothing sent yet, tells that the acceptance has reached a. Without
      // this wait a cancel could overtake it and test the undecided case again.
      auto progress = std::get<Progress>(next(a_));
      EXPECT_EQ(progress.done, 0u);
      EXPECT_EQ(progress.total, 100'000u);
      EXPECT_FALSE(no_partial());
    }
    Peer& here = c.by_sender ? a_ : b_;
    Peer& there = c.by_sender ? b_ : a_;
    // The second argument says whether the batch is incoming for the side that cancels. Each side
    // numbers its own offers, so an id alone does not tell the direction.
    here.files->cancel(id, !c.by_sender);
    auto stopped_here = std::get<Stopped>(next(here));
    EXPECT_EQ(stopped_here.reason, StopReason::CancelledHere);
    EXPECT_EQ(stopped_here.incoming, !c.by_sender);
    auto stopped_there = std::get<Stopped>(next(there));
    EXPECT_EQ(stopped_there.reason, StopReason::CancelledThere);
    EXPECT_EQ(stopped_there.offer_id, id);
    EXPECT_TRUE(no_partial());
  }
}

TEST_F(FilesTest, StopWhileReceivingRemovesPartialsAndEndsEvents) {
  auto pace = pace::VideoPace::make_default();
  pace.inner().hold = true;
  connect({.a_pace = pace});
  offer_and_accept({write_file("f", "data")});
  EXPECT_TRUE(std::holds_alternative<Progress>(next(a_)));
  EXPECT_FALSE(no_partial());
  b_.files->stop();
  auto stopped = std::get<Stopped>(next(b_));
  // Stopping the service is not a cancel by the user, so an open batch ends as Failed.
  EXPECT_EQ(stopped.reason, StopReason::Failed);
  EXPECT_TRUE(no_partial());
  // The Stopped event is still delivered after stop(), and only then does the stream of events
  // end.
  EXPECT_FALSE(run(next_of(*b_.files)).has_value());
  // Offers after the end fail as such.
  auto r = run(b_.files->offer(open_all({write_file("g", "g")})));
  EXPECT_EQ(r, std::unexpected(OfferError::Ended));
}

TEST_F(FilesTest, PeersDeathEndsEveryOpenBatchWithItsEvent) {
  // Video held back keeps an accepted batch from finishing.
  auto pace = pace::VideoPace::make_default();
  pace.inner().hold = true;
  for (const bool accepted : {false, true}) {
    SCOPED_TRACE(accepted ? "sending and receiving" : "offered, not yet answered");
    if (accepted) {
      // The first round killed the link, so the second needs a whole new pair.
      reconnect({.a_pace = pace});
    } else {
      connect({.a_pace = pace});
    }
    const auto id = offer(a_, {write_file("f", std::string(100'000, 'f'))});
    auto offered = std::get<Offered>(next(b_));
    if (accepted) {
      b_.files->accept(offered.offer_id, destinations(offered.files));
      EXPECT_TRUE(std::holds_alternative<Progress>(next(a_)));
    }
    // The path dies and each session ends its file service.
    c_.link->kill();
    a_.files->stop();
    b_.files->stop();
    // Both sides must close the batch from what they know themselves, since no message can cross
    // the dead link. Each reports it once, with `incoming` set on b alone, and then its events
    // end.
    for (Peer* p : {&a_, &b_}) {
      const bool incoming = p == &b_;
      auto stopped = std::get<Stopped>(next_not_progress(*p));
      EXPECT_EQ(stopped.offer_id, id);
      EXPECT_EQ(stopped.incoming, incoming);
      EXPECT_EQ(stopped.reason, StopReason::Failed);
      EXPECT_FALSE(run(next_of(*p->files)).has_value());
    }
    EXPECT_TRUE(no_partial());
  }
}

TEST_F(FilesTest, SendersFailureStopsTheBatchOnBothSides) {
  connect();
  const auto path = write_file("shrinks", std::string(200'000, 's'));
  // The size goes out with the offer, so the file has to shrink after this call. a then finds
  // 1,000 bytes where it promised 200,000.
  const auto id = offer(a_, {path});
  ::truncate(path.c_str(), 1000);  // now ends before its offered size
  auto offered = std::get<Offered>(next(b_));
  b_.files->accept(offered.offer_id, destinations(offered.files));
  auto a_stop = std::get<Stopped>(next_not_progress(a_));
  EXPECT_EQ(a_stop.reason, StopReason::Failed);
  // b learns of the failure through a's cancel message, so it sees a stop from the other side and
  // not a failure of its own.
  auto b_stop = std::get<Stopped>(next_not_progress(b_));
  EXPECT_EQ(b_stop.offer_id, id);
  EXPECT_EQ(b_stop.reason, StopReason::CancelledThere);
  EXPECT_TRUE(no_partial());
}

TEST_F(FilesTest, ReceiversDiskFailureStopsTheBatch) {
  connect();
  offer(a_, {write_file("one", "1"), write_file("two", "22")});
  auto offered = std::get<Offered>(next(b_));
  auto dest = destinations(offered.files);
  // The second destination cannot be written.
  const fs::path ro = dir_ / "in" / "ro.nivor-part";
  // The file must exist first, because opening it read-only does not create it.
  std::ofstream(ro) << "";
  // Writes to a read-only descriptor fail, which acts as the disk error. The callback deletes the
  // file whatever its argument and reports no final path. Assigning over the old destination also
  // releases the partial file made for "two".
  dest[1] = SaveTo(UniqueFd(::open(ro.c_str(), O_RDONLY | O_CLOEXEC)), [ro](bool) {
    fs::remove(ro);
    return std::expected<std::optional<std::string>, IoError>();
  });
  b_.files->accept(offered.offer_id, std::move(dest));
  auto b_stop = std::get<Stopped>(next_not_progress(b_));
  EXPECT_EQ(b_stop.reason, StopReason::Failed);
  EXPECT_TRUE(b_stop.incoming);
  EXPECT_EQ(std::get<Stopped>(next_not_progress(a_)).reason, StopReason::CancelledThere);
  EXPECT_EQ(in_names(), std::vector<std::string>{"one"});  // the finished file stays
}

TEST_F(FilesTest, OfferChecksOnBothSides) {
  connect({.max_file_size = 100});
  // The limit is 100 bytes and counts as allowed: 100 passes and 101 does not. One file over it
  // refuses the whole batch.
  const auto small = write_file("small", std::string(100, 's'));
  const auto large = write_file("large", std::string(101, 'l'));
  EXPECT_EQ(run(a_.files->offer({})), std::unexpected(OfferError::NoFiles));
  // Six files, one more than a batch may hold; five go through further down.
  EXPECT_EQ(run(a_.files->offer(open_all({small, small, small, small, small, small}))),
            std::unexpected(OfferError::TooMany));
  EXPECT_EQ(run(a_.files->offer(open_all({small, large}))), std::unexpected(OfferError::TooLarge));
  // A SendFile made without open() has no file behind it, so only the name is set and the offer
  // fails before anything is sent.
  std::vector<SendFile> closed(1);
  closed[0].name = "gone";
  EXPECT_EQ(run(a_.files->offer(std::move(closed))), std::unexpected(OfferError::Unreadable));

  // The first offer that reaches the peer is id 1; a second one is busy.
  EXPECT_EQ(offer(a_, {small, small, small, small, small}), 1u);
  EXPECT_EQ(std::get<Offered>(next(b_)).files.size(), 5u);
  EXPECT_EQ(run(a_.files->offer(open_all({small}))), std::unexpected(OfferError::Busy));
}

TEST_F(FilesTest, ViewOnlySessionRefusesEverything) {
  connect({.allowed = false});
  EXPECT_EQ(run(a_.files->offer(open_all({write_file("s", "s")}))), std::unexpected(OfferError::Off));
  // b offers; a refuses at once, with no event on a.
  const auto id = offer(b_, {write_file("t", "t")});
  auto declined = std::get<Declined>(next(b_));
  EXPECT_EQ(declined.offer_id, id);
  EXPECT_EQ(declined.reason, DeclineReason::NotAllowed);
}

// ---- Against a hand-driven peer ------------------------------------------------

class RawPeerTest : public FilesTest {
 protected:
  void SetUp() override {
    // The base part must come first, since it makes the folders. Tests of this fixture start
    // connected and call reconnect() if they need another pair.
    FilesTest::SetUp();
    connect({.b_real = false, .max_file_size = kLimit});
  }
  static constexpr std::uint64_t kLimit = 200'000;

  // Names and sizes go out exactly as given, with none of the checks of a real service, so offers
  // that break the rules can be sent.
  void b_offer(std::uint32_t id, std::vector<std::pair<std::string, std::uint64_t>> files) {
    ps::FileOffer offer;
    offer.offer_id = id;
    for (auto& [n, s] : files) {
      ps::FileInfo info;
      info.name = n;
      info.size = s;
      offer.files.push_back(info);
    }
    b_send(std::move(offer));
  }
  // b's file channel towards a.
  secure::FileWriter& b_writer() {
    if (!writer_) {
      auto ch = run(opened(c_.sharer, true));
      writer_.emplace(secure::file_writer(std::move(*ch)));
    }
    return *writer_;
  }
  void b_chunk(std::uint32_t id, std::uint32_t file, const std::string& data) { b_chunks(id, {{file, data}}); }
  // Sends them all before a gets a turn to read any.
  void b_chunks(std::uint32_t id, std::vector<std::pair<std::uint32_t, std::string>> chunks) {
    EXPECT_TRUE(run(send_chunks(&b_writer(), id, std::move(chunks))));
  }
  // The coroutine owns the chunks, and each view points into a string of that vector, so the bytes
  // stay valid while send() is waiting.
  static asio::awaitable<bool> send_chunks(secure::FileWriter* writer, std::uint32_t id,
                                           std::vector<std::pair<std::uint32_t, std::string>> chunks) {
    for (const auto& [file, data] : chunks) {
      auto r = co_await writer->send(id, file, ByteView(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
      if (!r) co_return false;
    }
    co_return true;
  }
  // b offers one file and a accepts it.
  void accepted_offer(std::uint32_t id, const std::string& name, std::uint64_t size) {
    accepted_offer(id, {{name, size}});
  }
  void accepted_offer(std::uint32_t id, std::vector<std::pair<std::string, std::uint64_t>> files) {
    b_offer(id, std::move(files));
    auto offered = std::get<Offered>(next(a_));
    a_.files->accept(offered.offer_id, destinations(offered.files));
    // Takes a's answer off the control stream, so the next b_recv() in a test gets the message
    // that follows it.
    auto answer = std::get<ps::FileAnswer>(b_recv());
    EXPECT_TRUE(answer.accepted);
  }

  std::optional<secure::FileWriter> writer_;
};

TEST_F(RawPeerTest, SenderCutsFilesIntoWholeChunks) {
  const auto path = write_file("c.bin", std::string(150'000, 'c'));
  auto offered = run(a_.files->offer(open_all({path})));
  ASSERT_TRUE(offered.has_value());
  auto offer = std::get<ps::FileOffer>(b_recv());
  ASSERT_EQ(offer.files.size(), 1u);
  ps::FileAnswer answer;
  answer.offer_id = offer.offer_id;
  answer.accepted = true;
  b_send(answer);
  // The file channel is opened by the sending side, so b accepts it here. No IncomingChannels runs
  // on b that could take it first.
  auto channel = run(opened(c_.sharer, false));
  ASSERT_TRUE(channel.has_value());
  auto reader = secure::file_reader(std::move(*channel));
  std::vector<std::size_t> sizes;
  while (sizes.size() < 3) {
    auto chunk = run(reader.recv());
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->offer_id, offer.offer_id);
    sizes.push_back(chunk->data.size());
  }
  // Two full chunks of 65,536 bytes make 131,072, which leaves 150,000 - 131,072 = 18,928 for the
  // last.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{65'536, 65'536, 18'928}));
}

// Each case breaks the rules for an offer of one file of 10 bytes, whose only valid index is 0.
struct BadChunkCase {
  const char* name;
  std::uint32_t file;
  std::size_t bytes;
};

TEST_F(RawPeerTest, ChunkBreakingTheProtocolFailsTheBatchForGood) {
  const BadChunkCase cases[] = {
      {"longer than the offered size", 0, 11},
      {"longer than a chunk may be", 0, 65'537},
      {"wrong file index", 1, 5},
  };
  for (const BadChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pair for each case: a broken chunk ends chunk reading.
    if (&c != &cases[0]) {
      // The writer still belongs to the old pair, and b_writer() would go on using it, so it goes
      // before the new pair is made.
      writer_.reset();
      reconnect({.b_real = false, .max_file_size = kLimit});
    }
    accepted_offer(1, "f.txt", 10);
    b_chunk(1, c.file, std::string(c.bytes, 'x'));
    auto stopped = std::get<Stopped>(next(a_));
    EXPECT_EQ(stopped.reason, StopReason::Failed);
    auto cancel = std::get<ps::FileCancel>(b_recv());
    // a is the receiver here, so its cancel says that it does not come from the sender.
    EXPECT_FALSE(cancel.by_sender);
    EXPECT_TRUE(no_partial());
    // A new batch may still be offered and cancelled.
    accepted_offer(2, "g.txt", 1);
    // The new batch is cancelled rather than sent, since a no longer reads chunks on this pair.
    // Offers and answers travel on the control stream, which still works.
    a_.files->cancel(2, true);
    EXPECT_EQ(std::get<Stopped>(next(a_)).reason, StopReason::CancelledHere);
    EXPECT_TRUE(no_partial());
    EXPECT_TRUE(in_names().empty());
  }
}

// Chunks sent back to back wait together and are written together: each
// still lands in its own file, in order, and one that overruns its file still
// fails the batch.
TEST_F(RawPeerTest, ChunksQueuedTogetherLandInTheirOwnFilesInOrder) {
  accepted_offer(1, {{"one", 8}, {"two", 4}});
  // The first two chunks fill "one" to its 8 bytes, and the third goes to "two" by its index, even
  // if all three are written in one go.
  b_chunks(1, {{0, "0123"}, {0, "4567"}, {1, "abcd"}});
  auto received = std::get<Received>(next_not_progress(a_));
  ASSERT_EQ(received.paths.size(), 2u);
  EXPECT_EQ(read(received.paths[0]), "01234567");
  EXPECT_EQ(read(received.paths[1]), "abcd");
  // Also clears the message from b's control stream; accepted_offer() below expects the answer to
  // offer 2 to come next.
  EXPECT_EQ(std::get<ps::FileDone>(b_recv()).offer_id, 1u);

  accepted_offer(2, {{"three", 8}, {"four", 4}});
  // 4 + 6 = 10 bytes for a file of 8, so the second chunk overruns it. That fails the whole batch,
  // including "four", which got no data.
  b_chunks(2, {{0, "0123"}, {0, "456789"}});
  EXPECT_EQ(std::get<Stopped>(next_not_progress(a_)).reason, StopReason::Failed);
  EXPECT_TRUE(no_partial());
}

TEST_F(RawPeerTest, NameTakenDuringTheTransferIsNeverOverwritten) {
  accepted_offer(1, "x.txt", 10);
  // The name was free when the destination was made and is taken before the last byte arrives. The
  // final name therefore has to be settled when the file is finished, not when the offer is
  // accepted.
  std::ofstream(dir_ / "in" / "x.txt") << "keep";
  b_chunk(1, 0, "0123456789");
  auto received = std::get<Received>(next_not_progress(a_));
  EXPECT_EQ(fs::path(received.paths[0]).filename(), "x (1).txt");
  EXPECT_EQ(read(dir_ / "in" / "x.txt"), "keep");
  EXPECT_EQ(read(received.paths[0]), "0123456789");
  EXPECT_EQ(std::get<ps::FileDone>(b_recv()).offer_id, 1u);
}

TEST_F(RawPeerTest, LateChunkOfACancelledBatchIsDropped) {
  accepted_offer(1, "late.txt", 10);
  a_.files->cancel(1, true);
  EXPECT_EQ(std::get<Stopped>(next(a_)).reason, StopReason::CancelledHere);
  EXPECT_FALSE(std::get<ps::FileCancel>(b_recv()).by_sender);
  // A sender may have chunks on the way when the cancel reaches it, so data for a batch that has
  // just ended is no breach of the protocol and must not stop the reading.
  b_chunk(1, 0, "0123456789");
  // Chunk reading goes on: the next batch arrives.
  accepted_offer(2, "next.txt", 3);
  b_chunk(2, 0, "abc");
  auto received = std::get<Received>(next_not_progress(a_));
  EXPECT_EQ(received.offer_id, 2u);
  EXPECT_EQ(in_names(), std::vector<std::string>{"next.txt"});
}

TEST_F(RawPeerTest, PeerOffersAreRefusedBeforeTouchingTheDisk) {
  struct Refusal {
    std::vector<std::pair<std::string, std::uint64_t>> files;
    ps::FileAnswerReason reason;
  };
  // In turn: no files, six files, and one file a single byte over the limit next to one exactly at
  // it. A wrong count is answered with NotAllowed and a wrong size with TooLarge.
  const Refusal cases[] = {
      {{}, ps::FileAnswerReason::NotAllowed},
      {{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"f", 1}}, ps::FileAnswerReason::NotAllowed},
      {{{"a", kLimit}, {"b", kLimit + 1}}, ps::FileAnswerReason::TooLarge},
  };
  std::uint32_t id = 10;
  for (const Refusal& c : cases) {
    b_offer(++id, c.files);
    auto answer = std::get<ps::FileAnswer>(b_recv());
    EXPECT_EQ(answer.offer_id, id);
    EXPECT_FALSE(answer.accepted);
    EXPECT_EQ(answer.reason, c.reason);
  }
  // Five files at the limit are put to the user; another offer meanwhile is busy.
  b_offer(20, {{"a", kLimit}, {"b", 1}, {"c", 1}, {"d", 1}, {"../e", 1}});
  // The first event a reports is offer 20, so the refused offers 11 to 13 never reached the user.
  auto offered = std::get<Offered>(next(a_));
  EXPECT_EQ(offered.offer_id, 20u);
  // The peer's name is cleaned before the user sees it, so the path in "../e" is gone.
  EXPECT_EQ(offered.files[4].name, "e");
  b_offer(21, {{"z", 1}});
  auto busy = std::get<ps::FileAnswer>(b_recv());
  EXPECT_EQ(busy.reason, ps::FileAnswerReason::Busy);
  // An accept that does not match the offer releases its destinations.
  a_.files->accept(20, destinations({{"only", 1}}));
  a_.files->decline(20, DeclineReason::Declined);
  auto declined = std::get<ps::FileAnswer>(b_recv());
  EXPECT_EQ(declined.offer_id, 20u);
  EXPECT_EQ(declined.reason, ps::FileAnswerReason::Declined);
  EXPECT_TRUE(in_names().empty());
}


// ---- Against a peer that floods and never reads ---------------------------------

// Offers one tiny file per batch, each cancelled at once when `cancel`, and
// reads nothing it is sent.
asio::awaitable<void> flood(ControlLinkPtr control, std::uint32_t batches, bool cancel) {
  for (std::uint32_t id = 1; id <= batches; ++id) {
    ps::FileOffer offer;
    offer.offer_id = id;
    offer.files.emplace_back();
    offer.files.back().name = "f";
    offer.files.back().size = 1;
    auto offering = send_control(control, ps::ControlMessage(std::move(offer)));
    auto offered = co_await std::move(offering);
    // A failed send means that the link is gone, so the flood ends quietly and leaves the verdict
    // to the test's own checks.
    if (!offered) co_return;
    if (!cancel) continue;
    ps::FileCancel withdraw;
    withdraw.offer_id = id;
    withdraw.by_sender = true;
    auto cancelling = send_control(control, ps::ControlMessage(withdraw));
    auto cancelled = co_await std::move(cancelling);
    if (!cancelled) co_return;
  }
}

// Takes events until the service has no more to give, which happens only after it was stopped.
asio::awaitable<void> drain(FileTransfers files) {
  for (;;) {
    auto taking = files.next_event();
    auto event = co_await std::move(taking);
    if (!event) co_return;
  }
}

// Index 0 when every event was taken and the service has ended in time.
asio::awaitable<std::variant<std::monostate, std::monostate>> events_end(FileTransfers files) {
  auto draining = drain(std::move(files));
  auto limit = test_services::sleep_for(std::chrono::seconds(10));
  auto first = sync::select(std::move(draining), std::move(limit));
  auto ended = co_await std::move(first);
  co_return ended;
}

TEST_F(FilesTest, PeerFloodingOffersWithoutReadingHoldsBoundedQueues) {
  struct Case {
    const char* name;
    bool hostile_a;  // else b floods a
    bool cancel;
  };
  const Case cases[] = {
      {"offers to the side that opened the control stream", false, false},
      {"offers and cancels to the side that opened the control stream", false, true},
      {"offers to the side that accepted it", true, false},
      {"offers and cancels to the side that accepted it", true, true},
  };
  constexpr std::uint32_t kBatches = 1500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Small pipes: the answers nobody reads soon fill the way back.
    const Options o{.a_real = !c.hostile_a, .b_real = c.hostile_a, .stream_capacity = 4096};
    if (&c == &cases[0]) {
      connect(o);
    } else {
      reconnect(o);
    }
    Peer& hostile = c.hostile_a ? a_ : b_;
    Peer& target = c.hostile_a ? b_ : a_;
    run(flood(hostile.control, kBatches, c.cancel));
    // With cancels each batch makes two control messages, so 1,500 batches give 3,000.
    const std::size_t bodies = kBatches * (c.cancel ? 2 : 1);
    // Waits until the target was handed every message. Measured earlier, the queues might be short
    // only because the flood had not arrived yet.
    ASSERT_TRUE(run(test_services::eventually([&] { return *target.bodies == bodies; })));
    // Both limits have to hold however much the peer sends, since the target can neither get its
    // answers out nor count on the user to take events.
    EXPECT_LE(target.files->queued_peer_controls(), kPeerControlQueue);
    EXPECT_LE(target.files->queued_events(), kEventQueue);
    // The first offer still reached the user.
    EXPECT_EQ(std::get<Offered>(next(target)).offer_id, 1u);
    // Stopping ends the service although an answer still waits for the peer.
    target.files->stop();
    // Index 1 would mean that the time limit came first, with the service still held up by an
    // answer that nobody reads.
    EXPECT_EQ(run(events_end(*target.files)).index(), 0u);
  }
}

}  // namespace
}  // namespace nivor::session::files
