#pragma once

// The UI program of libnivor_ui.so, run through the channel hub's UI end and
// the preferences plug-in. A start-up that stops ends the application with
// `failed` (the error is logged).

#include <functional>
#include <memory>

#include "nivor/shell/shell.h"

namespace nivor::shell {

class UiLibrary : public UiProgram {
 public:
  explicit UiLibrary(std::function<void(const QString& error)> failed);
  ~UiLibrary() override;
  bool run(UiContext context) override;

 private:
  struct Adapters;
  std::unique_ptr<Adapters> adapters_;
  std::function<void(const QString&)> failed_;
};

}  // namespace nivor::shell
