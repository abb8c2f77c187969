/*
 * Keeps the user's choice of appearance, passes it on to the window and follows what the desktop
 * prefers. The choice stays System until load() has read the store; from then on load() and
 * choose() announce changes through value_changed, which keep_window_appearance() turns into
 * window messages. The desktop's side is separate: first answers and later change signals from the
 * portal both end in PortalDesktopLook::take(), which emits changed() only when an answer differs.
 */
#include "appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <array>

namespace nivor::ui {

namespace {

// Indexed by the enum's value, so the order must match AppearanceNames::Value. The same words are
// stored and sent to the window; a stored word that is no longer listed reads back as System.
constexpr std::array<const char*, 3> kAppearanceNames{"system", "light", "dark"};

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceSpace = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
const QString kInterfaceSpace = QStringLiteral("org.gnome.desktop.interface");
const QString kEnableAnimations = QStringLiteral("enable-animations");

// The portal's Read wraps the value in one variant more than it declares.
QVariant unwrap_portal_value(QVariant value) {
  // A Read answer holding variant(variant(1)) takes two passes to become 1; a value that is
  // already plain takes none. The bound of three ends the loop on deeper nesting.
  for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.typeId() == qMetaTypeId<QDBusVariant>();
       ++depth) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

}  // namespace

QString appearance_name(AppAppearance appearance) {
  return QString::fromLatin1(kAppearanceNames.at(static_cast<std::size_t>(appearance)));
}

AppAppearance appearance_from_name(const QString& name) {
  for (std::size_t i = 0; i < kAppearanceNames.size(); ++i) {
    if (name == QLatin1String(kAppearanceNames[i])) return static_cast<AppAppearance>(i);
  }
  // The match is exact: "dark" gives Dark, while "Dark" or an unknown word falls back to System.
  return AppAppearance::System;
}

AppearanceSetting::AppearanceSetting(PreferenceStore& preferences, QObject* parent)
    : QObject(parent), preferences_(preferences) {}

void AppearanceSetting::load() {
  const QVariant stored = preferences_.value(QString::fromLatin1(kKey));
  const AppAppearance appearance =
      stored.typeId() == QMetaType::QString ? appearance_from_name(stored.toString()) : AppAppearance::System;
  if (appearance == value_) return;
  value_ = appearance;
  emit value_changed();
}

void AppearanceSetting::choose(AppearanceNames::Value appearance) {
  // QML can pass a number outside the enum, and appearance_name() would throw on it.
  if (appearance < AppAppearance::System || appearance > AppAppearance::Dark) return;
  if (appearance != value_) {
    value_ = appearance;
    emit value_changed();
  }
  // Stored even when the value is unchanged, so choosing the same appearance again retries a write
  // that failed.
  if (!preferences_.set_value(QString::fromLatin1(kKey), appearance_name(appearance))) {
    qWarning("ui: the appearance choice could not be stored; it holds until the app ends");
  }
}

void show_appearance_in_window(HostChannels& channels, AppAppearance appearance) {
  channels.call(QStringLiteral("nivor/window"), QStringLiteral("setAppearance"), appearance_name(appearance),
                [](const ChannelReply& reply) {
                  if (const auto* error = std::get_if<ChannelError>(&reply)) {
                    qWarning("ui: the window refused its appearance: %s %s", qPrintable(error->code),
                             qPrintable(error->message));
                  }
                });
}

void keep_window_appearance(HostChannels& channels, AppearanceSetting& setting) {
  show_appearance_in_window(channels, setting.value());
  // The setting is the connection's context, so the connection ends with it; `channels` is held by
  // reference and must outlive the setting.
  QObject::connect(&setting, &AppearanceSetting::value_changed, &setting,
                   [&channels, &setting] { show_appearance_in_window(channels, setting.value()); });
}

void FixedDesktopLook::set(bool dark, bool reduced_motion) {
  if (dark == dark_ && reduced_motion == reduced_) return;
  dark_ = dark;
  reduced_ = reduced_motion;
  emit changed();
}

PortalDesktopLook::PortalDesktopLook(QObject* parent) : PortalDesktopLook(QDBusConnection::sessionBus(), parent) {}

PortalDesktopLook::PortalDesktopLook(const QDBusConnection& bus, QObject* parent) : DesktopLook(parent), bus_(bus) {
  if (!bus_.isConnected()) return;
  // QtDBus looks the slot's argument types up by name: QDBusVariant must be
  // known before anything else of QtDBus has used it, or the connect fails.
  qRegisterMetaType<QDBusVariant>();
  // Subscribed before the first reads, so a change made in between is not missed.
  if (!bus_.connect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), this,
                    SLOT(on_setting_changed(QString, QString, QDBusVariant)))) {
    qWarning("ui: cannot follow the desktop's settings portal");
  }
  read(kAppearanceSpace, kColorScheme);
  read(kInterfaceSpace, kEnableAnimations);
}

void PortalDesktopLook::read(const QString& name_space, const QString& key) {
  QDBusMessage message = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings,
                                                        QStringLiteral("Read"));
  message << name_space << key;
  auto* watcher = new QDBusPendingCallWatcher(
      bus_.asyncCall(message, kPortalTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, name_space, key] {
    // Deleted later because the watcher is still emitting its own signal here.
    watcher->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *watcher;
    // No portal, no such setting, or no answer in time: keep the default.
    if (reply.isError()) return;
    take(name_space, key, unwrap_portal_value(reply.argumentAt(0)));
  });
}

void PortalDesktopLook::on_setting_changed(const QString& name_space, const QString& key, const QDBusVariant& value) {
  take(name_space, key, unwrap_portal_value(value.variant()));
}

void PortalDesktopLook::take(const QString& name_space, const QString& key, const QVariant& value) {
  // Starts from the current answers, so news about one setting leaves the other as it was.
  bool dark = dark_;
  bool reduced = reduced_;
  if (name_space == kAppearanceSpace && key == kColorScheme) {
    dark = value.toUInt() == 1;
  } else if (name_space == kInterfaceSpace && key == kEnableAnimations) {
    // The sense is inverted: animations off means reduced motion. Without the type check, a value
    // that is no bool could convert to false and count as reduced.
    reduced = value.typeId() == QMetaType::Bool && !value.toBool();
  } else {
    return;
  }
  if (dark == dark_ && reduced == reduced_) return;
  dark_ = dark;
  reduced_ = reduced;
  emit changed();
}

}  // namespace nivor::ui
