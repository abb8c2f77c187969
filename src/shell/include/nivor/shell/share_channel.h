#pragma once

// "nivor/share": whether this screen can be shared and controlled. X11
// needs no privacy permission; what it needs is a display that answers and
// has the extensions capture (MIT-SHM) and input (XTEST) use. GUI thread only.

#include <QString>

#include <functional>
#include <memory>

#include "nivor/shell/channels.h"

namespace nivor::shell {

// Why the screen cannot be captured or controlled; empty when it can.
class DisplayCheck {
 public:
  virtual ~DisplayCheck() = default;
  virtual QString screen_problem() = 0;
  virtual QString control_problem() = 0;
};
// The X display `display` (empty: $DISPLAY); a Wayland session is refused
// whatever its X server says, as it shows X clients alone.
std::unique_ptr<DisplayCheck> make_x11_display_check(const QString& display = {});

class ShareChannel {
 public:
  // `relaunch(done)` starts a new copy and quits this one (Shell::open_new_copy).
  ShareChannel(std::unique_ptr<DisplayCheck> check, std::function<void(std::function<void(bool)>)> relaunch);
  void handle(const QString& method, const QVariant& arguments, Responder responder);

 private:
  bool ready(bool screen);

  std::unique_ptr<DisplayCheck> check_;
  std::function<void(std::function<void(bool)>)> relaunch_;
};

}  // namespace nivor::shell
