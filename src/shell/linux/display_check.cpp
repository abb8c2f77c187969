/*
 * Tells whether the X display can serve for the screen and for control, by asking the server for
 * one extension each. Every question that reaches the server opens its own connection and closes
 * it on return, so no answer is cached between calls.
 */
#include <xcb/xcb.h>

#include <cstdlib>

#include "nivor/shell/share_channel.h"

namespace nivor::shell {

namespace {

struct DisplayConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

class X11DisplayCheck final : public DisplayCheck {
 public:
  explicit X11DisplayCheck(QString display) : display_(std::move(display)) {}

  DisplayProblem screen_problem() override { return problem("MIT-SHM", DisplayProblem::no_mit_shm); }
  DisplayProblem control_problem() override { return problem("XTEST", DisplayProblem::no_xtest); }

 private:
  DisplayProblem problem(const char* extension, DisplayProblem missing) const {
    // Asked before connecting, since a Wayland session often runs an X server too, which would
    // accept the connection.
    if (qgetenv("XDG_SESSION_TYPE") == "wayland") return DisplayProblem::wayland;
    const QByteArray name = display_.toLocal8Bit();
    std::unique_ptr<xcb_connection_t, DisplayConnectionDeleter> c(
        xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr));
    if (xcb_connection_has_error(c.get())) return DisplayProblem::no_display;
    const std::string_view wanted(extension);
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
        c.get(), xcb_query_extension(c.get(), static_cast<std::uint16_t>(wanted.size()), extension), nullptr);
    // A failed query counts as a missing extension; free() accepts the null reply.
    const bool present = reply != nullptr && reply->present;
    free(reply);
    return present ? DisplayProblem::none : missing;
  }

  QString display_;
};

}  // namespace

std::unique_ptr<DisplayCheck> make_x11_display_check(const QString& display) {
  return std::make_unique<X11DisplayCheck>(display);
}

}  // namespace nivor::shell
