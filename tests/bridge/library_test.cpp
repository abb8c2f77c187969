// Loads libnivor_bridge.so as the app executable does and drives the picture
// store inside it. The store's C++ entry points are hidden from the dynamic
// symbol table, so the test finds them in the library's own symbol table.

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "bridge_library.h"
#include "nivor/viewer/picture.h"

namespace {

using namespace nivor;

// Offset of a (possibly local) function in an ELF shared object, from .symtab.
std::uint64_t symbol_offset(const std::string& path, const std::string& name) {
  // Read in one go: the library of a sanitizer build is some hundred MB.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string image(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(image.data(), static_cast<std::streamsize>(image.size()));
  if (!in) return 0;
  if (image.size() < sizeof(Elf64_Ehdr)) return 0;
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  auto section = [&](std::size_t index) {
    Elf64_Shdr s;
    std::memcpy(&s, image.data() + header.e_shoff + index * header.e_shentsize, sizeof s);
    return s;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    if (symbols.sh_type != SHT_SYMTAB) continue;
    const Elf64_Shdr strings = section(symbols.sh_link);
    for (std::size_t k = 0; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, image.data() + symbols.sh_offset + k * sizeof symbol, sizeof symbol);
      if (name == image.data() + strings.sh_offset + symbol.st_name && symbol.st_value != 0) {
        return symbol.st_value;
      }
    }
  }
  return 0;
}

int listener_calls = 0;
void count_call(void*) { ++listener_calls; }

TEST(BridgeLibrary, ExportsThePictureFunctionsAndShrinksToTheSizeOnScreen) {
  // Never closed, as in the app: the store's cells live as long as the process.
  const bridge::testing::library::Exports* loaded = bridge::testing::library::exports();
  ASSERT_NE(loaded, nullptr) << dlerror();
  void* const library = loaded->handle;
  auto set_listener = loaded->video_set_listener;
  auto size = loaded->video_size;
  auto copy = loaded->video_copy;
  ASSERT_NE(set_listener, nullptr);
  ASSERT_NE(size, nullptr);
  ASSERT_NE(copy, nullptr);

  // Nothing but the published C functions is visible.
  const char* publish_name = "_ZN5nivor6bridge5video7publishENS_6viewer7PictureE";
  const char* resize_name = "_ZN5nivor6bridge5video18set_size_on_screenEjj";
  EXPECT_EQ(dlsym(library, publish_name), nullptr);
  EXPECT_EQ(dlsym(library, resize_name), nullptr);

  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(size), &info), 0);
  const auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  const std::uint64_t publish_at = symbol_offset(NIVOR_BRIDGE_LIBRARY, publish_name);
  const std::uint64_t resize_at = symbol_offset(NIVOR_BRIDGE_LIBRARY, resize_name);
  ASSERT_NE(publish_at, 0u) << "no symbol table in the library";
  ASSERT_NE(resize_at, 0u);
  auto publish = reinterpret_cast<void (*)(viewer::Picture)>(base + publish_at);
  auto set_size_on_screen = reinterpret_cast<void (*)(std::uint32_t, std::uint32_t)>(base + resize_at);

  std::uint32_t width = 0, height = 0;
  EXPECT_FALSE(size(&width, &height));

  set_listener(&count_call, nullptr);
  set_size_on_screen(960, 600);
  publish(viewer::Picture{PixelBytes(1920u * 1080 * 4, 200), 1920, 1080});
  EXPECT_EQ(listener_calls, 1);
  ASSERT_TRUE(size(&width, &height));
  EXPECT_EQ(width, 960u);
  EXPECT_EQ(height, 540u);
  Bytes pixels(std::size_t{width} * height * 4);
  ASSERT_TRUE(copy(pixels.data(), pixels.size()));
  EXPECT_EQ(pixels, Bytes(pixels.size(), 200));
  set_listener(nullptr, nullptr);
}

}  // namespace
