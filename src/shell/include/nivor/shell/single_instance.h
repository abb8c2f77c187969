#pragma once

// One running copy per user. The first copy listens on a local socket in the
// user's runtime folder; a later copy connects, learns the first one's
// process id and hands over its links and an "activate" request, then ends.
// A copy started to replace another (NIVOR_REPLACES) takes the socket over.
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

  static QString default_socket_path();

  enum class Outcome {
    first,        // this copy is the one instance now and listens
    handed_over,  // another copy runs and took the request (or was told nothing: started at login)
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
