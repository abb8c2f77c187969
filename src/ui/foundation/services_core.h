#pragma once

// The few core operations the small services need. Start-up binds it to the
// bridge bindings; tests fill it with a double. GUI thread only.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

namespace nivor::ui {

class ServicesCore {
 public:
  // A file the executable picked, as the core reads it.
  struct PickedFile {
    QString name;
    std::optional<QString> path;
    std::optional<std::int32_t> descriptor;
  };

  virtual ~ServicesCore() = default;

  // set_install_facts (synchronous).
  virtual void set_install_facts(const QString& install_id, bool install_new, const QString& install_source) = 0;
  // ask_note (synchronous): one line of the core's debug log.
  virtual void ask_note(const QString& text) = 0;
  // read_picked_file: the file's bytes, or none when it cannot be read or
  // holds more than `limit` bytes.
  virtual QCoro::Task<std::optional<QByteArray>> read_picked_file(PickedFile file, std::uint64_t limit) = 0;
  // encode_jpeg: RGBA pixels (width * height * 4 bytes) as a JPEG of at most
  // `max_bytes`, or none when even the lowest quality is larger.
  virtual QCoro::Task<std::optional<QByteArray>> encode_jpeg(QByteArray rgba, std::uint32_t width,
                                                             std::uint32_t height, std::uint32_t max_bytes) = 0;
};

}  // namespace nivor::ui
