#pragma once

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "nivor/base/io_error.h"
#include "nivor/base/result.h"

namespace nivor::secure {

// The variants of SecureError, in their fixed order.
enum class SecureErrorKind {
  wrong_secret,
  rejected,
  protocol,
  io,
  crypto,
};

// The error of every operation of the secure layer and of the framing on it.
//
// Every failed check of received data is the single variant `rejected`, so a
// peer learns nothing from which check failed.
class SecureError {
 public:
  static SecureError wrong_secret() { return SecureError(SecureErrorKind::wrong_secret); }
  static SecureError rejected() { return SecureError(SecureErrorKind::rejected); }
  // `text` is one of the system's fixed protocol texts ("record is too large"...).
  static SecureError protocol(std::string text);
  static SecureError io(IoError error);
  // `text` describes the cipher's refusal.
  static SecureError crypto(std::string text);

  SecureErrorKind kind() const { return kind_; }
  // The protocol text or the cipher's description; empty for the other variants.
  const std::string& detail() const { return detail_; }
  // The I/O error of `io`, else nothing.
  const std::optional<IoError>& io_error() const { return io_; }

  // The display text, e.g. "the other side broke the protocol: message is too large".
  std::string text() const;
  // The debug form: the variant's name, with the carried value in parentheses
  // for Protocol, Io and Crypto.
  std::string debug() const;

  friend bool operator==(const SecureError&, const SecureError&) = default;

 private:
  explicit SecureError(SecureErrorKind kind) : kind_(kind) {}

  SecureErrorKind kind_;
  std::string detail_;
  std::optional<IoError> io_;
};

template <class T>
using SecureResult = std::expected<T, SecureError>;

template <class T>
using AsyncSecure = boost::asio::awaitable<SecureResult<T>>;

}  // namespace nivor::secure
