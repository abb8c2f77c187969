// The share page, its texts, the QR code and the peer photo guard.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include "task_wait.h"
#include "appearance.h"
#include "common_texts.h"
#include "fake_file_link.h"
#include "fakes.h"
#include "fake_share_flow.h"
#include "language.h"
#include "messages.h"
#include "peer_photo.h"
#include "qr_code.h"
#include "theme.h"
#include "ui_main.h"

namespace nivor::ui::quick_share {
namespace {

// zbarimg may take this long to read one picture.
constexpr int kZbarTimeoutMs = 20'000;

// The share page over a fake flow, in a shown offscreen window.
struct PageScene {
  // The assignments are QML property lines for the fake flow, such as "stage: 1". On a QML error
  // the constructor returns early with root null and the reason in error, so a test has to assert
  // root before it uses flow or item().
  explicit PageScene(const QByteArray& assignments, QSize size = {520, 1200}, const QByteArray& view = "SharePage") {
    register_module(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Nivor.Ui\n" + testing::share_page_qml(assignments, {}, view),
                      QUrl(QStringLiteral("qrc:/quick_share_test/Scene.qml")));
    error = component.errorString();
    if (!component.isReady()) return;
    root.reset(qobject_cast<QQuickItem*>(component.create()));
    if (!root) return;
    window.resize(size);
    // This sets the visual parent only; root stays owned by the unique_ptr. A visual parent does
    // not size its child either, hence the explicit setSize.
    root->setParentItem(window.contentItem());
    root->setSize(size);
    window.show();
    nivor::ui::testing::wait_until([this] { return window.isExposed(); });
    // Points into the tree under root and is valid only as long as root is. The tests change its
    // properties to move the page from stage to stage.
    flow = root->findChild<QObject*>(QStringLiteral("fake-flow"));
  }
  // Null when no item has the name, so a test that goes on to use the result needs the item to
  // exist.
  QQuickItem* item(const char* name) const { return nivor::ui::testing::find_item(root.get(), QString::fromLatin1(name)); }
  // isVisible() is also false when an ancestor is hidden. A missing item counts as not shown too,
  // so a misspelt name would pass every check that something is hidden.
  bool shown(const char* name) const {
    QQuickItem* found = item(name);
    return found != nullptr && found->isVisible();
  }
  // The operations called, without the re-check that the app's coming to
  // the foreground makes whenever the window activates.
  QStringList calls() const {
    QStringList calls = flow->property("calls").toStringList();
    calls.removeAll(QStringLiteral("checkControlSetup"));
    return calls;
  }

  // Members are destroyed from the last to the first: root goes before the window that displays
  // it, and both go before the engine that made the items.
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
  QObject* flow = nullptr;
  QString error;
};

// The loop takes the failures as numbered from 0 without gaps. The fixed count makes the test stop
// when a failure is added or removed, so that the change is also considered here.
TEST(CommonTexts, EveryFailureHasASentenceInEveryLanguage) {
  const int count = nivor::bridge::EnumInfo<ShareFailure>::count;
  ASSERT_EQ(count, 23);
  for (int i = 0; i < count; ++i) {
    const auto failure = ShareFailure(i);
    const QString english = failure_text_in(AppLanguage::En, failure);
    EXPECT_FALSE(english.isEmpty()) << i;
    EXPECT_EQ(english, QString::fromUtf8(failure_source(failure)));
    // Thai and Lao must differ from the English, not just be filled in: a missing translation that
    // came out as the English sentence would otherwise go unnoticed.
    for (const AppLanguage language : {AppLanguage::Th, AppLanguage::Lo}) {
      const QString text = failure_text_in(language, failure);
      EXPECT_FALSE(text.trimmed().isEmpty()) << i;
      EXPECT_NE(text.toStdString(), english.toStdString()) << i << " has no " << language_name(language).toStdString() << " form";
    }
  }
  EXPECT_EQ(failure_text_in(AppLanguage::En, ShareFailure::cancelled), QStringLiteral("Cancelled"));
  EXPECT_EQ(failure_text_in(AppLanguage::En, ShareFailure::not_me),
            QStringLiteral("Someone of this account said this entry was not them, so it was ended."));
  // An index from outside the enumeration reads as unexpected.
  EXPECT_EQ(CommonTexts().failureText(99), failure_text(ShareFailure::unexpected));
}

// The two known kinds turn into words; any other text passes through as it came, and an empty one
// stays empty.
TEST(CommonTexts, DeviceKindWordsAndOtherKindsUnchanged) {
  EXPECT_EQ(device_kind_text(QString::fromUtf16(kComputerKind)), QStringLiteral("Computer"));
  EXPECT_EQ(device_kind_text(QString::fromUtf16(kPhoneKind)), QStringLiteral("Phone or tablet"));
  EXPECT_EQ(device_kind_text(QStringLiteral("Smart fridge")), QStringLiteral("Smart fridge"));
  EXPECT_EQ(device_kind_text(QString()), QString());
}

TEST(CommonTexts, NameCleaningTable) {
  struct Case {
    QString typed;
    QString clean;
  };
  // Exactly the longest name allowed. The row with a space on each side shows that trimming comes
  // before cutting: cutting " aaa…" to 64 first would leave a space and 63 letters, and so a name
  // one letter short.
  const QString sixty_four(64, u'a');
  // In the emoji row the input has 65 code points but 67 UTF-16 units, as each emoji takes two
  // units. The result keeps 64 code points in 66 units; a cut at 64 units would have dropped both
  // emoji.
  const Case cases[] = {
      {QStringLiteral("  Anong  P.  "), QStringLiteral("Anong  P.")},
      {QStringLiteral("   "), QString()},
      {QString(), QString()},
      {QStringLiteral("Bob\u202Egnp.exe"), QStringLiteral("Bobgnp.exe")},  // right-to-left override
      {QStringLiteral("A\u2066B\u2069C\u202AD\u202C"), QStringLiteral("ABCD")},
      {QStringLiteral("tab\there\nand\rbell\x07"), QStringLiteral("tabhereandbell")},
      {sixty_four + QStringLiteral("bcd"), sixty_four},
      {QStringLiteral(" ") + sixty_four + QStringLiteral(" "), sixty_four},
      // 64 characters, counted in code points: emoji are not cut in half.
      {QString(63, u'x') + QStringLiteral("😀😀"), QString(63, u'x') + QStringLiteral("😀")},
      {QStringLiteral("สมชาย ใจดี"), QStringLiteral("สมชาย ใจดี")},
      {QStringLiteral("\u202E   "), QString()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_name(c.typed), c.clean) << c.typed.toStdString();
  }
}

// Twelve digits go in groups of four and nine in groups of three. Any other length, here ten, is
// left ungrouped.
TEST(CommonTexts, ShareCodeAndDurationFormats) {
  EXPECT_EQ(format_share_code(QStringLiteral("123456789012")), QStringLiteral("1234 5678 9012"));
  EXPECT_EQ(format_share_code(QStringLiteral("123456789")), QStringLiteral("123 456 789"));
  EXPECT_EQ(format_share_code(QStringLiteral("1234567890")), QStringLiteral("1234567890"));
  // Below zero reads as 0:00. Hours appear from 3600 on, and the minutes then take two digits:
  // 3723 is 3600 + 2 × 60 + 3, so 1:02:03, while 245 is 4 × 60 + 5, so 4:05.
  const std::pair<qint64, const char*> durations[] = {{-5, "0:00"},     {59, "0:59"},       {245, "4:05"},
                                                       {3599, "59:59"}, {3600, "1:00:00"}, {3723, "1:02:03"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(format_duration(seconds), QString::fromLatin1(text));
  // A blank part is left out together with its separator, so no two dots stand side by side.
  EXPECT_EQ(joined_name({QStringLiteral("Anong"), QStringLiteral("  "), QStringLiteral("Office PC")}),
            QStringLiteral("Anong · Office PC"));
}

// Gives the picture as file bytes in memory. A quality of -1 leaves the choice to the format's
// writer.
QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format, quality);
  return bytes;
}

// The CRC-32 that PNG chunks carry, worked out bit by bit without a table: it starts from all
// ones, shifts right and is inverted at the end.
quint32 png_crc(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    // The cast matters where char is signed: 0xEA would otherwise widen to 0xFFFFFFEA and disturb
    // the upper 24 bits.
    crc ^= quint8(byte);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

// The same small picture is first accepted as JPEG and as PNG. The refusals after it can then be
// put down to the one thing each input gets wrong: side length, claimed size, byte count, format
// or content.
TEST(PeerPhoto, GuardRefusesOversizedHugeAndOtherFormats) {
  QImage small(64, 48, QImage::Format_RGB32);
  small.fill(Qt::darkCyan);
  const auto jpeg = decode_peer_photo(encoded(small, "JPEG"));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->size(), QSize(64, 48));
  EXPECT_TRUE(decode_peer_photo(encoded(small, "PNG")));

  // Small in bytes, but too large in pixels: refused from the header.
  QImage wide(kPhotoMaxSide + 1, 2, QImage::Format_Mono);
  wide.fill(0);
  const QByteArray wide_png = encoded(wide, "PNG");
  // Makes sure that the byte limit is not what refuses this picture, so the next check tests the
  // side limit alone.
  ASSERT_LT(wide_png.size(), kPhotoMaxBytes);
  EXPECT_FALSE(decode_peer_photo(wide_png));
  // A PNG header claiming 60000 × 60000 in a few bytes.
  QByteArray claimed = encoded(small, "PNG");
  // Width and height as big-endian 32-bit numbers: 0xEA60 is 234 × 256 + 96 = 60000.
  const char huge[8] = {0, 0, char(0xEA), 0x60, 0, 0, char(0xEA), 0x60};
  // The width starts at byte 16, after the signature (8 bytes), the chunk's length (4) and its
  // type (4); the height follows at 20.
  claimed.replace(16, 8, QByteArray(huge, 8));
  // The header chunk's checksum over its type and data, so that only the
  // size is wrong.
  const quint32 crc = png_crc(claimed.mid(12, 17));
  // The checksum stands right after the 17 bytes it covers, at 12 + 17 = 29, high byte first: i =
  // 0 shifts by 24, i = 3 by 0. Left stale, it could get the file refused for damage and not for
  // its size.
  for (int i = 0; i < 4; ++i) claimed[29 + i] = char(crc >> (24 - 8 * i));
  EXPECT_FALSE(decode_peer_photo(claimed));

  // Too many bytes, whatever they hold.
  QImage noisy(400, 400, QImage::Format_RGB32);
  // Irregular pixels keep PNG from packing the picture tightly, so it gets over the byte limit
  // with sides of only 400. The assertion on its size below confirms that it did.
  for (int y = 0; y < noisy.height(); ++y) {
    for (int x = 0; x < noisy.width(); ++x) noisy.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 256, (x * y) % 256, (x ^ y) % 256));
  }
  const QByteArray big = encoded(noisy, "PNG");
  ASSERT_GT(big.size(), kPhotoMaxBytes);
  EXPECT_FALSE(decode_peer_photo(big));

  // The picture that passed as JPEG and PNG, so only the format can be the reason here.
  EXPECT_FALSE(decode_peer_photo(encoded(small, "BMP")));
  EXPECT_FALSE(decode_peer_photo(QByteArray("not a picture at all")));
  EXPECT_FALSE(decode_peer_photo(QByteArray()));
}

// A progressive JPEG within the photo limit whose last scan is repeated
// until the limit: thousands of scans, each one more pass over every block
// of a 1024 × 1024 picture.
QByteArray many_scan_jpeg() {
  // The largest side the guard lets through, in one flat grey: each pass covers as many blocks as
  // possible, while a scan takes few bytes and can be repeated many times.
  QImage flat(kPhotoMaxSide, kPhotoMaxSide, QImage::Format_Grayscale8);
  flat.fill(128);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setProgressiveScanWrite(true);
  if (!writer.write(flat)) return {};
  // FF D9 ends a JPEG and FF DA starts a scan. The search runs from the back, as a progressive
  // file has several scans and the last one is wanted.
  const qsizetype end = bytes.lastIndexOf(QByteArrayView("\xFF\xD9", 2));
  const qsizetype last_scan = bytes.lastIndexOf(QByteArrayView("\xFF\xDA", 2));
  // lastIndexOf gives -1 when a marker is missing. The empty result then fails the caller's first
  // assertion, so no malformed picture goes into the test.
  if (end < 0 || last_scan < 0 || last_scan > end) return {};
  const QByteArray scan = bytes.mid(last_scan, end - last_scan);
  // Everything up to the end marker, the last scan included once. The loop keeps 2 bytes free for
  // the end marker, so the finished file can reach kPhotoMaxBytes but not exceed it.
  QByteArray out = bytes.left(end);
  while (out.size() + scan.size() + 2 <= kPhotoMaxBytes) out += scan;
  return out + QByteArray("\xFF\xD9", 2);
}

// The slow picture is set first and replaced while it may still be decoding. The sizes tell the
// two apart: 64 × 48 for the new one, kPhotoMaxSide on both sides for the old.
TEST(PeerPhoto, DecodesAwayFromTheGuiThreadAndShowsOnlyTheNewest) {
  const QByteArray slow = many_scan_jpeg();
  ASSERT_FALSE(slow.isEmpty());
  ASSERT_LE(slow.size(), kPhotoMaxBytes);
  QImage small(64, 48, QImage::Format_RGB32);
  small.fill(Qt::darkCyan);

  PeerPhoto item;
  QElapsedTimer held;
  held.start();
  item.set_photo(slow);
  // Nothing shows until the decoding, elsewhere, has ended.
  EXPECT_FALSE(item.valid());
  // The time is printed, not checked, since it depends on the machine.
  std::printf("set_photo of %lld bytes held the GUI thread %lld ms\n", static_cast<long long>(slow.size()),
              static_cast<long long>(held.elapsed()));

  // A newer photo replaces the one under way.
  item.set_photo(encoded(small, "JPEG"));
  ASSERT_TRUE(nivor::ui::testing::wait_until([&] { return item.valid(); }, 10'000));
  EXPECT_EQ(item.picture_size(), QSize(64, 48));
  // Checked without a wait: the earlier photo must be gone as soon as set_photo returns, and not
  // stay up beside a new one that cannot be shown.
  item.set_photo(encoded(small, "BMP"));
  EXPECT_FALSE(item.valid());
  item.set_photo(QByteArray());
  EXPECT_FALSE(item.valid());
}

// Each row names the flow's state, the items that must show and those that must not. Stage 0 is
// starting, 1 offers the code, 2 asks about a requester, 3 is sharing, and at 4 none of the listed
// controls is left.
TEST(SharePage, ShowsTheControlsOfEachStage) {
  struct Case {
    const char* flow;
    std::vector<const char*> shown;
    std::vector<const char*> hidden;
  };
  // Neighbouring rows often differ in one property. With secondsLeft at 600 the expiry shows; at 0
  // share-expired takes its place. In stage 3 the clipboard switch shows with control on and goes
  // with it off.
  const Case cases[] = {
      {"stage: 0", {"share-starting", "share-cancel"}, {"share-status", "share-qr", "share-approve", "share-stop"}},
      {"stage: 1; code: \"428017395126\"; secondsLeft: 600",
       {"share-status", "share-qr", "share-code", "share-expiry", "share-send-link", "share-copy-code", "share-renew",
        "share-seen-as", "share-edit-name", "share-cancel"},
       {"share-starting", "share-expired", "share-code-again", "share-approve", "share-stop"}},
      {"stage: 1; codeFailed: true; fromAccount: true",
       {"share-code-again", "share-works-once", "share-cancel"},
       {"share-code", "share-edit-name", "share-expiry"}},
      {"stage: 1; code: \"428017395126\"; secondsLeft: 0", {"share-expired", "share-renew"}, {"share-expiry"}},
      {"stage: 2; requester: ({ typedName: \"Anong\", os: \"Windows\", appVersion: \"1.4\" })",
       {"share-requester", "share-warning", "permission-view-only", "permission-control", "share-decline",
        "share-approve"},
       {"clipboard-switch", "control-setup", "staff-pill", "share-cancel", "share-qr", "share-stop"}},
      {"stage: 2; control: true; controlSetup: true; controlSettings: true; requesterStaffName: \"Kittipong\"; "
       "requester: ({ typedName: \"Anong\" })",
       {"clipboard-switch", "control-setup", "control-open-settings", "staff-pill"},
       {"share-cancel"}},
      // No settings window can help: no button.
      {"stage: 2; control: true; controlSetup: true; requester: ({ typedName: \"Anong\" })",
       {"control-setup"},
       {"control-open-settings"}},
      {"stage: 3; control: true; path: \"direct\"; requester: ({ typedName: \"Anong\" })",
       {"share-requester", "share-permission-line", "clipboard-switch", "share-stop"},
       {"share-approve", "share-cancel", "share-qr", "permission-control"}},
      {"stage: 3; control: false; requester: ({ typedName: \"Anong\" })", {"share-stop"}, {"clipboard-switch"}},
      {"stage: 4", {}, {"share-status", "share-stop", "share-cancel", "share-approve", "share-qr", "share-starting"}},
  };
  for (const Case& c : cases) {
    // A new scene for each row, so nothing carries over from the state before.
    PageScene scene(c.flow);
    ASSERT_TRUE(scene.root) << scene.error.toStdString();
    for (const char* name : c.shown) EXPECT_TRUE(scene.shown(name)) << c.flow << ": " << name << " not shown";
    for (const char* name : c.hidden) EXPECT_FALSE(scene.shown(name)) << c.flow << ": " << name << " shown";
  }
}

TEST(SharePage, AVoidedCodeGivesWayToItsNoticeAndANewCodeAction) {
  PageScene scene("stage: 1; codeVoided: true");
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  EXPECT_TRUE(scene.shown("share-code-voided"));
  EXPECT_EQ(scene.item("share-code-voided")->property("text").toString(), QStringLiteral("This code no longer works."));
  ASSERT_TRUE(scene.shown("share-code-again"));
  EXPECT_EQ(scene.item("share-code-again")->property("text").toString(), QStringLiteral("Get a new code"));
  EXPECT_FALSE(scene.shown("share-code"));
  // Only the code is void: copying it is off, while the link can still be sent.
  EXPECT_FALSE(scene.item("share-copy-code")->isEnabled());
  EXPECT_TRUE(scene.item("share-send-link")->isEnabled());
  // Emits the button's signal instead of pressing it with the mouse. The handler would run even on
  // a disabled button, which is why the tests check isEnabled() separately.
  QMetaObject::invokeMethod(scene.item("share-code-again"), "clicked");
  EXPECT_EQ(scene.calls(), QStringList{"requestCodeAgain"});
  // The new code takes the notice's place.
  scene.flow->setProperty("codeVoided", false);
  scene.flow->setProperty("code", QStringLiteral("428017395126"));
  EXPECT_FALSE(scene.shown("share-code-voided"));
  EXPECT_FALSE(scene.shown("share-code-again"));
  EXPECT_TRUE(scene.shown("share-code"));
}

TEST(SharePage, SharingShowsTheSessionFilesWhileTheirChannelIsOpen) {
  PageScene scene("stage: 3; requester: ({ typedName: \"Anong\" })");
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  EXPECT_FALSE(scene.shown("file-panel"));
  EXPECT_FALSE(scene.shown("send-files"));

  // These locals come after the scene and so are destroyed before it, although the flow is given a
  // pointer to files. That is why the pointer is cleared at the end of the test.
  testing::FakeChannels channels;
  NativeDeviceFiles device(channels);
  auto link = std::make_shared<testing::FakeFileLink>();
  SessionFiles files(link, device);
  // A QCoro task starts running when it is called, so files already follows the link when the page
  // gets it.
  QCoro::Task<void> following = files.follow();
  scene.flow->setProperty("files", QVariant::fromValue(&files));
  EXPECT_TRUE(scene.shown("file-panel"));
  ASSERT_TRUE(scene.shown("send-files"));
  QMetaObject::invokeMethod(scene.item("send-files"), "clicked");
  // One click asks the native side for its file picker exactly once.
  EXPECT_EQ(channels.arguments_of(testing::kFiles, QStringLiteral("pick")).size(), 1);
  ASSERT_TRUE(channels.answer(testing::kFiles, QStringLiteral("pick"), QVariant()));  // cancelled

  link->open = false;
  link->close();
  // The stage is still 3 here: the file controls go with the channel, not with the session.
  EXPECT_FALSE(scene.shown("file-panel"));
  EXPECT_FALSE(scene.shown("send-files"));
  // Takes the pointer back while files still exists; the page outlives it and would otherwise be
  // left with a dangling one.
  scene.flow->setProperty("files", QVariant::fromValue<QObject*>(nullptr));
}

// Starts one second before the expiry and allows three for the change. The code fades from full
// opacity to under 0.2 and is not removed, while sending and copying are switched off.
TEST(SharePage, ExpiredLookAndCopyingFollowTheExpiry) {
  PageScene scene("stage: 1; code: \"428017395126\"; secondsLeft: 1");
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  EXPECT_TRUE(scene.item("share-send-link")->isEnabled());
  EXPECT_TRUE(scene.item("share-copy-code")->isEnabled());
  EXPECT_DOUBLE_EQ(scene.item("share-qr")->opacity(), 1.0);
  // No event from the flow: the page's own timer turns it expired.
  ASSERT_TRUE(nivor::ui::testing::wait_until([&] { return scene.shown("share-expired"); }, 3000));
  EXPECT_FALSE(scene.item("share-send-link")->isEnabled());
  EXPECT_FALSE(scene.item("share-copy-code")->isEnabled());
  EXPECT_LT(scene.item("share-qr")->opacity(), 0.2);
}

// The fake flow logs each operation by name and also updates its properties, so the test can check
// both what the page asked for and how it reacts to the new state.
TEST(SharePage, ButtonsCallTheFlowAndApproveIsHeldWhileBusy) {
  PageScene scene("stage: 2; requester: ({ typedName: \"Anong\" })");
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  QMetaObject::invokeMethod(scene.item("permission-control"), "tapped");
  EXPECT_TRUE(scene.flow->property("control").toBool());
  EXPECT_TRUE(scene.shown("clipboard-switch"));
  QMetaObject::invokeMethod(scene.item("share-approve"), "clicked");
  QMetaObject::invokeMethod(scene.item("share-decline"), "clicked");
  // The whole list is compared, so an extra call or another order fails as well.
  EXPECT_EQ(scene.calls(), (QStringList{"setControl:true", "approve", "reject"}));
  QMetaObject::invokeMethod(scene.item("permission-view-only"), "tapped");
  EXPECT_FALSE(scene.shown("clipboard-switch"));
  QMetaObject::invokeMethod(scene.item("permission-control"), "tapped");
  QQuickItem* clipboard = scene.item("clipboard-switch");
  ASSERT_NE(clipboard, nullptr);
  // The state is set before the signal goes out, so that a handler reading checked sees the new
  // value.
  clipboard->setProperty("checked", true);
  QMetaObject::invokeMethod(clipboard, "toggled");
  EXPECT_EQ(scene.calls().last(), QStringLiteral("setClipboard:true"));
  EXPECT_TRUE(scene.flow->property("clipboard").toBool());
  // While an operation runs neither answer can be given, so approving and declining cannot
  // overlap.
  scene.flow->setProperty("busy", true);
  EXPECT_FALSE(scene.item("share-approve")->isEnabled());
  EXPECT_FALSE(scene.item("share-decline")->isEnabled());
  scene.flow->setProperty("stage", 3);
  QMetaObject::invokeMethod(scene.item("share-stop"), "clicked");
  EXPECT_EQ(scene.calls().last(), QStringLiteral("stop"));
}

// The margins are those of a centred column 560 wide: (1200 - 560) / 2 = 320, (720 - 560) / 2 =
// 80, (719 - 560) / 2 = 79.5 and (600 - 560) / 2 = 20. The pair 720 and 719 pins the width at
// which the layout changes.
TEST(PageFrame, WideFromExactly720WithActionsAfterTheBodyNarrowKeepsThemBelow) {
  struct Case {
    int width;
    bool actions_at_bottom;
    double margin;
  };
  const Case cases[] = {{1200, false, 320}, {720, false, 80}, {719, true, 79.5}, {600, true, 20}};
  for (const Case& c : cases) {
    PageScene scene("stage: 2; requester: ({ typedName: \"Anong\" })", QSize(c.width, 1400));
    ASSERT_TRUE(scene.root) << scene.error.toStdString();
    QQuickItem* approve = scene.item("share-approve");
    QQuickItem* picker = scene.item("share-permission");
    ASSERT_TRUE(approve && picker);
    EXPECT_TRUE(approve->isVisible()) << c.width;
    // The lower edge in window coordinates: the item's own point (0, height) mapped through all
    // its parents.
    const double approve_bottom = approve->mapToScene(QPointF(0, approve->height())).y();
    const double picker_bottom = picker->mapToScene(QPointF(0, picker->height())).y();
    if (c.actions_at_bottom) {
      // The narrow layout keeps the button 16 above the window's lower edge, at 1384 of 1400. The
      // wide one lets it follow the body, less than 120 below the picker.
      EXPECT_NEAR(approve_bottom, 1400 - 16, 1) << c.width;
    } else {
      EXPECT_LT(approve_bottom, picker_bottom + 120) << c.width;
    }
    EXPECT_DOUBLE_EQ(picker->mapToScene(QPointF(0, 0)).x(), c.margin) << c.width;
  }
}

// The QML root keeps what the dialog hands to its callback. The word "unset" stands for no
// callback yet, which keeps that apart from the empty result of a cancel; go() puts it back before
// each question.
TEST(NameDialog, GivesTheCleanedNameOrNothing) {
  QQmlEngine engine;
  register_module(engine);
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Nivor.Ui\n"
                    "Item { id: root; property var result: \"unset\"\n"
                    "  NameAsker { id: asker; host: root }\n"
                    "  function go(initial) { result = \"unset\"; asker.ask(\"Name\", \"\", initial, function(name) { root.result = name }) } }",
                    QUrl(QStringLiteral("qrc:/quick_share_test/Names.qml")));
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
  QQuickWindow window;
  window.resize(480, 400);
  root->setParentItem(window.contentItem());
  window.show();
  // Searches the whole window and not just root, so the dialog is found wherever in the window it
  // is parented.
  const auto find = [&](const char* name) { return nivor::ui::testing::find_item(window.contentItem(), QString::fromLatin1(name)); };
  const auto result = [&] { return root->property("result"); };

  // Only spaces: "OK" stays disabled and submitting does nothing.
  QMetaObject::invokeMethod(root.get(), "go", Q_ARG(QVariant, QStringLiteral("   ")));
  ASSERT_TRUE(nivor::ui::testing::wait_until([&] { return find("name-dialog-done") != nullptr; }));
  QQuickItem* field = find("name-dialog-field");
  ASSERT_NE(field, nullptr);
  EXPECT_FALSE(find("name-dialog-done")->isEnabled());
  // What Enter in the field would send. It does not pass through the disabled button, so the
  // dialog itself has to refuse the blank name.
  QMetaObject::invokeMethod(field, "accepted");
  EXPECT_EQ(result().toString(), QStringLiteral("unset"));
  // Spaces around go, spaces inside stay; an override character goes.
  field->setProperty("text", QStringLiteral("  Anong \u202E P.  "));
  EXPECT_TRUE(find("name-dialog-done")->isEnabled());
  QMetaObject::invokeMethod(find("name-dialog-done"), "clicked");
  ASSERT_TRUE(nivor::ui::testing::wait_until([&] { return result().toString() != QStringLiteral("unset"); }));
  // The two spaces are those that stood on either side of the override character; cleaning takes
  // the character out and does not merge them.
  EXPECT_EQ(result().toString(), QStringLiteral("Anong  P."));

  // Cancel after editing gives nothing.
  ASSERT_TRUE(nivor::ui::testing::wait_until([&] { return find("name-dialog-done") == nullptr; }));
  QMetaObject::invokeMethod(root.get(), "go", Q_ARG(QVariant, QStringLiteral("Somchai")));
  ASSERT_TRUE(nivor::ui::testing::wait_until([&] { return find("name-dialog-cancel") != nullptr; }));
  find("name-dialog-field")->setProperty("text", QStringLiteral("Other"));
  QMetaObject::invokeMethod(find("name-dialog-cancel"), "clicked");
  ASSERT_TRUE(nivor::ui::testing::wait_until([&] { return result().toString() != QStringLiteral("unset"); }));
  // QML null arrives as a null variant and undefined as an invalid one; either counts as no name.
  EXPECT_TRUE(result().isNull() || !result().isValid()) << result().toString().toStdString();
}

// The same flow in the compact panel. One scene is taken through the stages here, so the test also
// covers the changes between them.
TEST(SharePanel, CancelInTheHeaderHeldCodeAndChoicesSideBySide) {
  PageScene scene("stage: 1; code: \"428017395126\"", {560, 900}, "ShareFlowPanel");
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  EXPECT_TRUE(scene.shown("share-cancel"));
  EXPECT_TRUE(scene.shown("share-qr"));
  EXPECT_DOUBLE_EQ(scene.item("share-qr")->width(), 120);
  EXPECT_FALSE(scene.shown("share-approve"));

  // Set before the stage, so the requester's details are there when the question appears.
  scene.flow->setProperty("requester", QVariantMap{{"typedName", "Anong"}});
  scene.flow->setProperty("stage", 2);
  // Unlike the full page, which hides it in stage 2, the panel keeps Cancel while a requester is
  // waiting.
  EXPECT_TRUE(scene.shown("share-cancel"));
  EXPECT_TRUE(scene.shown("share-held-code"));
  QQuickItem* view = scene.item("permission-view-only");
  QQuickItem* control = scene.item("permission-control");
  // The same top and the same height mean that the two choices stand in one row and neither
  // outgrows the other.
  EXPECT_DOUBLE_EQ(view->mapToScene({0, 0}).y(), control->mapToScene({0, 0}).y());
  EXPECT_DOUBLE_EQ(view->height(), control->height());
  scene.flow->setProperty("busy", true);
  EXPECT_FALSE(scene.item("share-cancel")->isEnabled());

  scene.flow->setProperty("stage", 3);
  EXPECT_FALSE(scene.shown("share-cancel"));
  EXPECT_TRUE(scene.shown("share-stop"));
}

// The names come from the other side. A QML Text guesses the format by default and would render
// such tags as rich text, so the title has to ask for plain text and show the tags as typed.
TEST(SharePage, RequesterTextFromThePeerStaysPlain) {
  PageScene scene("stage: 2; requester: ({ typedName: \"<b>Boss</b>\", deviceName: \"<img src=x>\" })");
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  QQuickItem* title = scene.item("share-requester-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->property("textFormat").toInt(), int(Qt::PlainText));
  EXPECT_TRUE(title->property("text").toString().startsWith(QStringLiteral("<b>Boss</b> · <img src=x>")));
}

// Goes the whole way round: the page is drawn, grabbed as a picture and read by an independent
// decoder, whose answer must be the flow's link.
TEST(SharePage, QrCodeReadsBackAsTheLinkInBothThemes) {
  const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  if (zbarimg.isEmpty()) GTEST_SKIP() << "zbarimg is not installed";
  testing::FakePreferences preferences;
  AppearanceSetting appearance(preferences);
  for (const AppAppearance look : {AppAppearance::Light, AppAppearance::Dark}) {
    appearance.choose(look);
    // The theme is one object for the whole process, so what is set here would reach later tests.
    // It is released after the loop, before the local appearance goes.
    Theme::instance().follow(&appearance, nullptr);
    // The condition is never true: the call just lets the time pass, long enough for the switch of
    // colours to end before the page is built and grabbed.
    nivor::ui::testing::wait_until([] { return false; }, Theme::kSwitchMs + 100);
    ASSERT_EQ(Theme::instance().dark(), look == AppAppearance::Dark);
    PageScene scene("stage: 1; code: \"428017395126\"; secondsLeft: 600");
    ASSERT_TRUE(scene.root) << scene.error.toStdString();
    // The page as shown: the code is dark on white in either theme.
    const QImage picture = scene.window.grabWindow();
    ASSERT_FALSE(picture.isNull());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("page.png"));
    ASSERT_TRUE(picture.save(path));
    QProcess zbar;
    // --raw prints the content without the name of the code type in front, and -q leaves out the
    // summary, so the output can be compared with the link directly.
    zbar.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    ASSERT_TRUE(zbar.waitForFinished(kZbarTimeoutMs)) << zbar.errorString().toStdString();
    EXPECT_EQ(zbar.exitCode(), 0) << zbar.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed().toStdString(),
              scene.flow->property("link").toString().toStdString());
  }
  Theme::instance().follow(nullptr, nullptr);
  nivor::ui::testing::wait_until([] { return false; }, Theme::kSwitchMs + 100);
}

// The notice over a facade whose answers the test gives when it wants.
TEST(PermissionNotice, ShowsOnlyOnceAnsweredNotAllowedAndReportsAFailedReset) {
  QQmlEngine engine;
  register_module(engine);
  QQmlComponent component(&engine);
  // task() returns an object with a then(), like a promise, and queues the callback it is given.
  // answer() serves the oldest one first. Calls are logged by name, with the permission number
  // after a colon.
  component.setData(
      "import QtQuick\nimport Nivor.Ui\n"
      "Item { id: root; width: 480; height: 600; property alias notice: notice\n"
      "  property var pending: []\n"
      "  property var calls: []\n"
      "  function task(name) { return { then: function(done) { root.pending = root.pending.concat([done]); "
      "root.calls = root.calls.concat([name]) } } }\n"
      "  function answer(value) { const done = pending[0]; pending = pending.slice(1); done(value) }\n"
      "  PermissionNotice { id: notice; width: parent.width\n"
      "    facade: QtObject {\n"
      "      function macPermissions() { return root.task(\"check\") }\n"
      "      function resetMacPermission(p) { return root.task(\"reset:\" + p) }\n"
      "      function openMacSettings(p) { root.calls = root.calls.concat([\"open:\" + p]) }\n"
      "      function relaunch() { root.calls = root.calls.concat([\"relaunch\"]) } } } }",
      QUrl(QStringLiteral("qrc:/quick_share_test/Notice.qml")));
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  std::unique_ptr<QObject> root(component.create());
  auto* notice = root->property("notice").value<QQuickItem*>();
  ASSERT_NE(notice, nullptr);
  const auto answer = [&](const QVariant& value) {
    QMetaObject::invokeMethod(root.get(), "answer", Q_ARG(QVariant, value));
  };
  const auto calls = [&] { return root->property("calls").toStringList(); };
  const auto find = [&](const char* name) { return nivor::ui::testing::find_item(notice, QString::fromLatin1(name)); };

  // Nothing before the first answer.
  EXPECT_EQ(calls(), QStringList{"check"});
  EXPECT_FALSE(notice->isVisible());
  // Screen recording allowed, control not: still nothing.
  answer(QVariantMap{{"screenRecording", true}, {"accessibility", false}});
  EXPECT_FALSE(notice->isVisible());
  // Not ready where no settings window helps: what is missing and what to
  // do, and no button.
  QMetaObject::invokeMethod(notice, "check");
  answer(QVariantMap{{"screenRecording", false}, {"accessibility", true}, {"screenProblem", "A Wayland session."},
                     {"fix", "Log in with X11."}, {"settings", false}});
  EXPECT_TRUE(notice->isVisible());
  // The problem and the fix are joined into one text with a space between them.
  EXPECT_EQ(find("permission-warning")->property("text").toString(), QStringLiteral("A Wayland session. Log in with X11."));
  EXPECT_FALSE(find("permission-open-settings")->isVisible());
  QMetaObject::invokeMethod(notice, "check");
  answer(QVariantMap{{"screenRecording", false}, {"accessibility", true}, {"settings", true}});
  EXPECT_TRUE(notice->isVisible());
  EXPECT_TRUE(find("permission-open-settings")->isVisible());
  // The reset is not offered at first; it appears along with the reopen button once the settings
  // have been opened.
  EXPECT_FALSE(find("permission-reset")->isVisible());

  QMetaObject::invokeMethod(find("permission-open-settings"), "clicked");
  EXPECT_EQ(calls().last(), QStringLiteral("open:0"));
  EXPECT_TRUE(find("permission-reopen")->isVisible());
  EXPECT_TRUE(find("permission-reset")->isVisible());

  QStringList shown;
  // The connection ends with this object. Messages is shared by the whole process and lives on,
  // while the lambda writes to a local list.
  QObject listener;
  QObject::connect(&Messages::instance(), &Messages::shown, &listener, [&](const QString& text, int) { shown << text; });
  QMetaObject::invokeMethod(find("permission-reset"), "clicked");
  EXPECT_EQ(calls().last(), QStringLiteral("reset:0"));
  // A failed reset gives one message and does not restart the app. The same button still works
  // afterwards, and the second try, answered with true, leads to the relaunch.
  answer(false);
  EXPECT_FALSE(calls().contains(QStringLiteral("relaunch")));
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown.first().startsWith(QStringLiteral("Couldn't reset the permission.")));
  QMetaObject::invokeMethod(find("permission-reset"), "clicked");
  answer(true);
  EXPECT_EQ(calls().last(), QStringLiteral("relaunch"));

  // Allowed at the next check: the notice goes by itself.
  QMetaObject::invokeMethod(notice, "check");
  answer(QVariantMap{{"screenRecording", true}, {"accessibility", true}});
  EXPECT_FALSE(notice->isVisible());

  // Answers that come after the notice went are dropped without an error.
  QStringList warnings;
  // An error in QML is only reported as a warning and would not fail the test by itself, so the
  // warnings are collected and checked at the end.
  QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
    for (const QQmlError& w : list) warnings << w.toString();
  });
  QMetaObject::invokeMethod(notice, "check");
  QMetaObject::invokeMethod(notice, "reset");
  // Both callbacks are still waiting in root's queue, which outlives the notice. They are answered
  // in the order asked: the map goes to the check, false to the reset. Neither notice nor find may
  // be used from here on.
  delete notice;
  answer(QVariantMap{{"screenRecording", false}, {"accessibility", false}});
  answer(false);
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

TEST(NameBadge, LetterOfTheTrimmedNameAndPhotoOnlyWhenItDecodes) {
  QQmlEngine engine;
  register_module(engine);
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Nivor.Ui\nNameBadge { size: 44 }",
                    QUrl(QStringLiteral("qrc:/quick_share_test/Badge.qml")));
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  std::unique_ptr<QQuickItem> badge(qobject_cast<QQuickItem*>(component.create()));
  // The letter is the first code point after the leading spaces, with its case unchanged. So a
  // flag gives its first half and the thumb loses its skin tone; a blank name gives a question
  // mark.
  const std::pair<QString, QString> letters[] = {
      {QStringLiteral("  anong"), QStringLiteral("a")},
      {QStringLiteral("   "), QStringLiteral("?")},
      {QString(), QStringLiteral("?")},
      {QStringLiteral("🇹🇭 Thai"), QStringLiteral("🇹")},  // a flag is two code points
      {QStringLiteral("👍🏽 ok"), QStringLiteral("👍")},
  };
  for (const auto& [name, letter] : letters) {
    badge->setProperty("name", name);
    EXPECT_EQ(badge->property("letter").toString(), letter) << name.toStdString();
  }
  EXPECT_EQ(nivor::ui::testing::find_item(badge.get(), QStringLiteral("name-badge-photo")), nullptr);
  badge->setProperty("photo", QByteArray());
  EXPECT_EQ(nivor::ui::testing::find_item(badge.get(), QStringLiteral("name-badge-photo")), nullptr);
  // Begins with the two bytes that open a JPEG, so it looks like a photo from its start but cannot
  // be decoded. The badge then keeps showing the letter.
  badge->setProperty("photo", QByteArray("\xff\xd8 broken"));
  EXPECT_EQ(nivor::ui::testing::find_item(badge.get(), QStringLiteral("name-badge-photo")), nullptr);
  badge->setProperty("photo", testing::sample_photo());
  // A good photo is decoded off the GUI thread, so its item has to be waited for.
  EXPECT_TRUE(nivor::ui::testing::wait_until(
      [&] { return nivor::ui::testing::find_item(badge.get(), QStringLiteral("name-badge-photo")) != nullptr; }));
}

// The smallest QR code has 21 modules a side, hence more than 20 for a link that fits. The largest
// holds under 3000 bytes, so 5000 letters cannot fit, and a side of 0 reports that.
TEST(QrCode, TooLongTextGivesNoModules) {
  EXPECT_GT(qr_modules(QStringLiteral("https://nivor.app/j/abc")).side, 20);
  EXPECT_EQ(qr_modules(QString(5000, u'x')).side, 0);
}

}  // namespace
}  // namespace nivor::ui::quick_share
