#include "xlib_reader.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <future>
#include <thread>

namespace nivor::testing {

namespace {

// A lost press reads as keysym 0; one that is not text reads as '?'.
char32_t character_of(KeySym sym) {
  if (sym >= 0x01000100 && sym <= 0x0110FFFF) return static_cast<char32_t>(sym & 0xFFFFFF);
  if (sym <= 0xFF) return static_cast<char32_t>(sym);
  return U'?';
}

}  // namespace

std::u32string xlib_text_typed(const std::string& display, std::uint32_t window, std::size_t count,
                               const std::function<void()>& type) {
  constexpr auto kWorkPerKey = std::chrono::milliseconds(2);
  // Longest time without a key press before the reader gives up: a guard for
  // a typist that stopped, not a measure of speed.
  constexpr auto kQuiet = std::chrono::seconds(20);
  std::promise<bool> ready;
  auto selected = ready.get_future();
  std::u32string typed;
  std::thread reader([&] {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) {
      ready.set_value(false);
      return;
    }
    XSelectInput(dpy, static_cast<Window>(window), KeyPressMask);
    // Xlib loads its keyboard description at the first lookup and from then
    // on hears of changes another way. A running application did that long
    // ago; a remap made while this reader does it at the first press could
    // be missed by both ways.
    XkbKeycodeToKeysym(dpy, 38, 0, 0);
    XSync(dpy, False);
    ready.set_value(true);
    auto last = std::chrono::steady_clock::now();
    while (typed.size() < count && std::chrono::steady_clock::now() - last < kQuiet) {
      if (XPending(dpy) == 0) {
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&fd, 1, 50);
        continue;
      }
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
      if (event.type != KeyPress) continue;
      last = std::chrono::steady_clock::now();
      char bytes[16];
      KeySym sym = 0;
      XLookupString(&event.xkey, bytes, sizeof bytes, &sym, nullptr);
      // Shift itself types nothing.
      if (sym != XK_Shift_L) typed.push_back(character_of(sym));
      std::this_thread::sleep_for(kWorkPerKey);
    }
    XCloseDisplay(dpy);
  });
  if (selected.get()) type();
  reader.join();
  return typed;
}

}  // namespace nivor::testing
