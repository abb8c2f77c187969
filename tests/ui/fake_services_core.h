/*
 * Replaces the core behind the small services with canned answers, so their tests need no waiting.
 * Each call is stored with its arguments, and the two coroutines finish without suspending. The
 * answers stay in place and serve repeated calls until the test changes them.
 */
#pragma once

// A double of the core operations the small services call: it records every
// call and answers at once with what the test put in.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

#include "services_core.h"

namespace nivor::ui::testing {

class FakeServicesCore : public ServicesCore {
 public:
  struct Facts {
    QString id;
    bool is_new;
    QString source;
  };
  struct Read {
    PickedFile file;
    std::uint64_t limit;
  };
  struct Encode {
    QByteArray rgba;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t max_bytes;
  };

  void set_install_facts(const QString& id, bool is_new, const QString& source) override {
    facts.push_back({id, is_new, source});
  }
  void ask_note(const QString& text) override {
    // Throws before recording, so a failed note leaves `notes` unchanged.
    if (notes_fail) throw std::runtime_error("the core panicked");
    notes.push_back(text);
  }
  QCoro::Task<std::optional<QByteArray>> read_picked_file(PickedFile file, std::uint64_t limit) override {
    reads.push_back({std::move(file), limit});
    // Returns a copy of the field. It is empty until the test fills it, so by default a read
    // yields no bytes.
    co_return file_bytes;
  }
  QCoro::Task<std::optional<QByteArray>> encode_jpeg(QByteArray rgba, std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t max_bytes) override {
    encodes.push_back({std::move(rgba), width, height, max_bytes});
    co_return jpeg;
  }

  std::vector<Facts> facts;
  QStringList notes;
  bool notes_fail = false;
  std::vector<Read> reads;
  std::optional<QByteArray> file_bytes;
  std::vector<Encode> encodes;
  // The default answer lets encoding succeed whatever pixels, size or limit come in; reset it to
  // play a failure.
  std::optional<QByteArray> jpeg = QByteArray("jpeg bytes");
};

}  // namespace nivor::ui::testing
