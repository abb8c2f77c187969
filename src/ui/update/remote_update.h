#pragma once

// Offers this computer's waiting update to an own device that views it with
// control, and installs it quietly when that viewer orders it: the follower
// of one share, gone when the share ends. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "share_flow.h"
#include "updates.h"

namespace nivor::ui {

// What the follower needs of the share it follows. `changed` whenever the
// stage, the control choice or the handle change.
class UpdateShare : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual ShareStage stage() const = 0;
  virtual bool control() const = 0;
  virtual bool hasHandle() const = 0;
  // The share handle's update operations; they fail with a ShareFailure.
  virtual QCoro::Task<void> offerUpdate(QString version) = 0;
  virtual QCoro::Task<QString> nextUpdateOrder() = 0;
  virtual QCoro::Task<void> endForUpdate() = 0;

 signals:
  void changed();
};

// A ShareFlow as an UpdateShare; a flow that is gone counts as ended.
class FlowUpdateShare final : public UpdateShare {
 public:
  explicit FlowUpdateShare(ShareFlow& flow, QObject* parent = nullptr);
  ShareStage stage() const override;
  bool control() const override;
  bool hasHandle() const override;
  QCoro::Task<void> offerUpdate(QString version) override;
  QCoro::Task<QString> nextUpdateOrder() override;
  QCoro::Task<void> endForUpdate() override;

 private:
  SharingHandlePtr handle() const;
  QPointer<ShareFlow> flow_;
};

class RemoteUpdate : public std::enable_shared_from_this<RemoteUpdate> {
 public:
  // Follows `share` from now until it ends; the result only lets a caller
  // watch it (nothing keeps it but its share and its order loop).
  static std::weak_ptr<RemoteUpdate> follow(UpdateShare& share, Updates& updates);
  // For a ShareFlow: the adapter lives as long as the flow.
  static std::weak_ptr<RemoteUpdate> follow(ShareFlow& flow, Updates& updates);

  RemoteUpdate(UpdateShare& share, Updates& updates) : share_(&share), updates_(&updates) {}
  bool bound() const { return bound_; }
  bool stopped() const { return stopped_; }
  bool busy() const { return busy_; }

 private:
  void flow_changed();
  void offer();
  QCoro::Task<void> offering(QString version);
  QCoro::Task<void> take_orders();
  QCoro::Task<void> carry_out(QString version);
  void stop();

  QPointer<UpdateShare> share_;
  QPointer<Updates> updates_;
  bool bound_ = false;
  bool stopped_ = false;
  bool busy_ = false;
  QMetaObject::Connection flow_watch_;
  QMetaObject::Connection flow_gone_;
  QMetaObject::Connection updates_watch_;
};

}  // namespace nivor::ui
