/*
 * Compresses RGBA pixels into a JPEG of limited size by trying the qualities of kJpegQualities in
 * order. The first result that fits is returned, or nothing when none does.
 */
#include "nivor/bridge/services/jpeg.h"

#include <turbojpeg.h>

#include <memory>

namespace nivor::bridge::services {

namespace {

struct CompressorFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

std::optional<Bytes> encode_jpeg(ByteView rgba, std::uint32_t width, std::uint32_t height, std::uint32_t largest) {
  if (width < 1 || width > 65535 || height < 1 || height > 65535) return std::nullopt;
  // 64-bit: 65535 × 65535 × 4 does not fit 32 bits.
  if (rgba.size() != std::uint64_t{width} * height * 4) return std::nullopt;
  std::unique_ptr<void, CompressorFree> compressor(tjInitCompress());
  if (!compressor) return std::nullopt;
  for (const int quality : kJpegQualities) {
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // The fourth byte of each pixel is ignored, and a pitch of 0 means rows without padding.
    const int failed = tjCompress2(compressor.get(), rgba.data(), static_cast<int>(width), 0,
                                   static_cast<int>(height), TJPF_RGBX, &jpeg, &size, TJSAMP_420, quality, 0);
    // The library allocates a buffer on each pass, so each pass frees its own.
    std::unique_ptr<unsigned char, decltype(&tjFree)> owned(jpeg, &tjFree);
    if (failed != 0 || jpeg == nullptr) continue;
    if (size <= largest) return Bytes(jpeg, jpeg + size);
  }
  return std::nullopt;
}

}  // namespace nivor::bridge::services
