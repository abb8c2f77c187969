#pragma once

#include <algorithm>
#include <cstddef>
#include <cctype>
#include <mutex>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "nivor/base/bytes.h"
#include "nivor/base/random.h"

namespace nivor::secure::testing {

// Hands out fixed bytes in order, so that secret scalars and ephemeral keys
// equal those of a recorded run. Running dry is a test failure.
class ScriptedRandom final : public RandomSource {
 public:
  explicit ScriptedRandom(Bytes bytes) : bytes_(std::move(bytes)) {}

  void fill(std::span<std::uint8_t> out) override {
    std::lock_guard lock(mutex_);
    if (bytes_.size() - used_ < out.size()) {
      ADD_FAILURE() << "scripted random ran dry";
      std::fill(out.begin(), out.end(), 0x55);
      return;
    }
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(used_), out.size(), out.begin());
    used_ += out.size();
  }

  std::size_t left() const {
    std::lock_guard lock(mutex_);
    return bytes_.size() - used_;
  }

 private:
  mutable std::mutex mutex_;
  Bytes bytes_;
  std::size_t used_ = 0;
};

// A test name from a case's description: letters and digits, words joined.
inline std::string case_name(std::string_view what) {
  std::string out;
  bool upper = true;
  for (char c : what) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return out;
}

// For INSTANTIATE_TEST_SUITE_P over tables whose rows have a `what`.
struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return case_name(info.param.what);
  }
};

}  // namespace nivor::secure::testing
