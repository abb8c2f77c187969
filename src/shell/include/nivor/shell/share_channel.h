#pragma once

// "nivor/share": whether this screen can be shared and controlled. X11
// needs no privacy permission; what it needs is a display that answers and
// has the extensions capture (MIT-SHM) and input (XTEST) use. GUI thread only.
//
// Besides the two yes/no answers, "displayReadiness" says what is missing,
// as {screen, control} codes ("" when ready, "wayland", "noDisplay",
// "noMitShm", "noXtest"), and whether "openScreenSettings" and
// "openControlSettings" lead anywhere ({settings}: never on X11), so the UI
// offers a settings button only where one helps.

#include <QString>

#include <functional>
#include <memory>

#include "nivor/shell/channels.h"

namespace nivor::shell {

enum class DisplayProblem { none, wayland, no_display, no_mit_shm, no_xtest };
// For the log: "a Wayland session", "the X display has no XTEST", ...
QString display_problem_text(DisplayProblem problem);
// For the UI: "wayland", "noXtest", ...; "" for none.
QString display_problem_code(DisplayProblem problem);

// Why the screen cannot be captured or controlled.
class DisplayCheck {
 public:
  virtual ~DisplayCheck() = default;
  virtual DisplayProblem screen_problem() = 0;
  virtual DisplayProblem control_problem() = 0;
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
  DisplayProblem problem(bool screen);

  std::unique_ptr<DisplayCheck> check_;
  std::function<void(std::function<void(bool)>)> relaunch_;
};

}  // namespace nivor::shell
