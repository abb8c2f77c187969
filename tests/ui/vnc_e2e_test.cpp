// The VNC screens' models over the real core against TigerVNC's Xvnc with
// a VNC password: the device added at 127.0.0.1, connected with the password
// remembered (when this machine has a key store), the picture seen, and the
// sentence of a dropped connection when the server is killed.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <unistd.h>

#include "bindings/core_lib.h"
#include "fakes.h"
#include "nivor/test_services/local_services.h"
#include "nivor/test_services/xvfb.h"
#include "remotes.h"
#include "task_wait.h"
#include "vnc/vnc_connection.h"
#include "vnc/vnc_connector.h"
#include "vnc/vnc_device_editor.h"
#include "vnc/vnc_device_list.h"
#include "vnc/vnc_service.h"
#include "vnc/vnc_session_tab.h"
#include "vnc/vnc_session_view.h"

namespace nivor::ui {
namespace {

namespace b = bindings;
namespace ts = test_services;

// Bounds of the steps over loopback.
constexpr int kVncStepWaitMs = 30'000;

bool wait_for(const std::function<bool()>& done, int timeout_ms = kVncStepWaitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeout_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

std::uint16_t free_vnc_port() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
  return server.serverPort();
}

// Xvnc on a free display and port, signing in with `password`.
class PasswordXvnc {
 public:
  explicit PasswordXvnc(const std::string& password) : port_(free_vnc_port()) {
    file_ = std::filesystem::temp_directory_path() / ("nivor-ui-vnc-passwd-" + std::to_string(getpid()));
    std::ofstream(file_, std::ios::binary) << ts::run_on_display(":0", {"vncpasswd", "-f"}, password + "\n");
    auto server = ts::start_x_server({"Xvnc", "-rfbport", std::to_string(port_), "-localhost", "-geometry", "640x480",
                                      "-depth", "24", "-AlwaysShared", "-nolisten", "tcp", "-SecurityTypes", "VncAuth",
                                      "-rfbauth", file_.string()});
    child_ = std::move(server.process);
    // The RFB port opens after the display.
    wait_for([&] {
      QTcpSocket socket;
      socket.connectToHost(QHostAddress::LocalHost, port_);
      return socket.waitForConnected(200);
    }, 20'000);
  }
  ~PasswordXvnc() { std::filesystem::remove(file_); }
  std::uint16_t port() const { return port_; }
  void kill() { child_->kill(); }

 private:
  std::uint16_t port_;
  std::filesystem::path file_;
  std::unique_ptr<ts::ChildProcess> child_;
};

QCoro::Task<void> note_end(QCoro::Task<void> task, std::shared_ptr<std::optional<bool>> done) {
  try {
    co_await task;
    *done = true;
  } catch (...) {
    *done = false;
  }
}

TEST(VncScreensRealCore, AddConnectWithARememberedPasswordSeeThePictureAndTheDrop) {
  std::optional<ts::LocalServices> services;
  std::optional<ts::DefaultTrust> trusted;
  if (!b::CoreLib::instance().ready()) {
    // Loaded once per process, as the UI program does; VNC needs none of
    // the services, but the core is made with them.
    trusted.emplace(ts::shared_ca());
    services.emplace(ts::shared_ca());
    qputenv("BRIDGE_UI_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", NIVOR_TEST_CORE_DIR);
    auto loaded = std::make_shared<std::optional<bool>>();
    note_end(b::CoreLib::instance().init(
                 b::binding_settings(Endpoints{QString::fromStdString(services->url()), {}}, std::string())),
             loaded);
    ASSERT_TRUE(wait_for([&] { return loaded->has_value(); }));
    ASSERT_TRUE(**loaded);
  }
  PasswordXvnc server("right-pw");
  ASSERT_NE(server.port(), 0);

  testing::FakePreferences preferences;
  testing::FakeChannels channels;
  std::unique_ptr<VncCore> core = bindings_vnc_core();
  CoreVncApi api(preferences, channels, *core);
  Remotes remotes;
  VncService service(api, &remotes);

  // Added on the add page.
  VncDeviceEditor editor;
  editor.setProperty("service", QVariant::fromValue(&service));
  editor.setProperty("name", QStringLiteral("Test desk"));
  editor.setProperty("address", QStringLiteral("127.0.0.1"));
  editor.setProperty("port", QString::number(server.port()));
  editor.setProperty("isMac", false);
  ASSERT_TRUE(editor.canSave()) << "address check " << editor.addressCheck();
  bool saved = false;
  QObject::connect(&editor, &VncDeviceEditor::saved, [&] { saved = true; });
  editor.save();
  ASSERT_TRUE(wait_for([&] { return saved; }));
  VncDeviceList list;
  list.setProperty("service", QVariant::fromValue(&service));
  list.reload();
  ASSERT_TRUE(wait_for([&] { return list.loaded(); }));
  ASSERT_EQ(list.list().size(), 1);
  const VncDevice device = list.list().first();
  EXPECT_TRUE(device.starred);

  // Connected with the password typed once and remembered.
  const bool can_remember = service.canRememberPassword();
  {
    VncConnector connector;
    connector.setProperty("service", QVariant::fromValue(&service));
    connector.setDevice(QVariant::fromValue(device));
    connector.componentComplete();
    QStringList failures;
    QObject::connect(&connector, &VncConnector::message, [&](const QString& text) { failures << text; });
    connector.connectDevice();  // the empty password goes as it is, and is refused
    ASSERT_TRUE(wait_for([&] { return !connector.busy(); }));
    EXPECT_EQ(failures.join(QLatin1Char('|')).toStdString(), "The user name or password is incorrect.");
    connector.setProperty("password", QStringLiteral("right-pw"));
    connector.connectDevice();
    ASSERT_TRUE(wait_for([&] { return !connector.busy(); }));
    ASSERT_EQ(remotes.tabs().size(), 1) << failures.join(QStringLiteral("; ")).toStdString();
  }
  auto first = remotes.tabs().first();
  remotes.endTab(first.get());
  ASSERT_TRUE(wait_for([&] { return remotes.tabs().isEmpty(); }));
  // Whether this machine's key store kept it (a test run without a keyring
  // answers "can remember" but keeps nothing).
  const bool kept = can_remember && testing::await_task(api.savedPassword(device.id)).has_value();

  {
    VncConnector connector;
    connector.setProperty("service", QVariant::fromValue(&service));
    connector.setDevice(QVariant::fromValue(list.list().first()));
    connector.componentComplete();
    if (kept) {
      ASSERT_TRUE(wait_for([&] { return connector.property("password").toString() == QStringLiteral("right-pw"); }));
    } else {
      std::fprintf(stderr, "no key store here: the password is typed again\n");
      connector.setProperty("password", QStringLiteral("right-pw"));
    }
    connector.connectDevice();
    ASSERT_TRUE(wait_for([&] { return !connector.busy(); }));
    ASSERT_EQ(remotes.tabs().size(), 1);
  }
  auto* tab = qobject_cast<VncSessionTab*>(remotes.tabs().first().get());
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(tab->device().lastUsed.has_value());

  // The session screen sees the picture.
  auto owned_view = std::make_unique<VncSessionView>();
  VncSessionView& view = *owned_view;
  view.setTab(tab);
  view.setOnShow(true);
  view.componentComplete();
  QStringList messages;
  QObject::connect(&view, &VncSessionView::message, [&](const QString& text) { messages << text; });
  // The size is known with the first update's header; its picture follows.
  ASSERT_TRUE(wait_for([&] {
    return !view.waiting() && view.screenWidth() == 640 && view.screenHeight() == 480 &&
           tab->vncConnection()->pictureCopy(640).has_value();
  }));
  const auto picture = tab->vncConnection()->pictureCopy(640);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 640u);
  view.pointer(Qt::LeftButton, false, 320, 240, 640, 480);
  view.pointer(0, false, 320, 240, 640, 480);
  view.wheel(0, -120);

  // The server goes: the tab closes with the sentence of a dropped connection.
  server.kill();
  ASSERT_TRUE(wait_for([&] { return !messages.isEmpty(); }));
  EXPECT_EQ(messages, QStringList{QStringLiteral("The connection dropped.")});
  EXPECT_TRUE(remotes.tabs().isEmpty());
  // The executable has no "nivor/screen" handler on this platform either.
  owned_view.reset();
  while (channels.answer(QStringLiteral("nivor/screen"), QStringLiteral("keepAwake"), NotImplemented{})) {
  }
  EXPECT_EQ(channels.arguments_of(QStringLiteral("nivor/screen"), QStringLiteral("keepAwake")),
            (QList<QVariant>{true, false}));
  if (kept) {
    // Deleting the device forgets its password.
    bool deleted = false;
    VncDeviceEditor remover;
    remover.setProperty("service", QVariant::fromValue(&service));
    remover.setDevice(QVariant::fromValue(list.list().first()));
    QObject::connect(&remover, &VncDeviceEditor::deleted, [&] { deleted = true; });
    remover.remove();
    ASSERT_TRUE(wait_for([&] { return deleted; }));
    EXPECT_FALSE(testing::await_task(api.savedPassword(device.id)).has_value());
  }
}

}  // namespace
}  // namespace nivor::ui
