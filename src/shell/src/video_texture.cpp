#include "nivor/shell/video_texture.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>

#include "nivor/base/log.h"

namespace nivor::shell {

VideoTexture::VideoTexture(PictureExports exports, std::function<void()> frame_available)
    : exports_(exports), frame_available_(std::move(frame_available)) {
  if (exports_.complete()) {
    exports_.set_listener(&VideoTexture::on_picture, this);
    // A picture published before anyone looked (a VNC server sends its
    // screen once and then only changes) would otherwise never show.
    copy_picture();
  } else {
    log::warning("Nivor: the core's picture functions are missing; the video texture stays empty");
  }
}

VideoTexture::~VideoTexture() {
  // The core calls the listener under its listener lock, so once this
  // returns no call into this object is running or will start.
  if (exports_.complete()) exports_.set_listener(nullptr, nullptr);
}

void VideoTexture::on_picture(void* context) {
  if (context != nullptr) static_cast<VideoTexture*>(context)->copy_picture();
}

QImage VideoTexture::latest() const {
  std::lock_guard lock(lock_);
  return latest_;
}

void VideoTexture::copy_picture() {
  std::uint32_t width = 0, height = 0;
  if (!exports_.size || !exports_.copy || !exports_.size(&width, &height)) return;
  if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide) return;
  std::lock_guard copying(copy_lock_);
  const QSize size(static_cast<int>(width), static_cast<int>(height));
  // The buffer drawn last comes back as the spare; a new one is made only
  // when the size changes (or while the renderer still holds it).
  if (spare_.size() != size) spare_ = QImage(size, QImage::Format_RGBA8888);
  if (spare_.isNull()) return;
  const std::size_t length = std::size_t{width} * height * 4;
  if (static_cast<std::size_t>(spare_.sizeInBytes()) != length) return;
  if (!exports_.copy(spare_.bits(), length)) return;
  {
    std::lock_guard lock(lock_);
    std::swap(latest_, spare_);
  }
  if (frame_available_) frame_available_();
}

TextureRegistry::TextureRegistry(PictureExports exports, QObject* parent) : QObject(parent), exports_(exports) {}

TextureRegistry::~TextureRegistry() = default;

qint64 TextureRegistry::video_texture_id() {
  constexpr qint64 kVideoTextureId = 1;
  if (!texture_) {
    texture_ = std::make_unique<VideoTexture>(exports_, [this] {
      // One queued signal at a time however fast pictures come.
      if (frame_pending_.exchange(true)) return;
      QMetaObject::invokeMethod(
          this,
          [this] {
            frame_pending_.store(false);
            emit frame_available(kVideoTextureId);
          },
          Qt::QueuedConnection);
    });
  }
  return kVideoTextureId;
}

const VideoTexture* TextureRegistry::find(qint64 id) const { return id == 1 ? texture_.get() : nullptr; }

void TextureRegistry::handle(const QString& method, const QVariant&, Responder responder) {
  if (method == QLatin1String("videoTextureId")) {
    responder.value(video_texture_id());
  } else {
    responder.not_implemented();
  }
}

TextureItem::TextureItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void TextureItem::register_type() { qmlRegisterType<TextureItem>("Nivor.Shell", 1, 0, "ExternalTexture"); }

void TextureItem::set_texture_id(qint64 id) {
  if (id == texture_id_) return;
  texture_id_ = id;
  emit texture_id_changed();
  update();
}

void TextureItem::componentComplete() {
  QQuickItem::componentComplete();
  connect_registry();
}

void TextureItem::connect_registry() {
  QQmlEngine* engine = qmlEngine(this);
  if (engine == nullptr) return;
  registry_ = qobject_cast<TextureRegistry*>(engine->property(TextureRegistry::kEngineProperty).value<QObject*>());
  if (registry_ == nullptr) return;
  connect(registry_, &TextureRegistry::frame_available, this, [this](qint64 id) {
    if (id == texture_id_) update();
  });
}

QSGNode* TextureItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  const VideoTexture* texture = registry_ != nullptr ? registry_->find(texture_id_) : nullptr;
  const QImage image = texture != nullptr ? texture->latest() : QImage();
  if (image.isNull() || window() == nullptr || width() <= 0 || height() <= 0) {
    delete old;
    return nullptr;
  }
  auto* node = static_cast<QSGSimpleTextureNode*>(old);
  if (node == nullptr) {
    node = new QSGSimpleTextureNode();
    node->setOwnsTexture(true);
    node->setFiltering(QSGTexture::Linear);
  }
  node->setTexture(window()->createTextureFromImage(image));
  // Fit inside the item with the picture's aspect.
  const double scale = std::min(width() / image.width(), height() / image.height());
  const QSizeF shown(image.width() * scale, image.height() * scale);
  node->setRect(QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown));
  ++frames_;
  QMetaObject::invokeMethod(this, &TextureItem::frames_changed, Qt::QueuedConnection);
  return node;
}

}  // namespace nivor::shell
