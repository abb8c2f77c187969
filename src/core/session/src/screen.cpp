/*
 * Passes an offered version's text and an update order between tasks under mutexes; an order not
 * yet taken is replaced by a newer one.
 */
#include "nivor/session/screen.h"

#include <utility>

namespace nivor::session::update_offer {

void OfferedUpdate::set(const protocol_share::UpdateOffered& offer) {
  std::lock_guard lock(text_->mutex);
  text_->version = offer.version;
}

std::string SharerUpdate::offered() const {
  std::lock_guard lock(text_->mutex);
  return text_->version;
}

void UpdateOrders::ask(const protocol_share::UpdateNow& order) {
  {
    std::lock_guard lock(mutex_);
    pending_ = order.version;
  }
  // Notified after the lock is released, so a woken waiter can call take() at once.
  changed_.notify_waiters();
}

void UpdateOrders::close() {
  closed_.store(true);
  changed_.notify_waiters();
}

std::optional<std::string> UpdateOrders::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, std::nullopt);
}

}  // namespace nivor::session::update_offer
