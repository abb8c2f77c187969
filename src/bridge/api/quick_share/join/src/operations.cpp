// The wire operations of the joining side: each one is what its id answers.

#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "nivor/bridge/api/join/join_handle.h"
#include "nivor/bridge/api/join/join_operations.h"
#include "nivor/bridge/entry/entry.h"
#include "nivor/bridge/entry/shutdown.h"
#include "nivor/bridge/video.h"
#include "nivor/bridge/services/endpoints.h"

namespace nivor::bridge::api {

namespace {

namespace asio = boost::asio;
namespace ps = protocol_share;
template <class T>
using Answer = JoinHandle::Answer<T>;

// Turns a code or link into a handle for the caller. A failure passes through unchanged and
// creates no handle.
asio::awaitable<Answer<NewHandle<JoinHandle>>> start_join(Text url, Text token, Text platform, Text app_version,
                                                          Text target) {
  auto options = join::default_options();
  // The url is read here, before the next statement moves it away; swapping the two would derive
  // the options from an emptied text.
  options.signal = services::signal_options_for(url);
  auto starting = JoinHandle::start(std::move(url), std::move(token), std::move(platform), std::move(app_version),
                                    std::move(target), std::move(options));
  auto handle = co_await std::move(starting);
  if (!handle) co_return std::unexpected(handle.error());
  co_return NewHandle<JoinHandle>{std::move(*handle), 0};
}

// Works like start_join, but names a device in place of a code and brings the key pair from which
// the pairing secret is derived. Only handles made here may use request_unattended.
asio::awaitable<Answer<NewHandle<JoinHandle>>> start_join_own_device(Text url, Text token, Text platform,
                                                                     Text app_version, Text device_id,
                                                                     Bytes private_key, Bytes public_key) {
  auto options = join::default_options();
  options.signal = services::signal_options_for(url);
  auto starting = JoinHandle::start_own_device(std::move(url), std::move(token), std::move(platform),
                                               std::move(app_version), std::move(device_id), std::move(private_key),
                                               std::move(public_key), std::move(options));
  auto handle = co_await std::move(starting);
  if (!handle) co_return std::unexpected(handle.error());
  co_return NewHandle<JoinHandle>{std::move(*handle), 0};
}

// Sends no Unlock with the request. A true answer means that control was granted, false that the
// viewer may only watch. share() hands the coroutine its own reference, so the handle stays alive
// while the sharer decides.
asio::awaitable<Answer<bool>> request_access(Held<JoinHandle> handle, PeerInfo details) {
  auto asking = JoinHandle::request(handle.share(), std::move(details), std::nullopt);
  co_return co_await std::move(asking);
}
// Answers unexpected, without sending the password, when the handle came from start_join.
asio::awaitable<Answer<bool>> request_unattended(Held<JoinHandle> handle, PeerInfo details, Text ticket,
                                                 Text password) {
  auto asking = JoinHandle::request_unattended(handle.share(), std::move(details), std::move(ticket),
                                               std::move(password));
  co_return co_await std::move(asking);
}

// Also cancels a request or a wait_until_ended that is still pending on this handle. A join that
// is not running yet sends nothing to the sharer.
asio::awaitable<Answer<void>> stop(Held<JoinHandle> handle) {
  auto ending = JoinHandle::end(handle.share(), false);
  co_return co_await std::move(ending);
}
// Differs from stop only in the close reason the sharer receives, AwayTooLong instead of
// Unspecified.
asio::awaitable<Answer<void>> stop_away_too_long(Held<JoinHandle> handle) {
  auto ending = JoinHandle::end(handle.share(), true);
  co_return co_await std::move(ending);
}
// At shutdown every live join ends as stop() ends it: a running one sends
// its Close.
asio::awaitable<void> stop_at_shutdown(JoinHandle::Ptr handle) {
  auto ending = JoinHandle::end(std::move(handle), false);
  const Answer<void> ended = co_await std::move(ending);
  (void)ended;  // nobody is left to tell
}

// Only collects the work: an awaitable does not start until it is awaited, so no join has been
// closed when this returns. Each one owns a reference to its handle, which keeps the join alive
// until its end has finished.
std::vector<asio::awaitable<void>> stop_every_join() {
  std::vector<asio::awaitable<void>> ends;
  for (auto& object : handle_table<JoinHandle>().objects()) {
    // The static cast holds because this table is the one for JoinHandle.
    ends.push_back(stop_at_shutdown(std::static_pointer_cast<JoinHandle>(std::move(object))));
  }
  return ends;
}

// Stays open for as long as the session runs. An ordinary end gives success, and a stop on the
// same handle makes it answer cancelled.
asio::awaitable<Answer<void>> wait_until_ended(Held<JoinHandle> handle) {
  auto waiting = JoinHandle::wait_until_ended(handle.share());
  co_return co_await std::move(waiting);
}

// ---- Input

void note_activity(Held<JoinHandle> handle) { handle->note_activity(); }
// The wire enumeration is numbered one higher than the bridge's, so SystemKey 0 is sent as
// GlobalActionKey 1. Both must list their values in the same order; a value added to only one of
// them would shift the later keys.
void send_key(Held<JoinHandle> handle, SystemKey key) {
  handle->outbox().send_key(static_cast<ps::GlobalActionKey>(static_cast<std::int32_t>(key) + 1));
}
void send_keyboard(Held<JoinHandle> handle, u32 usage, bool down) { handle->outbox().send_keyboard(usage, down); }
// The button is shifted by one as in send_key, so button 0 goes out as MouseButtonKind 1. The
// position is passed on unchanged.
void send_mouse_button(Held<JoinHandle> handle, PointerButton button, bool down, f32 x, f32 y) {
  handle->outbox().send_mouse_button(static_cast<ps::MouseButtonKind>(static_cast<std::int32_t>(button) + 1), down,
                                     x, y);
}
void send_mouse_move(Held<JoinHandle> handle, f32 x, f32 y) { handle->outbox().send_mouse_move(x, y); }
void send_text(Held<JoinHandle> handle, Text text) { handle->outbox().send_text(std::move(text)); }
// The kind follows the same rule: TouchKind 0 becomes TouchAction 1.
void send_touch(Held<JoinHandle> handle, TouchKind kind, f32 x, f32 y) {
  handle->outbox().send_touch(static_cast<ps::TouchAction>(static_cast<std::int32_t>(kind) + 1), x, y);
}
void send_wheel(Held<JoinHandle> handle, i32 dx, i32 dy) { handle->outbox().send_wheel(dx, dy); }
// Only the change to inactive matters. A key still held at that moment would get no key-up from
// the viewer, so the held keys are released here.
void set_keyboard_active(Held<JoinHandle> handle, bool active) {
  if (!active) handle->outbox().release_keys();
}

// ---- Display, picture and status

asio::awaitable<Answer<void>> show_display(Held<JoinHandle> handle, u32 id) {
  auto showing = JoinHandle::show_display(handle.share(), id);
  co_return co_await std::move(showing);
}
asio::awaitable<Answer<void>> set_on_screen(Held<JoinHandle> handle, bool on) {
  auto setting = JoinHandle::set_on_screen(handle.share(), on);
  co_return co_await std::move(setting);
}
asio::awaitable<Answer<void>> ask_for_update(Held<JoinHandle> handle) {
  auto asking = JoinHandle::ask_for_update(handle.share());
  co_return co_await std::move(asking);
}
// The handle is required but not used: the size goes to the video module without saying which join
// it belongs to.
void set_picture_size_on_screen(Held<JoinHandle>, u32 width, u32 height) {
  video::set_size_on_screen(width, height);
}
// largest is the limit handed to the scaling step. The answer is empty when there is no picture
// yet.
Optional<PictureCopy> picture_copy(Held<JoinHandle> handle, u32 largest) { return handle->picture_copy(largest); }
VideoStats video_stats(Held<JoinHandle> handle) { return handle->video_stats(); }
RemoteDisplays displays(Held<JoinHandle> handle) { return handle->displays(); }
PeerInfo sharer(Held<JoinHandle> handle) { return handle->sharer(); }
Text join_id(Held<JoinHandle> handle) { return handle->join_id(); }
// Empty until access has been granted.
Optional<NewHandle<FileHandle>> files(Held<JoinHandle> handle) { return handle->files(); }
bool clipboard_open(Held<JoinHandle> handle) { return handle->clipboard_open(); }
// Meaningful after a request has failed with locked, which is when the number is stored.
u32 locked_seconds(Held<JoinHandle> handle) { return handle->locked_seconds(); }
Text update_offered(Held<JoinHandle> handle) { return handle->update_offered(); }

// ---- Clipboard text

asio::awaitable<Optional<Text>> next_clipboard_text(Held<JoinHandle> handle) {
  // Gives an empty answer at once when no session has been set up; otherwise it waits for the next
  // text from the clipboard link.
  auto next = JoinHandle::next_clipboard_text(handle.share());
  co_return co_await std::move(next);
}
asio::awaitable<ClipboardSent> send_clipboard_text(Held<JoinHandle> handle, Text text) {
  auto sending = JoinHandle::send_clipboard_text(handle.share(), std::move(text));
  co_return co_await std::move(sending);
}

}  // namespace

// The numbers are how a call names its function, so a changed id sends existing calls to the wrong
// operation. The run from 9 to 39 leaves out 11 and 29, and the two start operations stand apart
// at 114 and 115.
void install_join_operations() {
  bind<9>(&ask_for_update);
  bind<10>(&clipboard_open);
  bind<12>(&displays);
  bind<13>(&files);
  bind<14>(&join_id);
  bind<15>(&locked_seconds);
  bind<16>(&next_clipboard_text);
  bind<17>(&note_activity);
  bind<18>(&picture_copy);
  bind<19>(&request_access);
  bind<20>(&request_unattended);
  bind<21>(&send_clipboard_text);
  bind<22>(&send_key);
  bind<23>(&send_keyboard);
  bind<24>(&send_mouse_button);
  bind<25>(&send_mouse_move);
  bind<26>(&send_text);
  bind<27>(&send_touch);
  bind<28>(&send_wheel);
  bind<30>(&set_keyboard_active);
  bind<31>(&set_on_screen);
  bind<32>(&set_picture_size_on_screen);
  bind<33>(&sharer);
  bind<34>(&show_display);
  bind<35>(&stop);
  bind<36>(&stop_away_too_long);
  bind<37>(&update_offered);
  bind<38>(&video_stats);
  bind<39>(&wait_until_ended);
  bind<114>(&start_join);
  bind<115>(&start_join_own_device);
  // Registers the ending of live joins, so that sharers receive a Close when the program shuts
  // down.
  on_shutdown(&stop_every_join);
}

}  // namespace nivor::bridge::api
