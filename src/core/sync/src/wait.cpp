/*
 * Keeps waiting nodes in two intrusive doubly linked lists at once: the WaitList they queue on and
 * the WaitRegistry of their execution context. Pushing a node enters it in both, and
 * WaitList::remove takes it out of both. Wake and cancel paths move nodes into a ReadyChain, while
 * shutdown drains the registry and abandons what still waits. WaitList takes no lock itself; the
 * registry guards its own links with its own mutex.
 */
#include "nivor/sync/detail/wait.h"

namespace nivor::sync::detail {

void WaitNode::cancel() {
  // Declared before the lock, so it is destroyed after the mutex is released.
  ReadyChain ready;
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (phase_ == Phase::waiting) {
    list_->remove(*this);
    ready.add(*this);
  }
}

void WaitNode::abandon() {
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::waiting) return;  // already posted: the post owns it
    list_->remove(*this);
    // A later cancel() then only sets its flag and does not touch list_, which remove() has
    // nulled.
    phase_ = Phase::woken;
  }
  discard();
}

void WaitNode::mark_cancelled() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
}

void WaitList::push_back(WaitNode& node) {
  node.phase_ = WaitNode::Phase::waiting;
  node.list_ = this;
  node.next_ = nullptr;
  node.prev_ = tail_;
  if (tail_ != nullptr) {
    tail_->next_ = &node;
  } else {
    head_ = &node;
  }
  tail_ = &node;
  node.registry_->add(node);
}

void WaitList::push_front(WaitNode& node) {
  node.phase_ = WaitNode::Phase::waiting;
  node.list_ = this;
  node.prev_ = nullptr;
  node.next_ = head_;
  if (head_ != nullptr) {
    head_->prev_ = &node;
  } else {
    tail_ = &node;
  }
  head_ = &node;
  node.registry_->add(node);
}

WaitNode& WaitList::pop_front() {
  // The list must not be empty: head_ is dereferenced unchecked.
  WaitNode& node = *head_;
  remove(node);
  return node;
}

void WaitList::remove(WaitNode& node) {
  // Removing B from A, B, C links A to C; removing a sole node nulls both head_ and tail_.
  if (node.prev_ != nullptr) {
    node.prev_->next_ = node.next_;
  } else {
    head_ = node.next_;
  }
  if (node.next_ != nullptr) {
    node.next_->prev_ = node.prev_;
  } else {
    tail_ = node.prev_;
  }
  node.prev_ = nullptr;
  node.next_ = nullptr;
  node.list_ = nullptr;
  node.registry_->remove(node);
}

void WaitList::wake_all(ReadyChain& ready) {
  while (!empty()) ready.add(pop_front());
}

void WaitList::cancel_all(ReadyChain& ready) {
  while (!empty()) {
    WaitNode& node = pop_front();
    node.cancelled_ = true;
    ready.add(node);
  }
}

boost::asio::execution_context::id WaitRegistry::id;

WaitRegistry::WaitRegistry(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context) {}

WaitRegistry::~WaitRegistry() = default;

void WaitRegistry::add(WaitNode& node) {
  std::lock_guard lock(mutex_);
  node.registered_ = true;
  node.reg_prev_ = nullptr;
  node.reg_next_ = head_;
  if (head_ != nullptr) head_->reg_prev_ = &node;
  head_ = &node;
}

void WaitRegistry::remove(WaitNode& node) {
  std::lock_guard lock(mutex_);
  // Null links alone cannot tell an absent node from a sole entry; without the flag, removing an
  // absent node would null head_ and lose the other entries.
  if (!node.registered_) return;
  node.registered_ = false;
  if (node.reg_prev_ != nullptr) {
    node.reg_prev_->reg_next_ = node.reg_next_;
  } else {
    head_ = node.reg_next_;
  }
  if (node.reg_next_ != nullptr) node.reg_next_->reg_prev_ = node.reg_prev_;
  node.reg_prev_ = nullptr;
  node.reg_next_ = nullptr;
}

// Runs when the context is destroyed, after its threads have left run() and
// before its scheduler drops the handlers still queued. Each abandoned wait is
// destroyed outside every lock: that may destroy coroutine frames whose
// destructors touch other primitives.
void WaitRegistry::shutdown() {
  for (;;) {
    WaitNode* node = nullptr;
    {
      std::lock_guard lock(mutex_);
      node = head_;
      if (node == nullptr) return;
      head_ = node->reg_next_;
      if (head_ != nullptr) head_->reg_prev_ = nullptr;
      node->registered_ = false;
      node->reg_prev_ = nullptr;
      node->reg_next_ = nullptr;
    }
    // abandon() locks the node's mutex, then this registry's through WaitList::remove, so holding
    // the registry lock here would deadlock. That nested removal returns early because registered_
    // is already false.
    node->abandon();
  }
}

}  // namespace nivor::sync::detail
