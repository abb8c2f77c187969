#pragma once

// The two device-picture encodings: a profile photo the user picks (a
// 128 x 128 JPEG) and a snapshot of a remote screen.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>

#include "nivor/ui/host.h"
#include "services_core.h"

namespace nivor::ui {

// Largest file read as a photo.
inline constexpr std::uint64_t kMaxPhotoFileBytes = 41'943'040;
// Largest decoded photo (RGBA bytes); checked against the file's own
// dimensions before decoding, and the decoder's allocation limit.
inline constexpr std::int64_t kMaxPhotoDecodedBytes = 256LL * 1024 * 1024;
// Side of the square profile photo, and its JPEG size limit.
inline constexpr int kPhotoSide = 128;
inline constexpr std::uint32_t kMaxPhotoJpegBytes = 10'240;
// JPEG size limit of a snapshot of a remote screen.
inline constexpr std::uint32_t kMaxSnapshotJpegBytes = 61'440;
// Decoding is bounded by the limits above; this only keeps a stuck decoder
// from holding the pick for good.
inline constexpr std::chrono::milliseconds kPhotoDecodeTimeout{30'000};

// The chosen file does not give a photo.
class NotAPicture : public std::exception {
 public:
  const char* what() const noexcept override { return "not a picture"; }
};

// RGBA of a centred square of the picture in `bytes` (first frame), scaled
// to side x side with smooth filtering; an error text when it cannot be
// decoded or is too large. Any thread.
std::optional<QByteArray> square_photo(const QByteArray& bytes, int side, QString* error);

// The chosen file is larger than kMaxPhotoFileBytes.
class PhotoTooLarge : public std::exception {
 public:
  const char* what() const noexcept override { return "the picture file is too large"; }
};

// Lives for the process: its tasks use it until they end.
class NativePictures {
 public:
  NativePictures(HostChannels& channels, ServicesCore& core) : channels_(channels), core_(core) {}

  // Lets the user pick a file and makes it the profile photo: JPEG bytes,
  // or none when the pick was cancelled. Throws PhotoTooLarge when the
  // picker reports a file over kMaxPhotoFileBytes (nothing is read), and
  // NotAPicture when the file cannot be read, decoded or encoded small enough.
  QCoro::Task<std::optional<QByteArray>> pickPhoto();
  // A JPEG of at most kMaxSnapshotJpegBytes of an RGBA picture, or none.
  QCoro::Task<std::optional<QByteArray>> snapshot(QByteArray rgba, std::uint32_t width, std::uint32_t height);

 private:
  HostChannels& channels_;
  ServicesCore& core_;
};

}  // namespace nivor::ui
