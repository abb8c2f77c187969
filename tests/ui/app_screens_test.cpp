// The root view as the app shows it: its one message bar over pages pushed
// on its stack, offscreen.

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "account/account_session.h"
#include "account/my_devices.h"
#include "account/self_details.h"
#include "fake_account_service.h"
#include "fake_remotes.h"
#include "fake_vnc.h"
#include "fakes.h"
#include "foundation/messages.h"
#include "common_texts.h"
#include "quick_share/remote_request.h"
#include "quick_share/remotes.h"
#include "viewer/viewer_tools.h"
#include "task_wait.h"
#include "ui_main.h"
#include "vnc/vnc_service.h"
#include "vnc/vnc_store.h"
#include "vnc/vnc_texts.h"

namespace nivor::ui::app_screens_test {
namespace {

using testing::find_item;
using testing::wait_until;

// The models behind the pages of the cases; each case uses some.
struct Models {
  Models() {
    service.route("GET /v1/auth/methods", 200, R"({"methods":["email"]})");
    service.route("POST /v1/auth/otp/request", 400, R"({"code":"bad_destination"})");
  }
  ~Models() {
    // A request still waiting ends, so no coroutine is left behind.
    details.fail(ShareFailure::cancelled);
    wait_until([&] { return api.inFlight() == 0; });
  }

  QNetworkAccessManager http;
  testing::FakeAccountService service;
  HttpAccountApi api{http, service.base()};
  AccountSession session{api, std::make_unique<testing::FakeSignInDevice>(
                                  std::make_shared<testing::FakeSignInDevice::State>())};
  testing::FakeVncApi vnc;
  Remotes remotes;
  testing::FakePreferences preferences;
  quick_share::ViewerCirclePlace place{preferences};
  VncService vnc_service{vnc, &remotes, &place};
  Settled<PeerInfo> details;
  QTemporaryDir folder;
  FileSnapshotStore snapshots{folder.filePath(QStringLiteral("snapshots"))};
  MyDevices devices{session,
                    [](QString) -> QCoro::Task<OwnDeviceWatchPtr> { throw ShareFailure::no_path; },
                    [] { return QStringLiteral("Desk"); },
                    snapshots,
                    std::make_unique<testing::FakeRetryClock>(std::make_shared<testing::FakeRetryClock::State>()),
                    [](const QString&) {}};
};

class AppScreens : public ::testing::Test {
 protected:
  ~AppScreens() override {
    root.reset();
    QCoreApplication::processEvents();
  }

  void show(QSize size) {
    register_module(engine);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/nivor/ui/Nivor/Ui/app/NivorApp.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    root.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
        {{QStringLiteral("appVersion"), QStringLiteral("1.0.0")},
         {QStringLiteral("accountSession"), QVariant::fromValue<QObject*>(&models.session)},
         {QStringLiteral("vnc"), QVariant::fromValue<QObject*>(&models.vnc_service)}})));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window.resize(size);
    root->setParentItem(window.contentItem());
    root->setSize(size);
    window.show();
    ASSERT_TRUE(wait_until([this] { return window.isExposed(); }));
  }

  // Pushes the page at `url` with `properties` on the app's stack and waits
  // until it stands still on top.
  QQuickItem* push(const QString& url, const QVariantMap& properties) {
    QQuickItem* stack = find_item(root.get(), QStringLiteral("app-pages"));
    if (stack == nullptr) return nullptr;
    QQmlContext context(QQmlEngine::contextForObject(stack));
    context.setContextProperty(QStringLiteral("pageUrl"), url);
    context.setContextProperty(QStringLiteral("pageProperties"), properties);
    QQmlExpression pushing(&context, stack, QStringLiteral("push(pageUrl, pageProperties)"));
    auto* page = qvariant_cast<QQuickItem*>(pushing.evaluate());
    EXPECT_FALSE(pushing.hasError()) << pushing.error().toString().toStdString();
    wait_until([stack] { return !stack->property("busy").toBool(); });
    return page;
  }

  // The app's own bar, a child of the root.
  QQuickItem* bar() const {
    for (QQuickItem* child : root->childItems()) {
      if (child->objectName() == QLatin1String("message-bar")) return child;
    }
    return nullptr;
  }

  static QRectF in_scene(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

  Models models;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
};

// Each page as it stands when its message shows: the narrow page's fixed
// actions stay clear of the bar, so a tap on the bar's place never presses
// a hidden button.
TEST_F(AppScreens, TheMessageBarStaysAboveThePagesFixedActions) {
  struct Case {
    const char* state;
    const char* page;
    // Puts the page in its state; returns the message it shows, or an
    // empty text when the page says it itself.
    std::function<QString(QVariantMap&)> prepare;
    std::function<void(QQuickItem* page)> then;
    const char* action;
  };
  const Case cases[] = {
      {"sign-in-email-only", "account/SignInScreen.qml",
       [this](QVariantMap& properties) {
         properties.insert(QStringLiteral("session"), QVariant::fromValue<QObject*>(&models.session));
         return QString();
       },
       [](QQuickItem* page) {
         ASSERT_TRUE(wait_until([page] { return find_item(page, QStringLiteral("sign-in-destination"))->isVisible(); }));
         find_item(page, QStringLiteral("sign-in-destination"))->setProperty("text", QStringLiteral("anong@example"));
         QMetaObject::invokeMethod(find_item(page, QStringLiteral("sign-in-send-code")), "clicked");
       },
       "sign-in-help-without-account"},
      {"vnc-connect-failed", "vnc/VncConnectScreen.qml",
       [this](QVariantMap& properties) {
         VncDevice device;
         device.id = QStringLiteral("1");
         device.name = QStringLiteral("Studio iMac");
         device.address = QStringLiteral("192.0.2.10");
         device.port = 5900;
         device.isMac = true;
         device.username = QStringLiteral("anong");
         properties.insert(QStringLiteral("service"), QVariant::fromValue<QObject*>(&models.vnc_service));
         properties.insert(QStringLiteral("device"), QVariant::fromValue(device));
         return vnc_failure_text(VncFailure::sign_in_refused);
       },
       // No saved password.
       [this](QQuickItem*) { models.vnc.saved_gate.succeed(); }, "vnc-edit"},
      {"remote-request-declined", "quick_share/RemoteRequestPage.qml",
       [this](QVariantMap& properties) {
         RemoteRequest::Setup setup;
         setup.joining = std::make_shared<testing::FakeJoining>(QStringLiteral("Anong P."), nullptr);
         setup.remotes = &models.remotes;
         setup.details = [details = models.details] { return testing::settled_task(details); };
         properties.insert(QStringLiteral("request"),
                           QVariant::fromValue<QObject*>(new RemoteRequest(std::move(setup), root.get())));
         return ui::failure_text(ShareFailure::declined);
       },
       {}, "remote-request-cancel"},
  };
  show({520, 900});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    Messages::instance().hide();
    QVariantMap properties;
    const QString message = c.prepare(properties);
    QQuickItem* page = push(QStringLiteral("qrc:/nivor/ui/Nivor/Ui/") + QLatin1String(c.page), properties);
    ASSERT_NE(page, nullptr);
    if (c.then) c.then(page);
    if (!message.isEmpty()) Messages::instance().show(message);
    ASSERT_NE(bar(), nullptr);
    ASSERT_TRUE(wait_until([&] { return bar()->isVisible(); }));
    QCoreApplication::processEvents();

    QQuickItem* action = find_item(page, QString::fromLatin1(c.action));
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->isVisible());
    QQuickItem* actions = action->parentItem();
    ASSERT_EQ(actions->objectName(), QStringLiteral("page-actions"));
    int shown = 0;
    for (QQuickItem* button : actions->childItems()) {
      if (!button->isVisible()) continue;
      ++shown;
      EXPECT_FALSE(in_scene(bar()).intersects(in_scene(button))) << button->objectName().toStdString();
    }
    EXPECT_GT(shown, 0);
    // Still on the window.
    EXPECT_GE(in_scene(bar()).top(), 0);
  }
}

// Disowning an entry tells how it went after its page may have closed: the
// root shows what the devices model says, for as long as it asks.
TEST_F(AppScreens, TheRootShowsWhatTheDevicesModelTells) {
  show({520, 900});
  root->setProperty("myDevices", QVariant::fromValue<QObject*>(&models.devices));
  models.devices.tell(QStringLiteral("Done."), 10'000);
  ASSERT_NE(bar(), nullptr);
  EXPECT_TRUE(bar()->isVisible());
  EXPECT_EQ(bar()->property("text").toString(), QStringLiteral("Done."));
}

}  // namespace
}  // namespace nivor::ui::app_screens_test
