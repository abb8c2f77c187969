// Starting a share, and the wire operations of the sharing side: each one is
// what its id answers.

#include "nivor/bridge/api/quick_share/operations.h"

#include <utility>
#include <vector>

#include "nivor/base/debug_log.h"
#include "nivor/bridge/api/files.h"
#include "nivor/bridge/api/quick_share/records.h"
#include "nivor/bridge/entry/entry.h"
#include "nivor/bridge/entry/shutdown.h"
#include "nivor/bridge/services/app.h"
#include "nivor/bridge/services/endpoints.h"

namespace nivor::bridge::api {

namespace asio = boost::asio;
namespace flow = session::flow;

using Started = std::expected<std::shared_ptr<ShareHandle>, ShareFailure>;

// The handle exists only once the session has started, so a failed start leaves nothing to stop.
// Bounds and options are set before the handle is returned, while no other caller can reach it.
// Without options the handle keeps its default_share_options().
asio::awaitable<Started> start_share_with(flow::ConnectSetting setting, PeerInfo me, std::optional<flow::OwnAsk> ask,
                                          ShareBounds bounds, std::optional<ShareOptions> options) {
  // Copied out before setting is moved away below; the handle then counts its seconds left on the
  // same clock that the session options carry.
  auto clock = setting.options.clock;
  auto starting = flow::QuickShare::start_with(std::move(setting), peer_details_from(std::move(me)), std::move(ask),
                                               system_random(), bounds.flow);
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(share_failure_from(started.error()));
  auto handle = std::make_shared<ShareHandle>(std::move(*started), std::move(clock));
  handle->set_bounds(bounds);
  if (options) handle->set_options(std::move(*options));
  co_return handle;
}

namespace {

flow::ConnectSetting connect_setting(std::string url, std::string access_token, std::string platform,
                                     const PeerInfo& me) {
  flow::ConnectSetting setting;
  // The options are looked up from url before the next line moves it away; the other order would
  // look them up from a moved-from string.
  setting.options = services::signal_options_for(url);
  setting.url = std::move(url);
  setting.identity = services::install_identity(std::move(access_token), me.app_version, std::move(platform));
  return setting;
}

}  // namespace

asio::awaitable<Started> start_share(std::string url, std::string access_token, std::string platform, PeerInfo me) {
  // connect_setting reads app_version from me, so it must run before me is moved into the start.
  auto setting = connect_setting(std::move(url), std::move(access_token), std::move(platform), me);
  auto starting = start_share_with(std::move(setting), std::move(me));
  co_return co_await std::move(starting);
}

// Starts a share tied to an ask: the ask's id and a pairing made from the two device keys go to
// the session along with the setting. It calls start_with itself instead of going through
// start_share_with, so the handle keeps its default clock, bounds and options.
asio::awaitable<Started> start_share_for_ask(std::string url, std::string access_token, std::string platform,
                                             PeerInfo me, std::string ask_id, Bytes device_key, Bytes other_key) {
  ask_log("share for ask " + ask_id + ": starting");
  // Keys that make no pairing end the attempt here, before the session is asked to start.
  auto keys = session::own_device::OwnPairing::create(device_key, other_key);
  if (!keys) co_return std::unexpected(share_failure_from(keys.error()));
  auto setting = connect_setting(std::move(url), std::move(access_token), std::move(platform), me);
  auto starting = flow::QuickShare::start_with(std::move(setting), peer_details_from(std::move(me)),
                                               flow::OwnAsk{std::move(ask_id), std::move(*keys)});
  auto started = co_await std::move(starting);
  // The logged word is the error: None stands for a share that started, Some(...) for one that did
  // not.
  ask_log("share for ask: started " + (started ? std::string("None") : "Some(" + started.error().debug() + ")"));
  if (!started) co_return std::unexpected(share_failure_from(started.error()));
  co_return std::make_shared<ShareHandle>(std::move(*started));
}

namespace {

using Failing = std::expected<void, ShareFailure>;

NewHandle<ShareHandle> as_new(std::shared_ptr<ShareHandle> handle) { return NewHandle<ShareHandle>{std::move(handle), 0}; }

// ---- Functions that make a handle

asio::awaitable<std::expected<NewHandle<ShareHandle>, ShareFailure>> start_share_operation(Text url, Text token,
                                                                                         Text platform, PeerInfo me) {
  auto starting = start_share(std::move(url), std::move(token), std::move(platform), std::move(me));
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(started.error());
  co_return as_new(std::move(*started));
}

asio::awaitable<std::expected<NewHandle<ShareHandle>, ShareFailure>> start_share_for_ask_operation(
    Text url, Text token, Text platform, PeerInfo me, Text ask_id, Bytes device_key, Bytes other_key) {
  auto starting = start_share_for_ask(std::move(url), std::move(token), std::move(platform), std::move(me),
                                      std::move(ask_id), std::move(device_key), std::move(other_key));
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(started.error());
  co_return as_new(std::move(*started));
}

// ---- Accessors

bool admin_service_refuses(Held<ShareHandle> handle) { return handle->admin_service_refuses(); }
bool admin_windows_reachable(Held<ShareHandle> handle) { return handle->admin_windows_reachable(); }
bool clipboard_open(Held<ShareHandle> handle) { return handle->clipboard_open(); }
bool clipboard_possible(Held<ShareHandle> handle) { return handle->clipboard_possible(); }
// The answer is none until approve has set the side channels, and also when the session has no
// files part. Each call makes a new FileHandle over the same files, so a caller that asks twice
// holds two handles.
Optional<NewHandle<FileHandle>> files(Held<ShareHandle> handle) {
  const ShareHandle::SideChannels* side = handle->side_channels();
  if (side == nullptr || !side->files) return std::nullopt;
  return NewHandle<FileHandle>{std::make_shared<FileHandle>(*side->files, side->file_offers), 0};
}
Text link(Held<ShareHandle> handle) { return handle->link(); }
Optional<Text> requester_staff_name(Held<ShareHandle> handle, Text key) {
  return handle->requester_staff_name(std::move(key));
}
Optional<u32> seconds_left(Held<ShareHandle> handle) { return handle->seconds_left(); }
Optional<Text> unlock_entry_id(Held<ShareHandle> handle) { return handle->unlock_entry_id(); }
bool wants_unlock(Held<ShareHandle> handle) { return handle->wants_unlock(); }

// ---- Entry without approval

asio::awaitable<std::expected<UnlockOutcome, ShareFailure>> check_unlock(Held<ShareHandle> handle, Text key,
                                                                        Text access_token, Text device_id) {
  // The static methods take shared ownership by value, so the handle lives until the coroutine
  // ends, even when its caller lets go of it meanwhile. The operations below pass handle.share()
  // for the same reason.
  auto checking = ShareHandle::check_unlock(handle.share(), std::move(key), std::move(access_token),
                                            std::move(device_id));
  co_return co_await std::move(checking);
}

// ---- Waiting, answering, stopping

asio::awaitable<std::expected<Text, ShareFailure>> request_code(Held<ShareHandle> handle) {
  // Asks through the handle's own code requester and takes no state lock, so it works while
  // wait_for_request is running.
  auto asking = ShareHandle::request_code(handle.share());
  co_return co_await std::move(asking);
}
asio::awaitable<std::expected<PeerInfo, ShareFailure>> wait_for_request(Held<ShareHandle> handle) {
  // A locked failure means that only the code route closed: the share is Waiting again and the
  // caller may call this once more.
  auto waiting = ShareHandle::wait_for_request(handle.share());
  co_return co_await std::move(waiting);
}
// True means that the viewer left and the share waits for the next request. False covers the rest,
// such as a decision being made or no request being parked, and tells nothing about the viewer.
asio::awaitable<std::expected<bool, ShareFailure>> wait_until_withdrawn(Held<ShareHandle> handle) {
  auto watching = ShareHandle::wait_until_withdrawn(handle.share());
  co_return co_await std::move(watching);
}
asio::awaitable<Failing> reject(Held<ShareHandle> handle) {
  // Only a parked request can be refused. After success the share is Waiting again, so the caller
  // goes on with wait_for_request.
  auto rejecting = ShareHandle::reject(handle.share());
  co_return co_await std::move(rejecting);
}
asio::awaitable<Failing> stop(Held<ShareHandle> handle) {
  auto stopping = ShareHandle::stop(handle.share());
  co_return co_await std::move(stopping);
}

// At shutdown every live share ends as stop() ends it: a running one sends
// its Close.
asio::awaitable<void> stop_at_shutdown(std::shared_ptr<ShareHandle> handle) {
  auto stopping = ShareHandle::stop(std::move(handle));
  const Failing stopped = co_await std::move(stopping);
  (void)stopped;  // nobody is left to tell
}

// Only builds the coroutines: an asio::awaitable does nothing until it is awaited, so no share
// stops before the returned list is run.
std::vector<asio::awaitable<void>> stop_every_share() {
  std::vector<asio::awaitable<void>> ends;
  for (auto& object : handle_table<ShareHandle>().objects()) {
    // The objects come out under a more general pointer type; the cast holds because this table is
    // the one for ShareHandle.
    ends.push_back(stop_at_shutdown(std::static_pointer_cast<ShareHandle>(std::move(object))));
  }
  return ends;
}

// ---- The running share

asio::awaitable<std::expected<ConnectionPath, ShareFailure>> approve(Held<ShareHandle> handle, bool control,
                                                                     bool clipboard) {
  // Answers once capture has started, not when the viewer has a picture; wait_for_first_frame
  // tells that.
  auto approving = ShareHandle::approve(handle.share(), control, clipboard);
  co_return co_await std::move(approving);
}
asio::awaitable<Failing> wait_for_first_frame(Held<ShareHandle> handle) {
  auto waiting = ShareHandle::wait_for_first_frame(handle.share());
  co_return co_await std::move(waiting);
}
asio::awaitable<Failing> wait_until_ended(Held<ShareHandle> handle) {
  // An end the session reached by itself comes back as success or as a failure chosen by its
  // reason; stop() makes this answer cancelled, and end_for_update() makes it updating.
  auto waiting = ShareHandle::wait_until_ended(handle.share());
  co_return co_await std::move(waiting);
}
asio::awaitable<Failing> end_for_update(Held<ShareHandle> handle) {
  auto ending = ShareHandle::end_for_update(handle.share());
  co_return co_await std::move(ending);
}
asio::awaitable<std::expected<bool, ShareFailure>> set_clipboard(Held<ShareHandle> handle, bool enabled) {
  auto setting = ShareHandle::set_clipboard(handle.share(), enabled);
  co_return co_await std::move(setting);
}
asio::awaitable<Optional<Text>> next_clipboard_text(Held<ShareHandle> handle) {
  auto next = ShareHandle::next_clipboard_text(handle.share());
  co_return co_await std::move(next);
}
asio::awaitable<Failing> offer_update(Held<ShareHandle> handle, Text version) {
  auto offering = ShareHandle::offer_update(handle.share(), std::move(version));
  co_return co_await std::move(offering);
}
asio::awaitable<std::expected<Text, ShareFailure>> next_update_order(Held<ShareHandle> handle) {
  auto next = ShareHandle::next_update_order(handle.share());
  co_return co_await std::move(next);
}

}  // namespace

// Each number is the id under which a caller reaches the operation, so an existing pair must keep
// its number and a new operation needs an unused one. The ids here run from 43 to 67 without 59,
// with 46 bound further down, and the two operations that make a handle have 117 and 118.
void install_quick_share_operations() {
  bind<43>(&admin_service_refuses);
  bind<44>(&admin_windows_reachable);
  bind<45>(&approve);
  bind<47>(&clipboard_open);
  bind<48>(&clipboard_possible);
  bind<49>(&end_for_update);
  bind<50>(&files);
  bind<51>(&link);
  bind<52>(&next_clipboard_text);
  bind<53>(&next_update_order);
  bind<54>(&offer_update);
  bind<55>(&reject);
  bind<56>(&request_code);
  bind<57>(&requester_staff_name);
  bind<58>(&seconds_left);
  bind<60>(&set_clipboard);
  bind<61>(&stop);
  bind<62>(&unlock_entry_id);
  bind<63>(&wait_for_first_frame);
  bind<64>(&wait_for_request);
  bind<65>(&wait_until_ended);
  bind<66>(&wait_until_withdrawn);
  bind<67>(&wants_unlock);
  bind<117>(&start_share_operation);
  bind<118>(&start_share_for_ask_operation);
  bind<46>(&check_unlock);
  on_shutdown(&stop_every_share);
}

}  // namespace nivor::bridge::api
