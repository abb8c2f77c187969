/*
 * Answers the UI's questions about whether this display allows screen capture and input control.
 * Each question goes through problem, which runs the matching check and logs what it finds; the
 * answer is then a boolean or a short code. The channel also passes on a request to relaunch the
 * program.
 */
#include "nivor/shell/share_channel.h"

#include "nivor/base/log.h"

namespace nivor::shell {

ShareChannel::ShareChannel(std::unique_ptr<DisplayCheck> check,
                           std::function<void(std::function<void(bool)>)> relaunch)
    : check_(std::move(check)), relaunch_(std::move(relaunch)) {}

// Wording for the log; display_problem_code gives the matching codes for the UI, so a new
// DisplayProblem needs a case in both.
QString display_problem_text(DisplayProblem problem) {
  switch (problem) {
    case DisplayProblem::none: break;
    case DisplayProblem::wayland: return QStringLiteral("a Wayland session");
    case DisplayProblem::no_display: return QStringLiteral("the X display does not answer");
    case DisplayProblem::no_mit_shm: return QStringLiteral("the X display has no MIT-SHM");
    case DisplayProblem::no_xtest: return QStringLiteral("the X display has no XTEST");
  }
  return {};
}

QString display_problem_code(DisplayProblem problem) {
  switch (problem) {
    case DisplayProblem::none: break;
    case DisplayProblem::wayland: return QStringLiteral("wayland");
    case DisplayProblem::no_display: return QStringLiteral("noDisplay");
    case DisplayProblem::no_mit_shm: return QStringLiteral("noMitShm");
    case DisplayProblem::no_xtest: return QStringLiteral("noXtest");
  }
  return {};
}

DisplayProblem ShareChannel::problem(bool screen) {
  // Without a checker the display counts as not answering, so both kinds of sharing are reported
  // as not ready.
  if (!check_) return DisplayProblem::no_display;
  const DisplayProblem problem = screen ? check_->screen_problem() : check_->control_problem();
  if (problem != DisplayProblem::none) {
    log::warning(((screen ? "Nivor: cannot share the screen: " : "Nivor: cannot take input: ") +
                  display_problem_text(problem))
                     .toStdString());
  }
  return problem;
}

void ShareChannel::handle(const QString& method, const QVariant&, Responder responder) {
  if (method == QLatin1String("screenReady")) {
    responder.value(problem(true) == DisplayProblem::none);
  } else if (method == QLatin1String("controlReady")) {
    responder.value(problem(false) == DisplayProblem::none);
  } else if (method == QLatin1String("displayReadiness")) {
    // An empty code means ready. Both checks run afresh, so a single call can log two warnings.
    responder.value(QVariantMap{{QStringLiteral("screen"), display_problem_code(problem(true))},
                                {QStringLiteral("control"), display_problem_code(problem(false))},
                                {QStringLiteral("settings"), false}});
  } else if (method == QLatin1String("openScreenSettings") || method == QLatin1String("openControlSettings") ||
             method == QLatin1String("resetPermission")) {
    // No privacy setting guards capture or input on X11.
    responder.value(false);
  } else if (method == QLatin1String("relaunch") && relaunch_) {
    // std::function needs a callable it can copy, so the responder moves behind a shared pointer.
    // That also keeps it alive until relaunch_ reports whether the new process started.
    auto shared = std::make_shared<Responder>(std::move(responder));
    relaunch_([shared](bool started) { shared->value(started); });
  } else {
    responder.not_implemented();
  }
}

}  // namespace nivor::shell
