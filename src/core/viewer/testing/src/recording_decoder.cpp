#include "nivor/viewer/testing/recording_decoder.h"

namespace nivor::viewer::testing {

class RecordingDecoder final : public VideoDecoder {
 public:
  explicit RecordingDecoder(std::shared_ptr<DecodeRecord> record) : record_(std::move(record)) {}

  std::expected<std::vector<Picture>, DecodeError> decode(ByteView unit) override {
    record_->add({Bytes(unit.begin(), unit.end()), true});
    if (!unit.empty() && unit[0] == DecodeRecord::kFailByte) return std::unexpected(DecodeError("broken unit"));
    const std::uint8_t value = unit.empty() ? 0 : unit[0];
    std::vector<Picture> pictures;
    pictures.push_back(Picture{Bytes(std::size_t{record_->width_} * record_->height_ * 4, value), record_->width_,
                               record_->height_});
    return pictures;
  }

  std::optional<DecodeError> decode_without_showing(ByteView unit) override {
    record_->add({Bytes(unit.begin(), unit.end()), false});
    if (!unit.empty() && unit[0] == DecodeRecord::kFailByte) return DecodeError("broken unit");
    return std::nullopt;
  }

 private:
  std::shared_ptr<DecodeRecord> record_;
};

video::DecoderFactory DecodeRecord::factory(std::shared_ptr<DecodeRecord> record) {
  return [self = std::move(record)]() -> std::expected<std::unique_ptr<VideoDecoder>, DecodeError> {
    return std::make_unique<RecordingDecoder>(self);
  };
}

std::vector<DecodeRecord::Entry> DecodeRecord::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void DecodeRecord::add(Entry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

}  // namespace nivor::viewer::testing
