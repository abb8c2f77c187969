/*
 * Finds newer versions in a JSON feed and drives their installation. The model learns the
 * installation way, then checks the feed at once and on a timer; each document read is validated
 * into an offer, compared with the running version and announced through changed(). Installing
 * goes through the device, which turns each step into a yes-or-no call on the executable's
 * channel. The work runs in coroutines whose tasks are dropped by their starters, so the model
 * looks whether it still exists after each wait before touching its members.
 */
#include "updates.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>

#include <algorithm>
#include <array>
#include <coroutine>
#include <memory>

#include "channel_call.h"
#include "extra_trust.h"

namespace nivor::ui {

QString update_failure_text(UpdateFailure failure) {
  switch (failure) {
    case UpdateFailure::notStarted: return QStringLiteral("UpdateFailure.notStarted");
  }
  return QStringLiteral("UpdateFailure.unknown");
}

// ---- the feed's format ---------------------------------------------------------

namespace {

// Gives null for a missing key and for a value that is no object, so lookups need no type check
// first. The pointer leads into `object` and is valid only as long as that is.
const FeedJson* member(const FeedJson& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<QString> text_member(const FeedJson& object, const char* key) {
  const FeedJson* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return QString::fromStdString(value->get_ref<const std::string&>());
}

// The integer of a piece of a version: decimal digits only.
std::optional<std::uint64_t> version_piece(QStringView piece) {
  // Eighteen digits reach at most 999,999,999,999,999,999, which fits in 64 bits, so the sum below
  // cannot overflow.
  if (piece.isEmpty() || piece.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (QChar c : piece) {
    if (c < u'0' || c > u'9') return std::nullopt;
    // For "27" the value goes 0, 2, then 2 * 10 + 7 = 27.
    value = value * 10 + static_cast<std::uint64_t>(c.unicode() - u'0');
  }
  return value;
}

// Reads "1.4.2+7" as {1, 4, 2}. "1.4" has too few pieces, and "1.4.2-beta" fails because its last
// piece is not all digits.
std::optional<std::array<std::uint64_t, 3>> read_version(const QString& text) {
  const qsizetype plus = text.indexOf(u'+');
  const QStringView core = plus < 0 ? QStringView(text) : QStringView(text).left(plus);
  // Empty pieces are kept by split, so "1..2" still yields three and is refused by version_piece()
  // for the empty one.
  const QList<QStringView> pieces = core.split(u'.');
  if (pieces.size() != 3) return std::nullopt;
  std::array<std::uint64_t, 3> numbers{};
  for (int i = 0; i < 3; ++i) {
    const auto piece = version_piece(pieces[i]);
    if (!piece) return std::nullopt;
    numbers[static_cast<std::size_t>(i)] = *piece;
  }
  return numbers;
}

}  // namespace

// All or nothing: one missing or mistyped member voids the whole entry. The version is only
// required to be text here; isNewerVersion() deals with an unreadable one.
std::optional<UpdateOffer> UpdateOffer::fromFeed(const FeedJson& document) {
  const FeedJson* files = member(document, "files");
  if (files == nullptr || !files->is_object()) return std::nullopt;
  const FeedJson* entry = member(*files, kFeedPlatform);
  if (entry == nullptr || !entry->is_object()) return std::nullopt;
  const auto version = text_member(*entry, "version");
  const auto url_text = text_member(*entry, "url");
  const auto sha256 = text_member(*entry, "sha256");
  const auto ed25519 = text_member(*entry, "ed25519");
  const FeedJson* bytes = member(*entry, "bytes");
  // A size is a whole, non-negative number: 1024.0 or -1 is no size.
  const bool size = bytes != nullptr && bytes->is_number_integer() &&
                    (bytes->is_number_unsigned() || bytes->get<std::int64_t>() >= 0);
  if (!version || !url_text || !sha256 || !ed25519 || !size) return std::nullopt;
  // Strict mode makes a malformed address invalid instead of repairing it.
  const QUrl url(*url_text, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
    return std::nullopt;
  }
  return UpdateOffer{*version, url, bytes->get<std::uint64_t>(), *sha256, *ed25519};
}

// Compares numbers from left to right, and the first difference decides: 1.10.0 against 1.9.5 ties
// on 1, then 10 > 9 makes it newer, where a text comparison would say the opposite. Versions
// differing only after the "+" count as equal.
bool isNewerVersion(const QString& candidate, const QString& current) {
  const auto a = read_version(candidate);
  const auto b = read_version(current);
  if (!a || !b) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if ((*a)[i] != (*b)[i]) return (*a)[i] > (*b)[i];
  }
  return false;
}

// ---- reading the feed over HTTPS ------------------------------------------------

namespace {

// The status and body mean something only when `failed` is false. A 404 is an answer, not a
// failure.
struct FeedAnswer {
  bool failed = false;
  int status = 0;
  QByteArray body;
};

// Reads one reply within the whole-request bound and the size limit, and
// resumes the waiting coroutine from the event loop.
class FeedAwaiter {
 public:
  // The reply is borrowed: the coroutine that awaits this must keep it alive until it is resumed.
  FeedAwaiter(QNetworkReply* reply, std::chrono::milliseconds bound)
      : reply_(reply), bound_(bound), state_(std::make_shared<State>()) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    state_->waiting = waiting;
    auto state = state_;
    QPointer<QNetworkReply> reply(reply_);
    // Weak: the timer inside the state holds this.
    auto end = [weak = std::weak_ptr<State>(state_), reply](FeedAnswer answer) {
      const std::shared_ptr<State> state = weak.lock();
      // The time-out, the size limit and the finished signal may each try to end the wait; the
      // first one wins and later ones return here.
      if (!state || state->answer) return;
      state->answer = std::move(answer);
      state->timer.stop();
      // Its finished signal comes back here and finds the answer taken.
      if (reply && !reply->isFinished()) reply->abort();
      // Queued because the resumed coroutine destroys the reply, which must not happen inside one
      // of the reply's own signals. The strong `state` keeps the answer until that event runs.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [state] {
            // Taking the handle out leaves null behind, so the coroutine cannot be resumed twice.
            if (std::coroutine_handle<> h = std::exchange(state->waiting, nullptr)) h.resume();
          },
          Qt::QueuedConnection);
    };
    state->timer.setSingleShot(true);
    QObject::connect(&state->timer, &QTimer::timeout, [end] { end({true, 0, {}}); });
    QObject::connect(reply_, &QNetworkReply::readyRead, [state, reply, end] {
      if (!reply || state->answer) return;
      // Asks for one byte beyond the limit, which is enough to notice a body that is too large.
      // With 262000 bytes held, up to 262144 + 1 - 262000 = 145 more are read, and a total of
      // 262145 ends the wait.
      state->body += reply->read(kMaxFeedBytes + 1 - state->body.size());
      if (state->body.size() > kMaxFeedBytes) end({true, 0, {}});
    });
    QObject::connect(reply_, &QNetworkReply::finished, [state, reply, end] {
      if (!reply || state->answer) return;
      // Fetches what arrived since the last readyRead, under the same limit.
      state->body += reply->read(kMaxFeedBytes + 1 - state->body.size());
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      const QNetworkReply::NetworkError error = reply->error();
      // Transfer errors (connection, TLS, time-out, garbled answer); the
      // others stand for HTTP statuses, which are answers.
      const bool transfer = (error > 0 && error < 200) || error == QNetworkReply::ProtocolFailure ||
                            error == QNetworkReply::ProtocolUnknownError;
      // Without a status attribute no HTTP answer came at all. A 404 sets error 203, which lies
      // outside the transfer range, and so passes on as an answer.
      if (transfer || !status.isValid() || state->body.size() > kMaxFeedBytes) {
        end({true, 0, {}});
        return;
      }
      end({false, status.toInt(), state->body});
    });
    state->timer.start(bound_);
  }
  // The coroutine is resumed only by `end`, which stores the answer first, so there is one to
  // take.
  FeedAnswer await_resume() { return std::move(*state_->answer); }

 private:
  struct State {
    std::coroutine_handle<> waiting;
    std::optional<FeedAnswer> answer;
    QByteArray body;
    QTimer timer;
  };
  QNetworkReply* reply_;
  std::chrono::milliseconds bound_;
  std::shared_ptr<State> state_;
};

}  // namespace

HttpUpdateFeed::HttpUpdateFeed(QUrl url, QByteArray extra_ca_pem, std::chrono::milliseconds bound)
    : url_(std::move(url)), tls_(trust_with(extra_ca_pem)), bound_(bound) {}

QCoro::Task<std::optional<FeedJson>> HttpUpdateFeed::read() {
  // A client of its own, gone with this request whatever its end.
  const std::unique_ptr<QNetworkAccessManager> http = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request(url_);
  request.setRawHeader("accept", "application/json");
  // Redirects are not followed: a 301 comes back as its status and is handled like any other
  // answer that is not 200.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // With the default bound this is 30000 + 1000 = 31000 ms.
  request.setTransferTimeout(static_cast<int>(bound_.count()) + 1000);  // ours ends it first
  if (tls_) request.setSslConfiguration(*tls_);
  // Declared after the manager so that it is destroyed first. The manager is the reply's parent
  // and would otherwise delete it before this pointer does.
  const std::unique_ptr<QNetworkReply> reply(http->get(request));
  FeedAwaiter waiting(reply.get(), bound_);
  const FeedAnswer answer = co_await waiting;
  if (answer.failed) throw UpdateFeedError("the update feed could not be read");
  // No document differs from an exception in Updates::check(): it withdraws the held offer, while
  // an exception leaves the offer in place.
  if (answer.status != 200) co_return std::nullopt;
  // A NUL byte is never JSON and would end the parser's input early.
  if (answer.body.contains('\0')) throw UpdateFeedError("the update feed is no JSON");
  // The parser checks UTF-8 inside strings; outside them only ASCII is JSON.
  FeedJson json = FeedJson::parse(answer.body.constBegin(), answer.body.constEnd(), nullptr, false);
  // Exceptions are turned off in the parse call, so bad input shows up as a discarded value.
  if (json.is_discarded()) throw UpdateFeedError("the update feed is no JSON");
  co_return json;
}

// ---- the executable's update channel ----------------------------------------------

QCoro::Task<std::optional<FeedJson>> SystemUpdateDevice::readFeed() { return feed_.read(); }

QCoro::Task<UpdateWay> SystemUpdateDevice::way() { co_return UpdateWay::updater; }

// Sends the method name with no arguments and reduces the reply to a bool; an error or any other
// kind of reply becomes false.
QCoro::Task<bool> SystemUpdateDevice::ask(QString method) {
  ChannelCallAwaiter call(channels_, kUpdateChannel, method, {});
  const ChannelReply reply = co_await call;
  if (const QVariant* value = std::get_if<QVariant>(&reply)) co_return value->toBool();
  if (const ChannelError* error = std::get_if<ChannelError>(&reply)) {
    qDebug().noquote() << "update channel" << method << "failed:" << error->code << error->message;
  }
  co_return false;
}

// The offer and the progress callback are unused, as the channel call carries neither. With this
// device the model's progress therefore stays at 0 until the installation ends.
QCoro::Task<std::optional<UpdateFailure>> SystemUpdateDevice::install(UpdateWay way, UpdateOffer,
                                                                      std::function<void(double)>) {
  if (way != UpdateWay::updater) co_return UpdateFailure::notStarted;
  QCoro::Task<bool> asking = ask(QStringLiteral("install"));
  const bool started = co_await asking;
  co_return started ? std::nullopt : std::optional(UpdateFailure::notStarted);
}

// A successful preparation hands the way and the offer back to the caller, who passes them on to
// installFromAfar().
QCoro::Task<PrepareResult> SystemUpdateDevice::prepareFromAfar(UpdateWay way, UpdateOffer offer) {
  if (way != UpdateWay::updater) co_return PrepareResult{std::nullopt, UpdateFailure::notStarted};
  QCoro::Task<bool> asking = ask(QStringLiteral("prepareQuietly"));
  if (!co_await asking) co_return PrepareResult{std::nullopt, UpdateFailure::notStarted};
  co_return PrepareResult{PreparedUpdate{way, std::move(offer)}, std::nullopt};
}

QCoro::Task<std::optional<UpdateFailure>> SystemUpdateDevice::installFromAfar(PreparedUpdate prepared) {
  if (prepared.way != UpdateWay::updater) co_return UpdateFailure::notStarted;
  QCoro::Task<bool> asking = ask(QStringLiteral("installQuietly"));
  const bool started = co_await asking;
  co_return started ? std::nullopt : std::optional(UpdateFailure::notStarted);
}

// ---- the model ---------------------------------------------------------------------

Updates::Updates(QString app_version, UpdateDevice& device, QObject* parent, std::chrono::milliseconds interval)
    : UpdatesBase(parent), app_version_(std::move(app_version)), device_(device) {
  // The timer is only set up here. Until starting() has learned the way, way_ is none and check()
  // does nothing.
  timer_.setInterval(interval);
  connect(&timer_, &QTimer::timeout, this, [this] { check_in_background(); });
}

void Updates::start() {
  auto task = starting();
  (void)task;
}

QCoro::Task<void> Updates::starting() {
  try {
    QPointer<Updates> alive(this);
    QCoro::Task<UpdateWay> asking = device_.way();
    const UpdateWay way = co_await asking;
    if (!alive || way == UpdateWay::none) co_return;
    // Must be set before the first check, which returns at once while the way is none.
    way_ = way;
    timer_.start();
    // The timer first fires after a full interval, six hours by default, so the first check is
    // made by hand.
    check_in_background();
  } catch (const std::exception& error) {
    qDebug().noquote() << "starting updates failed:" << error.what();
  }
}

void Updates::check_in_background() {
  // The model is passed as a parameter so that it lives in the coroutine frame; a capture would be
  // lost with the temporary lambda.
  auto task = [](Updates* self) -> QCoro::Task<void> {
    try {
      QCoro::Task<void> checking = self->check();
      co_await checking;
    } catch (const std::exception& error) {
      qDebug().noquote() << "update check failed:" << error.what();
    }
  }(this);
  (void)task;
}

QCoro::Task<void> Updates::check() {
  if (progress_ || checking_ || way_ == UpdateWay::none) co_return;
  // Set before the first suspension, so a timer tick during a slow request finds it and leaves.
  checking_ = true;
  QPointer<Updates> alive(this);
  std::optional<FeedJson> document;
  // Tells a failed request from an answer without a document, since `document` is empty in both
  // cases.
  bool read = false;
  try {
    QCoro::Task<std::optional<FeedJson>> reading = device_.readFeed();
    document = co_await reading;
    read = true;
  } catch (...) {
    // An unreachable or garbled feed drops this check; the offer stays.
  }
  if (!alive) co_return;
  checking_ = false;
  if (!read) co_return;
  const std::optional<UpdateOffer> found = document ? UpdateOffer::fromFeed(*document) : std::nullopt;
  const bool newer = found && isNewerVersion(found->version, app_version_);
  // The same version again changes nothing, so a banner the user closed stays closed. Running
  // 1.4.0 with 1.5.0 closed, a feed still at 1.5.0 ends here, while 1.6.0 replaces the offer and
  // shows the banner again.
  if (newer && offer_ && found->version == offer_->version) co_return;
  if (!newer && !offer_) co_return;
  // A feed that no longer has a readable, newer entry clears the held offer.
  offer_ = newer ? found : std::nullopt;
  closed_ = false;
  installed_ = false;
  failure_.reset();
  emit changed();
}

void Updates::install() {
  auto task = [](Updates* self) -> QCoro::Task<void> {
    try {
      QCoro::Task<void> installing = self->installing_task();
      co_await installing;
    } catch (const std::exception& error) {
      qDebug().noquote() << "update install failed:" << error.what();
    }
  }(this);
  (void)task;
}

QCoro::Task<void> Updates::installing_task() {
  if (!offer_ || progress_) co_return;
  // An engaged progress_ is also the mark of a running installation: it keeps out a second one,
  // new checks and prepareFromAfar().
  progress_ = 0.0;
  failure_.reset();
  emit changed();
  QPointer<Updates> alive(this);
  std::optional<UpdateFailure> failure;
  try {
    QCoro::Task<std::optional<UpdateFailure>> installing =
        device_.install(way_, *offer_, [this, alive](double value) {
          // A report that comes after the installation ended finds progress_ empty and must not
          // engage it again.
          if (!alive || !progress_) return;
          progress_ = std::clamp(value, 0.0, 1.0);
          emit changed();
        });
    failure = co_await installing;
  } catch (const std::exception& error) {
    qDebug().noquote() << "update install failed:" << error.what();
    // An exception from the device is shown as an ordinary failure, so progress_ is still cleared
    // below and the user can try again.
    failure = UpdateFailure::notStarted;
  }
  if (!alive) co_return;
  progress_.reset();
  failure_ = failure;
  installed_ = !failure;
  emit changed();
}

// Hides the banner and keeps the offer, which can still be installed from afar.
void Updates::close() {
  closed_ = true;
  emit changed();
}

QCoro::Task<PrepareResult> Updates::prepareFromAfar(QString version) {
  // The offer may have changed between the remote order and this call, so the version is compared
  // again, and a local installation takes precedence.
  if (!offer_ || offer_->version != version || progress_) {
    co_return PrepareResult{std::nullopt, UpdateFailure::notStarted};
  }
  QCoro::Task<PrepareResult> preparing = device_.prepareFromAfar(way_, *offer_);
  co_return co_await preparing;
}

bool Updates::installsFromAfar() const { return offer_ && device_.installsFromAfar(way_); }

}  // namespace nivor::ui
