#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace nivor {

// The kinds of I/O failure that code decides on; users see the error's text.
enum class IoErrorKind {
  other,
  not_found,
  permission_denied,
  connection_refused,
  connection_reset,
  connection_aborted,
  not_connected,
  addr_in_use,
  addr_not_available,
  broken_pipe,
  already_exists,
  would_block,
  invalid_input,
  invalid_data,
  timed_out,
  write_zero,
  interrupted,
  unsupported,
  unexpected_eof,
  out_of_memory,
};

// The fixed text of a kind, used when an error carries no inner text.
std::string_view io_error_kind_text(IoErrorKind kind);

// An I/O failure: a kind and an optional inner error text.
class IoError {
 public:
  explicit IoError(IoErrorKind kind) : kind_(kind) {}
  IoError(IoErrorKind kind, std::string inner) : kind_(kind), inner_(std::move(inner)) {}

  // Maps a system or Asio error code onto a kind and keeps its message as text.
  static IoError from_error_code(const std::error_code& ec);
  // A failed system call: the errno's kind, text "<step> failed with <errno>".
  static IoError from_errno(std::string_view step, int value);

  IoErrorKind kind() const { return kind_; }
  bool has_inner() const { return inner_.has_value(); }
  // The inner error's text when there is one, else the kind's text.
  std::string text() const;

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  IoErrorKind kind_;
  std::optional<std::string> inner_;
};

}  // namespace nivor
