// The display-awake hold over X11: the screen saver (and with it DPMS) is
// suspended through MIT-SCREEN-SAVER for as long as the hold's connection
// lives, and the idle timer is reset so a blanked display comes back.

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include "nivor/host/x11.h"
#include "xcb_util.h"

namespace nivor::host::x11 {

namespace {

class X11DisplayAwake final : public DisplayAwake {
 public:
  explicit X11DisplayAwake(const std::string& display) {
    auto connected = connect(display);
    if (!connected) return;
    xcb_connection_t* c = connected->connection.get();
    const auto* ext = xcb_get_extension_data(c, &xcb_screensaver_id);
    if (!ext || !ext->present) return;
    auto version = reply<xcb_screensaver_query_version_reply_t>(c, xcb_screensaver_query_version(c, 1, 1),
                                                                "asking the screen saver", kReplyTimeout);
    if (!version) return;
    xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
    xcb_screensaver_suspend(c, 1);
    if (!sync(c, kReplyTimeout)) return;
    connection_ = std::move(connected->connection);
  }

  ~X11DisplayAwake() override {
    if (!connection_) return;
    // The server ends a client's suspension when it disconnects; saying so
    // first keeps the order plain.
    xcb_connection_t* c = connection_.get();
    if (!xcb_connection_has_error(c)) {
      xcb_screensaver_suspend(c, 0);
      xcb_flush(c);
    }
  }

  bool held() const override { return connection_ != nullptr; }

 private:
  ConnectionPtr connection_;
};

}  // namespace

std::unique_ptr<DisplayAwake> begin_display_awake(std::string display) {
  return std::make_unique<X11DisplayAwake>(display);
}

}  // namespace nivor::host::x11
