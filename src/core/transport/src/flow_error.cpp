/*
 * Builds the transport's errors and puts them into words. An error is a kind plus, for some kinds,
 * one payload: a server code, a number of seconds, a protocol text, or a wrapped SecureError or
 * IoError. The factories and constructors set kind and payload together, and text() and debug()
 * then choose by kind which payload to read. text() gives a sentence, debug() the kind's name with
 * the payload in parentheses.
 */
#include "nivor/transport/flow_error.h"

namespace nivor::transport {

namespace {

using protocol_rendezvous::ErrorCode;

std::string_view code_name(ErrorCode code) { return protocol_rendezvous::name_of(code).value_or("Unspecified"); }

std::string_view kind_name(FlowErrorKind kind) {
  switch (kind) {
    case FlowErrorKind::Server: return "Server";
    case FlowErrorKind::Disconnected: return "Disconnected";
    case FlowErrorKind::PeerLeft: return "PeerLeft";
    case FlowErrorKind::Declined: return "Declined";
    case FlowErrorKind::UpdateRequired: return "UpdateRequired";
    case FlowErrorKind::NoPath: return "NoPath";
    case FlowErrorKind::InvalidTarget: return "InvalidTarget";
    case FlowErrorKind::ShareVoided: return "ShareVoided";
    case FlowErrorKind::FirstFrameTimeout: return "FirstFrameTimeout";
    case FlowErrorKind::WrongSecret: return "WrongSecret";
    case FlowErrorKind::Locked: return "Locked";
    case FlowErrorKind::Protocol: return "Protocol";
    case FlowErrorKind::Secure: return "Secure";
    case FlowErrorKind::Io: return "Io";
  }
  // Reached when the value matches no case above; without a return here the function would run off
  // its end.
  return "Io";
}

}  // namespace

// A code this build does not know is stored as Unspecified, so both texts show that name for it.
FlowError FlowError::server(ErrorCode code) {
  FlowError error(FlowErrorKind::Server);
  error.code_ = protocol_rendezvous::known_or_unspecified(code);
  return error;
}

FlowError FlowError::locked(std::uint32_t seconds) {
  FlowError error(FlowErrorKind::Locked);
  error.seconds_ = seconds;
  return error;
}

FlowError FlowError::protocol(std::string_view text) {
  FlowError error(FlowErrorKind::Protocol);
  error.protocol_ = text;
  return error;
}

// Secure and Io errors must carry their payload: text() and debug() dereference it without a check
// once the kind says so.
FlowError::FlowError(secure::SecureError error) : kind_(FlowErrorKind::Secure), secure_(std::move(error)) {}

FlowError::FlowError(IoError error) : kind_(FlowErrorKind::Io), io_(std::move(error)) {}

// Wrapped errors speak for themselves, without a prefix. For example, locked(30) reads "too many
// wrong tries; locked for 30 seconds".
std::string FlowError::text() const {
  switch (kind_) {
    case FlowErrorKind::Server: return "the server refused: " + std::string(code_name(code_));
    case FlowErrorKind::Disconnected: return "the connection to the server ended";
    case FlowErrorKind::PeerLeft: return "the other side left";
    case FlowErrorKind::Declined: return "the sharer declined";
    case FlowErrorKind::UpdateRequired: return "this app needs an update";
    case FlowErrorKind::NoPath: return "no media path could be opened";
    case FlowErrorKind::InvalidTarget: return "the link or code is not valid";
    case FlowErrorKind::ShareVoided: return "no valid link or code is left";
    case FlowErrorKind::FirstFrameTimeout: return "the first frame did not arrive in time";
    case FlowErrorKind::WrongSecret: return "the PIN or password was wrong";
    case FlowErrorKind::Locked:
      return "too many wrong tries; locked for " + std::to_string(seconds_) + " seconds";
    case FlowErrorKind::Protocol: return "the other side broke the protocol: " + std::string(protocol_);
    case FlowErrorKind::Secure: return secure_->text();
    case FlowErrorKind::Io: return io_->text();
  }
  return {};
}

// protocol("expected HelloOk") gives "Protocol(expected HelloOk)" and locked(30) gives
// "Locked(30)".
std::string FlowError::debug() const {
  std::string name(kind_name(kind_));
  switch (kind_) {
    case FlowErrorKind::Server: return name + "(" + std::string(code_name(code_)) + ")";
    case FlowErrorKind::Locked: return name + "(" + std::to_string(seconds_) + ")";
    case FlowErrorKind::Protocol: return name + "(" + std::string(protocol_) + ")";
    case FlowErrorKind::Secure: return name + "(" + secure_->debug() + ")";
    case FlowErrorKind::Io:
      return name + "(" + std::string(io_error_kind_text(io_->kind())) + ": " + io_->text() + ")";
    // Kinds without a payload show their name alone. A new kind that carries one needs its own
    // case, or its payload is silently left out.
    default: return name;
  }
}

}  // namespace nivor::transport
