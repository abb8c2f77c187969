/*
 * Supplies the error category that gives SyncError codes their name and message text.
 */
#include "nivor/sync/error.h"

#include <string>

namespace nivor::sync {
namespace {

class SyncCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "nivor.sync"; }
  std::string message(int value) const override {
    switch (static_cast<SyncError>(value)) {
      case SyncError::closed:
        return "the channel is closed";
      case SyncError::full:
        return "the channel is full";
      case SyncError::empty:
        return "the channel is empty";
    }
    // Reached for integers that match none of the cases, since an error code can carry any int.
    return "unknown sync error";
  }
};

}  // namespace

// Boost compares categories by address, so callers share one instance.
const boost::system::error_category& sync_category() noexcept {
  static const SyncCategory category;
  return category;
}

}  // namespace nivor::sync
