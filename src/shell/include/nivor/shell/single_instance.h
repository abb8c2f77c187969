#pragma once

// One running copy per user. The first copy listens on a local socket in the
// user's runtime folder; a later copy connects, learns the first one's
// process id and hands over its links and an "activate" request, then ends.
// A copy started to replace another (NIVOR_REPLACES) takes the socket over.
// Only a socket nobody listens on any more is ever taken over: a running
// copy too busy to answer in time still keeps its place, and the later copy
// ends after the wait; its request stays in the connection for the running
// copy to read when it can.
//
// The check and the listen happen under a lock file, so two copies started
// together cannot both become the first. GUI thread only.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace nivor::shell {

// How long a later copy waits for the first one's greeting and for its
// acknowledgement, in all.
inline constexpr std::chrono::milliseconds kHandOverWait{2000};
// How long the check waits for the lock file of a copy starting at the same
// moment.
inline constexpr std::chrono::milliseconds kInstanceLockWait{5000};
// A request larger than this is dropped (links are short).
inline constexpr qint64 kMaxHandOverBytes = 64 * 1024;
inline constexpr int kMaxHandOverLinks = 16;

struct HandOver {
  bool activate = true;
  QStringList links;
};

// The folder for this user's sockets: `xdg_runtime_dir` when it is set,
// else "nivor-<uid>" in `temp` (made with mode 0700 when missing). None,
// with the reason logged, when the folder is not a real folder of this user
// that nobody else may use.
std::optional<QString> private_runtime_folder(const QString& xdg_runtime_dir, const QString& temp);

// NIVOR_REPLACES as a process id: a 32-bit decimal with an optional sign,
// else none.
std::optional<qint64> replaced_copy(const QByteArray& value);

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // `socket_path`: absolute path of the socket (see default_socket_path).
  explicit SingleInstance(QString socket_path, QObject* parent = nullptr);
  // Stops listening; the socket is removed only while it is still this
  // copy's (a replacement may have taken the name over).
  ~SingleInstance() override;

  // In $XDG_RUNTIME_DIR, else in a folder of this user's own in the
  // temporary folder; empty when that folder is not private to this user
  // (another owner, a link, or open to others).
  static QString default_socket_path();

  enum class Outcome {
    first,        // this copy is the one instance now and listens
    handed_over,  // another copy runs and took the request (or was told nothing: started at login)
    unanswered,   // another copy runs but did not take the request in time
    failed,       // neither: the runtime folder is unusable
  };
  // Runs the check. A copy started at login that finds another one ends
  // without telling it anything.
  Outcome claim(std::optional<qint64> replaces, bool started_at_login, const HandOver& request);

  // Before a relaunch: stop listening, so the new copy finds no other one.
  void release();
  // After a relaunch that did not start: listen again.
  bool reclaim() { return listen(); }

 signals:
  // Another copy handed this request over.
  void handed_over(const HandOver& request);

 private:
  bool listen();
  void accept();

  QString path_;
  QLocalServer server_;
  // The socket file this copy made (its inode), to tell it from a later one.
  quint64 inode_ = 0;
};

}  // namespace nivor::shell
