/*
 * Keeps shared objects behind numbers that can cross the bridge, each with a count of its
 * references. Inserting gives a number with count 1, increments and drops change the count, and
 * the entry goes when it reaches zero. Lookups share the table's lock, while changes take it
 * alone.
 */
#include "nivor/bridge/entry/handles.h"

#include <atomic>

#include "nivor/base/log.h"
#include "nivor/bridge/entry/entry.h"

namespace nivor::bridge {

namespace {
// Shared by all tables, so creation numbers do not repeat between them. Relaxed order is enough
// for uniqueness.
std::atomic<std::uint64_t> next_creation{1};
}

std::uint64_t HandleTable::insert(std::shared_ptr<void> object) {
  auto cell = std::make_shared<HandleCell>();
  cell->object = std::move(object);
  cell->creation = next_creation.fetch_add(1, std::memory_order_relaxed);
  std::unique_lock lock(mutex_);
  const std::uint64_t value = next_;
  // Wraps from kLastHandleValue to 1, so counting up never yields 0. It moves on before the
  // insertion is tried, so a value still in use fails one insert and the next tries another.
  next_ = value < kLastHandleValue ? value + 1 : 1;
  const auto [at, inserted] = entries_.try_emplace(value, Entry{std::move(cell), 1});
  (void)at;
  if (!inserted) throw Panic("the " + type_name_ + " table still holds the value " + std::to_string(value));
  return value;
}

// Leaves the count alone; the returned pointer keeps the cell alive even if the entry is removed
// meanwhile.
std::shared_ptr<HandleCell> HandleTable::take(std::uint64_t value) const {
  std::shared_lock lock(mutex_);
  const auto at = entries_.find(value);
  if (at == entries_.end()) throw Panic(type_name_ + " " + std::to_string(value) + " is not in the handle table");
  return at->second.cell;
}

void HandleTable::increment(std::uint64_t value) {
  std::unique_lock lock(mutex_);
  const auto at = entries_.find(value);
  if (at == entries_.end()) {
    lock.unlock();
    contract_broken(type_name_ + " " + std::to_string(value) + " is not in the handle table");
  }
  ++at->second.count;
}

bool HandleTable::drop(std::uint64_t value) {
  // Destroying the object may run code that comes back to this table, which would deadlock under
  // the lock.
  std::shared_ptr<HandleCell> removed;  // dropped after the lock is released
  std::unique_lock lock(mutex_);
  const auto at = entries_.find(value);
  if (at == entries_.end()) return false;
  // A count of 2 falls to 1 and the entry stays; 1 falls to 0 and it is erased.
  if (--at->second.count <= 0) {
    removed = std::move(at->second.cell);
    entries_.erase(at);
  }
  lock.unlock();
  return true;
}

void HandleTable::decrement(std::uint64_t value) {
  if (!drop(value)) contract_broken(type_name_ + " " + std::to_string(value) + " is not in the handle table");
}

// Unlike decrement(), a missing value only gives a warning here and the process goes on.
void HandleTable::release(std::uint64_t value) {
  if (!drop(value)) {
    log::warning(type_name_ + " " + std::to_string(value) + " left the handle table while a call held it");
  }
}

bool HandleTable::contains(std::uint64_t value) const {
  std::shared_lock lock(mutex_);
  return entries_.contains(value);
}

// A snapshot: the copied pointers keep the objects alive after the lock is released.
std::vector<std::shared_ptr<void>> HandleTable::objects() const {
  std::vector<std::shared_ptr<void>> objects;
  std::shared_lock lock(mutex_);
  objects.reserve(entries_.size());
  for (const auto& [value, entry] : entries_) objects.push_back(entry.cell->object);
  return objects;
}

std::int32_t HandleTable::count_of(std::uint64_t value) const {
  std::shared_lock lock(mutex_);
  const auto at = entries_.find(value);
  return at == entries_.end() ? 0 : at->second.count;
}

void HandleTable::set_next_for_test(std::uint64_t value) {
  std::unique_lock lock(mutex_);
  next_ = value;
}

}  // namespace nivor::bridge
