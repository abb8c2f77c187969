#include "nivor/shell/core_library.h"

#include <dlfcn.h>

#include <string>

#include "nivor/base/log.h"

namespace nivor::shell {

namespace {

constexpr const char* kCoreName = "libnivor_bridge.so";

void* open_core() {
  if (void* loaded = dlopen(kCoreName, RTLD_NOW | RTLD_NOLOAD)) return loaded;
  // An absolute path from the build; a relative one would depend on where
  // the program was started.
  const std::string installed = NIVOR_CORE_LIBRARY_PATH;
  if (installed.empty() || installed.front() != '/') return nullptr;
  return dlopen(installed.c_str(), RTLD_NOW | RTLD_LOCAL);
}

template <class F>
F find(void* library, const char* name) {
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
  return exports;
}

UpdateFileCheck load_update_check() {
  void* library = core_or_log();
  return library == nullptr ? nullptr : find<UpdateFileCheck>(library, "nivor_update_check_file");
}

}  // namespace nivor::shell
