#include "nivor/shell/share_channel.h"

#include "nivor/base/log.h"

namespace nivor::shell {

ShareChannel::ShareChannel(std::unique_ptr<DisplayCheck> check,
                           std::function<void(std::function<void(bool)>)> relaunch)
    : check_(std::move(check)), relaunch_(std::move(relaunch)) {}

bool ShareChannel::ready(bool screen) {
  if (!check_) return false;
  const QString problem = screen ? check_->screen_problem() : check_->control_problem();
  if (problem.isEmpty()) return true;
  log::warning(((screen ? "Nivor: cannot share the screen: " : "Nivor: cannot take input: ") + problem).toStdString());
  return false;
}

void ShareChannel::handle(const QString& method, const QVariant&, Responder responder) {
  if (method == QLatin1String("screenReady")) {
    responder.value(ready(true));
  } else if (method == QLatin1String("controlReady")) {
    responder.value(ready(false));
  } else if (method == QLatin1String("openScreenSettings") || method == QLatin1String("openControlSettings") ||
             method == QLatin1String("resetPermission")) {
    // No privacy setting guards capture or input on X11.
    responder.value(false);
  } else if (method == QLatin1String("relaunch") && relaunch_) {
    auto shared = std::make_shared<Responder>(std::move(responder));
    relaunch_([shared](bool started) { shared->value(started); });
  } else {
    responder.not_implemented();
  }
}

}  // namespace nivor::shell
