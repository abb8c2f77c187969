#pragma once

// The remote picture as a texture: the core calls our listener after each
// picture it publishes; the listener copies the picture into a reused buffer
// on that (publishing) thread and swaps it in as the newest under a short
// lock; the item that shows the texture draws the newest buffer. The UI
// program learns the texture id through "nivor/frame".

#include <QImage>
#include <QObject>
#include <QQuickItem>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "nivor/shell/channels.h"

namespace nivor::shell {

// The core's three picture functions; any of them may be missing.
struct PictureExports {
  void (*set_listener)(void (*callback)(void*), void* context) = nullptr;
  bool (*size)(std::uint32_t* width, std::uint32_t* height) = nullptr;
  bool (*copy)(std::uint8_t* destination, std::size_t length) = nullptr;

  bool complete() const { return set_listener && size && copy; }
};

// Pictures wider or higher than this are dropped.
inline constexpr std::uint32_t kMaxPictureSide = 16384;

class VideoTexture {
 public:
  // Installs the listener when all three functions exist and takes the
  // picture the store already holds. `frame_available` is called after each
  // new buffer, on the publishing thread (here, the first time).
  VideoTexture(PictureExports exports, std::function<void()> frame_available);
  // Removes the listener; the core no longer calls into this object after.
  ~VideoTexture();
  VideoTexture(const VideoTexture&) = delete;
  VideoTexture& operator=(const VideoTexture&) = delete;

  // The newest picture (RGBA), or a null image. Any thread.
  QImage latest() const;

  // The listener's work; publishing thread, or the constructor's.
  void copy_picture();

 private:
  static void on_picture(void* context);

  PictureExports exports_;
  std::function<void()> frame_available_;
  mutable std::mutex lock_;
  QImage latest_;  // guarded by lock_
  std::mutex copy_lock_;
  QImage spare_;  // guarded by copy_lock_
};

// The texture ids of this process. "nivor/frame" makes the one video texture
// on its first "videoTextureId" and answers the same id after. GUI thread,
// except the frame signal, which is raised from the publishing thread and
// delivered on the GUI thread.
class TextureRegistry : public QObject {
  Q_OBJECT

 public:
  explicit TextureRegistry(PictureExports exports, QObject* parent = nullptr);
  ~TextureRegistry() override;

  // The one texture's id, made on first use.
  qint64 video_texture_id();
  // The texture of `id`, or null.
  const VideoTexture* find(qint64 id) const;

  void handle(const QString& method, const QVariant& arguments, Responder responder);

  // Where a texture item looks for its registry: a property of its engine.
  static constexpr const char* kEngineProperty = "nivorTextures";

 signals:
  void frame_available(qint64 id);

 private:
  PictureExports exports_;
  std::unique_ptr<VideoTexture> texture_;
  std::atomic<bool> frame_pending_{false};
};

// A QML item that draws the texture of `textureId`, scaled to fit with its
// aspect kept. Registered as Nivor.Shell/ExternalTexture.
class TextureItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(qint64 textureId READ texture_id WRITE set_texture_id NOTIFY texture_id_changed)
  Q_PROPERTY(int frames READ frames NOTIFY frames_changed)

 public:
  explicit TextureItem(QQuickItem* parent = nullptr);

  qint64 texture_id() const { return texture_id_; }
  void set_texture_id(qint64 id);
  // Pictures drawn so far.
  int frames() const { return frames_; }

  static void register_type();

 signals:
  void texture_id_changed();
  void frames_changed();

 protected:
  void componentComplete() override;
  QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;

 private:
  void connect_registry();

  TextureRegistry* registry_ = nullptr;
  qint64 texture_id_ = 0;
  int frames_ = 0;
};

}  // namespace nivor::shell
