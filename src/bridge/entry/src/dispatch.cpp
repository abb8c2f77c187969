/*
 * Turns a function id and a buffer of argument bytes into a typed call and a reply. The
 * dispatchers look the id up in a table built from bridge_table.def and enter a function made for
 * that id, which decodes the arguments, frees the buffer and finds the bound operation. The
 * operation runs on the caller's thread, on the worker pool or as a coroutine on the runtime,
 * according to its mode. The reply is returned for the first and posted to the port for the other
 * two. An exception on the way becomes a panic reply, while a broken calling rule, such as an
 * unknown id or a negative length, ends the process.
 */
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "nivor/base/log.h"
#include "nivor/bridge/entry/entry.h"
#include "nivor/bridge/entry/reply.h"
#include "nivor/bridge/entry/runtime.h"

namespace nivor::bridge {

namespace {

// The address of every empty argument buffer; never freed, never written.
std::uint8_t empty_buffer[1];

// Maps a signature's type list to the tuple that holds its decoded arguments.
template <class Args>
struct Arguments;
template <class... A>
struct Arguments<TypeList<A...>> {
  using Tuple = std::tuple<A...>;
  // A braced list is evaluated left to right: the wire order.
  static Tuple read(Reader& r) { return Tuple{Codec<A>::decode(r)...}; }
};

template <class T>
struct IsHeld : std::false_type {};
template <class H>
struct IsHeld<Held<H>> : std::true_type {};
// True when at least one argument is a Held; with no arguments the fold gives false.
template <class Args>
struct HasHandle;
template <class... A>
struct HasHandle<TypeList<A...>> : std::bool_constant<(IsHeld<A>::value || ...)> {};

// Takes the buffer over: it is freed when this goes, also when decoding fails.
class ArgumentBuffer {
 public:
  ArgumentBuffer(std::uint8_t* ptr, std::int32_t allocated) : ptr_(ptr), allocated_(allocated) {}
  // Not copyable, since two owners would free the same buffer twice.
  ArgumentBuffer(const ArgumentBuffer&) = delete;
  ArgumentBuffer& operator=(const ArgumentBuffer&) = delete;
  ~ArgumentBuffer() { free_argument_buffer(ptr_, allocated_); }

 private:
  std::uint8_t* ptr_;
  std::int32_t allocated_;
};

template <int Id>
using ArgumentsOf = Arguments<typename Signature<Id>::Args>;

// Decodes the whole argument sequence, which must end at the written length.
template <int Id>
typename ArgumentsOf<Id>::Tuple decode_arguments(std::uint8_t* ptr, std::int32_t allocated, std::int32_t written) {
  // Owns the buffer before anything can throw. It is freed on return, so decoded arguments must
  // not point into it.
  ArgumentBuffer buffer(ptr, allocated);
  Reader reader(ptr, static_cast<std::size_t>(allocated));
  auto arguments = ArgumentsOf<Id>::read(reader);
  // The reader spans the allocated length, so reading past the written part shows only here, as
  // does stopping short. With 16 allocated, 9 written and 8 consumed, position 8 differs from 9
  // and the call panics. The cast relies on check_lengths having refused negative values.
  if (reader.position() != static_cast<std::size_t>(written)) {
    throw Panic(std::string(decode_text::kLengthMismatch));
  }
  return arguments;
}

template <int Id>
OperationOf<Id> bound_operation() {
  // Acquire makes what a binding thread wrote before a releasing store visible together with the
  // pointer.
  const auto operation = operation_slot<Id>.load(std::memory_order_acquire);
  if (operation == nullptr) throw Panic(not_available_text(Signature<Id>::name));
  return operation;
}

// The kind byte comes first, then the value or the error. A signature with NoFailure has the plain
// value as its outcome; the others have one that is asked for has_value(), and a void result then
// leaves the kind byte alone.
template <class Sig, class Outcome>
void encode_outcome(Writer& reply, const Outcome& outcome) {
  using Result = typename Sig::Result;
  if constexpr (std::is_same_v<typename Sig::Failure, NoFailure>) {
    reply.byte(static_cast<std::uint8_t>(ReplyKind::success));
    encode(reply, outcome);
  } else if (outcome.has_value()) {
    reply.byte(static_cast<std::uint8_t>(ReplyKind::success));
    if constexpr (!std::is_void_v<Result>) encode(reply, *outcome);
  } else {
    reply.byte(static_cast<std::uint8_t>(ReplyKind::failure));
    encode(reply, outcome.error());
  }
}

// Runs a blocking operation and writes its reply.
template <int Id>
void run_blocking(Writer& reply, typename ArgumentsOf<Id>::Tuple arguments) {
  using Sig = Signature<Id>;
  const auto operation = bound_operation<Id>();
  if constexpr (std::is_void_v<typename Sig::Outcome>) {
    std::apply(operation, std::move(arguments));
    reply.byte(static_cast<std::uint8_t>(ReplyKind::success));
  } else {
    // The outcome is complete before the first reply byte is written, so an operation that throws
    // leaves the reply empty.
    const auto outcome = std::apply(operation, std::move(arguments));
    encode_outcome<Sig>(reply, outcome);
  }
}

// The reply's memory passes to the caller, who gives it back through free_sync_reply.
bridge_sync_reply to_sync_reply(Writer& reply) {
  auto [data, length] = reply.release();
  return bridge_sync_reply{data, static_cast<std::int32_t>(length)};
}

// Starts a fresh Writer, so bytes of a half-encoded success never precede the panic.
bridge_sync_reply panic_sync_reply(std::exception_ptr error) {
  Writer reply;
  write_panic(reply, panic_text(error));
  return to_sync_reply(reply);
}

void post_panic(std::int64_t port, std::exception_ptr error) {
  Writer reply;
  write_panic(reply, panic_text(error));
  post_reply(port, reply);
}

// The port is unused, because the reply is the return value; dispatch_sync passes 0.
template <int Id>
bridge_sync_reply wire_sync(std::int64_t, std::uint8_t* ptr, std::int32_t allocated, std::int32_t written) {
  try {
    auto arguments = decode_arguments<Id>(ptr, allocated, written);
    // Chosen at compile time: a call with a handle argument is refused on a runtime thread, where
    // blocking would hold up the network tasks. The check follows decoding, so the buffer has
    // already been consumed when it throws.
    if constexpr (HasHandle<typename Signature<Id>::Args>::value) {
      if (on_runtime_thread()) throw Panic(kBlockingRefusal);
    }
    Writer reply;
    run_blocking<Id>(reply, std::move(arguments));
    return to_sync_reply(reply);
  } catch (...) {
    return panic_sync_reply(std::current_exception());
  }
}

// One queued blocking call. It owns its arguments, as the caller's buffer is gone by the time a
// worker runs it.
template <int Id>
struct PoolJob {
  std::int64_t port;
  typename ArgumentsOf<Id>::Tuple arguments;

  void operator()() {
    // Holds the error until the inner scope has ended, so the partly written reply is destroyed
    // before the panic reply is built. Either path posts once.
    std::exception_ptr failed;
    {
      Writer reply;
      try {
        run_blocking<Id>(reply, std::move(arguments));
      } catch (...) {
        failed = std::current_exception();
      }
      if (!failed) {
        post_reply(port, reply);
        return;
      }
    }
    post_panic(port, failed);
  }
};

template <int Id>
bridge_sync_reply wire_pool(std::int64_t port, std::uint8_t* ptr, std::int32_t allocated, std::int32_t written) {
  try {
    auto arguments = decode_arguments<Id>(ptr, allocated, written);
    // Looked up here only for the check: an unbound operation is answered at once instead of
    // taking a worker. run_blocking loads the pointer again when the job runs.
    bound_operation<Id>();
    boost::asio::post(runtime().workers, PoolJob<Id>{port, std::move(arguments)});
  } catch (...) {
    post_panic(port, std::current_exception());
  }
  // An empty reply, since the real one goes through the port; dispatch_primary ignores it.
  return {};
}

// One asynchronous call: runs the operation to its end and posts the reply.
// The handles it holds are released when the operation's frame ends.
template <int Id>
boost::asio::awaitable<void> async_call(std::int64_t port, OperationOf<Id> operation,
                                        typename ArgumentsOf<Id>::Tuple arguments) {
  using Sig = Signature<Id>;
  std::exception_ptr failed;
  Writer reply;
  try {
    // Inside the try, so a throw while the operation is being started is answered like one thrown
    // while it is awaited.
    auto task = std::apply(operation, std::move(arguments));
    if constexpr (std::is_void_v<typename Sig::Outcome>) {
      co_await std::move(task);
      reply.byte(static_cast<std::uint8_t>(ReplyKind::success));
    } else {
      const auto outcome = co_await std::move(task);
      encode_outcome<Sig>(reply, outcome);
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    post_panic(port, failed);
  } else {
    post_reply(port, reply);
  }
}

template <int Id>
bridge_sync_reply wire_async(std::int64_t port, std::uint8_t* ptr, std::int32_t allocated, std::int32_t written) {
  try {
    auto arguments = decode_arguments<Id>(ptr, allocated, written);
    const auto operation = bound_operation<Id>();
    auto& io = runtime().io;
    // The arguments move into the coroutine's frame, which outlives this call. Detached fits
    // because async_call turns the operation's exceptions into a panic reply itself, leaving no
    // result to collect.
    boost::asio::co_spawn(io, async_call<Id>(port, operation, std::move(arguments)), boost::asio::detached);
  } catch (...) {
    post_panic(port, std::current_exception());
  }
  return {};
}

using WireEntry = bridge_sync_reply (*)(std::int64_t, std::uint8_t*, std::int32_t, std::int32_t);

// Both pointers stay null for an id within the range that no function uses.
struct Slot {
  const FunctionInfo* info = nullptr;
  WireEntry entry = nullptr;
};

// Picks the entry by the signature's mode at compile time, so only the matching wrapper is
// instantiated for an id.
template <int Id>
constexpr WireEntry wire_entry() {
  if constexpr (Signature<Id>::mode == Mode::sync) {
    return &wire_sync<Id>;
  } else if constexpr (Signature<Id>::mode == Mode::pool) {
    return &wire_pool<Id>;
  } else {
    return &wire_async<Id>;
  }
}

// Indexed directly by id, hence one element more than the highest id. Built on first use, which
// the language makes thread-safe for a local static, and only read afterwards.
const std::array<Slot, kHighestId + 1>& slots() {
  static const std::array<Slot, kHighestId + 1> table = [] {
    std::array<Slot, kHighestId + 1> made{};
    // Keeps addresses of kFunctions' elements, so that array must live as long as the table.
    for (const FunctionInfo& info : kFunctions) made[static_cast<std::size_t>(info.id)].info = &info;
// Each row of the included table becomes one assignment; only its id is used, as the signature
// supplies the rest.
#define NIVOR_BRIDGE_METHOD(id, handle, method, mode, arguments, result, failure) made[id].entry = wire_entry<id>();
#define NIVOR_BRIDGE_FUNCTION(id, name, mode, arguments, result, failure) made[id].entry = wire_entry<id>();
#include "nivor/bridge/entry/bridge_table.def"
    return made;
  }();
  return table;
}

const Slot* slot_for(std::int32_t id, bool sync) {
  if (id < kLowestId || id > kHighestId) return nullptr;
  const Slot& slot = slots()[static_cast<std::size_t>(id)];
  // An id must come through the dispatcher of its mode: a pool id given to dispatch_sync compares
  // false with true and yields null, which stops the process there.
  if (slot.info == nullptr || (slot.info->mode == Mode::sync) != sync) return nullptr;
  return &slot;
}

// Must run before the entries cast the lengths to std::size_t, where -1 would become a huge size.
void check_lengths(std::int32_t allocated, std::int32_t written) {
  if (allocated < 0 || written < 0) contract_broken("an argument buffer length is negative");
}

// Decodes and discards without calling the operation; nullopt means that the bytes fit the
// signature. The view has no spare room, so leftover bytes are the mismatch.
template <int Id>
std::optional<std::string> check_arguments_of(ByteView bytes) {
  try {
    Reader reader(bytes);
    [[maybe_unused]] const auto arguments = ArgumentsOf<Id>::read(reader);
    if (reader.remaining() != 0) return std::string(decode_text::kLengthMismatch);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace

// The table expands to one case per function, so two rows with the same id would not compile.
std::optional<std::string> check_arguments(std::int32_t id, ByteView bytes) {
  switch (id) {
#define NIVOR_BRIDGE_METHOD(id, handle, method, mode, arguments, result, failure) \
  case id:                                                                        \
    return check_arguments_of<id>(bytes);
#define NIVOR_BRIDGE_FUNCTION(id, name, mode, arguments, result, failure) \
  case id:                                                                \
    return check_arguments_of<id>(bytes);
#include "nivor/bridge/entry/bridge_table.def"
    default:
      return "unknown function id " + std::to_string(id);
  }
}

std::string not_available_text(std::string_view call_name) {
  return std::string(call_name) + " is not available in this build";
}

// Answers for ids of every mode; null when the id is out of range or unused.
const FunctionInfo* function_info(std::int32_t id) {
  if (id < kLowestId || id > kHighestId) return nullptr;
  return slots()[static_cast<std::size_t>(id)].info;
}

// Does not return, so callers go on without a check of their own. A failure to build or log the
// text is swallowed, as the process must end either way.
void contract_broken(std::string_view what) noexcept {
  try {
    log::error(std::string("the UI program broke the bridge contract: ") + std::string(what));
  } catch (...) {
  }
  std::abort();
}

bridge_sync_reply dispatch_sync(std::int32_t id, std::uint8_t* ptr, std::int32_t allocated,
                                std::int32_t written) noexcept {
  const Slot* slot = slot_for(id, true);
  if (slot == nullptr) contract_broken("unknown synchronous function id " + std::to_string(id));
  check_lengths(allocated, written);
  return slot->entry(0, ptr, allocated, written);
}

void dispatch_primary(std::int32_t id, std::int64_t port, std::uint8_t* ptr, std::int32_t allocated,
                      std::int32_t written) noexcept {
  const Slot* slot = slot_for(id, false);
  if (slot == nullptr) contract_broken("unknown function id " + std::to_string(id));
  check_lengths(allocated, written);
  slot->entry(port, ptr, allocated, written);
}

std::uint8_t* new_argument_buffer(std::int32_t length) noexcept {
  if (length < 0) contract_broken("an argument buffer of negative length");
  // Length 0 gets a shared, non-null address that must never reach realloc or free; the resize and
  // free functions go by the length to keep it away from them.
  if (length == 0) return empty_buffer;
  auto* bytes = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(length), 1));
  if (bytes == nullptr) contract_broken("an argument buffer cannot be allocated");
  return bytes;
}

std::uint8_t* resize_argument_buffer(std::uint8_t* ptr, std::int32_t old_length, std::int32_t new_length) noexcept {
  if (old_length < 0 || new_length < 0) contract_broken("an argument buffer of negative length");
  if (old_length == 0) return new_argument_buffer(new_length);
  if (new_length == 0) {
    free_argument_buffer(ptr, old_length);
    return empty_buffer;
  }
  auto* bytes = static_cast<std::uint8_t*>(std::realloc(ptr, static_cast<std::size_t>(new_length)));
  if (bytes == nullptr) contract_broken("an argument buffer cannot be allocated");
  // realloc leaves the added part unset, so it is cleared to keep buffers zero-filled: growing
  // from 8 to 12 clears bytes 8 to 11.
  if (new_length > old_length) std::memset(bytes + old_length, 0, static_cast<std::size_t>(new_length - old_length));
  return bytes;
}

// The length must be the buffer's current one, since 0 means that there is nothing on the heap to
// free.
void free_argument_buffer(std::uint8_t* ptr, std::int32_t length) noexcept {
  if (length < 0) contract_broken("an argument buffer of negative length");
  if (length == 0 || ptr == empty_buffer) return;
  std::free(ptr);
}

void free_sync_reply(bridge_sync_reply reply) noexcept {
  if (reply.len <= 0) return;
  std::free(reply.ptr);
}

}  // namespace nivor::bridge
