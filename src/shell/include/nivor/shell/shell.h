#pragma once

// The app executable's start-up: the window, the two plug-ins, the eleven
// channels in their fixed order, the UI program, and how the start ends
// (shown, hidden after a quiet update, hidden after a start at login).
// GUI thread only.

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>

#include <functional>
#include <memory>

#include "nivor/shell/account_channel.h"
#include "nivor/shell/channels.h"
#include "nivor/shell/file_channel.h"
#include "nivor/shell/keep_running.h"
#include "nivor/shell/links.h"
#include "nivor/shell/main_window.h"
#include "nivor/shell/native_texts.h"
#include "nivor/shell/notices.h"
#include "nivor/shell/plugins.h"
#include "nivor/shell/refusing_network.h"
#include "nivor/shell/service_endpoints.h"
#include "nivor/shell/share_channel.h"
#include "nivor/shell/sharing_bar.h"
#include "nivor/shell/single_instance.h"
#include "nivor/shell/update_channel.h"
#include "nivor/shell/video_texture.h"
#include "nivor/shell/window_controller.h"

namespace nivor::shell {

class SharingMenu;

// What the UI program gets from the app executable.
struct UiContext {
  QQmlEngine& engine;
  MainWindow& window;
  ChannelHub& channels;
  Preferences& preferences;
  BarcodeScanner& barcode_scanner;
  const ServiceEndpoints& endpoints;
};

// Runs the UI program: puts its root into the window and talks to the host
// only through the channels. Called once on the GUI thread, after every
// plug-in and channel exists. False: the UI program could not start.
class UiProgram {
 public:
  virtual ~UiProgram() = default;
  virtual bool run(UiContext context) = 0;
};

// The platform pieces; tests give doubles.
struct ShellServices {
  PictureExports pictures;
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<KeyboardWatch> keyboard;  // may be null: no keyboard signal
  QString preferences_file;                 // empty: the user's default
  std::function<void()> quit;               // ends the application
  bool tray = true;                         // the sharing menu may use the desktop's tray
  ServiceEndpoints endpoints;
  // This copy's single-instance claim, released for a relaunch; may be null.
  SingleInstance* instance = nullptr;
  // "nivor/share"; null: neither screen nor control is ready.
  std::unique_ptr<DisplayCheck> display_check;
  // "nivor/files"; null: "pick" answers null, "reveal" does nothing.
  std::unique_ptr<FilePicker> picker;
  std::unique_ptr<FileRevealer> revealer;
  // "nivor/account"; null: no browser, no owner check.
  std::unique_ptr<BrowserOpener> browser;
  std::unique_ptr<OwnerCheck> owner_check;
  // "nivor/update"; null: nothing can be installed.
  std::unique_ptr<UpdateInstaller> updater;
  // "nivor/keepRunning"; null: "set" answers "unsupported".
  std::unique_ptr<KeepRunning> keep_running;
  // Run once, kLockCheckDelay after a start at login; may be empty.
  std::function<void()> lock_after_sign_in;
  // The profile this copy runs with (NIVOR_PROFILE); empty: the default one.
  QString profile;
};

// The longest profile name the window title shows.
inline constexpr qsizetype kMaxTitleProfileLength = 40;

// "Nivor", or "Nivor (<profile>)" for a copy with a profile of its own, so
// that two copies on one screen can be told apart. Control and format
// characters are dropped and the name is cut to kMaxTitleProfileLength.
QString window_title(const QString& profile);

// How long after a start at login the screen-lock check runs.
inline constexpr std::chrono::milliseconds kLockCheckDelay{2000};

class Shell : public QObject {
  Q_OBJECT

 public:
  Shell(ShellServices services, UiProgram& ui, QObject* parent = nullptr);
  ~Shell() override;

  // The start-up sequence; false when the UI program failed to start.
  bool start(bool started_at_login);

  // Links the system opened in the application: the join links among them
  // bring the window forward and go to the UI program, a browser sign-in's
  // return answers it; others are dropped.
  void open_links(const QStringList& links);
  // A request handed over by a later copy.
  void hand_over(const HandOver& request);
  // Starts a detached new copy that replaces this one; `done(true)` and a
  // quit when it started, `done(false)` otherwise.
  void open_new_copy(std::function<void(bool)> done);
  // Starts `program` detached to replace this copy (an installed update)
  // and quits soon after; false when it did not start.
  bool relaunch(const QString& program);

  // Plug-ins ("plugin:…") and host channels in the order they were made.
  const QStringList& registration_order() const { return order_; }
  // Whether the start ended with the window hidden.
  bool started_hidden() const { return started_hidden_; }

  ChannelHub& channels() { return channels_; }
  MainWindow& window() { return *window_; }
  WindowController& window_controller() { return *controller_; }
  SharingBar& sharing_bar() { return bar_; }
  NativeTexts& texts() { return texts_; }
  Preferences& preferences() { return *preferences_; }
  QQmlEngine& engine() { return *engine_; }
  TextureRegistry& textures() { return *textures_; }
  FileChannel& files() { return *files_; }

 private:
  void register_plugins();
  void register_channels();
  void add_channel(const char* name, Handler handler);
  void end_start(bool started_at_login);
  void ask_what_was_left();
  bool start_copy(const QString& program);

  ShellServices services_;
  UiProgram& ui_;
  ChannelHub channels_;
  NativeTexts texts_;
  SharingBar bar_;
  QStringList order_;
  bool started_hidden_ = false;
  RefusingNetworkFactory network_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<WindowController> controller_;
  std::unique_ptr<Preferences> preferences_;
  std::unique_ptr<BarcodeScanner> barcode_;
  std::unique_ptr<TextureRegistry> textures_;
  std::unique_ptr<SharingMenu> menu_;
  std::unique_ptr<EntryNotices> notices_;
  std::unique_ptr<LinkChannel> links_;
  std::unique_ptr<FileChannel> files_;
  std::unique_ptr<ShareChannel> share_;
  std::unique_ptr<AccountChannel> account_;
  std::unique_ptr<UpdateChannel> update_;
};

}  // namespace nivor::shell
