#pragma once

// The remote picture as a texture: the core calls our listener after each
// picture it publishes; the listener copies what changed into one kept
// buffer on that (publishing) thread, under a lock the drawing takes only to
// read the changed areas; the item that shows the texture keeps one texture
// and uploads only those areas, making it again only for a new size. The UI
// program learns the texture id through "nivor/frame".

#include <QImage>
#include <QObject>
#include <QQuickItem>

#include <QRect>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "nivor/shell/channels.h"

namespace nivor::shell {

// An area of the picture, laid out as the core's.
struct PictureArea {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The core's picture functions; any of them may be missing. Without
// copy_changes every picture is copied and drawn whole.
struct PictureExports {
  void (*set_listener)(void (*callback)(void*), void* context) = nullptr;
  bool (*size)(std::uint32_t* width, std::uint32_t* height) = nullptr;
  bool (*copy)(std::uint8_t* destination, std::size_t length) = nullptr;
  bool (*copy_changes)(std::uint8_t* destination, std::size_t length, bool whole, PictureArea* areas,
                       std::size_t capacity, std::size_t* count) = nullptr;

  bool complete() const { return set_listener && size && copy; }
};

// Whether an OpenGL renderer's name is that of a software rasterizer.
bool is_software_rasterizer(const QString& renderer);

// Chooses Qt Quick's software renderer when OpenGL here is only a software
// rasterizer: it repaints just the changed parts of the window, where that
// OpenGL rasterizes the whole window for every remote picture. A renderer
// the user chose (QT_QUICK_BACKEND, QSG_RHI_BACKEND) stands. Call once the
// application exists and before any Qt Quick window.
void choose_scene_renderer();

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

  // What changed since the copy numbered `seen`: calls `use` under the
  // buffer's lock with the newest picture and either the changed areas or,
  // when the reader is too far behind or the whole changed, `whole` true.
  // Returns the number of the newest copy, the reader's next `seen`. Any
  // thread; `use` must not keep the image.
  using ChangeReader = std::function<void(const QImage& picture, bool whole, const std::vector<QRect>& areas)>;
  std::uint64_t read_changes(std::uint64_t seen, const ChangeReader& use) const;

  // The listener's work; publishing thread, or the constructor's.
  void copy_picture();

  // Changed areas remembered for readers; one further behind redraws whole.
  static constexpr std::size_t kKeptAreas = 256;

 private:
  static void on_picture(void* context);
  // Copies through copy_changes; false when nothing changed or it failed.
  bool copy_changed_areas(const QSize& size, std::size_t length);
  // Copies the whole picture into the spare buffer and swaps it in.
  bool copy_whole(const QSize& size, std::size_t length);
  // Under lock_.
  void note_whole();

  PictureExports exports_;
  std::function<void()> frame_available_;
  mutable std::mutex lock_;
  QImage latest_;                  // guarded by lock_
  std::uint64_t copies_ = 0;       // guarded by lock_
  std::uint64_t whole_at_ = 0;     // guarded by lock_: the last copy that changed the whole
  std::uint64_t forgotten_ = 0;    // guarded by lock_: areas of copies up to this one are gone
  struct Area {
    std::uint64_t copy;
    QRect rect;
  };
  std::deque<Area> areas_;         // guarded by lock_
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
// aspect kept, once per new picture. On OpenGL it keeps one texture and
// uploads only the changed areas; other renderers get a new texture per
// picture. Registered as Nivor.Shell/ExternalTexture.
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
