#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nivor::host {

// A failure of capture or encoding, carrying one text such as
// "encoding failed with -1". The worker logs it and retries; it never reaches
// the user except through display_text().
class HostError {
 public:
  explicit HostError(std::string text) : text_(std::move(text)) {}

  // "<step> failed with <status>".
  static HostError failed(std::string_view step, std::int64_t status);

  const std::string& text() const { return text_; }
  // "the system capture or encoder failed: " followed by the text.
  std::string display_text() const;

  friend bool operator==(const HostError&, const HostError&) = default;

 private:
  std::string text_;
};

}  // namespace nivor::host
