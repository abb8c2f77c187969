/*
 * Connects DecodeError to std::error_code: make_error_code pairs the enum's number with the one
 * category object, whose message turns that number back into text.
 */
#include "nivor/wire/error.h"

#include <string>

namespace nivor::wire {
namespace {

class DecodeCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "nivor.wire"; }
  std::string message(int code) const override {
    switch (static_cast<DecodeError>(code)) {
      case DecodeError::invalid_varint: return "invalid varint";
      case DecodeError::invalid_key: return "invalid key value";
      case DecodeError::invalid_tag: return "invalid tag value: 0";
      case DecodeError::invalid_wire_type: return "invalid wire type value";
      case DecodeError::wrong_wire_type: return "invalid wire type for field";
      case DecodeError::buffer_underflow: return "buffer underflow";
      case DecodeError::invalid_utf8: return "invalid string value: data is not UTF-8 encoded";
      case DecodeError::unexpected_end_group: return "unexpected end group";
      case DecodeError::recursion_limit: return "recursion limit reached";
      case DecodeError::frame_mismatch: return "delimited length does not match the frame";
    }
    // Reached for a number that matches no case, since an error_code can carry any int.
    return "unknown decode error";
  }
};

}  // namespace

const std::error_category& decode_category() {
  // Categories compare by address, so every code must refer to this one object; a local static is
  // built on first use, even during static initialization.
  static const DecodeCategory category;
  return category;
}

std::error_code make_error_code(DecodeError e) { return {static_cast<int>(e), decode_category()}; }

}  // namespace nivor::wire
