// The argument reader of every function id. The first byte picks the id (by
// its place in the table), the rest are the arguments. Value 1 of every
// handle type exists, and the harness adds the reference the UI program adds
// before a call, so handle arguments decode too and their release is checked.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "nivor/bridge/entry/entry.h"

namespace {

using namespace nivor::bridge;

template <class H>
void ensure_handle() {
  HandleTable& table = handle_table<H>();
  if (!table.contains(1)) table.insert(std::make_shared<int>(0));
}

template <class H>
void add_reference() {
  handle_table<H>().increment(1);
}

// Back to the one reference of the handle's maker; the call must have
// released what it took, never more.
template <class H>
void settle() {
  HandleTable& table = handle_table<H>();
  if (!table.contains(1)) std::abort();  // a decoded argument dropped a reference it did not own
  while (table.count_of(1) > 1) table.decrement(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
#define NIVOR_BRIDGE_HANDLE(type) ensure_handle<type>();
#include "nivor/bridge/entry/bridge_table.def"
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  const FunctionInfo& function = kFunctions[data[0] % std::size(kFunctions)];
#define NIVOR_BRIDGE_HANDLE(type) add_reference<type>();
#include "nivor/bridge/entry/bridge_table.def"
  const auto refusal = check_arguments(function.id, nivor::ByteView(data + 1, size - 1));
  if (refusal && refusal->empty()) std::abort();  // every refusal has a text
#define NIVOR_BRIDGE_HANDLE(type) settle<type>();
#include "nivor/bridge/entry/bridge_table.def"
  return 0;
}
