/*
 * Plays the native core in-process: C functions matching its exports record what the bindings pass
 * them and answer from fields the test sets. library() hands their addresses out by name, so the
 * calling code resolves them as it would from a loaded library. Arguments arrive in malloc'ed
 * buffers that are copied into `calls` and freed. Synchronous replies come from `sync_replies`,
 * while asynchronous ones wait for post(), which needs the post function to have been stored
 * first. All of it shares the one FakeCore instance.
 */
#include "fake_core.h"

#include <cstdlib>
#include <cstring>

namespace nivor::ui::testing {

namespace {

FakeCore& fake() { return FakeCore::instance(); }

// Takes ownership of the argument buffer. Only the `written` bytes are copied, so spare capacity
// never shows up in a recorded call.
Bytes take_arguments(std::uint8_t* ptr, std::int32_t written) {
  Bytes arguments(ptr, ptr + written);
  std::free(ptr);  // the core frees the buffer once it has decoded it
  return arguments;
}

// Goes out with each posted reply and frees its bytes. The counter is atomic because the receiver
// may finish on another thread than the one that posted.
void finalize(std::uint8_t* data, std::int32_t) {
  fake().finalized.fetch_add(1);
  std::free(data);
}

extern "C" {

std::int32_t fake_hash() noexcept { return fake().content_hash; }

void fake_primary(std::int32_t id, std::int64_t port, std::uint8_t* ptr, std::int32_t allocated,
                  std::int32_t written) noexcept {
  fake().events.push_back("async " + std::to_string(id));
  fake().calls.push_back({id, port, take_arguments(ptr, written), allocated});
  // The call is recorded before this reply goes out, so whatever the reply sets off already finds
  // it in `calls`. With answer_init_app false the test has to post the reply itself, using the
  // recorded port.
  if (id == 102 && fake().answer_init_app) fake().post(port, success());
}

bridge_sync_reply fake_sync(std::int32_t id, std::uint8_t* ptr, std::int32_t allocated, std::int32_t written) noexcept {
  fake().events.push_back("sync " + std::to_string(id));
  fake().calls.push_back({id, 0, take_arguments(ptr, written), allocated});
  const auto it = fake().sync_replies.find(id);
  const Bytes reply = it != fake().sync_replies.end() ? it->second : success();
  // The extra byte keeps the request above zero, so an empty reply still gets a real allocation.
  // The length handed back is the true one.
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(reply.size() + 1));
  if (!reply.empty()) std::memcpy(bytes, reply.data(), reply.size());
  // Goes up here and down in fake_free_sync_reply, so a value of 0 means that as many replies came
  // back as went out.
  ++fake().sync_replies_out;
  return {bytes, static_cast<std::int32_t>(reply.size())};
}

std::uint8_t* fake_vec_new(std::int32_t len) noexcept {
  fake().events.push_back("new " + std::to_string(len));
  return static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(len), 1));
}

std::uint8_t* fake_vec_resize(std::uint8_t* ptr, std::int32_t old_len, std::int32_t new_len) noexcept {
  fake().events.push_back("resize " + std::to_string(old_len) + " " + std::to_string(new_len));
  auto* grown = static_cast<std::uint8_t*>(std::realloc(ptr, static_cast<std::size_t>(new_len)));
  // realloc leaves the added bytes undefined, while fake_vec_new hands out zeroed ones. Growing
  // from 8 to 16 clears bytes 8 to 15; shrinking clears nothing.
  if (new_len > old_len) std::memset(grown + old_len, 0, static_cast<std::size_t>(new_len - old_len));
  return grown;
}

void fake_vec_free(std::uint8_t* ptr, std::int32_t) noexcept {
  fake().events.push_back("free buffer");
  std::free(ptr);
}

void fake_free_sync_reply(bridge_sync_reply reply) noexcept {
  --fake().sync_replies_out;
  std::free(reply.ptr);
}

void fake_store_post(bridge_post_function post) noexcept { fake().post_function = post; }
intptr_t fake_init_ui_api(void*) noexcept { return 0; }
void fake_shutdown() noexcept {}
bridge_shutdown_callback fake_create_shutdown() noexcept {
  ++fake().shutdown_callbacks;
  return &fake_shutdown;
}

}  // extern "C"

// One function per handle kind, because the export receives only the value and the name has to
// come from the template argument. fake_increment<3>(9) records "inc ShareHandle 9".
template <int Kind>
void fake_increment(std::uintptr_t value) noexcept {
  static constexpr const char* names[] = {"FileHandle", "JoinHandle", "OwnWatch", "ShareHandle", "VncHandle"};
  fake().events.push_back(std::string("inc ") + names[Kind] + " " + std::to_string(value));
}
template <int Kind>
void fake_decrement(std::uintptr_t value) noexcept {
  static constexpr const char* names[] = {"FileHandle", "JoinHandle", "OwnWatch", "ShareHandle", "VncHandle"};
  fake().events.push_back(std::string("dec ") + names[Kind] + " " + std::to_string(value));
}

class FakeLibrary : public bindings::CoreLibrary {
 public:
  explicit FakeLibrary(std::map<std::string, void*> exports) : exports_(std::move(exports)) {}
  // A name erased through `missing` gives null here, which is how a test plays a library that
  // lacks an export.
  void* symbol(const char* name) const override {
    const auto it = exports_.find(name);
    return it == exports_.end() ? nullptr : it->second;
  }

 private:
  std::map<std::string, void*> exports_;
};

template <class F>
void* address(F f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace

FakeCore& FakeCore::instance() {
  // Never deleted, so a handle released or a reply finalized during program exit still finds a
  // live object.
  static auto* core = new FakeCore();
  return *core;
}

// post_function and shutdown_callbacks keep their values, so a test that counts shutdown callbacks
// has to compare with the count it started from.
void FakeCore::reset() {
  content_hash = nivor::bridge::kContentHash;
  answer_init_app = true;
  sync_replies.clear();
  calls.clear();
  events.clear();
  sync_replies_out = 0;
  finalized = 0;
  posted = 0;
}

std::shared_ptr<const bindings::CoreLibrary> FakeCore::library(std::set<std::string> missing) {
  std::map<std::string, void*> exports = {
      {"bridge_get_core_content_hash", address(&fake_hash)},
      {"bridge_pde_ffi_dispatcher_primary", address(&fake_primary)},
      {"bridge_pde_ffi_dispatcher_sync", address(&fake_sync)},
      {"bridge_vec_u8_new", address(&fake_vec_new)},
      {"bridge_vec_u8_resize", address(&fake_vec_resize)},
      {"bridge_vec_u8_free", address(&fake_vec_free)},
      {"bridge_free_sync_reply", address(&fake_free_sync_reply)},
      {"bridge_store_post_function", address(&fake_store_post)},
      {"bridge_init_ui_api", address(&fake_init_ui_api)},
      {"bridge_create_shutdown_callback", address(&fake_create_shutdown)},
  };
  // The order has to match `names` in fake_increment and fake_decrement, since the index is their
  // Kind. At i = 2 the two OwnWatch exports get fake_increment<2> and fake_decrement<2>.
  const char* kinds[] = {"FileHandle", "JoinHandle", "OwnWatch", "ShareHandle", "VncHandle"};
  void* increments[] = {address(&fake_increment<0>), address(&fake_increment<1>), address(&fake_increment<2>),
                        address(&fake_increment<3>), address(&fake_increment<4>)};
  void* decrements[] = {address(&fake_decrement<0>), address(&fake_decrement<1>), address(&fake_decrement<2>),
                        address(&fake_decrement<3>), address(&fake_decrement<4>)};
  for (int i = 0; i < 5; ++i) {
    exports[std::string("bridgegen_nivor_core_arc_increment_strong_count_") + kinds[i]] = increments[i];
    exports[std::string("bridgegen_nivor_core_arc_decrement_strong_count_") + kinds[i]] = decrements[i];
  }
  for (const auto& name : missing) exports.erase(name);
  return std::make_shared<FakeLibrary>(std::move(exports));
}

bool FakeCore::post(std::int64_t port, const Bytes& reply) {
  auto* data = static_cast<std::uint8_t*>(std::malloc(reply.size() + 1));
  if (!reply.empty()) std::memcpy(data, reply.data(), reply.size());
  // Counted before the hand-over, because the receiver may run finalize inside the call and
  // `finalized` must not get ahead of `posted`. A refused reply is counted too.
  posted.fetch_add(1);
  const bool taken = post_function(port, {data, static_cast<std::int32_t>(reply.size()), &finalize});
  // A refused reply still belongs to this function. It is freed directly, so `finalized` does not
  // move.
  if (!taken) std::free(data);
  return taken;
}

}  // namespace nivor::ui::testing
