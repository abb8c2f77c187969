#pragma once

// Whether this session lets whoever enters without approval see the screen
// and use the mouse and keyboard, as last read; made by the section and the
// setup page, which read it when they open and when the app comes back to
// the foreground. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include <qcoro/qcorotask.h>

#include "quick_share/quick_share_api.h"
#include "unattended.h"

namespace nivor::ui {

class UnattendedPermissions : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the entry-without-approval models")
  Q_PROPERTY(bool known READ known NOTIFY changed)
  Q_PROPERTY(bool screen READ screen NOTIFY changed)
  Q_PROPERTY(bool control READ control NOTIFY changed)
  // Known, and both allowed.
  Q_PROPERTY(bool allowed READ allowed NOTIFY changed)
  // Known, and one is not allowed.
  Q_PROPERTY(bool missing READ missing NOTIFY changed)
  // What is not ready, in the user's words; empty when not said.
  Q_PROPERTY(QString screenProblem READ screenProblem NOTIFY changed)
  Q_PROPERTY(QString controlProblem READ controlProblem NOTIFY changed)
  Q_PROPERTY(QString fix READ fix NOTIFY changed)
  // Whether a settings window can allow them here.
  Q_PROPERTY(bool settings READ settings NOTIFY changed)
  // "Allow" was pressed.
  Q_PROPERTY(bool asked READ asked NOTIFY changed)

 public:
  explicit UnattendedPermissions(QObject* parent = nullptr) : QObject(parent) {}
  void setUnattended(Unattended* unattended);
  bool known() const { return read_.has_value(); }
  bool screen() const { return read_ && read_->screen_recording; }
  bool control() const { return read_ && read_->control; }
  bool allowed() const { return screen() && control(); }
  bool missing() const { return known() && !allowed(); }
  QString screenProblem() const;
  QString controlProblem() const;
  QString fix() const;
  bool settings() const { return read_ && read_->settings; }
  bool asked() const { return asked_; }

  Q_INVOKABLE void check();
  // 0: screen recording, 1: control. Opens its settings, then checks again.
  Q_INVOKABLE void allow(int permission);

 signals:
  void changed();

 private:
  static QCoro::Task<void> run_check(QPointer<UnattendedPermissions> self);

  QPointer<Unattended> unattended_;
  std::optional<MacPermissions> read_;
  bool asked_ = false;
  int generation_ = 0;
};

}  // namespace nivor::ui
