#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "nivor/viewer/decoder.h"
#include "nivor/viewer/decoder_thread.h"

namespace nivor::viewer::testing {

// A decoder port that records every access unit it is given. A unit decodes
// into one picture of the recorder's size whose pixels in 64-pixel column c
// hold byte c of the unit (its last byte past its end); a unit starting with
// kFailByte fails.
class DecodeRecord {
 public:
  static constexpr std::uint8_t kFailByte = 0xEE;

  struct Entry {
    Bytes unit;
    bool shown = false;
    std::optional<SizeLimit> limit;  // in force when the unit came
  };

  DecodeRecord(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}

  // Decoders that record into `record`, which they keep alive.
  static video::DecoderFactory factory(std::shared_ptr<DecodeRecord> record);
  std::vector<Entry> entries() const;

 private:
  friend class RecordingDecoder;
  void add(Entry entry);

  std::uint32_t width_;
  std::uint32_t height_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace nivor::viewer::testing
