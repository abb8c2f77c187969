/*
 * Asks the host once for the video texture's id and announces the result to QML. The look-up ends
 * through a reply, an error or the timeout, whichever comes first, and all three meet in finish().
 */
#include "frame_texture.h"

#include <QQmlEngine>
#include <QTimer>

namespace nivor::ui {

namespace {
// A QPointer becomes null when the object is destroyed, so create() does not return a dangling
// pointer.
QPointer<FrameTexture>& current_frame_texture() {
  static QPointer<FrameTexture> texture;
  return texture;
}
}  // namespace

FrameTexture::FrameTexture(HostChannels& channels, QObject* parent) : QObject(parent), channels_(channels) {
  current_frame_texture() = this;
  timeout_ = new QTimer(this);
  timeout_->setSingleShot(true);
  timeout_->setInterval(kLookupTimeoutMs);
  connect(timeout_, &QTimer::timeout, this, [this] {
    qWarning("ui: no answer about the video texture; the picture stays hidden");
    finish(std::nullopt);
  });
}

FrameTexture::~FrameTexture() { *alive_ = false; }

FrameTexture* FrameTexture::create(QQmlEngine*, QJSEngine*) {
  FrameTexture* texture = current_frame_texture();
  // Keeps the QML engine from deleting an object that C++ owns.
  if (texture != nullptr) QJSEngine::setObjectOwnership(texture, QJSEngine::CppOwnership);
  return texture;
}

void FrameTexture::lookUp() {
  if (asked_) return;
  asked_ = true;
  timeout_->start();
  emit changed();
  channels_.call(QStringLiteral("nivor/frame"), QStringLiteral("videoTextureId"), {},
                 [this, alive = alive_](const ChannelReply& reply) {
                   // The reply may outlive this object; the shared flag is checked before any
                   // member is touched.
                   if (!*alive) return;
                   std::optional<qint64> id;
                   if (const auto* value = std::get_if<QVariant>(&reply)) {
                     bool ok = false;
                     const qint64 number = value->toLongLong(&ok);
                     if (ok && value->isValid() && !value->isNull()) id = number;
                   } else if (const auto* error = std::get_if<ChannelError>(&reply)) {
                     qWarning("ui: the video texture look-up failed: %s", qPrintable(error->message));
                   }
                   finish(id);
                 });
}

void FrameTexture::finish(std::optional<qint64> id) {
  // The first outcome stands: a reply after the timeout changes nothing.
  if (looked_) return;
  timeout_->stop();
  looked_ = true;
  id_ = id;
  emit changed();
}

}  // namespace nivor::ui
