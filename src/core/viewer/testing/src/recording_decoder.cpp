/*
 * Test decoders that log each unit in a DecodeRecord, shared by all decoders from one factory,
 * before answering with a predictable picture or a failure.
 */
#include "nivor/viewer/testing/recording_decoder.h"

#include <algorithm>

namespace nivor::viewer::testing {

class RecordingDecoder final : public VideoDecoder {
 public:
  explicit RecordingDecoder(std::shared_ptr<DecodeRecord> record) : record_(std::move(record)) {}

  std::expected<std::vector<Picture>, DecodeError> decode(ByteView unit) override {
    // Recorded before the failure check, so broken units appear in entries() too.
    record_->add({Bytes(unit.begin(), unit.end()), true, limit_});
    if (!unit.empty() && unit[0] == DecodeRecord::kFailByte) return std::unexpected(DecodeError("broken unit"));
    const std::size_t width = record_->width_;
    PixelBytes pixels(width * record_->height_ * 4, unit.empty() ? 0 : unit[0]);
    // The fill above already settles units of zero or one byte; skipping them keeps size() - 1
    // from wrapping on an empty unit.
    for (std::size_t i = 0; i < pixels.size() && unit.size() > 1; i += 4) {
      // At width 128, i = 256 is pixel 64, column 64 % 128 / 64 = 1.
      std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(i), 4, unit[std::min(i / 4 % width / 64, unit.size() - 1)]);
    }
    std::vector<Picture> pictures;
    pictures.push_back(Picture{std::move(pixels), record_->width_, record_->height_});
    return pictures;
  }

  // Only noted in later entries; pictures keep the record's size.
  void limit_size(std::optional<SizeLimit> limit) override { limit_ = limit; }

  std::optional<DecodeError> decode_without_showing(ByteView unit) override {
    record_->add({Bytes(unit.begin(), unit.end()), false, limit_});
    if (!unit.empty() && unit[0] == DecodeRecord::kFailByte) return DecodeError("broken unit");
    return std::nullopt;
  }

 private:
  std::shared_ptr<DecodeRecord> record_;
  std::optional<SizeLimit> limit_;
};

video::DecoderFactory DecodeRecord::factory(std::shared_ptr<DecodeRecord> record) {
  return [self = std::move(record)]() -> std::expected<std::unique_ptr<VideoDecoder>, DecodeError> {
    return std::make_unique<RecordingDecoder>(self);
  };
}

std::vector<DecodeRecord::Entry> DecodeRecord::entries() const {
  // Copies under the lock, so decoders may keep adding while the caller reads.
  std::lock_guard lock(mutex_);
  return entries_;
}

void DecodeRecord::add(Entry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

}  // namespace nivor::viewer::testing
