#pragma once

// The call entry: argument buffers, the two dispatchers and the binding of
// operations to function ids.
//
// Every id of the table has a wire entry from the start; until its owner
// binds an operation, a call answers a panic reply saying that the operation
// is not available (after decoding its arguments as usual). Owners bind
// their operations once at start-up, before the first call.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "nivor/base/bytes.h"
#include "nivor/bridge/bridge_exports.h"
#include "nivor/bridge/entry/function_table.h"

namespace nivor::bridge {

// The C++ signature of an id's operation: it returns its result (or, with a
// failure type, std::expected of the result and the failure); asynchronous
// ones return an awaitable of that. Handle arguments arrive as Held<H>,
// handle results leave as NewHandle<H>.
template <Mode M, class Outcome, class Args>
struct OperationPointer;
template <Mode M, class Outcome, class... A>
struct OperationPointer<M, Outcome, TypeList<A...>> {
  using type = std::conditional_t<M == Mode::async, boost::asio::awaitable<Outcome> (*)(A...), Outcome (*)(A...)>;
};
template <int Id>
using OperationOf =
    typename OperationPointer<Signature<Id>::mode, typename Signature<Id>::Outcome, typename Signature<Id>::Args>::type;

template <int Id>
inline std::atomic<OperationOf<Id>> operation_slot{nullptr};

template <int Id>
void bind(OperationOf<Id> operation) {
  operation_slot<Id>.store(operation, std::memory_order_release);
}

template <int Id>
void unbind() {
  operation_slot<Id>.store(nullptr, std::memory_order_release);
}

// The panic text of an id whose operation is not bound.
std::string not_available_text(std::string_view call_name);

// The info of a table id, or null for a number the table does not list.
const FunctionInfo* function_info(std::int32_t id);

// What the exported dispatchers do. An id that the dispatcher does not know
// (also an id of the other dispatcher) and negative lengths stop the process.
bridge_sync_reply dispatch_sync(std::int32_t id, std::uint8_t* ptr, std::int32_t allocated,
                                std::int32_t written) noexcept;
void dispatch_primary(std::int32_t id, std::int64_t port, std::uint8_t* ptr, std::int32_t allocated,
                      std::int32_t written) noexcept;

// Decodes `bytes` as the argument sequence of a table id, exactly as its
// wire entry does (handles included), and drops the values: the panic text,
// or none when they decode and end where the bytes do. For fuzzing.
std::optional<std::string> check_arguments(std::int32_t id, ByteView bytes);

// Argument buffers (zero-filled; length 0 allocates nothing) and replies.
std::uint8_t* new_argument_buffer(std::int32_t length) noexcept;
std::uint8_t* resize_argument_buffer(std::uint8_t* ptr, std::int32_t old_length, std::int32_t new_length) noexcept;
void free_argument_buffer(std::uint8_t* ptr, std::int32_t length) noexcept;
void free_sync_reply(bridge_sync_reply reply) noexcept;

// The UI runtime's posting entry (null removes it).
void set_post_function(bridge_post_function post) noexcept;

// Stops the process after logging why: the caller broke the contract.
[[noreturn]] void contract_broken(std::string_view what) noexcept;

}  // namespace nivor::bridge
