#pragma once

// The failures of the RFB client. Each kind has a fixed text; the session maps
// the kind onto the failure value the UI program sees, the text stays in the
// core (logs).

#include <expected>
#include <string>
#include <string_view>

#include "nivor/base/io_error.h"

namespace nivor::protocol_vnc {

enum class VncErrorKind {
  io,                    // "connection failed: <error>"
  not_rfb,               // "the server does not speak RFB"
  unsupported_version,   // "the server's RFB version is not supported"
  unsupported_security,  // "the server offers no sign-in method we support (it offered <list>)"
  password_required,     // "the server needs a password"
  username_required,     // "the server needs a user name and password"
  sign_in_refused,       // "sign-in refused: <reason>"
  protocol,              // "the server sent something we do not accept: <detail>"
};

struct VncError {
  VncErrorKind kind;
  // The I/O error's text, the offered list ("[5, 6]"), the refusal reason or
  // the protocol detail; empty for the other kinds.
  std::string detail;

  static VncError io(const IoError& error) { return {VncErrorKind::io, error.text()}; }
  static VncError protocol(std::string_view detail) { return {VncErrorKind::protocol, std::string(detail)}; }
  static VncError refused(std::string_view reason) { return {VncErrorKind::sign_in_refused, std::string(reason)}; }

  std::string text() const;
  friend bool operator==(const VncError&, const VncError&) = default;
};

template <class T>
using VncResult = std::expected<T, VncError>;

// Protocol details.
inline constexpr std::string_view kTextTooLong = "text too long";
inline constexpr std::string_view kScreenSizeOutOfRange = "screen size out of range";
inline constexpr std::string_view kAppleParametersOutOfRange = "Apple sign-in parameters out of range";
inline constexpr std::string_view kNoSystemRandomness = "no system randomness";
inline constexpr std::string_view kBadZrle = "bad ZRLE data";
inline constexpr std::string_view kZrleTooLong = "ZRLE data too long";
inline constexpr std::string_view kOutsideScreen = "rectangle outside the screen";
inline constexpr std::string_view kColourMap = "colour map sent for true colour";
inline constexpr std::string_view kUnknownMessage = "unknown message from server";
inline constexpr std::string_view kUnaskedEncoding = "encoding we did not ask for";
inline constexpr std::string_view kCursorTooLarge = "cursor too large";
inline constexpr std::string_view kClipboardTooLong = "clipboard text too long";

}  // namespace nivor::protocol_vnc
