#pragma once

// What every screen model shares: a busy flag while a request runs, a
// short message for the app's one message bar, and results dropped once
// the page that made the model is gone. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace nivor::ui {

class ScreenModel : public QObject {
  Q_OBJECT
  // Known to QML as the models' base, so that the QML tools see busy and
  // message on them; a model names it in full (public
  // nivor::ui::ScreenModel), as the tools match bases by their full name.
  QML_ANONYMOUS
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

 public:
  explicit ScreenModel(QObject* parent = nullptr) : QObject(parent) {}
  bool busy() const { return busy_; }

  // Marks the model busy for its own life; a model gone by then is left
  // alone. Hold one across a request:
  //   auto mark = self->busy_mark();
  //   co_await ...;
  //   if (!self) co_return;
  class BusyMark {
   public:
    explicit BusyMark(ScreenModel* model) : model_(model) { model->set_busy(true); }
    BusyMark(BusyMark&& other) noexcept : model_(other.model_) { other.model_.clear(); }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;
    BusyMark& operator=(BusyMark&&) = delete;
    ~BusyMark() {
      if (model_) model_->set_busy(false);
    }

   private:
    QPointer<ScreenModel> model_;
  };
  BusyMark busy_mark() { return BusyMark(this); }

 signals:
  void busyChanged();
  // A short sentence for the person; the app's message bar shows it for
  // `ms`, or for its usual time when `ms` is 0.
  void message(const QString& text, int ms);

 protected:
  void set_busy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    emit busyChanged();
  }
  void say(const QString& text, int ms = 0) { emit message(text, ms); }

 private:
  bool busy_ = false;
};

}  // namespace nivor::ui
