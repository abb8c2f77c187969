#pragma once

// Suspended operations of the QUIC path. An operation is started from any
// thread, runs on the endpoint's strand and completes on the caller's own
// executor. Cancelling the caller's wait (for example the losing side of an
// `||`) completes the operation with an interrupted error and runs its cancel
// hook on the strand, so nothing waits forever and nothing is lost: results
// stay queued until a live operation takes them.

#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/channel/byte_stream.h"

namespace nivor::transport::quic_detail {

namespace asio = boost::asio;
using Strand = asio::strand<asio::any_io_executor>;

inline IoError cancelled_error() { return IoError(IoErrorKind::interrupted, "the operation was cancelled"); }

// One suspended operation. Strand only, except creation.
template <class T>
class PendingOp {
 public:
  virtual ~PendingOp() = default;

  bool done() const { return done_; }

  void complete(channel::IoResult<T> result) {
    if (done_) return;
    done_ = true;
    on_cancel_ = nullptr;
    deliver(std::move(result));
  }

  void cancel() {
    if (done_) return;
    auto hook = std::move(on_cancel_);
    on_cancel_ = nullptr;
    if (hook) hook();
    complete(std::unexpected(cancelled_error()));
  }

  // Runs on the strand when the caller stops waiting before completion.
  void on_cancel(std::function<void()> hook) { on_cancel_ = std::move(hook); }

 private:
  virtual void deliver(channel::IoResult<T> result) = 0;

  bool done_ = false;
  std::function<void()> on_cancel_;
};

template <class T>
using OpPtr = std::shared_ptr<PendingOp<T>>;

template <class T, class Handler>
class HandlerOp final : public PendingOp<T> {
 public:
  explicit HandlerOp(Handler handler)
      : handler_(std::move(handler)), work_(asio::get_associated_executor(handler_)) {}

 private:
  void deliver(channel::IoResult<T> result) override {
    auto executor = asio::get_associated_executor(handler_);
    asio::post(executor, [handler = std::move(handler_), result = std::move(result),
                          work = std::move(work_)]() mutable { std::move(handler)(std::move(result)); });
  }

  Handler handler_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

template <class T, class Start>
struct OpInitiation {
  Strand strand;

  template <class Handler>
  void operator()(Handler handler, Start start) const {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto op = std::make_shared<HandlerOp<T, Handler>>(std::move(handler));
    if (slot.is_connected()) {
      std::weak_ptr<PendingOp<T>> weak = op;
      slot.assign([strand = strand, weak](asio::cancellation_type) {
        asio::post(strand, [weak] {
          if (auto pending = weak.lock()) pending->cancel();
        });
      });
    }
    OpPtr<T> erased = std::move(op);
    asio::post(strand, [erased = std::move(erased), start = std::move(start)]() mutable { start(erased); });
  }
};

// Starts `start(OpPtr<T>)` on the strand; the awaitable completes when the
// op does. `start` must keep alive whatever it uses.
template <class T, class Start>
asio::awaitable<channel::IoResult<T>> start_op(const Strand& strand, Start start) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(channel::IoResult<T>)>(
      OpInitiation<T, Start>{strand}, asio::use_awaitable, std::move(start));
}

// Takes the first operation still waiting, or nothing.
template <class T, class Queue>
OpPtr<T> pop_live(Queue& queue) {
  while (!queue.empty()) {
    auto op = std::move(queue.front());
    queue.pop_front();
    if (!op->done()) return op;
  }
  return nullptr;
}

}  // namespace nivor::transport::quic_detail
