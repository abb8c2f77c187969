/*
 * Checks how the app finds its services and their keys, and runs the local services program to see
 * that both sides fit together. The first tests feed candidate files to endpoints_for and the key
 * readers, which pass over what they can't use. The last one starts the real program on a
 * temporary data folder, reads addresses and keys from its output, and starts it again to see what
 * is kept. A program must have ended before the next one uses the same folder, which
 * LocalServicesProgram sees to in its destructor.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "nivor/shell/service_endpoints.h"

namespace nivor::shell {
namespace {

TEST(ServiceEndpoints, OnlyTheLocalServicesGetTheirCa) {
  QTemporaryDir dir;
  const QString ca = dir.filePath("ca.pem");
  QFile file(ca);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Not a complete certificate: the text is handed on as it was read, without being parsed here.
  file.write("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  file.close();
  const QString local = "wss://localhost:48620/v1";

  // The service in use equals the local one, so the candidates are tried in order and the missing
  // file is skipped.
  const ServiceEndpoints found = endpoints_for(local, local, {dir.filePath("missing.pem"), ca});
  EXPECT_TRUE(found.local);
  EXPECT_TRUE(found.extra_ca_pem.startsWith("-----BEGIN CERTIFICATE-----"));

  // Without a CA file the service still counts as local; the certificate text is just empty.
  const ServiceEndpoints missing = endpoints_for(local, local, {dir.filePath("missing.pem")});
  EXPECT_TRUE(missing.local);
  EXPECT_TRUE(missing.extra_ca_pem.isEmpty());

  // The CA file exists and is offered, so it is the address that keeps it out.
  const ServiceEndpoints other = endpoints_for("wss://rendezvous.example/v1", local, {ca});
  EXPECT_FALSE(other.local);
  EXPECT_TRUE(other.extra_ca_pem.isEmpty()) << "other services are trusted through the system's store alone";
}

TEST(ServiceEndpoints, ReadsOnlyAWellFormedVerificationKey) {
  QTemporaryDir dir;
  // Returns the full path, so each file can go straight into the list of candidates.
  const auto write = [&](const QString& name, const QByteArray& content) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return dir.filePath(name);
  };
  const QByteArray key = "SYlqnHr74tLGBz8joMpQEMkGLe2c2QOfGClM8g4oqkU";
  const QString good = write("good.pub", key + "\n");
  // A good key is 43 characters of unpadded base64url. This one is a character short, the next has
  // the right length but ends in =, and the last is one byte over the size limit.
  const QString short_key = write("short.pub", key.left(42));
  const QString padded = write("padded.pub", key.left(42) + "=");
  const QString huge = write("huge.pub", QByteArray(kMaxKeyFileBytes + 1, 'A'));
  // The good file comes last, so each bad one must be passed over to reach it. The newline at its
  // end is not part of the result.
  EXPECT_EQ(read_verification_key({short_key, padded, huge, good}), QString::fromLatin1(key));
  EXPECT_TRUE(read_verification_key({short_key, padded, huge}).isEmpty());
}

TEST(ServiceEndpoints, ReadsOnlyAWellFormedUpdateKey) {
  QTemporaryDir dir;
  const auto write = [&](const QString& name, const QByteArray& content) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return dir.filePath(name);
  };
  // This form is standard base64 with padding: 44 characters, with + allowed and = at the end.
  const QByteArray key = "Jdydh3SosGRjmPYWrLZ2+0Z9ttFbKfJAbmN9Nts6Wm0=";
  const QString good = write("good.pub", key + "\n");
  // The entry key's form (base64url, unpadded) is not an update key.
  const QString url_form = write("url.pub", "SYlqnHr74tLGBz8joMpQEMkGLe2c2QOfGClM8g4oqkU");
  // Keeps the length at 44 but puts a letter where the = belongs, so checking the length alone
  // would let it through.
  const QString unpadded = write("unpadded.pub", key.left(43) + "A");
  const QString huge = write("huge.pub", QByteArray(kMaxKeyFileBytes + 1, 'A'));
  EXPECT_EQ(read_update_key({url_form, unpadded, huge, good}), QString::fromLatin1(key));
  EXPECT_TRUE(read_update_key({url_form, unpadded, huge}).isEmpty());
}

// nivor-local-services, started from outside on free ports.
struct LocalServicesProgram {
  // Port 0 lets the system choose a free port, so the addresses have to be read from the output.
  // Reading stops at the "ca" line. If the program ends or stays silent for 30 seconds first, the
  // fields not yet read stay empty and the test's checks fail.
  explicit LocalServicesProgram(const QString& dir) {
    process.start(NIVOR_LOCAL_SERVICES_PATH,
                  {"--dir", dir, "--port", "0", "--account-port", "0", "--update-port", "0"});
    process.waitForStarted(10000);
    while (process.waitForReadyRead(30000)) {
      // Output can arrive cut in the middle of a line, so whole lines are taken and the rest waits
      // for more data.
      while (process.canReadLine()) {
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        // 11 is the length of "rendezvous " with its space, so the address alone remains; the CA
        // path below skips 3 in the same way.
        if (line.startsWith("rendezvous ")) rendezvous = line.mid(11);
        if (line.startsWith("relay ")) ++relays;
        if (line.startsWith("account ")) {
          // The address is the second word and the key the fourth. value() gives an empty text
          // when a word is missing, where indexing would fail.
          const QStringList words = line.split(' ');
          account = words.value(1);
          key = words.value(3);
        }
        if (line.startsWith("ca ")) {
          ca_file = line.mid(3);
          return;
        }
      }
    }
  }
  // Asks the program to end and kills it after 10 seconds. The second wait collects a killed
  // process, so QProcess is not destroyed while it still runs.
  ~LocalServicesProgram() {
    process.terminate();
    if (!process.waitForFinished(10000)) process.kill();
    process.waitForFinished(5000);
  }
  QProcess process;
  QString rendezvous;
  int relays = 0;
  QString account;
  QString key;
  QString ca_file;
};

QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(LocalServicesProgram, ListensOnLoopbackAndKeepsItsCaInTheDataFolder) {
  QTemporaryDir dir;
  const QString data = dir.filePath("data/nivor-local-services");
  QByteArray first_ca;
  QString first_key;
  {
    // The block ends this program before the next one starts on the same folder.
    LocalServicesProgram services(data);
    ASSERT_EQ(services.ca_file, data + "/ca.pem");
    EXPECT_TRUE(services.rendezvous.startsWith("wss://localhost:")) << services.rendezvous.toStdString();
    EXPECT_TRUE(services.rendezvous.endsWith("/v1"));
    EXPECT_EQ(services.relays, 2);
    first_ca = read_all(services.ca_file);
    EXPECT_TRUE(first_ca.startsWith("-----BEGIN CERTIFICATE-----"));
    // For the folder the execute bit is checked as well, since it is what lets others enter. The
    // mask must leave 0, so a single open bit fails the check.
    EXPECT_EQ(QFileInfo(data).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    EXPECT_EQ(QFileInfo(data + "/server-key.pem").permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_TRUE(services.account.startsWith("https://localhost:")) << services.account.toStdString();
    EXPECT_EQ(QFileInfo(data + "/entry-key.pem").permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    first_key = services.key;
    EXPECT_EQ(first_key.size(), 43);
    // The key printed by the program must equal the one the app reads from the public key file;
    // the missing file is skipped on the way.
    EXPECT_EQ(read_verification_key({data + "/missing.pub", data + "/entry-key.pub"}), first_key)
        << "the app reads the key the service signs with";
  }
  {
    LocalServicesProgram again(data);
    EXPECT_EQ(read_all(again.ca_file), first_ca) << "a restart keeps the CA that clients trust";
    EXPECT_EQ(again.key, first_key) << "a restart keeps the signing key";
  }
  // ca.pem is still there, but one file of the set is gone. The program then replaces the CA too,
  // so clients have to read it again.
  QFile::remove(data + "/server.pem");
  LocalServicesProgram remade(data);
  EXPECT_NE(read_all(remade.ca_file), first_ca) << "an incomplete set is made anew";
}

}  // namespace
}  // namespace nivor::shell
