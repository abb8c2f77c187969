#pragma once

// Small shared state of a running session: the sharer's screen as the viewer
// knows it, and update offers between the peers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "nivor/protocol_share/control.h"
#include "nivor/sync/notify.h"

namespace nivor::session::screen {

class SharerScreen {
 public:
  void set_hidden(bool hidden) { hidden_.store(hidden); }
  void admin_windows_out_of_reach(std::uint32_t reason) {
    reason_.store(reason);
    unreachable_.store(true);
  }
  bool hidden() const { return hidden_.load(); }
  bool admin_windows_unreachable() const { return unreachable_.load(); }
  // A reason outside the known ones reads as Unspecified.
  std::uint32_t admin_windows_reason() const {
    const std::uint32_t reason = reason_.load();
    return reason <= 2 ? reason : 0;
  }

 private:
  std::atomic<bool> unreachable_{false};
  std::atomic<std::uint32_t> reason_{0};
  std::atomic<bool> hidden_{false};
};

}  // namespace nivor::session::screen

namespace nivor::session::update_offer {

// Peers below this protocol minor version know no update offers.
inline constexpr std::uint32_t kUpdateOffersMinor = 6;

// The version the sharer last offered; empty when none. Both handles share it.
struct OfferedText {
  std::mutex mutex;
  std::string version;
};

class OfferedUpdate {
 public:
  explicit OfferedUpdate(std::shared_ptr<OfferedText> text) : text_(std::move(text)) {}
  void set(const protocol_share::UpdateOffered& offer);

 private:
  std::shared_ptr<OfferedText> text_;
};

class SharerUpdate {
 public:
  explicit SharerUpdate(std::shared_ptr<OfferedText> text) : text_(std::move(text)) {}
  std::string offered() const;

 private:
  std::shared_ptr<OfferedText> text_;
};

// The sharer's pending order to update.
class UpdateOrders {
 public:
  // Replaces an order not yet taken and wakes every waiter.
  void ask(const protocol_share::UpdateNow& order);
  void close();

  // Takes the pending order.
  std::optional<std::string> take();
  bool closed() const { return closed_.load(); }
  // Woken (all waiters) by every ask and by close.
  sync::Notify& changed() { return changed_; }

 private:
  std::mutex mutex_;
  std::optional<std::string> pending_;
  std::atomic<bool> closed_{false};
  sync::Notify changed_;
};

}  // namespace nivor::session::update_offer
