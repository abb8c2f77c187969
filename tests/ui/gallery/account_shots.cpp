// Shots of the sign-in, account, own-devices, entry-without-approval,
// authenticator and history screens, over a scripted account service.

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>

#include "../fake_account_service.h"
#include "../fake_asker.h"
#include "../fakes.h"
#include "../task_wait.h"
#include "account/account_model.h"
#include "account/unattended_setup_model.h"
#include "account/account_session.h"
#include "foundation/messages.h"
#include "foundation/native_pictures.h"
#include "account/my_devices.h"
#include "account/self_details.h"
#include "account/unattended.h"
#include "gallery.h"

namespace nivor::ui::gallery {

namespace {

using namespace std::chrono_literals;

// Without a watch the task fails with no_path, which is what shots that never call notice() get.
// The throw is stored in the task, so it meets MyDevices where the task is awaited.
QCoro::Task<OwnDeviceWatchPtr> watch_or_none(std::shared_ptr<testing::FakeWatch> watch) {
  if (!watch) throw ShareFailure::no_path;
  co_return watch;
}

// A profile photo: a warm disc on a soft ground, as a JPEG.
QByteArray sample_photo() {
  QImage image(128, 128, QImage::Format_RGB32);
  image.fill(QColor(236, 214, 190));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(196, 110, 70));
  painter.setPen(Qt::NoPen);
  // The head: centre (64, 52) and radius 26, so it spans 26 to 78 from the top.
  painter.drawEllipse(QPointF(64, 52), 26, 26);
  // The shoulders: the ellipse is centred on the lower edge, so only its upper half, from 88 down
  // to 128, falls inside the picture.
  painter.drawEllipse(QPointF(64, 128), 50, 40);
  // The painter must let go of the image before it is saved.
  painter.end();
  QByteArray jpeg;
  QBuffer out(&jpeg);
  out.open(QIODevice::WriteOnly);
  image.save(&out, "JPEG", 85);
  return jpeg;
}

QCoro::Task<std::optional<QByteArray>> refuse_as_too_large() {
  throw PhotoTooLarge();
  // Never reached, but needed: the co_return is what makes this function a coroutine. Without it
  // the exception would leave the call itself instead of travelling in the task to the code that
  // awaits the picked photo.
  co_return std::nullopt;
}

// The account models over a scripted service; lives as long as the shot.
class World : public QObject {
 public:
  explicit World(QObject* parent) : QObject(parent) {
    // These are the answers a shot gets unless it sets its own. They are in place before any model
    // exists, and a shot changes one by routing the same method and path again before its page is
    // made.
    service.route("PUT /v1/me/devices/this", 204);
    service.route("GET /v1/auth/methods", 200, R"({"methods":["phone","email","line","google"]})");
    service.route("GET /v1/me", 200, R"({"account_id":"a1","display_name":"Anong P.","is_staff":true,
      "show_photo":true,"has_photo":false,"identities":[{"method":"email","label":"anong@example.com"},
      {"method":"phone","label":"+1 555 0142"},{"method":"line","label":""}]})");
    // The four devices differ on purpose: this device itself, one with a device key and a password
    // for entry, one with a key but no such entry, and one with neither. The ids "mac" and "win"
    // are used again by notice() and by the dialog shots, so keep them in step.
    service.route("GET /v1/me/devices", 200, R"({"devices":[
      {"device_id":"here","name":"Office desk","platform":"linux","last_active_at":"2026-12-15T09:30:00Z","this_device":true,"unattended":"password"},
      {"device_id":"mac","name":"Studio Mac","platform":"macos","last_active_at":"2026-12-17T08:10:00Z","device_key":"AAEC","unattended":"password"},
      {"device_id":"phone","name":"Anong's phone","platform":"ios","last_active_at":"2026-12-16T22:00:00Z","device_key":"AAEC"},
      {"device_id":"win","name":"Living-room PC","platform":"windows","last_active_at":"2026-11-30T12:00:00Z"}]})");
    service.route("GET /v1/me/unattended-totp", 200, R"({"enrolled":false})");
    service.route("POST /v1/me/unattended-totp", 200,
                  R"({"secret":"JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP","url":"otpauth://totp/Nivor:anong%40example.com?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=Nivor"})");
    // One entry of each sort the history has to draw: an ended visit with its end time, a wrong
    // password from a device without a name, and locked codes that were already disowned.
    service.route("GET /v1/me/unattended-entries", 200, R"({"entries":[
      {"id":"e1","at":"2026-12-15T09:30:00Z","from_name":"Studio Mac","to_name":"Office desk","outcome":"ended","ended_at":"2026-12-15T09:42:10Z"},
      {"id":"e2","at":"2026-12-14T18:02:00Z","from_name":"","to_name":"Office desk","outcome":"wrong_password"},
      {"id":"e3","at":"2026-12-13T07:45:00Z","from_name":"Living-room PC","to_name":"Studio Mac","outcome":"totp_locked","not_me_at":"2026-12-13T08:00:00Z"}]})");
    // The first lambda reads `watch` when MyDevices asks for one, not now. That is why notice()
    // can put a watch in place after construction. It captures this, so MyDevices must not outlive
    // World.
    devices = std::make_unique<MyDevices>(
        session, [this](QString) -> QCoro::Task<OwnDeviceWatchPtr> { return watch_or_none(watch); },
        [] { return QStringLiteral("Office desk"); }, snapshots, std::make_unique<testing::FakeRetryClock>(retry),
        [](const QString&) {});
    // As the app's root does.
    QObject::connect(devices.get(), &MyDevices::message, &Messages::instance(), &Messages::show);
    // The store object is handed over, but its state stays shared through `store`, so a shot can
    // still change what the model will read.
    unattended = std::make_unique<Unattended>(session, std::make_unique<testing::FakeUnattendedStore>(store), preferences);
  }
  // The order matters: requests end first, then the models go while the session they were built on
  // is alive, and the watch fails last, once nothing is left to react to it.
  ~World() override {
    // A request the service holds ends here, while the client still exists.
    for (QNetworkReply* reply : http.findChildren<QNetworkReply*>()) reply->abort();
    // Aborted requests still have to be handled by the code that waits for them; this gives that
    // code up to three seconds before its objects go.
    testing::wait_until([this] { return api.inFlight() == 0; }, 3000);
    // The pick is set through a free function and not on World, so one left by a shot would carry
    // over into the next.
    setPhotoPick({});
    unattended.reset();
    devices.reset();
    // The watch loop ends now, not on a later turn of the event loop.
    if (watch) watch->fail(ShareFailure::cancelled);
  }

  // Opens the own-devices watch and lets it report one entry notice.
  void notice(OwnNotice kind) {
    // Must come before start(), because the lambda given to MyDevices refuses with no_path as long
    // as `watch` is null.
    watch = std::make_shared<testing::FakeWatch>();
    devices->start();
    (void)testing::run_until_done(devices->refresh());
    // "e7" is also the id in the path that the "disowned" shot routes, and "mac" and "win" are
    // devices the constructor's list knows. A change here has to be made there too.
    watch->push(OwnDeviceNoticed{QStringLiteral("e7"), kind, QStringLiteral("mac"), QStringLiteral("win")});
    // Returns only when the model holds the notice, so a page made afterwards has its banner from
    // the start.
    testing::wait_until([this] { return devices->notice().has_value(); }, 3000);
  }

  // The stored session is written first, then loaded as it would be at start-up. Its expiry lies
  // an hour ahead, so the token counts as fresh; no route for renewing it is scripted here.
  void sign_in() {
    device->secret = QStringLiteral(
                         R"({"access_token":"tok","access_expires_at":"%1","refresh_token":"r","device_key":{"private":"cA==","public":"cQ=="}})")
                         .arg(format_instant(now_instant() + 3600s));
    (void)testing::run_until_done(session.load());
  }
  // Gives the screen its models and lets its first requests finish.
  void show(QQuickItem* content) {
    // The name is the objectName that scene() writes into each page's wrapper.
    QObject* scene = content->findChild<QObject*>(QStringLiteral("scene"));
    if (scene == nullptr) return;
    // The value is wrapped as a plain QObject pointer because the property in the wrapper is
    // declared as QtObject.
    scene->setProperty("session", QVariant::fromValue<QObject*>(&session));
    scene->setProperty("myDevices", QVariant::fromValue<QObject*>(devices.get()));
    scene->setProperty("unattended", QVariant::fromValue<QObject*>(unattended.get()));
    // Must be the last property set: it activates the Loader, which creates the page. Earlier, the
    // page's bindings would be evaluated against models that are still null.
    scene->setProperty("ready", true);
    settle();
  }
  // The predicate that is never true makes a plain pause of 150 ms. The first pause gives the page
  // time to send its requests, as the count in flight is also zero before any has begun. Then the
  // requests get up to 3000 ms, and the last pause lets their results reach the screen. A call
  // thus takes at least 300 ms and at most about 3300 ms.
  void settle() {
    testing::wait_until([this] { return false; }, 150);
    testing::wait_until([this] { return api.inFlight() == 0; }, 3000);
    testing::wait_until([this] { return false; }, 150);
  }

  // The order of the members is part of the design: later ones are built from earlier ones
  // (service and http, then api, then session), and C++ destroys them in reverse, so each outlives
  // what uses it.
  QTemporaryDir folder;
  QNetworkAccessManager http;
  testing::FakeAccountService service;
  HttpAccountApi api{http, service.base()};
  // World keeps this state while the device object itself belongs to the session; writing here is
  // how sign_in() changes what the device has stored.
  std::shared_ptr<testing::FakeSignInDevice::State> device = std::make_shared<testing::FakeSignInDevice::State>();
  AccountSession session{api, std::make_unique<testing::FakeSignInDevice>(device)};
  std::shared_ptr<testing::FakeRetryClock::State> retry = std::make_shared<testing::FakeRetryClock::State>();
  // Kept below the temporary folder, so snapshots vanish with the shot and none is seen by the
  // next.
  FileSnapshotStore snapshots{folder.filePath(QStringLiteral("snapshots"))};
  std::shared_ptr<testing::FakeUnattendedStore::State> store = std::make_shared<testing::FakeUnattendedStore::State>();
  testing::FakePreferences preferences;
  // Null until notice() is called.
  std::shared_ptr<testing::FakeWatch> watch;
  std::unique_ptr<MyDevices> devices;
  std::unique_ptr<Unattended> unattended;
};

// `page` gets `scene.session`, `scene.myDevices` and `scene.unattended`;
// it is made once they are set. Messages show in the gallery's bar.
QByteArray scene(const QByteArray& page) {
  // The page text is pasted into a Component, which takes exactly one root object, so `page` must
  // be a single QML object. Inside it, the id `scene` reaches the models.
  return "Item {\n objectName: \"scene\"\n id: scene\n anchors.fill: parent\n property QtObject session\n"
         " property QtObject myDevices\n property QtObject unattended\n property bool ready\n"
         " Loader { anchors.fill: parent; clip: true; active: scene.ready; sourceComponent: first }\n"
         " Component { id: first\n" +
         page +
         "\n }\n}\n";
}

// `then` runs twice. The first time its content is null and no page exists: that is the moment to
// script the service, the store or a notice. The second time the page is up and its first requests
// have had their time: that is the moment to type and click.
Shot shot(const char* screen, const char* state, const char* screen_title, const char* state_title,
          const QByteArray& page, QSize size, std::function<void(World&, QQuickItem*)> then = {},
          bool signed_in = true) {
  // The titles are passed on as they are. QT_TRANSLATE_NOOP at the callers only marks them for the
  // translation tools, so the translating is left to whoever shows them.
  return Shot{QString::fromLatin1(screen), QString::fromLatin1(state), screen_title, state_title, scene(page), size,
              [then, signed_in](QQuickItem* content, FakeHost&) {
                // Owned by the page's content item, so World and all its models go when that item
                // is deleted.
                auto* world = new World(content);
                // Comes before the first `then`, so a shot that starts a model or raises a notice
                // there already has its session loaded.
                if (signed_in) world->sign_in();
                if (then) then(*world, nullptr);
                world->show(content);
                if (then) then(*world, content);
                // Lets what the second `then` set off, such as a request or an opening dialog,
                // come to rest before the shot is taken.
                world->settle();
              }};
}

const QSize kNarrow{520, 1000};
const QSize kWide{1000, 760};

// The search starts at the window's root item and not at `content`, because Qt Quick popups live
// in the window's overlay, outside the page. Null content gives null, so callers may use this in
// the first run of `then` without a check.
QQuickItem* find(QQuickItem* content, const char* name) {
  return content ? testing::find_item(content->window()->contentItem(), QString::fromLatin1(name)) : nullptr;
}

// A missing item is passed over in silence, so a renamed objectName shows up only as a shot in the
// wrong state. Invoking "clicked" emits the button's signal directly; no mouse event is involved,
// and whether the button is enabled is not looked at.
void call(QQuickItem* content, const char* item, const char* method) {
  if (QQuickItem* found = find(content, item)) QMetaObject::invokeMethod(found, method);
}

// Not ready for control: the X display lacks XTEST.
void without_xtest(World& world) {
  // The whole struct is replaced, so fields not named here go back to their defaults and no screen
  // problem is left over.
  world.store->permissions = {.screen_recording = true, .control = false, .control_problem = QStringLiteral("noXtest")};
}

// A Wayland session: neither capture nor control.
void in_wayland(World& world) {
  world.store->permissions = {.screen_recording = false,
                              .control = false,
                              .screen_problem = QStringLiteral("wayland"),
                              .control_problem = QStringLiteral("wayland")};
}

}  // namespace

QList<Shot> account_shots() {
  // The type has to be known to QML before the page that contains "FakeAsker {}" is compiled.
  testing::FakeAsker::register_type();
  const QByteArray sign_in = "SignInScreen { session: scene.session }";
  const QByteArray account = "AccountScreen { session: scene.session; myDevices: scene.myDevices; "
                             "unattended: scene.unattended }";
  // Opens the account screen at a given section, which is pasted between quotes and so must not
  // contain any itself.
  const auto account_on = [](const char* section) {
    return QByteArray("AccountScreen { session: scene.session; myDevices: scene.myDevices; "
                      "unattended: scene.unattended; section: \"") +
           section + "\" }";
  };
  // In the functions below, a null `content` marks the first run, before the page exists. Some
  // return early in that run and others do all their work in it.
  return {
      shot("sign-in", "all-ways", QT_TRANSLATE_NOOP("Gallery", "Sign in"),
           QT_TRANSLATE_NOOP("Gallery", "Every way in, after a signed-out session"), sign_in, kNarrow,
           [](World& world, QQuickItem* content) {
             // Done before the page is made, so the sign-in screen finds the reason for the lost
             // session already there.
             if (!content) world.session.forget(QStringLiteral("signed_in_elsewhere"));
           },
           false),
      shot("sign-in", "email-only", QT_TRANSLATE_NOOP("Gallery", "Sign in"),
           QT_TRANSLATE_NOOP("Gallery", "Email only, with a refused address"), sign_in, kNarrow,
           [](World& world, QQuickItem* content) {
             if (!content) {
               // Takes the place of the four ways in from the constructor, so the screen has a
               // single field for an address.
               world.service.route("GET /v1/auth/methods", 200, R"({"methods":["email"]})");
               world.service.route("POST /v1/auth/otp/request", 400, R"({"code":"bad_destination"})");
               return;
             }
             // The refusal on view comes from the scripted 400, not from this text, which only has
             // to get as far as being sent.
             if (QQuickItem* field = find(content, "sign-in-destination")) field->setProperty("text", QStringLiteral("anong@example"));
             call(content, "sign-in-send-code", "clicked");
           },
           false),
      shot("sign-in", "unavailable", QT_TRANSLATE_NOOP("Gallery", "Sign in"),
           QT_TRANSLATE_NOOP("Gallery", "No way in offered"), sign_in, kNarrow,
           [](World& world, QQuickItem* content) {
             if (!content) world.service.route("GET /v1/auth/methods", 200, R"({"methods":[]})");
           },
           false),
      shot("sign-in", "loading", QT_TRANSLATE_NOOP("Gallery", "Sign in"),
           QT_TRANSLATE_NOOP("Gallery", "While the ways in load"), sign_in, kNarrow,
           [](World& world, QQuickItem* content) {
             // A held request gets no answer, which keeps the screen in its loading state.
             // settle() therefore goes on after its time limit, and ~World aborts the request.
             if (!content) world.service.route("GET /v1/auth/methods", {.hold = true});
           },
           false),
      shot("sign-in", "one-way", QT_TRANSLATE_NOOP("Gallery", "Sign in"),
           QT_TRANSLATE_NOOP("Gallery", "One way in only"), sign_in, kNarrow,
           [](World& world, QQuickItem* content) {
             if (!content) world.service.route("GET /v1/auth/methods", 200, R"({"methods":["google"]})");
           },
           false),
      shot("sign-in", "phone-hint", QT_TRANSLATE_NOOP("Gallery", "Sign in"),
           QT_TRANSLATE_NOOP("Gallery", "A mobile number the service refused"), sign_in, kNarrow,
           [](World& world, QQuickItem* content) {
             if (!content) {
               // The ways in stay as the constructor set them, phone among them; only the request
               // for a code is refused.
               world.service.route("POST /v1/auth/otp/request", 400, R"({"code":"bad_destination"})");
               return;
             }
             if (QQuickItem* field = find(content, "sign-in-destination")) field->setProperty("text", QStringLiteral("12 34"));
             call(content, "sign-in-send-code", "clicked");
           },
           false),
      shot("heard-from", "question", QT_TRANSLATE_NOOP("Gallery", "Heard-from question"),
           QT_TRANSLATE_NOOP("Gallery", "Asked once after an account is made"),
           "Item { anchors.fill: parent\n HeardFromDialog { id: question }\n Component.onCompleted: question.open() }",
           {520, 760}),
      shot("sign-in-code", "countdown", QT_TRANSLATE_NOOP("Gallery", "Sign-in code"),
           QT_TRANSLATE_NOOP("Gallery", "Waiting before a new code"),
           "SignInCodeScreen { session: scene.session; channel: \"phone\"; "
           "destination: \"+1 555 0142\"; otpId: \"o1\"; resendAfterMs: Date.now() + 65000 }",
           kNarrow, {}, false),
      shot("sign-in-code", "resend", QT_TRANSLATE_NOOP("Gallery", "Sign-in code"),
           QT_TRANSLATE_NOOP("Gallery", "A new code may be sent; a wrong code"),
           "SignInCodeScreen { session: scene.session; channel: \"email\"; "
           "destination: \"anong@example.com\"; otpId: \"o1\"; resendAfterMs: 0 }",
           kNarrow,
           [](World& world, QQuickItem* content) {
             if (!content) {
               // Routed in the first run, so the refusal is ready when the second run sends its
               // code.
               world.service.route("POST /v1/auth/otp/verify", 400, R"({"code":"wrong_code"})");
               return;
             }
             call(content, "sign-in-verify", "clicked");
             if (QQuickItem* top = find(content, "sign-in-code-screen")) {
               // The code goes straight to the screen's model instead of through the input field.
               // The argument type has to be QString to match the model's method, since
               // invokeMethod finds methods by their signature.
               QObject* model = qvariant_cast<QObject*>(top->property("model"));
               QMetaObject::invokeMethod(model, "verify", Q_ARG(QString, QStringLiteral("123456")));
             }
           },
           false),
      shot("account", "wide-profile", QT_TRANSLATE_NOOP("Gallery", "Account"),
           QT_TRANSLATE_NOOP("Gallery", "Wide: the profile"), account, kWide),
      shot("account", "narrow-list", QT_TRANSLATE_NOOP("Gallery", "Account"),
           QT_TRANSLATE_NOOP("Gallery", "Narrow: the section list"), account, kNarrow),
      shot("account", "profile-failed", QT_TRANSLATE_NOOP("Gallery", "Account"),
           QT_TRANSLATE_NOOP("Gallery", "The account could not be read"), account, kWide,
           [](World& world, QQuickItem* content) {
             // Only the account itself fails to load; the device list and the other routes keep
             // their answers.
             if (!content) world.service.route("GET /v1/me", 503, R"({"code":"unavailable"})");
           }),
      shot("account", "delete-dialog", QT_TRANSLATE_NOOP("Gallery", "Account"),
           QT_TRANSLATE_NOOP("Gallery", "Deleting asks first"), account, kWide,
           [](World&, QQuickItem* content) {
             // The screen's own function is called, so the question opens without a search for the
             // button that leads to it.
             if (content) call(content, "account-screen", "confirmDelete");
           }),
      shot("account", "photo-set", QT_TRANSLATE_NOOP("Gallery", "Account"),
           QT_TRANSLATE_NOOP("Gallery", "A profile photo is kept"), account, kWide,
           [](World& world, QQuickItem* content) {
             if (content) return;
             // Photo and account go together: has_photo is true here, and the route below supplies
             // the picture.
             world.service.route("GET /v1/me", 200, R"({"account_id":"a1","display_name":"Anong P.","is_staff":false,
               "show_photo":false,"has_photo":true,"identities":[{"method":"email","label":"anong@example.com"}]})");
             // Base64 text has no quotes or backslashes, so it can be placed in the JSON string
             // without escaping.
             world.service.route("GET /v1/me/photo", 200,
                                 QByteArray(R"({"photo":")") + sample_photo().toBase64() + QByteArray(R"("})"));
           }),
      shot("account", "photo-too-large", QT_TRANSLATE_NOOP("Gallery", "Account"),
           QT_TRANSLATE_NOOP("Gallery", "A picked photo file that is too large"), account, kWide,
           [](World&, QQuickItem* content) {
             if (!content) return;
             // Set before the click, so the button gets this failing task instead of a real file
             // choice. ~World clears it again.
             setPhotoPick([] { return refuse_as_too_large(); });
             call(content, "account-pick-photo", "clicked");
           }),
      shot("account", "wide-devices", QT_TRANSLATE_NOOP("Gallery", "Account"),
           QT_TRANSLATE_NOOP("Gallery", "Wide: own devices"), account_on("devices"), kWide),
      shot("my-devices", "list", QT_TRANSLATE_NOOP("Gallery", "My devices"),
           QT_TRANSLATE_NOOP("Gallery", "This device, a remotable one, a phone and an offline one"),
           "Flickable { anchors.fill: parent; contentHeight: list.implicitHeight\n MyDevicesList { id: list; "
           "width: parent.width; myDevices: scene.myDevices; "
           "asker: FakeAsker {} } }",
           kNarrow),
      shot("my-devices", "rename-dialog", QT_TRANSLATE_NOOP("Gallery", "My devices"),
           QT_TRANSLATE_NOOP("Gallery", "Renaming a device"),
           "MyDevicesList { width: parent.width; myDevices: scene.myDevices }", kNarrow,
           [](World&, QQuickItem* content) {
             // No check for the first run is needed, as find() gives null for null content. The
             // argument is a QVariant because functions written in QML take untyped parameters
             // that way, unlike the QString of a C++ method.
             if (QQuickItem* list = find(content, "my-devices-list"))
               QMetaObject::invokeMethod(list, "rename",
                                         Q_ARG(QVariant, QVariant(QVariantMap{{"id", "mac"}, {"name", "Studio Mac"}})));
           }),
      shot("my-devices", "sign-out-dialog", QT_TRANSLATE_NOOP("Gallery", "My devices"),
           QT_TRANSLATE_NOOP("Gallery", "Signing a device out asks first"),
           "MyDevicesList { width: parent.width; myDevices: scene.myDevices }",
           kNarrow,
           [](World&, QQuickItem* content) {
             // Only the question is opened; nothing confirms it, so no sign-out request is sent
             // and none is routed.
             if (QQuickItem* list = find(content, "my-devices-list"))
               QMetaObject::invokeMethod(list, "signOut",
                                         Q_ARG(QVariant, QVariant(QVariantMap{{"id", "win"}, {"name", "Living-room PC"}})));
           }),
      shot("unattended", "off", QT_TRANSLATE_NOOP("Gallery", "Enter without approval"),
           QT_TRANSLATE_NOOP("Gallery", "Off, authenticator not set up"), account_on("unattended"), kWide),
      shot("unattended", "on", QT_TRANSLATE_NOOP("Gallery", "Enter without approval"),
           QT_TRANSLATE_NOOP("Gallery", "On, authenticator set up"), account_on("unattended"), kWide,
           [](World& world, QQuickItem* content) {
             // All the work belongs to the first run: start() is run to its end before the page is
             // made, so the page opens with the finished state.
             if (content) return;
             world.store->state = UnattendedState::on;
             world.service.route("GET /v1/me/unattended-totp", 200, R"({"enrolled":true})");
             // The constructor has no answer for this request, so the shot with entry turned on
             // brings its own.
             world.service.route("PUT /v1/me/devices/this/unattended", 204);
             (void)testing::run_until_done(world.unattended->start());
           }),
      shot("unattended", "outdated", QT_TRANSLATE_NOOP("Gallery", "Enter without approval"),
           QT_TRANSLATE_NOOP("Gallery", "Turned off for a stronger password"),
           "Flickable { anchors.fill: parent; contentHeight: section.implicitHeight\n UnattendedSection { id: section; "
           "width: parent.width; unattended: scene.unattended } }",
           kNarrow,
           [](World& world, QQuickItem* content) {
             if (content) return;
             // The state is written before start(), so that the model meets it when it starts.
             world.store->state = UnattendedState::outdated;
             (void)testing::run_until_done(world.unattended->start());
           }),
      shot("unattended", "permissions-missing", QT_TRANSLATE_NOOP("Gallery", "Enter without approval"),
           QT_TRANSLATE_NOOP("Gallery", "On, but this session cannot take input"),
           "Flickable { anchors.fill: parent; contentHeight: section.implicitHeight\n UnattendedSection { id: section; "
           "width: parent.width; unattended: scene.unattended } }",
           {520, 1300},
           [](World& world, QQuickItem* content) {
             if (content) return;
             // Two things are combined here: entry is on and the authenticator is set up, yet
             // input cannot be controlled. That leaves the missing permission as the one thing to
             // report.
             without_xtest(world);
             world.store->state = UnattendedState::on;
             world.service.route("GET /v1/me/unattended-totp", 200, R"({"enrolled":true})");
             // Cuts the list down to this device, still marked as open to entry by password.
             world.service.route("GET /v1/me/devices", 200, R"({"devices":[
               {"device_id":"here","name":"Office desk","platform":"linux","last_active_at":"2026-12-15T09:30:00Z","this_device":true,"unattended":"password"}]})");
             (void)testing::run_until_done(world.unattended->start());
           }),
      shot("unattended-setup", "readiness", QT_TRANSLATE_NOOP("Gallery", "Set a password"),
           QT_TRANSLATE_NOOP("Gallery", "Ready, not ready and unknown readiness"),
           "UnattendedSetupScreen { unattended: scene.unattended }", {520, 1800},
           [](World& world, QQuickItem* content) {
             if (content) return;
             world.service.route("GET /v1/me/unattended-totp", 200, R"({"enrolled":true})");
             // Three items, one for each readiness the title names, so a single shot shows all
             // three ways of drawing a row.
             world.store->readiness = {{ReadinessItem::automatic_sign_in, ReadinessState::not_ready},
                                       {ReadinessItem::disk_encryption_off, ReadinessState::ready},
                                       {ReadinessItem::start_after_power_loss, ReadinessState::unknown}};
           }),
      shot("unattended-setup", "wayland", QT_TRANSLATE_NOOP("Gallery", "Set a password"),
           QT_TRANSLATE_NOOP("Gallery", "A Wayland session: neither the screen nor input"),
           "UnattendedSetupScreen { unattended: scene.unattended }", {520, 1100},
           [](World& world, QQuickItem* content) {
             if (content) return;
             // Set in the first run, because the page is created after it and should find both
             // permissions refused from the start.
             in_wayland(world);
             world.service.route("GET /v1/me/unattended-totp", 200, R"({"enrolled":true})");
           }),
      shot("authenticator", "waiting", QT_TRANSLATE_NOOP("Gallery", "Set up authenticator app"),
           QT_TRANSLATE_NOOP("Gallery", "Waiting for the setup key"),
           "Column { anchors.fill: parent; padding: 16\n TotpSetupCard { width: parent.width - 32; "
           "unattended: scene.unattended } }",
           {520, 300},
           [](World& world, QQuickItem* content) {
             // Never answered, so the card goes on waiting for its key; the request ends when
             // ~World aborts it.
             if (!content) world.service.route("POST /v1/me/unattended-totp", {.hold = true});
           }),
      shot("authenticator", "failed", QT_TRANSLATE_NOOP("Gallery", "Set up authenticator app"),
           QT_TRANSLATE_NOOP("Gallery", "The setup key could not be had"),
           "Column { anchors.fill: parent; padding: 16\n TotpSetupCard { width: parent.width - 32; "
           "unattended: scene.unattended } }",
           {520, 360},
           [](World& world, QQuickItem* content) {
             if (!content) world.service.route("POST /v1/me/unattended-totp", 503, R"({"code":"unavailable"})");
           }),
      shot("unattended-setup", "authenticator", QT_TRANSLATE_NOOP("Gallery", "Set a password"),
           QT_TRANSLATE_NOOP("Gallery", "The authenticator is set up first"),
           "UnattendedSetupScreen { unattended: scene.unattended }", {520, 1500}),
      shot("unattended-setup", "first-size", QT_TRANSLATE_NOOP("Gallery", "Set a password"),
           QT_TRANSLATE_NOOP("Gallery", "At the first window size, the authenticator not yet set up"),
           "UnattendedSetupScreen { unattended: scene.unattended }", {1024, 700}),
      shot("unattended-setup", "password", QT_TRANSLATE_NOOP("Gallery", "Set a password"),
           QT_TRANSLATE_NOOP("Gallery", "A short password, and two that differ"),
           "UnattendedSetupScreen { unattended: scene.unattended }", kNarrow,
           [](World& world, QQuickItem* content) {
             if (!content) {
               // With the authenticator already enrolled, the screen has the password fields that
               // the second run fills; in the shots above without this route, the authenticator
               // comes first.
               world.service.route("GET /v1/me/unattended-totp", 200, R"({"enrolled":true})");
               return;
             }
             // Both texts have seven characters and differ only in the last, so they are too short
             // and unequal at once, and one shot shows both complaints.
             if (QQuickItem* field = find(content, "unattended-secret")) field->setProperty("text", QStringLiteral("Short-1"));
             if (QQuickItem* field = find(content, "unattended-again")) field->setProperty("text", QStringLiteral("Short-2"));
           }),
      shot("totp-setup", "wrong-code", QT_TRANSLATE_NOOP("Gallery", "Set up authenticator app"),
           QT_TRANSLATE_NOOP("Gallery", "A code the service refused"),
           "TotpSetupScreen { unattended: scene.unattended }", {520, 1400},
           [](World& world, QQuickItem* content) {
             if (!content) {
               // Only the confirmation is refused. The setup key still comes from the
               // constructor's route, so the card is complete when the code is sent.
               world.service.route("POST /v1/me/unattended-totp/confirm", 403, R"({"code":"totp_wrong"})");
               return;
             }
             if (QQuickItem* top = find(content, "totp-setup-screen")) {
               if (QQuickItem* card = testing::find_item(top, QStringLiteral("unattended-totp-setup"))) {
                 // The model is not looked for on the card itself but on the items around it.
                 // property() gives an invalid value for a name an item does not have, so the walk
                 // stops at the nearest ancestor with a model, or at null past the root.
                 QQuickItem* parent = card->parentItem();
                 while (parent && !parent->property("model").isValid()) parent = parent->parentItem();
                 if (parent) {
                   QObject* model = qvariant_cast<QObject*>(parent->property("model"));
                   QMetaObject::invokeMethod(model, "confirm", Q_ARG(QString, QStringLiteral("123456")));
                 }
               }
             }
           }),
      shot("entry-notice", "entered", QT_TRANSLATE_NOOP("Gallery", "Entry notice"),
           QT_TRANSLATE_NOOP("Gallery", "A device was entered without approval"), "Column { anchors.fill: parent; padding: 16\n EntryNoticeBanner { width: parent.width - 32; myDevices: scene.myDevices } }", {520, 400},
           [](World& world, QQuickItem* content) {
             // Raised in the first run, where notice() waits until the model holds it, so the
             // banner is there as soon as the page is.
             if (!content) world.notice(OwnNotice::entered);
           }),
      shot("entry-notice", "totp-locked", QT_TRANSLATE_NOOP("Gallery", "Entry notice"),
           QT_TRANSLATE_NOOP("Gallery", "Authenticator codes locked"), "Column { anchors.fill: parent; padding: 16\n EntryNoticeBanner { width: parent.width - 32; myDevices: scene.myDevices } }", {520, 400},
           [](World& world, QQuickItem* content) {
             if (!content) world.notice(OwnNotice::totpLocked);
           }),
      shot("entry-notice", "not-me", QT_TRANSLATE_NOOP("Gallery", "Entry notice"),
           QT_TRANSLATE_NOOP("Gallery", "Someone disowned an entry: no \"Not me\" button"), "Column { anchors.fill: parent; padding: 16\n EntryNoticeBanner { width: parent.width - 32; myDevices: scene.myDevices } }", {520, 400},
           [](World& world, QQuickItem* content) {
             // The same route through the watch as the other notices; only the kind differs, and
             // it alone decides that the button is absent.
             if (!content) world.notice(OwnNotice::notMe);
           }),
      shot("entry-notice", "confirm", QT_TRANSLATE_NOOP("Gallery", "Entry notice"),
           QT_TRANSLATE_NOOP("Gallery", "\"Not me\" asks first"), "Column { anchors.fill: parent; padding: 16\n EntryNoticeBanner { width: parent.width - 32; myDevices: scene.myDevices } }", {520, 560},
           [](World& world, QQuickItem* content) {
             if (!content) {
               world.notice(OwnNotice::entered);
               return;
             }
             // Stops at the question: the confirming button is not pressed, so no route for
             // disowning is needed.
             call(content, "entry-notice-not-me", "clicked");
           }),
      shot("entry-notice", "disowned", QT_TRANSLATE_NOOP("Gallery", "Entry notice"),
           QT_TRANSLATE_NOOP("Gallery", "Disowned: the banner goes, the advice stays 10 seconds"), "Column { anchors.fill: parent; padding: 16\n EntryNoticeBanner { width: parent.width - 32; myDevices: scene.myDevices } }", {520, 400},
           [](World& world, QQuickItem* content) {
             if (!content) {
               // The id in the path must be the one notice() pushes, or the request would miss
               // this answer and the banner would stay.
               world.service.route("POST /v1/me/unattended-entries/e7/not-me", 204);
               world.notice(OwnNotice::entered);
               return;
             }
             call(content, "entry-notice-not-me", "clicked");
             // The question needs time to open. Without this pause the confirming button may not
             // be found yet, and call() would pass over it silently. The settle() after this
             // function then covers the request itself, well within the ten seconds the advice
             // stays.
             world.settle();
             call(content, "entry-not-me-confirm", "clicked");
           }),
      shot("history", "entries", QT_TRANSLATE_NOOP("Gallery", "Entry history"),
           QT_TRANSLATE_NOOP("Gallery", "Entered, refused and disowned entries"), account_on("history"), kWide),
      shot("history", "empty", QT_TRANSLATE_NOOP("Gallery", "Entry history"),
           QT_TRANSLATE_NOOP("Gallery", "No entries yet"),
           "EntryHistorySection { width: parent.width; session: scene.session; myDevices: scene.myDevices }",
           {520, 400},
           [](World& world, QQuickItem* content) {
             // Replaces the three entries of the constructor with an empty list, which is a
             // successful answer and not a failure to load.
             if (!content) world.service.route("GET /v1/me/unattended-entries", 200, R"({"entries":[]})");
           }),
      shot("history", "delete-dialog", QT_TRANSLATE_NOOP("Gallery", "Entry history"),
           QT_TRANSLATE_NOOP("Gallery", "Deleting needs an authenticator code"),
           "EntryHistorySection { width: parent.width; session: scene.session; myDevices: scene.myDevices }",
           kNarrow,
           [](World& world, QQuickItem* content) {
             if (!content) {
               // The refusal keeps the dialog's error on view and leaves the scripted entries as
               // they are.
               world.service.route("POST /v1/me/unattended-entries/delete", 403, R"({"code":"totp_wrong"})");
               return;
             }
             call(content, "entry-delete-all", "clicked");
             // Lets the dialog open first, so the refused code has a place to be shown.
             world.settle();
             if (QQuickItem* history = find(content, "entry-history")) {
               QObject* model = qvariant_cast<QObject*>(history->property("model"));
               // Both arguments must match the method's parameter types by name. The list of ids
               // is empty, in line with the delete-all button pressed above, so no single entry is
               // picked out.
               QMetaObject::invokeMethod(model, "deleteEntries", Q_ARG(QString, QStringLiteral("123456")),
                                         Q_ARG(QStringList, QStringList()));
             }
           }),
  };
}

}  // namespace nivor::ui::gallery
