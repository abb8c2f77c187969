/*
 * Turns outside pixels into small JPEGs for the services core, which does the encoding. A photo
 * goes through the host's picker, a bounded read, a decode on its own thread and a crop to a
 * square, then the encoder; a snapshot arrives as raw RGBA and only has its length checked. A pick
 * that yields nothing returns none, while a chosen file that fails a step throws. Both are
 * coroutines that use the object's references after each wait, so it must outlive them.
 */
#include "native_pictures.h"

#include "channel_call.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QThread>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorothread.h>

#include <algorithm>
#include <coroutine>
#include <memory>

namespace nivor::ui {

namespace {

const QString kPicturesFilesChannel = QStringLiteral("nivor/files");
constexpr int kBytesPerMegabyte = 1024 * 1024;

// Only `name` is required. A path or descriptor of another type is left unset instead of refusing
// the whole record, so a result may carry neither.
std::optional<ServicesCore::PickedFile> picked_file(const QVariant& record) {
  if (record.metaType().id() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap map = record.toMap();
  const QVariant name = map.value(QStringLiteral("name"));
  if (name.metaType().id() != QMetaType::QString) return std::nullopt;
  ServicesCore::PickedFile file{name.toString(), std::nullopt, std::nullopt};
  const QVariant path = map.value(QStringLiteral("path"));
  if (path.metaType().id() == QMetaType::QString) file.path = path.toString();
  const QVariant descriptor = map.value(QStringLiteral("descriptor"));
  if (descriptor.metaType().id() == QMetaType::Int) file.descriptor = descriptor.toInt();
  return file;
}

struct DecodedPhoto {
  std::optional<QByteArray> rgba;
  QString error;
};

}  // namespace

// Cuts the largest centred square before scaling, so the picture is never stretched: 400 x 300
// gives a 300 x 300 cut from x = 50, y = 0. `error` must not be null, as each failure writes to
// it.
std::optional<QByteArray> square_photo(const QByteArray& bytes, int side, QString* error) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(static_cast<int>(kMaxPhotoDecodedBytes / kBytesPerMegabyte));
  // The header's dimensions first, so a small file cannot ask for a huge image.
  const QSize announced = reader.size();
  // The product is taken in 64 bits, as large dimensions would overflow an int. 8192 x 8192 x 4 is
  // exactly the 256 MiB limit and passes; one more column does not. A format that announces no
  // size goes on to the reader's allocation limit.
  if (announced.isValid() &&
      static_cast<std::int64_t>(announced.width()) * announced.height() * 4 > kMaxPhotoDecodedBytes) {
    *error = QStringLiteral("the picture is too large (%1 x %2)").arg(announced.width()).arg(announced.height());
    return std::nullopt;
  }
  QImage image;
  if (!reader.read(&image) || image.isNull()) {
    *error = reader.errorString();
    return std::nullopt;
  }
  const int square = std::min(image.width(), image.height());
  const QImage scaled = image.copy((image.width() - square) / 2, (image.height() - square) / 2, square, square)
                            .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGBA8888);
  if (scaled.width() != side || scaled.height() != side) {
    *error = QStringLiteral("scaling the picture failed");
    return std::nullopt;
  }
  QByteArray rgba;
  rgba.reserve(static_cast<qsizetype>(side) * side * 4);
  // Copied line by line, as the encoder gets packed rows of side * 4 bytes and a QImage's line
  // stride is its own matter.
  for (int y = 0; y < side; ++y) rgba.append(reinterpret_cast<const char*>(scaled.constScanLine(y)), side * 4);
  return rgba;
}

QCoro::Task<std::optional<QByteArray>> NativePictures::pickPhoto() {
  ChannelCallAwaiter pick(channels_, kPicturesFilesChannel, QStringLiteral("pick"),
                          QVariantMap{{QStringLiteral("max"), 1}, {QStringLiteral("kind"), QStringLiteral("photo")}});
  const ChannelReply reply = co_await pick;
  if (const auto* failure = std::get_if<ChannelError>(&reply)) {
    qWarning("picking a photo failed with %s: %s", qPrintable(failure->code), qPrintable(failure->message));
  }
  const QVariant* answer = std::get_if<QVariant>(&reply);
  // A channel error, an answer that is no list and an empty list all end as none, so the caller
  // sees them like a cancelled pick.
  if (answer == nullptr || answer->metaType().id() != QMetaType::QVariantList) co_return std::nullopt;
  const QVariantList records = answer->toList();
  if (records.isEmpty()) co_return std::nullopt;

  // One file was asked for. Should more come, the descriptors from the second record on are sent
  // back to be closed, since nothing below uses them; the answer is not waited for.
  QVariantList others;
  for (qsizetype i = 1; i < records.size(); ++i) {
    const std::optional<ServicesCore::PickedFile> other = picked_file(records[i]);
    if (other && other->descriptor) others.push_back(*other->descriptor);
  }
  if (!others.isEmpty()) {
    channels_.call(kPicturesFilesChannel, QStringLiteral("close"), QVariantMap{{QStringLiteral("descriptors"), others}});
  }

  const std::optional<ServicesCore::PickedFile> file = picked_file(records.front());
  if (!file) throw NotAPicture();
  // The size the picker saw spares reading a huge file only to refuse it;
  // the read below is bounded all the same, as the file may have grown.
  bool sized = false;
  // `sized` stays false when the size is missing or not a number, and the bounded read then
  // decides alone.
  const qint64 size = records.front().toMap().value(QStringLiteral("size")).toLongLong(&sized);
  if (sized && size > static_cast<qint64>(kMaxPhotoFileBytes)) throw PhotoTooLarge();
  QCoro::Task<std::optional<QByteArray>> reading = core_.read_picked_file(*file, kMaxPhotoFileBytes);
  const std::optional<QByteArray> bytes = co_await reading;
  if (!bytes) throw NotAPicture();

  // Decoding a large photo takes a while: off the GUI thread.
  auto decoded = std::make_shared<DecodedPhoto>();
  // The thread shares ownership of the result and holds its own copy of the input, so it can still
  // finish its work after this coroutine has given up and thrown.
  std::unique_ptr<QThread> decoder(QThread::create([decoded, input = *bytes] {
    decoded->rgba = square_photo(input, kPhotoSide, &decoded->error);
  }));
  decoder->start();
  auto watch = qCoro(*decoder);
  QCoro::Task<bool> finishing = watch.waitForFinished(kPhotoDecodeTimeout);
  if (!co_await finishing) {
    // It ends on its own; the result is no longer wanted.
    QThread* stray = decoder.release();
    QObject::connect(stray, &QThread::finished, stray, &QObject::deleteLater);
    // The thread may have finished before the connection was made, and its signal would then be
    // missed. Asking twice for deleteLater() does no harm.
    if (stray->isFinished()) stray->deleteLater();
    qWarning("reading a picture failed: decoding took longer than %lld ms",
             static_cast<long long>(kPhotoDecodeTimeout.count()));
    throw NotAPicture();
  }
  if (!decoded->rgba) {
    qWarning("reading a picture failed: %s", qPrintable(decoded->error));
    throw NotAPicture();
  }

  QCoro::Task<std::optional<QByteArray>> encoding =
      core_.encode_jpeg(*decoded->rgba, kPhotoSide, kPhotoSide, kMaxPhotoJpegBytes);
  std::optional<QByteArray> jpeg = co_await encoding;
  if (!jpeg) throw NotAPicture();
  co_return jpeg;
}

// Gives none for a mismatched buffer, and passes on none when the encoder has no result. Nothing
// is thrown here, unlike in pickPhoto().
QCoro::Task<std::optional<QByteArray>> NativePictures::snapshot(QByteArray rgba, std::uint32_t width,
                                                                std::uint32_t height) {
  // The length must match exactly: 1920 x 1080 needs 8,294,400 bytes. In 32 bits 65,536 x 65,536 x
  // 4 would wrap to 0 and let an empty buffer pass.
  if (width == 0 || height == 0 ||
      static_cast<std::uint64_t>(rgba.size()) != static_cast<std::uint64_t>(width) * height * 4) {
    qWarning("a snapshot of %u x %u pixels came with %lld bytes", width, height, static_cast<long long>(rgba.size()));
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QByteArray>> encoding = core_.encode_jpeg(std::move(rgba), width, height, kMaxSnapshotJpegBytes);
  co_return co_await encoding;
}

}  // namespace nivor::ui
