// Whether a window can be seen: X's visibility reports on a private Xvfb
// screen, followed over the watch's own connection, and the window's own
// state.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "nivor/test_services/xvfb.h"
#include "window_sight.h"

namespace {

namespace ts = nivor::test_services;
using nivor::ui::CoverWatch;
using nivor::ui::WindowSight;

// Only a failure waits this long: every wait ends on an event.
constexpr std::chrono::seconds kEventWait{20};

bool events_until(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > std::chrono::milliseconds(kEventWait).count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// Windows of another client on the screen, drawn over each other as mapped.
class Desk {
 public:
  explicit Desk(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_)) std::abort();
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Desk() { xcb_disconnect(c_); }

  xcb_window_t add(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height) {
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, x, y, width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    return w;
  }
  void map(xcb_window_t w) {
    xcb_map_window(c_, w);
    sync();
  }
  void unmap(xcb_window_t w) {
    xcb_unmap_window(c_, w);
    sync();
  }
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
};

TEST(CoverWatch, AWindowIsCoveredOnlyWhileOthersHideAllOfIt) {
  ts::Xvfb xvfb(ts::XvfbOptions{.width = 320, .height = 240});
  Desk desk(xvfb.display());
  std::unique_ptr<CoverWatch> watch = CoverWatch::open(QString::fromStdString(xvfb.display()));
  ASSERT_NE(watch, nullptr);
  const xcb_window_t app = desk.add(10, 10, 100, 80);
  desk.map(app);
  watch->follow(app);
  EXPECT_FALSE(watch->covered(app));

  const xcb_window_t corner = desk.add(0, 0, 40, 40);
  const xcb_window_t whole = desk.add(0, 0, 200, 200);
  desk.map(corner);
  desk.map(whole);
  ASSERT_TRUE(events_until([&] { return watch->covered(app); }));
  // The corner still lies over it: the rest is in sight.
  desk.unmap(whole);
  ASSERT_TRUE(events_until([&] { return !watch->covered(app); }));

  // Taken off the screen while under, and brought back once uncovered.
  desk.map(whole);
  ASSERT_TRUE(events_until([&] { return watch->covered(app); }));
  desk.unmap(app);
  desk.unmap(whole);
  desk.map(app);
  ASSERT_TRUE(events_until([&] { return !watch->covered(app); }));
  // A window nobody follows is never covered.
  EXPECT_FALSE(watch->covered(corner));
}

// The tests' windows are not X windows: only their own state counts.
TEST(WindowSight, SeenWhileShownAndNotMinimised) {
  WindowSight sight;
  sight.use_watch(nullptr);
  EXPECT_FALSE(sight.seen());
  QWindow window;
  window.resize(100, 80);
  sight.set_window(&window);
  EXPECT_FALSE(sight.seen());
  window.show();
  EXPECT_TRUE(sight.seen());
  window.showMinimized();
  EXPECT_FALSE(sight.seen());
  window.showNormal();
  EXPECT_TRUE(sight.seen());
  window.hide();
  EXPECT_FALSE(sight.seen());
}

}  // namespace
