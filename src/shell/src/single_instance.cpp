#include "nivor/shell/single_instance.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

#include "nivor/base/log.h"

namespace nivor::shell {

namespace {

constexpr char kGreeting[] = "nivor-instance ";
constexpr char kAcknowledgement[] = "ok\n";
constexpr qint64 kMaxGreetingBytes = 64;

// Reads one line of at most `limit` bytes before `deadline`; none on a
// time-out, an error or a longer line.
std::optional<QByteArray> read_line(QLocalSocket& socket, qint64 limit, const QDeadlineTimer& deadline) {
  QByteArray line;
  while (true) {
    while (socket.bytesAvailable() > 0) {
      char c = 0;
      if (!socket.getChar(&c)) return std::nullopt;
      if (c == '\n') return line;
      if (line.size() >= limit) return std::nullopt;
      line.append(c);
    }
    if (deadline.hasExpired() || socket.state() != QLocalSocket::ConnectedState) return std::nullopt;
    socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
  }
}

QByteArray encode(const HandOver& request) {
  QJsonObject object{{QStringLiteral("activate"), request.activate},
                     {QStringLiteral("links"), QJsonArray::fromStringList(request.links)}};
  return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<HandOver> decode(const QByteArray& line) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(line, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  HandOver request;
  request.activate = object.value(QStringLiteral("activate")).toBool(false);
  const QJsonArray links = object.value(QStringLiteral("links")).toArray();
  for (const auto& link : links) {
    if (request.links.size() >= kMaxHandOverLinks) break;
    if (link.isString()) request.links.push_back(link.toString());
  }
  return request;
}

}  // namespace

std::optional<qint64> replaced_copy(const QByteArray& value) {
  bool ok = false;
  const int pid = value.trimmed() == value ? value.toInt(&ok, 10) : 0;
  if (!ok) return std::nullopt;
  return pid;
}

SingleInstance::SingleInstance(QString socket_path, QObject* parent)
    : QObject(parent), path_(std::move(socket_path)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  server_.setMaxPendingConnections(8);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

QString SingleInstance::default_socket_path() {
  // The runtime folder: $XDG_RUNTIME_DIR, private to the user.
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return runtime.isEmpty() ? QString() : QDir(runtime).filePath(QStringLiteral("nivor-instance"));
}

namespace {

std::optional<quint64> socket_inode(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return static_cast<quint64>(st.st_ino);
}

}  // namespace

bool SingleInstance::listen() {
  QLocalServer::removeServer(path_);
  if (!server_.listen(path_)) {
    log::error(("Nivor: listening on the instance socket failed: " + server_.errorString()).toStdString());
    return false;
  }
  inode_ = socket_inode(path_).value_or(0);
  return true;
}

void SingleInstance::release() {
  if (!server_.isListening()) return;
  const std::optional<quint64> now = socket_inode(path_);
  if (now && *now != inode_) {
    // QLocalServer removes its path when it closes: keep the newer copy's
    // socket out of the way meanwhile.
    const QString aside = path_ + QStringLiteral(".") + QString::number(QCoreApplication::applicationPid());
    if (QFile::rename(path_, aside)) {
      server_.close();
      QFile::rename(aside, path_);
      return;
    }
  }
  server_.close();
}

SingleInstance::~SingleInstance() { release(); }

SingleInstance::Outcome SingleInstance::claim(std::optional<qint64> replaces, bool started_at_login,
                                              const HandOver& request) {
  if (path_.isEmpty()) return Outcome::failed;
  QLockFile lock(path_ + QStringLiteral(".lock"));
  if (!lock.tryLock(static_cast<int>(kInstanceLockWait.count()))) {
    log::error("Nivor: the instance lock was not free in time");
    return Outcome::failed;
  }
  const QDeadlineTimer deadline(kHandOverWait);
  QLocalSocket socket;
  socket.connectToServer(path_);
  if (!socket.waitForConnected(static_cast<int>(kHandOverWait.count()))) {
    // Nobody listens: a stale socket at most.
    return listen() ? Outcome::first : Outcome::failed;
  }
  const std::optional<QByteArray> greeting = read_line(socket, kMaxGreetingBytes, deadline);
  if (!greeting || !greeting->startsWith(kGreeting)) {
    // Something answers that is not a running copy: take the name over.
    socket.abort();
    return listen() ? Outcome::first : Outcome::failed;
  }
  bool ok = false;
  const qint64 other = greeting->mid(static_cast<qsizetype>(sizeof(kGreeting) - 1)).toLongLong(&ok);
  if (ok && replaces && *replaces == other) {
    // That copy is quitting in favour of this one.
    socket.abort();
    return listen() ? Outcome::first : Outcome::failed;
  }
  if (started_at_login) return Outcome::handed_over;
  socket.write(encode(request));
  socket.flush();
  const std::optional<QByteArray> answer = read_line(socket, 8, deadline);
  if (!answer) log::warning("Nivor: the running copy did not acknowledge in time");
  return Outcome::handed_over;
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    socket->setReadBufferSize(kMaxHandOverBytes);
    socket->write(kGreeting + QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    // A copy that says nothing in time is cut off.
    QTimer::singleShot(kHandOverWait, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->bytesAvailable() > kMaxHandOverBytes && !socket->canReadLine()) {
        socket->abort();
        return;
      }
      if (!socket->canReadLine()) return;
      const std::optional<HandOver> request = decode(socket->readLine(kMaxHandOverBytes));
      socket->write(kAcknowledgement);
      socket->disconnectFromServer();
      if (request) emit handed_over(*request);
    });
  }
}

}  // namespace nivor::shell
