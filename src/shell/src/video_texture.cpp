#include "nivor/shell/video_texture.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGNode>
#include <QSGSimpleTextureNode>
#include <QSGTexture>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "nivor/base/log.h"

namespace nivor::shell {

bool is_software_rasterizer(const QString& renderer) {
  for (const char* name : {"llvmpipe", "softpipe", "software rasterizer", "swrast"}) {
    if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive)) return true;
  }
  return false;
}

void choose_scene_renderer() {
  if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) return;
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext context;
  // Without OpenGL Qt Quick finds its own way.
  if (!context.create() || !context.makeCurrent(&surface)) return;
  const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  const QString renderer = name != nullptr ? QString::fromLatin1(name) : QString();
  context.doneCurrent();
  if (!is_software_rasterizer(renderer)) return;
  log::info("Nivor: OpenGL is a software rasterizer here (" + renderer.toStdString() +
            "); drawing with Qt Quick's software renderer");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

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
  const QSize size(static_cast<int>(width), static_cast<int>(height));
  const std::size_t length = std::size_t{width} * height * 4;
  std::lock_guard copying(copy_lock_);
  const bool copied = exports_.copy_changes ? copy_changed_areas(size, length) : copy_whole(size, length);
  if (copied && frame_available_) frame_available_();
}

bool VideoTexture::copy_changed_areas(const QSize& size, std::size_t length) {
  constexpr std::size_t kAreasAtOnce = 64;
  PictureArea changed[kAreasAtOnce];
  std::size_t count = 0;
  std::lock_guard lock(lock_);
  if (latest_.size() != size) {
    // A new size: the whole picture into a new buffer, kept only once it came.
    QImage fresh(size, QImage::Format_RGBA8888);
    if (fresh.isNull() || static_cast<std::size_t>(fresh.sizeInBytes()) != length) return false;
    if (!exports_.copy_changes(fresh.bits(), length, true, changed, kAreasAtOnce, &count)) return false;
    latest_ = std::move(fresh);
    note_whole();
    return true;
  }
  // Into the kept buffer in place (a renderer still holding it makes it copy
  // itself first).
  if (static_cast<std::size_t>(latest_.sizeInBytes()) != length) return false;
  if (!exports_.copy_changes(latest_.bits(), length, false, changed, kAreasAtOnce, &count)) return false;
  if (count == 0) return false;  // the same picture again: nothing to draw
  ++copies_;
  const QRect bounds(QPoint(0, 0), size);
  for (std::size_t i = 0; i < std::min(count, kAreasAtOnce); ++i) {
    const PictureArea& a = changed[i];
    const QRect rect = QRect(static_cast<int>(std::min<std::uint32_t>(a.x, kMaxPictureSide)),
                             static_cast<int>(std::min<std::uint32_t>(a.y, kMaxPictureSide)),
                             static_cast<int>(std::min<std::uint32_t>(a.width, kMaxPictureSide)),
                             static_cast<int>(std::min<std::uint32_t>(a.height, kMaxPictureSide)))
                           .intersected(bounds);
    if (!rect.isEmpty()) areas_.push_back(Area{copies_, rect});
  }
  while (areas_.size() > kKeptAreas) {
    forgotten_ = areas_.front().copy;
    areas_.pop_front();
  }
  return true;
}

bool VideoTexture::copy_whole(const QSize& size, std::size_t length) {
  // The buffer drawn last comes back as the spare; a new one is made only
  // when the size changes (or while the renderer still holds it).
  if (spare_.size() != size) spare_ = QImage(size, QImage::Format_RGBA8888);
  if (spare_.isNull()) return false;
  if (static_cast<std::size_t>(spare_.sizeInBytes()) != length) return false;
  if (!exports_.copy(spare_.bits(), length)) return false;
  std::lock_guard lock(lock_);
  std::swap(latest_, spare_);
  note_whole();
  return true;
}

void VideoTexture::note_whole() {
  whole_at_ = ++copies_;
  areas_.clear();
}

std::uint64_t VideoTexture::read_changes(std::uint64_t seen, const ChangeReader& use) const {
  std::lock_guard lock(lock_);
  if (seen == copies_ || latest_.isNull()) return copies_;
  const bool whole = seen < whole_at_ || seen < forgotten_ || seen > copies_;
  std::vector<QRect> changed;
  if (!whole) {
    for (const Area& area : areas_) {
      if (area.copy > seen) changed.push_back(area.rect);
    }
  }
  use(latest_, whole, changed);
  return copies_;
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

namespace {

#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif
#ifndef GL_PIXEL_UNPACK_BUFFER
#define GL_PIXEL_UNPACK_BUFFER 0x88EC
#endif
#ifndef GL_PIXEL_UNPACK_BUFFER_BINDING
#define GL_PIXEL_UNPACK_BUFFER_BINDING 0x88EF
#endif

// The picture's node, with the GL texture it keeps when drawing through
// OpenGL; the node owns the scene graph's wrapper of it.
class PictureNode final : public QSGSimpleTextureNode {
 public:
  PictureNode() {
    setOwnsTexture(true);
    setFiltering(QSGTexture::Linear);
  }
  ~PictureNode() override { drop_gl_texture(); }

  // Deletes the kept GL texture; nodes go on the render thread with the
  // context current, and without a context the texture goes with it.
  void drop_gl_texture() {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (gl_texture != 0 && context != nullptr) context->functions()->glDeleteTextures(1, &gl_texture);
    gl_texture = 0;
  }

  GLuint gl_texture = 0;
  QSize gl_size;
  std::uint64_t seen = 0;  // the copy the texture shows
};

// Without OpenGL. Where the picture lands on whole pixels unscaled it is
// drawn as tiles, each with its own copy, so a small change repaints and
// sends on only its tiles; scaled it is one texture (tiles filtered apart
// would show their seams). That texture shares the picture in the painter's
// own layout with the renderer, so there two such pictures take turns, the
// other brought up to the newest copy where it changed since it was last
// brought up; tiles share nothing, and one picture is brought up in place.
// A transform node, though it moves nothing: the software renderer places a
// child added later by the state it keeps for such nodes, and keeps none for
// a plain one.
class PaintedNode final : public QSGTransformNode {
 public:
  static constexpr int kTile = 128;

  // Children in the tree go with it; those made but not yet added, here.
  ~PaintedNode() override {
    for (QSGSimpleTextureNode* tile : tiles) {
      if (tile->parent() == nullptr) delete tile;
    }
    if (whole != nullptr && whole->parent() == nullptr) delete whole;
  }

  struct Drawn {
    QImage image;
    std::uint64_t seen = 0;
  };
  Drawn drawn[2];
  int showing = 0;

  std::vector<QSGSimpleTextureNode*> tiles;  // row by row
  QSize tiled_size;
  QPointF tiled_at;
  QSGSimpleTextureNode* whole = nullptr;

  // Nodes join the tree only once they have a texture: the software
  // renderer reads it as soon as they are there.
  void add(QSGSimpleTextureNode* child) {
    if (child->parent() == nullptr) appendChildNode(child);
  }
  void drop_tiles() {
    for (QSGSimpleTextureNode* tile : tiles) {
      if (tile->parent() == this) removeChildNode(tile);
      delete tile;
    }
    tiles.clear();
  }
  void drop_whole() {
    if (whole == nullptr) return;
    if (whole->parent() == this) removeChildNode(whole);
    delete whole;
    whole = nullptr;
  }
};

// The GL state an upload changes, put back after it, so the renderer finds
// the bindings it left.
class KeptUploadState {
 public:
  KeptUploadState(QOpenGLContext& context, QOpenGLFunctions& gl) : gl_(gl) {
    const auto version = context.format().version();
    row_length_ = !context.isOpenGLES() || version.first >= 3;
    unpack_buffers_ = context.isOpenGLES() ? version.first >= 3 : version >= std::pair(2, 1);
    gl_.glGetIntegerv(GL_ACTIVE_TEXTURE, &active_);
    gl_.glActiveTexture(GL_TEXTURE0);
    gl_.glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
    gl_.glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_);
    gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (row_length_) gl_.glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length_value_);
    if (unpack_buffers_) {
      gl_.glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer_);
      if (unpack_buffer_ != 0) gl_.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
  }
  ~KeptUploadState() {
    if (unpack_buffers_ && unpack_buffer_ != 0) gl_.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack_buffer_);
    if (row_length_) gl_.glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length_value_);
    gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
    gl_.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_));
    gl_.glActiveTexture(static_cast<GLenum>(active_));
  }
  KeptUploadState(const KeptUploadState&) = delete;
  KeptUploadState& operator=(const KeptUploadState&) = delete;

  // Whether a part of a row can be uploaded (else whole rows go).
  bool row_length() const { return row_length_; }

 private:
  QOpenGLFunctions& gl_;
  bool row_length_ = false;
  bool unpack_buffers_ = false;
  GLint active_ = GL_TEXTURE0;
  GLint texture_ = 0;
  GLint alignment_ = 4;
  GLint row_length_value_ = 0;
  GLint unpack_buffer_ = 0;
};

// Brings the node's GL texture up to the newest picture: made again for a
// new size, else only the changed areas. False when nothing was there to draw.
bool update_gl_texture(PictureNode& node, const VideoTexture& texture, QQuickWindow& window,
                       QOpenGLContext& context) {
  QOpenGLFunctions& gl = *context.functions();
  bool drawn = false;
  QSize size;
  node.seen = texture.read_changes(node.seen, [&](const QImage& picture, bool whole, const std::vector<QRect>& areas) {
    KeptUploadState state(context, gl);
    size = picture.size();
    if (node.gl_texture == 0 || node.gl_size != size) {
      node.drop_gl_texture();
      gl.glGenTextures(1, &node.gl_texture);
      gl.glBindTexture(GL_TEXTURE_2D, node.gl_texture);
      gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      if (state.row_length()) gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size.width(), size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      picture.constBits());
      node.gl_size = size;
      drawn = true;
      return;
    }
    gl.glBindTexture(GL_TEXTURE_2D, node.gl_texture);
    const std::vector<QRect> all{QRect(QPoint(0, 0), size)};
    if (state.row_length()) gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, size.width());
    for (QRect area : whole ? all : areas) {
      // Without a row length a part of a row cannot be read: whole rows go.
      if (!state.row_length()) area = QRect(0, area.y(), size.width(), area.height());
      const uchar* first = picture.constScanLine(area.y()) + std::size_t(area.x()) * 4;
      gl.glTexSubImage2D(GL_TEXTURE_2D, 0, area.x(), area.y(), area.width(), area.height(), GL_RGBA,
                         GL_UNSIGNED_BYTE, first);
    }
    drawn = true;
  });
  if (node.gl_texture == 0) return false;
  if (node.texture() == nullptr || node.texture()->textureSize() != node.gl_size) {
    // Opaque: the picture's alpha is always full.
    QSGTexture* wrapper = QNativeInterface::QSGOpenGLTexture::fromNative(node.gl_texture, &window, node.gl_size);
    if (wrapper == nullptr) return false;
    node.setTexture(wrapper);
  }
  if (drawn) node.markDirty(QSGNode::DirtyMaterial);
  return true;
}

// The picture's scale inside the item, fitted with its aspect, and where it
// then lies in the item.
double fit_scale(const QQuickItem& item, QSize picture) {
  return std::min(item.width() / picture.width(), item.height() / picture.height());
}
QRectF fitted_rect(const QQuickItem& item, QSize picture) {
  const double scale = fit_scale(item, picture);
  const QSizeF shown(picture.width() * scale, picture.height() * scale);
  return QRectF(QPointF((item.width() - shown.width()) / 2, (item.height() - shown.height()) / 2), shown);
}

// RGBA bytes to the painter's 0xAARRGGBB words, opaque.
void to_painter_layout(const QImage& from, QImage& to, const QRect& area) {
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const uchar* in = from.constScanLine(y) + std::size_t(area.x()) * 4;
    auto* out = reinterpret_cast<QRgb*>(to.scanLine(y)) + area.x();
    for (int x = 0; x < area.width(); ++x, in += 4) out[x] = qRgb(in[0], in[1], in[2]);
  }
}

// The areas the newest picture changed since the picture to draw was last
// brought up to date (all of it when `whole`); that one is brought up to
// date and becomes the one shown. It is the one shown now when no texture
// shares it (`in_place`), else the other. False when nothing came.
bool bring_up_to_date(PaintedNode& node, const VideoTexture& texture, bool in_place, bool& whole,
                      std::vector<QRect>& changed) {
  const int target = in_place ? node.showing : 1 - node.showing;
  PaintedNode::Drawn& next = node.drawn[target];
  bool fresh = false;
  next.seen = texture.read_changes(next.seen, [&](const QImage& picture, bool all_of_it, const std::vector<QRect>& areas) {
    const QRect all(QPoint(0, 0), picture.size());
    if (next.image.size() != picture.size()) {
      next.image = QImage(picture.size(), QImage::Format_RGB32);
      if (next.image.isNull()) return;
      all_of_it = true;
    }
    // Shared still (a renderer that has not let go): writing copies it first.
    for (const QRect& area : all_of_it ? std::vector<QRect>{all} : areas) {
      to_painter_layout(picture, next.image, area.intersected(all));
    }
    whole = all_of_it;
    changed = areas;
    fresh = true;
  });
  if (!fresh || next.image.isNull()) return false;
  node.showing = target;
  return true;
}

// Where the picture's top left lands in the item when it is drawn unscaled
// on whole pixels of the window; none when it is scaled by more than a
// fraction of a pixel or the window's pixels are not the item's.
std::optional<QPointF> unscaled_at(const QQuickItem& item, QSize size) {
  if (std::abs(fit_scale(item, size) - 1) * std::max(size.width(), size.height()) >= 1) return std::nullopt;
  if (item.window() == nullptr || item.window()->effectiveDevicePixelRatio() != 1) return std::nullopt;
  const QPointF scene = item.mapToScene(QPointF(0, 0));
  const QPointF wanted(std::round(scene.x() + (item.width() - size.width()) / 2),
                       std::round(scene.y() + (item.height() - size.height()) / 2));
  return wanted - scene;
}

// Brings the node up to the newest picture. False when there is nothing to
// draw.
bool update_painted(PaintedNode& node, const VideoTexture& texture, QQuickItem& item, QQuickWindow& window) {
  bool whole = false;
  std::vector<QRect> changed;
  // Tiles drawn last hold copies of their parts: nothing shares the picture.
  const bool in_place = node.whole == nullptr && !node.tiles.empty();
  const bool fresh = bring_up_to_date(node, texture, in_place, whole, changed);
  const QImage& shown = node.drawn[node.showing].image;
  if (shown.isNull()) return false;
  const QSize size = shown.size();
  const auto texture_of = [&](const QImage& image) {
    // The same layout: the texture takes the picture without converting it.
    return window.createTextureFromImage(image, QQuickWindow::TextureIsOpaque);
  };

  const std::optional<QPointF> at = unscaled_at(item, size);
  if (!at) {
    node.drop_tiles();
    if (node.whole == nullptr) {
      node.whole = new QSGSimpleTextureNode();
      node.whole->setOwnsTexture(true);
      node.whole->setFiltering(QSGTexture::Linear);
    }
    if (fresh || node.whole->texture() == nullptr) {
      QSGTexture* made = texture_of(shown);
      if (made == nullptr) return false;
      node.whole->setTexture(made);
    }
    node.add(node.whole);
    node.whole->setRect(fitted_rect(item, size));
    return true;
  }

  node.drop_whole();
  const int across = (size.width() + PaintedNode::kTile - 1) / PaintedNode::kTile;
  const int down = (size.height() + PaintedNode::kTile - 1) / PaintedNode::kTile;
  const bool laid = !node.tiles.empty() && node.tiled_size == size && node.tiled_at == *at;
  if (!laid) {
    node.drop_tiles();
    for (int i = 0; i < across * down; ++i) {
      auto* tile = new QSGSimpleTextureNode();
      tile->setOwnsTexture(true);
      node.tiles.push_back(tile);
    }
    node.tiled_size = size;
    node.tiled_at = *at;
  }
  std::vector<bool> due(node.tiles.size(), !laid || whole);
  if (laid && !whole) {
    for (const QRect& area : changed) {
      const QRect in = area.intersected(QRect(QPoint(0, 0), size));
      if (in.isEmpty()) continue;
      for (int ty = in.top() / PaintedNode::kTile; ty <= in.bottom() / PaintedNode::kTile; ++ty) {
        for (int tx = in.left() / PaintedNode::kTile; tx <= in.right() / PaintedNode::kTile; ++tx) {
          due[std::size_t(ty) * across + tx] = true;
        }
      }
    }
  }
  for (int ty = 0; ty < down; ++ty) {
    for (int tx = 0; tx < across; ++tx) {
      const std::size_t i = std::size_t(ty) * across + tx;
      if (!due[i]) continue;
      const QRect part = QRect(tx * PaintedNode::kTile, ty * PaintedNode::kTile, PaintedNode::kTile,
                               PaintedNode::kTile).intersected(QRect(QPoint(0, 0), size));
      QSGTexture* made = texture_of(shown.copy(part));
      if (made == nullptr) return false;
      node.tiles[i]->setTexture(made);
      node.tiles[i]->setRect(QRectF(*at + QPointF(part.topLeft()), QSizeF(part.size())));
      node.add(node.tiles[i]);
    }
  }
  return true;
}

}  // namespace

QSGNode* TextureItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  const VideoTexture* texture = registry_ != nullptr ? registry_->find(texture_id_) : nullptr;
  QQuickWindow* shown_in = window();
  if (texture == nullptr || shown_in == nullptr || width() <= 0 || height() <= 0) {
    delete old;
    return nullptr;
  }
  QOpenGLContext* context = QOpenGLContext::currentContext();
  const QSGRendererInterface* renderer = shown_in->rendererInterface();
  const bool opengl = context != nullptr && renderer != nullptr &&
                      renderer->graphicsApi() == QSGRendererInterface::OpenGL;
  QSGNode* made = nullptr;
  // A window keeps its renderer, so the node kept is of the kind made here.
  if (opengl) {
    auto* node = old != nullptr ? static_cast<PictureNode*>(old) : new PictureNode();
    if (!update_gl_texture(*node, *texture, *shown_in, *context)) {
      delete node;
      return nullptr;
    }
    node->setRect(fitted_rect(*this, node->gl_size));
    made = node;
  } else {
    auto* node = old != nullptr ? static_cast<PaintedNode*>(old) : new PaintedNode();
    if (!update_painted(*node, *texture, *this, *shown_in)) {
      delete node;
      return nullptr;
    }
    made = node;
  }
  ++frames_;
  QMetaObject::invokeMethod(this, &TextureItem::frames_changed, Qt::QueuedConnection);
  return made;
}

}  // namespace nivor::shell
