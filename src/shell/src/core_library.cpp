/*
 * Finds the app's core library at run time and looks up its C functions by name, so the shell
 * still runs without it. Each loader goes through core_or_log, which logs a failed load; a missing
 * library or function then shows up as a null pointer or an empty function, which callers must
 * test before use.
 */
#include "nivor/shell/core_library.h"

#include <dlfcn.h>

#include <string>

#include "nivor/base/log.h"

namespace nivor::shell {

namespace {

constexpr const char* kCoreName = "libnivor_bridge.so";

void* open_core() {
  // RTLD_NOLOAD only finds a copy that is already in the process, so the shell and whoever loaded
  // it first share one core and its state.
  if (void* loaded = dlopen(kCoreName, RTLD_NOW | RTLD_NOLOAD)) return loaded;
  // An absolute path from the build; a relative one would depend on where
  // the program was started.
  const std::string installed = NIVOR_CORE_LIBRARY_PATH;
  if (installed.empty() || installed.front() != '/') return nullptr;
  // RTLD_NOW resolves all functions here, so an unusable library fails at loading and not at some
  // later call.
  return dlopen(installed.c_str(), RTLD_NOW | RTLD_LOCAL);
}

template <class F>
F find(void* library, const char* name) {
  // dlsym does not check types: `F` must match the exported function exactly, or the call is
  // undefined.
  return reinterpret_cast<F>(dlsym(library, name));
}

void* core_or_log() {
  void* library = open_core();
  if (library == nullptr) {
    const char* reason = dlerror();
    log::error(std::string("Nivor: the core library did not load: ") + (reason ? reason : "not found"));
  }
  return library;
}

}  // namespace

PictureExports load_picture_exports() {
  PictureExports exports;
  void* library = core_or_log();
  if (library == nullptr) return exports;
  // Never closed: the core lives as long as the process.
  exports.set_listener = find<decltype(exports.set_listener)>(library, "nivor_video_set_listener");
  exports.size = find<decltype(exports.size)>(library, "nivor_video_size");
  exports.copy = find<decltype(exports.copy)>(library, "nivor_video_copy");
  // Its areas are laid out as PictureArea: four 32-bit numbers.
  exports.copy_changes = find<decltype(exports.copy_changes)>(library, "nivor_video_copy_changes");
  return exports;
}

UpdateFileCheck load_update_check() {
  void* library = core_or_log();
  return library == nullptr ? nullptr : find<UpdateFileCheck>(library, "nivor_update_check_file");
}

UpdateCheck load_update_check(const QString& key) {
  if (key.isEmpty()) {
    const UpdateFileCheck built_in = load_update_check();
    // A null pointer is turned into an empty UpdateCheck, so callers have a single test for "no
    // check available".
    return built_in == nullptr ? UpdateCheck() : UpdateCheck(built_in);
  }
  using WithKey = int (*)(const char*, const char*, std::uint64_t, const char*, const char*) noexcept;
  void* library = core_or_log();
  const WithKey with_key = library == nullptr ? nullptr : find<WithKey>(library, "nivor_update_check_file_with_key");
  if (with_key == nullptr) return {};
  // The key is kept as bytes inside the function, because the C call needs a char pointer that is
  // valid each time the check runs.
  return [with_key, key = key.toLatin1()](const char* path, std::uint64_t size, const char* sha256_hex,
                                          const char* signature_base64) {
    return with_key(key.constData(), path, size, sha256_hex, signature_base64);
  };
}

}  // namespace nivor::shell
