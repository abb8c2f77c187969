#pragma once

// Stands in for the UI program until it exists: shows the video texture and
// a status line fed by the channels, and answers the host's calls the way
// the UI program will (a stop request ends the share at once).

#include <QPointer>
#include <QQuickItem>

#include "nivor/shell/shell.h"

namespace nivor::shell {

class PlaceholderUi : public UiProgram {
 public:
  bool run(UiContext context) override;

  // The root item, for tests; null before run().
  QQuickItem* root() const { return root_; }

 private:
  void show_status();

  QPointer<QQuickItem> root_;
  ChannelHub* channels_ = nullptr;
  qint64 texture_id_ = 0;
  int keyboard_changes_ = 0;
  QString link_;
  QString services_;
};

}  // namespace nivor::shell
