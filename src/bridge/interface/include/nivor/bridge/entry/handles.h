#pragma once

// The handle pool: one process-wide table per handle type mapping handle
// values to objects, with the UI program's reference count of each.
//
// A returned handle makes an entry with count 1 (the UI program's reference).
// The UI program adds a reference for every call it passes the handle to; the
// call's decoded argument (Held<H>) takes that reference over and drops it
// when the call is done. The last reference removes the entry; the object
// lives on while a call still holds it. Values are per type, start at 1 and
// wrap to 1 after kLastHandleValue. Tables are safe from any thread; their
// lock is held only for one lookup, insertion or removal.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nivor/bridge/entry/codec.h"
#include "nivor/bridge/entry/values.h"

namespace nivor::bridge {

inline constexpr std::uint64_t kLastHandleValue = 2'147'483'600;

// One object shared by the table and the calls that use it. Calls only ever
// hold it shared, so holding it never delays another call.
struct HandleCell {
  std::shared_ptr<void> object;
  std::uint64_t creation = 0;  // orders several handles of one call
  std::atomic<std::int64_t> holders{0};
};

class HandleTable {
 public:
  explicit HandleTable(std::string_view type_name) : type_name_(type_name) {}
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  std::string_view type_name() const { return type_name_; }

  // A new entry with count 1; throws Panic when the next value is still in
  // use after the counter wrapped.
  std::uint64_t insert(std::shared_ptr<void> object);

  // The cell behind a value, taking over one reference the UI program added;
  // throws Panic when the value is not in the table (no count changes).
  std::shared_ptr<HandleCell> take(std::uint64_t value) const;

  // Reference counts. increment/decrement are the exports: a value that is
  // not in the table is a fault of the caller and stops the process.
  // release is the end of a call and only logs such a value.
  void increment(std::uint64_t value);
  void decrement(std::uint64_t value);
  void release(std::uint64_t value);

  bool contains(std::uint64_t value) const;
  // The objects of every entry at this moment.
  std::vector<std::shared_ptr<void>> objects() const;
  std::int32_t count_of(std::uint64_t value) const;  // 0 when absent

  void set_next_for_test(std::uint64_t value);

 private:
  struct Entry {
    std::shared_ptr<HandleCell> cell;
    std::int32_t count = 0;
  };
  // Removes one reference; false when the value is absent.
  bool drop(std::uint64_t value);

  std::string type_name_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 1;
};

// The table of a handle type, made on first use and kept.
template <class H>
HandleTable& handle_table() {
  static HandleTable* table = new HandleTable(HandleName<H>::value);
  return *table;
}

// A handle argument: the call's counted hold on the object. Dropping it drops
// the reference in the table and then the call's share of the object.
template <class H>
class Held {
 public:
  Held() = default;
  Held(std::uint64_t value, std::shared_ptr<HandleCell> cell) : value_(value), cell_(std::move(cell)) {
    cell_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  Held(Held&& other) noexcept : value_(other.value_), cell_(std::move(other.cell_)) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = other.value_;
      cell_ = std::move(other.cell_);
    }
    return *this;
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { reset(); }

  std::uint64_t value() const { return value_; }
  // The object; for its owner, where H is a complete type.
  H& operator*() const { return *static_cast<H*>(cell_->object.get()); }
  H* operator->() const { return static_cast<H*>(cell_->object.get()); }
  std::shared_ptr<H> share() const { return std::static_pointer_cast<H>(cell_->object); }

 private:
  void reset() {
    if (!cell_) return;
    cell_->holders.fetch_sub(1, std::memory_order_relaxed);
    handle_table<H>().release(value_);
    cell_.reset();
  }

  std::uint64_t value_ = 0;
  std::shared_ptr<HandleCell> cell_;
};

// A handle result: a new object for the UI program, written as its value
// (u64) and a size hint (i32, bytes the object takes in the core).
template <class H>
struct NewHandle {
  std::shared_ptr<H> object;
  std::int32_t size_hint = 0;  // 0 or less: kDefaultSizeHint
};
inline constexpr std::int32_t kDefaultSizeHint = 256;

template <class H>
struct Codec<Held<H>> {
  static Held<H> decode(Reader& r) {
    const auto value = r.little_endian<std::uint64_t>();
    return Held<H>(value, handle_table<H>().take(value));
  }
};
template <class H>
inline constexpr std::size_t kSmallestSize<Held<H>> = 8;

template <class H>
struct Codec<NewHandle<H>> {
  static void encode(Writer& w, const NewHandle<H>& handle) {
    const std::uint64_t value = handle_table<H>().insert(handle.object);
    w.little_endian(value);
    w.little_endian(handle.size_hint > 0 ? handle.size_hint : kDefaultSizeHint);
  }
};

}  // namespace nivor::bridge
