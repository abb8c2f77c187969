// The wire operations of the device services: each one is what its id answers.

#include <boost/asio/awaitable.hpp>

#include "nivor/bridge/api/device_operations.h"
#include "nivor/bridge/api/files.h"
#include "nivor/bridge/api/own_device.h"
#include "nivor/bridge/entry/entry.h"
#include "nivor/bridge/services/app.h"
#include "nivor/bridge/services/readiness.h"
#include "nivor/bridge/services/unattended.h"
#include "nivor/bridge/services/endpoints.h"

namespace nivor::bridge::api {

namespace {

namespace asio = boost::asio;
namespace unattended = services::unattended;
namespace readiness = services::readiness;

// ---- FileHandle

bool file_accept_into_descriptors(Held<FileHandle> handle, u32 offer_id, List<i32> descriptors) {
  // The numbers in the list are taken over by the call, so the caller must not close them
  // afterwards, whatever the answer is.
  return handle->accept_into_descriptors(offer_id, descriptors);
}
bool file_accept_into_folder(Held<FileHandle> handle, u32 offer_id, Text folder, List<Text> names) {
  // Works on the disk and holds its thread until that is done. False means the offer has already
  // been declined, so no file_decline needs to follow.
  return handle->accept_into_folder(offer_id, folder, names);
}
void file_cancel(Held<FileHandle> handle, u32 offer_id, bool incoming) { handle->cancel(offer_id, incoming); }
void file_decline(Held<FileHandle> handle, u32 offer_id, FileDeclineReason reason) {
  handle->decline(offer_id, reason);
}
bool file_is_open(Held<FileHandle> handle) { return handle->is_open(); }
u64 file_max_file_size(Held<FileHandle> handle) { return handle->max_file_size(); }
asio::awaitable<Optional<FileUpdate>> file_next_update(Held<FileHandle> handle) {
  // share() gives the coroutine its own reference, so the object outlives the wait even if the UI
  // releases its handle meanwhile. The other awaiting operations on a handle do the same.
  auto next = FileHandle::next_update(handle.share());
  co_return co_await std::move(next);
}
asio::awaitable<std::expected<u32, FileOfferFailure>> file_send(Held<FileHandle> handle, List<PickedFile> files) {
  auto send = FileHandle::send(handle.share(), std::move(files));
  co_return co_await std::move(send);
}

// ---- OwnWatch

asio::awaitable<void> watch_close(Held<OwnWatch> handle) {
  // Can run while a watch_next_event on the same handle is still waiting, and is the way to end
  // that wait.
  auto close = OwnWatch::close(handle.share());
  co_await std::move(close);
}
asio::awaitable<std::expected<void, ShareFailure>> watch_decline(Held<OwnWatch> handle, Text ask_id) {
  // The text is moved in because the coroutine may wait for room in the queue and must own the id
  // until then.
  auto decline = OwnWatch::decline(handle.share(), std::move(ask_id));
  co_return co_await std::move(decline);
}
asio::awaitable<std::expected<OwnEvent, ShareFailure>> watch_next_event(Held<OwnWatch> handle) {
  auto next = OwnWatch::next_event(handle.share());
  co_return co_await std::move(next);
}
asio::awaitable<std::expected<NewHandle<OwnWatch>, ShareFailure>> start_own_watch(Text url, Text access_token,
                                                                                  Text platform, Text app_version,
                                                                                  bool can_be_asked) {
  // The version is passed before the platform here, while this operation receives them the other
  // way round. All three are texts, so a mix-up would still compile.
  auto identity = services::install_identity(std::move(access_token), std::move(app_version), std::move(platform));
  // Has to come before the start call, which moves url away.
  auto options = services::signal_options_for(url);
  auto start = OwnWatch::start(std::move(url), std::move(identity), can_be_asked, std::move(options));
  auto watch = co_await std::move(start);
  if (!watch) co_return std::unexpected(watch.error());
  co_return NewHandle<OwnWatch>{std::move(*watch), 0};
}

// ---- Device keys

std::expected<Bytes, ShareFailure> device_public_key_operation(Bytes key) { return device_public_key(key); }
std::expected<DeviceKey, ShareFailure> new_device_key_operation() { return new_device_key(); }

// ---- Files

Optional<u64> free_space_operation(Text path) { return free_space(path); }
// The whole content comes back in one answer, so largest bounds the memory used too. A descriptor
// in file is taken over and closed even when the answer is empty.
Optional<Bytes> read_picked_file_operation(PickedFile file, u64 largest) { return read_picked_file(file, largest); }

// ---- Entry without approval

void clear_unattended() { unattended::clear(); }
std::expected<void, UnattendedSetFailure> set_unattended(Text password, List<Text> personal) {
  // set answers with the problem, so a filled optional is the failure and an empty one the
  // success.
  if (auto problem = unattended::set(password, personal)) return std::unexpected(*problem);
  return {};
}
// Passes the optional on as it is: empty means no problem was found with the password.
Optional<UnattendedSetFailure> unattended_password_problem(Text password, List<Text> personal) {
  return unattended::validate(password, personal);
}
UnattendedState unattended_state() { return unattended::state(); }

// ---- Readiness

bool open_readiness_settings(ReadinessItem item) { return readiness::open(item); }
// Asks for the checks anew on each call and keeps the order they come in.
List<ReadinessCheck> unattended_readiness() {
  List<ReadinessCheck> list;
  for (const auto& [item, state] : readiness::checks()) list.push_back(ReadinessCheck{item, state});
  return list;
}

}  // namespace

// The numbers are what a caller uses to name an operation, so changing one here alone would send
// its calls to the wrong function or to none. The types of each bound function fix the arguments
// and the answer for its id, so a change of signature needs the caller to change with it. The ids
// have gaps; a free number in this list is not shown by it to be free elsewhere.
void install_device_operations() {
  bind<1>(&file_accept_into_descriptors);
  bind<2>(&file_accept_into_folder);
  bind<3>(&file_cancel);
  bind<4>(&file_decline);
  bind<5>(&file_is_open);
  bind<6>(&file_max_file_size);
  bind<7>(&file_next_update);
  bind<8>(&file_send);
  bind<40>(&watch_close);
  bind<41>(&watch_decline);
  bind<42>(&watch_next_event);
  bind<95>(&clear_unattended);
  bind<97>(&device_public_key_operation);
  bind<101>(&free_space_operation);
  bind<105>(&new_device_key_operation);
  bind<106>(&open_readiness_settings);
  bind<107>(&read_picked_file_operation);
  bind<112>(&set_unattended);
  bind<116>(&start_own_watch);
  bind<121>(&unattended_password_problem);
  bind<122>(&unattended_readiness);
  bind<123>(&unattended_state);
}

}  // namespace nivor::bridge::api
