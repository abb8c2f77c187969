/*
 * Answers the UI's account calls: opening a sign-in page in the browser, and asking the computer's
 * owner to confirm. A browser sign-in stays open in waiting_ until browser_returned brings the
 * matching link, the timer runs out or a newer sign-in replaces it. These three ways all end in
 * end_browser, so each waiting responder is answered once.
 */
#include "nivor/shell/account_channel.h"

#include <QUrlQuery>

#include "nivor/base/log.h"
#include "nivor/shell/links.h"

namespace nivor::shell {

namespace {

// No "state" at all and an empty one are told apart, because browser_returned compares only when
// the request had one.
std::optional<QString> state_of(const QUrl& url) {
  const QUrlQuery query(url);
  if (!query.hasQueryItem(QStringLiteral("state"))) return std::nullopt;
  return query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
}

}  // namespace

// The length is tested first, so an overlong text is never parsed.
bool is_app_link(const QString& text) {
  if (text.size() > kMaxLinkLength) return false;
  const QUrl url(text, QUrl::StrictMode);
  return url.isValid() && url.scheme() == QLatin1String("nivor");
}

AccountChannel::AccountChannel(std::unique_ptr<BrowserOpener> browser, std::unique_ptr<OwnerCheck> owner,
                               std::chrono::milliseconds browser_wait)
    : browser_(std::move(browser)), owner_(std::move(owner)) {
  browser_timer_.setSingleShot(true);
  browser_timer_.setInterval(browser_wait);
  // The browser never says that the user gave up: a sign-in that did not
  // come back in time counts as cancelled.
  connect(&browser_timer_, &QTimer::timeout, this, [this] { end_browser(QVariant()); });
}

AccountChannel::~AccountChannel() = default;

void AccountChannel::handle(const QString& method, const QVariant& arguments, Responder responder) {
  if (method == QLatin1String("openBrowser")) {
    open_browser(arguments, std::move(responder));
  } else if (method == QLatin1String("appleSignIn")) {
    responder.error(QStringLiteral("apple"), QStringLiteral("not available on this platform"));
  } else if (method == QLatin1String("confirmOwner")) {
    // A reason that is not a string is replaced by the app's name, not converted.
    const QVariant given = arguments.toMap().value(QStringLiteral("reason"));
    const QString reason =
        given.metaType().id() == QMetaType::QString ? given.toString() : QStringLiteral("Nivor");
    if (!owner_) {
      responder.value(false);
      return;
    }
    // Shared, because a Responder can only be moved, while the callback may have to be copied.
    auto shared = std::make_shared<Responder>(std::move(responder));
    owner_->confirm(reason, [shared](bool confirmed) { shared->value(confirmed); });
  } else {
    responder.not_implemented();
  }
}

// Answers at once only on failure. Otherwise the responder waits, and an invalid QVariant as the
// answer means cancelled.
void AccountChannel::open_browser(const QVariant& arguments, Responder responder) {
  const QVariant given = arguments.toMap().value(QStringLiteral("url"));
  const QUrl url(given.metaType().id() == QMetaType::QString ? given.toString() : QString(), QUrl::StrictMode);
  // The browser gets web pages only, never a local file or another handler;
  // plain http only from this computer (the local account service's page).
  const bool loopback = url.host() == QLatin1String("localhost") || url.host() == QLatin1String("127.0.0.1");
  const bool web = url.scheme() == QLatin1String("https") || (url.scheme() == QLatin1String("http") && loopback);
  if (!url.isValid() || !web || url.host().isEmpty() || given.toString().size() > kMaxLinkLength) {
    responder.error(QStringLiteral("bad-argument"));
    return;
  }
  // A newer sign-in replaces the waiting one; the older one's return, if it
  // ever comes, no longer answers anything.
  end_browser(QVariant());
  // waiting_ is filled only after the browser started, so a failed start leaves nothing behind for
  // the timer to end.
  if (!browser_ || !browser_->open(url)) {
    responder.error(QStringLiteral("browser"), QStringLiteral("could not start"));
    return;
  }
  waiting_.emplace(Waiting{std::move(responder), state_of(url)});
  browser_timer_.start();
}

void AccountChannel::end_browser(const QVariant& answer) {
  browser_timer_.stop();
  if (!waiting_) return;
  // The responder is taken out and waiting_ cleared before the answer goes out, so code run by the
  // answer can already begin a new sign-in.
  Responder responder = std::move(waiting_->responder);
  waiting_.reset();
  responder.value(answer);
}

// True means that the link was used up by the sign-in; after false the caller still has it to deal
// with.
bool AccountChannel::browser_returned(const QString& link) {
  if (!waiting_ || !is_app_link(link)) return false;
  const QUrl url(link, QUrl::StrictMode);
  // If the page was opened with state=a1, a return with state=b2 or with none is dropped, and the
  // sign-in goes on waiting.
  if (waiting_->state && state_of(url) != waiting_->state) {
    log::info("Nivor: dropped a sign-in return of an earlier request");
    return false;
  }
  end_browser(url.toString(QUrl::FullyEncoded));
  return true;
}

}  // namespace nivor::shell
