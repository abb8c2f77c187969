#include "nivor/shell/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLockFile>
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

std::optional<QString> private_runtime_folder(const QString& xdg_runtime_dir, const QString& temp) {
  QString folder = xdg_runtime_dir;
  if (folder.isEmpty()) {
    // Not Qt's shared-looking default: a name another user may have taken
    // first is refused below, never used.
    folder = QDir(temp).filePath(QStringLiteral("nivor-") + QString::number(::geteuid()));
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
      log::error("Nivor: making the runtime folder failed with " + std::string(std::strerror(errno)));
      return std::nullopt;
    }
  }
  struct stat st {};
  if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) {
    log::error("Nivor: the runtime folder cannot be read: " + std::string(std::strerror(errno)));
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    log::error("Nivor: the runtime folder " + folder.toStdString() +
               " is not a folder of this user's alone; not using it");
    return std::nullopt;
  }
  return folder;
}

QString SingleInstance::default_socket_path() {
  const std::optional<QString> runtime =
      private_runtime_folder(QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")), QDir::tempPath());
  return runtime ? QDir(*runtime).filePath(QStringLiteral("nivor-instance")) : QString();
}

namespace {

// Who holds the socket's name: nobody (no file, or nobody listens on it),
// a live listener (its connection, and the process id it listened as), or
// something this copy cannot use.
struct Probe {
  enum class Owner { none, live, unusable } owner = Owner::unusable;
  int fd = -1;  // connected, when live and the listener's queue had room
  std::optional<qint64> pid;
};

Probe probe(const QString& path) {
  Probe result;
  const QByteArray name = QFile::encodeName(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return result;
  std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return result;
  // Never waits: a listener that does not run still has the kernel queue
  // the connection (or refuse it with EAGAIN when its queue is full).
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == ENOENT || error == ECONNREFUSED) result.owner = Probe::Owner::none;
    if (error == EAGAIN) result.owner = Probe::Owner::live;
    return result;
  }
  result.owner = Probe::Owner::live;
  result.fd = fd;
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.pid > 0) {
    result.pid = credentials.pid;
  }
  return result;
}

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
  const Probe found = probe(path_);
  switch (found.owner) {
    case Probe::Owner::none:
      // No copy runs: a stale socket at most.
      return listen() ? Outcome::first : Outcome::failed;
    case Probe::Owner::unusable:
      log::error("Nivor: the instance socket cannot be reached");
      return Outcome::failed;
    case Probe::Owner::live:
      break;
  }
  if (found.pid && replaces && *replaces == *found.pid) {
    // That copy is quitting in favour of this one.
    ::close(found.fd);
    return listen() ? Outcome::first : Outcome::failed;
  }
  if (started_at_login) {
    if (found.fd >= 0) ::close(found.fd);
    return Outcome::handed_over;
  }
  QLocalSocket socket;
  if (found.fd < 0 || !socket.setSocketDescriptor(found.fd, QLocalSocket::ConnectedState)) {
    if (found.fd >= 0) ::close(found.fd);
    log::warning("Nivor: another copy runs but takes no connection; not starting a second one");
    return Outcome::unanswered;
  }
  // Sent at once: the connection keeps it for a running copy that is busy
  // now and reads it later, after this copy has ended.
  socket.write(encode(request));
  socket.flush();
  const std::optional<QByteArray> greeting = read_line(socket, kMaxGreetingBytes, deadline);
  const std::optional<QByteArray> answer =
      greeting && greeting->startsWith(kGreeting) ? read_line(socket, 8, deadline) : std::nullopt;
  if (!answer) {
    // Busy or stopped, it still holds the name: never a second copy.
    socket.abort();
    log::warning("Nivor: another copy runs but did not answer in time; not starting a second one");
    return Outcome::unanswered;
  }
  return Outcome::handed_over;
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    socket->setReadBufferSize(kMaxHandOverBytes);
    socket->write(kGreeting + QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    // A copy that says nothing in time is cut off.
    QTimer::singleShot(kHandOverWait, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto take = [this, socket] {
      if (socket->bytesAvailable() > kMaxHandOverBytes && !socket->canReadLine()) {
        socket->abort();
        return;
      }
      if (!socket->canReadLine()) return;
      const std::optional<HandOver> request = decode(socket->readLine(kMaxHandOverBytes));
      socket->write(kAcknowledgement);
      socket->disconnectFromServer();
      if (request) emit handed_over(*request);
    };
    connect(socket, &QLocalSocket::readyRead, this, take);
    // The request may have come while this copy was busy.
    take();
  }
}

}  // namespace nivor::shell
