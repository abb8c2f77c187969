/*
 * Drives the update channel and the archive installer without a real feed. The channel tests send
 * calls from the UI end through a hub to an UpdateChannel, whose fake installer parks each
 * preparation until the test ends it, so the state between request and answer can be examined. The
 * last test builds real archive installers around a file on disk and follows it through check,
 * install and removal. Preparations answer later through a callback, so the tests spin the event
 * loop with run_until before they look at results.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "nivor/bridge/update_exports.h"
#include "nivor/shell/update_channel.h"
#include "shell_test_support.h"

namespace nivor::shell {
namespace {

using testing::call_and_wait;
using testing::run_until;

// An installer whose background cycle the test ends.
struct FakeInstaller final : UpdateInstaller {
  bool start(QString& error) override {
    ++starts;
    error = "no feed";
    return starts_ok;
  }
  void check_interactively(std::function<void(bool)> done) override {
    ++interactive;
    done(true);
  }
  void prepare(std::function<void(std::optional<Install>, const QString&)> done) override {
    // Nothing is answered here. The channel's request stays open until the test calls the stored
    // callback, and a non-null pending is the sign that a preparation has reached the installer.
    pending = std::move(done);
  }
  bool starts_ok = true;
  int starts = 0, interactive = 0;
  std::function<void(std::optional<Install>, const QString&)> pending;
};

struct UpdateFixture {
  UpdateFixture() : preferences(dir.filePath("nivor.conf")) {
    auto fake = std::make_unique<FakeInstaller>();
    // The raw pointer is taken before ownership moves into the channel. It stays usable because
    // the channel lives as long as the fixture.
    installer = fake.get();
    channel = std::make_unique<UpdateChannel>(std::move(fake), preferences);
    hub.set_handler(End::host, "nivor/update",
                    [this](const QString& m, const QVariant& a, Responder r) { channel->handle(m, a, std::move(r)); });
  }
  QVariant call(const char* method) {
    auto reply = call_and_wait(hub, End::ui, "nivor/update", method);
    // A missing reply, an error or NotImplemented all become the text "none", which keeps them
    // apart from a real Bool answer of false.
    return reply && std::holds_alternative<QVariant>(*reply) ? std::get<QVariant>(*reply) : QVariant("none");
  }
  // The folder is declared before the preferences because their file path is built from it in the
  // initializer list, and members are built in declaration order.
  QTemporaryDir dir;
  Preferences preferences;
  ChannelHub hub;
  FakeInstaller* installer;
  std::unique_ptr<UpdateChannel> channel;
};

TEST(Update, QuietUpdatePreparesOnceInstallsOnRequestAndStartsHidden) {
  UpdateFixture f;
  EXPECT_EQ(f.call("installQuietly"), false) << "nothing downloaded yet";

  std::optional<ChannelReply> ready;
  // This goes to the hub directly because call() waits for the reply, and no reply can come before
  // the test ends the cycle below.
  f.hub.call(End::ui, "nivor/update", "prepareQuietly", {}, [&ready](const ChannelReply& r) { ready = r; });
  ASSERT_TRUE(run_until([&f] { return f.installer->pending != nullptr; }));
  EXPECT_EQ(f.call("prepareQuietly"), false) << "a second preparation while one waits";
  EXPECT_FALSE(ready.has_value()) << "the first keeps waiting";

  int installs = 0;
  // The exchange empties pending before the callback runs, so a later wait for a non-null pending
  // sees only a new preparation. The install handed over counts its runs and reports success.
  std::exchange(f.installer->pending, nullptr)([&installs] { return ++installs, true; }, {});
  ASSERT_TRUE(run_until([&ready] { return ready.has_value(); }));
  EXPECT_EQ(std::get<QVariant>(*ready), true);
  EXPECT_FALSE(f.preferences.contains("NivorHideAfterUpdate"));

  EXPECT_EQ(f.call("installQuietly"), true);
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(f.preferences.value("NivorHideAfterUpdate"), true);
  EXPECT_EQ(f.call("installQuietly"), false) << "installed once";

  // A cycle that ends without an update, or with an error, answers false.
  for (const QString& error : {QString(), QString("the feed did not answer")}) {
    std::optional<ChannelReply> none;
    f.hub.call(End::ui, "nivor/update", "prepareQuietly", {}, [&none](const ChannelReply& r) { none = r; });
    ASSERT_TRUE(run_until([&f] { return f.installer->pending != nullptr; }));
    std::exchange(f.installer->pending, nullptr)(std::nullopt, error);
    ASSERT_TRUE(run_until([&none] { return none.has_value(); }));
    EXPECT_EQ(std::get<QVariant>(*none), false);
  }
  // Three preparations reached the installer by now, one that was ready and two that were not, yet
  // they share a single start.
  EXPECT_EQ(f.installer->starts, 1) << "started once";
  EXPECT_EQ(f.call("install"), true);
  EXPECT_EQ(f.installer->interactive, 1);
  EXPECT_TRUE(std::holds_alternative<NotImplemented>(*call_and_wait(f.hub, End::ui, "nivor/update", "cancel")));
}

TEST(Update, AnUpdaterThatCannotStartAnswersFalseAndTriesAgainLater) {
  UpdateFixture f;
  f.installer->starts_ok = false;
  EXPECT_EQ(f.call("install"), false);
  EXPECT_EQ(f.call("prepareQuietly"), false);
  EXPECT_EQ(f.installer->interactive, 0);
  // Both calls tried to start the updater, one attempt each, so a failed start is not remembered
  // as done.
  EXPECT_EQ(f.installer->starts, 2);
}

struct GivenFile final : UpdateSource {
  explicit GivenFile(UpdateFile f) : file(std::move(f)) {}
  void fetch(std::function<void(std::optional<UpdateFile>, const QString&)> done) override { done(file, {}); }
  UpdateFile file;
};

TEST(Update, AnUpdateFileThatFailsTheCoreCheckIsNeverInstalled) {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("app/bin");
  const QString archive = dir.filePath("update.tar.gz");
  QFile file(archive);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not what the feed signed");
  file.close();
  // The text written above is exactly 24 bytes long, so the length alone gives the check no reason
  // to refuse the file.
  const UpdateFile entry{archive, 24, QString(64, 'a'), "AAAA"};

  int replaced = 0;
  const auto install = [&](UpdateFileCheck check, const QString& folder) {
    return make_archive_installer(
        {folder, std::make_unique<GivenFile>(entry), check, {}, [&replaced](const QString&, const QString&) {
           ++replaced;
           return true;
         }});
  };
  std::optional<UpdateInstaller::Install> prepared;
  QString error;
  const auto prepare = [&](UpdateInstaller& installer) {
    // Earlier results are cleared first, so an assertion after this helper can't pass on what the
    // previous installer left behind.
    prepared.reset();
    error.clear();
    bool answered = false;
    installer.prepare([&](std::optional<UpdateInstaller::Install> i, const QString& e) {
      prepared = std::move(i);
      error = e;
      answered = true;
    });
    // The check runs off the GUI thread.
    ASSERT_TRUE(run_until([&answered] { return answered; }));
  };

  // The core's own check: this file is not the signed one.
  auto checked = install(&nivor_update_check_file, dir.filePath("app"));
  QString why;
  ASSERT_TRUE(checked->start(why)) << why.toStdString();
  prepare(*checked);
  EXPECT_FALSE(prepared.has_value());
  EXPECT_TRUE(error.startsWith("the update file failed its check")) << error.toStdString();
  EXPECT_FALSE(QFile::exists(archive)) << "a file that failed is not kept";
  EXPECT_EQ(replaced, 0);

  // Only a file the check passes is offered for installing.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // A check result of 0 means passed. This one accepts whatever it gets, so the archive, just
  // created again as an empty file, goes through.
  auto passing = install([](const char*, std::uint64_t, const char*, const char*) noexcept { return 0; },
                         dir.filePath("app"));
  prepare(*passing);
  ASSERT_TRUE(prepared.has_value());
  (*prepared)();
  EXPECT_EQ(replaced, 1);
  EXPECT_TRUE(QFile::exists(archive)) << "kept while the install may run again";
  // No other copy of the install may be alive here, since dropping this one has to be what removes
  // the archive.
  prepared.reset();
  EXPECT_FALSE(QFile::exists(archive)) << "gone with the install";

  // A package-managed install cannot be replaced from here.
  for (const QString& folder : {QString("/usr"), dir.filePath("missing"), QString()}) {
    why.clear();
    // The refusal comes from start, before any file is fetched, and must put a reason in why. That
    // text is cleared in each round so an old reason can't count.
    EXPECT_FALSE(install(&nivor_update_check_file, folder)->start(why)) << folder.toStdString();
    EXPECT_FALSE(why.isEmpty());
  }
}

}  // namespace
}  // namespace nivor::shell
