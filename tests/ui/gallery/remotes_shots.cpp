// Shots of the remote request page: waiting for a person, entering an own
// device with its last picture, and the messages of a refusal and a
// lock-out.

#include <QCoreApplication>
#include <QQuickItem>

#include "../fake_remotes.h"
#include "../fake_share_flow.h"
#include "common_texts.h"
#include "gallery.h"
#include "remote_request.h"
#include "remotes.h"

namespace nivor::ui::gallery {

namespace {

// Ends the wait for this computer's details when the scene goes, after the
// request (made before it) has gone, so no waiting coroutine is left behind.
class DetailsWait : public QObject {
 public:
  using QObject::QObject;
  ~DetailsWait() override { details.fail(ShareFailure::cancelled); }
  Settled<PeerInfo> details;
};

const QSize kRequestPage{520, 900};

// The page over a request that never gets an answer; the content holds the
// models. `message`: a text for the page's message bar, made once the
// language is in place.
void open_request(QQuickItem* content, bool own_device, std::function<QString()> message) {
  auto* remotes = new Remotes(content);
  remotes->set_picture_callbacks(
      [](const QString&) -> std::optional<QByteArray> { return testing::sample_photo(200); },
      [](const QString&, const QByteArray&, int, int) {});
  RemoteRequest::Setup setup;
  setup.joining = std::make_shared<testing::FakeJoining>(QStringLiteral("Anong P."), nullptr);
  setup.remotes = remotes;
  Settled<PeerInfo> details;
  setup.details = [details] { return testing::settled_task(details); };
  if (own_device) setup.own_device_id = QStringLiteral("device-1");
  auto* request = new RemoteRequest(std::move(setup), content);
  (new DetailsWait(content))->details = details;
  QObject* host = content->findChild<QObject*>(QStringLiteral("request-host"));
  if (host == nullptr) return;
  QMetaObject::invokeMethod(host, "open", Q_ARG(QVariant, QVariant::fromValue<QObject*>(request)),
                            Q_ARG(QVariant, message ? message() : QString()));
}

const QByteArray kRequestHost =
    "Loader { id: loader; objectName: \"request-host\"; anchors.fill: parent\n"
    "  function open(request, message) {\n"
    "    loader.setSource(\"qrc:/nivor/ui/Nivor/Ui/quick_share/RemoteRequestPage.qml\", {request: request})\n"
    "    Messages.show(message) } }";

}  // namespace

QList<Shot> remotes_shots() {
  QList<Shot> shots;
  const char* page = QT_TRANSLATE_NOOP("Gallery", "Remote request");
  shots.append({"remote-request", "waiting", page, QT_TRANSLATE_NOOP("Gallery", "Waiting for the sharer"), kRequestHost,
                kRequestPage, [](QQuickItem* content, FakeHost&) { open_request(content, false, {}); }});
  shots.append({"remote-request", "own-device", page,
                QT_TRANSLATE_NOOP("Gallery", "Entering an own device, its last picture"), kRequestHost, QSize(520, 1100),
                [](QQuickItem* content, FakeHost&) { open_request(content, true, {}); }});
  shots.append({"remote-request", "declined", page, QT_TRANSLATE_NOOP("Gallery", "Declined"), kRequestHost, kRequestPage,
                [](QQuickItem* content, FakeHost&) {
                  open_request(content, false, [] { return ui::failure_text(ShareFailure::declined); });
                }});
  shots.append({"remote-request", "locked", page, QT_TRANSLATE_NOOP("Gallery", "Locked out for 61 seconds"), kRequestHost,
                kRequestPage, [](QQuickItem* content, FakeHost&) { open_request(content, true, [] { return lockout_text(61); }); }});
  shots.append({"remote-request", "wide", page, QT_TRANSLATE_NOOP("Gallery", "Wide window"), kRequestHost, QSize(900, 760),
                [](QQuickItem* content, FakeHost&) { open_request(content, false, {}); }});
  return shots;
}

}  // namespace nivor::ui::gallery
