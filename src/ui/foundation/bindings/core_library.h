#pragma once

// The loaded core library and the exports the bindings use. The UI program
// never links the core: every export is looked up by name in the library
// when it is first needed and kept from then on.

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "nivor/bridge/bridge_exports.h"

namespace nivor::ui::bindings {

// Where the exports come from. Production opens libnivor_bridge.so; tests
// hand in a table of their own functions.
class CoreLibrary {
 public:
  virtual ~CoreLibrary() = default;
  // The export's address, or null when the library has none of that name.
  virtual void* symbol(const char* name) const = 0;
};

// The variable naming the directory of a development build of the core.
inline constexpr char kCoreDirVariable[] = "BRIDGE_UI_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR";
inline constexpr char kCoreFileName[] = "libnivor_bridge.so";

// Opens the core: libnivor_bridge.so in the directory the variable names
// (absolute paths only), else the copy the executable already linked, else
// the library by name through the loader's search path. Never relative to
// the working directory. Throws BridgeError describing every try. The library
// stays open for the life of the process.
std::shared_ptr<CoreLibrary> load_core_library();

// The five handle types, in the table's order.
enum class HandleKind : int {
#define NIVOR_BRIDGE_HANDLE(type) type,
#include "nivor/bridge/entry/bridge_table.def"
};
inline constexpr int kHandleKinds = 5;
// "ShareHandleImpl" and so on.
const char* wrapper_name(HandleKind kind);

// Every export, typed, each looked up once. Any thread.
class CoreLibWire {
 public:
  explicit CoreLibWire(std::shared_ptr<const CoreLibrary> library) : library_(std::move(library)) {}

  using CountFunction = void (*)(std::uintptr_t) noexcept;

#define NIVOR_UI_CORE_EXPORTS(X)                           \
  X(content_hash, bridge_get_core_content_hash)            \
  X(dispatcher_primary, bridge_pde_ffi_dispatcher_primary) \
  X(dispatcher_sync, bridge_pde_ffi_dispatcher_sync)       \
  X(vec_new, bridge_vec_u8_new)                            \
  X(vec_resize, bridge_vec_u8_resize)                      \
  X(vec_free, bridge_vec_u8_free)                          \
  X(free_sync_reply, bridge_free_sync_reply)               \
  X(store_post_function, bridge_store_post_function)       \
  X(init_ui_api, bridge_init_ui_api)                       \
  X(create_shutdown_callback, bridge_create_shutdown_callback)

  // Each throws BridgeError naming the symbol when the library lacks it.
#define NIVOR_UI_ACCESSOR(member, symbol_name) decltype(&::symbol_name) member() const;
  NIVOR_UI_CORE_EXPORTS(NIVOR_UI_ACCESSOR)
#undef NIVOR_UI_ACCESSOR
  CountFunction increment(HandleKind kind) const;
  CountFunction decrement(HandleKind kind) const;

 private:
  void* resolve(std::atomic<void*>& slot, const char* name) const;

  std::shared_ptr<const CoreLibrary> library_;
#define NIVOR_UI_SLOT(member, symbol_name) mutable std::atomic<void*> member##_{nullptr};
  NIVOR_UI_CORE_EXPORTS(NIVOR_UI_SLOT)
#undef NIVOR_UI_SLOT
  mutable std::atomic<void*> increments_[kHandleKinds] = {};
  mutable std::atomic<void*> decrements_[kHandleKinds] = {};
};

}  // namespace nivor::ui::bindings
