#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nivor/base/io_error.h"
#include "nivor/protocol_rendezvous/enums.h"
#include "nivor/secure/error.h"

namespace nivor::transport {

// The variants of FlowError, in their fixed order.
enum class FlowErrorKind {
  Server,
  Disconnected,
  PeerLeft,
  Declined,
  UpdateRequired,
  NoPath,
  InvalidTarget,
  ShareVoided,
  FirstFrameTimeout,
  WrongSecret,
  Locked,
  Protocol,
  Secure,
  Io,
};

// The one failure of the session flows and the rendezvous connection. A plain
// value; only Secure and Io carry owned data.
class FlowError {
 public:
  // The service refused; a code outside the enumeration is kept as
  // Unspecified.
  static FlowError server(protocol_rendezvous::ErrorCode code);
  static FlowError disconnected() { return FlowError(FlowErrorKind::Disconnected); }
  static FlowError peer_left() { return FlowError(FlowErrorKind::PeerLeft); }
  static FlowError declined() { return FlowError(FlowErrorKind::Declined); }
  static FlowError update_required() { return FlowError(FlowErrorKind::UpdateRequired); }
  static FlowError no_path() { return FlowError(FlowErrorKind::NoPath); }
  static FlowError invalid_target() { return FlowError(FlowErrorKind::InvalidTarget); }
  static FlowError share_voided() { return FlowError(FlowErrorKind::ShareVoided); }
  static FlowError first_frame_timeout() { return FlowError(FlowErrorKind::FirstFrameTimeout); }
  static FlowError wrong_secret() { return FlowError(FlowErrorKind::WrongSecret); }
  // Refused after too many wrong tries, for `seconds`.
  static FlowError locked(std::uint32_t seconds);
  // `text` is one of the fixed protocol texts ("expected Welcome"); it must
  // live for the whole program, as a string literal does.
  static FlowError protocol(std::string_view text);

  // Conversions from the layers below.
  FlowError(secure::SecureError error);  // NOLINT(google-explicit-constructor)
  FlowError(IoError error);              // NOLINT(google-explicit-constructor)

  FlowErrorKind kind() const { return kind_; }
  // Server's code; Unspecified for other variants.
  protocol_rendezvous::ErrorCode server_code() const { return code_; }
  // Locked's seconds; 0 for other variants.
  std::uint32_t locked_seconds() const { return seconds_; }
  // Protocol's text; empty for other variants.
  std::string_view protocol_text() const { return protocol_; }
  // The wrapped error of Secure or Io, else null. The wrapped error is the
  // cause: it is shown unchanged.
  const secure::SecureError* secure_error() const { return secure_ ? &*secure_ : nullptr; }
  const IoError* io_error() const { return io_ ? &*io_ : nullptr; }

  // The display text, e.g. "the server refused: Busy".
  std::string text() const;
  // The variant's name, with its payload in parentheses for Server, Locked,
  // Protocol, Secure and Io, e.g. "Locked(30)".
  std::string debug() const;

  friend bool operator==(const FlowError&, const FlowError&) = default;

 private:
  explicit FlowError(FlowErrorKind kind) : kind_(kind) {}

  FlowErrorKind kind_;
  protocol_rendezvous::ErrorCode code_ = protocol_rendezvous::ErrorCode::Unspecified;
  std::uint32_t seconds_ = 0;
  std::string_view protocol_;
  std::optional<secure::SecureError> secure_;
  std::optional<IoError> io_;
};

}  // namespace nivor::transport
