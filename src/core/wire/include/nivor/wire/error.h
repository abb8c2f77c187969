#pragma once

#include <system_error>

namespace nivor::wire {

// Why a decode failed. The texts never reach a user: callers map every
// failure to their own message ("invalid control message" and the like).
enum class DecodeError {
  invalid_varint = 1,    // longer than 10 bytes, or a tenth byte above 1
  invalid_key,           // key above 4,294,967,295
  invalid_tag,           // tag 0
  invalid_wire_type,     // wire type 6 or 7
  wrong_wire_type,       // a known tag with another wire type than its own
  buffer_underflow,      // a value or length runs past the end of the input
  invalid_utf8,          // a string field that is not valid UTF-8
  unexpected_end_group,  // end-group without a matching start-group
  recursion_limit,       // more than 100 nested messages or groups
  frame_mismatch,        // a length-delimited frame whose prefix disagrees with its size
};

const std::error_category& decode_category();
std::error_code make_error_code(DecodeError e);

}  // namespace nivor::wire

template <>
struct std::is_error_code_enum<nivor::wire::DecodeError> : std::true_type {};
