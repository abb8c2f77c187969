/*
 * Checks the small helper services one by one: which addresses count as web addresses, how the
 * browser is started, what the notification query and the keyboard signal give, and that a failing
 * note does no harm. Tasks run to their end through wait_for, which spins the event loop inside
 * the test body. The browser tests name their own opener program, so no real browser starts.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "fake_services_core.h"
#include "fakes.h"
#include "task_wait.h"
#include "small_services.h"

namespace nivor::ui {
namespace {

using testing::FakeChannels;
using testing::FakeServicesCore;
using testing::wait_for;

TEST(IsWebAddress, AllowsHttpsAndHttpToThisComputerOnly) {
  struct Case {
    const char* address;
    bool web;
  };
  const Case cases[] = {
      {"https://nivor.app/account", true},
      {"HTTPS://Nivor.App/", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://localhost/callback?code=1", true},
      {"http://nivor.app/", false},
      {"http://127.0.0.2/", false},
      {"http://localhost.example.com/", false},
      {"http://localhost@example.com/", false},
      {"file:///etc/passwd", false},
      {"https:///no-host", false},
      {"https:no-host", false},
      {"ftp://nivor.app/", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"nivor.app", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isWebAddress(QString::fromUtf8(c.address)), c.web) << c.address;
}

TEST(OpenInSystemBrowser, RunsTheOpenerForWebAddressesOnly) {
  const QString missing = QStringLiteral("nivor-test-no-such-opener");
  // Not a web address: ignored, the opener is never started.
  auto ignored = wait_for(openInSystemBrowser(QStringLiteral("file:///etc/passwd"), missing));
  // Success with an opener that does not exist shows that no start was attempted; the same opener
  // fails for the web address below.
  EXPECT_TRUE(ignored);
  auto failed = wait_for(openInSystemBrowser(QStringLiteral("https://nivor.app/"), missing));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().startsWith(QStringLiteral("starting the browser failed with "))) << failed.error().toStdString();
  auto opened = wait_for(openInSystemBrowser(QStringLiteral("https://nivor.app/"), QStringLiteral("true")));
  EXPECT_TRUE(opened);
}

TEST(OpenInSystemBrowser, GivesTheAddressAsItsOneArgument) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString opener = dir.filePath(QStringLiteral("opener"));
  const QString seen = dir.filePath(QStringLiteral("seen"));
  QFile script(opener);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '%1'\n").arg(seen).toUtf8());
  // Closed before it is run: the buffered text must reach the file, and Linux refuses to execute a
  // file still open for writing.
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  // A shell would cut this at ; and & and run $(id), so its unchanged arrival shows that none
  // reads it.
  const QString address = QStringLiteral("http://127.0.0.1:8080/x;$(id)?a=1&b=2#f");
  ASSERT_TRUE(wait_for(openInSystemBrowser(address, opener)));
  QFile out(seen);
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(out.readAll()).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << lines.join(u'|').toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("1"));
  EXPECT_EQ(lines[1], QStringLiteral("http://127.0.0.1:8080/x;$(id)?a=1&b=2#f"));
}

TEST(SmallServices, NotificationStateIsUnknown) {
  EXPECT_EQ(wait_for(ChannelSystemSettings::notifications()), std::nullopt);
}

TEST(SmallServices, KeyboardLanguageChangesAreSignalled) {
  // Declared before the language built on it, so it is destroyed after it.
  FakeChannels channels;
  DeviceLanguage language(channels);
  int changes = 0;
  QObject::connect(&language, &DeviceLanguage::changed, [&] { ++changes; });
  const QString keyboard = QStringLiteral("nivor/keyboard");
  for (const char* method : {"languageChanged", "somethingElse", "languageChanged"}) {
    const auto reply = channels.from_host(keyboard, QString::fromLatin1(method));
    ASSERT_TRUE(reply);
    // Null here would mean an error or a not-implemented reply; the unknown method also gets a
    // plain, empty value.
    const QVariant* value = std::get_if<QVariant>(&*reply);
    ASSERT_NE(value, nullptr) << method;
    EXPECT_FALSE(value->isValid()) << method;
  }
  EXPECT_EQ(changes, 2);
}

TEST(SmallServices, AskNoteSwallowsFailures) {
  FakeServicesCore core;
  askNote(core, QStringLiteral("\town-ask: asked"));
  EXPECT_EQ(core.notes, QStringList{QStringLiteral("\town-ask: asked")});
  core.notes_fail = true;
  EXPECT_NO_THROW(askNote(core, QStringLiteral("lost")));
}

}  // namespace
}  // namespace nivor::ui
