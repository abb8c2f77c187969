/*
 * Gives tests control over what the network answers and when a waiting coroutine goes on. The
 * server collects bytes per socket until a request is whole, records it, then asks the handler and
 * after it the route table. The sign-in device, clock and unattended store keep their data in a
 * State held by shared_ptr, so a test can hand the double away and still script and inspect it.
 * FakeRetryClock and FakeWatch park coroutine handles and resume them inside the call to release,
 * push, fail or close.
 */
#pragma once

// A scripted account service over plain HTTP on loopback: each request is
// recorded and answered from a route table (or a handler), or held without
// an answer. Also doubles of the sign-in device, the retry clock, the
// own-devices watch and the entry-without-approval store.

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "account/account_session.h"
#include "account/my_devices.h"
#include "account/unattended.h"

namespace nivor::ui::testing {

class FakeAccountService : public QObject {
 public:
  struct Request {
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
  };
  struct Response {
    int status = 200;
    QByteArray body;
    // Written as it stands instead of a whole answer; the connection then
    // stays open without more.
    std::optional<QByteArray> raw;
    bool hold = false;  // no answer at all
  };
  using Handler = std::function<std::optional<Response>(const Request&)>;

  FakeAccountService() {
    // Port 0 lets the system pick a free port, which base() reads back, so tests can run side by
    // side.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      // One signal may stand for several waiting connections, hence the loop. Taking over the
      // parent keeps each socket, and so its key in buffers_, in place until the fake itself goes.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
      }
    });
  }

  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

  // "POST /v1/auth/refresh" → answer.
  void route(const QByteArray& method_path, Response response) { routes_.insert(method_path, std::move(response)); }
  // Routing the same method and path again replaces the earlier answer, so a test can change it
  // midway.
  void route(const QByteArray& method_path, int status, const QByteArray& body = {}) {
    route(method_path, Response{status, body, std::nullopt, false});
  }
  // Requests are recorded before an answer is chosen, so held and unrouted ones count too. The
  // path must match as sent, query included.
  int count(const QByteArray& method_path) const {
    int n = 0;
    for (const Request& r : requests) n += (r.method + ' ' + r.path) == method_path;
    return n;
  }
  std::optional<Request> last(const QByteArray& method_path) const {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if ((it->method + ' ' + it->path) == method_path) return *it;
    }
    return std::nullopt;
  }

  QList<Request> requests;
  Handler handler;  // asked first; none: the route table

 private:
  // Runs for each arriving piece and returns until the request is whole. With the blank line found
  // at 40 and a content length of 12 it waits for 56 bytes: 40, the 4 of the separator, and the
  // body.
  void read(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    Request request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      // Cuts at the first colon only, so a value such as a host with its port stays whole.
      if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < end + 4 + length) return;
    request.body = buffer.mid(end + 4, length);
    // Emptied so that a further request on a connection left open starts afresh. The reference
    // into buffers_ is not used past this line, as a handler may let new sockets in and move the
    // entries.
    buffer.clear();
    requests.push_back(request);
    // A handler that returns nothing passes the request on to the table.
    std::optional<Response> response = handler ? handler(request) : std::nullopt;
    if (!response) {
      response = routes_.value(request.method + ' ' + request.path,
                               Response{404, R"({"code":"not_found"})", std::nullopt, false});
    }
    if (response->hold) return;
    if (response->raw) {
      socket->write(*response->raw);
      return;
    }
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(response->status) + " X\r\n";
    if (!response->body.isEmpty()) answer += "Content-Type: application/json\r\n";
    answer += "Content-Length: " + QByteArray::number(response->body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(answer + response->body);
    // Closes once the written bytes are out, as the header announced.
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  QHash<QTcpSocket*, QByteArray> buffers_;
  QHash<QByteArray, Response> routes_;
};

// The code of the AccountError that `call` fails with.
inline QString failure_of(std::function<void()> call) {
  // Exceptions of other types pass through to the test, while a call that does not fail yields a
  // marker text.
  try {
    call();
  } catch (const AccountError& error) {
    return error.code();
  }
  return QStringLiteral("(no failure)");
}

// A token pair the service hands out: expiring `in` from now.
inline QByteArray token_answer(const QString& access, const QString& refresh, std::chrono::seconds in,
                               bool created = false) {
  // The four texts go into one arg() call, so a percent sign in a token is not taken for a later
  // placeholder. A negative duration gives a token that has already expired.
  return QStringLiteral(R"({"access_token":"%1","access_expires_at":"%2","refresh_token":"%3","account_created":%4})")
      .arg(access, format_instant(now_instant() + in), refresh, created ? QStringLiteral("true") : QStringLiteral("false"))
      .toUtf8();
}

// The browser of a test: what it came back to, by the authorize address.
class FakeBrowser : public BrowserSession {
 public:
  explicit FakeBrowser(std::function<QCoro::Task<std::optional<QUrl>>(QUrl)> back, int* closed)
      : back_(std::move(back)), closed_(closed) {}
  QCoro::Task<std::optional<QUrl>> open(QUrl address) override { return back_(std::move(address)); }
  // Just counted: an open() still waiting ends when its script does. The counter belongs to
  // someone else and must outlive the browser.
  void close() override { ++*closed_; }

 private:
  std::function<QCoro::Task<std::optional<QUrl>>(QUrl)> back_;
  int* closed_;
};

// The secret store in memory, keys counted, the browser scripted.
class FakeSignInDevice : public SignInDevice {
 public:
  struct State {
    std::optional<QString> secret;
    bool refuse_writes = false;
    int keys_made = 0;
    bool key_fails = false;
    int browsers_closed = 0;
    std::function<QCoro::Task<std::optional<QUrl>>(QUrl)> browser;
  };
  explicit FakeSignInDevice(std::shared_ptr<State> state) : state_(std::move(state)) {}

  QCoro::Task<std::optional<QString>> readSecret() override { co_return std::optional<QString>(state_->secret); }
  QCoro::Task<bool> writeSecret(QString text) override {
    // A refused write leaves the earlier secret in place.
    if (state_->refuse_writes) co_return false;
    state_->secret = text;
    co_return true;
  }
  QCoro::Task<void> deleteSecret() override {
    state_->secret.reset();
    co_return;
  }
  account::DeviceDetails details() override {
    return {QStringLiteral("0011223344556677"), QStringLiteral("linux"), QStringLiteral("1.0.0"),
            QStringLiteral("Asia/Bangkok")};
  }
  QCoro::Task<DeviceKeyPair> newDeviceKey() override {
    if (state_->key_fails) throw std::runtime_error("no key");
    // Counted before use, so the first pair is 32 times 'b' and 32 times 'B', the second 'c' and
    // 'C'; the difference lets a test tell which key was used.
    const int n = ++state_->keys_made;
    co_return DeviceKeyPair{QByteArray(32, char('a' + n)), QByteArray(32, char('A' + n))};
  }
  std::unique_ptr<BrowserSession> browserSession() override {
    return std::make_unique<FakeBrowser>(state_->browser, &state_->browsers_closed);
  }

 private:
  std::shared_ptr<State> state_;
};

// Waits that end when the test says so; every asked delay is recorded.
class FakeRetryClock : public RetryClock {
 public:
  struct State {
    std::vector<std::chrono::seconds> asked;
    std::deque<std::coroutine_handle<>> waiting;
    // Resumes the oldest wait; false when none waits.
    bool release() {
      if (waiting.empty()) return false;
      std::coroutine_handle<> h = waiting.front();
      // Removed before the resume, because the resumed code runs inside this call and may wait
      // again, adding to the same queue.
      waiting.pop_front();
      h.resume();
      return true;
    }
  };
  explicit FakeRetryClock(std::shared_ptr<State> state) : state_(std::move(state)) {}
  QCoro::Task<void> wait(std::chrono::seconds delay) override {
    // Recorded before suspending, so the delay is visible as soon as the wait begins; even a zero
    // delay waits for release().
    state_->asked.push_back(delay);
    Awaiter waiting{state_.get()};
    co_await waiting;
  }

 private:
  struct Awaiter {
    State* state;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { state->waiting.push_back(h); }
    void await_resume() const noexcept {}
  };
  std::shared_ptr<State> state_;
};

// A watch whose events the test pushes; `fail` ends it with a failure.
class FakeWatch : public OwnDeviceWatch {
 public:
  void push(OwnDeviceEvent event) {
    // Queued before the wake, which resumes a waiting next() at once and has it look at events_.
    events_.push_back(std::move(event));
    wake();
  }
  void fail(ShareFailure failure) {
    // Stays set, so every later next() throws it once the queue is empty.
    failure_ = failure;
    wake();
  }
  QCoro::Task<OwnDeviceEvent> next() override {
    while (events_.empty() && !failure_) {
      Awaiter waiting{this};
      co_await waiting;
    }
    // Queued events go first: after a push and then a fail, one next() returns the event and the
    // following one throws.
    if (!events_.empty()) {
      OwnDeviceEvent event = events_.front();
      events_.pop_front();
      co_return event;
    }
    throw *failure_;
  }
  QCoro::Task<void> decline(QString askId) override {
    declined.push_back(askId);
    co_return;
  }
  QCoro::Task<void> close() override {
    closed = true;
    // Ends a next() that is still waiting, which would otherwise stay suspended.
    fail(ShareFailure::cancelled);
    co_return;
  }

  QStringList declined;
  bool closed = false;

 private:
  struct Awaiter {
    FakeWatch* watch;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { watch->waiting_ = h; }
    void await_resume() const noexcept {}
  };
  void wake() {
    // The slot is emptied before the resume, since the resumed reader may call next() again and
    // store a new handle. There is one slot, so only one next() may wait at a time.
    if (std::coroutine_handle<> h = std::exchange(waiting_, nullptr)) h.resume();
  }
  std::deque<OwnDeviceEvent> events_;
  std::optional<ShareFailure> failure_;
  std::coroutine_handle<> waiting_;
};

// The core's verifier and the executable's switches, in memory.
class FakeUnattendedStore : public UnattendedStore {
 public:
  struct State {
    UnattendedState state = UnattendedState::off;
    std::optional<UnattendedSetFailure> refuse;
    int clears = 0;
    QList<bool> keep_running;
    QString password;
    MacPermissions permissions{.screen_recording = true, .control = true};
    int permission_reads = 0;
    QList<ReadinessCheck> readiness;
    int readiness_reads = 0;
    // What opens on this desktop; what was asked to open.
    QList<ReadinessItem> openable;
    QList<ReadinessItem> opened;
  };
  explicit FakeUnattendedStore(std::shared_ptr<State> state) : state_(std::move(state)) {}
  bool available() override { return true; }
  QCoro::Task<UnattendedState> state() override { co_return state_->state; }
  QCoro::Task<void> set(QString password, QStringList) override {
    // A scripted refusal comes before any change, so password and state stay as they were. The
    // length rule of passwordProblem is not applied here.
    if (state_->refuse) throw *state_->refuse;
    state_->password = password;
    state_->state = UnattendedState::on;
    co_return;
  }
  QCoro::Task<void> clear() override {
    ++state_->clears;
    state_->password.clear();
    state_->state = UnattendedState::off;
    co_return;
  }
  // Stands in for the core's rules: only the length.
  std::optional<UnattendedSetFailure> passwordProblem(const QString& password, const QStringList&) override {
    // Eleven characters are refused and twelve pass.
    if (password.size() < 12) return UnattendedSetFailure::too_short;
    return std::nullopt;
  }
  QCoro::Task<QList<ReadinessCheck>> readiness() override {
    ++state_->readiness_reads;
    QList<ReadinessCheck> copy = state_->readiness;  // co_return moves from what it is given
    co_return copy;
  }
  QCoro::Task<bool> openReadiness(ReadinessItem item) override {
    // The request is recorded even when the item does not open.
    state_->opened.push_back(item);
    co_return state_->openable.contains(item);
  }
  QCoro::Task<MacPermissions> permissions() override {
    ++state_->permission_reads;
    MacPermissions copy = state_->permissions;
    co_return copy;
  }
  void openPermissionSettings(MacPermission) override {}
  QCoro::Task<void> keepRunning(bool on) override {
    state_->keep_running.push_back(on);
    co_return;
  }
  QCoro::Task<OwnerCheck> confirmOwner(QString) override { co_return OwnerCheck::passed; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace nivor::ui::testing
