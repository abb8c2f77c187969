#pragma once

// The appearance setting, the message that tells the window which appearance
// to take, and what the desktop says about looks (dark preference, reduced
// motion).

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QtQmlIntegration>

#include "nivor/ui/host.h"

namespace nivor::ui {

class AppearanceNames : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(AppAppearance)
  QML_UNCREATABLE("an enumeration")

 public:
  enum Value { System, Light, Dark };
  Q_ENUM(Value)
};
using AppAppearance = AppearanceNames::Value;

QString appearance_name(AppAppearance appearance);
AppAppearance appearance_from_name(const QString& name);

class AppearanceSetting : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made at start-up")
  Q_PROPERTY(nivor::ui::AppearanceNames::Value value READ value NOTIFY value_changed)
  Q_PROPERTY(QString name READ name NOTIFY value_changed)

 public:
  static constexpr const char* kKey = "appearance";

  explicit AppearanceSetting(PreferenceStore& preferences, QObject* parent = nullptr);

  void load();
  Q_INVOKABLE void choose(nivor::ui::AppearanceNames::Value appearance);

  AppAppearance value() const { return value_; }
  QString name() const { return appearance_name(value_); }

 signals:
  void value_changed();

 private:
  PreferenceStore& preferences_;
  AppAppearance value_ = AppAppearance::System;
};

// "setAppearance" on "nivor/window" with the member's name; not waited for.
void show_appearance_in_window(HostChannels& channels, AppAppearance appearance);
// Sends the setting's appearance now and again after every change.
void keep_window_appearance(HostChannels& channels, AppearanceSetting& setting);

// What the desktop prefers. changed() is emitted whenever either answer does.
class DesktopLook : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual bool prefers_dark() const = 0;
  virtual bool reduced_motion() const = 0;

 signals:
  void changed();
};

// A desktop look that says what it is told: tests, the gallery, and desktops
// without a settings portal (light, animated).
class FixedDesktopLook : public DesktopLook {
  Q_OBJECT

 public:
  using DesktopLook::DesktopLook;
  bool prefers_dark() const override { return dark_; }
  bool reduced_motion() const override { return reduced_; }
  void set(bool dark, bool reduced_motion);

 private:
  bool dark_ = false;
  bool reduced_ = false;
};

// The freedesktop settings portal over the session bus:
// org.freedesktop.appearance color-scheme (1 = prefers dark) and
// org.gnome.desktop.interface enable-animations. Light and animated until the
// portal answers, and for good when there is none.
class PortalDesktopLook : public DesktopLook {
  Q_OBJECT

 public:
  // A portal that does not answer in this time is taken as absent.
  static constexpr int kPortalTimeoutMs = 2000;

  explicit PortalDesktopLook(QObject* parent = nullptr);
  // The portal on `bus` instead of the session bus.
  PortalDesktopLook(const QDBusConnection& bus, QObject* parent);
  bool prefers_dark() const override { return dark_; }
  bool reduced_motion() const override { return reduced_; }

 private slots:
  void on_setting_changed(const QString& name_space, const QString& key, const QDBusVariant& value);

 private:
  void read(const QString& name_space, const QString& key);
  void take(const QString& name_space, const QString& key, const QVariant& value);

  QDBusConnection bus_;
  bool dark_ = false;
  bool reduced_ = false;
};

}  // namespace nivor::ui
