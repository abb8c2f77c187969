#pragma once

#include <expected>
#include <system_error>
#include <utility>

namespace nivor {

// A fallible result carrying a std::error_code.
template <class T>
using Result = std::expected<T, std::error_code>;

// Shorthand for the error side of any std::expected.
template <class E>
[[nodiscard]] constexpr std::unexpected<std::decay_t<E>> fail(E&& error) {
  return std::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace nivor
