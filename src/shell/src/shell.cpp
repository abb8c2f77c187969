/*
 * Builds the host side of the program and ties its parts together: QML engine, window, plugins and
 * the channels the UI program talks through. start makes them in order of need, runs the UI
 * program, then decides whether the window shows. Afterwards the shell passes on links and
 * requests from later copies, and can start a new copy of the program that takes this one's place.
 * The channel handlers look the members up when called, so those must live as long as the hub may
 * call.
 */
#include "nivor/shell/shell.h"

#include <QCoreApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QTimer>

#include "nivor/base/log.h"
#include "nivor/shell/sharing_menu.h"

namespace nivor::shell {

namespace {

// A channel whose work this platform does not do: every method answers
// "not implemented", as an unregistered channel would, but the channel
// exists in its place in the order.
void unsupported(const QString&, const QVariant&, Responder responder) { responder.not_implemented(); }

// Qt looks the `Accessible` attached type up once per process and keeps the
// answer. Asked before QtQuick's types exist (the window shows while the UI
// program is still starting), every control would stay nameless to screen
// readers for good; importing QtQuick first registers them.
void register_quick_types(QQmlEngine& engine) {
  QQmlComponent component(&engine);
  // Loading the import is all that is wanted: the component is never instantiated and goes at the
  // end of the function. A failure is only logged, and start goes on.
  component.setData("import QtQuick\nItem {}\n", QUrl());
  if (component.isError()) log::warning("Nivor: QtQuick did not load: " + component.errorString().toStdString());
}

}  // namespace

// Makes a one-line title from a profile name. " a\nb " loses its line feed, is trimmed to "ab" and
// gives "Nivor (ab)"; a name with nothing left gives plain "Nivor".
QString window_title(const QString& profile) {
  QString name;
  for (const QChar c : profile) {
    const QChar::Category category = c.category();
    // Other_Format includes the bidirectional overrides, which could reorder the rest of the
    // title, the closing bracket included.
    if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line ||
        category == QChar::Separator_Paragraph) {
      continue;
    }
    name += c;
  }
  name = name.trimmed();
  // The limit counts UTF-16 units and leaves out the ellipsis, so a cut name may be one unit
  // longer than it.
  if (name.size() > kMaxTitleProfileLength) {
    name.truncate(kMaxTitleProfileLength);
    // Never half of a surrogate pair.
    if (name.back().isHighSurrogate()) name.chop(1);
    name += QChar(0x2026);
  }
  return name.isEmpty() ? QStringLiteral("Nivor") : QStringLiteral("Nivor (") + name + QLatin1Char(')');
}

Shell::Shell(ShellServices services, UiProgram& ui, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      ui_(ui),
      bar_(texts_, QCoreApplication::applicationVersion()) {
  // Filled in once, so that later users of quit need not test for an empty function.
  if (!services_.quit) services_.quit = [] { QCoreApplication::quit(); };
}

Shell::~Shell() {
  // The window's items (the UI program's root among them) go while their
  // engine still exists, and before the channels and textures they use.
  if (window_) {
    // The drop handler reaches files_ through this shell, so both ties are cut before the window
    // starts to go.
    window_->set_controller(nullptr);
    window_->set_drop_handler({});
  }
  window_.reset();
  engine_.reset();
}

// Registers the handler at the host's end of the hub and notes the name, so order_ records the
// sequence of registration, plugins included.
void Shell::add_channel(const char* name, Handler handler) {
  channels_.set_handler(End::host, QString::fromLatin1(name), std::move(handler));
  order_.push_back(QString::fromLatin1(name));
}

bool Shell::start(bool started_at_login) {
  engine_ = std::make_unique<QQmlEngine>();
  // Set before anything loads, since the engine asks the factory when it needs a network manager.
  // The engine does not own it, so network_ must outlive engine_.
  engine_->setNetworkAccessManagerFactory(&network_);
  register_quick_types(*engine_);
  window_ = std::make_unique<MainWindow>();
  window_->setTitle(window_title(services_.profile));
  register_plugins();
  register_channels();
  // Possible only after register_channels, which makes the registry. The property holds a bare
  // pointer and keeps nothing alive.
  engine_->setProperty(TextureRegistry::kEngineProperty, QVariant::fromValue<QObject*>(textures_.get()));
  TextureItem::register_type();
  connect(window_.get(), &QQuickWindow::frameSwapped, this, [] { log::info("Nivor: first frame"); },
          Qt::SingleShotConnection);
  // The UI program may use channels and plugins from inside run, so all of them are in place by
  // now.
  const bool ran = ui_.run(UiContext{*engine_, *window_, channels_, *preferences_, *barcode_, services_.endpoints});
  if (!ran) log::error("Nivor: the UI program did not start");
  // Done even when the UI program failed: the window's fate is settled either way, and the caller
  // learns of the failure from the result.
  end_start(started_at_login);
  return ran;
}

// Comes before register_channels, because the update channel there takes a reference to the
// preferences.
void Shell::register_plugins() {
  barcode_ = std::make_unique<BarcodeScanner>();
  order_.push_back(QStringLiteral("plugin:barcodeScanner"));
  preferences_ = std::make_unique<Preferences>(services_.preferences_file);
  order_.push_back(QStringLiteral("plugin:preferences"));
}

// Runs once per shell: several services are moved out of services_ into their channels. Within it
// the controller comes before the menu, whose picks and refresh signal depend on it.
void Shell::register_channels() {
  textures_ = std::make_unique<TextureRegistry>(services_.pictures);
  add_channel("nivor/frame", [this](const QString& m, const QVariant& a, Responder r) {
    textures_->handle(m, a, std::move(r));
  });
  share_ = std::make_unique<ShareChannel>(std::move(services_.display_check),
                                          [this](std::function<void(bool)> done) { open_new_copy(std::move(done)); });
  add_channel("nivor/share", [this](const QString& m, const QVariant& a, Responder r) {
    share_->handle(m, a, std::move(r));
  });
  controller_ = std::make_unique<WindowController>(*window_, channels_, &bar_, services_.quit);
  window_->set_controller(controller_.get());
  menu_ = std::make_unique<SharingMenu>(bar_, [this](MenuAction action) { controller_->menu_picked(action); },
                                        services_.tray);
  // The controller and the menu share bar_; on this signal the menu reads it again.
  connect(controller_.get(), &WindowController::sharing_changed, menu_.get(), &SharingMenu::refresh);
  // Known only now: the menu's constructor finds out whether the desktop offers a tray.
  controller_->set_status_item(menu_->has_tray());
  if (!menu_->has_tray()) log::info("Nivor: the desktop shows no status item; closing the window quits");
  add_channel("nivor/window", [this](const QString& m, const QVariant& a, Responder r) {
    controller_->handle(m, a, std::move(r));
  });
  add_channel("nivor/texts", [this](const QString& m, const QVariant& a, Responder r) {
    texts_.handle(m, a, std::move(r));
  });
  files_ = std::make_unique<FileChannel>(channels_, *window_, texts_, std::move(services_.picker),
                                         std::move(services_.revealer));
  window_->set_drop_handler([this](QEvent* event) { return files_->drop_event(event); });
  add_channel("nivor/files", [this](const QString& m, const QVariant& a, Responder r) {
    files_->handle(m, a, std::move(r));
  });
  account_ = std::make_unique<AccountChannel>(std::move(services_.browser), std::move(services_.owner_check));
  add_channel("nivor/account", [this](const QString& m, const QVariant& a, Responder r) {
    account_->handle(m, a, std::move(r));
  });
  add_channel("nivor/keepRunning", [this](const QString& m, const QVariant& a, Responder r) {
    if (m == QLatin1String("set")) {
      // Only a real Bool counts. The string "true" would pass toBool but has another type, so it
      // reads as off, as does a missing "on".
      const QVariant on = a.toMap().value(QStringLiteral("on"));
      controller_->set_keep_running(on.metaType().id() == QMetaType::Bool && on.toBool());
    }
    // The controller has noted the wish by now, with or without this service. Without it, "set"
    // gets the value "unsupported" and other methods "not implemented".
    if (services_.keep_running) {
      services_.keep_running->handle(m, a, std::move(r));
    } else if (m == QLatin1String("set")) {
      r.value(QStringLiteral("unsupported"));
    } else {
      r.not_implemented();
    }
  });
  update_ = std::make_unique<UpdateChannel>(std::move(services_.updater), *preferences_);
  add_channel("nivor/update", [this](const QString& m, const QVariant& a, Responder r) {
    update_->handle(m, a, std::move(r));
  });
  // Unlike the services moved into their channels, the notifier stays in services_, and
  // EntryNotices is given a reference to it.
  if (services_.notifier) {
    notices_ = std::make_unique<EntryNotices>(*services_.notifier);
    connect(services_.notifier.get(), &Notifier::clicked, controller_.get(), &WindowController::bring_to_front);
    add_channel("nivor/notice", [this](const QString& m, const QVariant& a, Responder r) {
      notices_->handle(m, a, std::move(r));
    });
  } else {
    add_channel("nivor/notice", unsupported);
  }
  links_ = std::make_unique<LinkChannel>(channels_);
  add_channel("nivor/links", [this](const QString& m, const QVariant& a, Responder r) {
    links_->handle(m, a, std::move(r));
  });
  // Host to UI only: no method is answered.
  add_channel("nivor/keyboard", unsupported);
  if (services_.keyboard) {
    connect(services_.keyboard.get(), &KeyboardWatch::changed, this, [this] {
      channels_.call(End::host, QStringLiteral("nivor/keyboard"), QStringLiteral("languageChanged"));
    });
  }
}

// Picks one of three starts. The mark the update channel left wins over a start at login, so after
// an update neither the lock check is timed nor the old permission request looked up.
void Shell::end_start(bool started_at_login) {
  const QString hide_after_update = QStringLiteral("NivorHideAfterUpdate");
  if (preferences_->value(hide_after_update).toBool()) {
    // Removed at once, so one update hides one start and not the ones after it.
    preferences_->remove(hide_after_update);
    started_hidden_ = true;
  } else if (started_at_login) {
    started_hidden_ = true;
    if (services_.lock_after_sign_in) QTimer::singleShot(kLockCheckDelay, this, services_.lock_after_sign_in);
  } else {
    ask_what_was_left();
  }
  if (!started_hidden_) window_->show();
}

void Shell::ask_what_was_left() {
  const QString key = QStringLiteral("askAfterRelaunch");
  if (preferences_->value(key).toList().isEmpty()) return;
  preferences_->remove(key);
  // X11 asks no privacy permission for capture or input: nothing to resume.
  log::info("Nivor: a permission request remembered before the relaunch needs nothing here");
}

// Needs the channels, so start comes first. Given a join link, a browser return and an unknown
// link, it lets the account channel take the second, logs a drop for the third, then raises the
// window and delivers the first. Join links keep their order.
void Shell::open_links(const QStringList& links) {
  QStringList kept;
  for (const QString& link : links) {
    if (is_join_link(link)) {
      kept.push_back(link);
    } else if (account_->browser_returned(link)) {
      controller_->bring_to_front();
    } else {
      log::info("Nivor: dropped a link that is not a join link");
    }
  }
  if (kept.isEmpty()) return;
  controller_->bring_to_front();
  for (const QString& link : kept) links_->deliver(link);
}

void Shell::hand_over(const HandOver& request) {
  log::info("Nivor: a later copy handed over " + std::to_string(request.links.size()) + " link(s)");
  if (!request.links.isEmpty()) open_links(request.links);
  // Covers a request without links, or one whose links were all dropped; open_links raises the
  // window only for links it could use.
  if (request.activate) controller_->bring_to_front();
}

bool Shell::start_copy(const QString& program) {
  QProcess process;
  process.setProgram(program);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("NIVOR_STARTED_AT_LOGIN"));
  // Tells the new copy whom it replaces: should it still find a listener with this process id,
  // SingleInstance::claim takes the name over instead of handing its request to it.
  environment.insert(QStringLiteral("NIVOR_REPLACES"), QString::number(QCoreApplication::applicationPid()));
  process.setProcessEnvironment(environment);
  // The new copy must find no running one, and this copy's quit must not
  // remove the new copy's socket.
  if (services_.instance != nullptr) services_.instance->release();
  const bool started = process.startDetached();
  if (!started) {
    log::error("Nivor: starting a new copy failed");
    // This copy goes on running, so it asks for the name it gave up.
    if (services_.instance != nullptr) services_.instance->reclaim();
  }
  return started;
}

// The copy is started at once, but the answer waits for the event loop, so done never runs inside
// the call that asked.
void Shell::open_new_copy(std::function<void(bool)> done) {
  const bool started = start_copy(QCoreApplication::applicationFilePath());
  QMetaObject::invokeMethod(
      this,
      [this, started, done = std::move(done)] {
        // Before quit, so that the asker is answered while this copy still runs.
        done(started);
        if (started) services_.quit();
      },
      Qt::QueuedConnection);
}

// Reports by its result where open_new_copy uses a callback. The quit is queued, so the caller
// gets that result and can finish its work first.
bool Shell::relaunch(const QString& program) {
  const bool started = start_copy(program);
  if (started) QMetaObject::invokeMethod(this, [this] { services_.quit(); }, Qt::QueuedConnection);
  return started;
}

}  // namespace nivor::shell
