#pragma once

// Replies: byte 0 is the kind (0 success and the result, 1 failure and its
// value's index, 3 panic and its text), then the value.

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "nivor/bridge/entry/codec.h"

namespace nivor::bridge {

enum class ReplyKind : std::uint8_t { success = 0, failure = 1, panic = 3 };

inline constexpr std::string_view kPanicWithoutText = "the operation failed without a text";

// The text of a caught exception, or the placeholder.
std::string panic_text(std::exception_ptr error);

// A kind-3 reply with the text; never throws (a reply that cannot be built
// is an empty writer).
void write_panic(Writer& reply, std::string_view text) noexcept;

// Hands the reply to the UI program on its port without copying; when no
// post function is registered or it refuses, logs a warning and frees it.
// After close_posting() it frees the reply and posts nothing.
void post_reply(std::int64_t port, Writer& reply) noexcept;

// Stops all posting for good; waits until `deadline` for a post in progress
// to return. False when one was still in progress then.
bool close_posting(std::chrono::steady_clock::time_point deadline) noexcept;

}  // namespace nivor::bridge
