#pragma once

// Awaits the one answer of a call to the executable from a coroutine on the
// GUI thread. The channel always answers once (an unanswered call is answered
// "no_answer"), so the wait ends.

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include "nivor/ui/host.h"

namespace nivor::ui {

class ChannelCallAwaiter {
 public:
  ChannelCallAwaiter(HostChannels& channels, QString channel, QString method, QVariant arguments)
      : channels_(channels),
        channel_(std::move(channel)),
        method_(std::move(method)),
        arguments_(std::move(arguments)),
        state_(std::make_shared<State>()) {}

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> waiting) {
    state_->waiting = waiting;
    channels_.call(channel_, method_, arguments_, [state = state_](const ChannelReply& reply) {
      if (state->reply) return;
      state->reply = reply;
      if (std::coroutine_handle<> h = std::exchange(state->waiting, nullptr); h && state->suspended) h.resume();
    });
    if (state_->reply) return false;  // answered already: go on without suspending
    state_->suspended = true;
    return true;
  }
  ChannelReply await_resume() { return std::move(*state_->reply); }

 private:
  struct State {
    std::coroutine_handle<> waiting;
    bool suspended = false;
    std::optional<ChannelReply> reply;
  };
  HostChannels& channels_;
  QString channel_;
  QString method_;
  QVariant arguments_;
  std::shared_ptr<State> state_;
};

}  // namespace nivor::ui
