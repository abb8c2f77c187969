/*
 * Builds the errors that carry extra data and renders an error in two forms, a sentence from
 * text() and a compact tag from debug(). The kind decides which member counts: detail_ for
 * protocol and crypto, io_ for io.
 */
#include "nivor/secure/error.h"

namespace nivor::secure {

SecureError SecureError::protocol(std::string text) {
  SecureError error(SecureErrorKind::protocol);
  error.detail_ = std::move(text);
  return error;
}

SecureError SecureError::io(IoError io_error) {
  SecureError error(SecureErrorKind::io);
  error.io_ = std::move(io_error);
  return error;
}

SecureError SecureError::crypto(std::string text) {
  SecureError error(SecureErrorKind::crypto);
  error.detail_ = std::move(text);
  return error;
}

std::string SecureError::text() const {
  switch (kind_) {
    case SecureErrorKind::wrong_secret: return "the pairing secret does not match";
    case SecureErrorKind::rejected: return "received data failed its security checks";
    // With the detail "record is too large" this gives "the other side broke the protocol: record
    // is too large", and debug() gives "Protocol(record is too large)".
    case SecureErrorKind::protocol: return "the other side broke the protocol: " + detail_;
    case SecureErrorKind::io: return io_ ? io_->text() : std::string();
    case SecureErrorKind::crypto: return "encryption failed: " + detail_;
  }
  // Reached only when kind_ holds none of the values above.
  return {};
}

std::string SecureError::debug() const {
  switch (kind_) {
    case SecureErrorKind::wrong_secret: return "WrongSecret";
    case SecureErrorKind::rejected: return "Rejected";
    case SecureErrorKind::protocol: return "Protocol(" + detail_ + ")";
    case SecureErrorKind::io: return "Io(" + (io_ ? io_->text() : std::string()) + ")";
    case SecureErrorKind::crypto: return "Crypto(" + detail_ + ")";
  }
  return {};
}

}  // namespace nivor::secure
