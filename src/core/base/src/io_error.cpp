/*
 * Sorts system and Asio failures into a small set of kinds while keeping readable text beside
 * them. Both factories pass errno numbers through kind_of_errno, and text() falls back on the
 * fixed text of the kind when no inner text was given.
 */
#include "nivor/base/io_error.h"

#include <cerrno>

namespace nivor {

std::string_view io_error_kind_text(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::other: return "other error";
    case IoErrorKind::not_found: return "entity not found";
    case IoErrorKind::permission_denied: return "permission denied";
    case IoErrorKind::connection_refused: return "connection refused";
    case IoErrorKind::connection_reset: return "connection reset";
    case IoErrorKind::connection_aborted: return "connection aborted";
    case IoErrorKind::not_connected: return "not connected";
    case IoErrorKind::addr_in_use: return "address in use";
    case IoErrorKind::addr_not_available: return "address not available";
    case IoErrorKind::broken_pipe: return "broken pipe";
    case IoErrorKind::already_exists: return "entity already exists";
    case IoErrorKind::would_block: return "operation would block";
    case IoErrorKind::invalid_input: return "invalid input parameter";
    case IoErrorKind::invalid_data: return "invalid data";
    case IoErrorKind::timed_out: return "timed out";
    case IoErrorKind::write_zero: return "write zero";
    case IoErrorKind::interrupted: return "operation interrupted";
    case IoErrorKind::unsupported: return "unsupported";
    case IoErrorKind::unexpected_eof: return "unexpected end of file";
    case IoErrorKind::out_of_memory: return "out of memory";
  }
  // Reached only by a value that is none of the enumerators. With no default label in the switch,
  // a compiler can warn when a new kind lacks its text.
  return "other error";
}

namespace {

// An errno without a case of its own becomes `other`, so `other` stands for an unclassified
// failure, not a particular one. EACCES and EPERM share a kind and differ afterwards only in their
// text.
IoErrorKind kind_of_errno(int value) {
  switch (value) {
    case ENOENT: return IoErrorKind::not_found;
    case EACCES:
    case EPERM: return IoErrorKind::permission_denied;
    case ECONNREFUSED: return IoErrorKind::connection_refused;
    case ECONNRESET: return IoErrorKind::connection_reset;
    case ECONNABORTED: return IoErrorKind::connection_aborted;
    case ENOTCONN: return IoErrorKind::not_connected;
    case EADDRINUSE: return IoErrorKind::addr_in_use;
    case EADDRNOTAVAIL: return IoErrorKind::addr_not_available;
    case EPIPE: return IoErrorKind::broken_pipe;
    case EEXIST: return IoErrorKind::already_exists;
    // On Linux EWOULDBLOCK has the same value, so a second label for it would not compile.
    case EAGAIN: return IoErrorKind::would_block;
    case EINVAL: return IoErrorKind::invalid_input;
    case ETIMEDOUT: return IoErrorKind::timed_out;
    case EINTR: return IoErrorKind::interrupted;
    case ENOTSUP: return IoErrorKind::unsupported;
    case ENOMEM: return IoErrorKind::out_of_memory;
    default: return IoErrorKind::other;
  }
}

}  // namespace

IoError IoError::from_error_code(const std::error_code& ec) {
  IoErrorKind kind = IoErrorKind::other;
  // A value is an errno only in certain categories; in others the same number can mean something
  // else and must not be mapped.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    kind = kind_of_errno(ec.value());
  } else if (ec.message() == "End of file") {
    // Asio reports the end of a stream in a category of its own whose values are not errnos, so
    // the message identifies it.
    kind = IoErrorKind::unexpected_eof;
  } else {
    // Asio's system errors wrap errno values in their own category.
    std::string_view name = ec.category().name();
    if (name == "asio.system" || name == "system") kind = kind_of_errno(ec.value());
  }
  return IoError(kind, ec.message());
}

// On Linux, step "open" with value 2 (ENOENT) gives the kind not_found and the text "open failed
// with 2".
IoError IoError::from_errno(std::string_view step, int value) {
  std::string text(step);
  text += " failed with ";
  text += std::to_string(value);
  return IoError(kind_of_errno(value), std::move(text));
}

std::string IoError::text() const {
  if (inner_) return *inner_;
  return std::string(io_error_kind_text(kind_));
}

}  // namespace nivor
