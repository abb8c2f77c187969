#pragma once

// The one look-up per process of the video texture's id, on "nivor/frame".

#include <QObject>
#include <QPointer>
#include <QtQmlIntegration>

#include <optional>

#include "nivor/ui/host.h"

class QQmlEngine;
class QJSEngine;
class QTimer;

namespace nivor::ui {

class FrameTexture : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool looking READ looking NOTIFY changed)
  Q_PROPERTY(bool looked READ looked NOTIFY changed)
  Q_PROPERTY(bool available READ available NOTIFY changed)
  // The id as a number; 0 while none.
  Q_PROPERTY(qint64 textureId READ texture_id NOTIFY changed)

 public:
  // An executable that does not answer in this time has no texture for us.
  static constexpr int kLookupTimeoutMs = 10'000;

  // The newest one made is what QML gets; start-up makes the one of the
  // process.
  explicit FrameTexture(HostChannels& channels, QObject* parent = nullptr);
  ~FrameTexture() override;
  static FrameTexture* create(QQmlEngine* engine, QJSEngine* script_engine);

  // Starts the look-up unless it ran or runs; at most once.
  Q_INVOKABLE void lookUp();

  bool looking() const { return asked_ && !looked_; }
  bool looked() const { return looked_; }
  bool available() const { return id_.has_value(); }
  qint64 texture_id() const { return id_.value_or(0); }

 signals:
  void changed();

 private:
  void finish(std::optional<qint64> id);

  HostChannels& channels_;
  bool asked_ = false;
  bool looked_ = false;
  std::optional<qint64> id_;
  QTimer* timeout_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nivor::ui
