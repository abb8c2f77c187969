#pragma once

// Machinery shared by the waiting operations of nivor::sync; not for direct use.
//
// A wait is one heap node (WaitNode). While it waits it sits in a WaitList of
// its primitive, guarded by the primitive's mutex. Whatever ends the wait (a
// wake-up, a cancellation, the primitive going away) marks it `woken` and
// posts its run() to the waiter's executor; run() takes the primitive's lock
// again and only then claims what the wait was for. A queue's item is handed
// to the node at the wake-up already, so that it stays promised to that wait
// whatever happens to the queue's other end meanwhile. A cancellation that
// lands before run(), or a post destroyed unrun (discard()), leaves the item,
// permit, lock or room with the primitive (handing it on to the next waiter
// where it had been handed to this one), so an operation that loses a
// select() takes nothing with it and nothing given to a wait that never runs
// is lost.
//
// While a node waits it is also listed in the WaitRegistry of its executor's
// execution context: destroying the context destroys waits that can no longer
// finish, and the coroutine frames their handlers own, as Asio does for its
// own operations. A pending wait counts as outstanding work on the waiter's
// executor, so io_context::run() does not return under it. As with Asio, a
// context must not be destroyed while other threads still use primitives
// that its waiters wait on.

#include <cstddef>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/system_executor.hpp>

namespace nivor::sync::detail {

class ReadyChain;
class WaitList;
class WaitRegistry;

class WaitNode {
 public:
  enum class Phase : unsigned char { idle, waiting, woken, finished };

  WaitNode(const WaitNode&) = delete;
  WaitNode& operator=(const WaitNode&) = delete;

  // On the waiter's executor, once posted: claims and completes, or waits again.
  virtual void run() = 0;
  // Ends the wait without calling its handler (its executor is gone); gives
  // back whatever had been handed to it.
  virtual void discard() noexcept = 0;
  // Posts run() to the waiter's executor. Called with no lock held.
  virtual void post() = 0;

  // From the waiter's cancellation slot.
  void cancel();
  // From the registry, when the waiter's execution context shuts down.
  void abandon();
  // Marks the wait cancelled so that the next finish() ends it.
  void mark_cancelled();

  // Guarded by mutex_.
  std::mutex& mutex_;
  Phase phase_ = Phase::idle;
  bool cancelled_ = false;
  WaitList* list_ = nullptr;
  WaitNode* prev_ = nullptr;
  WaitNode* next_ = nullptr;
  WaitNode* ready_next_ = nullptr;

  // Set once at construction; registered_ and the links are guarded by the
  // registry's own mutex.
  WaitRegistry* registry_ = nullptr;
  bool registered_ = false;
  WaitNode* reg_prev_ = nullptr;
  WaitNode* reg_next_ = nullptr;

 protected:
  explicit WaitNode(std::mutex& mutex) : mutex_(mutex) {}
  virtual ~WaitNode() = default;
};

// The waits of one primitive, in arrival order. Guarded by the primitive's mutex.
class WaitList {
 public:
  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  bool empty() const noexcept { return head_ == nullptr; }
  void push_back(WaitNode& node);
  void push_front(WaitNode& node);
  // Precondition: !empty().
  WaitNode& pop_front();
  void remove(WaitNode& node);
  // Hands every wait to `ready`, in order; each then claims what it can.
  void wake_all(ReadyChain& ready);
  // Hands every wait to `ready`, each to end as cancelled.
  void cancel_all(ReadyChain& ready);

 private:
  WaitNode* head_ = nullptr;
  WaitNode* tail_ = nullptr;
};

// Nodes woken under a primitive's lock, posted once the lock is released.
// Declare it before the lock guard so that its destructor runs after the unlock.
class ReadyChain {
 public:
  ReadyChain() = default;
  ReadyChain(const ReadyChain&) = delete;
  ReadyChain& operator=(const ReadyChain&) = delete;
  ~ReadyChain() { post_all(); }

  // The node must not be in any WaitList.
  void add(WaitNode& node) noexcept {
    node.phase_ = WaitNode::Phase::woken;
    node.ready_next_ = nullptr;
    if (tail_ != nullptr) {
      tail_->ready_next_ = &node;
    } else {
      head_ = &node;
    }
    tail_ = &node;
  }

  void post_all() {
    WaitNode* node = std::exchange(head_, nullptr);
    tail_ = nullptr;
    while (node != nullptr) {
      WaitNode* next = node->ready_next_;
      node->post();
      node = next;
    }
  }

 private:
  WaitNode* head_ = nullptr;
  WaitNode* tail_ = nullptr;
};

// Per execution context: the waits whose handlers run there.
class WaitRegistry final : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  explicit WaitRegistry(boost::asio::execution_context& context);
  ~WaitRegistry() override;

  static WaitRegistry& of(boost::asio::execution_context& context) {
    return boost::asio::use_service<WaitRegistry>(context);
  }

  void add(WaitNode& node);
  void remove(WaitNode& node);

 private:
  void shutdown() override;

  std::mutex mutex_;
  WaitNode* head_ = nullptr;
};

// Owns a posted node until it runs; a post that never runs discards it.
class RunNode {
 public:
  explicit RunNode(WaitNode* node) noexcept : node_(node) {}
  RunNode(RunNode&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  RunNode& operator=(RunNode&&) = delete;
  ~RunNode() {
    if (node_ != nullptr) node_->discard();
  }
  void operator()() { std::exchange(node_, nullptr)->run(); }

 private:
  WaitNode* node_;
};

template <class Handler>
using WaitExecutor = std::decay_t<decltype(boost::asio::prefer(
    std::declval<const boost::asio::associated_executor_t<Handler, boost::asio::system_executor>&>(),
    boost::asio::execution::outstanding_work.tracked))>;

// One wait with its completion handler. Base is the primitive's wait type; it
// provides `Result` (the handler's arguments as a tuple) and finish(), which
// locks the primitive and gives the result, or nothing after queueing the
// node again. Created by an initiating function, which then starts it under
// the primitive's lock.
template <class Base, class Handler>
class Op final : public Base {
 public:
  using Result = typename Base::Result;

  template <class... Args>
  explicit Op(Handler handler, Args&&... args)
      : Base(std::forward<Args>(args)...),
        handler_(std::move(handler)),
        work_(boost::asio::prefer(
            boost::asio::get_associated_executor(handler_, boost::asio::system_executor()),
            boost::asio::execution::outstanding_work.tracked)) {
    this->registry_ = &WaitRegistry::of(boost::asio::query(work_, boost::asio::execution::context));
    auto slot = boost::asio::get_associated_cancellation_slot(handler_);
    if (slot.is_connected()) {
      slot_ = slot;
      slot.template emplace<CancelHandler>(this);
    }
  }

  void run() override {
    std::optional<Result> result = this->finish();
    if (result) complete(std::move(*result));
  }

  void discard() noexcept override {
    this->mark_cancelled();
    (void)this->finish();
    delete this;
  }

  void post() override { boost::asio::post(work_, RunNode(this)); }

 private:
  using Slot = boost::asio::associated_cancellation_slot_t<Handler>;

  struct CancelHandler {
    WaitNode* node;
    void operator()(boost::asio::cancellation_type_t type) {
      constexpr auto handled = boost::asio::cancellation_type::terminal |
                               boost::asio::cancellation_type::partial |
                               boost::asio::cancellation_type::total;
      if ((type & handled) != boost::asio::cancellation_type::none) node->cancel();
    }
  };

  ~Op() override { clear_slot(); }

  void clear_slot() {
    if (slot_.is_connected()) {
      slot_.clear();
      slot_ = Slot();
    }
  }

  // The node is freed before the handler runs, as Asio's own operations do.
  void complete(Result&& result) {
    clear_slot();
    Handler handler(std::move(handler_));
    WaitExecutor<Handler> work(std::move(work_));
    delete this;
    std::apply(std::move(handler), std::move(result));
  }

  Handler handler_;
  WaitExecutor<Handler> work_;
  Slot slot_{};
};

// Creates the wait for `handler`, arms its cancellation and starts it under
// the primitive's lock.
template <class Base, class Handler, class... Args>
void start_wait(std::mutex& mutex, Handler&& handler, Args&&... args) {
  auto* op = new Op<Base, std::decay_t<Handler>>(std::forward<Handler>(handler), std::forward<Args>(args)...);
  ReadyChain ready;
  std::lock_guard lock(mutex);
  op->start(ready);
}

}  // namespace nivor::sync::detail
