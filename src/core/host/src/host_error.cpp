/*
 * Builds error texts: a step "open" with status -5 reads "open failed with -5", and display adds a
 * fixed prefix.
 */
#include "nivor/host/host_error.h"

namespace nivor::host {

HostError HostError::failed(std::string_view step, std::int64_t status) {
  std::string text(step);
  text += " failed with ";
  text += std::to_string(status);
  return HostError(std::move(text));
}

std::string HostError::display_text() const {
  return "the system capture or encoder failed: " + text_;
}

}  // namespace nivor::host
