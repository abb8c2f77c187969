/*
 * Hands the host and its completion callback on to start().
 */
#include "nivor/ui/host.h"
#include "ui_main.h"

namespace nivor::ui {

void run(UiHost host, std::function<void(bool ok, const QString& error)> done) {
  start(std::move(host), std::move(done));
}

}  // namespace nivor::ui
