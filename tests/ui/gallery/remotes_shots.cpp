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

const QSize kPage{520, 900};

// The page over a request that never gets an answer; the content holds the
// models. `message`: a text for the page's message bar, made once the
// language is in place.
void open(QQuickItem* content, bool own_device, std::function<QString()> message) {
  auto* remotes = new Remotes(content);
  remotes->set_picture_callbacks(
      [](const QString&) -> std::optional<QByteArray> { return testing::sample_photo(200); },
      [](const QString&, const QByteArray&, int, int) {});
  RemoteRequest::Setup setup;
  setup.joining = std::make_shared<testing::FakeJoining>(QStringLiteral("Anong P."), nullptr);
  setup.remotes = remotes;
  setup.details = [] { return testing::settled_task(Settled<PeerInfo>()); };
  if (own_device) setup.own_device_id = QStringLiteral("device-1");
  auto* request = new RemoteRequest(std::move(setup), content);
  QObject* host = content->findChild<QObject*>(QStringLiteral("request-host"));
  if (host == nullptr) return;
  QMetaObject::invokeMethod(host, "open", Q_ARG(QVariant, QVariant::fromValue<QObject*>(request)),
                            Q_ARG(QVariant, message ? message() : QString()));
}

const QByteArray kHost =
    "Loader { id: loader; objectName: \"request-host\"; anchors.fill: parent\n"
    "  function open(request, message) {\n"
    "    loader.setSource(\"qrc:/nivor/ui/Nivor/Ui/quick_share/RemoteRequestPage.qml\", {request: request})\n"
    "    if (message !== \"\") loader.item.messageBar.show(message) } }";

}  // namespace

QList<Shot> remotes_shots() {
  QList<Shot> shots;
  const char* page = QT_TRANSLATE_NOOP("Gallery", "Remote request");
  shots.append({"remote-request", "waiting", page, QT_TRANSLATE_NOOP("Gallery", "Waiting for the sharer"), kHost,
                kPage, [](QQuickItem* content, FakeHost&) { open(content, false, {}); }});
  shots.append({"remote-request", "own-device", page,
                QT_TRANSLATE_NOOP("Gallery", "Entering an own device, its last picture"), kHost, QSize(520, 1100),
                [](QQuickItem* content, FakeHost&) { open(content, true, {}); }});
  shots.append({"remote-request", "declined", page, QT_TRANSLATE_NOOP("Gallery", "Declined"), kHost, kPage,
                [](QQuickItem* content, FakeHost&) {
                  open(content, false, [] { return quick_share::failure_text(ShareFailure::declined); });
                }});
  shots.append({"remote-request", "locked", page, QT_TRANSLATE_NOOP("Gallery", "Locked out for 61 seconds"), kHost,
                kPage, [](QQuickItem* content, FakeHost&) { open(content, true, [] { return lockout_text(61); }); }});
  shots.append({"remote-request", "wide", page, QT_TRANSLATE_NOOP("Gallery", "Wide window"), kHost, QSize(900, 760),
                [](QQuickItem* content, FakeHost&) { open(content, false, {}); }});
  return shots;
}

}  // namespace nivor::ui::gallery
