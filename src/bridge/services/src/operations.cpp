// The wire operations of the services: each one is what its id answers.

#include <boost/asio/awaitable.hpp>

#include "nivor/bridge/entry/entry.h"
#include "nivor/bridge/entry/runtime.h"
#include "nivor/bridge/services/app.h"
#include "nivor/bridge/services/jpeg.h"
#include "nivor/bridge/services/key_store.h"
#include "nivor/bridge/services/update.h"

namespace nivor::bridge::services {

namespace {

// Fixed answers on this platform.
bool always_true() { return true; }

// The small functions from here on adapt the services to the plain function pointers that
// install_operations binds; the work itself is done in the functions they call.
void account_secret_delete() { account_secret::remove(); }
Optional<Text> account_secret_read() { return account_secret::read(); }
bool account_secret_write(Text tokens) { return account_secret::write(tokens); }
Text app_version() { return Text(kAppVersion); }
void ask_note_operation(Text line) { ask_note(line); }
// Answers unavailable whatever the text says, so a caller can get no confirmation of the owner
// from this operation.
OwnerConfirmation confirm_owner_with_windows_hello(Text) { return OwnerConfirmation::unavailable; }
Text device_time_zone_operation() { return device_time_zone(); }
Optional<Bytes> encode_jpeg_operation(Bytes rgba, u32 width, u32 height, u32 largest) {
  return encode_jpeg(rgba, width, height, largest);
}
void init_app_operation() { init_app(); }

// Owns its texts, because the call is handed to on_workers and must not depend on the caller's
// arguments.
struct InstallCheck {
  Text path;
  u64 size;
  Text digest;
  Text signature;
  InstallOutcome operator()() const { return update::install_outcome(path, size, digest, signature); }
};
// The parameters are taken by value so that they live in the coroutine's frame. The last flag has
// no name because it changes nothing here.
boost::asio::awaitable<InstallOutcome> install_windows_update(Text path, u64 size, Text digest, Text signature,
                                                              bool) {
  // The three texts are moved away, so path, digest and signature must not be read after this
  // line.
  auto check = on_workers(InstallCheck{std::move(path), size, std::move(digest), std::move(signature)});
  co_return co_await std::move(check);
}

SignInLock lock_after_automatic_sign_in_on_windows() { return SignInLock::not_needed; }
void set_install_facts_operation(Text install_id, bool new_install, Text install_source) {
  set_install_facts(std::move(install_id), new_install, std::move(install_source));
}
// The wanted setting is ignored and the answer is false for on and off alike.
bool start_at_sign_in_on_windows(bool) { return false; }
bool updates_can_be_checked() { return update::updates_can_be_checked(); }
u32 wheel_lines_per_notch() { return 3; }

// An empty callable, so that the question can go through on_workers like the install check.
struct FromAfar {
  bool operator()() const { return update::installs_from_afar(); }
};
boost::asio::awaitable<bool> windows_installs_from_afar() {
  auto check = on_workers(FromAfar{});
  co_return co_await std::move(check);
}
WindowsUpdateWay windows_update() { return WindowsUpdateWay::none; }

}  // namespace

// Ties each number to one function. The numbers are the contract with the calling side: a changed
// one would answer a different operation, and the argument types must change on both sides
// together.
void install_operations() {
  // These three ids share one function, so only the note beside each tells which operation it is.
  bind<87>(&always_true);  // account_secret_available
  bind<93>(&always_true);  // can_remember_vnc_password
  bind<120>(&always_true);  // unattended_available
  bind<88>(&account_secret_delete);
  bind<89>(&account_secret_read);
  bind<90>(&account_secret_write);
  bind<91>(&app_version);
  bind<92>(&ask_note_operation);
  bind<96>(&confirm_owner_with_windows_hello);
  bind<98>(&device_time_zone_operation);
  bind<99>(&encode_jpeg_operation);
  bind<102>(&init_app_operation);
  bind<103>(&install_windows_update);
  bind<104>(&lock_after_automatic_sign_in_on_windows);
  bind<111>(&set_install_facts_operation);
  bind<113>(&start_at_sign_in_on_windows);
  bind<124>(&updates_can_be_checked);
  bind<125>(&wheel_lines_per_notch);
  bind<126>(&windows_installs_from_afar);
  bind<127>(&windows_update);
}

}  // namespace nivor::bridge::services
