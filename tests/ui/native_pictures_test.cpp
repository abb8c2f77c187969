/*
 * Checks how a chosen photo becomes a small JPEG and how a raw snapshot is encoded, with fakes in
 * place of the file dialog and of the core that reads and encodes. A photo test sets the file's
 * bytes on the core, starts a pick, answers the waiting dialog call and looks at what the core was
 * asked to do. The recorded reads and encodes matter as much as the result, since they show how
 * far a refused input got.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "fake_services_core.h"
#include "fakes.h"
#include "task_wait.h"
#include "native_pictures.h"

namespace nivor::ui {
namespace {

using testing::FakeChannels;
using testing::FakeServicesCore;
using testing::wait_for;

using testing::kFiles;

QByteArray png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// 300 x 200: green bands outside the centred 200 x 200 square, whose left
// half is red and right half blue.
QByteArray landscape_photo() {
  QImage image(300, 200, QImage::Format_RGB32);
  image.fill(Qt::green);
  QPainter painter(&image);
  painter.fillRect(50, 0, 100, 200, Qt::red);
  painter.fillRect(150, 0, 100, 200, Qt::blue);
  // Painting has to end before the image is read, because the return below runs while the painter
  // still exists.
  painter.end();
  return png(image);
}

QVariantList one_file(const char* name) {
  return {QVariantMap{{QStringLiteral("name"), QString::fromLatin1(name)},
                      {QStringLiteral("path"), QStringLiteral("/home/u/") + QString::fromLatin1(name)},
                      {QStringLiteral("size"), qint64{1000}}}};
}

struct PickPhotoTest : ::testing::Test {
  FakeChannels channels;
  FakeServicesCore core;
  NativePictures pictures{channels, core};

  // Picks with the executable answering `answer` and waits for the result.
  std::optional<QByteArray> pick(const QVariant& answer) {
    // The task runs up to its dialog call as soon as it is made, so the call is already waiting
    // when the next line answers it.
    QCoro::Task<std::optional<QByteArray>> task = pictures.pickPhoto();
    EXPECT_TRUE(channels.answer(kFiles, QStringLiteral("pick"), answer));
    return wait_for(task);
  }
};

TEST_F(PickPhotoTest, MakesTheCentredSquareA128PixelJpeg) {
  core.file_bytes = landscape_photo();
  const std::optional<QByteArray> jpeg = pick(one_file("me.png"));
  EXPECT_EQ(jpeg, QByteArray("jpeg bytes"));

  ASSERT_EQ(core.reads.size(), 1u);
  EXPECT_EQ(core.reads[0].file.name, QStringLiteral("me.png"));
  EXPECT_EQ(core.reads[0].file.path, QStringLiteral("/home/u/me.png"));
  EXPECT_EQ(core.reads[0].file.descriptor, std::nullopt);
  EXPECT_EQ(core.reads[0].limit, 41'943'040u);
  ASSERT_EQ(core.encodes.size(), 1u);
  const auto& encode = core.encodes[0];
  EXPECT_EQ(encode.width, 128u);
  EXPECT_EQ(encode.height, 128u);
  EXPECT_EQ(encode.max_bytes, 10'240u);
  // 128 x 128 x 4 bytes. This has to hold before pixel() runs, which reads without a bounds check.
  ASSERT_EQ(encode.rgba.size(), 65'536);

  // Rows follow each other without padding: (127, 127) starts at (127 * 128 + 127) * 4 = 65532,
  // the last four bytes. Unsigned, because 255 could read as -1 through a plain char.
  const auto pixel = [&](int x, int y) {
    const auto* p = reinterpret_cast<const unsigned char*>(encode.rgba.constData()) + (y * 128 + x) * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // The 200 pixel square shrinks to 128, so the colour seam at 100 lands at 64. Columns 60 and 68
  // keep clear of it, where scaling may blend both colours.
  EXPECT_EQ(pixel(0, 0), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(60, 127), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(68, 0), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(127, 127), (std::array<int, 4>{0, 0, 255, 255}));
  // The green bands were cut off, not squeezed in.
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) ASSERT_EQ(pixel(x, y)[1], 0) << x << "," << y;
  }
}

TEST_F(PickPhotoTest, CancellingGivesNothing) {
  for (const QVariant& answer : {QVariant(), QVariant(QVariantList{}), QVariant(QStringLiteral("x"))}) {
    EXPECT_EQ(pick(answer), std::nullopt);
  }
  EXPECT_TRUE(core.reads.empty());
}

TEST_F(PickPhotoTest, WhatGivesNoPhotoIsNotAPicture) {
  QByteArray huge_header("P6\n20000 20000\n255\n");
  huge_header.append(64, '\0');
  struct Case {
    const char* what;
    std::optional<QByteArray> file;
    std::optional<QByteArray> jpeg;
  };
  // The first three cases leave the encoder able to answer, so their failure has to come before
  // it; the last gives a good photo and no JPEG.
  const Case cases[] = {
      {"unreadable or larger than the limit", std::nullopt, QByteArray("jpeg")},
      {"not a picture", QByteArray("just some text, not a picture"), QByteArray("jpeg")},
      {"a header announcing 20000 x 20000 pixels", huge_header, QByteArray("jpeg")},
      {"not encodable under the limit", landscape_photo(), std::nullopt},
  };
  for (const Case& c : cases) {
    core.file_bytes = c.file;
    core.jpeg = c.jpeg;
    QCoro::Task<std::optional<QByteArray>> task = pictures.pickPhoto();
    ASSERT_TRUE(channels.answer(kFiles, QStringLiteral("pick"), one_file("x.png")));
    EXPECT_THROW(wait_for(task), NotAPicture) << c.what;
  }
  EXPECT_EQ(core.encodes.size(), 1u);  // only the decodable photo got that far
}

TEST(SquarePhoto, RefusesHugeDimensionsBeforeDecoding) {
  // A small file whose header asks for 1.6 GB of pixels: refused from the
  // header alone, so nothing near that is allocated.
  QByteArray bytes("P6\n20000 20000\n255\n");
  bytes.append(1024, '\x7f');
  QString error;
  EXPECT_EQ(square_photo(bytes, 128, &error), std::nullopt);
  // The 1024 bytes are also far too few for the announced size, so the message is what tells a
  // refusal by size from a failed decode.
  EXPECT_TRUE(error.contains(QStringLiteral("too large"))) << error.toStdString();
}

TEST(Snapshot, EncodesUnderItsLimitOrGivesNothing) {
  FakeChannels channels;
  FakeServicesCore core;
  NativePictures pictures(channels, core);
  const QByteArray rgba(4 * 3 * 4, '\x10');
  EXPECT_EQ(wait_for(pictures.snapshot(rgba, 4, 3)), QByteArray("jpeg bytes"));
  ASSERT_EQ(core.encodes.size(), 1u);
  EXPECT_EQ(core.encodes[0].max_bytes, 61'440u);
  EXPECT_EQ(core.encodes[0].width, 4u);
  EXPECT_EQ(core.encodes[0].height, 3u);

  core.jpeg = std::nullopt;  // even the lowest quality is too large
  EXPECT_EQ(wait_for(pictures.snapshot(rgba, 4, 3)), std::nullopt);
  // Pixels that do not match the size never reach the encoder.
  EXPECT_EQ(wait_for(pictures.snapshot(rgba, 4, 4)), std::nullopt);
  EXPECT_EQ(wait_for(pictures.snapshot(rgba, 0, 3)), std::nullopt);
  // 2^30 * 2^30 * 4 is 2^62 bytes, which would wrap to 0 in 32 bits; the 48 bytes given match
  // neither.
  EXPECT_EQ(wait_for(pictures.snapshot(rgba, 0x40000000u, 0x40000000u)), std::nullopt);
  EXPECT_EQ(core.encodes.size(), 2u);
}

}  // namespace
}  // namespace nivor::ui
