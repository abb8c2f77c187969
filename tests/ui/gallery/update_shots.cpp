// Shots of the update banner in each of its states.

#include <QCoreApplication>

#include "../fake_updates.h"
#include "gallery.h"

namespace nivor::ui::gallery {

namespace {

// The defaults are an offer with nothing started. The shots name the fields they change, which
// must follow the order of declaration. `version` is not copied, so it should point to a literal.
struct Model {
  const char* version = "1.0.5";
  bool installing = false;
  double progress = 0;
  bool failed = false;
};

// The banner's model in the given state.
QString model_qml(const Model& m) {
  // The type must be known to QML before a scene that uses it is loaded; registering it where the
  // text is made covers both the banner and the home screen.
  testing::FakeUpdates::register_type();
  // The flags are written out as the words QML expects, and the number always gets a decimal
  // point, such as 0.426.
  return QStringLiteral("FakeUpdates { offerVersion: \"%1\"; installing: %2; progress: %3; failed: %4 }")
      .arg(QLatin1String(m.version))
      .arg(QLatin1String(m.installing ? "true" : "false"))
      .arg(m.progress)
      .arg(QLatin1String(m.failed ? "true" : "false"));
}

// The banner is centred: 480 wide in a scene of 520 it starts at x = 20, and so does the 320 wide
// one in 360.
QByteArray banner(const Model& m, int width = 480) {
  return QStringLiteral("Item { anchors.fill: parent\n"
                        "  UpdateBanner { x: (parent.width - width) / 2; y: 24; width: %1; updates: %2 } }")
      .arg(width)
      .arg(model_qml(m))
      .toUtf8();
}

}  // namespace

QList<Shot> update_shots() {
  QList<Shot> shots;
  const char* title = QT_TRANSLATE_NOOP("Gallery", "Update banner");
  shots.append({"update-banner", "offer", title, QT_TRANSLATE_NOOP("Gallery", "Offered"), banner({}), QSize(520, 250)});
  shots.append({"update-banner", "starting", title, QT_TRANSLATE_NOOP("Gallery", "Starting"),
                banner({.installing = true}), QSize(520, 270)});
  shots.append({"update-banner", "progress", title, QT_TRANSLATE_NOOP("Gallery", "Downloading"),
                banner({.installing = true, .progress = 0.426}), QSize(520, 270)});
  shots.append({"update-banner", "failed", title, QT_TRANSLATE_NOOP("Gallery", "Did not start"),
                banner({.failed = true}), QSize(520, 270)});
  shots.append({"update-banner", "narrow-failed", title, QT_TRANSLATE_NOOP("Gallery", "Narrow, did not start"),
                banner({.version = "12.10.108", .failed = true}, 320), QSize(360, 380)});
  // The banner is reached through the whole app here, with a version just below the 1.0.5 on
  // offer.
  shots.append({"update-banner", "home", title, QT_TRANSLATE_NOOP("Gallery", "On the home screen"),
                "NivorApp { appVersion: \"1.0.4\"; updates: " + model_qml({}).toUtf8() + " }",
                QSize(520, 560)});
  return shots;
}

}  // namespace nivor::ui::gallery
