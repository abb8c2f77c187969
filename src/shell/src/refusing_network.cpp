/*
 * Supplies a network access manager that answers each request with an error instead of opening a
 * connection. The factory creates the manager, whose createRequest returns a reply that is already
 * finished and holds no data.
 */
#include "nivor/shell/refusing_network.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace nivor::shell {

namespace {

// A reply that fails at once with "access denied" and carries no data.
class RefusedReply final : public QNetworkReply {
 public:
  RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request, QObject* parent)
      : QNetworkReply(parent) {
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    setOpenMode(QIODevice::ReadOnly);
    setError(ContentAccessDenied, QStringLiteral("network access is refused"));
    setFinished(true);
    // The signals wait for the event loop because the caller has no reply to connect to until the
    // constructor returns. With this as context, a reply deleted before then emits nothing.
    QTimer::singleShot(0, this, [this] {
      emit errorOccurred(ContentAccessDenied);
      emit finished();
    });
  }
  void abort() override {}
  qint64 bytesAvailable() const override { return 0; }
  bool isSequential() const override { return true; }

 protected:
  // -1 tells QIODevice that there is nothing to read, in line with bytesAvailable.
  qint64 readData(char*, qint64) override { return -1; }
};

class RefusingManager final : public QNetworkAccessManager {
 public:
  using QNetworkAccessManager::QNetworkAccessManager;

 protected:
  QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice*) override {
    return new RefusedReply(operation, request, this);
  }
};

}  // namespace

QNetworkAccessManager* RefusingNetworkFactory::create(QObject* parent) { return new RefusingManager(parent); }

}  // namespace nivor::shell
