// The Linux update road: the feed's file downloaded by the app executable,
// the archive unpacked in place of the app folder, and the quiet install
// through the update channel.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <map>

#include <boost/asio/io_context.hpp>

#include "nivor/bridge/update_exports.h"
#include "nivor/local_services/local_ca.h"
#include "nivor/local_services/update_feed.h"
#include "nivor/shell/update_archive.h"
#include "nivor/shell/update_channel.h"
#include "nivor/shell/update_source.h"
#include "nivor/test_services/io_thread.h"
#include "shell_test_support.h"

namespace nivor::shell {
namespace {

using testing::call_and_wait;
using testing::run_until;

// One entry of a test archive. It is written as given, with no check of its path or link target,
// so a case can describe an archive that an ordinary tool would not make.
struct ArchiveItem {
  enum Kind { file, dir, symlink, hardlink, fifo } kind;
  QByteArray path;
  QByteArray contents;  // a file's bytes, a link's target
  int mode = 0644;
};

// A tar.gz of `items`, written with libarchive.
void write_archive(const QString& path, const std::vector<ArchiveItem>& items) {
  // The ASSERTs return from this helper alone, not from the test that called it; the test goes on
  // with whatever was written and fails there as well.
  archive* out = archive_write_new();
  archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  ASSERT_EQ(archive_write_open_filename(out, QFile::encodeName(path).constData()), ARCHIVE_OK);
  for (const ArchiveItem& item : items) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.constData());
    archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
    switch (item.kind) {
      case ArchiveItem::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size has to be known before the header is written, because a tar header carries it
        // and the reader uses it to find the next entry.
        archive_entry_set_size(entry, item.contents.size());
        break;
      case ArchiveItem::dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveItem::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.contents.constData());
        break;
      case ArchiveItem::hardlink:
        // A hard link in a tar is a regular entry that names an earlier path and brings no bytes
        // of its own, so its contents go into the link field and no data follows the header.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.contents.constData());
        break;
      case ArchiveItem::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    ASSERT_EQ(archive_write_header(out, entry), ARCHIVE_OK) << item.path.constData();
    if (item.kind == ArchiveItem::file) archive_write_data(out, item.contents.constData(), item.contents.size());
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
}

// Every path under `folder` with its kind and contents (link targets for
// links), to tell whether anything changed.
std::map<QString, QByteArray> snapshot(const QString& folder) {
  std::map<QString, QByteArray> seen;
  // Hidden entries count because the installer's work folders start with a dot, and System adds
  // fifos and broken links, which a plain listing leaves out. Subfolders are walked, but links to
  // folders are not followed.
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    QFile file(path);
    // The link test comes first because isDir() and open() look through a link at its target.
    // symLinkTarget() gives an absolute path, so a relative link inside the app is recorded with
    // the full path of the folder it lies in.
    seen[QDir(folder).relativeFilePath(path)] = info.isSymLink() ? "link:" + QFile::encodeName(info.symLinkTarget())
                                                : info.isDir()   ? QByteArray("dir")
                                                : file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                                 : QByteArray("unreadable");
  }
  return seen;
}

// A well-formed app with some awkward points: its paths start with "./", the folder "lib" has no
// entry of its own and has to be created for its files, and the program carries a set-user-id bit
// (04755) that must not survive the install.
const std::vector<ArchiveItem> kGoodApp = {
    {ArchiveItem::dir, "./", {}, 0755},
    {ArchiveItem::dir, "./bin", {}, 0755},
    {ArchiveItem::file, "./bin/nivor", "#!/bin/sh\necho new\n", 04755},
    {ArchiveItem::file, "./lib/libnivor_ui.so.1", "new library", 0644},
    {ArchiveItem::symlink, "./lib/libnivor_ui.so", "libnivor_ui.so.1", 0777},
};

// An installed app beside other files of its user.
struct AppFolder {
  AppFolder() {
    QDir(root.path()).mkpath("app/bin");
    QDir(root.path()).mkpath("app/lib");
    write("app/bin/nivor", "#!/bin/sh\necho old\n", 0755);
    write("app/lib/libnivor_ui.so", "old library", 0644);
    write("precious", "the user's own file", 0644);
    // Taken last, when all files are written: this is the state a refused or failed install has to
    // leave. The snapshot covers the parent of the app folder, so a work folder left beside the
    // app would show as a difference. It does not record file modes.
    before = snapshot(root.path());
  }
  void write(const QString& relative, const QByteArray& contents, int mode) {
    QFile file(root.filePath(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    ::chmod(QFile::encodeName(file.fileName()).constData(), static_cast<mode_t>(mode));
  }
  QString app() const { return root.filePath("app"); }
  QString archive() const { return extra.filePath("update.tar.gz"); }
  QTemporaryDir root;   // holds the app folder and nothing of the update
  QTemporaryDir extra;  // the archive and whatever an archive tries to reach
  std::map<QString, QByteArray> before;
};

TEST(UpdateArchive, AnArchiveThatCouldReachOutsideOrIsIncompleteLeavesTheAppAsItWas) {
  struct Case {
    const char* name;
    std::vector<ArchiveItem> items;
  };
  // As the target of the link "lib" this leads out of the app folder, so the file "lib/planted"
  // would be written outside if the link were made and then followed.
  const QByteArray outside = "../../escaped";
  // Where a bad item stands beside a proper bin/nivor, the refusal has to come from that item and
  // not from a missing program. The target "bin/../.." goes one folder down and two up, so it ends
  // one above the app, although it does not begin with "..".
  std::vector<Case> cases = {
      {"a path that climbs", {{ArchiveItem::file, "bin/nivor", "x", 0755}, {ArchiveItem::file, "../escaped", "x"}}},
      {"a climb inside the path", {{ArchiveItem::file, "bin/../../escaped", "x", 0755}}},
      {"an absolute path", {{ArchiveItem::file, "bin/nivor", "x", 0755}, {ArchiveItem::file, "/tmp/escaped", "x"}}},
      {"a link out, then a file through it",
       {{ArchiveItem::file, "bin/nivor", "x", 0755},
        {ArchiveItem::symlink, "lib", outside},
        {ArchiveItem::file, "lib/planted", "x"}}},
      {"an absolute link", {{ArchiveItem::file, "bin/nivor", "x", 0755}, {ArchiveItem::symlink, "etc", "/etc"}}},
      {"a link that climbs after going down",
       {{ArchiveItem::file, "bin/nivor", "x", 0755}, {ArchiveItem::symlink, "up", "bin/../.."}}},
      {"a hard link", {{ArchiveItem::file, "bin/nivor", "x", 0755}, {ArchiveItem::hardlink, "passwd", "/etc/passwd"}}},
      {"a fifo", {{ArchiveItem::file, "bin/nivor", "x", 0755}, {ArchiveItem::fifo, "pipe", {}}}},
      {"no bin/nivor", {{ArchiveItem::file, "lib/libnivor_ui.so", "x"}}},
      {"bin/nivor a link", {{ArchiveItem::file, "bin/real", "x", 0755}, {ArchiveItem::symlink, "bin/nivor", "real"}}},
      {"bin/nivor not executable", {{ArchiveItem::file, "bin/nivor", "x", 0644}}},
  };
  for (const Case& c : cases) {
    AppFolder f;
    write_archive(f.archive(), c.items);
    // The start function would report success, so a count of 0 shows that the archive was refused
    // before any program was started, not that a start failed and was undone.
    int starts = 0;
    QString error;
    EXPECT_FALSE(install_archive(
        f.archive(), f.app(), [&starts](const QString&) { return ++starts, true; }, error))
        << c.name;
    EXPECT_FALSE(error.isEmpty()) << c.name;
    EXPECT_EQ(starts, 0) << c.name;
    EXPECT_EQ(snapshot(f.root.path()), f.before) << c.name << ": " << error.toStdString();
    EXPECT_FALSE(QFile::exists(f.extra.filePath("escaped"))) << c.name;
    EXPECT_FALSE(QFile::exists("/tmp/escaped")) << c.name;
  }

  // Damaged archives: cut short, or not an archive at all.
  AppFolder f;
  std::vector<ArchiveItem> big = kGoodApp;
  QByteArray noise(512 * 1024, '\0');
  // Fills the file with varied bytes that are the same on each run: i = 1 gives 7919 >> 3 = 989,
  // whose low byte is 221. The product grows to about 4.15 billion, which fits an unsigned but
  // would overflow an int.
  for (int i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((static_cast<unsigned>(i) * 7919u) >> 3);
  big.push_back({ArchiveItem::file, "lib/big", noise});
  write_archive(f.archive(), big);
  QFile file(f.archive());
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  const QByteArray whole = file.readAll();
  // Both rounds use the same app folder, which works because a refused install leaves it as it
  // was. Half of the file still begins like a proper archive, so the damage shows only while
  // reading; the text fails from its first bytes.
  for (const QByteArray& damaged : {whole.left(whole.size() / 2), QByteArray("not an archive at all")}) {
    // resize() does not move the position that readAll() left at the end, so the seek is needed to
    // write from the start. The flush matters because install_archive opens the file by its path
    // and would not see bytes still in this object's buffer.
    file.resize(0);
    file.seek(0);
    file.write(damaged);
    file.flush();
    QString error;
    EXPECT_FALSE(install_archive(
        f.archive(), f.app(), [](const QString&) { return true; }, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(snapshot(f.root.path()), f.before) << error.toStdString();
  }
}

TEST(UpdateArchive, TheNewFolderTakesThePlaceOfTheOldAndGoesBackWhenItsProgramDoesNotStart) {
  AppFolder f;
  write_archive(f.archive(), kGoodApp);
  const QString program = f.app() + "/bin/nivor";

  // The new program does not start: the old folder comes back.
  QString error;
  // Filled inside the start function, the one moment at which the new files are in place and the
  // old folder can still come back.
  std::map<QString, QByteArray> while_starting;
  EXPECT_FALSE(install_archive(
      f.archive(), f.app(),
      [&](const QString& p) {
        EXPECT_EQ(p, program);
        while_starting = snapshot(f.app());
        return false;
      },
      error));
  EXPECT_EQ(error, "the new version did not start");
  EXPECT_EQ(while_starting["bin/nivor"], "#!/bin/sh\necho new\n") << "the new files were in place";
  EXPECT_EQ(snapshot(f.root.path()), f.before);

  // It starts: the new files stay, the old ones and every work folder go,
  // with one that an install cut short left.
  QDir(f.root.path()).mkpath(".app.update-cut1/bin");
  // The same archive and app folder are used again: a start that failed must not spoil a later
  // try.
  int starts = 0;
  ASSERT_TRUE(install_archive(
      f.archive(), f.app(), [&starts](const QString&) { return ++starts, true; }, error))
      << error.toStdString();
  EXPECT_EQ(starts, 1);
  const auto after = snapshot(f.root.path());
  // The whole map is compared, so a leftover fails the test as much as a missing file.
  // libnivor_ui.so was a regular file in the old app and is a link now: the folder is replaced,
  // not merged with the old one.
  const std::map<QString, QByteArray> expected = {
      {"app", "dir"},
      {"app/bin", "dir"},
      {"app/bin/nivor", "#!/bin/sh\necho new\n"},
      {"app/lib", "dir"},
      {"app/lib/libnivor_ui.so.1", "new library"},
      {"app/lib/libnivor_ui.so", "link:" + QFile::encodeName(f.app() + "/lib/libnivor_ui.so.1")},
      {"precious", "the user's own file"}};
  EXPECT_EQ(after, expected);
  struct stat info {};
  // stat is used because the snapshot holds no modes. The mask 07777 keeps the set-id and sticky
  // bits, so the archive's 04755 has to come out as 0755.
  ASSERT_EQ(::stat(QFile::encodeName(program).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u) << "no set-id bit from the archive";
}

// ---- the download --------------------------------------------------------------

// Answers each path with a fixed HTTP answer; a silent one never answers.
class ScriptedServer : public QObject {
 public:
  ScriptedServer() {
    server.listen(QHostAddress::LocalHost);
    connect(&server, &QTcpServer::newConnection, this, [this] {
      // One newConnection signal can stand for several waiting connections, so they are taken
      // until none is left.
      while (QTcpSocket* socket = server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          // A request can arrive in pieces, so the bytes are collected until the blank line that
          // ends the head. The buffer is shared by all sockets, which works as long as requests
          // come one after another.
          request += socket->readAll();
          const qsizetype end = request.indexOf("\r\n\r\n");
          if (end < 0 || silent) return;
          // In "GET /file HTTP/1.1" the second word, "/file", is the key into `bodies` and
          // `answers`.
          const QByteArray target = request.split(' ').value(1);
          request.clear();
          const QByteArray body = bodies.value(target);
          // A path without a scripted head gets a 200 with the length of its body; an unknown path
          // therefore gets a 200 with an empty body, not a 404.
          const QByteArray head = answers.value(
              target, "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
          socket->write(head + body);
        });
      }
    });
  }
  QString url(const char* path) const { return QString("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path); }
  QTcpServer server;
  QByteArray request;
  QHash<QByteArray, QByteArray> bodies, answers;
  bool silent = false;
};

// Three outcomes have to be told apart: a file, no file with an empty error (no update), and no
// file with an error text (the fetch failed).
struct Fetched {
  std::optional<UpdateFile> file;
  QString error;
};

Fetched fetch_from(UpdateSource& source) {
  // Empty until the source calls back, so a source that never answers ends as "no answer" after
  // the wait and is not mistaken for "no update".
  std::optional<Fetched> result;
  source.fetch([&result](std::optional<UpdateFile> f, const QString& e) { result = Fetched{std::move(f), e}; });
  EXPECT_TRUE(run_until([&result] { return result.has_value(); }));
  return result.value_or(Fetched{std::nullopt, "no answer"});
}

// A file that can't be opened reads as empty, so a comparison with the expected bytes fails
// instead of the helper.
QByteArray read_all(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The local update feed over HTTPS with its own CA, serving the good app
// archive as version 9.0.0.
struct LocalFeed {
  // The archive is written before the service that is to serve it is made, and the thread comes
  // last, so the io_context starts running only when the service is set up.
  LocalFeed() {
    QDir(dir.path()).mkpath("services");
    write_archive(dir.filePath("nivor-linux.tar.gz"), kGoodApp);
    archive = read_all(dir.filePath("nivor-linux.tar.gz"));
    feed = std::make_unique<local_services::UpdateFeedService>(
        io.get_executor(), local_services::UpdateFeedService::Options{
                               .folder = QFile::encodeName(dir.filePath("services")).toStdString(),
                               .ca = &ca,
                               .version = "9.0.0",
                               .file = QFile::encodeName(dir.filePath("nivor-linux.tar.gz")).toStdString()});
    thread = std::make_unique<test_services::IoThread>(io);
  }
  QUrl url() const { return QUrl(QString::fromStdString(feed->url()) + "/updates.json"); }
  QByteArray ca_pem() const { return QByteArray::fromStdString(ca.ca_cert_pem); }
  std::string key() const { return feed->public_key(); }
  // The key is a parameter and is copied into the function, so a case can check the feed's file
  // against a key that is not the feed's own. The result 0 means that the file matches.
  UpdateCheck check(std::string key_text) const {
    return [key_text](const char* path, std::uint64_t size, const char* sha, const char* signature) {
      return nivor_update_check_file_with_key(key_text.c_str(), path, size, sha, signature);
    };
  }

  QTemporaryDir dir;
  local_services::LocalCa ca = local_services::LocalCa::generate();
  // The order of these members matters at the end: the thread goes first, then the service it was
  // running, then the io_context and the CA that the service uses.
  boost::asio::io_context io;
  std::unique_ptr<local_services::UpdateFeedService> feed;
  std::unique_ptr<test_services::IoThread> thread;
  QByteArray archive;
};

TEST(UpdateSource, DownloadsTheLocalFeedsFileIntoAPrivateFolderOverItsOwnTrust) {
  QDir(QDir::tempPath()).mkpath(".");
  LocalFeed feed;
  QTemporaryDir downloads;

  HttpUpdateSource source(feed.url(), feed.ca_pem(), "1.4.0", {}, downloads.path());
  const Fetched got = fetch_from(source);
  ASSERT_TRUE(got.file.has_value()) << got.error.toStdString();
  EXPECT_EQ(read_all(got.file->path), feed.archive);
  EXPECT_EQ(got.file->size, static_cast<std::uint64_t>(feed.archive.size()));
  const QByteArray path = QFile::encodeName(got.file->path);
  // Size, hash and signature are passed on as the source reported them, so this shows that they
  // belong to the file on disk and not just that a download took place.
  EXPECT_EQ(feed.check(feed.key())(path.constData(), got.file->size, got.file->sha256.toLatin1().constData(),
                                   got.file->signature.toLatin1().constData()),
            0);
  struct stat folder {};
  ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(got.file->path).path()).constData(), &folder), 0);
  // Only the owner may enter the folder, so other users of the machine can't read or exchange the
  // file between the download and the install.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_TRUE(QFileInfo(got.file->path).path().startsWith(downloads.path()));

  // The same version, or an older one, is no update.
  HttpUpdateSource current(feed.url(), feed.ca_pem(), "9.0.0+3", {}, downloads.path());
  const Fetched none = fetch_from(current);
  EXPECT_FALSE(none.file.has_value());
  EXPECT_TRUE(none.error.isEmpty()) << none.error.toStdString();

  // Without the local CA the feed is not trusted.
  HttpUpdateSource untrusted(feed.url(), {}, "1.4.0", {}, downloads.path());
  // An untrusted feed has to end with an error. An empty one would read as "no update" and hide
  // the problem.
  const Fetched refused = fetch_from(untrusted);
  EXPECT_FALSE(refused.file.has_value());
  EXPECT_TRUE(refused.error.startsWith("the update feed could not be read")) << refused.error.toStdString();
}

TEST(UpdateSource, AFeedThatLiesOrStallsGivesNoFileAndLeavesNothingBehind) {
  LocalFeed real;
  const QByteArray file_url = QByteArray::fromStdString(real.feed->url()) + "/nivor-linux.tar.gz";
  // Builds the feed's JSON by hand. `bytes` goes in as raw text, so a case can put quotes or a
  // minus sign there and get a feed that a proper writer would not produce.
  const auto entry = [](const QByteArray& url, const QByteArray& bytes, const QByteArray& platform = "linux") {
    return R"({"files":{")" + platform + R"(":{"version":"9.0.0","url":")" + url + R"(","bytes":)" + bytes +
           R"(,"sha256":"00","ed25519":"AA=="}}})";
  };
  const auto n = [](qint64 v) { return QByteArray::number(v); };
  const qint64 size = real.archive.size();
  struct Case {
    const char* name;
    QByteArray feed;
    QByteArray file_answer;  // for /file on the scripted server; empty: a 200 with the archive
    const char* error;       // how the error starts; empty: no update
  };
  ScriptedServer server;
  // This address is plain http, while `file_url` belongs to the HTTPS feed. A feed may name the
  // https file directly, but a redirect from the http address to it is refused: following one must
  // not change the scheme at all.
  const QByteArray local_file = server.url("/file").toUtf8();
  // The sizes lie one byte to either side of the true one, so the bound has to be exact. 1 << 40
  // is a tebibyte, which must be refused from the number alone. A feed that can't be read, or has
  // no usable linux entry, counts as no update and gives no error.
  const std::vector<Case> cases = {
      {"larger than said", entry(file_url, n(size - 1)), {}, "the update file is larger than the feed says"},
      {"shorter than said", entry(file_url, n(size + 1)), {}, "the update file is shorter than the feed says"},
      {"too large to fetch", entry(file_url, n(1ll << 40)), {}, "the update file's size is out of bounds"},
      {"no linux entry", entry(file_url, n(size), "mac"), {}, ""},
      {"bytes as text", entry(file_url, '"' + n(size) + '"'), {}, ""},
      {"bytes negative", entry(file_url, n(-size)), {}, ""},
      {"not JSON", "{\"files\":", {}, ""},
      {"file over another scheme", entry("ftp://127.0.0.1/x", n(size)), {}, "the update file's address is not allowed"},
      {"redirected to another scheme", entry(local_file, n(size)),
       "HTTP/1.1 302 Found\r\nLocation: " + file_url + "\r\nContent-Length: 0\r\n\r\n",
       "the update file was redirected to another scheme"},
      {"file missing", entry(local_file, n(size)), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
       "the update file could not be downloaded"},
  };
  QTemporaryDir downloads;
  for (const Case& c : cases) {
    server.bodies["/updates.json"] = c.feed;
    server.bodies["/file"] = real.archive;
    // A head scripted for an earlier case would otherwise answer this one too.
    server.answers.remove("/file");
    if (!c.file_answer.isEmpty()) server.answers["/file"] = c.file_answer;
    HttpUpdateSource source(QUrl(server.url("/updates.json")), real.ca_pem(), "1.0.0", {}, downloads.path());
    const Fetched got = fetch_from(source);
    EXPECT_FALSE(got.file.has_value()) << c.name;
    if (*c.error == '\0') {
      EXPECT_TRUE(got.error.isEmpty()) << c.name << ": " << got.error.toStdString();
    } else {
      // Only the beginning is compared, so details may follow it in the message.
      EXPECT_TRUE(got.error.startsWith(c.error)) << c.name << ": " << got.error.toStdString();
    }
    EXPECT_TRUE(QDir(downloads.path()).isEmpty()) << c.name;
  }

  // A server that takes the request and never answers: the fetch ends at its bound.
  server.silent = true;
  UpdateSourceBounds bounds;
  // 1.5 seconds lies far below the 15 that fetch_from waits, so it is the source's own bound that
  // ends the fetch, with its own message.
  bounds.overall = std::chrono::milliseconds(1500);
  HttpUpdateSource source(QUrl(server.url("/updates.json")), {}, "1.0.0", bounds, downloads.path());
  const Fetched got = fetch_from(source);
  EXPECT_FALSE(got.file.has_value());
  EXPECT_EQ(got.error, "the update download took too long");
}

TEST(UpdateSource, VersionsCompareAsTheFeedMeansThem) {
  // The parts compare as numbers: 10 is more than 4, although as text "10" sorts before "4". In
  // the next two lines the part after "+" makes no version newer.
  EXPECT_TRUE(is_newer_version("1.0.10", "1.0.4"));
  EXPECT_TRUE(is_newer_version("2.0.0", "1.9.9+12"));
  EXPECT_FALSE(is_newer_version("1.0.4+7", "1.0.4"));
  // A version that is not exactly three plain numbers is never newer, even where its first number
  // is higher, as in "3.0.x". An unreadable feed entry therefore can't start an update.
  for (const char* unreadable : {"1.1", "2.0.0-beta", "1..0", "+1.0.0", " 3.0.0", "3.0.x"}) {
    EXPECT_FALSE(is_newer_version(unreadable, "1.0.0")) << unreadable;
  }
}

// ---- the whole quiet road ----------------------------------------------------

TEST(UpdateRoad, AQuietUpdateDownloadsChecksAndReplacesTheAppThenStartsItHidden) {
  LocalFeed feed;
  AppFolder app;
  QTemporaryDir downloads;
  Preferences preferences(app.extra.filePath("nivor.conf"));
  QStringList relaunched;
  std::vector<bool> hidden_at_relaunch;
  bool relaunch_works = true;
  // Each installer gets its own source and the given key. The source always says that 1.0.0 is
  // running, so the feed's 9.0.0 stays an update even after the test has installed it.
  const auto installer_with = [&](std::string key) {
    return make_archive_installer(
        {app.app(),
         std::make_unique<HttpUpdateSource>(feed.url(), feed.ca_pem(), "1.0.0", UpdateSourceBounds{}, downloads.path()),
         feed.check(std::move(key)), archive_unpack(), archive_replace([&](const QString& program) {
           relaunched.push_back(program);
           // Read at the moment of the relaunch, because the new copy looks for the flag when it
           // starts; setting it afterwards would be too late.
           hidden_at_relaunch.push_back(preferences.value("NivorHideAfterUpdate").toBool());
           return relaunch_works;
         })});
  };
  ChannelHub hub;
  std::unique_ptr<UpdateChannel> channel;
  // The handler looks up `channel` at each call, so a new channel takes over without being
  // registered again. The pointer must be set before a question is asked.
  hub.set_handler(End::host, "nivor/update", [&channel](const QString& m, const QVariant& a, Responder r) {
    channel->handle(m, a, std::move(r));
  });
  const auto ask = [&hub](const char* method) {
    const auto reply = call_and_wait(hub, End::ui, "nivor/update", method);
    return reply && std::holds_alternative<QVariant>(*reply) ? std::get<QVariant>(*reply) : QVariant("none");
  };

  // A file signed with another key is never installed.
  channel =
      std::make_unique<UpdateChannel>(installer_with("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="), preferences);
  // The wrong key already fails the preparation, so installQuietly has nothing to install.
  // "install" does its own fetch and check and has to fail as well, with the download removed each
  // time.
  EXPECT_EQ(ask("prepareQuietly"), false);
  EXPECT_EQ(ask("installQuietly"), false);
  EXPECT_EQ(ask("install"), false) << "the banner learns that the update did not start";
  EXPECT_TRUE(QDir(downloads.path()).isEmpty());
  EXPECT_EQ(snapshot(app.root.path()), app.before);

  channel = std::make_unique<UpdateChannel>(installer_with(feed.key()), preferences);
  // The new version does not start: the old one stays, and so does its window.
  relaunch_works = false;
  EXPECT_EQ(ask("prepareQuietly"), true);
  EXPECT_EQ(ask("installQuietly"), false);
  // The flag was set when the start was tried and is gone after it failed. If it stayed, the old
  // copy would hide its window at its next start.
  EXPECT_EQ(hidden_at_relaunch, std::vector<bool>{true});
  EXPECT_FALSE(preferences.contains("NivorHideAfterUpdate")) << "a later start of this copy is not hidden";
  EXPECT_EQ(snapshot(app.root.path()), app.before);
  EXPECT_TRUE(QDir(downloads.path()).isEmpty());

  relaunch_works = true;
  // Drops the records of the failed try, so the counts below belong to this round.
  relaunched.clear();
  hidden_at_relaunch.clear();
  EXPECT_EQ(ask("prepareQuietly"), true);
  EXPECT_TRUE(relaunched.isEmpty()) << "nothing installed before it is asked for";
  // Preparing downloads, checks and unpacks, but the app folder keeps the old files until the
  // install is asked for.
  EXPECT_EQ(read_all(app.app() + "/bin/nivor"), "#!/bin/sh\necho old\n");
  EXPECT_EQ(ask("installQuietly"), true);
  EXPECT_EQ(relaunched, QStringList{app.app() + "/bin/nivor"});
  EXPECT_EQ(hidden_at_relaunch, std::vector<bool>{true}) << "the new copy finds NivorHideAfterUpdate";
  EXPECT_EQ(read_all(app.app() + "/bin/nivor"), "#!/bin/sh\necho new\n");
  EXPECT_TRUE(QDir(downloads.path()).isEmpty()) << "the download is gone";
  // Lists hidden entries too, since a leftover work folder would not show up otherwise. The names
  // come sorted, so they can be compared with a fixed list.
  const auto beside_app = [&app] {
    return QDir(app.root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  };
  EXPECT_EQ(beside_app(), QStringList({"app", "precious"})) << "no work folder left";

  // The interactive way installs the same way and starts the new copy shown.
  preferences.remove("NivorHideAfterUpdate");
  EXPECT_EQ(ask("install"), true);
  // The answer can come before the relaunch, so the second entry is waited for; the first is from
  // the quiet install above.
  ASSERT_TRUE(run_until([&relaunched] { return relaunched.size() == 2; }));
  EXPECT_EQ(hidden_at_relaunch.back(), false);

  // A prepared update that is never installed leaves nothing behind.
  EXPECT_EQ(ask("prepareQuietly"), true);
  // The three are "app", "precious" and the unpacked update.
  EXPECT_EQ(beside_app().size(), 3) << "the unpacked update waits beside the app";
  // Destroying the channel has to remove the prepared update with it. The handler would now find
  // no channel, so no question may follow.
  channel.reset();
  EXPECT_EQ(beside_app(), QStringList({"app", "precious"}));
  EXPECT_TRUE(QDir(downloads.path()).isEmpty());
}

}  // namespace
}  // namespace nivor::shell
