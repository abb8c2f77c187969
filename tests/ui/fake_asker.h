#pragma once

// The remote asker for the pages that read it, in tests and the gallery.

#include <QtQml/qqml.h>

#include "remote_asker.h"

namespace nivor::ui::testing {

// Its fields written in QML ("busy: true; name: \"Anong\""); asks do nothing.
class FakeAsker : public nivor::ui::RemoteAskerBase {
  Q_OBJECT
  Q_PROPERTY(bool busy MEMBER busy_ NOTIFY changed)
  Q_PROPERTY(QString name MEMBER name_ NOTIFY changed)
  Q_PROPERTY(bool namedByAccount MEMBER named_by_account_ NOTIFY changed)

 public:
  using RemoteAskerBase::RemoteAskerBase;

  // Once, before the first scene: the type is FakeAsker in the module.
  static void register_type() {
    static const int type = qmlRegisterType<FakeAsker>("Nivor.Ui", 1, 0, "FakeAsker");
    (void)type;
  }

  bool busy() const override { return busy_; }
  QString name() const override { return name_; }
  bool namedByAccount() const override { return named_by_account_; }
  void askTarget(const QString&) override {}
  void askOwn(const QString&, bool = false) override {}
  void editName() override {}

 private:
  bool busy_ = false;
  QString name_;
  bool named_by_account_ = false;
};

}  // namespace nivor::ui::testing
