/*
 * Finds the core's shared library and hands out its exports as typed function pointers. Loading
 * goes through a fixed series of places and collects the reason for each miss, so the final error
 * can list them all. Each export is then looked up by name on first use and its address kept in an
 * atomic slot, which later calls read without another lookup.
 */
#include "bindings/core_library.h"

#include <dlfcn.h>

#include <QDir>
#include <QFileInfo>

#include "bindings/values.h"

namespace nivor::ui::bindings {

namespace {

class OpenedLibrary : public CoreLibrary {
 public:
  explicit OpenedLibrary(void* handle) : handle_(handle) {}
  // Never closed: the core's threads run until the process ends.
  void* symbol(const char* name) const override { return dlsym(handle_, name); }

 private:
  void* handle_;
};

// Reading dlerror also clears it, so this must be called once, directly after the dlopen that
// failed.
QString last_dl_error() {
  const char* error = dlerror();
  return error != nullptr ? QString::fromLocal8Bit(error) : QStringLiteral("unknown error");
}

// These three arrays are indexed by HandleKind, which is generated from the same table, so their
// order agrees. An entry for ShareHandle becomes "ShareHandleImpl" here.
constexpr const char* kWrapperNames[kHandleKinds] = {
#define NIVOR_BRIDGE_HANDLE(type) #type "Impl",
#include "nivor/bridge/entry/bridge_table.def"
};
constexpr const char* kIncrementNames[kHandleKinds] = {
#define NIVOR_BRIDGE_HANDLE(type) "bridgegen_nivor_core_arc_increment_strong_count_" #type,
#include "nivor/bridge/entry/bridge_table.def"
};
constexpr const char* kDecrementNames[kHandleKinds] = {
#define NIVOR_BRIDGE_HANDLE(type) "bridgegen_nivor_core_arc_decrement_strong_count_" #type,
#include "nivor/bridge/entry/bridge_table.def"
};

}  // namespace

const char* wrapper_name(HandleKind kind) { return kWrapperNames[static_cast<int>(kind)]; }

std::shared_ptr<CoreLibrary> load_core_library() {
  QStringList tries;
  // Try 1: a development build named by the variable.
  const QByteArray dir = qgetenv(kCoreDirVariable);
  // A bad or missing directory is only noted, and the search goes on with the next place.
  if (dir.isEmpty()) {
    tries << QStringLiteral("%1 is not set").arg(QLatin1String(kCoreDirVariable));
  } else if (!QDir::isAbsolutePath(QString::fromLocal8Bit(dir))) {
    tries << QStringLiteral("%1 is not an absolute directory: %2")
                 .arg(QLatin1String(kCoreDirVariable), QString::fromLocal8Bit(dir));
  } else {
    const QString path = QDir(QString::fromLocal8Bit(dir)).filePath(QLatin1String(kCoreFileName));
    if (!QFileInfo::exists(path)) {
      tries << QStringLiteral("%1: missing").arg(path);
    } else if (void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL)) {
      return std::make_shared<OpenedLibrary>(handle);
    } else {
      tries << QStringLiteral("%1: %2").arg(path, last_dl_error());
    }
  }
  // Try 2: the copy the executable already linked.
  if (void* handle = dlopen(kCoreFileName, RTLD_NOW | RTLD_NOLOAD)) return std::make_shared<OpenedLibrary>(handle);
  tries << QStringLiteral("%1 (already loaded): %2").arg(QLatin1String(kCoreFileName), last_dl_error());
  // Try 3: by name through the loader's search path.
  if (void* handle = dlopen(kCoreFileName, RTLD_NOW | RTLD_LOCAL)) return std::make_shared<OpenedLibrary>(handle);
  tries << QStringLiteral("%1: %2").arg(QLatin1String(kCoreFileName), last_dl_error());
  throw BridgeError(QStringLiteral("the core library could not be loaded; tried: %1").arg(tries.join(QStringLiteral("; "))).toStdString());
}

// An empty slot means not looked up yet. Two threads may both find it empty, but they store the
// same address, so no lock is needed. A failed lookup is not remembered and throws again on the
// next call.
void* CoreLibWire::resolve(std::atomic<void*>& slot, const char* name) const {
  void* found = slot.load(std::memory_order_acquire);
  if (found != nullptr) return found;
  found = library_->symbol(name);
  if (found == nullptr) throw BridgeError(std::string("the core library has no export ") + name);
  slot.store(found, std::memory_order_release);
  return found;
}

// The declaration is used only inside decltype, which gives the pointer its type without making
// the program link against the symbol. For content_hash this resolves
// "bridge_get_core_content_hash" into the slot content_hash_.
#define NIVOR_UI_ACCESSOR(member, symbol_name)                                        \
  decltype(&::symbol_name) CoreLibWire::member() const {                              \
    return reinterpret_cast<decltype(&::symbol_name)>(resolve(member##_, #symbol_name)); \
  }
NIVOR_UI_CORE_EXPORTS(NIVOR_UI_ACCESSOR)
#undef NIVOR_UI_ACCESSOR

CoreLibWire::CountFunction CoreLibWire::increment(HandleKind kind) const {
  const int i = static_cast<int>(kind);
  return reinterpret_cast<CountFunction>(resolve(increments_[i], kIncrementNames[i]));
}

CoreLibWire::CountFunction CoreLibWire::decrement(HandleKind kind) const {
  // The kind is used as an index without a range check, so it must be one of the enumerators.
  const int i = static_cast<int>(kind);
  return reinterpret_cast<CountFunction>(resolve(decrements_[i], kDecrementNames[i]));
}

}  // namespace nivor::ui::bindings
