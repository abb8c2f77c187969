// nivor: the application. One copy per user; a later start hands its join
// links to the running copy and ends.
//
//   nivor [nivor://j/<share id>#<token> ...]

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>

#include "nivor/base/log.h"
#include "nivor/shell/core_library.h"
#include "nivor/shell/shell.h"
#include "nivor/shell/ui_library.h"
#include "nivor/shell/update_source.h"
#include "nivor/shell/video_texture.h"

namespace {

namespace shell = nivor::shell;

int quit_pipe[2] = {-1, -1};

void on_signal(int) {
  const char byte = 1;
  // Nothing else is safe in a signal handler; a full pipe already asks.
  [[maybe_unused]] const ssize_t written = write(quit_pipe[1], &byte, 1);
}

// SIGTERM and SIGINT ask to quit the way the menu's Quit does, so a running
// share is stopped first.
void route_signals(shell::WindowController& controller, QObject& owner) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, quit_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(quit_pipe[0], QSocketNotifier::Read, &owner);
  QObject::connect(notifier, &QSocketNotifier::activated, &owner, [&controller] {
    char buffer[16];
    while (read(quit_pipe[0], buffer, sizeof buffer) > 0) {
    }
    controller.request_quit();
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

QStringList command_line_links(const QStringList& arguments) {
  QStringList links;
  for (qsizetype i = 1; i < arguments.size() && links.size() < shell::kMaxHandOverLinks; ++i) {
    if (shell::is_app_link(arguments[i])) {
      links.push_back(arguments[i]);
    } else {
      nivor::log::info("Nivor: dropped an argument that is not a nivor: link");
    }
  }
  return links;
}

}  // namespace

int main(int argc, char** argv) {
  // Qt holds every repaint request 5 ms to gather more before it draws: each
  // remote picture would wait that long on its way to the window. Requests
  // made before the event loop next turns are still drawn as one.
  if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME")) qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
  QApplication::setApplicationName(QStringLiteral("nivor"));
  QApplication::setApplicationVersion(QStringLiteral(NIVOR_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("nivor"));
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  shell::choose_scene_renderer();

  const bool started_at_login = shell::started_at_login();
  const QStringList links = command_line_links(QApplication::arguments());
  shell::SingleInstance instance(shell::SingleInstance::default_socket_path());
  switch (instance.claim(shell::replaced_copy(qgetenv("NIVOR_REPLACES")), started_at_login, {true, links})) {
    case shell::SingleInstance::Outcome::handed_over:
    case shell::SingleInstance::Outcome::unanswered:
      return 0;
    case shell::SingleInstance::Outcome::failed:
      nivor::log::warning("Nivor: running without the single-instance check");
      break;
    case shell::SingleInstance::Outcome::first:
      break;
  }

  shell::ShellServices services;
  services.pictures = shell::load_picture_exports();
  services.notifier = shell::make_desktop_notifier();
  services.keyboard = shell::make_xkb_watch();
  services.endpoints = shell::built_in_endpoints();
  services.profile = QString::fromLocal8Bit(qgetenv("NIVOR_PROFILE"));
  services.instance = &instance;
  services.display_check = shell::make_x11_display_check();
  services.browser = shell::make_xdg_browser();
  services.owner_check = shell::make_polkit_owner_check(QDBusConnection::systemBus());
  // Updates come from the feed the UI program reads, over the same trust;
  // the local services' files are checked with their own key only. The
  // installed update is started by the shell, which then quits.
  shell::Shell* running = nullptr;
  services.updater = shell::make_archive_installer(
      {QFileInfo(QCoreApplication::applicationDirPath()).path(),
       std::make_unique<shell::HttpUpdateSource>(QUrl(QStringLiteral(NIVOR_UPDATE_FEED_URL)),
                                                 services.endpoints.extra_ca_pem,
                                                 QCoreApplication::applicationVersion()),
       shell::load_update_check(services.endpoints.update_key), shell::archive_unpack(),
       shell::archive_replace([&running](const QString& program) {
         return running != nullptr && running->relaunch(program);
       })});
  services.picker = shell::make_dialog_picker();
  services.revealer = shell::make_file_manager_revealer(QDBusConnection::sessionBus());
  services.keep_running = std::make_unique<shell::KeepRunning>(
      shell::make_logind_inhibitor(),
      shell::AutostartEntry(shell::AutostartEntry::default_folder(), QCoreApplication::applicationFilePath()));
  auto idle = std::shared_ptr<shell::IdleSource>(shell::make_x11_idle_source());
  auto locker = std::shared_ptr<shell::ScreenLocker>(shell::make_desktop_locker());
  services.lock_after_sign_in = [idle, locker] {
    shell::lock_after_automatic_sign_in({"/", shell::current_user(), idle.get(), locker.get()});
  };
  shell::UiLibrary ui([](const QString&) { QCoreApplication::exit(1); });
  shell::Shell nivor_shell(std::move(services), ui);
  running = &nivor_shell;
  QObject::connect(&instance, &shell::SingleInstance::handed_over, &nivor_shell, &shell::Shell::hand_over);
  if (!nivor_shell.start(started_at_login)) return 1;
  nivor_shell.open_links(links);
  route_signals(nivor_shell.window_controller(), nivor_shell);
  return QApplication::exec();
}
