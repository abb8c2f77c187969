// The VNC operations of the function table.

#include <boost/asio/awaitable.hpp>

#include "nivor/bridge/api/vnc/session.h"
#include "nivor/bridge/entry/entry.h"
#include "nivor/bridge/services/key_store.h"

namespace nivor::bridge::api::vnc {

namespace {

// Saved passwords: one item per saved device, named by the device's id.
constexpr std::string_view kPasswordService = "app.nivor.vnc";

using Handle = Held<VncHandle>;

// These one-line wrappers exist because bind takes a plain function pointer with the table's exact
// signature, which a member function of the handle does not have. Each parameter h holds its
// reference until the wrapper returns.
Optional<VncCursor> cursor(Handle h) { return h->cursor(); }
u32 cursor_serial(Handle h) { return h->cursor_serial(); }
void next_language(Handle h) { h->next_language(); }
Optional<PictureCopy> picture_copy(Handle h, u32 width_limit) { return h->picture_copy(width_limit); }
void release_keys(Handle h) { h->release_keys(); }
Text remote_name(Handle h) { return h->remote_name(); }
u32 screen_height(Handle h) { return h->screen_height(); }
u32 screen_width(Handle h) { return h->screen_width(); }
void send_keyboard(Handle h, u32 usage, bool down) { h->send_keyboard(usage, down); }
void send_keyboard_typed(Handle h, u32 usage, bool down, Optional<Text> text) {
  h->send_keyboard_typed(usage, down, text);
}
void send_pointer(Handle h, f32 x, f32 y, u8 buttons) { h->send_pointer(x, y, buttons); }
void send_text(Handle h, Text text) { h->send_text(text); }
void send_wheel(Handle h, i32 steps) { h->send_wheel(steps); }
void set_keyboard_active(Handle h, bool active) { h->set_keyboard_active(active); }
void set_on_screen(Handle h, bool on_screen) { h->set_on_screen(on_screen); }
void stop(Handle h) { h->stop(); }
u32 updates_shown(Handle h) { return h->updates_shown(); }
bool waiting_for_picture(Handle h) { return h->waiting_for_picture(); }

boost::asio::awaitable<std::expected<void, VncFailure>> wait_until_ended_operation(Handle h) {
  // Must come before the handle is given back, since h is moved from below. This pointer keeps the
  // session's state alive for the wait even when the handle itself is gone.
  std::shared_ptr<Shared> shared = h->shared();
  // The call gives its reference back now, so that the UI program releasing
  // the handle can still end the session while this call waits.
  { Handle released = std::move(h); }
  auto op = wait_until_ended(std::move(shared));
  co_return co_await std::move(op);
}

VncAddressCheck check_vnc_address_operation(Text address) { return check_vnc_address(address); }

// The key store's result is dropped, so the caller cannot learn whether an entry was removed.
void forget_vnc_password(Text key) { (void)services::key_store().remove(kPasswordService, key); }
// Unlike forgetting, this passes the key store's result back, so the caller can react to it.
bool remember_vnc_password(Text key, Text password) {
  return services::key_store().write(kPasswordService, key, password);
}
Optional<Text> saved_vnc_password(Text key) { return services::key_store().read(kPasswordService, key); }

// Takes its strings by value because the coroutine goes on after the call that made it has
// returned. Runs with the default StartOptions; a failure goes back unchanged, and a started
// session leaves as a new handle.
boost::asio::awaitable<std::expected<NewHandle<VncHandle>, VncFailure>> start_vnc(Text address, u16 port,
                                                                                 Optional<Text> user_name,
                                                                                 Optional<Text> password, bool is_mac) {
  auto op = start_session(StartParams{std::move(address), port, std::move(user_name), std::move(password), is_mac});
  auto started = co_await std::move(op);
  if (!started) co_return std::unexpected(started.error());
  co_return NewHandle<VncHandle>{std::move(*started), 0};
}

}  // namespace

// Must run before the first call, as an unbound id answers with a panic reply. The ids have to
// agree with the function table, and the compiler checks only the signature: swapping 74 and 75
// would still build, because both take a handle and return a u32, but height and width would
// change places.
void install_operations() {
  bind<68>(&cursor);
  bind<69>(&cursor_serial);
  bind<70>(&next_language);
  bind<71>(&picture_copy);
  bind<72>(&release_keys);
  bind<73>(&remote_name);
  bind<74>(&screen_height);
  bind<75>(&screen_width);
  bind<76>(&send_keyboard);
  bind<77>(&send_keyboard_typed);
  bind<78>(&send_pointer);
  bind<79>(&send_text);
  bind<80>(&send_wheel);
  bind<81>(&set_keyboard_active);
  bind<82>(&set_on_screen);
  bind<83>(&stop);
  bind<84>(&updates_shown);
  bind<85>(&wait_until_ended_operation);
  bind<86>(&waiting_for_picture);
  bind<94>(&check_vnc_address_operation);
  bind<100>(&forget_vnc_password);
  bind<108>(&remember_vnc_password);
  bind<109>(&saved_vnc_password);
  bind<119>(&start_vnc);
}

}  // namespace nivor::bridge::api::vnc
